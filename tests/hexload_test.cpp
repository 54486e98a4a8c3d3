// The hex file loader and the whole-file check: records, banks, limits, and
// the refusal of corrupted files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "ansi.h"
#include "hexload_util.h"
#include "case_names.h"

namespace {

using e2e::RED;
using e2e::RESET;

struct Bytes {
    uint32_t at;
    std::vector<uint8_t> v;
};

std::vector<uint8_t> erased_with(const std::vector<Bytes>& placed)
{
    std::vector<uint8_t> img(IMAGE_BUF_SIZE, 0xFF);
    for (const Bytes& b : placed) std::copy(b.v.begin(), b.v.end(), img.begin() + b.at);
    return img;
}

// One Intel HEX record with its checksum.
std::string rec(unsigned type, unsigned offset, const std::vector<uint8_t>& data)
{
    char buf[16];
    unsigned sum = unsigned(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", unsigned(data.size()), offset, type);
    std::string s = buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - sum % 0x100) % 0x100);
    return s + buf;
}

const char MARKER[16] = {'n', 'o', 't', ' ', 'c', 'h', 'e', 'c', 'k', 'e', 'd', ' ', 'y', 'e', 't', '!'};

// The ROM identity is that of an erased identity area, so a file that leaves
// 0x1000-0x101F alone passes the identity check without a word and these
// tests see the loader's output alone. hex_cpu_id holds a marker that only
// the identity check replaces. The buffer starts with a pattern that the
// load's fill must erase.
class LoaderTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        set_buffer(1, IMAGE_BUF_BLOCKS, bptr);
        cpu_no = 1;
        maxlen = 0x42000;
        std::memset(rom_model_id, 0xFF, 16);
        std::memset(rom_cpu_id, 0xFF, 16);
        std::memcpy(hex_cpu_id, MARKER, 16);
    }
    bool identity_checked() const { return std::memcmp(hex_cpu_id, MARKER, 16) != 0; }
    std::string read_from(const std::string& path) const { return "\n\tData Read from " + path; }
};

TEST(HToB, ReadsDigitPairsOfEitherCase)
{
    const struct {
        const char* text;
        int16_t value;
    } cases[] = {{"00", 0x00}, {"09", 0x09}, {"0A", 0x0A}, {"A0", 0xA0}, {"FF", 0xFF},
                 {"ff", 0xFF}, {"a5", 0xA5}, {"7e", 0x7E}, {"Cd", 0xCD}, {"90", 0x90}};
    for (const auto& c : cases) EXPECT_EQ(h_to_b(c.text), c.value) << c.text;
}

// ---- files that load -----------------------------------------------------------

