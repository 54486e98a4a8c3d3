// Which files reach a drive end to end: a file that holds data the drive would
// not get, and a file name that does not fit.
#include <gtest/gtest.h>

#include "CONST.h"
#include "e2e_util.h"

namespace {

using namespace e2e;
using namespace e2e::seq;

// ---- files x drives: the drive gets exactly the image meant for it, or nothing ----

enum class Holds { single, combined, stray };

struct FitCase {
    int cpu;
    char byte14;  // of the drive's model identity
    Holds holds;
};

std::string name_of(const FitCase& c)
{
    static const char* const kHolds[] = {"single", "combined", "stray"};
    return "cpu" + std::to_string(c.cpu) + "_" + c.byte14 + "_" + kHolds[int(c.holds)];
}

void PrintTo(const FitCase& c, std::ostream* os) { *os << name_of(c); }

fw::RomSpec spec(int cpu, char byte14, const std::string& revision, uint32_t seed)
{
    fw::RomSpec s;
    s.cpu = cpu;
    s.model = std::string("TALVORN DVD-K3") + byte14 + "A";
    s.revision = revision;
    s.seed = seed;
    return s;
}

// The drives that take a combined file: CPU types 1 and 2 with byte 14 '5'.
bool takes_two(const FitCase& c) { return (c.cpu == 1 || c.cpu == 2) && c.byte14 == '5'; }

// The refusal's lines, or "" where the file fits.
std::string refusal(const FitCase& c)
{
    const bool big = c.cpu == 0;
    std::string file, drive = big ? "one image, 0x00000-0x40FFF" : "one image, 0x00000-0x20FFF";
    switch (c.holds) {
    case Holds::single: return "";
    case Holds::combined:
        if (takes_two(c)) return "";
        file = "two images, data to 0x41FFF";
        break;
    case Holds::stray: file = big ? "data to 0x4100F" : "data to 0x2100F"; break;
    }
    return RED + "\n\tImage Size Mismatch Error !" + "\n\tFILE = " + file + "\n\tDRIVE = " + drive + RESET;
}

class FileFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(FileFit, DriveGetsTheIntendedImageOrNothing)
{
    const FitCase& c = GetParam();
    DriveRun run("fit-" + name_of(c));
    const std::vector<uint8_t> old_rom = fw::make_rom(spec(c.cpu, c.byte14, "1.00", 1));
    const std::vector<uint8_t> wanted = fw::make_rom(spec(c.cpu, c.byte14, "1.10", 7));
    put_file(run.path("ROM.BIN"), old_rom);
    std::string hex;
    if (c.holds == Holds::combined) {
        hex = fw::combined_hex(wanted, fw::make_rom(spec(c.cpu, c.byte14, "1.20", 8)), 16);
    } else {
        hex = fw::single_hex(wanted, 16);
        if (c.holds == Holds::stray) {
            // One record of 16 bytes right past the image, behind its end record.
            const std::vector<uint8_t> extra(16, 0x00);
            const std::string more = fw::intel_hex({{uint32_t(wanted.size()), extra.data(), extra.size()}}, 16);
            const size_t end = hex.rfind(":00000001FF");
            hex = hex.substr(0, end) + more;
        }
    }
    put_file(run.path("FW.HEX"), hex);

    Outcome r = run.run("rom=ROM.BIN");

