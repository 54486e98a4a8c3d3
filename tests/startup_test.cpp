// Start-up, command line and host checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "sim.h"
#include "vpc_fixture.h"
#include "case_names.h"

namespace {

const std::string CLS = "\x1b[2J";
const std::string DOS622 = "\n\tNow running MS-DOS Ver.6.22";

TEST(Startup, RefusesWindowsDosBox)
{
    sim::SimResult r = sim::run_sim({"--windows", "4.10", "--", "/1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, CLS + "\n\tNow running Windows Ver.4.10"
                           "\n\tPlease running this program from MS-DOS Mode or Real MS-DOS");
}

TEST(Startup, BufferAllocationFailureExitsZero)
{
    sim::SimResult r = sim::run_sim({"--memory", "100", "--", "/1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, CLS + DOS622 + "\n\tBuffer Allocate Error !");
}

TEST(Startup, IllegalOptionArgumentEndsThroughCleanUp)
{
    sim::SimResult r = sim::run_sim({"--dos", "5.0", "--", "/2", "Z", "FW.HEX"});
    EXPECT_EQ(r.status, EXIT_CMDLINE);
    // No banner; the clean-up resets the colours.
    EXPECT_EQ(r.out, CLS + "\n\tNow running MS-DOS Ver.5.00" + "\nCommand line parameter is illegal." + "\x1b[0m");
}

struct WindowsCase {
    uint16_t ax;
    int16_t expected;
};

class WindowsCheck : public VpcTest, public ::testing::WithParamInterface<WindowsCase> {
protected:
    vpc::MachineConfig config() override
    {
        vpc::MachineConfig c;
        c.windows_ax = GetParam().ax;
        return c;
    }
};

TEST_P(WindowsCheck, AnswersByTheLowSevenBitsOfAl) { EXPECT_EQ(chk_windows(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Answers, WindowsCheck,
                         ::testing::Values(WindowsCase{0x1600, 0}, WindowsCase{0x0000, 0}, WindowsCase{0x0080, 0},
                                           WindowsCase{0x1680, 0}, WindowsCase{0x0A04, 0x0A04},
                                           WindowsCase{0x0001, 0x0001}, WindowsCase{0x00FF, 0x00FF},
                                           WindowsCase{0x0003, 0x0003}),
                         [](const auto& i) { return "ax_" + case_names::hex(i.param.ax); });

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

const std::string LONG300(300, 'f');

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        CmdCase{{}, true, 0x170, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/A"}, true, 0x170, 0x00, "UPDATE.HEX", 3, 0, 0, 0, 0},
        CmdCase{{"/a"}, true, 0x170, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/0"}, true, 0x1F0, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/1"}, true, 0x1F0, 0x10, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/1xyz"}, true, 0x1F0, 0x10, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/3"}, true, 0x170, 0x10, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/4"}, true, 0x168, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/5"}, true, 0x1E0, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/6"}, true, 0x110, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/7"}, true, 0x120, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/8"}, true, 0x170, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/"}, true, 0x170, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"FW.HEX"}, true, 0x170, 0x00, "UPDATE.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/3", "/V"}, true, 0x170, 0x10, "/V", 0, 0, 0, 0, 0},
        CmdCase{{"/A", "X.HEX"}, true, 0x170, 0x00, "X.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/2", "/F", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 1, 0, 0},
        CmdCase{{"/2", "/H", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 0, 1},
        CmdCase{{"/2", "/S", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 2, 0, 0, 0, 0},
        CmdCase{{"/2", "/T", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 1, 0, 0, 0, 0},
        CmdCase{{"/2", "/V", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 1, 0},
        CmdCase{{"/2", "/v", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 1, 0},
        CmdCase{{"/2", "/f", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/2", "/Q", "A.HEX", "extra"}, true, 0x170, 0x00, "A.HEX", 0, 0, 0, 0, 0},
        CmdCase{{"/9", "/Z", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 1, 0, 0, 0},
        CmdCase{{"/A", "/Z", "A.HEX"}, true, 0x170, 0x00, "A.HEX", 0, 1, 0, 0, 0},
        CmdCase{{"/2", "Z", "A.HEX"}, false, 0, 0, "", 0, 0, 0, 0, 0},
        CmdCase{{"/1", LONG300}, true, 0x1F0, 0x10, std::string(255, 'f'), 0, 0, 0, 0, 0},
        CmdCase{{"/1", "/Z", LONG300}, true, 0x1F0, 0x10, std::string(255, 'f'), 0, 1, 0, 0, 0}),
    [](const auto& i) { return case_names::args(i.param.args); });

}  // namespace
