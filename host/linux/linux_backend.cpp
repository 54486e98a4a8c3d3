#include "linux_backend.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "port_io.h"

namespace linux_host {

namespace {

// The PIT's input clock is 3,579,545 / 3 Hz: one count lasts 3e9 / 3,579,545 ns.
constexpr uint64_t kNsNum = 3000000000ULL;
constexpr uint64_t kNsDen = 3579545;

constexpr uint16_t kHeapSeg = 0x1000;
constexpr uint32_t kHeapRoom = 0xA0000 - (uint32_t(kHeapSeg) << 4);  // up to the video memory

constexpr const char* kColourReset = "\x1b[0m";

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<LinuxBackend*> g_current{nullptr};
std::atomic<int> g_signal{0};
std::atomic<bool> g_hold{false};
thread_local bool t_tick_thread = false;

struct sigaction g_old_break[std::size(kBreakSignals)];
struct sigaction g_old_crash[std::size(kCrashSignals)];
struct sigaction g_old_pipe;

// What the crash handler needs, readable from a signal handler.
int g_tty_fd = -1;
termios g_tty_saved;
volatile sig_atomic_t g_tty_raw = 0;
int g_out_fd = 1;  // -1: no colour reset, the output takes no screen sequences
std::atomic<HeldDrive*> g_held{nullptr};

// Break signals only leave a note: the main flow acts on it at its next host
// call, where stopping is safe (or, while the update holds breaks, later).
void on_break(int sig)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
}

// A crash cannot wait for the main flow: put the terminal back, release the
// drive and let the signal take its course.
void on_crash(int sig)
{
    if (g_tty_raw) tcsetattr(g_tty_fd, TCSANOW, &g_tty_saved);
    if (g_out_fd >= 0) {
        ssize_t ignored = ::write(g_out_fd, kColourReset, std::strlen(kColourReset));
        (void)ignored;
    }
    if (HeldDrive* held = g_held.exchange(nullptr)) release_drive(held);
    raise(sig);
}

void at_exit_restore()
{
    if (LinuxBackend* b = g_current.load()) b->shutdown();
}

uint64_t now_ns()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

// tcsetattr from a background process group would stop the process.
void set_tty(int fd, const termios& t)
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(fd, TCSANOW, &t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

// ---- TickSchedule ------------------------------------------------------------

uint64_t TickSchedule::deadline(uint64_t k) const
{
    return base_ + uint64_t((unsigned __int128)k * div_ * kNsNum / kNsDen);
}

void TickSchedule::reprogram(uint64_t now_ns, uint16_t divisor)
{
    base_ = now_ns;
    div_ = divisor ? divisor : 65536;
    k_ = 1;
    next_ = deadline(k_);
}

void TickSchedule::fire(uint64_t now_ns)
{
    uint64_t k = now_ns < base_ ? 1 : uint64_t((unsigned __int128)(now_ns - base_) * kNsDen / (uint64_t(div_) * kNsNum)) + 1;
    while (deadline(k) <= now_ns) ++k;  // rounding of the division above
    if (k < k_ + 1) k = k_ + 1;
    lost_ += k - k_ - 1;
    k_ = k;
    next_ = deadline(k_);
}

// ---- LinuxBackend ------------------------------------------------------------

DayClock DayClock::now()
{
    uint64_t mono = now_ns();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm lt;
    localtime_r(&ts.tv_sec, &lt);
    int sec = lt.tm_sec > 59 ? 59 : lt.tm_sec;  // a leap second
    return DayClock(uint32_t(((lt.tm_hour * 60 + lt.tm_min) * 60 + sec) * 100 + ts.tv_nsec / 10000000), mono);
}

dostime_t DayClock::at(uint64_t now_ns) const
{
    constexpr uint64_t kCentisPerDay = 24 * 60 * 60 * 100;
    uint64_t elapsed = now_ns > start_ns_ ? (now_ns - start_ns_) / 10000000 : 0;
    uint32_t c = uint32_t((start_centis_ + elapsed) % kCentisPerDay);
    dostime_t t{};
    t.hour = uint8_t(c / 360000);
    t.minute = uint8_t(c / 6000 % 60);
    t.second = uint8_t(c / 100 % 60);
    t.hsecond = uint8_t(c % 100);
    return t;
}

LinuxBackend::LinuxBackend(const LinuxOptions& opt) : opt_(opt)
{
    uint64_t heap = uint64_t(opt_.heap_kb) * 1024;
    heap_ = std::make_unique<FarHeap>(kHeapSeg, uint32_t(heap < kHeapRoom ? heap : kHeapRoom));
    for (auto& v : vectors_) v.store(nullptr);
    vectors_[0x08].store(bios_int08);
}

LinuxBackend::~LinuxBackend() { shutdown(); }

HostIsr LinuxBackend::bios_timer_handler() { return bios_int08; }

// The stand-in for the BIOS timer routine: counts its ticks and acknowledges
// them. The system clock keeps the time of day, so there is nothing else to do.
void LinuxBackend::bios_int08()
{
    LinuxBackend* b = g_current.load();
    if (!b) return;
    b->bios_ticks_.fetch_add(1);
    b->outb(PcTimerChips::PIC_CMD, PcTimerChips::PIC_EOI);
}

void LinuxBackend::allow_ports(const std::vector<PortRange>& ranges)
{
    for (const PortRange& r : ranges)
        for (uint32_t p = r.first; p < uint32_t(r.first) + r.count && p < 0x10000; ++p) hw_ports_.set(p);
}

void LinuxBackend::install()
{
    g_signal.store(0);
    g_hold.store(false);
    g_current.store(this);
    g_out_fd = opt_.screen_codes ? opt_.out_fd : -1;
    g_held.store(opt_.held);
    host_set_backend(this);

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_break;
    sa.sa_flags = 0;  // no restart: a blocking key read returns and sees the break
    for (size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &sa, &g_old_break[i]);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &sa, &g_old_crash[i]);
    // A closed output pipe must not kill a run in the middle of an update.
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    sigaction(SIGPIPE, &sa, &g_old_pipe);
    static bool at_exit_registered = false;
    if (!at_exit_registered) at_exit_registered = std::atexit(at_exit_restore) == 0;

    raw_terminal();

    // Signals go to the main flow, where they interrupt a blocking key read;
    // a crash in the tick thread is handled there.
    sigset_t all, old;
    sigfillset(&all);
    for (int s : kCrashSignals) sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = false;
        reprogram_ = true;
    }
    tick_ = std::thread(&LinuxBackend::tick_loop, this);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    installed_ = true;
}

