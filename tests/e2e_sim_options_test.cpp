// zorim-sim's own options: files it cannot use end it before the run (64) or
// after it (74) with a message, never with a hang or a crash; "--" ends its
// options wherever it stands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CONST.h"
#include "e2e_util.h"

namespace {

using namespace e2e;

struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // in a directory with DIR/, FIFO, BIG.BIN, OK.BIN and LINK.BIN, its hard link
    int status;
    std::string err;  // a piece of standard error, if any
    bool ran;         // the program ran (its screen was shown)
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class SimOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SimOptions, StatusAndMessage)
{
    const OptionCase& c = GetParam();
    std::string dir = scratch_dir(std::string("sim-options-") + c.name);
    std::filesystem::create_directory(dir + "/DIR");
    ASSERT_EQ(mkfifo((dir + "/FIFO").c_str(), 0600), 0);
    seq::put_file(dir + "/BIG.BIN", std::string(0x80001, '\xFF'));
    seq::put_file(dir + "/OK.BIN", seq::image(2, "1.00", 1));
    std::filesystem::create_hard_link(dir + "/OK.BIN", dir + "/LINK.BIN");

    // Its own bound: a FIFO or a device that blocks fails the case instead of hanging it.
    Outcome r = run_sim(c.args, dir, 20);

    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind(startup(), 0) == 0, c.ran) << r.out.substr(0, 200);
    EXPECT_EQ(r.out.find("Runs ZORIM"), std::string::npos) << "zorim-sim's help was shown";
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimOptions,
    ::testing::Values(
        OptionCase{"rom_directory", {"--drive", "3:rom=DIR", "--", "/3"}, 64, "rom file DIR is not a regular file", false},
        OptionCase{"rom_device", {"--drive", "3:rom=/dev/zero", "--", "/3"}, 64, "is not a regular file", false},
        OptionCase{"rom_fifo", {"--drive", "3:rom=FIFO", "--", "/3"}, 64, "rom file FIFO is not a regular file", false},
        OptionCase{"rom_missing", {"--drive", "3:rom=NOSUCH.BIN", "--", "/3"}, 64, "cannot read rom file NOSUCH.BIN",
                   false},
        OptionCase{"rom_larger_than_flash", {"--drive", "3:rom=BIG.BIN", "--", "/3"}, 64,
                   "rom file BIG.BIN is larger than the 512 KiB flash", false},
        OptionCase{"rom_out_directory", {"--drive", "3:rom-out=DIR", "--", "/3"}, 64, "cannot write DIR", false},
        OptionCase{"rom_out_no_directory", {"--drive", "3:rom-out=NOSUCH/F.BIN", "--", "/3"}, 64,
                   "cannot write NOSUCH/F.BIN", false},
        OptionCase{"rom_out_fifo_without_reader", {"--drive", "3:rom-out=FIFO", "--", "/3"}, 64, "cannot write FIFO",
                   false},
        // Known only when the flash is written: the run's own status gives way.
        OptionCase{"rom_out_full", {"--drive", "3:rom=OK.BIN,rom-out=/dev/full", "--", "/3"}, 74,
                   "cannot write /dev/full", true},
        // Two drives writing one file would each overwrite the other's flash.
        OptionCase{"rom_out_twice", {"--drive", "2:rom-out=A.BIN", "--drive", "3:rom-out=A.BIN", "--", "/3"}, 64,
                   "drives 2 and 3 have one rom-out= file", false},
        OptionCase{"rom_out_twice_by_path", {"--drive", "3:rom-out=A.BIN", "--drive", "0:rom-out=DIR/../A.BIN", "--", "/3"},
                   64, "drives 3 and 0 have one rom-out= file", false},
        OptionCase{"rom_out_twice_by_link",
                   {"--drive", "3:rom=OK.BIN,rom-out=OK.BIN", "--drive", "1:rom-out=LINK.BIN", "--", "/3"}, 64,
                   "drives 3 and 1 have one rom-out= file", false},
        // "--" behind an option of several values still ends the options:
        // the program itself refuses what follows.
        OptionCase{"dashes_after_drive", {"--drive", "3:cpu=2", "--", "--help"}, EXIT_CMDLINE,
                   "zorim-sim: argument 1 '--help': ", false},
        OptionCase{"dashes_then_options", {"--keys", "x", "--", "--drive", "9:bad"}, EXIT_CMDLINE,
                   "zorim-sim: argument 1 '--drive': ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same file in and out: read before it is written, and then it holds the
// drive's whole flash.
TEST(SimOptionsInPlace, RomOutMayNameTheRomFile)
{
    std::string dir = scratch_dir("sim-options-in-place");
    const std::vector<uint8_t> rom = seq::image(2, "1.00", 1);
    seq::put_file(dir + "/OK.BIN", rom);
    Outcome r = run_sim({"--drive", "3:rom=OK.BIN,rom-out=OK.BIN", "--", "/3"}, dir);
    EXPECT_EQ(r.status, EXIT_IMAGE) << r.err;
    EXPECT_TRUE(seq::bytes_of(dir + "/OK.BIN") == seq::flash_of(rom));
    std::filesystem::remove_all(dir);
}

// A write of rom-out= that fails (here: the file size limit) leaves the file
// it would have replaced, which is this drive's rom=, whole, and nothing beside it.
TEST(SimOptionsInPlace, AFailedWriteKeepsTheRomFile)
{
    std::string dir = scratch_dir("sim-options-failed-write");
    const std::vector<uint8_t> rom = seq::image(2, "1.00", 1);
    seq::put_file(dir + "/OK.BIN", rom);
    Outcome r = run_exe("/bin/sh",
                        {"-c", "ulimit -f 256 && trap '' XFSZ && exec \"$0\" \"$@\"", ZORIM_SIM_PATH, "--drive",
                         "3:rom=OK.BIN,rom-out=OK.BIN", "--", "/3"},
                        dir);
    EXPECT_EQ(r.status, 74) << r.err;
    EXPECT_NE(r.err.find("cannot write OK.BIN: File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(seq::bytes_of(dir + "/OK.BIN") == rom) << "the rom= file was lost";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"OK.BIN"});
    std::filesystem::remove_all(dir);
}

}  // namespace
