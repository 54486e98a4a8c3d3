// The firmware file's load and identity check, end to end.
#include <gtest/gtest.h>

#include "CONST.h"
#include "e2e_util.h"
#include "firmware.h"

namespace {

using namespace e2e;

// Builds the console output every load run shares, up to the "Data Read from" line; the emulated
// drive reports revision 1.00.
std::string up_to_load(const std::string& file)
{
    return startup() + "\n\tPresent Drive Firmware Revision" +
           "\n\t>>> Inquiry Data : TALVORN  DVD-ROM QX-7720  1.00  2004-06-01 <<<" + "\n" +
           "\n\tNow update mode setup executing... " + " --> Complete" + "\n\tNow rom contents checking... " +
           "--> Complete" + "\n\tNow update hexa file loading... (" + file + ") " + RESET + "\n\tData Read from " +
           file;
}

// Binary mode keeps the hex text's line endings exactly as built.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string hex_of(int cpu, const std::string& revision = "1.10")
{
    fw::RomSpec spec;
    spec.cpu = cpu;
    spec.revision = revision;
    // A fixed seed makes the image the same on every run, so only cpu and revision vary between
    // cases.
    spec.seed = 5;
    // Records carry 16 data bytes each, which is why the corruption test looks for a ":10" record.
    return fw::single_hex(fw::make_rom(spec), 16);
}

TEST(Load, MatchingFileShowsBothCpuIdentities)
{
    std::string dir = scratch_dir("load-match");
    write_file(dir + "/FW.HEX", hex_of(2));
    // Verify only: the load is followed by the verification, not by a transfer.
    Outcome r = run_sim({"--drive", "3:cpu=2", "--", "/3", "/V", "FW.HEX"}, dir);
    std::string expected =
        up_to_load("FW.HEX") + "--> Complete" + "\n\tHEX = HITACHI H8_3062A : ROM = HITACHI H8_3062A";
    // Only the prefix is compared, because the run goes on past the identity lines into
    // verification.
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(r.out.find("Now data transfering"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Load, WrongFileGivesTheRedMismatchReport)
{
    std::string dir = scratch_dir("load-wrong");
    // A file for cpu 3 against a cpu=2 drive: the report shows H8_3048F for the file and H8_3062A
    // for the ROM.
    write_file(dir + "/FW.HEX", hex_of(3));
    Outcome r = run_sim({"--drive", "3:cpu=2", "--trace", "trace.txt", "--", "/3", "/T", "FW.HEX"}, dir);
    // The whole output is compared, so the mismatch must end the run straight after the clean-up.
    EXPECT_EQ(r.out, up_to_load("FW.HEX") + RED + "\n\tHex & ROM Mismatch Error !" +
                         "\n\tHEX = HITACHI H8_3048F\n\tROM = HITACHI H8_3062A" + RESET + cleanup());
    EXPECT_EQ(r.status, EXIT_IMAGE);
    // Nothing of the image went to the drive.
    EXPECT_EQ(slurp(dir + "/trace.txt").find("pkt=3b 01 ff"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Load, CorruptedRecordRefusesTheFileBeforeAnythingIsSent)
{
    std::string dir = scratch_dir("load-corrupt");
    std::string hex = hex_of(2);
    // Searching from offset 200 skips the first records.
    size_t at = hex.find(":10", 200);  // a data record well inside the file
    // The offset is ':' plus 2 count, 4 address and 2 type digits, which gives 9, so at+12 is the
    // fourth data digit; the swap keeps it a hex digit.
    hex[at + 12] = hex[at + 12] == '0' ? '1' : '0';  // one data digit: the checksum no longer fits
    write_file(dir + "/FW.HEX", hex);
    Outcome r = run_sim({"--drive", "3:cpu=2", "--trace", "trace.txt", "--", "/3", "/Z", "FW.HEX"}, dir);
    EXPECT_EQ(r.status, EXIT_IMAGE);
    // The refusal comes before the file is reported as read.
    EXPECT_EQ(r.out.find("Data Read from"), std::string::npos);
    EXPECT_EQ(slurp(dir + "/trace.txt").find("pkt=3b 01 ff"), std::string::npos);
    EXPECT_EQ(slurp(dir + "/trace.txt").find("pkt=3b 01 42"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
