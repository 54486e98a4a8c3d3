// What the backends with a tick thread (Linux, Windows) do alike.
//
// The timer chip and the interrupt controller are emulated: a tick thread
// raises IRQ 0 at the rate programmed through the emulated PIT and calls the
// installed interrupt 08h routine, so the real timer is never touched. The
// core also keeps the interrupt vectors, the far heap, the time of day (the
// local time at start carried on by a monotonic clock), the console output
// and the long step's line beside it, the forwarding of pass-through
// commands, and breaks and the end of a run. Each system supplies the hooks
// below: its clock, its breaks, its streams, its end of a process, its keys,
// its ports and its name.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host.h"
#include "long_step_line.h"
#include "pc_timer_chips.h"
#include "screen_codes.h"

namespace host_common {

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
    dostime_t at(uint64_t now_ns) const;

private:
    uint32_t start_centis_;  // hundredths of a second since midnight
    uint64_t start_ns_;
};

// What ends console output that may have left a colour on.
inline constexpr const char* COLOUR_RESET = "\x1b[0m";

struct CoreOptions {
    uint32_t heap_kb = 560;
    // false: console output loses its screen sequences (see screen_codes.h).
    bool screen_codes = true;
    // When the backend itself ends the run (end of input, a break): text for
    // the error output after its own message.
    std::function<std::string(int status)> after_end;
};

class BackendCore : public HostBackend {
public:
    explicit BackendCore(const CoreOptions& opt);
    // A backend's own destructor calls shutdown(): the hooks are gone here.
    ~BackendCore() override;

    // Makes this the host backend: the system's part (break handling, the
    // keyboard), then the tick thread.
    void install();
    // Stops the tick, ends the console output with a line end and puts back
    // what install changed. Safe to call more than once.
    void shutdown();

    // Inspection for tests.
    uint16_t pit_divisor() const;
    uint8_t pic_mask() const;
    uint64_t irq0_delivered() const;
    uint64_t bios_ticks() const { return bios_ticks_.load(); }
    static HostIsr bios_timer_handler();
    // Stops the tick thread; no handler runs after it returns.
    void stop_tick();
    // The backend installed last, until its shutdown.
    static BackendCore* current();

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
    // Where the system allows it (step_line_shown), the error output shows
    // the seconds the step has taken and its warning, beside the cursor,
    // until the step ends. Console output meanwhile erases it first; it is
    // drawn again beside the new cursor.
    void long_step(const char* warning) override;
    void long_step_late(uint32_t usual_s, const char* note) override;
    uint32_t now_ms() override;
    bool passthru_target() override;
    HostPassThruResult passthru(const HostPassThru& cmd) override;

protected:
    enum class Stream { out, err };
    // What read_key gives besides a key.
    static constexpr int KEY_AGAIN = -2;    // nothing yet: look for a break and read again
    static constexpr int INPUT_ENDED = -1;  // no key will ever come

    // ---- the system's hooks ----
    // A monotonic clock in nanoseconds.
    virtual uint64_t mono_ns() = 0;
    // A break that waits to end the run: the status it ends with (0: none)
    // and its name for "stopped by NAME".
    virtual int pending_break(const char** name) = 0;
    // The whole text to a stream, as the system writes text; a stream that
    // is gone takes nothing and the run goes on.
    virtual void write_stream(Stream s, const char* text, size_t n) = 0;
    // The long step's line to the error output: the bytes taken, or a
    // negative number. Without `wait` only what it takes now.
    virtual long write_step(const char* s, size_t n, bool wait) = 0;
    // Whether a long step's line is drawn on the error output.
    virtual bool step_line_shown() = 0;
    [[noreturn]] virtual void end_process(int status) = 0;
    // Before the run's end is said: lets go of what must not wait for the
    // messages (the drive) and gives what to add to them.
    virtual std::string release_at_end() { return {}; }
    virtual bool key_waiting() = 0;
    // A key, KEY_AGAIN or INPUT_ENDED.
    virtual int read_key() = 0;
    virtual void name_system(char* name, size_t size) = 0;
    // One turn of a busy wait: the tick thread gets the processor.
    virtual void yield_processor() = 0;
    // The system's part of install and shutdown.
    virtual void take_over() = 0;
    virtual void give_back() = 0;
    // Starts the tick thread (`launch`); a system may set what it inherits.
    virtual void launch_tick(const std::function<void()>& launch) { launch(); }
    // Ports beyond the timer chips: a floating bus unless the system has them.
    virtual uint8_t port_inb(uint16_t) { return 0xFF; }
    virtual void port_outb(uint16_t, uint8_t) {}
    virtual uint16_t port_inw(uint16_t) { return 0xFFFF; }
    virtual void port_outw(uint16_t, uint16_t) {}
    virtual void port_insw(uint16_t, uint16_t* words, uint32_t count)
    {
        for (uint32_t k = 0; k < count; ++k) words[k] = 0xFFFF;
    }
    virtual void port_outsw(uint16_t, const uint16_t*, uint32_t) {}
    // The pass-through target, when the run names one.
    virtual bool has_passthru() { return false; }
    virtual HostPassThruResult forward(const HostPassThru&) { return {}; }

    // ---- for the hooks ----
    // Acts on a break unless it is held (main thread only).
    void poll_break();
    bool break_held() const { return hold_.load(); }
    bool ending() const { return ending_; }
    // An end that does not pass through the program's clean-up: the tick
    // stops, the colours are reset, the drive is let go, the system's state
    // is put back and `why` is said.
    [[noreturn]] void end_run(int status, const char* why);
    // Error output on a line of its own, whatever the console output left open.
    void write_err(const std::string& text);
    // Error output while the long step's line may be drawn: it is erased first.
    void write_err_in_step(const std::string& text);
    // The time of day now, from the system's local time.
    void start_day(uint32_t centis_now) { day_ = DayClock(centis_now, mono_ns()); }
    const CoreOptions& core_options() const { return opt_; }

private:
    static void bios_int08();
    void tick_loop();
    bool emulated_inb(uint16_t port, uint8_t* v);
    bool emulated_outb(uint16_t port, uint8_t v);

    CoreOptions opt_;
    std::unique_ptr<FarHeap> heap_;
    ScreenCodeFilter screen_filter_;
    std::atomic<HostIsr> vectors_[256];
    std::atomic<uint64_t> bios_ticks_{0};
    std::atomic<bool> hold_{false};

    // Emulated PIT channel 0 and master 8259, shared with the tick thread.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    PcTimerChips chips_{0xB8};  // as a BIOS leaves the mask: timer, keyboard, cascade and floppy open
    uint64_t irq0_count_ = 0;
    bool reprogram_ = true;
    bool stop_ = false;
    TickSchedule sched_;
    std::thread tick_;
    DayClock day_{0, 0};

    LongStepLine step_{[this](const char* s, size_t n, bool wait) { return write_step(s, n, wait); }};

    bool installed_ = false;
    bool ending_ = false;
    // The console output is empty or its last visible byte is a line end.
    bool out_at_line_start_ = true;
};

}  // namespace host_common
