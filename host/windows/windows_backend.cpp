#include "windows_backend.h"

#include <mmsystem.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "wide_names.h"

namespace win_host {

namespace {

// The PIT's input clock is 3,579,545 / 3 Hz.
constexpr uint64_t kNsNum = 3000000000ULL;
constexpr uint64_t kNsDen = 3579545;

constexpr uint16_t kHeapSeg = 0x1000;
constexpr uint32_t kHeapRoom = 0xA0000 - (uint32_t(kHeapSeg) << 4);

constexpr const char* kColourReset = "\x1b[0m";

// Breaks as the console handler saw them: 0 none, else the event + 1.
std::atomic<DWORD> g_break{0};
std::atomic<bool> g_hold{false};
std::atomic<WindowsBackend*> g_current{nullptr};
HANDLE g_break_event = nullptr;
thread_local bool t_tick_thread = false;

// Breaks only leave a note: the main flow acts on it at its next host call,
// where stopping is safe (or, while the update holds breaks, later). Closing
// the console ends the process when this returns, so the handler waits for
// the main flow to end the run first (Windows allows it a few seconds).
BOOL WINAPI on_console_event(DWORD event)
{
    DWORD none = 0;
    g_break.compare_exchange_strong(none, event + 1);
    SetEvent(g_break_event);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    Sleep(INFINITE);
    return TRUE;
}

const char* break_name(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    default: return "closing the console";
    }
}

// As the signals of the same meaning end a run on Linux.
int break_status(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 129; }

int64_t counter()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

}  // namespace

namespace {

// Switches on virtual-terminal processing of a console; where that changed
// its mode, *changed is set and *was holds the mode it had.
bool vt_processing_on(HANDLE h, bool* changed, DWORD* was)
{
    *changed = false;
    if (!GetConsoleMode(h, was)) return false;
    if (*was & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    if (!SetConsoleMode(h, *was | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT)) return false;
    *changed = true;
    return true;
}

}  // namespace

bool console_takes_screen_codes(HANDLE out)
{
    bool changed = false;
    DWORD was = 0;
    if (!vt_processing_on(out, &changed, &was)) return false;
    if (changed) SetConsoleMode(out, was);
    return true;
}

std::string windows_lines(const char* s, size_t n)
{
    std::string t;
    t.reserve(n + n / 16);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\n') t += '\r';
        t += s[i];
    }
    return t;
}

// Switches on virtual-terminal processing for a console that is written
// screen sequences, keeping the mode it had to put back.
bool WindowsBackend::screen_codes_on(HANDLE h, SavedMode* saved)
{
    bool changed = false;
    DWORD was = 0;
    if (!vt_processing_on(h, &changed, &was)) return false;
    if (changed) *saved = {h, was};
    return true;
}

