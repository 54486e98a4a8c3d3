// ANSI screen control and the image buffer patterns.
#include <gtest/gtest.h>

#include <cstring>

#include "CONST.h"
#include "ansi.h"
#include "image.h"
#include "vpc_fixture.h"

namespace {

using Console = VpcTest;

// str_red and def_color wrap the text in the bell, the red sequence and the reset.
TEST_F(Console, ErrorColoursAroundAMessage)
{
    str_red();
    zprintf("oops");
    def_color();
    EXPECT_EQ(take_output(), "\a\x1b[0m\x1b[41moops\x1b[0m");
}

// strblue and str_color(36) must write the same sequence, and the cursor calls write nothing.
TEST_F(Console, ScreenAndColourSequences)
{
    tcls();
    EXPECT_EQ(take_output(), "\x1b[2J");
    strblue();
    std::string blue = take_output();
    str_color(36);
    EXPECT_EQ(take_output(), blue);
    EXPECT_EQ(blue, "\x1b[0m\x1b[36m");
    ansibeep();
    EXPECT_EQ(take_output(), "\a");
    disable_cursor();
    enable_cursor();
    EXPECT_EQ(take_output(), "");
}

class Buffer : public VpcTest {
protected:
    void SetUp() override
    {
        VpcTest::SetUp();
        p_ = host_farmalloc(IMAGE_BUF_SIZE);
        ASSERT_FALSE(far_is_null(p_));
        mem_ = host_mem(p_);
        std::memset(mem_, 0x5A, IMAGE_BUF_SIZE);
    }
    FarPtr p_;
    uint8_t* mem_;
};

// Pattern 0xFF over IMAGE_BUF_BLOCKS blocks must reach every byte of the buffer and no further.
TEST_F(Buffer, FillCoversTheWholeBufferExactly)
{
    uint8_t after = host_mem(p_)[IMAGE_BUF_SIZE];
    set_buffer(0xFF, IMAGE_BUF_BLOCKS, p_);
    for (uint32_t i = 0; i < IMAGE_BUF_SIZE; ++i) ASSERT_EQ(mem_[i], 0xFF) << i;
    EXPECT_EQ(host_mem(p_)[IMAGE_BUF_SIZE], after);
}

// Pattern 1 gives block plus position, 2 the block number, 3 the constant 0x61, -1 0xFF and 0
// zero. Bytes past the requested blocks keep what they held, e.g. mem_[1536] after three blocks.
TEST_F(Buffer, PatternsByBlockAndPosition)
{
    set_buffer(1, 3, p_);
    EXPECT_EQ(mem_[0], 0x00);
    EXPECT_EQ(mem_[255], 0xFF);
    EXPECT_EQ(mem_[256], 0x00);
    EXPECT_EQ(mem_[512], 0x01);
    EXPECT_EQ(mem_[1024], 0x02);
    EXPECT_EQ(mem_[1536], 0x5A);

    set_buffer(2, 3, p_);
    EXPECT_EQ(mem_[511], 0x00);
    EXPECT_EQ(mem_[512], 0x01);
    EXPECT_EQ(mem_[1535], 0x02);

    set_buffer(3, 1, p_);
    EXPECT_EQ(mem_[0], 0x61);
    EXPECT_EQ(mem_[511], 0x61);
    EXPECT_EQ(mem_[512], 0x01);

    set_buffer(-1, 1, p_);
    EXPECT_EQ(mem_[0], 0xFF);
    set_buffer(0, 1, p_);
    EXPECT_EQ(mem_[511], 0x00);
    EXPECT_EQ(mem_[512], 0x01);
}

// Pattern 4 leaves four bytes before each 512-byte block untouched. Its counter starts at 0xFF and
// carries across blocks: block 0 fills 4..515 and block 1 fills 520..1031.
TEST_F(Buffer, CounterPatternSkipsFourBytesBeforeEachBlock)
{
    set_buffer(4, 2, p_);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mem_[i], 0x5A);
    EXPECT_EQ(mem_[4], 0xFF);
    EXPECT_EQ(mem_[5], 0x00);
    EXPECT_EQ(mem_[515], 0xFE);  // 512th byte of block 0
    for (int i = 516; i < 520; ++i) EXPECT_EQ(mem_[i], 0x5A);
    EXPECT_EQ(mem_[520], 0xFF);  // counter goes on: byte 512 overall
    EXPECT_EQ(mem_[1031], 0xFE);
    EXPECT_EQ(mem_[1032], 0x5A);
}

// Zero or negative block counts and pattern 7 write nothing.
TEST_F(Buffer, NothingForZeroBlocksOrUnknownPattern)
{
    set_buffer(0xFF, 0, p_);
    set_buffer(0xFF, -3, p_);
    set_buffer(7, 4, p_);
    for (uint32_t i = 0; i < 4 * 512; ++i) ASSERT_EQ(mem_[i], 0x5A) << i;
}

}  // namespace