void LinuxBackend::shutdown()
{
    if (!installed_) return;
    installed_ = false;
    stop_tick();
    long_step(nullptr);
    if (!out_at_line_start_) {
        write_fd(opt_.out_fd, "\n", 1);
        out_at_line_start_ = true;
    }
    restore_terminal();
    for (size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &g_old_break[i], nullptr);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
    sigaction(SIGPIPE, &g_old_pipe, nullptr);
    g_held.store(nullptr);
    LinuxBackend* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    if (host_backend() == this) host_set_backend(nullptr);
}

void LinuxBackend::stop_tick()
{
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (tick_.joinable()) tick_.join();
}

void LinuxBackend::tick_loop()
{
    t_tick_thread = true;
    std::unique_lock<std::mutex> lk(mu_);
    while (!stop_) {
        if (reprogram_) {
            sched_.reprogram(now_ns(), chips_.divisor());
            reprogram_ = false;
        }
        auto when = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(sched_.next()));
        if (cv_.wait_until(lk, when, [this] { return stop_ || reprogram_; })) continue;
        sched_.fire(now_ns());
        if (step_.on()) {
            lk.unlock();
            step_.tick(now_ns());
            lk.lock();
        }
        irr0_ = true;
        if (!chips_.irq0_open()) continue;
        irr0_ = false;
        chips_.irq0_taken();
        ++irq0_count_;
        HostIsr h = vectors_[0x08].load();
        lk.unlock();
        if (h) host_call_isr(h);
        lk.lock();
    }
}

uint16_t LinuxBackend::pit_divisor() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return chips_.divisor();
}

uint8_t LinuxBackend::pic_mask() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return chips_.mask();
}

uint64_t LinuxBackend::irq0_delivered() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return irq0_count_;
}

bool LinuxBackend::break_pending() const { return g_signal.load() != 0; }

// ---- breaks and the end of a run ---------------------------------------------

void LinuxBackend::poll_break()
{
    if (t_tick_thread || ending_) return;
    int sig = g_signal.load(std::memory_order_relaxed);
    if (sig == 0 || g_hold.load(std::memory_order_relaxed)) return;
    char msg[64];
    std::snprintf(msg, sizeof msg, "zorim: stopped by %s.\n", signal_name(sig));
    end_run(128 + sig, msg);
}

