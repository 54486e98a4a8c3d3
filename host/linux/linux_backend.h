// The host backend for a real PC under Linux.
//
// Only the IDE channel's ports go to the hardware (after ioperm). The timer
// chip and the interrupt controller are emulated: a tick thread raises IRQ 0
// at the rate programmed through the emulated PIT and calls the installed
// interrupt 08h routine, so the real timer is never touched. Console and
// keyboard are the terminal; the time of day is the local time at start
// carried on by a monotonic clock.
#pragma once

#include <termios.h>

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "long_step_line.h"
#include "pc_timer_chips.h"
#include "hw_access.h"
#include "screen_codes.h"
#include "sg_hold.h"
#include "sg_transport.h"

namespace linux_host {

// The program waited for a key after standard input ended (as in zorim-sim).
constexpr int EXIT_NO_INPUT = 3;

// PIT channel 0 as a clock of interrupt requests, in nanoseconds of a
// monotonic clock. Deadlines are computed from the last reload, so they do
// not drift.
class TickSchedule {
public:
    TickSchedule() { reprogram(0, 0); }
    // A new count, as a write of the divisor restarts the PIT (0 means 65,536).
    void reprogram(uint64_t now_ns, uint16_t divisor);
    uint64_t next() const { return next_; }
    // Called at or after next(): one request is raised however late the
    // wake-up is (the interrupt controller latches only one); the periods
    // missed meanwhile are lost, as on a PC.
    void fire(uint64_t now_ns);
    uint64_t periods_lost() const { return lost_; }

private:
    uint64_t deadline(uint64_t k) const;
    uint64_t base_ = 0;
    uint32_t div_ = 65536;
    uint64_t k_ = 1;
    uint64_t next_ = 0;
    uint64_t lost_ = 0;
};

// The time of day as DOS gives it: the local time at start plus the elapsed
// time of a monotonic clock, so a system clock stepped back (daylight saving,
// NTP) never ends a wait early nor makes one last for ever.
class DayClock {
public:
    DayClock(uint32_t start_centis, uint64_t start_ns) : start_centis_(start_centis), start_ns_(start_ns) {}
    // From the system's local time and monotonic clock, now.
    static DayClock now();
    dostime_t at(uint64_t now_ns) const;

private:
    uint32_t start_centis_;  // hundredths of a second since midnight
    uint64_t start_ns_;
};

struct LinuxOptions {
    int in_fd = 0;
    int out_fd = 1;
    int err_fd = 2;
    uint32_t heap_kb = 560;
    // false: console output loses its screen sequences (see screen_codes.h).
    bool screen_codes = true;
    // When the backend itself ends the run (end of input, a break signal):
    // text for the error output after its own message.
    std::string (*after_end)(int status) = nullptr;
    // The drive held for the run: whatever ends the run, a break, the end of
    // input or a crash, releases it (release_drive) before the process ends.
    HeldDrive* held = nullptr;
};

class LinuxBackend : public HostBackend {
public:
    explicit LinuxBackend(const LinuxOptions& opt = {});
    ~LinuxBackend() override;

    // Ports that go to the hardware; they must be open (ioperm) already.
    // Every other port but the emulated timer and interrupt controller reads
    // as a floating bus and ignores writes.
    void allow_ports(const std::vector<PortRange>& ranges);

    // Sends every packet command to this pass-through target instead of the
    // ports (nullptr: the ports again).
    void use_passthru(SgTransport* t) { passthru_ = t; }

    // Makes this the host backend: break signals, raw keyboard, tick thread.
    void install();
    // Stops the tick and puts terminal and signal handling back, and ends the
    // console output with a line end. Safe to call more than once; the
    // destructor calls it.
    void shutdown();

    // Inspection for tests.
    uint16_t pit_divisor() const;
    uint8_t pic_mask() const;
    uint64_t irq0_delivered() const;
    uint64_t bios_ticks() const { return bios_ticks_.load(); }
    bool break_pending() const;
    static HostIsr bios_timer_handler();
    // Stops the tick thread; no handler runs after it returns.
    void stop_tick();

    // HostBackend
    uint8_t inb(uint16_t port) override;
    void outb(uint16_t port, uint8_t v) override;
    uint16_t inw(uint16_t port) override;
    void outw(uint16_t port, uint16_t v) override;
    void insw(uint16_t port, uint16_t* words, uint32_t count) override;
    void outsw(uint16_t port, const uint16_t* words, uint32_t count) override;
    HostIsr getvect(uint8_t n) override;
    void setvect(uint8_t n, HostIsr isr) override;
    void gettime(dostime_t* t) override;
    uint16_t dos_version() override;
    uint16_t windows_check() override;
    bool system_name(char* name, size_t size) override;
    int kbhit() override;
    int getch() override;
    void write(const char* s, size_t n) override;
    FarPtr farmalloc(uint32_t bytes) override;
    void farfree(FarPtr p) override;
    void spin() override;
    void hold_break(bool hold) override;
    // On a terminal, the error output shows the seconds the step has taken
    // and its warning, beside the cursor, until the step ends. Console output
    // meanwhile erases it first; it is drawn again beside the new cursor.
    void long_step(const char* warning) override;
    void long_step_late(uint32_t usual_s, const char* note) override;
    uint32_t now_ms() override;
    bool passthru_target() override;
    HostPassThruResult passthru(const HostPassThru& cmd) override;

private:
    static void bios_int08();
    void tick_loop();
    // The long step's line to the error output.
    long put_step(const char* s, size_t n, bool wait);
    bool emulated_outb(uint16_t port, uint8_t v);
    bool emulated_inb(uint16_t port, uint8_t* v);
    bool hardware(uint16_t port);
    // Acts on a break signal unless it is held (main thread only).
    void poll_break();
    [[noreturn]] void end_run(int status, const char* why);
    void write_fd(int fd, const char* s, size_t n);
    // Says once for each errno why the kernel gave a command no outcome.
    void say_passthru_error(const HostPassThru& cmd, int err, bool unknown);
    // Error output while the run may have left a line open.
    void write_err(const std::string& text);
    void raw_terminal();
    void restore_terminal();

    LinuxOptions opt_;
    std::unique_ptr<FarHeap> heap_;
    std::bitset<0x10000> hw_ports_;
    bool warned_port_ = false;
    ScreenCodeFilter screen_filter_;
    std::atomic<HostIsr> vectors_[256];
    std::atomic<uint64_t> bios_ticks_{0};

    // Emulated PIT channel 0 and master 8259, shared with the tick thread.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    PcTimerChips chips_{0xB8};  // as a BIOS leaves the mask: timer, keyboard, cascade and floppy open
    bool irr0_ = false;
    uint64_t irq0_count_ = 0;
    bool reprogram_ = true;
    bool stop_ = false;
    TickSchedule sched_;
    std::thread tick_;
    DayClock day_ = DayClock::now();

    LongStepLine step_{[this](const char* s, size_t n, bool wait) { return put_step(s, n, wait); }};

    SgTransport* passthru_ = nullptr;
    std::vector<int> errnos_said_;
    bool installed_ = false;
    bool ending_ = false;
    bool tty_ = false;
    termios saved_tty_{};
    // The console output is empty or its last visible byte is a line end.
    bool out_at_line_start_ = true;
};

}  // namespace linux_host
