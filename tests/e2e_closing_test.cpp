// The closing phases end to end: the ROM verification, the dump to ROMREAD.DAT
// and the final identification.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "CONST.h"
#include "e2e_util.h"

namespace {

using namespace e2e;
using namespace e2e::seq;

using Edit = std::function<void(std::vector<uint8_t>&)>;

Edit flip(std::vector<uint32_t> at)
{
    return [at](std::vector<uint8_t>& rom) {
        for (uint32_t a : at) rom[a] ^= 0x5A;
    };
}

// Two bytes swapped between neighbouring words: the word sums stay equal.
Edit swap_bytes(uint32_t a, uint32_t b)
{
    return [a, b](std::vector<uint8_t>& rom) { std::swap(rom[a], rom[b]); };
}

bool all_complete(const std::string& verdicts) { return verdicts == "cccccccc"; }

// ---- verify-only runs against a drive whose ROM differs where the case says ----

struct VerifyCase {
    const char* name;
    int cpu;
    Edit edit;             // the drive's ROM: the file's image with this edit (none: equal)
    std::string settings;  // further drive settings
    std::string verdicts;  // see verify_lines
    int status;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyOnly : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyOnly, ReportsEachBlockAndSendsNothing)
{
    const VerifyCase& c = GetParam();
    DriveRun run(std::string("verify-") + c.name);
    const std::vector<uint8_t> img = image(c.cpu, "1.10", 7);
    std::vector<uint8_t> rom = img;
    if (c.edit) c.edit(rom);
    ASSERT_EQ(rom != img, bool(c.edit)) << "the edit changes nothing";
    put_file(run.path("FW.HEX"), fw::single_hex(img, 16));
    put_file(run.path("ROM.BIN"), rom);

    Outcome r = run.run("rom=ROM.BIN" + (c.settings.empty() ? "" : "," + c.settings), "/V");

    EXPECT_EQ(r.out, startup() + up_to_load("1.10", "FW.HEX", c.cpu) + verify_lines(c.cpu, rom, img, c.verdicts) +
                         (all_complete(c.verdicts) ? VERIFIED : "") + NEW_REVISION +
                         inquiry_line(revision_field("1.10")) + cleanup());
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> reads = verify_cmds(c.verdicts.size());
    if (c.verdicts.back() == 'r') reads.back() = read_cmd(0x8000, 0x8000, 0x51, 0x30);
    EXPECT_EQ(run.trace(), cat({opening_cmds(), reads, {inquiry_cmd()}}));
    EXPECT_TRUE(run.flash() == flash_of(rom)) << "a verify-only run changed the flash";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyOnly,
    ::testing::Values(
        // The drive already holds the file's image.
        VerifyCase{"type2_equal", 2, nullptr, "", "cccccccc", EXIT_DONE},
        // Blocks 4 to 7 are still read and reported after the difference.
        VerifyCase{"type2_block_3", 2, flip({0xC10}), "", "cccecccc", EXIT_VERIFY},
        VerifyCase{"type2_block_2", 2, flip({0x800, 0xBFF}), "", "cceccccc", EXIT_VERIFY},
        // Type 1 does not compare blocks 2 and 3: both sums show as fe00h.
        VerifyCase{"type1_blocks_2_3", 1, flip({0x800, 0xBFF, 0xC00, 0xFFF}), "", "cccccccc", EXIT_DONE},
        // Block 1 leaves out ROM 0x400-0x4DF under type 2 and 0x400-0x44F under the others.
        VerifyCase{"type2_block_1_ignored", 2, flip({0x400, 0x4DF}), "", "cccccccc", EXIT_DONE},
        VerifyCase{"type2_block_1_compared", 2, flip({0x4E0}), "", "cecccccc", EXIT_VERIFY},
        VerifyCase{"type1_block_1_ignored", 1, flip({0x400, 0x44F}), "", "cccccccc", EXIT_DONE},
        VerifyCase{"type1_block_1_compared", 1, flip({0x450}), "", "cecccccc", EXIT_VERIFY},
        VerifyCase{"equal_sums_other_bytes", 2, swap_bytes(0x10000, 0x10002), "", "ccccccec", EXIT_VERIFY},
        // The tail block lies beyond the 128 KB that are verified.
        VerifyCase{"tail_not_verified", 2, flip({0x20000, 0x20FFF}), "", "cccccccc", EXIT_DONE},
        // The red line with 05, and nothing more of the verification.
        VerifyCase{"read_error_block_5", 2, nullptr, "check=read@8000:3/11/00", "cccccr", EXIT_VERIFY}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- CPU types whose ROM cannot be read back ----

class VerifyRefused : public ::testing::TestWithParam<int> {};

TEST_P(VerifyRefused, OneLineAndNoRead)
{
    const int cpu = GetParam();
    DriveRun run("verify-refused-" + std::to_string(cpu));
    put_file(run.path("FW.HEX"), fw::single_hex(image(cpu, "1.00", 1), 16));

    Outcome r = run.run("cpu=" + std::to_string(cpu), "/V");

    EXPECT_EQ(r.out, startup() + up_to_load("1.00", "FW.HEX", cpu) + verify_refused(cpu) + NEW_REVISION +
                         inquiry_line(revision_field("1.00")) + cleanup());
    EXPECT_EQ(r.status, EXIT_VERIFY_UNSUPPORTED) << r.err;
    EXPECT_EQ(run.trace(), cat({opening_cmds(), {inquiry_cmd()}}));
}

INSTANTIATE_TEST_SUITE_P(Types, VerifyRefused, ::testing::Values(0, 3),
                         [](const auto& i) { return "type" + std::to_string(i.param); });

// ---- what the closing words claim ----

struct WordsCase {
    const char* name;
    int cpu;
    std::string option;  // "/V", "/H" or none
    int status;
    std::string closing;                // the transcript's closing line, or empty: none of the two
    std::vector<std::string> said;      // on standard error, in one paragraph
    std::vector<std::string> not_said;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class ClosingWords : public ::testing::TestWithParam<WordsCase> {};

// "completely finished" only after a flash whose verification matched; what
// was not done is said on standard error.
TEST_P(ClosingWords, SayWhatWasDoneAndNoMore)
{
    const WordsCase& c = GetParam();
    DriveRun run(std::string("words-") + c.name);
    // The drive holds the file's image already, so a verification matches.
    const std::vector<uint8_t> img = image(c.cpu, "1.10", 7);
    put_file(run.path("FW.HEX"), fw::single_hex(img, 16));
    put_file(run.path("ROM.BIN"), img);

    Outcome r = run.run("rom=ROM.BIN,cpu=" + std::to_string(c.cpu), c.option);

    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& line : {FINISHED, VERIFIED})
        EXPECT_EQ(r.out.find(line) != std::string::npos, line == c.closing) << line << "\n" << r.out;
    std::string err = r.err;
    std::replace(err.begin(), err.end(), '\n', ' ');
    for (const std::string& text : c.said) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << r.err;
    for (const std::string& text : c.not_said) EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << r.err;
}

const std::string NOTHING_WRITTEN = "Nothing was written";
const std::string POWER_CYCLE = "stays in update mode until it is power-cycled";
const std::string NOT_VERIFIED = "The flash was not verified by the program";
const std::string REVISION_CHECK = "the line after \"New Drive Firmware Revision\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingWords,
    ::testing::Values(
        WordsCase{"update_type2", 2, "", EXIT_DONE, FINISHED, {}, {NOTHING_WRITTEN, NOT_VERIFIED, "What now"}},
        WordsCase{"update_type1", 1, "/H", EXIT_DONE, FINISHED, {}, {"What now"}},
        WordsCase{"verify_only_type2", 2, "/V", EXIT_DONE, VERIFIED, {NOTHING_WRITTEN, POWER_CYCLE}, {NOT_VERIFIED}},
        WordsCase{"verify_only_type1", 1, "/v", EXIT_DONE, VERIFIED, {NOTHING_WRITTEN, POWER_CYCLE}, {NOT_VERIFIED}},
        WordsCase{"update_type0", 0, "", EXIT_DONE, "", {NOT_VERIFIED, REVISION_CHECK, "a run with /H"},
                  {NOTHING_WRITTEN, "compare ROMREAD.DAT"}},
        WordsCase{"update_type3", 3, "", EXIT_DONE, "", {NOT_VERIFIED, REVISION_CHECK, "a run with /H"},
                  {NOTHING_WRITTEN}},
        // The dump of this run is there to compare.
        WordsCase{"update_type3_dumped", 3, "/H", EXIT_DONE, "", {NOT_VERIFIED, REVISION_CHECK, "compare ROMREAD.DAT"},
                  {"a run with /H"}},
        WordsCase{"verify_only_type3", 3, "/V", EXIT_VERIFY_UNSUPPORTED, "", {NOTHING_WRITTEN}, {NOT_VERIFIED}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a combined file whose second image the drive holds ----

struct CombinedCase {
    const char* name;
    std::string settings;
    std::string closing;  // the verification's lines and the final identification, for `verify_ok`
    int status;
};

class CombinedVerify : public ::testing::TestWithParam<CombinedCase> {};

TEST_P(CombinedVerify, ComparesWithTheSecondImage)
{
    const CombinedCase& c = GetParam();
    DriveRun run(std::string("verify-combined-") + c.name);
    const std::vector<uint8_t> first = image(1, "1.10", 11);
    const std::vector<uint8_t> second = image(2, "1.20", 12);
    put_file(run.path("FW.HEX"), fw::combined_hex(first, second, 16));
    put_file(run.path("ROM.BIN"), second);

    Outcome r = run.run("rom=ROM.BIN" + (c.settings.empty() ? "" : "," + c.settings), "/V");

    const std::string verify_ok =
        verify_lines(2, second, second, "cccccccc") + VERIFIED + NEW_REVISION + inquiry_line(revision_field("1.20"));
    EXPECT_EQ(r.out,
              startup() + up_to_load("1.20", "FW.HEX", 2) + (c.closing.empty() ? verify_ok : c.closing) + cleanup());
    EXPECT_EQ(r.status, c.status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedVerify,
    ::testing::Values(CombinedCase{"second_image", "", "", EXIT_DONE},
                      // The drive takes no packet after the ROM identity read. The ROM area of
                      // the buffer already holds the second image: it must not pass for the drive's.
                      CombinedCase{"reads_refused", "refuse=4",
                                   RED + " 00h : Buffer Read Error" + RESET + NEW_REVISION + not_present(),
                                   EXIT_VERIFY}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the final identification ----

TEST(FinalIdentification, DriveGoneAfterTheVerification)
{
    DriveRun run("final-gone");
    const std::vector<uint8_t> img = image(2, "1.10", 7);
    put_file(run.path("FW.HEX"), fw::single_hex(img, 16));
    put_file(run.path("ROM.BIN"), img);

    // Its 11th command is the last verify read: the final INQUIRY finds nobody.
    Outcome r = run.run("rom=ROM.BIN,vanish=11", "/V");

    EXPECT_EQ(r.out, startup() + up_to_load("1.10", "FW.HEX", 2) + verify_lines(2, img, img, "cccccccc") + VERIFIED +
                         NEW_REVISION + not_present() + cleanup());
    EXPECT_EQ(r.status, EXIT_GONE) << r.err;
}

// ---- the dump to ROMREAD.DAT ----

struct DumpCase {
    const char* name;
    int cpu;
    // None: the drive holds its sample ROM and takes the update. Otherwise it
    // holds the file's image with this edit, and its flash command has no effect.
    Edit edit;
    int32_t bad_read;         // ROM offset whose READ BUFFER ends with CHECK 3/11/00, or -1
    std::string verdicts;     // for CPU types 1 and 2
    std::string dump_errors;  // the dump's red lines, by read number
    int status;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class Dump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(Dump, HoldsTheBlocksReadFromTheFlashAndNothingElse)
{
    const DumpCase& c = GetParam();
    DriveRun run(std::string("dump-") + c.name);
    const std::vector<uint8_t> img = image(c.cpu, "1.10", 7);
    std::vector<uint8_t> old_rom = image(c.cpu, "1.00", 1);
    std::string settings = "cpu=" + std::to_string(c.cpu);
    if (c.edit) {
        old_rom = img;
        c.edit(old_rom);
        put_file(run.path("ROM.BIN"), old_rom);
        settings = "rom=ROM.BIN,check=flash:6/29/00";
    }
    char fault[48];
    std::snprintf(fault, sizeof fault, ",check=read@%X:3/11/00", unsigned(c.bad_read));
    if (c.bad_read >= 0) settings += fault;
    put_file(run.path("FW.HEX"), fw::single_hex(img, 16));

    Outcome r = run.run(settings, "/H");

    const std::vector<uint8_t>& rom = c.edit ? old_rom : img;  // what the drive holds after the flash command
    const std::string old_revision = c.edit ? "1.10" : "1.00";
    const bool verifiable = c.cpu == 1 || c.cpu == 2;

    // The verify reads, then one read of 32 KB for each block of the ROM.
    std::vector<std::string> reads;
    auto read = [&](uint32_t from, uint32_t len) {
        bool bad = int32_t(from) == c.bad_read;
        reads.push_back(read_cmd(from, len, bad ? 0x51 : 0x50, bad ? 0x30 : 0x00));
    };
    for (size_t b = 0; verifiable && b < c.verdicts.size(); ++b) read(VERIFY_BLOCKS[b].offset, VERIFY_BLOCKS[b].len);
    for (int i = 0; i < last_block(c.cpu); ++i) read(uint32_t(i) * 0x8000, 0x8000);

    std::string dump_lines;
    for (char n : c.dump_errors) dump_lines += RED + " 0" + n + " : Buffer Read Error" + RESET;
    EXPECT_EQ(r.out, startup() + up_to_load(old_revision, "FW.HEX", c.cpu) + transfer_ok(c.cpu) + FLASH_OK +
                         (verifiable ? verify_lines(c.cpu, rom, img, c.verdicts) +
                                           (all_complete(c.verdicts) ? FINISHED : "")
                                     : verify_refused(c.cpu)) +
                         dump_lines + DUMP_WRITTEN + NEW_REVISION +
                         inquiry_line(revision_field(c.edit ? old_revision : "1.10")) + cleanup());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(run.trace(), cat({opening_cmds(), transfer_cmds(c.cpu), {flash_cmd()}, reads, {inquiry_cmd()}}));

    // Compared with the drive's flash after the run: every block read, at its
    // own ROM address, and none that failed.
    const std::vector<uint8_t> flash = run.flash();
    ASSERT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + long(rom.size())), rom);
    const int blocks = last_block(c.cpu);
    const int missing = c.bad_read >= 0 && c.dump_errors.size() ? c.bad_read / 0x8000 : -1;
    const std::string file = slurp(run.path("ROMREAD.DAT"));
    EXPECT_EQ(file.size(), size_t(blocks - (missing >= 0)) * 2048 * 61);
    EXPECT_TRUE(file == dump_file(flash, blocks, missing)) << "ROMREAD.DAT does not hold the blocks read";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dump,
    ::testing::Values(
        // Four blocks, 0x00000-0x1FFFF: nothing of what the verification read.
        DumpCase{"type2", 2, nullptr, -1, "cccccccc", "", EXIT_DONE},
        // Eight blocks, the eighth (0x38000-0x3FFFF) as well.
        DumpCase{"type0", 0, nullptr, -1, "", "", EXIT_DONE},
        DumpCase{"type3", 3, nullptr, -1, "", "", EXIT_DONE},
        DumpCase{"after_a_difference", 2, flip({0xC10}), -1, "cccecccc", "", EXIT_VERIFY},
        // Verify block 5 and the dump's read 1 both read ROM 0x8000.
        DumpCase{"after_a_read_error", 2, nullptr, 0x8000, "cccccr", "1", EXIT_VERIFY},
        // The failed block is left out; the others are written.
        DumpCase{"read_error", 3, nullptr, 0x10000, "", "2", EXIT_DUMP},
        DumpCase{"type0_read_error", 0, nullptr, 0x38000, "", "7", EXIT_DUMP}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a dump file that cannot be created: found before update mode ----

struct PlantCase {
    const char* name;
    // Plants something at ROMREAD.DAT; returns a descriptor held open during
    // the run (-1: none).
    std::function<int(const std::string& dir)> plant;
    // Nothing was written through it, nothing at the name changed.
    std::function<void(const std::string& dir, int held)> check;
    const char* reason;  // on standard error
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class DumpNotCreated : public ::testing::TestWithParam<PlantCase> {};

TEST_P(DumpNotCreated, FileOpenErrorBeforeUpdateMode)
{
    const PlantCase& c = GetParam();
    DriveRun run(std::string("dump-blocked-") + c.name);
    put_file(run.path("FW.HEX"), fw::single_hex(image(3, "1.10", 7), 16));
    int held = c.plant(run.path(""));

    Outcome r = run.run("cpu=3", "/H");

    EXPECT_EQ(r.out, startup() + present("1.00") + DUMP_NOT_OPENED + cleanup());
    EXPECT_EQ(r.status, EXIT_DUMP) << r.err;
    EXPECT_NE(r.err.find(std::string("\nzorim-sim: cannot open ROMREAD.DAT: ") + c.reason + "\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(run.trace(), std::vector<std::string>{inquiry_cmd()});
    EXPECT_TRUE(run.flash() == flash_of(image(3, "1.00", 1)));
    c.check(run.path(""), held);
    if (held >= 0) close(held);
}

namespace fs = std::filesystem;

int make_fifo(const std::string& d)
{
    EXPECT_EQ(mkfifo((d + "ROMREAD.DAT").c_str(), 0644), 0);
    return -1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpNotCreated,
    ::testing::Values(
        PlantCase{"directory",
                  [](const std::string& d) {
                      fs::create_directory(d + "ROMREAD.DAT");
                      return -1;
                  },
                  [](const std::string& d, int) {
                      EXPECT_TRUE(fs::is_directory(d + "ROMREAD.DAT"));
                      EXPECT_TRUE(fs::is_empty(d + "ROMREAD.DAT"));
                  },
                  "Is a directory"},
        // Without a reader a FIFO would hold a blocking open for ever.
        PlantCase{"fifo", make_fifo,
                  [](const std::string& d, int) { EXPECT_TRUE(fs::is_fifo(d + "ROMREAD.DAT")); },
                  "not a regular file"},
        // With one, the open succeeds: the opened file is not a regular one.
        PlantCase{"fifo_with_a_reader",
                  [](const std::string& d) {
                      make_fifo(d);
                      return open((d + "ROMREAD.DAT").c_str(), O_RDONLY | O_NONBLOCK);
                  },
                  [](const std::string& d, int held) {
                      EXPECT_TRUE(fs::is_fifo(d + "ROMREAD.DAT"));
                      char byte;
                      EXPECT_LE(read(held, &byte, 1), 0) << "the dump was written into the FIFO";
                  },
                  "not a regular file"},
        // A link planted at the name is not followed, whether its target exists or not.
        PlantCase{"link_to_nothing",
                  [](const std::string& d) {
                      fs::create_symlink("ELSEWHERE.DAT", d + "ROMREAD.DAT");
                      return -1;
                  },
                  [](const std::string& d, int) {
                      EXPECT_TRUE(fs::is_symlink(d + "ROMREAD.DAT"));
                      EXPECT_FALSE(fs::exists(d + "ELSEWHERE.DAT"));
                  },
                  "not a regular file"},
        PlantCase{"link_to_file",
                  [](const std::string& d) {
                      put_file(d + "VICTIM.TXT", std::string("keep"));
                      fs::create_symlink("VICTIM.TXT", d + "ROMREAD.DAT");
                      return -1;
                  },
                  [](const std::string& d, int) {
                      EXPECT_TRUE(fs::is_symlink(d + "ROMREAD.DAT"));
                      EXPECT_EQ(slurp(d + "VICTIM.TXT"), "keep");
                  },
                  "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder the user cannot write to. Root writes anywhere: as root the run
// drops to nobody first.
TEST(DumpPreCheck, ReadOnlyFolderAsANormalUser)
{
    const std::string base = scratch_dir("dump-read-only");
    const std::string exe = base + "/zorim-sim", out = base + "/out", ro = base + "/ro";
    chmod(base.c_str(), 0755);
    fs::copy_file(ZORIM_SIM_PATH, exe);
    chmod(exe.c_str(), 0755);
    fs::create_directory(out);
    chmod(out.c_str(), 0777);
    fs::create_directory(ro);
    put_file(ro + "/FW.HEX", fw::single_hex(image(3, "1.10", 7), 16));
    chmod((ro + "/FW.HEX").c_str(), 0644);
    chmod(ro.c_str(), 0555);
    std::vector<std::string> args = {"--drive", "3:cpu=3,rom-out=" + out + "/flash.bin", "--trace",
                                     out + "/trace.txt", "--", "/3", "/H", "FW.HEX"};
    if (geteuid() == 0) args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", exe});

    Outcome r = run_exe(geteuid() == 0 ? "/usr/bin/setpriv" : exe, args, ro);

    EXPECT_EQ(r.out, startup() + present("1.00") + DUMP_NOT_OPENED + cleanup());
    EXPECT_EQ(r.status, EXIT_DUMP) << r.err;
    EXPECT_NE(r.err.find("cannot open ROMREAD.DAT: Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(trace_commands(slurp(out + "/trace.txt")), std::vector<std::string>{inquiry_cmd()});
    EXPECT_FALSE(fs::exists(ro + "/ROMREAD.DAT"));
    chmod(ro.c_str(), 0755);
    fs::remove_all(base);
}

// The check leaves nothing behind when the run ends for another reason: no
// file where there was none, and an existing one as it was.
class DumpPreCheckLeaves : public ::testing::TestWithParam<bool> {};

TEST_P(DumpPreCheckLeaves, NothingWhenTheRunIsRefusedLater)
{
    const bool existing = GetParam();
    DriveRun run(existing ? "dump-check-existing" : "dump-check-absent");
    // A file for another CPU type: refused once the drive is in update mode.
    put_file(run.path("FW.HEX"), fw::single_hex(image(3, "1.10", 7), 16));
    const std::string old = "an earlier dump";
    if (existing) {
        put_file(run.path("ROMREAD.DAT"), old);
        chmod(run.path("ROMREAD.DAT").c_str(), 0600);
    }
    struct stat before {};
    stat(run.path("ROMREAD.DAT").c_str(), &before);

    Outcome r = run.run("cpu=2", "/H");

    EXPECT_EQ(r.status, EXIT_IMAGE) << r.out << r.err;
    EXPECT_EQ(run.trace(), opening_cmds());
    if (!existing) {
        EXPECT_FALSE(fs::exists(run.path("ROMREAD.DAT")));
        return;
    }
    struct stat after {};
    ASSERT_EQ(stat(run.path("ROMREAD.DAT").c_str(), &after), 0);
    EXPECT_EQ(slurp(run.path("ROMREAD.DAT")), old);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

INSTANTIATE_TEST_SUITE_P(Cases, DumpPreCheckLeaves, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "existing" : "absent"); });


// The checker's sums against sums added up by hand, so that a misreading of
// the block table that verify_sum shared with the program would not pass.
TEST(VerifySumChecker, MatchesHandComputedSums)
{
    const std::vector<uint8_t> rom = verify_marker_rom();
    for (int cpu : {1, 2}) {
        const uint16_t* want = cpu == 2 ? VERIFY_MARKER_SUMS_TYPE2 : VERIFY_MARKER_SUMS_OTHERS;
        for (int blk = 0; blk < 8; ++blk)
            EXPECT_EQ(verify_sum(cpu, blk, rom), want[blk]) << "cpu " << cpu << " block " << blk;
    }
}

}  // namespace