struct FixtureCase {
    const char* file;
    std::string messages;  // between the colour reset and "Data Read from"
    std::vector<Bytes> placed;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class LoaderFixtures : public LoaderTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(LoaderFixtures, LoadsTheBytesTheRecordsName)
{
    const FixtureCase& c = GetParam();
    std::string path = fixture(c.file);
    EXPECT_EQ(check(path), 0);
    EXPECT_EQ(take_output(), "");
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(take_output(), RESET + c.messages + read_from(path));
    EXPECT_EQ(first_difference(image_copy(), erased_with(c.placed)), "");
    EXPECT_TRUE(identity_checked());
}

std::vector<uint8_t> counting(uint8_t from, uint8_t to)
{
    std::vector<uint8_t> v;
    for (unsigned b = from; b <= to; ++b) v.push_back(uint8_t(b));
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoaderFixtures,
    ::testing::Values(
        // Start addresses (types 03 and 05) are skipped without a word; a
        // linear base (type 04) sets the bank as a segment record does;
        // nothing is read after the end record.
        FixtureCase{"record_types.hex",
                    "",
                    {{0x0000, {0x00, 0x11, 0x22, 0x33}},
                     {0x0800, {0x44, 0x55, 0x66, 0x77}},
                     {0x12000, {0x88, 0x99, 0xAA, 0xBB}},
                     {0x10000, {0xCC, 0xDD, 0xEE, 0xFF}}}},
        // Banks 0x00000-0x40000 land where they say, bank 0x50000 at 0x41000;
        // where both reach the same byte the later record wins.
        FixtureCase{"banks.hex",
                    "",
                    {{0x00000, counting(0x00, 0x0F)},
                     {0x10000, counting(0x10, 0x1F)},
                     {0x20000, counting(0x20, 0x2F)},
                     {0x30000, counting(0x30, 0x3F)},
                     {0x40000, counting(0x40, 0x4F)},
                     {0x41000, counting(0x50, 0x5F)},
                     {0x41020, {0x22, 0x11}},
                     {0x41030, {0x44, 0x33}}}},
        // Bank 0 before any segment record; offset 0xFFF8 wraps inside its bank.
        FixtureCase{"wrap.hex",
                    "",
                    {{0x00000, {0xAB, 0xCD}}, {0x1FFF8, counting(0x01, 0x08)}, {0x10000, counting(0x09, 0x10)}}},
        FixtureCase{"lowercase.hex", "", {{0x1ABCD, {0xAB, 0xCD, 0xEF, 0x9A}}}},
        // CR LF line ends, blanks behind a record.
        FixtureCase{"crlf.hex", "", {{0x20100, {0x5A, 0xA5, 0x01, 0x02}}}}),
    [](const auto& i) { return case_names::part(i.param.file); });

// Without an end record, a load stands only when it stopped for having
// stored the image's full length; the whole-file check wants the end record.
TEST_F(LoaderTest, TheEndRecordOrAFullImageEndsALoad)
{
    const std::string three = e2e::slurp(fixture("three_records.hex"));
    const std::string cut = three.substr(0, three.find(":00000001"));
    const std::string no_end = "\n\tNo End Record in File !";
    const struct {
        const char* what;
        std::string text;
        uint32_t maxlen;
        std::string load_refusal;  // "" when the load stands
        std::string check_refusal;
    } cases[] = {
        {"end record", three, 0x30, "", ""},
        {"end record, image not full", three, 0x31, "", ""},
        {"full image, no end record", cut, 0x30, "", no_end},
        {"cut short", cut, 0x31, no_end, no_end},
        {"cut in the last record", cut.substr(0, cut.size() - 10), 0x31,
         "\n\tRecord Length Error ! (line 3)", "\n\tRecord Length Error ! (line 3)"},
        {"empty file", "", 0x31, no_end, no_end},
        {"an end-of-file mark right after the end record", three + "\x1a", 0x31, "", ""},
        {"an end-of-file mark, then anything", three + "\x1a\x1a\n" + std::string(3000, 'x'), 0x31, "", ""},
        {"an end-of-file mark before the end record", cut + "\x1a" + three.substr(cut.size()), 0x31,
         "\n\tNot Find Start Charactor ! (line 4)", "\n\tNot Find Start Charactor ! (line 4)"},
        {"no line end behind the end record", three.substr(0, three.size() - 1), 0x31, "", ""},
        // The end record is complete at its checksum: a mark may follow it on its line.
        {"an end-of-file mark on the end record's line", three.substr(0, three.size() - 1) + "\x1a", 0x31, "", ""},
        {"an end-of-file mark and CR LF on the end record's line", three.substr(0, three.size() - 1) + "\x1a\r\n",
         0x31, "", ""},
        {"blanks and a mark on the end record's line", three.substr(0, three.size() - 1) + " \x1a", 0x31, "", ""},
        {"two marks on the end record's line", three.substr(0, three.size() - 1) + "\x1a\x1a", 0x31,
         "\n\tRecord Length Error ! (line 4)", "\n\tRecord Length Error ! (line 4)"},
        {"text behind the mark on the end record's line", three.substr(0, three.size() - 1) + "\x1a" + "0", 0x31,
         "\n\tRecord Length Error ! (line 4)", "\n\tRecord Length Error ! (line 4)"},
        {"a mark on a data record's line", cut.substr(0, cut.size() - 1) + "\x1a\n" + three.substr(cut.size()), 0x31,
         "\n\tRecord Length Error ! (line 3)", "\n\tRecord Length Error ! (line 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write_file("end.hex", c.text);
        maxlen = c.maxlen;
        EXPECT_EQ(check(path), c.check_refusal.empty() ? 0 : -1);
        EXPECT_EQ(take_output(), c.check_refusal.empty() ? "" : RED + c.check_refusal + RESET);
        if (c.load_refusal.empty()) {
            EXPECT_EQ(load(path), 0);
            EXPECT_EQ(take_output(), RESET + read_from(path));
        } else {
            EXPECT_EQ(load(path), -1);
            EXPECT_EQ(take_output(), RESET + RED + c.load_refusal + RESET);
        }
    }
}

TEST_F(LoaderTest, MaxlenStopsTheReadingOfFurtherLines)
{
    // Three records of 16 bytes at 0x00, 0x10 and 0x20.
    const std::vector<Bytes> recs = {
        {0x00, std::vector<uint8_t>(16, 0x10)},
        {0x10, std::vector<uint8_t>(16, 0x20)},
        {0x20, std::vector<uint8_t>(16, 0x30)},
    };
    const struct {
        uint32_t maxlen;
        size_t records_read;
    } cases[] = {{0, 0}, {1, 1}, {0x10, 1}, {0x11, 2}, {0x18, 2}, {0x20, 2}, {0x21, 3}};
    std::string path = fixture("three_records.hex");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxlen);
        maxlen = c.maxlen;
        if (c.records_read == 0) {
            // Nothing read: the erased fill is never taken for an image.
            EXPECT_EQ(load(path), -1);
            EXPECT_EQ(take_output(), RESET + read_from(path) + RED + "\n\tNo Update Data in File !" + RESET);
        } else {
            EXPECT_EQ(load(path), 0);
            EXPECT_EQ(take_output(), RESET + read_from(path));
        }
        std::vector<Bytes> placed(recs.begin(), recs.begin() + long(c.records_read));
        EXPECT_EQ(first_difference(image_copy(), erased_with(placed)), "");
    }
}

