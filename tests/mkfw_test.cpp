// The firmware generator and zorim-mkfw: image layout, Intel HEX output (read
// back by srec_cat as an independent check) and the tool's command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "firmware.h"
#include "hexload_util.h"

#ifndef ZORIM_MKFW_PATH
#error "tests/build.cmake passes the path of zorim-mkfw to the tests"
#endif

namespace {

// Counts matches of text anywhere in the image, overlapping ones included, because the search
// restarts one byte past the start of each match: "AA" in "AAA" counts 2.
size_t count_of(const std::vector<uint8_t>& img, const std::string& text)
{
    size_t n = 0;
    for (auto it = img.begin(); (it = std::search(it, img.end(), text.begin(), text.end())) != img.end(); ++it) ++n;
    return n;
}

// Reads n bytes from offset at as text; the caller keeps at + n within the image.
std::string text_at(const std::vector<uint8_t>& img, uint32_t at, size_t n)
{
    return std::string(img.begin() + at, img.begin() + at + n);
}

// Each CPU puts its identity area at its own offset in an image of its own size. The area holds
// the 16-character model, then the 16-character CPU identity, then, at +0x20, the revision padded
// to four characters and the vendor field: "2.1 " + " 2004-06-01" gives "2.1  2004-06-01".
TEST(Firmware, ImagesCarryTheirIdentityAreaAndRevision)
{
    const struct {
        int cpu;
        uint32_t area;
        size_t size;
        const char* model;
        const char* cpu_id;
    } cases[] = {
        {0, 0x2000, 0x41000, "TALVORN DVD-K44A", "HITACHI H8_3064F"},
        {1, 0x1000, 0x21000, "TALVORN DVD-K33A", "HITACHI H8_3062R"},
        {2, 0x1000, 0x21000, "TALVORN DVD-K35A", "HITACHI H8_3062A"},
        {3, 0x0100, 0x21000, "TALVORN DVD-K23A", "HITACHI H8_3048F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        fw::RomSpec spec;
        spec.cpu = c.cpu;
        spec.revision = "2.1";
        std::vector<uint8_t> img = fw::make_rom(spec);
        ASSERT_EQ(img.size(), c.size);
        EXPECT_EQ(text_at(img, c.area, 32), std::string(c.model) + c.cpu_id);
        EXPECT_EQ(text_at(img, c.area + 0x20, 15), "2.1  2004-06-01");
        // The filler forms neither a CPU identity nor the maker field anywhere.
        EXPECT_EQ(count_of(img, "HITACHI"), 1u);
        EXPECT_EQ(count_of(img, "TALVORN "), 1u);
        // "HITACHI H8_..." has two 'H's in HITACHI and one in H8, and no model here has one, so
        // three means the filler holds no 'H' byte at all.
        EXPECT_EQ(std::count(img.begin(), img.end(), uint8_t('H')), 3);  // all in the CPU identity
    }
}

// The same spec gives the same image, and a second seed changes almost every byte. Random bytes
// agree about once in 256, well under the 2% bound checked here.
TEST(Firmware, FillerFollowsTheSeed)
{
    fw::RomSpec a, b;
    b.seed = 2;
    std::vector<uint8_t> ia = fw::make_rom(a), ib = fw::make_rom(b);
    EXPECT_TRUE(ia == fw::make_rom(a));
    size_t same = 0;
    for (size_t i = 0; i < ia.size(); ++i) same += ia[i] == ib[i];
    EXPECT_LT(same, ia.size() / 50);
    // Not a run of one value either.
    EXPECT_LT(size_t(std::count(ia.begin(), ia.end(), ia[0x8000])), ia.size() / 50);
}

// The aggregate order is cpu, model, revision, vendor, seed. The cases show the limits: CPU 0 to
// 3, a model of exactly 16 printable characters (an empty one takes the CPU's default), a revision
// of 1 to 4 printable characters, and an 11-character vendor field. check gives a non-empty
// message and make_rom throws for each of them.
TEST(Firmware, RefusesSpecsItCannotBuild)
{
    const struct {
        const char* what;
        fw::RomSpec spec;
    } cases[] = {
        {"cpu -1", {-1, "", "1.00", " 2004-06-01", 1}},
        {"cpu 4", {4, "", "1.00", " 2004-06-01", 1}},
        {"model of 15", {1, "TALVORN DVD-K33", "1.00", " 2004-06-01", 1}},
        {"model of 17", {1, "TALVORN DVD-K33AB", "1.00", " 2004-06-01", 1}},
        {"model with a tab", {1, "TALVORN DVD\tK33A", "1.00", " 2004-06-01", 1}},
        {"empty revision", {1, "", "", " 2004-06-01", 1}},
        {"revision of 5", {1, "", "1.001", " 2004-06-01", 1}},
        {"revision with 0x7F", {1, "", "1.0\x7f", " 2004-06-01", 1}},
        {"vendor of 10", {1, "", "1.00", "2004-06-01", 1}},
    };
    for (const auto& c : cases) {
        EXPECT_NE(fw::check(c.spec), "") << c.what;
        EXPECT_THROW(fw::make_rom(c.spec), std::invalid_argument) << c.what;
    }
    // The default spec passes check with an empty message.
    EXPECT_EQ(fw::check(fw::RomSpec{}), "");
}

// Every line a well-formed record; data records never cross a bank and each
// bank is announced by a segment record.
void expect_well_formed(const std::string& hex, size_t record_size)
{
    size_t pos = 0, lines = 0;
    // UINT32_MAX marks that no segment record has been seen yet.
    uint32_t bank = UINT32_MAX;
    std::string last;
    while (pos < hex.size()) {
        size_t eol = hex.find('\n', pos);
        ASSERT_NE(eol, std::string::npos) << "last line without LF";
        std::string line = hex.substr(pos, eol - pos);
        pos = eol + 1;
        ++lines;
        // A record with no data, ":LLAAAATTCC", is 11 characters long.
        ASSERT_GE(line.size(), 11u);
        ASSERT_EQ(line[0], ':');
        unsigned n = unsigned(h_to_b(&line[1]));
        // Each data byte adds two hex digits: 16 bytes make a 43-character line.
        ASSERT_EQ(line.size(), 11 + 2 * n) << line;
        unsigned sum = 0;
        // The bytes from the count through the checksum must add up to 0 mod 256.
        for (size_t i = 1; i < line.size(); i += 2) sum += unsigned(h_to_b(&line[i]));
        EXPECT_EQ(sum % 256, 0u) << line;
        unsigned type = unsigned(h_to_b(&line[7]));
        unsigned offset = unsigned(h_to_b(&line[3])) * 256 + unsigned(h_to_b(&line[5]));
        // A type 2 record gives the segment; times 16 it is the bank base: 1000 gives 0x10000.
        if (type == 2) bank = (unsigned(h_to_b(&line[9])) * 256 + unsigned(h_to_b(&line[11]))) * 16;
        if (type == 0) {
            ASSERT_NE(bank, UINT32_MAX) << "data before any segment record";
            EXPECT_LE(n, record_size);
            // offset + n at most 0x10000 keeps each data record inside one 64 KiB bank.
            EXPECT_LE(offset + n, 0x10000u) << line;
        }
        last = line;
    }
    // The file must end with the end-of-file record.
    EXPECT_EQ(last, ":00000001FF");
    // At least a segment record, one data record and the end.
    EXPECT_GT(lines, 2u);
}

// 40 bytes start at 0x1FFF8. Segment 0x1000 holds the 8 bytes at FFF8..FFFF. Segment 0x2000 then
// starts at 0x20000, and the other 32 bytes fill two 16-byte records.
TEST(Firmware, IntelHexSplitsRecordsAtBanks)
{
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    std::string hex = fw::intel_hex({{0x1FFF8, data.data(), data.size()}}, 16);
    EXPECT_EQ(hex,
              ":020000021000EC\n"
              ":08FFF8000001020304050607E5\n"
              ":020000022000DC\n"
              ":1000000008090A0B0C0D0E0F1011121314151617F8\n"
              ":1000100018191A1B1C1D1E1F2021222324252627E8\n"
              ":00000001FF\n");
    // Data that runs from 0xFFFF0 past 0x100000 throws, and so does an empty list with record size
    // 0.
    EXPECT_THROW(fw::intel_hex({{0xFFFF0, data.data(), data.size()}}, 16), std::invalid_argument);
    EXPECT_THROW(fw::intel_hex({}, 0), std::invalid_argument);
    fw::RomSpec big;
    big.cpu = 0;
    // A cpu 0 image cannot be combined with a default-spec image.
    EXPECT_THROW(fw::combined_hex(fw::make_rom(big), fw::make_rom(fw::RomSpec{}), 16), std::invalid_argument);
}

// An outside converter is the independent check: srec_cat turns our HEX back into binary, which
// must equal the image, for both record sizes.
TEST(Firmware, SrecCatReadsOurFilesBackIntoTheImages)
{
    if (!have_srec_cat()) GTEST_SKIP() << "srec_cat is not installed";
    std::string dir = e2e::scratch_dir("mkfw-srec");
    for (int record_size : {16, 32}) {
        SCOPED_TRACE(record_size);
        fw::RomSpec spec;
        spec.cpu = 0;
        std::vector<uint8_t> rom = fw::make_rom(spec);
        std::string hex = fw::single_hex(rom, record_size);
        expect_well_formed(hex, size_t(record_size));
        std::ofstream(dir + "/single.hex") << hex;
        // std::system returns 0 only when srec_cat succeeded.
        ASSERT_EQ(std::system(("srec_cat " + dir + "/single.hex -intel -o " + dir + "/single.bin -binary").c_str()), 0);
        EXPECT_TRUE(e2e::slurp(dir + "/single.bin") == bytes_of(rom));
    }
    std::filesystem::remove_all(dir);
}

// ---- the tool ----------------------------------------------------------------------

class Mkfw : public ::testing::Test {
protected:
    // Each test gets a scratch directory named after it; TearDown deletes it.
    void SetUp() override
    {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = e2e::scratch_dir(std::string("mkfw-") + t->name());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    e2e::Outcome mkfw(const std::vector<std::string>& args) { return e2e::run_exe(ZORIM_MKFW_PATH, args, dir_); }
    std::string file(const std::string& name) { return e2e::slurp(dir_ + "/" + name); }
    size_t files_written()
    {
        // Counts the entries directly in dir_, subdirectories included, without recursing into
        // them.
        return size_t(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
    }
    std::string dir_;
};

TEST_F(Mkfw, WritesASingleFileAndItsImage)
{
    // A successful run prints nothing on either stream.
    auto r = mkfw({"--cpu", "3", "--model", "TALVORN DVD-K23B", "--revision", "1.2", "--seed", "9",
                       "--record-size", "32", "--hex", "fw.hex", "--bin", "fw.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // The vendor field defaults to " 2004-06-01", and --seed 9 reaches the spec as is.
    fw::RomSpec spec{3, "TALVORN DVD-K23B", "1.2", " 2004-06-01", 9};
    std::vector<uint8_t> rom = fw::make_rom(spec);
    EXPECT_TRUE(file("fw.bin") == bytes_of(rom));
    EXPECT_TRUE(file("fw.hex") == fw::single_hex(rom, 32));
}

TEST_F(Mkfw, WritesACombinedFileAndBothImages)
{
    auto r = mkfw({"--cpu", "1", "--model", "TALVORN DVD-K45A", "--combined", "--cpu2", "2", "--model2",
                       "TALVORN DVD-K45B", "--revision2", "2.00", "--hex", "c.hex", "--bin", "a.bin", "--bin2",
                       "b.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Revision defaults to 1.00 and seed to 1.
    fw::RomSpec a{1, "TALVORN DVD-K45A", "1.00", " 2004-06-01", 1};
    fw::RomSpec b{2, "TALVORN DVD-K45B", "2.00", " 2004-06-01", 2};  // the seed after --seed
    std::vector<uint8_t> ra = fw::make_rom(a), rb = fw::make_rom(b);
    EXPECT_TRUE(file("a.bin") == bytes_of(ra));
    EXPECT_TRUE(file("b.bin") == bytes_of(rb));
    // With no --record-size, the combined file uses 16-byte records.
    EXPECT_TRUE(file("c.hex") == fw::combined_hex(ra, rb, 16));
}

TEST_F(Mkfw, HelpNamesTheDefaultModels)
{
    auto r = mkfw({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"--record-size", "--combined", "TALVORN DVD-K44A", "TALVORN DVD-K33A",
                             "TALVORN DVD-K35A", "TALVORN DVD-K23A"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// Each case must exit 64 with an error that starts with "zorim-mkfw: " and leave dir_ empty, so
// every check runs before any file is opened. Record sizes 16 and 32 pass; 24 does not. The last
// four cases name one file twice by different spellings, such as "x" and "./x", or "a.bin" and
// "sub/../a.bin".
TEST_F(Mkfw, BadOptionsExit64AndWriteNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--hex", "x.hex"},
        {"--cpu", "4", "--hex", "x.hex"},
        {"--cpu", "one", "--hex", "x.hex"},
        {"--cpu", "1"},
        {"--cpu", "1", "--record-size", "24", "--hex", "x.hex"},
        {"--cpu", "1", "--model", "TALVORN", "--hex", "x.hex"},
        {"--cpu", "1", "--revision", "12345", "--hex", "x.hex"},
        {"--cpu", "1", "--bin2", "x.bin"},
        {"--cpu", "1", "--model2", "TALVORN DVD-K45B", "--hex", "x.hex"},
        {"--cpu", "0", "--combined", "--hex", "x.hex"},
        {"--cpu", "1", "--combined", "--cpu2", "0", "--hex", "x.hex"},
        {"--cpu", "1", "--combined", "--model2", "short", "--hex", "x.hex"},
        {"--cpu", "1", "--bogus", "--hex", "x.hex"},
        // One file named twice: the second write would overwrite the first.
        {"--cpu", "1", "--hex", "x.bin", "--bin", "x.bin"},
        {"--cpu", "1", "--hex", "x", "--bin", "./x"},
        {"--cpu", "1", "--combined", "--hex", "c.hex", "--bin", "a.bin", "--bin2", "sub/../a.bin"},
        {"--cpu", "1", "--combined", "--hex", "c.hex", "--bin2", "c.hex"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        auto r = mkfw(args);
        EXPECT_EQ(r.status, 64) << shown;
        // rfind at position 0 returns 0 only when the text starts with the prefix.
        EXPECT_EQ(r.err.rfind("zorim-mkfw: ", 0), 0u) << shown << r.err;
        EXPECT_EQ(files_written(), 0u) << shown;
    }
}

// Two names of one file that only the opened files tell apart (a hard link,
// a symbolic link to a file of another name): refused, and the file keeps
// what it held.
TEST_F(Mkfw, OneFileUnderTwoNamesIsRefusedUntouched)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* link;  // made to a.hex
        bool symbolic;
    } cases[] = {
        {"hard link of --hex as --bin", {"--cpu", "1", "--hex", "a.hex", "--bin", "b.bin"}, "b.bin", false},
        {"hard link of --hex as --bin2",
         {"--cpu", "1", "--combined", "--hex", "a.hex", "--bin", "c.bin", "--bin2", "b.bin"}, "b.bin", false},
        {"hard link in another directory", {"--cpu", "1", "--bin", "a.hex", "--hex", "sub/b.hex"}, "sub/b.hex", false},
        {"symbolic link", {"--cpu", "1", "--hex", "a.hex", "--bin", "b.bin"}, "b.bin", true},
    };
    // Each case starts from a fresh directory holding sub/ and an a.hex that contains only the end
    // record, then gives a.hex a second name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        // Wine plants no symbolic links, so that case is skipped on Windows.
        if (c.symbolic) continue;  // Wine plants no symbolic links
#endif
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/sub");
        const std::string old_text = ":00000001FF\n";
        {
            std::ofstream(dir_ + "/a.hex", std::ios::binary) << old_text;
        }
        if (c.symbolic)
            std::filesystem::create_symlink("a.hex", dir_ + "/" + c.link);
        else
            std::filesystem::create_hard_link(dir_ + "/a.hex", dir_ + "/" + c.link);
        auto r = mkfw(c.args);
        EXPECT_EQ(r.status, 64);
        // Refused with exit 64 and a message, and a.hex keeps its old text, so the clash is caught
        // before either name is written.
        EXPECT_NE(r.err.find("must name different files"), std::string::npos) << r.err;
        EXPECT_EQ(file("a.hex"), old_text);
        // Nothing else was made: a.hex, its second name and sub/.
        EXPECT_EQ(files_written(), c.link == std::string("b.bin") ? 3u : 2u);
    }
}

// A file that cannot be opened for writing exits 74 and names the path.
TEST_F(Mkfw, AnUnwritableFileExits74)
{
    auto r = mkfw({"--cpu", "1", "--hex", "no/such/dir/x.hex"});
    EXPECT_EQ(r.status, 74);
    EXPECT_NE(r.err.find("cannot write no/such/dir/x.hex"), std::string::npos) << r.err;
}

}  // namespace
