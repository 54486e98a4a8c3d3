/*
 * Carries a DOS program's hardware and DOS calls on a host system. BackendCore keeps an emulated
 * PIT and PIC, a far heap and a vector table, and hands other ports and pass-through commands to
 * port_inb, forward and the like. install starts a tick thread that follows the PIT divisor and
 * calls vector 8 whenever the emulated PIC lets IRQ0 through. Calls from the program such as inb,
 * getch and farmalloc first poll for a break, which ends the run through end_run. shutdown undoes
 * install.
 */
#include "backend_core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CONST.h"

namespace host_common {

namespace {

// The PIT's input clock is 3,579,545 / 3 Hz: one count lasts 3e9 / 3,579,545 ns.
constexpr uint64_t kNsNum = 3000000000ULL;
// With divisor 65536 a tick lasts 65536 * 3e9 / 3579545, about 54.93 ms.
constexpr uint64_t kNsDen = 3579545;

constexpr uint16_t kHeapSeg = 0x1000;
// 0xA0000 - 0x10000 = 0x90000 bytes, 576 KiB; the constructor caps the heap there.
constexpr uint32_t kHeapRoom = 0xA0000 - (uint32_t(kHeapSeg) << 4);  // up to the video memory

// bios_int08 is static and gets no object, so it reaches the backend through g_current.
// t_tick_thread marks the tick thread, where poll_break does nothing.
std::atomic<BackendCore*> g_current{nullptr};
thread_local bool t_tick_thread = false;

}  // namespace

// ---- TickSchedule ------------------------------------------------------------

uint64_t TickSchedule::deadline(uint64_t k) const
{
    // The 128-bit product keeps k * divisor * 3e9 exact; in 64 bits it would overflow at divisor
    // 65536 after about 93,800 ticks.
    return base_ + uint64_t((unsigned __int128)k * div_ * kNsNum / kNsDen);
}

void TickSchedule::reprogram(uint64_t now_ns, uint16_t divisor)
{
    base_ = now_ns;
    // A divisor of 0 counts as 65536, as on the PIT.
    div_ = divisor ? divisor : 65536;
    // The first tick falls one period after now_ns.
    k_ = 1;
    next_ = deadline(k_);
}

void TickSchedule::fire(uint64_t now_ns)
{
    // k is the first deadline after now. Example, divisor 65536, 120 ms past base: 120e6 * 3579545
    // / (65536 * 3e9) = 2, plus 1 gives 3. deadline(3) is 164.8 ms, so k stays 3. From k_ = 1 the
    // tick at 109.9 ms was skipped, so lost_ grows by 1.
    uint64_t k = now_ns < base_ ? 1 : uint64_t((unsigned __int128)(now_ns - base_) * kNsDen / (uint64_t(div_) * kNsNum)) + 1;
    while (deadline(k) <= now_ns) ++k;  // rounding of the division above
    // Each fire moves at least one tick forward and never back.
    if (k < k_ + 1) k = k_ + 1;
    lost_ += k - k_ - 1;
    k_ = k;
    next_ = deadline(k_);
}

// ---- DayClock ----------------------------------------------------------------

dostime_t DayClock::at(uint64_t now_ns) const
{
    constexpr uint64_t kCentisPerDay = 24 * 60 * 60 * 100;
    // 10,000,000 ns make a centisecond; a time before the start counts as no time passed.
    uint64_t elapsed = now_ns > start_ns_ ? (now_ns - start_ns_) / 10000000 : 0;
    // 8,640,000 centiseconds make a day, so the clock wraps at midnight.
    uint32_t c = uint32_t((start_centis_ + elapsed) % kCentisPerDay);
    dostime_t t{};
    // Example c = 4,512,345: hour 12, minute 752 % 60 = 32, second 45123 % 60 = 3, hsecond 45.
    t.hour = uint8_t(c / 360000);
    t.minute = uint8_t(c / 6000 % 60);
    t.second = uint8_t(c / 100 % 60);
    t.hsecond = uint8_t(c % 100);
    return t;
}

// ---- BackendCore -------------------------------------------------------------

BackendCore::BackendCore(const CoreOptions& opt) : opt_(opt)
{
    uint64_t heap = uint64_t(opt_.heap_kb) * 1024;
    heap_ = std::make_unique<FarHeap>(kHeapSeg, uint32_t(heap < kHeapRoom ? heap : kHeapRoom));
    for (auto& v : vectors_) v.store(nullptr);
    vectors_[0x08].store(bios_int08);
}

BackendCore::~BackendCore() { stop_tick(); }

BackendCore* BackendCore::current() { return g_current.load(); }

HostIsr BackendCore::bios_timer_handler() { return bios_int08; }

// The stand-in for the BIOS timer routine: counts its ticks and acknowledges
// them. The system clock keeps the time of day, so there is nothing else to do.
void BackendCore::bios_int08()
{
    BackendCore* b = g_current.load();
    if (!b) return;
    b->bios_ticks_.fetch_add(1);
    // The EOI goes through outb to the emulated PIC. On the tick thread poll_break returns at
    // once, so a handler cannot end the run.
    b->outb(PcTimerChips::PIC_CMD, PcTimerChips::PIC_EOI);
}

void BackendCore::install()
{
    hold_.store(false);
    // Set before the thread starts, so bios_int08 finds the backend from the first tick.
    g_current.store(this);
    host_set_backend(this);
    take_over();
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = false;
        // The first pass of tick_loop then builds the schedule from the current divisor.
        reprogram_ = true;
    }
    launch_tick([this] { tick_ = std::thread(&BackendCore::tick_loop, this); });
    installed_ = true;
}