void LinuxBackend::hold_break(bool hold)
{
    g_hold.store(hold);
    if (!hold) poll_break();
}

// ---- the long step's line ------------------------------------------------------

void LinuxBackend::long_step(const char* warning)
{
    if (warning != nullptr && !isatty(opt_.err_fd)) return;
    step_.mark(warning, now_ns());
}

void LinuxBackend::long_step_late(uint32_t usual_s, const char* note) { step_.late(usual_s, note); }

uint32_t LinuxBackend::now_ms()
{
    poll_break();
    return uint32_t(now_ns() / 1000000);
}

// A terminal that takes nothing now gets the line later: the tick never waits for it.
long LinuxBackend::put_step(const char* s, size_t n, bool wait)
{
    pollfd p{opt_.err_fd, POLLOUT, 0};
    if (!wait && ::poll(&p, 1, 0) <= 0) return -1;
    return long(::write(opt_.err_fd, s, n));
}

// An end that does not pass through the program's clean-up: the tick stops,
// the colours and the terminal are put back, the drive is released. A closed
// output pipe must end it no earlier and with no other status.
void LinuxBackend::end_run(int status, const char* why)
{
    ending_ = true;
    stop_tick();
    if (opt_.screen_codes) write_fd(opt_.out_fd, kColourReset, std::strlen(kColourReset));
    std::string note = opt_.held ? release_and_say(opt_.held) : "";
    shutdown();
    ::signal(SIGPIPE, SIG_IGN);
    std::string said = why;
    if (opt_.after_end) said += opt_.after_end(status);
    said += note;
    write_err(said);
    _exit(status);
}

void LinuxBackend::write_err(const std::string& text)
{
    const std::string line = out_at_line_start_ || text.empty() ? text : "\n" + text;
    write_fd(opt_.err_fd, line.data(), line.size());
}

void LinuxBackend::write_fd(int fd, const char* s, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w > 0) {
            s += w;
            n -= size_t(w);
        } else if (w < 0 && errno == EINTR) {
            poll_break();
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else {
            return;  // the output is gone; the run goes on without it
        }
    }
}

// ---- terminal ------------------------------------------------------------------

void LinuxBackend::raw_terminal()
{
    tty_ = isatty(opt_.in_fd) && tcgetattr(opt_.in_fd, &saved_tty_) == 0;
    if (!tty_) return;
    g_tty_fd = opt_.in_fd;
    g_tty_saved = saved_tty_;
    termios t = saved_tty_;
    // Keys one at a time, unechoed, Enter as CR. ISIG stays so that Ctrl-C
    // arrives as SIGINT; the suspend and quit keys are off because stopping
    // or dumping the process would leave the drive and the terminal as they
    // are. No XON/XOFF: Ctrl-S must not be able to stall the update's output.
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    set_tty(opt_.in_fd, t);
    g_tty_raw = 1;
}

void LinuxBackend::restore_terminal()
{
    if (!tty_) return;
    g_tty_raw = 0;
    set_tty(opt_.in_fd, saved_tty_);
    tty_ = false;
}

// ---- ports -----------------------------------------------------------------------

bool LinuxBackend::hardware(uint16_t port)
{
    if (hw_ports_.test(port)) return true;
    if (!warned_port_) {
        warned_port_ = true;
        char msg[96];
        std::snprintf(msg, sizeof msg, "zorim: port 0x%X is not open; it reads as 0xFF and ignores writes.\n",
                      unsigned(port));
        write_err(msg);
    }
    return false;
}

bool LinuxBackend::emulated_inb(uint16_t port, uint8_t* v)
{
    std::lock_guard<std::mutex> lk(mu_);
    return chips_.in(port, v);
}

bool LinuxBackend::emulated_outb(uint16_t port, uint8_t v)
{
    std::lock_guard<std::mutex> lk(mu_);
    bool reloaded;
    if (!chips_.out(port, v, &reloaded)) return false;
    if (reloaded) {
        reprogram_ = true;
        cv_.notify_all();
    }
    return true;
}

uint8_t LinuxBackend::inb(uint16_t port)
{
    poll_break();
    uint8_t v;
    if (emulated_inb(port, &v)) return v;
    return hardware(port) ? port_inb(port) : 0xFF;
}