WindowsBackend::WindowsBackend(const WindowsOptions& opt) : opt_(opt)
{
    uint64_t heap = uint64_t(opt_.heap_kb) * 1024;
    heap_ = std::make_unique<FarHeap>(kHeapSeg, uint32_t(heap < kHeapRoom ? heap : kHeapRoom));
    for (auto& v : vectors_) v.store(nullptr);
    vectors_[0x08].store(bios_int08);

    SYSTEMTIME st;
    GetLocalTime(&st);
    start_centis_ = uint32_t(((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 100 + st.wMilliseconds / 10);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    count_freq_ = f.QuadPart > 0 ? f.QuadPart : 1;
    start_count_ = counter();
}

WindowsBackend::~WindowsBackend() { shutdown(); }

// The stand-in for the BIOS timer routine: acknowledges its tick.
void WindowsBackend::bios_int08()
{
    if (WindowsBackend* b = g_current.load()) b->outb(PcTimerChips::PIC_CMD, PcTimerChips::PIC_EOI);
}

void WindowsBackend::install()
{
    g_break.store(0);
    g_hold.store(false);
    g_current.store(this);
    if (!g_break_event) g_break_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_break_event);
    host_set_backend(this);
    SetConsoleCtrlHandler(on_console_event, TRUE);

    // Keys one at a time, unechoed; Ctrl-C stays a break, not a key.
    console_in_ = GetConsoleMode(opt_.in, &saved_in_mode_) != 0;
    // The long step's line on a console error output is drawn with screen
    // sequences; the output takes them only where colour is written.
    err_console_ = screen_codes_on(opt_.err, &saved_out_[0]);
    if (opt_.screen_codes) screen_codes_on(opt_.out, &saved_out_[1]);
    if (console_in_)
        SetConsoleMode(opt_.in, (saved_in_mode_ & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);

    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = false;
        reprogram_ = true;
    }
    tick_ = std::thread(&WindowsBackend::tick_loop, this);
    installed_ = true;
}

void WindowsBackend::shutdown()
{
    if (!installed_) return;
    installed_ = false;
    stop_tick();
    long_step(nullptr);
    if (!out_at_line_start_) {
        write_handle(opt_.out, "\n", 1);
        out_at_line_start_ = true;
    }
    if (console_in_) SetConsoleMode(opt_.in, saved_in_mode_);
    for (SavedMode& m : saved_out_) {
        if (m.h) SetConsoleMode(m.h, m.mode);
        m = {};
    }
    SetConsoleCtrlHandler(on_console_event, FALSE);
    WindowsBackend* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    if (host_backend() == this) host_set_backend(nullptr);
}

void WindowsBackend::stop_tick()
{
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (tick_.joinable()) tick_.join();
}

// IRQ 0 at the programmed rate; deadlines are counted from the last reload,
// so they do not drift, and periods missed by a late wake-up are lost, as on
// a PC.
void WindowsBackend::tick_loop()
{
    t_tick_thread = true;
    timeBeginPeriod(1);
    std::unique_lock<std::mutex> lk(mu_);
    int64_t base = 0;
    uint64_t k = 1, period_ns = 0;
    auto ns_since = [this](int64_t from) { return uint64_t((counter() - from) * 1000000000.0 / double(count_freq_)); };
    while (!stop_) {
        if (reprogram_) {
            base = counter();
            uint32_t div = chips_.divisor() ? chips_.divisor() : 65536;
            period_ns = uint64_t(div) * kNsNum / kNsDen;
            k = 1;
            reprogram_ = false;
        }
        uint64_t now = ns_since(base);
        uint64_t due = k * period_ns;
        if (now < due) {
            cv_.wait_for(lk, std::chrono::nanoseconds(due - now), [this] { return stop_ || reprogram_; });
            continue;
        }
        k = now / period_ns + 1;
        if (step_.on()) {
            lk.unlock();
            step_.tick(now_ns());
            lk.lock();
        }
        if (!chips_.irq0_open()) continue;
        chips_.irq0_taken();
        HostIsr h = vectors_[0x08].load();
        lk.unlock();
        if (h) host_call_isr(h);
        lk.lock();
    }
    timeEndPeriod(1);
}

uint64_t WindowsBackend::now_ns() { return uint64_t((counter() - start_count_) * 1e9 / double(count_freq_)); }

void WindowsBackend::long_step(const char* warning)
{
    if (warning != nullptr && !err_console_) return;
    step_.mark(warning, now_ns());
}

// ---- breaks and the end of a run ---------------------------------------------

void WindowsBackend::poll_break()
{
    if (t_tick_thread || ending_) return;
    DWORD b = g_break.load(std::memory_order_relaxed);
    if (b == 0 || g_hold.load(std::memory_order_relaxed)) return;
    char msg[64];
    std::snprintf(msg, sizeof msg, "zorim: stopped by %s.\n", break_name(b - 1));
    end_run(break_status(b - 1), msg);
}

void WindowsBackend::hold_break(bool hold)
{
    g_hold.store(hold);
    if (!hold) poll_break();
}

void WindowsBackend::end_run(int status, const char* why)
{
    ending_ = true;
    stop_tick();
    if (opt_.screen_codes) write_handle(opt_.out, kColourReset, std::strlen(kColourReset));
    shutdown();
    write_handle(opt_.err, why, std::strlen(why));
    if (opt_.after_end) {
        std::string more = opt_.after_end(status);
        write_handle(opt_.err, more.data(), more.size());
    }
    console_utf8(false);
    ExitProcess(UINT(status));
}

void WindowsBackend::write_handle(HANDLE h, const char* text, size_t size)
{
    const std::string lines = windows_lines(text, size);
    const char* s = lines.data();
    size_t n = lines.size();
    while (n > 0) {
        DWORD w = 0;
        if (!WriteFile(h, s, DWORD(n), &w, nullptr) || w == 0) return;  // the output is gone; the run goes on
        s += w;
        n -= w;
    }
}

// ---- console ---------------------------------------------------------------------

bool WindowsBackend::key_waiting()
{
    if (pending_char_ >= 0) return true;
    if (!console_in_) {
        DWORD avail = 0;
        // A pipe tells what waits; a file (or an ended pipe) never blocks a read.
        if (GetFileType(opt_.in) == FILE_TYPE_PIPE && PeekNamedPipe(opt_.in, nullptr, 0, nullptr, &avail, nullptr))
            return avail > 0;
        return true;
    }
    // Only key presses that give a character count; everything else goes.
    for (;;) {
        INPUT_RECORD rec;
        DWORD n = 0;
        if (!PeekConsoleInputA(opt_.in, &rec, 1, &n) || n == 0) return false;
        ReadConsoleInputA(opt_.in, &rec, 1, &n);
        if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown && rec.Event.KeyEvent.uChar.AsciiChar != 0) {
            pending_char_ = uint8_t(rec.Event.KeyEvent.uChar.AsciiChar);
            return true;
        }
    }
}

