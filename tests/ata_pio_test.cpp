// The PIO movers: exact pieces (one string transfer each), bytes in place,
// nothing touched outside the block.
#include <cstring>

#include "ata_fixture.h"

namespace {

using Log = LoggingMachine;
constexpr int W = 0;  // a single word transfer; any other number is one string transfer of that many words
constexpr uint8_t SENTINEL = 0xEE;

// A buffer address and length, with the exact data-port accesses expected in order.
struct MoverCase {
    const char* name;
    FarPtr p;
    uint16_t bcnt;
    std::vector<int> pieces;
};

class Movers : public AtaTest, public ::testing::WithParamInterface<MoverCase> {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        bus().attach(0, &dev_);
        lin_ = far_linear(GetParam().p);
        // Fills from 16 bytes before the block to 16 bytes after it, so a stray write on either
        // side shows up as a changed byte.
        std::memset(host_mem_linear(lin_ - 16), SENTINEL, GetParam().bcnt + 32u);
    }
    // The data-port accesses as pieces.
    std::vector<int> pieces()
    {
        std::vector<int> v;
        for (const Log::Access& a : m().log) {
            if (a.port != 0x1F0) continue;
            // String accesses log their word count as the value; single word accesses become W.
            v.push_back(a.kind == Log::InS || a.kind == Log::OutS ? int(a.value) : W);
        }
        return v;
    }
    uint8_t at(int64_t i) { return *host_mem_linear(uint32_t(lin_ + i)); }

    RegDevice dev_;
    uint32_t lin_ = 0;
};

TEST_P(Movers, InMovesExactlyTheBlock)
{
    const MoverCase& c = GetParam();
    m().logging = true;
    EXPECT_EQ(pio_in_odd(c.bcnt, c.p, 0x1F0), c.bcnt);
    EXPECT_EQ(pieces(), c.pieces);
    // An odd length rounds up by a word: 0x0101 bytes take 0x81 words.
    EXPECT_EQ(bus().channel(0).data_words(), (c.bcnt + 1u) / 2);
    for (uint32_t i = 0; i < c.bcnt; ++i) ASSERT_EQ(at(i), pattern(i)) << "byte " << i;
    EXPECT_EQ(at(-1), SENTINEL);
    EXPECT_EQ(at(c.bcnt), SENTINEL);
}

TEST_P(Movers, OutSendsExactlyTheBlock)
{
    const MoverCase& c = GetParam();
    for (uint32_t i = 0; i < c.bcnt; ++i) *host_mem_linear(lin_ + i) = pattern(i);
    m().logging = true;
    EXPECT_EQ(pio_out(c.bcnt, c.p, 0x1F0), c.bcnt);
    EXPECT_EQ(pieces(), c.pieces);
    ASSERT_EQ(dev_.data_written.size(), (c.bcnt + 1u) / 2);
    for (uint32_t k = 0; k < dev_.data_written.size(); ++k) {
        uint16_t want = pattern(2 * k);
        if (2 * k + 1 < c.bcnt) want = uint16_t(want | pattern(2 * k + 1) << 8);  // else high byte 0x00
        ASSERT_EQ(dev_.data_written[k], want) << "word " << k;
    }
}

// Pieces split where the linear address crosses a 64 KiB boundary. {0x2000, 0xC001} is linear
// 0x2C001, which lies 0x3FFF bytes below 0x30000, so the pieces are 0x1FFF words, one single word
// across the boundary, then 0x2000 words. {0x1FFF, 0xC011} is the same linear address and gives
// the same pieces. {0x1234, 0xFF00}, linear 0x22240 to 0x2243F, crosses no boundary and is one
// piece.
INSTANTIATE_TEST_SUITE_P(
    Splits, Movers,
    ::testing::Values(
        MoverCase{"Zero", {0x2000, 0x0010}, 0, {}},
        MoverCase{"OneByte", {0x2000, 0x0010}, 1, {W}},
        MoverCase{"IdentificationBlock", {0x2000, 0x0010}, 0x60, {0x30}},
        MoverCase{"NormalisedHalfSegment", {0x2000, 0x0005}, 0x8000, {0x4000}},
        MoverCase{"OddInOneSegment", {0x2000, 0x0003}, 0x0101, {0x80, W}},
        MoverCase{"EvenPageSplit", {0x2000, 0xC000}, 0x8000, {0x2000, 0x2000}},
        MoverCase{"StraddlingWord", {0x2000, 0xC001}, 0x8000, {0x1FFF, W, 0x2000}},
        MoverCase{"StraddlingWordOddEnd", {0x2000, 0xC001}, 0x8001, {0x1FFF, W, 0x2000, W}},
        MoverCase{"EvenSplitOddEnd", {0x2000, 0xC000}, 0x7FFF, {0x2000, 0x1FFF, W}},
        MoverCase{"LastByteOfPage", {0x2000, 0xFFFF}, 3, {W, W}},
        MoverCase{"PageFormHoldsWholeRun", {0x1234, 0xFF00}, 0x0200, {0x100}},
        MoverCase{"PageFormCarryThenSplit", {0x1FFF, 0xC011}, 0x8000, {0x1FFF, W, 0x2000}},
        MoverCase{"EndsExactlyAtSegmentEnd", {0x2000, 0x8000}, 0x8000, {0x4000}}),
    [](const ::testing::TestParamInfo<MoverCase>& i) { return std::string(i.param.name); });

}  // namespace
