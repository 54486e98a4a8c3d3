#include "timer.h"

#include "ansi.h"

std::atomic<uint32_t> time_count{0};
std::atomic<uint32_t> clock_count{0};
HostIsr old_handler = nullptr;
dostime_t wait_t;

namespace {
constexpr uint8_t TIMER_INT = 0x08;
constexpr uint16_t PIC_CMD = 0x20;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint16_t PIT_CH0 = 0x40;
constexpr uint16_t PIT_CTRL = 0x43;
constexpr uint8_t PIT_MODE3_LOHI = 0x36;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint32_t SECONDS_PER_DAY = 86400;

uint32_t secs_of_day(const dostime_t& t)
{
    return uint32_t(t.hour) * 3600 + uint32_t(t.minute) * 60 + t.second;
}
}  // namespace

void SetTmrHndr()
{
    old_handler = host_getvect(TIMER_INT);
    host_setvect(TIMER_INT, TimerHandler);
    host_outb(PIC_MASK, uint8_t(host_inb(PIC_MASK) & ~0x01));
    host_outb(PIT_CTRL, PIT_MODE3_LOHI);
    host_outb(PIT_CH0, uint8_t(TICK_DIVISOR & 0xFF));
    host_outb(PIT_CH0, uint8_t(TICK_DIVISOR >> 8));
}

void RestoreTmrHndr()
{
    host_outb(PIT_CTRL, PIT_MODE3_LOHI);
    host_outb(PIT_CH0, 0x00);
    host_outb(PIT_CH0, 0x00);
    host_setvect(TIMER_INT, old_handler);
}

void TimerHandler()
{
    time_count.fetch_add(1);
    if (clock_count.fetch_add(1) + 1 == CHAIN_RATIO) {
        // The chained routine ends the interrupt itself; a second end would
        // end a lower-priority interrupt still in service.
        host_call_isr(old_handler);
        clock_count.store(0);
        return;
    }
    host_outb(PIC_CMD, PIC_EOI);
}

void GetStartTime() { time_count.store(0); }

int32_t ReportTime()
{
    int32_t tmc = int32_t(time_count.load());
    return tmc;
}

void WaitTm(int32_t wtm)
{
    GetStartTime();
    while (ReportTime() < wtm) host_spin();
}

void wait_sec(uint32_t wtime)
{
    host_gettime(&wait_t);
    uint32_t last = secs_of_day(wait_t);
    uint32_t end_sec = last + wtime;
    zprintf("\n\tNow waiting.....");
    // Seconds since the first reading; a reading below the previous one means
    // the day changed, so the count goes on past 86,400 instead of restarting.
    uint32_t day_base = 0;
    for (;;) {
        host_gettime(&wait_t);
        uint32_t now = secs_of_day(wait_t);
        if (now < last) day_base += SECONDS_PER_DAY;
        last = now;
        if (day_base + now >= end_sec) break;
    }
}
