// Break signals during a whole update on the Linux backend. The program runs
// in a child process on the real backend (tick thread, terminal, signal
// handling); only the secondary channel's ports lead to an emulated drive
// instead of the hardware. The drive raises the signal itself when a chosen
// packet arrives, so that the signal lands at an exact point of the update:
//   - before the transfer, it ends the run at once, with the colours reset,
//     the terminal restored and the drive's flash untouched;
//   - during the transfer or the flash command, it is held until the flash
//     command has ended, and only then ends the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "e2e_util.h"
#include "firmware.h"
#include "ide.h"
#include "linux_backend.h"
#include "linux_child.h"
#include "linux_pty.h"
#include "sim.h"
#include "talvorn.h"
#include "trace.h"

namespace {

using linux_host::LinuxBackend;
using linux_host::LinuxOptions;

constexpr uint16_t kBase = 0x170;  // position 3: secondary slave
constexpr uint16_t kAltStatus = 0x376;
const std::string kReset = "\x1b[0m";

// The Linux backend with the secondary channel on an emulated drive. The
// drive's machine is only its clock and port map: it is not the host
// backend, and its clock follows the real one, so that the drive's busy
// times pass as the program's real-time waits expect.
class DriveBackend : public LinuxBackend {
public:
    DriveBackend(const LinuxOptions& opt, vpc::Machine& m) : LinuxBackend(opt), m_(m) {}

    uint8_t inb(uint16_t port) override { return ide(port) ? m_.inb(port) : LinuxBackend::inb(port); }
    uint16_t inw(uint16_t port) override { return ide(port) ? m_.inw(port) : LinuxBackend::inw(port); }
    void outb(uint16_t port, uint8_t v) override
    {
        if (ide(port))
            m_.outb(port, v);
        else
            LinuxBackend::outb(port, v);
    }
    void outw(uint16_t port, uint16_t v) override
    {
        if (ide(port))
            m_.outw(port, v);
        else
            LinuxBackend::outw(port, v);
    }
    void insw(uint16_t port, uint16_t* w, uint32_t n) override
    {
        if (ide(port))
            m_.insw(port, w, n);
        else
            LinuxBackend::insw(port, w, n);
    }
    void outsw(uint16_t port, const uint16_t* w, uint32_t n) override
    {
        if (ide(port))
            m_.outsw(port, w, n);
        else
            LinuxBackend::outsw(port, w, n);
    }

private:
    // A drive port: like a hardware port, its access is a host call at which
    // a pending break is acted on; then the drive's clock catches up.
    bool ide(uint16_t port)
    {
        if (!((port >= kBase && port <= kBase + 7) || port == kAltStatus)) return false;
        LinuxBackend::spin();
        uint64_t real = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count()) *
                        1000;
        if (real > m_.now_ps()) m_.advance(real - m_.now_ps());
        return true;
    }

    vpc::Machine& m_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A drive that raises `sig` in its own process when the packet with this
// operation code and third byte arrives, and logs each command's end.
class SignallingDrive : public vpc::TalvornDrive {
public:
    SignallingDrive(const model::DriveSettings& s, uint8_t op, uint8_t id, int sig)
        : TalvornDrive(s), op_(op), id_(id), sig_(sig)
    {
    }

protected:
    void on_packet(const uint8_t pkt[12], uint16_t limit) override
    {
        if (sig_ != 0 && pkt[0] == op_ && pkt[2] == id_) {
            raise(sig_);
            sig_ = 0;
        }
        TalvornDrive::on_packet(pkt, limit);
    }

private:
    uint8_t op_, id_;
    int sig_;
};

struct Moment {
    const char* name;
    uint8_t op, id;  // the packet at which the signal comes
    bool held;       // the signal must wait for the end of the flash command
};

constexpr Moment kMoments[] = {
    {"update_mode", 0x3B, 0x30, false},
    {"rom_read", 0x3C, 0x80, false},
    {"first_block", 0x3B, 0xFF, true},
    {"flash", 0x3B, 0x42, true},
};

struct Sig {
    int sig;
    const char* name;
};

constexpr Sig kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }
void PrintTo(const Sig& s, std::ostream* os) { *os << s.name; }

class SignalRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(t->name());
        for (char& c : name)
            if (c == '/') c = '-';
        dir_ = e2e::scratch_dir("signal-" + name);
        fw::RomSpec spec;
        spec.cpu = 2;
        spec.revision = "1.10";
        spec.seed = 7;
        std::ofstream(dir_ + "/UPDATE.HEX", std::ios::binary) << fw::single_hex(fw::make_rom(spec), 16);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs "/3 /H UPDATE.HEX" in a child with the terminal on `tty`; the
    // drive raises `sig` at `m` (sig 0: never). Returns the exit status.
    int run(const Moment& m, int sig, int tty)
    {
        const std::string dir = dir_;
        child_ = std::make_unique<Child>(
            [&](const LinuxOptions& opt) {
                if (chdir(dir.c_str()) != 0) _exit(120);
                int log = open("trace.txt", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
                model::DriveSettings s;
                s.position = 3;
                s.flash_ms = 300;
                SignallingDrive drive(s, m.op, m.id, sig);
                std::string error;
                if (!drive.init(&error)) _exit(121);
                drive.set_trace([log](const vpc::AtapiTrace& t) {
                    std::string l = model::trace_line(0, 3, t.packet, t.limit, t.bytes_in, t.bytes_out, t.status, t.error) +
                                    "\n";
                    if (write(log, l.data(), l.size()) < 0) _exit(122);
                });
                vpc::Machine machine;
                vpc::IdeBus bus(machine);
                bus.attach(3, &drive);
                zorim_reset_state();
                DriveBackend be(opt, machine);
                be.install();
                std::vector<std::string> args = {"zorim", "/3", "/H", "UPDATE.HEX"};
                std::vector<char*> argv;
                for (std::string& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                int st = zorim_main(int(args.size()), argv.data());
                be.shutdown();
                _exit(st);
            },
            tty);
        return child_->finish();
    }

    std::vector<std::string> trace() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir_ + "/trace.txt");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Trace lines of this packet (operation code and third byte, as the trace shows them).
    size_t count(const std::string& pkt) const
    {
        size_t n = 0;
        for (const std::string& l : trace()) n += l.find("pkt=" + pkt) != std::string::npos;
        return n;
    }

    std::string dir_;
    std::unique_ptr<Child> child_;
};

TEST_F(SignalRun, WithoutASignalTheUpdateRunsToItsEnd)
{
    Pty pty;
    EXPECT_EQ(run(kMoments[0], 0, pty.slave), EXIT_DONE) << child_->err;
    EXPECT_NE(child_->out.find("\n\tDVD-ROM drive rom upgrade completely finished."), std::string::npos) << child_->out;
    EXPECT_EQ(count("3b 01 42"), 1u);
}

class SignalAt : public SignalRun, public ::testing::WithParamInterface<std::tuple<Moment, Sig>> {};

TEST_P(SignalAt, EndsTheRunOnlyWhereItIsSafe)
{
    const Moment& m = std::get<0>(GetParam());
    const Sig& s = std::get<1>(GetParam());
    Pty pty;
    const termios before = pty.attrs();

    EXPECT_EQ(run(m, s.sig, pty.slave), 128 + s.sig) << child_->out << child_->err;
    const std::string& out = child_->out;
    EXPECT_EQ(child_->err, std::string("zorim: stopped by ") + s.name + ".\n");
    // The colour reset, then the line end that ends the output.
    ASSERT_GE(out.size(), kReset.size() + 1);
    EXPECT_EQ(out.substr(out.size() - kReset.size() - 1), kReset + "\n") << "the colours are not reset at the end";
    EXPECT_TRUE(same(pty.attrs(), before)) << "the terminal is not restored";
    EXPECT_EQ(out.find("\n\tDVD-ROM drive rom upgrade completely finished."), std::string::npos);

    if (m.held) {
        // All five blocks and the whole flash command (it ends with UNIT
        // ATTENTION), then the end: no pause, no verification.
        EXPECT_NE(out.find("--> Complete\n\tNow code updating..."), std::string::npos) << out;
        EXPECT_EQ(count("3b 01 ff"), 5u);
        std::vector<std::string> t = trace();
        ASSERT_FALSE(t.empty());
        EXPECT_NE(t.back().find("pkt=3b 01 42"), std::string::npos) << t.back();
        EXPECT_NE(t.back().find("st=51 err=60"), std::string::npos) << t.back();
        EXPECT_EQ(out.find("Now waiting"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("Now data transfering"), std::string::npos) << out;
        EXPECT_EQ(count("3b 01 ff"), 0u);
        EXPECT_EQ(count("3b 01 42"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Breaks, SignalAt, ::testing::Combine(::testing::ValuesIn(kMoments), ::testing::ValuesIn(kSignals)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