int WindowsBackend::kbhit()
{
    poll_break();
    return key_waiting() ? 1 : 0;
}

int WindowsBackend::getch()
{
    for (;;) {
        poll_break();
        if (console_in_) {
            if (key_waiting()) {
                int c = pending_char_;
                pending_char_ = -1;
                return c;
            }
            HANDLE wait[2] = {opt_.in, g_break_event};
            WaitForMultipleObjects(g_hold.load() ? 1 : 2, wait, FALSE, INFINITE);
            continue;
        }
        unsigned char c;
        DWORD n = 0;
        if (ReadFile(opt_.in, &c, 1, &n, nullptr) && n == 1) return c;
        end_run(EXIT_NO_INPUT, "zorim: the program waits for a key, but standard input has ended.\n");
    }
}

void WindowsBackend::write(const char* s, size_t n)
{
    poll_break();
    const bool step = step_.on();
    if (step) step_.output_begins();
    // The text without its screen sequences tells where the cursor is.
    std::string text = screen_filter_.strip(s, n);
    if (opt_.screen_codes)
        write_handle(opt_.out, s, n);
    else
        write_handle(opt_.out, text.data(), text.size());
    if (!text.empty()) out_at_line_start_ = text.back() == '\n';
    if (step) step_.output_ends();
}

// ---- ports: none under Windows; the emulated timer chips only -----------------------

uint8_t WindowsBackend::inb(uint16_t port)
{
    poll_break();
    std::lock_guard<std::mutex> lk(mu_);
    uint8_t v;
    return chips_.in(port, &v) ? v : 0xFF;
}

void WindowsBackend::outb(uint16_t port, uint8_t v)
{
    poll_break();
    std::lock_guard<std::mutex> lk(mu_);
    bool reloaded = false;
    if (chips_.out(port, v, &reloaded) && reloaded) {
        reprogram_ = true;
        cv_.notify_all();
    }
}

uint16_t WindowsBackend::inw(uint16_t)
{
    poll_break();
    return 0xFFFF;
}

void WindowsBackend::outw(uint16_t, uint16_t) { poll_break(); }

void WindowsBackend::insw(uint16_t, uint16_t* words, uint32_t count)
{
    poll_break();
    for (uint32_t k = 0; k < count; ++k) words[k] = 0xFFFF;
}

void WindowsBackend::outsw(uint16_t, const uint16_t*, uint32_t) { poll_break(); }

bool WindowsBackend::passthru_target()
{
    poll_break();
    return passthru_ != nullptr;
}

HostPassThruResult WindowsBackend::passthru(const HostPassThru& cmd)
{
    poll_break();
    if (!passthru_) return {};
    HostPassThruResult r = passthru_->run(cmd);
    poll_break();
    return r;
}

// ---- vectors, DOS and the rest ----------------------------------------------------

HostIsr WindowsBackend::getvect(uint8_t n)
{
    poll_break();
    return vectors_[n].load();
}

void WindowsBackend::setvect(uint8_t n, HostIsr isr)
{
    poll_break();
    vectors_[n].store(isr);
}

void WindowsBackend::gettime(dostime_t* t)
{
    poll_break();
    constexpr uint64_t kCentisPerDay = 24 * 60 * 60 * 100;
    uint64_t elapsed = uint64_t((counter() - start_count_) * 100 / count_freq_);
    uint32_t c = uint32_t((start_centis_ + elapsed) % kCentisPerDay);
    t->hour = uint8_t(c / 360000);
    t->minute = uint8_t(c / 6000 % 60);
    t->second = uint8_t(c / 100 % 60);
    t->hsecond = uint8_t(c % 100);
}

uint16_t WindowsBackend::dos_version()
{
    poll_break();
    return 0x1606;  // 6.22
}

// The check exists to refuse DOS boxes; this is a Windows program, not one.
uint16_t WindowsBackend::windows_check()
{
    poll_break();
    return 0x1600;
}

bool WindowsBackend::system_name(char* name, size_t size)
{
    poll_break();
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    // The system's own answer: GetVersionEx is capped by compatibility shims.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
    if (!fn || fn(&v) != 0) v = OSVERSIONINFOW{};
    std::snprintf(name, size, "Windows %u.%u (build %u)", unsigned(v.dwMajorVersion), unsigned(v.dwMinorVersion),
                  unsigned(v.dwBuildNumber));
    return true;
}

FarPtr WindowsBackend::farmalloc(uint32_t bytes)
{
    poll_break();
    return heap_->alloc(bytes);
}

void WindowsBackend::farfree(FarPtr p)
{
    poll_break();
    heap_->free(p);
}

void WindowsBackend::spin()
{
    poll_break();
    SwitchToThread();
}

}  // namespace win_host