TEST_F(LoaderTest, BytesStoredTwiceCountTwiceAndTheLaterWins)
{
    std::string path = write_file("twice.hex", rec(0, 0, std::vector<uint8_t>(16, 0xAA)) + "\n" +
                                                   rec(0, 0, std::vector<uint8_t>(16, 0xBB)) + "\n" +
                                                   rec(0, 0x10, std::vector<uint8_t>(16, 0xCC)) + "\n");
    maxlen = 0x20;
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(first_difference(image_copy(), erased_with({{0, std::vector<uint8_t>(16, 0xBB)}})), "");
}

TEST_F(LoaderTest, TheLongestRecordLoadsWholeAndLoadingGoesOn)
{
    std::vector<uint8_t> data = counting(0x00, 0xFE);  // 255 bytes
    std::string longest = rec(0, 0x0100, data);
    ASSERT_EQ(longest.size(), 521u);
    std::string path =
        write_file("long.hex", longest + "\r\n" + longest + "\n" + rec(0, 0x0300, {0x77}) + "\n:00000001FF\n");
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(take_output(), RESET + read_from(path));
    EXPECT_EQ(first_difference(image_copy(), erased_with({{0x0100, data}, {0x0300, {0x77}}})), "");
}

TEST_F(LoaderTest, TheLastBytesOfTheBufferCanBeLoaded)
{
    std::string path = write_file("top.hex", ":020000025000AC\n" + rec(0, 0x2FF0, counting(0, 15)) + "\n:00000001FF\n");
    EXPECT_EQ(load(path), 0);
    EXPECT_EQ(first_difference(image_copy(), erased_with({{0x43FF0, counting(0, 15)}})), "");
}

