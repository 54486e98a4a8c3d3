// What the Linux and Windows backends share (host/common): the emulated
// timer chips, the tick, the time of day and the screen-code filter, each
// backend test on the backend of the system it runs on.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ZORIM.h"
#include "backend_core.h"
#include "eventually.h"
#include "timer.h"

#ifdef _WIN32
#include <windows.h>

#include "windows_backend.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include "linux_backend.h"
#endif

using namespace host_common;

namespace {

constexpr uint64_t kSecond = 1000000000ULL;

// The system's backend with its console on the null device, installed for one test.
class BackendCoreTest : public ::testing::Test {
protected:
    // Installs the running system's backend for one test, with all three console streams on the
    // null device. The state is reset first so that each test starts alike.
    void SetUp() override
    {
        zorim_reset_state();
#ifdef _WIN32
        null_ = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(null_, INVALID_HANDLE_VALUE);
        win_host::WindowsOptions opt;
        opt.in = opt.out = opt.err = null_;
        be_ = std::make_unique<win_host::WindowsBackend>(opt);
#else
        null_ = open("/dev/null", O_RDWR);
        ASSERT_GE(null_, 0);
        linux_host::LinuxOptions opt;
        opt.in_fd = opt.out_fd = opt.err_fd = null_;
        be_ = std::make_unique<linux_host::LinuxBackend>(opt);
#endif
        be_->install();
    }

    void TearDown() override
    {
        // The backend is destroyed before the null device it was given is closed.
        be_.reset();
#ifdef _WIN32
        CloseHandle(null_);
#else
        close(null_);
#endif
    }

