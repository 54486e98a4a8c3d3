// The fast timer tick and the waits, on the virtual PC.
#include <gtest/gtest.h>

#include <initializer_list>

#include "pc_timer_chips.h"
#include "timer.h"
#include "vpc_fixture.h"
#include "case_names.h"

namespace {

constexpr double kTickMs = 1229.0 * 3 / 3579545 * 1000;  // 1.030019 ms

class Timer : public VpcTest {
protected:
    void SetUp() override
    {
        VpcTest::SetUp();
        SetTmrHndr();
    }
    void TearDown() override
    {
        RestoreTmrHndr();
        VpcTest::TearDown();
    }
    double ms_since(uint64_t t0) const { return double(machine().now_ps() - t0) / vpc::PS_PER_MS; }
    const vpc::Machine& machine() const { return const_cast<Timer*>(this)->m(); }
};

TEST_F(Timer, InstallsHandlerUnmasksIrq0AndProgramsDivisor)
{
    EXPECT_EQ(m().pit_divisor(), 0x04CD);
    EXPECT_EQ(m().pic_mask() & 1, 0);
    EXPECT_EQ(host_getvect(8), &TimerHandler);
    EXPECT_EQ(old_handler, vpc::Machine::bios_timer_handler());
}

TEST_F(Timer, ChainsExactlyEveryFiftyThirdTick)
{
    uint64_t irqs0 = m().irq0_delivered();
    uint32_t bios0 = m().bios_ticks();
    clock_count.store(0);
    while (m().irq0_delivered() - irqs0 < 530) host_spin();
    EXPECT_EQ(m().bios_ticks() - bios0, 10u);
    EXPECT_EQ(clock_count.load(), 0u);
    while (m().irq0_delivered() - irqs0 < 582) host_spin();
    EXPECT_EQ(m().bios_ticks() - bios0, 10u);
    EXPECT_EQ(clock_count.load(), 52u);
}

// Each tick is ended once, by the program or, on a chained tick, by the BIOS
// handler: a lower-priority interrupt whose handler let the ticks in stays in
// service over unchained and chained ticks alike.
TEST_F(Timer, EndsEachTickOnceLeavingLowerPriorityServiceAlone)
{
    for (uint8_t irq : {1, 2, 7}) {
        clock_count.store(0);
        m().begin_irq_service(irq);
        const uint8_t lower = uint8_t(1u << irq);
        const uint64_t irqs0 = m().irq0_delivered();
        const uint32_t bios0 = m().bios_ticks();
        // Past two chained ticks; the bound ends a run whose ticks stopped.
        for (int spins = 0; m().irq0_delivered() - irqs0 < 2 * CHAIN_RATIO + 1 && spins < 1000000; ++spins) {
            host_spin();
            ASSERT_EQ(int(m().pic_in_service()), int(lower)) << "IRQ " << int(irq) << ", tick " << m().irq0_delivered() - irqs0;
        }
        EXPECT_EQ(m().irq0_delivered() - irqs0, 2 * CHAIN_RATIO + 1) << int(irq);
        EXPECT_EQ(m().bios_ticks() - bios0, 2u) << int(irq);
        host_outb(0x20, 0x20);  // the lower-priority handler's own end of interrupt
        EXPECT_EQ(int(m().pic_in_service()), 0) << int(irq);
    }
}

// The model the test above relies on: a non-specific end of interrupt ends
// the service of the lowest IRQ in service, and no other.
TEST(InterruptController, NonSpecificEndOfInterruptEndsTheHighestPriorityService)
{
    struct Case {
        std::initializer_list<uint8_t> taken;
        int ends;
        uint8_t in_service;
    };
    const Case cases[] = {
        {{0, 1}, 1, 0x02}, {{1, 3, 7}, 1, 0x88}, {{1, 3, 7}, 2, 0x80}, {{2}, 2, 0x00}, {{}, 1, 0x00},
    };
    for (const Case& c : cases) {
        PcTimerChips chips(0xFE);
        for (uint8_t irq : c.taken) chips.irq_taken(irq);
        bool reloaded;
        for (int i = 0; i < c.ends; ++i) chips.out(PcTimerChips::PIC_CMD, PcTimerChips::PIC_EOI, &reloaded);
        uint8_t port = 0;
        chips.in(PcTimerChips::PIC_CMD, &port);
        EXPECT_EQ(int(chips.in_service()), int(c.in_service)) << c.ends << " ends";
        EXPECT_EQ(int(port), int(c.in_service));
        EXPECT_EQ(chips.irq0_open(), !(c.in_service & 1));
    }
}

TEST_F(Timer, WaitTmLastsBetweenOneTickLessAndTheCount)
{
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 137 * i; ++k) host_spin();  // start at different points of a tick
        uint64_t t0 = m().now_ps();
        WaitTm(100);
        double ms = ms_since(t0);
        EXPECT_GE(ms, 99 * kTickMs - 0.002) << i;
        EXPECT_LE(ms, 100 * kTickMs + 0.002) << i;
    }
}

