// The result shaping that the pass-through transports share: a system's
// answer, in the words every system has, turned into what the packet layer
// reads, under each stack's rule for what it answers after a timeout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "passthru_result.h"
#include "scsi.h"

namespace {

using passthru::AfterTimeout;
using passthru::Answer;
using Call = passthru::Answer::Call;

// The 12-byte CDB of a command without data that every Judged case sends; the bytes after the
// third are zero.
constexpr uint8_t kFlash[12] = {scsi::OP_WRITE_BUFFER, 0x01, 0x42};
constexpr uint8_t kBusy = 0x08;

// One rule case: the system's Answer and the stack's AfterTimeout rule, with whether shape is
// expected to give an outcome (delivered) and whether it is expected to call the command timed
// out.
struct JudgedCase {
    const char* name;
    Answer answer;
    AfterTimeout after_timeout;
    bool delivered;
    bool timed_out;
};

// Lets the parameterised test print a case by its name alone rather than by its bytes.
void PrintTo(const JudgedCase& c, std::ostream* os) { *os << c.name; }

class Judged : public ::testing::TestWithParam<JudgedCase> {};

// Only delivered and timed_out are compared for every case; the status is compared only when there
// is an outcome, because an undelivered result's status is left unchecked.
TEST_P(Judged, OutcomeOrNoneAndWhetherItMayStillRun)
{
    const JudgedCase& c = GetParam();
    // The first argument is the buffer's alignment and the second its capacity, as the later test
    // shows with 0x2000 and 0x8000; nothing is loaded here.
    passthru::Bounce bounce(0x1000, 0x1000);
    HostPassThru cmd{kFlash, 12, HostXferDir::none, nullptr, 0, 600000};
    HostPassThruResult r;
    // The fifth argument is the byte count that was loaded into the bounce buffer, which is zero
    // for a command without data.
    passthru::shape(cmd, c.answer, c.after_timeout, bounce, 0, &r);
    EXPECT_EQ(r.delivered, c.delivered);
    EXPECT_EQ(r.timed_out, c.timed_out);
    if (c.delivered) {
        EXPECT_EQ(r.status, c.answer.status);
    }
}

constexpr AfterTimeout kNotGood = AfterTimeout::not_good;
constexpr AfterTimeout kAny = AfterTimeout::any;
constexpr uint8_t kCheck = scsi::CHECK_CONDITION;

// The cases show the two rules apart only when the call came back after the whole timeout. Under
// not_good, a GOOD answer then stays the drive's and is delivered, while CHECK or busy becomes a
// timeout. Under any, even GOOD becomes a timeout. A failed call after the whole timeout counts as
// timed out only under any. A lost call, or a stack_cut, is timed out under either rule.
INSTANTIATE_TEST_SUITE_P(
    Rules, Judged,
    ::testing::Values(
        JudgedCase{"good", {.call = Call::came_back}, kNotGood, true, false},
        JudgedCase{"check", {.call = Call::came_back, .status = kCheck}, kAny, true, false},
        JudgedCase{"busy_did_not_run", {.call = Call::came_back, .status = kBusy}, kNotGood, false, false},
        JudgedCase{"failed_call", {.call = Call::failed}, kNotGood, false, false},
        JudgedCase{"failed_call_after_the_whole_timeout_not_good_rule", {.call = Call::failed, .whole_timeout = true},
                   kNotGood, false, false},
        JudgedCase{"failed_call_after_the_whole_timeout", {.call = Call::failed, .whole_timeout = true}, kAny, false,
                   true},
        JudgedCase{"lost", {.call = Call::lost}, kNotGood, false, true},
        JudgedCase{"stack_error", {.call = Call::came_back, .stack_error = true}, kNotGood, false, false},
        JudgedCase{"stack_cut", {.call = Call::came_back, .stack_error = true, .stack_cut = true}, kNotGood, false,
                   true},
        JudgedCase{"failed_call_the_stack_calls_a_timeout", {.call = Call::failed, .stack_cut = true}, kAny, false,
                   true},
        JudgedCase{"check_after_the_whole_timeout", {.call = Call::came_back, .whole_timeout = true, .status = kCheck},
                   kNotGood, false, true},
        JudgedCase{"busy_after_the_whole_timeout", {.call = Call::came_back, .whole_timeout = true, .status = kBusy},
                   kNotGood, false, true},
        JudgedCase{"good_after_the_whole_timeout_is_the_drives", {.call = Call::came_back, .whole_timeout = true},
                   kNotGood, true, false},
        JudgedCase{"good_after_the_whole_timeout_is_the_stacks", {.call = Call::came_back, .whole_timeout = true},
                   kAny, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Only what moved reaches the caller, never more than was asked for, and a
// standard INQUIRY no more than the length it gives itself.
TEST(Shaped, OnlyTheBytesMovedLand)
{
    // len is the length asked for, moved is what the answer reports, got is what should land in
    // the caller's buffer, sense_len is the sense reported and kept_sense is what should survive.
    // Moved 0x1000 against len 0x60 lands 0x60, and 64 sense bytes are cut to 32.
    struct Case {
        uint8_t op, cdb1;
        uint32_t len, moved, got;
        uint8_t sense_len, kept_sense;
    } cases[] = {
        {scsi::OP_READ_BUFFER, 0x01, 0x60, 0x60, 0x60, 0, 0},
        {scsi::OP_READ_BUFFER, 0x01, 0x60, 0x20, 0x20, 18, 18},
        {scsi::OP_READ_BUFFER, 0x01, 0x60, 0x1000, 0x60, 64, 32},
        {scsi::OP_INQUIRY, 0x00, 0x60, 0x60, 36, 0, 0},
        {scsi::OP_INQUIRY, 0x00, 4, 4, 4, 0, 0},
        {scsi::OP_INQUIRY, 0x01, 0x60, 0x60, 0x60, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.len) + " " + std::to_string(c.moved));
        passthru::Bounce bounce(0x1000, 0x1000);
        // The vector has 0x61 bytes, one past the largest len, so data[c.got] always exists as an
        // untouched 0xEE sentinel.
        std::vector<uint8_t> data(0x61, 0xEE);
        // The length goes into byte 4 as a single byte, which is INQUIRY's allocation length;
        // every len here fits in it.
        const uint8_t cdb[12] = {c.op, c.cdb1, 0, 0, uint8_t(c.len)};
        HostPassThru cmd{cdb, 12, HostXferDir::in, data.data(), c.len, 30000};
        ASSERT_TRUE(bounce.carries(cmd));
        ASSERT_EQ(bounce.load(cmd), c.len);
        EXPECT_EQ(bounce.data()[0], 0xEE) << "the caller's bytes go in before a read";
        // Stands in for the device: it fills the whole loaded length with 0x41 before shape copies
        // back.
        std::memset(bounce.data(), 0x41, c.len);
        // 0x1F is the INQUIRY additional length, so the standard data is 0x1F + 5 = 36 bytes. That
        // gives got 36 and resid 0x60 − 36 = 60 in the fourth case. With len 4, byte 4 is never
        // written and the four bytes stand.
        if (c.len > 4) bounce.data()[4] = 0x1F;  // INQUIRY: 36 bytes
        Answer a{.call = Call::came_back, .sense_len = c.sense_len, .moved = c.moved};
        HostPassThruResult r;
        passthru::shape(cmd, a, AfterTimeout::not_good, bounce, c.len, &r);
        ASSERT_TRUE(r.delivered);
        // resid is what did not land. For the short read, 0x60 − 0x20 = 0x40. When moved exceeds
        // len, it is zero rather than negative.
        EXPECT_EQ(r.resid, c.len - c.got);
        EXPECT_EQ(r.sense_len, c.kept_sense);
        EXPECT_EQ(data[c.got - 1], c.got - 1 == 4 ? 0x1F : 0x41);
        // The byte just past what landed keeps the caller's 0xEE, so shape copied no more than
        // got.
        EXPECT_EQ(data[c.got], 0xEE);
    }
}

// The buffer's address is aligned to 0x2000. A data length up to the 0x8000 capacity is carried
// and 0x8001 is not. A 17-byte CDB is refused. Loading a command without data copies nothing even
// when it has a pointer and a length.
TEST(Shaped, ACommandTheBounceBufferCannotCarryIsRefused)
{
    passthru::Bounce bounce(0x2000, 0x8000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bounce.data()) % 0x2000, 0u);
    std::vector<uint8_t> data(0x8001);
    EXPECT_TRUE(bounce.carries({kFlash, 12, HostXferDir::in, data.data(), 0x8000, 30000}));
    EXPECT_FALSE(bounce.carries({kFlash, 12, HostXferDir::in, data.data(), 0x8001, 30000}));
    EXPECT_FALSE(bounce.carries({kFlash, 17, HostXferDir::none, nullptr, 0, 30000}));
    EXPECT_EQ(bounce.load({kFlash, 12, HostXferDir::none, data.data(), 0x10, 30000}), 0u);
}

}  // namespace