void LinuxBackend::outb(uint16_t port, uint8_t v)
{
    poll_break();
    if (emulated_outb(port, v)) return;
    if (hardware(port)) port_outb(port, v);
}

uint16_t LinuxBackend::inw(uint16_t port)
{
    poll_break();
    return hardware(port) ? port_inw(port) : 0xFFFF;
}

void LinuxBackend::outw(uint16_t port, uint16_t v)
{
    poll_break();
    if (hardware(port)) port_outw(port, v);
}

void LinuxBackend::insw(uint16_t port, uint16_t* words, uint32_t count)
{
    poll_break();
    if (hardware(port))
        port_insw(port, words, count);
    else
        for (uint32_t k = 0; k < count; ++k) words[k] = 0xFFFF;
}

void LinuxBackend::outsw(uint16_t port, const uint16_t* words, uint32_t count)
{
    poll_break();
    if (hardware(port)) port_outsw(port, words, count);
}

// ---- pass-through ----------------------------------------------------------------

bool LinuxBackend::passthru_target()
{
    poll_break();
    return passthru_ != nullptr;
}

HostPassThruResult LinuxBackend::passthru(const HostPassThru& cmd)
{
    poll_break();
    if (!passthru_) return {};
    HostPassThruResult r = passthru_->run(cmd);
    if (int err = passthru_->last_errno()) say_passthru_error(cmd, err, r.timed_out);
    poll_break();
    return r;
}

void LinuxBackend::say_passthru_error(const HostPassThru& cmd, int err, bool unknown)
{
    for (int said : errnos_said_)
        if (said == err) return;
    errnos_said_.push_back(err);
    char msg[160];
    std::snprintf(msg, sizeof msg, "\nzorim: %s (operation 0x%02X): %s.\n",
                  unknown ? "the kernel lost the command's outcome" : "the kernel did not take the command",
                  unsigned(cmd.cdb_len > 0 ? cmd.cdb[0] : 0), std::strerror(err));
    const bool step = step_.on();
    if (step) step_.output_begins();
    write_fd(opt_.err_fd, msg, std::strlen(msg));
    if (step) step_.output_ends();
}

// ---- vectors, DOS and the rest ----------------------------------------------------

HostIsr LinuxBackend::getvect(uint8_t n)
{
    poll_break();
    return vectors_[n].load();
}

void LinuxBackend::setvect(uint8_t n, HostIsr isr)
{
    poll_break();
    vectors_[n].store(isr);
}

void LinuxBackend::gettime(dostime_t* t)
{
    poll_break();
    *t = day_.at(now_ns());
}

uint16_t LinuxBackend::dos_version()
{
    poll_break();
    return 0x1606;  // 6.22
}

bool LinuxBackend::system_name(char* name, size_t size)
{
    poll_break();
    utsname u;
    std::snprintf(name, size, "Linux %s", uname(&u) == 0 ? u.release : "(release unknown)");
    return true;
}

uint16_t LinuxBackend::windows_check()
{
    poll_break();
    return 0x1600;  // AX unchanged: no Windows
}

int LinuxBackend::kbhit()
{
    poll_break();
    // At the end of input a read does not block either: the key read that
    // follows then ends the run instead of waiting forever.
    pollfd p{opt_.in_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 ? 1 : 0;
}

int LinuxBackend::getch()
{
    for (;;) {
        poll_break();
        unsigned char c;
        ssize_t n = ::read(opt_.in_fd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{opt_.in_fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        end_run(EXIT_NO_INPUT, "zorim: the program waits for a key, but standard input has ended.\n");
    }
}

void LinuxBackend::write(const char* s, size_t n)
{
    poll_break();
    const bool step = step_.on();
    if (step) step_.output_begins();
    // The text without its screen sequences tells where the cursor is.
    std::string text = screen_filter_.strip(s, n);
    if (opt_.screen_codes)
        write_fd(opt_.out_fd, s, n);
    else
        write_fd(opt_.out_fd, text.data(), text.size());
    if (!text.empty()) out_at_line_start_ = text.back() == '\n';
    if (step) step_.output_ends();
}

FarPtr LinuxBackend::farmalloc(uint32_t bytes)
{
    poll_break();
    return heap_->alloc(bytes);
}

void LinuxBackend::farfree(FarPtr p)
{
    poll_break();
    heap_->free(p);
}

void LinuxBackend::spin()
{
    poll_break();
    sched_yield();  // lets the tick thread in on a single CPU
}

}  // namespace linux_host