TEST_F(Timer, WaitTmOfZeroOrLessReturnsAtOnce)
{
    for (int32_t n : {0, -1, -100000}) {
        uint64_t t0 = m().now_ps();
        WaitTm(n);
        EXPECT_LT(ms_since(t0), 0.01) << n;
    }
}

TEST_F(Timer, ReportTimeCountsAbout971TicksASecond)
{
    GetStartTime();
    uint64_t t0 = m().now_ps();
    while (m().now_ps() - t0 < vpc::PS_PER_S) host_spin();
    int32_t n = ReportTime();
    EXPECT_TRUE(n == 970 || n == 971) << n;
}

TEST_F(Timer, RemovalRestoresStandardRateAndVector)
{
    RestoreTmrHndr();
    EXPECT_EQ(m().pit_divisor(), 0);
    EXPECT_EQ(host_getvect(8), vpc::Machine::bios_timer_handler());
    // The standard rate: 18.2065 Hz.
    uint64_t irqs0 = m().irq0_delivered();
    uint64_t t0 = m().now_ps();
    while (m().now_ps() - t0 < 10 * vpc::PS_PER_S) host_spin();
    EXPECT_NEAR(double(m().irq0_delivered() - irqs0), 182.065, 1.0);
    SetTmrHndr();  // for TearDown
}

struct WaitCase {
    uint32_t start_centis;
    const char* end_reading;  // HH:MM:SS of the first reading at or past the end
    double min_s, max_s;
};

class WaitSec : public Timer, public ::testing::WithParamInterface<WaitCase> {
protected:
    vpc::MachineConfig config() override
    {
        vpc::MachineConfig c;
        c.start_centis = GetParam().start_centis;
        return c;
    }
};

TEST_P(WaitSec, EndsAfterTheRequestedSeconds)
{
    const WaitCase& c = GetParam();
    uint64_t t0 = m().now_ps();
    take_output();
    wait_sec(2);
    EXPECT_EQ(take_output(), "\n\tNow waiting.....");
    char now[16];
    std::snprintf(now, sizeof now, "%02u:%02u:%02u", wait_t.hour, wait_t.minute, wait_t.second);
    EXPECT_STREQ(now, c.end_reading);
    double s = ms_since(t0) / 1000;
    EXPECT_GE(s, c.min_s);
    EXPECT_LE(s, c.max_s);
}

constexpr uint32_t hms(uint32_t h, uint32_t m, uint32_t s, uint32_t cc = 0) { return ((h * 60 + m) * 60 + s) * 100 + cc; }

INSTANTIATE_TEST_SUITE_P(Boundaries, WaitSec,
                         // The DOS clock moves in BIOS ticks (54.6 ms while the fast tick runs).
                         ::testing::Values(WaitCase{hms(12, 59, 59), "13:00:01", 1.9, 2.06},
                                           WaitCase{hms(10, 15, 59, 99), "10:16:01", 0.9, 1.06},
                                           WaitCase{hms(23, 59, 59), "00:00:01", 1.9, 2.06},
                                           WaitCase{hms(23, 59, 59, 50), "00:00:01", 1.4, 1.56}),
                         [](const auto& i) {
                             uint32_t c = i.param.start_centis;
                             char b[32];
                             std::snprintf(b, sizeof b, "from_%02u_%02u_%02u_%02u", c / 360000, c / 6000 % 60,
                                           c / 100 % 60, c % 100);
                             return std::string(b);
                         });

}  // namespace
