// The Linux backend without hardware: its ports, the terminal, breaks and the
// end of input. The timer chips and the tick it shares with Windows are
// tested in backend_core_test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "CONST.h"
#include "eventually.h"
#include "ZORIM.h"
#include "linux_backend.h"
#include "linux_child.h"
#include "linux_pty.h"
#include "timer.h"
#include "case_names.h"

using namespace linux_host;

namespace {

const std::string kColourReset = "\x1b[0m";

// A backend on pipes, installed for one test.
class LinuxBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(in_), 0);
        ASSERT_EQ(pipe(out_), 0);
        ASSERT_EQ(pipe(err_), 0);
        zorim_reset_state();
        LinuxOptions opt;
        opt.in_fd = in_[0];
        opt.out_fd = out_[1];
        opt.err_fd = err_[1];
        be_ = std::make_unique<LinuxBackend>(opt);
        be_->install();
    }

    void TearDown() override
    {
        be_.reset();
        for (int* p : {in_, out_, err_})
            for (int i = 0; i < 2; ++i) close(p[i]);
    }

    LinuxBackend& be() { return *be_; }
    std::unique_ptr<LinuxBackend> be_;
    int in_[2], out_[2], err_[2];
};

TEST_F(LinuxBackendTest, PortsThatAreNotOpenFloatAndAreNeverTouched)
{
    // Without ioperm a real in or out here would end the test process.
    EXPECT_EQ(host_inb(0x1F7), 0xFF);
    EXPECT_EQ(host_inw(0x1F0), 0xFFFF);
    host_outb(0x1F7, 0xA0);
    host_outw(0x1F0, 0x1234);
    FarPtr p{0x2000, 0};
    host_mem(p)[0] = 0;
    host_insw(0x170, p, 3);
    EXPECT_EQ(host_mem(p)[5], 0xFF);
    host_outsw(0x170, p, 3);
    EXPECT_EQ(drain(err_[0]), "zorim: port 0x1F7 is not open; it reads as 0xFF and ignores writes.\n");
}

// ---- a whole run without a drive ---------------------------------------------------