    const std::string refused = refusal(c);
    const std::vector<std::string> trace = run.trace();
    bool sent_a_block = false;
    for (const std::string& cmd : trace) sent_a_block |= cmd.find("pkt=3b 01 ff") != std::string::npos;
    if (!refused.empty()) {
        EXPECT_EQ(r.out, startup() + present("1.00") + UPDATE_MODE_OK + ROM_OK + loading("FW.HEX") + refused +
                             cleanup());
        EXPECT_EQ(r.status, EXIT_IMAGE) << r.err;
        EXPECT_FALSE(sent_a_block);
        EXPECT_TRUE(run.flash() == flash_of(old_rom)) << "the flash changed";
    } else {
        EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
        // Update mode and the ROM identity read, then the image's blocks and the flash command.
        ASSERT_GE(trace.size(), size_t(5 + last_block(c.cpu)));
        EXPECT_EQ(std::vector<std::string>(trace.begin() + 3, trace.begin() + 5 + last_block(c.cpu)),
                  cat({transfer_cmds(c.cpu), {flash_cmd()}}));
        EXPECT_TRUE(run.flash() == flash_of(wanted)) << "the drive did not get exactly the intended image";
    }
}

std::vector<FitCase> fit_cases()
{
    std::vector<FitCase> v;
    for (int cpu : {0, 1, 2, 3})
        for (char byte14 : {'3', '4', '5'})
            for (Holds h : {Holds::single, Holds::combined, Holds::stray})
                // A combined file holds two images of the small size only.
                if (cpu != 0 || h != Holds::combined) v.push_back({cpu, byte14, h});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, FileFit, ::testing::ValuesIn(fit_cases()),
                         [](const auto& info) { return name_of(info.param); });

// Data the loader never reaches, though inside the image's extent: records
// that write the image twice over end the load at its limit before the last
// ones are read.
TEST(FileFitLimit, RecordsPastTheLoadersLimitAreRefused)
{
    DriveRun run("fit-limit");
    const std::vector<uint8_t> wanted = image(1, "1.10", 7);
    std::vector<uint8_t> later = wanted;
    later[0x20FF0] ^= 0xFF;  // the last record differs from the first pass
    std::string first = fw::single_hex(wanted, 16), second = fw::single_hex(later, 16);
    put_file(run.path("FW.HEX"), first.substr(0, first.rfind(":00000001FF")) + second);

    Outcome r = run.run("cpu=1");

    EXPECT_EQ(r.out, startup() + present("1.00") + UPDATE_MODE_OK + ROM_OK + loading("FW.HEX") + RED +
                         "\n\tImage Size Mismatch Error !" + "\n\tFILE = 0x42000 data bytes" +
                         "\n\tDRIVE = one image, 0x00000-0x20FFF" + RESET + cleanup());
    EXPECT_EQ(r.status, EXIT_IMAGE);
    EXPECT_TRUE(run.flash() == flash_of(image(1, "1.00", 1)));
}

// ---- a file name that does not fit ----

TEST(FileName, LongerThanTheProgramTakesIsRefusedBeforeTheDrive)
{
    DriveRun run("fit-long-name");
    // 296 characters, and a file at the name cut to 255.
    std::string dir = std::string(100, 'D');
    const std::string name = dir + "/" + dir + "/" + std::string(90, 'F') + ".HEX";
    ASSERT_EQ(name.size(), 296u);
#ifndef _WIN32  // paths this long are beyond the Windows test's own file calls
    std::filesystem::create_directories(run.path(dir + "/" + dir));
    put_file(run.path(name.substr(0, 255)), fw::single_hex(image(2, "1.10", 7), 16));
    put_file(run.path(name), fw::single_hex(image(2, "1.10", 7), 16));
#endif

    Outcome r = run_sim({"--drive", "3:rom-out=flash.bin", "--trace", "trace.txt", "--", "/3", name},
                        run.path(""));

    EXPECT_EQ(r.out, startup() + RED + "\n\tFile Name Error ! (more than 255 characters)" + RESET + cleanup());
    EXPECT_EQ(r.status, EXIT_IMAGE) << r.err;
    EXPECT_EQ(slurp(run.path("trace.txt")), "") << "a command went to the drive";
    EXPECT_TRUE(run.flash() == flash_of(image(2, "1.00", 1)));
}

TEST(FileName, UpTo255CharactersIsTaken)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows opens at most 259 characters of a whole path";
#endif
    DriveRun run("fit-name-255");
    const std::string name = std::string(100, 'D') + "/" + std::string(150, 'F') + ".HEX";
    ASSERT_EQ(name.size(), 255u);
    std::filesystem::create_directories(run.path(std::string(100, 'D')));
    put_file(run.path(name), fw::single_hex(image(2, "1.10", 7), 16));

    Outcome r = run_sim({"--drive", "3:rom-out=flash.bin", "--", "/3", name}, run.path(""));

    EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
    EXPECT_TRUE(run.flash() == flash_of(image(2, "1.10", 7)));
}

}  // namespace