    BackendCore& be() { return *be_; }
    std::unique_ptr<BackendCore> be_;
#ifdef _WIN32
    HANDLE null_ = INVALID_HANDLE_VALUE;
#else
    int null_ = -1;
#endif
};

// ---- emulated PIT and PIC ---------------------------------------------------------

TEST_F(BackendCoreTest, PitTakesLowThenHighByteAndAControlByteRestartsThePair)
{
    // 0x36 at the control port 0x43 starts a new low/high pair on channel 0's data port 0x40; 0xCD
    // then 0x04 give 0x04CD.
    host_outb(0x43, 0x36);
    host_outb(0x40, 0xCD);
    host_outb(0x40, 0x04);
    EXPECT_EQ(be().pit_divisor(), 0x04CD);
    host_outb(0x40, 0x12);  // a stray low byte...
    host_outb(0x43, 0x36);  // ...forgotten at the next control byte
    host_outb(0x40, 0x00);
    host_outb(0x40, 0x00);
    // A divisor of 0 is stored as 0.
    EXPECT_EQ(be().pit_divisor(), 0);
}

TEST_F(BackendCoreTest, TimerInstallationUnmasksOnlyIrq0AndRemovalRestoresRateAndVector)
{
    // All interrupts are masked first, so the 0xFE below proves that installation unmasked IRQ0
    // and nothing else.
    host_outb(0x21, 0xFF);
    SetTmrHndr();
    EXPECT_EQ(be().pic_mask(), 0xFE);
    EXPECT_EQ(be().pit_divisor(), TICK_DIVISOR);
    EXPECT_EQ(host_getvect(0x08), &TimerHandler);
    RestoreTmrHndr();
    EXPECT_EQ(be().pit_divisor(), 0);
    EXPECT_EQ(host_getvect(0x08), BackendCore::bios_timer_handler());
}

TEST_F(BackendCoreTest, TickThreadDrivesTheProgramsHandlerWhichChainsEvery53rdTick)
{
    SetTmrHndr();
    ASSERT_TRUE(eventually([] { return time_count.load() >= 2 * CHAIN_RATIO + 3; }));
    // Stopping the tick first keeps the counts still while they are compared.
    be().stop_tick();
    uint32_t ticks = time_count.load();
    EXPECT_EQ(be().irq0_delivered(), ticks);
    // Every CHAIN_RATIO-th tick goes on to the BIOS handler and the remainder stays in
    // clock_count: for example, 109 ticks at a ratio of 53 give 2 chained ticks and 3 left over.
    EXPECT_EQ(be().bios_ticks(), ticks / CHAIN_RATIO);
    EXPECT_EQ(clock_count.load(), ticks % CHAIN_RATIO);
    RestoreTmrHndr();
}

// A handler that never acknowledges the interrupt.
void handler_without_eoi() {}

TEST_F(BackendCoreTest, NoFurtherTickUntilTheHandlerAcknowledges)
{
    host_setvect(0x08, handler_without_eoi);
    // Divisor 0x04CD, about 971 Hz, gives a period near 1 ms.
    host_outb(0x43, 0x36);
    host_outb(0x40, 0xCD);
    host_outb(0x40, 0x04);
    ASSERT_TRUE(eventually([&] { return be().irq0_delivered() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // about 30 periods
    EXPECT_EQ(be().irq0_delivered(), 1u);
    // The end-of-interrupt command 0x20 at the PIC port 0x20 lets the next tick through.
    host_outb(0x20, 0x20);
    EXPECT_TRUE(eventually([&] { return be().irq0_delivered() >= 2; }));
    be().stop_tick();
}

// ---- the tick's schedule -----------------------------------------------------------

struct RateCase {
    uint16_t divisor;
    uint64_t per_second;  // requests in the first second
};

class TickRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(TickRate, FollowsTheProgrammedDivisor)
{
    TickSchedule s;
    // Reprogrammed at 5 s, then counts the requests up to and including 6 s.
    s.reprogram(5 * kSecond, GetParam().divisor);
    uint64_t n = 0;
    while (s.next() <= 6 * kSecond) {
        s.fire(s.next());
        ++n;
    }
    EXPECT_EQ(n, GetParam().per_second);
    EXPECT_EQ(s.periods_lost(), 0u);
}

// 0x04CD is 1229, and 1193 gives 1000.15 Hz, so 1000 requests. 0xFFFF is barely faster than 0 and
// still makes 18.
INSTANTIATE_TEST_SUITE_P(Divisors, TickRate,
                         ::testing::Values(RateCase{0x04CD, 970},  // 970.856 Hz
                                           RateCase{0, 18},        // 65,536: 18.2065 Hz
                                           RateCase{0xFFFF, 18}, RateCase{1193, 1000}),
                         [](const auto& i) { return "divisor_" + std::to_string(i.param.divisor); });

TEST(TickSchedule, ALateWakeUpRaisesOneRequestAndLosesTheRest)
{
    TickSchedule s;
    s.reprogram(0, 0x04CD);
    uint64_t period = s.next();
    // Woken 10.5 periods late: one request, nine periods lost, and the next request due within the
    // eleventh period.
    s.fire(period * 10 + period / 2);
    EXPECT_EQ(s.periods_lost(), 9u);
    EXPECT_GT(s.next(), period * 10 + period / 2);
    EXPECT_LE(s.next(), period * 11 + 1);
}

TEST(TickSchedule, ReprogrammingRestartsTheCount)
{
    TickSchedule s;
    s.reprogram(0, 0);
    s.reprogram(kSecond, 0x04CD);
    EXPECT_EQ(s.next(), kSecond + 1030019);  // 1229 / 1,193,181.67 Hz
}

// The time of day runs on from the start by the monotonic clock alone; what
// the system clock does meanwhile plays no part.
TEST(DayClock, StartTimePlusMonotonicElapsedTime)
{
    struct Case {
        uint32_t start_centis;
        uint64_t elapsed_ns;
        dostime_t want;
    };
    // One hundredth of a second in nanoseconds.
    const uint64_t cs = 10000000;
    // 4500000 hundredths is 12:30:00. Adding 2 s, 3 hundredths and 9999999 ns, just under one more
    // hundredth, gives 12:30:02.03 with the partial hundredth cut off. 8639950 plus 60 hundredths
    // passes 8640000 and wraps to 0:00:00.10.
    for (Case c : {Case{0, 0, {0, 0, 0, 0}}, Case{4500000, 2 * kSecond + 3 * cs + 9999999, {12, 30, 2, 3}},
                   Case{8639950, 60 * cs, {0, 0, 0, 10}},           // past midnight
                   Case{8639999, 2 * 86400 * kSecond, {23, 59, 59, 99}},  // whole days later
                   Case{360000, 3600 * kSecond, {2, 0, 0, 0}}}) {
        SCOPED_TRACE(testing::Message() << c.start_centis << " + " << c.elapsed_ns);
        const uint64_t start_ns = 777 * kSecond;
        dostime_t t = DayClock(c.start_centis, start_ns).at(start_ns + c.elapsed_ns);
        EXPECT_EQ(t.hour, c.want.hour);
        EXPECT_EQ(t.minute, c.want.minute);
        EXPECT_EQ(t.second, c.want.second);
        EXPECT_EQ(t.hsecond, c.want.hsecond);
    }
}

TEST_F(BackendCoreTest, TimeOfDayFollowsTheMonotonicClock)
{
    auto centis = [] {
        dostime_t t;
        host_gettime(&t);
        return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hsecond;
    };
    auto t0 = std::chrono::steady_clock::now();
    int a = centis();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int b = centis();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Adding a day of hundredths, 8640000, keeps the difference right across midnight.
    int passed = (b - a + 8640000) % 8640000;
    // 300 ms is 30 hundredths. 29 allows for both readings being cut to whole hundredths, and the
    // upper bound follows the time actually measured.
    EXPECT_GE(passed, 29);
    EXPECT_LE(passed, took / 10 + 1);
}


// ---- the screen-code filter ------------------------------------------------------

// The program writes a sequence in pieces at times; wherever a write ends,
// the text around the sequences comes out the same.
TEST(ScreenCodeFilter, SplitAnywhereGivesTheSameText)
{
    // The literal is split after \x1b because a hex escape takes every hex digit after it, and c2
    // would otherwise join the escape.
    const std::string in = "\x1b[2J\n\tA\x1b[0m\a\x1b[0m\x1b[41m --> Failed\x1b[0m 0 1\x1b" "c2\a";
    const std::string want = "\n\tA --> Failed 0 12";
    // Every pair of cut points splits the input into three writes, empty ones included, through
    // one filter that must carry a partial sequence over from one write to the next.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
        for (size_t cut2 = cut; cut2 <= in.size(); ++cut2) {
            ScreenCodeFilter f;
            std::string out = f.strip(in.data(), cut);
            out += f.strip(in.data() + cut, cut2 - cut);
            out += f.strip(in.data() + cut2, in.size() - cut2);
            ASSERT_EQ(out, want) << "cut at " << cut << " and " << cut2;
        }
    }
}

TEST(ScreenCodeFilter, EveryOtherByteStays)
{
    std::string all;
    // Every byte except ESC and BEL, NUL included. strip is given the size, so the embedded NUL
    // does not end the input.
    for (int b = 0; b < 256; ++b)
        if (b != 0x1B && b != '\a') all += char(b);
    ScreenCodeFilter f;
    EXPECT_EQ(f.strip(all.data(), all.size()), all);
}

}  // namespace