void BackendCore::shutdown()
{
    // installed_ is cleared first, so a second call returns at once.
    if (!installed_) return;
    installed_ = false;
    stop_tick();
    long_step(nullptr);
    // Standard output is left ending in a line end.
    if (!out_at_line_start_) {
        write_stream(Stream::out, "\n", 1);
        out_at_line_start_ = true;
    }
    give_back();
    BackendCore* self = this;
    // Cleared only if it still points here, so a newer backend stays current.
    g_current.compare_exchange_strong(self, nullptr);
    if (host_backend() == this) host_set_backend(nullptr);
}

void BackendCore::stop_tick()
{
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (tick_.joinable()) tick_.join();
}

void BackendCore::tick_loop()
{
    t_tick_thread = true;
    std::unique_lock<std::mutex> lk(mu_);
    while (!stop_) {
        if (reprogram_) {
            sched_.reprogram(mono_ns(), chips_.divisor());
            reprogram_ = false;
        }
        uint64_t now = mono_ns();
        if (now < sched_.next()) {
            // The wait ends early on stop or on a new divisor; continue checks both again.
            cv_.wait_for(lk, std::chrono::nanoseconds(sched_.next() - now), [this] { return stop_ || reprogram_; });
            continue;
        }
        sched_.fire(now);
        if (step_.on()) {
            lk.unlock();
            step_.tick(mono_ns());
            lk.lock();
        }
        // While the emulated PIC holds IRQ0 back, the tick only moves the schedule.
        if (!chips_.irq0_open()) continue;
        chips_.irq0_taken();
        ++irq0_count_;
        HostIsr h = vectors_[0x08].load();
        // Unlocked before the handler: bios_int08 calls outb, whose emulated_outb locks mu_, and
        // the same thread would block on it.
        lk.unlock();
        if (h) host_call_isr(h);
        lk.lock();
    }
}

uint16_t BackendCore::pit_divisor() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return chips_.divisor();
}

uint8_t BackendCore::pic_mask() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return chips_.mask();
}

uint64_t BackendCore::irq0_delivered() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return irq0_count_;
}

// ---- breaks and the end of a run ---------------------------------------------

void BackendCore::poll_break()
{
    // There is no break on the tick thread, while the run is ending, or while held.
    if (t_tick_thread || ending_ || hold_.load(std::memory_order_relaxed)) return;
    const char* name = nullptr;
    int status = pending_break(&name);
    if (status == 0) return;
    char msg[64];
    std::snprintf(msg, sizeof msg, "zorim: stopped by %s.\n", name);
    end_run(status, msg);
}

void BackendCore::hold_break(bool hold)
{
    hold_.store(hold);
    // A break that came during the hold is taken as soon as the hold ends.
    if (!hold) poll_break();
}

// A closed output pipe must end it no earlier and with no other status.
void BackendCore::end_run(int status, const char* why)
{
    // Set first, so poll_break inside the calls below cannot start a second end.
    ending_ = true;
    stop_tick();
    if (opt_.screen_codes) write_stream(Stream::out, COLOUR_RESET, std::strlen(COLOUR_RESET));
    std::string note = release_at_end();
    // After shutdown standard output ends in a line end, so the message below starts a line of its
    // own.
    shutdown();
    std::string said = why;
    if (opt_.after_end) said += opt_.after_end(status);
    said += note;
    write_err(said);
    end_process(status);
    std::_Exit(status);  // not reached: the system's end does not return
}

void BackendCore::write_err(const std::string& text)
{
    // A line end comes first when standard output's last byte was not one. Empty text stays empty.
    const std::string line = out_at_line_start_ || text.empty() ? text : "\n" + text;
    write_stream(Stream::err, line.data(), line.size());
}

void BackendCore::write_err_in_step(const std::string& text)
{
    const bool step = step_.on();
    if (step) step_.output_begins();
    write_stream(Stream::err, text.data(), text.size());
    if (step) step_.output_ends();
}

// ---- the long step's line ------------------------------------------------------

