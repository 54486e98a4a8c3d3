// The firmware file's block reader: lines come out as a character-at-a-time
// reader would give them, wherever the block boundaries fall.
#include "hexfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

struct Line {
    std::string text;  // compared only when the line is not too long
    bool too_long;
    bool operator==(const Line& o) const { return too_long == o.too_long && (too_long || text == o.text); }
};

void PrintTo(const Line& l, std::ostream* os)
{
    *os << (l.too_long ? "too long" : "\"" + l.text.substr(0, 40) + "\" (" + std::to_string(l.text.size()) + ")");
}

// The lines as the rule reads them: split at LF, a CR before the LF dropped,
// more than HEX_MAX_RECORD characters too long; no line after a final LF.
std::vector<Line> expected_lines(const std::string& text)
{
    std::vector<Line> v;
    for (size_t from = 0; from < text.size();) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(from, nl - from);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        v.push_back({l, l.size() > HEX_MAX_RECORD});
        from = nl + 1;
    }
    return v;
}

std::vector<Line> read_lines(const std::string& path)
{
    std::vector<Line> v;
    HexFile f;
    EXPECT_TRUE(f.open(path.c_str()));
    size_t len;
    bool too_long;
    while (const char* l = f.next_line(&len, &too_long)) v.push_back({too_long ? "" : std::string(l, len), too_long});
    EXPECT_FALSE(f.failed());
    EXPECT_TRUE(f.close());
    return v;
}

class HexFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = e2e::scratch_dir("hexfile"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string put(const std::string& text)
    {
        std::string p = dir_ + "/f.hex";
        e2e::seq::put_file(p, text);
        return p;
    }
    std::string dir_;
};

// Every position of a line end against a block boundary: the boundary falls
// inside a line, before its CR, between CR and LF, right after the LF.
TEST_F(HexFileTest, BlockBoundariesAnywhereInALine)
{
    const std::string line = ":" + std::string(42, '7') + "\r\n";  // 45 bytes
    for (size_t shift = 0; shift < line.size(); ++shift) {
        SCOPED_TRACE(shift);
        std::string text = std::string(shift, 'A') + "\n";
        while (text.size() < 2 * HEX_BLOCK_SIZE + 100) text += line;
        EXPECT_EQ(read_lines(put(text)), expected_lines(text));
    }
}

TEST_F(HexFileTest, LongLinesAndFileEnds)
{
    const std::string record = ":" + std::string(HEX_MAX_RECORD - 1, '5');
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one line end", "\n"},
        {"no line end at the end", ":00000001FF\n:00000001FF"},
        {"CR alone at the end", ":00000001FF\r"},
        {"empty lines", "\n\r\n\n"},
        {"the longest record, with CR LF", record + "\r\n" + record + "\n"},
        {"one character more", record + "0\r\n" + record + "\n"},
        {"a CR after the longest record's room", record + "0\r\r\n:1\n"},
        {"a line over several blocks", std::string(3 * HEX_BLOCK_SIZE + 7, 'x') + "\n:00000001FF\n"},
        {"a line over a boundary, then the end",
         std::string(HEX_BLOCK_SIZE - 3, 'y') + "\n" + record + "\r\n" + std::string(HEX_BLOCK_SIZE, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_lines(put(c.text)), expected_lines(c.text));
    }
}

}  // namespace