TEST_F(LoaderTest, AFileThatCannotBeOpenedLeavesTheBufferErased)
{
    EXPECT_EQ(load(scratch("missing.hex")), -1);
    EXPECT_EQ(take_output(), RESET + "\n\tFile Open Error !");
    EXPECT_EQ(first_difference(image_copy(), erased_with({})), "");
    EXPECT_FALSE(identity_checked());
}

// `body` run in a child process that must end within `seconds`: what it
// returns, or that it did not end. An input that could block the reader then
// fails its test instead of hanging it.
std::string within(unsigned seconds, const std::function<std::string()>& body)
{
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        alarm(seconds);
        const std::string s = body();
        const bool sent = write(p[1], s.data(), s.size()) == ssize_t(s.size());
        _exit(sent ? 0 : 1);
    }
    close(p[1]);
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM) return "did not end within " + std::to_string(seconds) + " s";
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? s : "the child failed";
}

// Only a regular file is read: a directory would read as empty, a device or a
// FIFO would never end or never open. The FIFO has a writer that holds it
// open and has sent it a whole file.
TEST_F(LoaderTest, OnlyARegularFileIsOpened)
{
    const std::string good = e2e::slurp(fixture("three_records.hex"));
    std::string fifo = scratch("fifo.hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, good.data(), good.size()), ssize_t(good.size()));
    std::string idle = scratch("idle.hex");
    ASSERT_EQ(mkfifo(idle.c_str(), 0600), 0);
    std::string link = scratch("link.hex");
    std::string target = write_file("target.hex", good);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        bool opens;
    } cases[] = {{scratch(""), false}, {"/dev/zero", false}, {"/dev/null", false}, {fifo, false},
                 {idle, false},        {scratch("missing.hex"), false},          {link, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string seen = within(10, [&] {
            const int checked = check(c.path);
            const std::string check_out = take_output();
            const int loaded = load(c.path);
            return std::to_string(checked) + " " + check_out + "|" + std::to_string(loaded) + " " + take_output();
        });
        const std::string refused = "\n\tFile Open Error !";
        EXPECT_EQ(seen, c.opens ? "0 |0 " + RESET + read_from(c.path) : "-1 " + refused + "|-1 " + RESET + refused);
    }
    close(writer);
}

// ---- files that are refused ------------------------------------------------------

struct Refusal {
    const char* what;
    std::string text;  // the lines after the good first one
    unsigned line;
    const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

class LoaderRefusals : public LoaderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LoaderRefusals, StopWithTheLineNumberAndSendNothing)
{
    const Refusal& c = GetParam();
    std::string path =
        write_file("bad.hex", ":020000001234B8\n" + c.text + "\n" + rec(0, 2, {0x56}) + "\n:00000001FF\n");
    char msg[80];
    std::snprintf(msg, sizeof msg, c.message, c.line);
    // The whole-file check refuses it alike, and stores nothing.
    const std::vector<uint8_t> before = image_copy();
    EXPECT_EQ(check(path), -1);
    EXPECT_EQ(take_output(), RED + msg + RESET);
    EXPECT_EQ(first_difference(image_copy(), before), "");
    EXPECT_EQ(load(path), -1);
    EXPECT_EQ(take_output(), RESET + RED + msg + RESET);
    EXPECT_EQ(first_difference(image_copy(), erased_with({{0, {0x12, 0x34}}})), "");
    EXPECT_FALSE(identity_checked());
}

const char NOT_START[] = "\n\tNot Find Start Charactor ! (line %u)";
const char BAD_CHAR[] = "\n\tIllegal Character ! (line %u)";
const char LENGTH[] = "\n\tRecord Length Error ! (line %u)";
const char CHECKSUM[] = "\n\tCheck Sum Error ! (line %u)";
const char TOO_LONG[] = "\n\tLine Too Long ! (line %u)";
const char BEYOND[] = "\n\tAddress Out of Buffer ! (line %u)";

INSTANTIATE_TEST_SUITE_P(
    Files, LoaderRefusals,
    ::testing::Values(
        // Every line must be a record.
        Refusal{"EmptyLine", "", 2, NOT_START},
        Refusal{"CrLfAlone", "\r", 2, NOT_START},
        Refusal{"EndOfFileMark", "\x1a", 2, NOT_START},
        Refusal{"BlankBeforeRecord", " :0200020056782E", 2, NOT_START},
        Refusal{"Comment", "; a comment, however long it is: " + std::string(600, '-'), 2, NOT_START},
        // Banks other than 0x00000-0x50000 in 64 KB steps, by segment or linear base.
        Refusal{"SegmentOffBank", ":020000021234B6", 2, "\n\tNot Update Code ! (00012340) (line %u)"},
        Refusal{"Segment51000", ":020000025100AB", 2, "\n\tNot Update Code ! (00051000) (line %u)"},
        Refusal{"Segment60000", ":0200000260009C", 2, "\n\tNot Update Code ! (00060000) (line %u)"},
        Refusal{"Linear60000", ":020000040006F4", 2, "\n\tNot Update Code ! (00060000) (line %u)"},
        Refusal{"Linear10000000", ":020000041000EA", 2, "\n\tNot Update Code ! (10000000) (line %u)"},
        Refusal{"LinearWithoutData", ":00000004FC", 2, LENGTH},
        // Record types the format does not have.
        Refusal{"Type06", ":00000006FA", 2, "\n\tInvalid Record = 06 ! (line %u)"},
        Refusal{"TypeFFAfterBank", ":020000021000EC\n:000000FF01", 3, "\n\tInvalid Record = ff ! (line %u)"},
        Refusal{"LetterInData", ":04001000001G223386", 2, BAD_CHAR},
        Refusal{"LowerCaseNonDigit", ":040010000011223g86", 2, BAD_CHAR},
        Refusal{"LetterInLength", ":0G0010000011223386", 2, BAD_CHAR},
        Refusal{"LetterInChecksum", ":04001000001122338G", 2, BAD_CHAR},
        Refusal{"ZeroByteInData", std::string(":0400100000\0\x31" "223386", 19), 2, BAD_CHAR},
        Refusal{"BadEndRecord", ":00000001FG", 2, BAD_CHAR},
        Refusal{"NoChecksum", ":0400100000112233", 2, LENGTH},
        Refusal{"HeaderOnly", ":04", 2, LENGTH},
        Refusal{"ColonOnly", ":", 2, LENGTH},
        Refusal{"TextAfterChecksum", ":04001000001122338600", 2, LENGTH},
        Refusal{"SegmentWithoutData", ":00000002FE", 2, LENGTH},
        Refusal{"WrongChecksum", ":040010000011223387", 2, CHECKSUM},
        Refusal{"WrongChecksumOnThirdLine", ":020000020000FC\n:040010000011223385", 3, CHECKSUM},
        Refusal{"LineOneLonger", rec(0, 0, std::vector<uint8_t>(255, 0x5A)) + "0", 2, TOO_LONG},
        Refusal{"LineFarLonger", ":" + std::string(4000, '0'), 2, TOO_LONG},
        Refusal{"Bank40000Offset4000", ":020000024000BC\n:0140000001BE", 3, BEYOND},
        Refusal{"RecordRunsPastTheEnd", ":020000024000BC\n:023FFF000102BD", 3, BEYOND},
        Refusal{"Bank50000Offset3000", ":020000025000AC\n:0130000001CE", 3, BEYOND},
        Refusal{"Bank50000Wraps", ":020000025000AC\n:10FFF80000000000000000000000000000000000F9", 3, BEYOND}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return i.param.what; });

}  // namespace
