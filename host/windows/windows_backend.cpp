#include "windows_backend.h"

#include <mmsystem.h>

#include <cstdio>
#include <cstring>

#include "CONST.h"
#include "wide_names.h"

namespace win_host {

namespace {

// Breaks as the console handler saw them: 0 none, else the event + 1.
std::atomic<DWORD> g_break{0};
HANDLE g_break_event = nullptr;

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

int64_t counter()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

// The local time of day in hundredths of a second since midnight.
uint32_t local_centis()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return uint32_t(((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 100 + st.wMilliseconds / 10);
}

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

WindowsBackend::WindowsBackend(const WindowsOptions& opt) : BackendCore(opt), opt_(opt)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    count_freq_ = f.QuadPart > 0 ? f.QuadPart : 1;
    start_count_ = counter();
    start_day(local_centis());
}

WindowsBackend::~WindowsBackend() { shutdown(); }

uint64_t WindowsBackend::mono_ns()
{
    return uint64_t((unsigned __int128)(counter() - start_count_) * 1000000000U / uint64_t(count_freq_));
}

void WindowsBackend::take_over()
{
    g_break.store(0);
    if (!g_break_event) g_break_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_break_event);
    SetConsoleCtrlHandler(on_console_event, TRUE);

    // Keys one at a time, unechoed; Ctrl-C stays a break, not a key.
    console_in_ = GetConsoleMode(opt_.in, &saved_in_mode_) != 0;
    // The long step's line on a console error output is drawn with screen
    // sequences; the output takes them only where colour is written.
    err_console_ = screen_codes_on(opt_.err, &saved_out_[0]);
    if (opt_.screen_codes) screen_codes_on(opt_.out, &saved_out_[1]);
    if (console_in_)
        SetConsoleMode(opt_.in, (saved_in_mode_ & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
    // The tick's waits to the millisecond.
    timeBeginPeriod(1);
}

void WindowsBackend::give_back()
{
    timeEndPeriod(1);
    if (console_in_) SetConsoleMode(opt_.in, saved_in_mode_);
    for (SavedMode& m : saved_out_) {
        if (m.h) SetConsoleMode(m.h, m.mode);
        m = {};
    }
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

// ---- breaks and the end of a run ---------------------------------------------

// Named as the signals of the same meaning end a run on Linux.
int WindowsBackend::pending_break(const char** name)
{
    DWORD b = g_break.load(std::memory_order_relaxed);
    if (b == 0) return 0;
    switch (b - 1) {
    case CTRL_C_EVENT: *name = "Ctrl-C"; return EXIT_BREAK;
    case CTRL_BREAK_EVENT: *name = "Ctrl-Break"; return EXIT_BREAK;
    default: *name = "closing the console"; return EXIT_HANGUP;
    }
}

void WindowsBackend::end_process(int status)
{
    console_utf8(false);
    ExitProcess(UINT(status));
}

long WindowsBackend::write_step(const char* s, size_t n, bool)
{
    DWORD w = 0;
    return WriteFile(opt_.err, s, DWORD(n), &w, nullptr) ? long(w) : -1L;
}

void WindowsBackend::write_stream(Stream stream, const char* text, size_t size)
{
    const HANDLE h = stream == Stream::out ? opt_.out : opt_.err;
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

int WindowsBackend::read_key()
{
    if (console_in_) {
        if (key_waiting()) {
            int c = pending_char_;
            pending_char_ = -1;
            return c;
        }
        HANDLE wait[2] = {opt_.in, g_break_event};
        WaitForMultipleObjects(break_held() ? 1 : 2, wait, FALSE, INFINITE);
        return KEY_AGAIN;
    }
    unsigned char c;
    DWORD n = 0;
    if (ReadFile(opt_.in, &c, 1, &n, nullptr) && n == 1) return c;
    return INPUT_ENDED;
}

// ---- the rest --------------------------------------------------------------------

void WindowsBackend::name_system(char* name, size_t size)
{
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
}

void WindowsBackend::yield_processor() { SwitchToThread(); }

}  // namespace win_host
