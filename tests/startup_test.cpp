// Start-up, command line and host checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "front.h"
#include "sim.h"
#include "vpc_fixture.h"
#include "case_names.h"

namespace {

// The ANSI clear-screen sequence that every transcript here begins with.
const std::string CLS = "\x1b[2J";
// The start-up line the simulator prints when no --dos is given, as the cases without that option
// expect.
const std::string DOS622 = "\n\tNow running MS-DOS Ver.6.22";

// A Windows 4.10 DOS box ends the run with status 1, after the start-up line and the request to
// run from real MS-DOS.
TEST(Startup, RefusesWindowsDosBox)
{
    sim::SimResult r = sim::run_sim({"--windows", "4.10", "--", "/1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, CLS + "\n\tNow running Windows Ver.4.10"
                           "\n\tPlease running this program from MS-DOS Mode or Real MS-DOS");
}

// With --memory 100 the buffer cannot be allocated; the run ends with EXIT_NO_BUFFER after the
// start-up line, with no banner.
TEST(Startup, BufferAllocationFailureIsAFailure)
{
    sim::SimResult r = sim::run_sim({"--memory", "100", "--", "/1"});
    EXPECT_EQ(r.status, EXIT_NO_BUFFER);
    EXPECT_EQ(r.out, CLS + DOS622 + "\n\tBuffer Allocate Error !");
}

// 'Z' is no option in the second place. The run ends with EXIT_CMDLINE, and the transcript ends
// with the "\x1b[0m" colour reset that the clean-up writes.
TEST(Startup, IllegalOptionArgumentEndsThroughCleanUp)
{
    sim::SimResult r = sim::run_sim({"--dos", "5.0", "--", "/2", "Z", "FW.HEX"});
    EXPECT_EQ(r.status, EXIT_CMDLINE);
    // No banner; the clean-up resets the colours.
    EXPECT_EQ(r.out, CLS + "\n\tNow running MS-DOS Ver.5.00" + "\nCommand line parameter is illegal." + "\x1b[0m");
}

// Each way a command line is refused, run whole on a drive at /3: the
// described refusal after the start-up line, no banner, nothing sent, and on
// standard error the argument and the rule it breaks.
struct RefusedCase {
    // The arguments after the simulator's own options, as the program would get them.
    std::vector<std::string> args;
    int arg;           // the argument named on standard error
    const char* rule;  // a piece of the rule it names
};

class RefusedLine : public ::testing::TestWithParam<RefusedCase> {};

// Each case runs with a drive at /3 and a trace file, so an empty trace shows that nothing was
// sent.
TEST_P(RefusedLine, EndsBeforeAnythingIsSent)
{
    const RefusedCase& c = GetParam();
    // The process id and the case's argument names keep the trace file apart from other tests and
    // from other runs at once.
    std::string trace = (std::filesystem::temp_directory_path() /
                         ("zorim-refused-" + std::to_string(getpid()) + "-" + case_names::args(c.args)))
                            .string();
    std::vector<std::string> args = {"--drive", "3:", "--trace", trace, "--"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    sim::SimResult r = sim::run_sim(args);
    EXPECT_EQ(r.status, EXIT_CMDLINE);
    EXPECT_EQ(r.out, CLS + DOS622 + "\nCommand line parameter is illegal." + "\x1b[0m");
    {
        std::ifstream in(trace);
        EXPECT_TRUE(in.is_open());
        // An empty trace means the refusal came before any command reached the drive.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
    }  // closed before it is removed, as Windows asks
    std::filesystem::remove(trace);
    // The transcript ends without a line end: the refusal begins a line of its own.
    std::string head = "\nzorim-sim: argument " + std::to_string(c.arg) + " '" + c.args[size_t(c.arg) - 1] + "': ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // Searching from 1 skips the leading newline, so eol ends the first line. The rule must be on
    // that line, and the exit-status hint after it.
    size_t eol = r.err.find('\n', 1);
    EXPECT_NE(r.err.substr(0, eol).find(c.rule), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("What now (exit status 2)", eol), std::string::npos) << r.err;
}

// The cases cover a first argument that is not a channel, /A with more after it, a second argument
// that is no known option, and four arguments where three at most are allowed.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedLine,
    ::testing::Values(RefusedCase{{"OLD.HEX"}, 1, "/0 to /7 or /A"},       // the file named first
                      RefusedCase{{"/V", "NEW.HEX"}, 1, "/0 to /7 or /A"},  // an option named first
                      RefusedCase{{"/a"}, 1, "/0 to /7 or /A"},
                      RefusedCase{{"/8"}, 1, "/0 to /7 or /A"},
                      RefusedCase{{"/3NEW.HEX"}, 1, "/0 to /7 or /A"},     // a blank left out
                      RefusedCase{{"/dev/sg0"}, 1, "/0 to /7 or /A"},
                      RefusedCase{{""}, 1, "/0 to /7 or /A"},
                      RefusedCase{{"/A", "NEW.HEX"}, 2, "takes nothing after it"},
                      RefusedCase{{"/A", "/Z", "NEW.HEX"}, 2, "takes nothing after it"},
                      RefusedCase{{"/3", "/X", "NEW.HEX"}, 2, "/F /H /S /T /V /v /Z"},
                      RefusedCase{{"/3", "/h", "NEW.HEX"}, 2, "/F /H /S /T /V /v /Z"},
                      RefusedCase{{"/3", "/", "NEW.HEX"}, 2, "/F /H /S /T /V /v /Z"},
                      RefusedCase{{"/3", "/VV", "NEW.HEX"}, 2, "/F /H /S /T /V /v /Z"},
                      RefusedCase{{"/3", "Z", "NEW.HEX"}, 2, "/F /H /S /T /V /v /Z"},
                      RefusedCase{{"/3", "/H", "/V", "f"}, 4, "at most three arguments"}),
    [](const auto& i) { return case_names::args(i.param.args); });

// The cases expect a screen escape, a backslash, DEL and bytes above 0x7F to be shown as \x with
// two upper-case hex digits. An argument of 65 characters is cut to 64 and followed by "...",
// while one of exactly 64 is shown whole.
TEST(CmdlineRefusal, ShowsTheArgumentHarmlessly)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"/V", "/V"},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},          // a screen sequence
        {"back\\slash", "back\\x5Cslash"},   // so that every \x above is one of ours
        {"\xc3\xa9\x7f", "\\xC3\\xA9\\x7F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zorim_app::cmdline_refusal("zorim", 1, c.text, "RULE"),
                  std::string("zorim: argument 1 '") + c.shown + "': RULE\n");
    std::string longer(65, 'x');
    EXPECT_EQ(zorim_app::cmdline_refusal("zorim", 3, longer.c_str(), "R"),
              "zorim: argument 3 '" + std::string(64, 'x') + "...': R\n");
    std::string exact(64, 'x');
    EXPECT_EQ(zorim_app::cmdline_refusal("zorim", 3, exact.c_str(), "R"), "zorim: argument 3 '" + exact + "': R\n");
}

