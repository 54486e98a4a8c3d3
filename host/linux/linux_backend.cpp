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

#include "CONST.h"
#include "port_io.h"

namespace linux_host {

namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<int> g_signal{0};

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
        ssize_t ignored = ::write(g_out_fd, host_common::COLOUR_RESET, std::strlen(host_common::COLOUR_RESET));
        (void)ignored;
    }
    if (HeldDrive* held = g_held.exchange(nullptr)) release_drive(held);
    raise(sig);
}

void at_exit_restore()
{
    if (host_common::BackendCore* b = host_common::BackendCore::current()) b->shutdown();
}

uint64_t now_ns()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The local time of day in hundredths of a second since midnight.
uint32_t local_centis()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm lt;
    localtime_r(&ts.tv_sec, &lt);
    int sec = lt.tm_sec > 59 ? 59 : lt.tm_sec;  // a leap second
    return uint32_t(((lt.tm_hour * 60 + lt.tm_min) * 60 + sec) * 100 + ts.tv_nsec / 10000000);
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

LinuxBackend::LinuxBackend(const LinuxOptions& opt) : BackendCore(opt), opt_(opt) { start_day(local_centis()); }

LinuxBackend::~LinuxBackend() { shutdown(); }

uint64_t LinuxBackend::mono_ns() { return now_ns(); }

void LinuxBackend::allow_ports(const std::vector<PortRange>& ranges)
{
    for (const PortRange& r : ranges)
        for (uint32_t p = r.first; p < uint32_t(r.first) + r.count && p < 0x10000; ++p) hw_ports_.set(p);
}

void LinuxBackend::take_over()
{
    g_signal.store(0);
    g_out_fd = opt_.screen_codes ? opt_.out_fd : -1;
    g_held.store(opt_.held);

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
}

void LinuxBackend::launch_tick(const std::function<void()>& launch)
{
    sigset_t all, old;
    sigfillset(&all);
    for (int s : kCrashSignals) sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    launch();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void LinuxBackend::give_back()
{
    restore_terminal();
    for (size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &g_old_break[i], nullptr);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
    // At the end of a run the messages that follow still meet a closed pipe.
    if (!ending()) sigaction(SIGPIPE, &g_old_pipe, nullptr);
    g_held.store(nullptr);
}

bool LinuxBackend::break_pending() const { return g_signal.load() != 0; }

// ---- breaks and the end of a run ---------------------------------------------

int LinuxBackend::pending_break(const char** name)
{
    switch (g_signal.load(std::memory_order_relaxed)) {
    case 0: return 0;
    case SIGINT: *name = "SIGINT"; return EXIT_BREAK;
    case SIGTERM: *name = "SIGTERM"; return EXIT_TERM;
    case SIGHUP: *name = "SIGHUP"; return EXIT_HANGUP;
    default: *name = "a signal"; return 128 + g_signal.load();
    }
}

std::string LinuxBackend::release_at_end() { return opt_.held ? release_and_say(opt_.held) : ""; }

void LinuxBackend::end_process(int status) { _exit(status); }

// ---- streams -------------------------------------------------------------------

bool LinuxBackend::step_line_shown() { return isatty(opt_.err_fd); }

long LinuxBackend::write_step(const char* s, size_t n, bool wait)
{
    pollfd p{opt_.err_fd, POLLOUT, 0};
    if (!wait && ::poll(&p, 1, 0) <= 0) return -1;
    return long(::write(opt_.err_fd, s, n));
}

void LinuxBackend::write_stream(Stream stream, const char* s, size_t n)
{
    const int fd = stream == Stream::out ? opt_.out_fd : opt_.err_fd;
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

bool LinuxBackend::key_waiting()
{
    pollfd p{opt_.in_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

int LinuxBackend::read_key()
{
    unsigned char c;
    ssize_t n = ::read(opt_.in_fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) return KEY_AGAIN;
    if (n < 0 && errno == EAGAIN) {
        pollfd p{opt_.in_fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        return KEY_AGAIN;
    }
    return INPUT_ENDED;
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

uint8_t LinuxBackend::port_inb(uint16_t port) { return hardware(port) ? linux_host::port_inb(port) : 0xFF; }

void LinuxBackend::port_outb(uint16_t port, uint8_t v)
{
    if (hardware(port)) linux_host::port_outb(port, v);
}

uint16_t LinuxBackend::port_inw(uint16_t port) { return hardware(port) ? linux_host::port_inw(port) : 0xFFFF; }

void LinuxBackend::port_outw(uint16_t port, uint16_t v)
{
    if (hardware(port)) linux_host::port_outw(port, v);
}

void LinuxBackend::port_insw(uint16_t port, uint16_t* words, uint32_t count)
{
    if (hardware(port))
        linux_host::port_insw(port, words, count);
    else
        BackendCore::port_insw(port, words, count);
}

void LinuxBackend::port_outsw(uint16_t port, const uint16_t* words, uint32_t count)
{
    if (hardware(port)) linux_host::port_outsw(port, words, count);
}

// ---- pass-through ----------------------------------------------------------------

HostPassThruResult LinuxBackend::forward(const HostPassThru& cmd)
{
    HostPassThruResult r = passthru_->run(cmd);
    if (int err = passthru_->last_errno()) say_passthru_error(cmd, err, r.timed_out);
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
    write_err_in_step(msg);
}

// ---- the rest --------------------------------------------------------------------

void LinuxBackend::name_system(char* name, size_t size)
{
    utsname u;
    std::snprintf(name, size, "Linux %s", uname(&u) == 0 ? u.release : "(release unknown)");
}

// Lets the tick thread in on a single CPU.
void LinuxBackend::yield_processor() { sched_yield(); }

}  // namespace linux_host