void BackendCore::long_step(const char* warning)
{
    // A warning is dropped while the step's line is not shown; nullptr always marks.
    if (warning != nullptr && !step_line_shown()) return;
    step_.mark(warning, mono_ns());
}

void BackendCore::long_step_late(uint32_t usual_s, const char* note) { step_.late(usual_s, note); }

uint32_t BackendCore::now_ms()
{
    poll_break();
    // The millisecond count wraps after about 49.7 days.
    return uint32_t(mono_ns() / 1000000);
}

// ---- console -------------------------------------------------------------------

int BackendCore::kbhit()
{
    poll_break();
    return key_waiting() ? 1 : 0;
}

int BackendCore::getch()
{
    for (;;) {
        poll_break();
        int c = read_key();
        if (c >= 0) return c;
        // Other negative values mean no key yet, so the loop keeps polling.
        if (c == INPUT_ENDED)
            end_run(EXIT_NO_INPUT, "zorim: the program waits for a key, but standard input has ended.\n");
    }
}

void BackendCore::write(const char* s, size_t n)
{
    poll_break();
    const bool step = step_.on();
    if (step) step_.output_begins();
    // The text without its screen sequences tells where the cursor is.
    std::string text = screen_filter_.strip(s, n);
    if (opt_.screen_codes)
        write_stream(Stream::out, s, n);
    else
        write_stream(Stream::out, text.data(), text.size());
    // Text made only of screen sequences leaves the line state as it was.
    if (!text.empty()) out_at_line_start_ = text.back() == '\n';
    if (step) step_.output_ends();
}

// ---- ports: the emulated timer chips, then the system's ---------------------------

bool BackendCore::emulated_inb(uint16_t port, uint8_t* v)
{
    std::lock_guard<std::mutex> lk(mu_);
    return chips_.in(port, v);
}

bool BackendCore::emulated_outb(uint16_t port, uint8_t v)
{
    std::lock_guard<std::mutex> lk(mu_);
    bool reloaded;
    // Ports that the chips do not take go to the system. A new divisor wakes the tick thread to
    // rebuild its schedule.
    if (!chips_.out(port, v, &reloaded)) return false;
    if (reloaded) {
        reprogram_ = true;
        cv_.notify_all();
    }
    return true;
}

uint8_t BackendCore::inb(uint16_t port)
{
    poll_break();
    uint8_t v;
    if (emulated_inb(port, &v)) return v;
    return port_inb(port);
}

void BackendCore::outb(uint16_t port, uint8_t v)
{
    poll_break();
    if (!emulated_outb(port, v)) port_outb(port, v);
}

uint16_t BackendCore::inw(uint16_t port)
{
    poll_break();
    return port_inw(port);
}

void BackendCore::outw(uint16_t port, uint16_t v)
{
    poll_break();
    port_outw(port, v);
}

void BackendCore::insw(uint16_t port, uint16_t* words, uint32_t count)
{
    poll_break();
    port_insw(port, words, count);
}

void BackendCore::outsw(uint16_t port, const uint16_t* words, uint32_t count)
{
    poll_break();
    port_outsw(port, words, count);
}

// ---- pass-through ----------------------------------------------------------------

bool BackendCore::passthru_target()
{
    poll_break();
    return has_passthru();
}

HostPassThruResult BackendCore::passthru(const HostPassThru& cmd)
{
    poll_break();
    // With no target the call gives a default-built result.
    if (!has_passthru()) return {};
    HostPassThruResult r = forward(cmd);
    poll_break();
    return r;
}

// ---- vectors, DOS and the rest ----------------------------------------------------

HostIsr BackendCore::getvect(uint8_t n)
{
    poll_break();
    return vectors_[n].load();
}

void BackendCore::setvect(uint8_t n, HostIsr isr)
{
    poll_break();
    vectors_[n].store(isr);
}

void BackendCore::gettime(dostime_t* t)
{
    poll_break();
    *t = day_.at(mono_ns());
}

uint16_t BackendCore::dos_version()
{
    poll_break();
    // DOS puts the major version in the low byte and the minor in the high: 0x06 and 0x16, that is
    // 22.
    return 0x1606;  // 6.22
}

// The check exists to refuse DOS boxes: AX unchanged, no Windows that runs DOS programs.
uint16_t BackendCore::windows_check()
{
    poll_break();
    return 0x1600;
}

bool BackendCore::system_name(char* name, size_t size)
{
    poll_break();
    name_system(name, size);
    return true;
}

FarPtr BackendCore::farmalloc(uint32_t bytes)
{
    poll_break();
    return heap_->alloc(bytes);
}

void BackendCore::farfree(FarPtr p)
{
    poll_break();
    heap_->free(p);
}

void BackendCore::spin()
{
    poll_break();
    yield_processor();
}

}  // namespace host_common