// Where the program's host names drives by node (pass-through), the first
// argument may be one; the other rules stand.
TEST(CmdlineRefusal, ANodeIsAChannelOnlyWhereTheHostTakesOne)
{
    // on_ports is the faulty argument's 1-based place when the host takes no nodes, and with_nodes
    // is its place when the first argument may be a node; 0 means no fault. "/dev/sg0" is refused
    // at 1 only without nodes. "/devsg0" lacks the "/dev/" prefix, so it is refused both ways.
    // Four arguments are refused at the fourth both ways.
    const struct {
        std::vector<std::string> args;
        int16_t on_ports, with_nodes;
    } cases[] = {
        {{}, 0, 0},
        {{"/A"}, 0, 0},
        {{"/7", "F.HEX"}, 0, 0},
        {{"/0", "/v", "F.HEX"}, 0, 0},
        {{"/dev/sg0"}, 1, 0},
        {{"/dev/sr1", "F.HEX"}, 1, 0},
        {{"/dev/sg0", "/X", "F.HEX"}, 1, 2},
        {{"/dev/sg0", "/Z", "F.HEX", "G.HEX"}, 4, 4},
        {{"/devsg0"}, 1, 1},
        {{"dev/sg0"}, 1, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv_s{"zorim"};
        argv_s.insert(argv_s.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A node is anything that begins with the five characters "/dev/".
        NamesDrive dev_node = [](const char* a) { return std::strncmp(a, "/dev/", 5) == 0; };
        // A null NamesDrive stands for a host that names drives only by channel.
        EXPECT_EQ(cmdline_fault(int(argv_s.size()), argv.data(), nullptr).arg, c.on_ports) << case_names::args(c.args);
        EXPECT_EQ(cmdline_fault(int(argv_s.size()), argv.data(), dev_node).arg, c.with_nodes) << case_names::args(c.args);
    }
}

struct WindowsCase {
    uint16_t ax;
    int16_t expected;
};

// The virtual PC is built with the case's AX, so chk_windows reads that value.
class WindowsCheck : public VpcTest, public ::testing::WithParamInterface<WindowsCase> {
protected:
    vpc::MachineConfig config() override
    {
        vpc::MachineConfig c;
        c.windows_ax = GetParam().ax;
        return c;
    }
};

// In the cases, an AL whose low seven bits are zero (0x00, 0x80) gives 0 whatever AH holds, and
// any other AX comes back unchanged.
TEST_P(WindowsCheck, AnswersByTheLowSevenBitsOfAl) { EXPECT_EQ(chk_windows(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Answers, WindowsCheck,
                         ::testing::Values(WindowsCase{0x1600, 0}, WindowsCase{0x0000, 0}, WindowsCase{0x0080, 0},
                                           WindowsCase{0x1680, 0}, WindowsCase{0x0A04, 0x0A04},
                                           WindowsCase{0x0001, 0x0001}, WindowsCase{0x00FF, 0x00FF},
                                           WindowsCase{0x0003, 0x0003}),
                         [](const auto& i) { return "ax_" + case_names::hex(i.param.ax); });

// The expected globals after parsing: the channel's port address and drive bit, the file name and
// the option flags, plus hex_w, which comes back through a pointer.
struct CmdCase {
    std::vector<std::string> args;
    bool ok;
    int16_t address, drive;
    std::string file;
    int16_t test_mode, force_mode, fast_mode, vrfy_only, hex_w;
};

class CommandLine : public VpcTest, public ::testing::WithParamInterface<CmdCase> {};

TEST_P(CommandLine, SetsChannelFileAndOption)
{
    const CmdCase& c = GetParam();
    std::vector<std::string> argv_s{"ZORIM.EXE"};
    argv_s.insert(argv_s.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int16_t hex_w = 0;
    // For a refused line the globals are not compared, since their values are not part of the
    // rule.
    EXPECT_EQ(read_command_line(int(argv_s.size()), argv.data(), &hex_w), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(drive, c.drive);
    EXPECT_EQ(std::string(filename), c.file);
    EXPECT_EQ(test_mode, c.test_mode);
    EXPECT_EQ(force_mode, c.force_mode);
    EXPECT_EQ(fast_mode, c.fast_mode);
    EXPECT_EQ(vrfy_only, c.vrfy_only);
    EXPECT_EQ(hex_w, c.hex_w);
}

// A file name longer than the 255 characters the program keeps.
const std::string LONG300(300, 'f');

// In the table, /0 and /1 use 0x1F0, /2 and /3 use 0x170, and /4 to /7 each have a port of their
// own. An odd channel among /0 to /3 sets drive 0x10. With no arguments the run takes 0x170 and
// UPDATE.HEX. With two arguments the second is the file name, even "/V". /S sets test_mode 2, /T
// sets 1 and /A sets 3.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        CmdCase{{}, true, 0x170, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/A"}, true, 0x170, 0x00, "UPDATE.HEX", 3, 0, 0, 0, 0},
        CmdCase{{"/a"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/0"}, true, 0x1F0, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/1"}, true, 0x1F0, 0x10, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/1xyz"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/3"}, true, 0x170, 0x10, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/4"}, true, 0x168, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/5"}, true, 0x1E0, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/6"}, true, 0x110, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/7"}, true, 0x120, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/8"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"FW.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/3", "/V"}, true, 0x170, 0x10, "/V", 0, 0, 0, 0, 0},
        CmdCase{{"/A", "X.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/2", "/F", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 1, 0, 0},
        CmdCase{{"/2", "/H", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 0, 1},
        CmdCase{{"/2", "/S", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 2, 0, 0, 0, 0},
        CmdCase{{"/2", "/T", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 1, 0, 0, 0, 0},
        CmdCase{{"/2", "/V", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 1, 0},
        CmdCase{{"/2", "/v", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 1, 0},
        CmdCase{{"/2", "/f", "A.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/2", "/Q", "A.HEX", "extra"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/2", "/Z", "A.HEX", "extra"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/9", "/Z", "A.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/A", "/Z", "A.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/V", "NEW.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/dev/sg0"}, false, 0, 0, "", 0, 0, 0, 0, 0},  // the virtual PC has no nodes
        CmdCase{{"/2", "/HV", "A.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/2", "Z", "A.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/1", LONG300}, true, 0x1F0, 0x10, std::string(255, 'f'), 0, 0, 0, 0, 0},
        CmdCase{{"/1", "/Z", LONG300}, true, 0x1F0, 0x10, std::string(255, 'f'), 0, 1, 0, 0, 0}),
    [](const auto& i) { return case_names::args(i.param.args); });

}  // namespace