TEST_F(LinuxBackendTest, IllegalCommandLineRunsThroughTheCleanUp)
{
    std::vector<std::string> args{"zorim", "/2", "X", "FW.HEX"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(zorim_main(int(args.size()), argv.data()), EXIT_CMDLINE);
    EXPECT_EQ(drain(out_[0]),
              "\x1b[2J" + running_linux() + "\nCommand line parameter is illegal." + kColourReset);
    EXPECT_EQ(be().pit_divisor(), 0);
    EXPECT_EQ(host_getvect(0x08), LinuxBackend::bios_timer_handler());
}

// ---- keyboard ----------------------------------------------------------------------

TEST_F(LinuxBackendTest, KeysFromAPipe)
{
    EXPECT_EQ(host_kbhit(), 0);
    ASSERT_EQ(write(in_[1], "3\r", 2), 2);
    EXPECT_EQ(host_kbhit(), 1);
    EXPECT_EQ(host_getch(), '3');
    EXPECT_EQ(host_getch(), '\r');
    EXPECT_EQ(host_kbhit(), 0);
}

TEST(LinuxBackendEnd, EndOfInputEndsTheRunInsteadOfWaiting)
{
    Child child([](const LinuxOptions& opt) {
        LinuxBackend be(opt);
        be.install();
        SetTmrHndr();
        while (!host_kbhit()) host_spin();
        host_getch();
        _exit(99);  // not reached: the read finds the end of input
    });
    child.close_input();
    EXPECT_EQ(child.finish(), EXIT_NO_INPUT);
    // Nothing but the colour reset was written: the output is at a line's start.
    EXPECT_EQ(child.out, kColourReset);
    EXPECT_EQ(child.err, "zorim: the program waits for a key, but standard input has ended.\n");
}

// ---- breaks ------------------------------------------------------------------------

struct BreakCase {
    int sig;
    const char* name;
};

class LinuxBackendBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(LinuxBackendBreak, BeforeTheTransferEndsTheRunAtTheNextHostCall)
{
    int sig = GetParam().sig;
    Child child([sig](const LinuxOptions& opt) {
        LinuxBackend be(opt);
        be.install();
        SetTmrHndr();
        raise(sig);
        host_spin();
        _exit(99);
    });
    EXPECT_EQ(child.finish(), 128 + sig);
    EXPECT_EQ(child.out, kColourReset);
    EXPECT_EQ(child.err, std::string("zorim: stopped by ") + GetParam().name + ".\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, LinuxBackendBreak,
                         ::testing::Values(BreakCase{SIGINT, "SIGINT"}, BreakCase{SIGTERM, "SIGTERM"},
                                           BreakCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

TEST(LinuxBackendEnd, HeldBreakWaitsForTheEndOfTheHold)
{
    Child child([](const LinuxOptions& opt) {
        LinuxBackend be(opt);
        be.install();
        host_hold_break(true);
        raise(SIGINT);
        for (int i = 0; i < 1000; ++i) host_spin();
        host_write("flashed", 7);
        host_hold_break(false);
        host_write("too far", 7);
    });
    EXPECT_EQ(child.finish(), 128 + SIGINT);
    // The output ends with a line end, after the colour reset.
    EXPECT_EQ(child.out, "flashed" + kColourReset + "\n");
}

TEST(LinuxBackendEnd, BreakInterruptsAKeyReadThatBlocks)
{
    Child child([](const LinuxOptions& opt) {
        LinuxBackend be(opt);
        be.install();
        host_write("waiting", 7);
        host_getch();
        _exit(99);
    });
    ASSERT_TRUE(child.wait_for("waiting"));
    child.kill(SIGTERM);
    EXPECT_EQ(child.finish(), 128 + SIGTERM);
    EXPECT_EQ(child.out, "waiting" + kColourReset + "\n");
}

// ---- the drive held for the run ----------------------------------------------------

// The drive's nodes stand in as socket pairs: a node is let go once its peer
// sees the end.
struct HeldPairs {
    HeldPairs()
    {
        for (int* p : {sg, sr}) EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        held.sg_fd = sg[0];
        held.sr_fd = sr[0];
    }
    ~HeldPairs()
    {
        for (int* p : {sg, sr})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) close(p[i]);
    }
    // After the fork: only the child holds the nodes.
    void parent_lets_go()
    {
        for (int* p : {sg, sr}) {
            close(p[0]);
            p[0] = -1;
        }
    }
    bool released(int ms)
    {
        for (int* p : {sg, sr}) {
            pollfd q{p[1], POLLIN, 0};
            if (poll(&q, 1, ms) != 1 || !(q.revents & POLLHUP)) return false;
        }
        return true;
    }
    int sg[2], sr[2];
    HeldDrive held;
};

// A break ends the run: the drive is released before anything is written, so
// an error output that takes nothing cannot keep it held, and one that is
// gone (a closed pipe) changes neither that nor the status.
TEST(LinuxBackendEnd, ABreakReleasesTheDriveBeforeItsMessages)
{
    for (bool closed_pipe : {false, true}) {
        SCOPED_TRACE(closed_pipe ? "closed pipe" : "full pipe");
        HeldPairs nodes;
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        if (closed_pipe) {
            close(err[0]);
            err[0] = -1;
        } else {
            ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
            static char fill[4096];
            while (write(err[1], fill, sizeof fill) > 0) {
            }
            ASSERT_EQ(fcntl(err[1], F_SETFL, 0), 0);
        }
        HeldDrive* held = &nodes.held;
        int err_w = err[1];
        Child child([held, err_w](const LinuxOptions& o) {
            LinuxOptions opt = o;
            opt.err_fd = err_w;
            opt.held = held;
            LinuxBackend be(opt);
            be.install();
            raise(SIGINT);
            host_spin();
            _exit(99);
        });
        nodes.parent_lets_go();
        close(err[1]);
        EXPECT_TRUE(nodes.released(10000)) << "the drive is still held while the run waits to say why it ends";
        std::string said = err[0] >= 0 ? drain(err[0], 200) : "";
        EXPECT_EQ(child.finish(), 128 + SIGINT);
        if (!closed_pipe) {
            said += drain(err[0], 200);
            EXPECT_NE(said.find("zorim: stopped by SIGINT.\n"), std::string::npos);
            close(err[0]);
        }
    }
}

// A crash in the tick thread (in an interrupt routine the tick calls) ends
// the run as a crash anywhere does: the terminal is put back.
TEST(LinuxBackendEnd, ACrashInTheTickThreadRestoresTheTerminal)
{
    Pty pty;
    termios before = pty.attrs();
    Child child(
        [](const LinuxOptions& opt) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            LinuxBackend be(opt);
            be.install();
            host_setvect(0x08, [] { raise(SIGSEGV); });
            for (int i = 0; i < 300; ++i) usleep(10000);
            _exit(99);  // the crash never came through
        },
        pty.slave);
    EXPECT_EQ(child.finish(), -SIGSEGV);
    EXPECT_TRUE(same(pty.attrs(), before));
}

// SG_IO's own errno is said, once for each: a command the kernel refuses
// (EPERM from its command filter) would otherwise look like a drive's answer.
TEST(LinuxBackendPassThru, TheKernelsReasonForNoOutcomeIsShownOnce)
{
    Child child([](const LinuxOptions& opt) {
        int calls = 0;
        SgTransport t(3, [&](int, sg_io_hdr_t*) {
            errno = ++calls < 3 ? EPERM : ENODEV;
            return calls < 3 ? -1 : SG_OUTCOME_UNKNOWN;
        });
        LinuxBackend be(opt);
        be.use_passthru(&t);
        be.install();
        const uint8_t cdb[12] = {0x3B, 0x01, 0x30};
        for (int i = 0; i < 3; ++i)
            if (host_passthru(cdb, 12, HostXferDir::none, FarPtr{0x2000, 0}, 0, 30000).delivered) _exit(98);
        be.shutdown();
    });
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.err, "\nzorim: the kernel did not take the command (operation 0x3B): Operation not permitted.\n"
                         "\nzorim: the kernel lost the command's outcome (operation 0x3B): No such device.\n");
}

// ---- terminal ----------------------------------------------------------------------

TEST(LinuxBackendTerminal, RawWhileInstalledAndRestoredAtShutdown)
{
    Pty pty;
    termios before = pty.attrs();
    LinuxOptions opt;
    opt.in_fd = pty.slave;
    LinuxBackend be(opt);
    be.install();
    termios raw = pty.attrs();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still raises SIGINT
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
    ASSERT_EQ(write(pty.master, "y", 1), 1);
    EXPECT_TRUE(eventually([] { return host_kbhit() == 1; }));
    EXPECT_EQ(host_getch(), 'y');
    be.shutdown();
    EXPECT_TRUE(same(pty.attrs(), before));
}

TEST(LinuxBackendTerminal, RestoredWhenASignalEndsTheRun)
{
    Pty pty;
    termios before = pty.attrs();
    Child child(
        [](const LinuxOptions& opt) {
            LinuxBackend be(opt);
            be.install();
            SetTmrHndr();
            host_write("waiting", 7);
            while (!host_kbhit()) host_spin();
            _exit(99);
        },
        pty.slave);
    ASSERT_TRUE(child.wait_for("waiting"));
    EXPECT_FALSE(same(pty.attrs(), before));
    child.kill(SIGHUP);
    EXPECT_EQ(child.finish(), 128 + SIGHUP);
    EXPECT_TRUE(same(pty.attrs(), before));
}

// ---- the long step ----------------------------------------------------------------

const std::string kWarning = "do not switch off or reset the drive";

// The line of a step after `seconds`: drawn beside the cursor, which is put back.
std::string step_line(int seconds)
{
    return "\x1b" "7\x1b[?7l  " + std::to_string(seconds) + " s  " + kWarning + "\x1b[K\x1b[?7h\x1b" "8";
}

TEST(LinuxBackendLongStep, OnATerminalALineCountsTheSecondsUntilTheStepEnds)
{
    Pty pty;
    termios raw = pty.attrs();
    cfmakeraw(&raw);  // no line-end translation on the way to the master
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    LinuxOptions opt;
    opt.in_fd = in[0];
    opt.out_fd = out[1];
    opt.err_fd = pty.slave;
    LinuxBackend be(opt);
    be.install();

    host_long_step(kWarning.c_str());
    std::string seen = drain(pty.master, 100);
    EXPECT_EQ(seen, step_line(0)) << "drawn at once";
    // Console output erases the line first; it comes back beside the new cursor.
    host_write("--> Complete", 12);
    EXPECT_TRUE(eventually([&] {
        seen += drain(pty.master);
        return seen.find(step_line(1)) != std::string::npos;
    })) << seen;
    host_long_step(nullptr);
    seen += drain(pty.master, 100);
    be.shutdown();

    EXPECT_EQ(seen.rfind(step_line(0) + "\x1b[K" + step_line(0), 0), 0u) << seen;
    EXPECT_TRUE(seen.ends_with("\x1b" "8\x1b[K")) << "erased at the end: " << seen;
    // The program's alone, and the line end that ends it.
    EXPECT_EQ(drain(out[0]), "--> Complete\n") << "standard output is the program's alone";
    for (int* p : {in, out})
        for (int i = 0; i < 2; ++i) close(p[i]);
}

TEST_F(LinuxBackendTest, NoStepLineWhenTheErrorOutputIsNotATerminal)
{
    host_long_step(kWarning.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    host_long_step(nullptr);
    EXPECT_EQ(drain(err_[0]), "");
    EXPECT_EQ(drain(out_[0]), "");
}

}  // namespace
