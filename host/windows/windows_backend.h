// The host backend under Windows.
//
// There are no ports: every packet command goes to the drive through SCSI
// pass-through. The timer chip and the interrupt controller are emulated as
// on Linux: a tick thread raises IRQ 0 at the rate programmed through the
// emulated PIT and calls the installed interrupt 08h routine. Console and
// keyboard are the console (or redirected files); the time of day is the
// local time at start carried on by QueryPerformanceCounter.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host.h"
#include "long_step_line.h"
#include "pc_timer_chips.h"
#include "screen_codes.h"
#include "spti_transport.h"

namespace win_host {

// The program waited for a key after standard input ended (as on Linux).
constexpr int EXIT_NO_INPUT = 3;

// Whether the console output takes screen sequences: it does when it is a
// console that accepts virtual-terminal processing. Its mode is left as it
// was: the backend switches the processing on only where it writes them.
bool console_takes_screen_codes(HANDLE out);

// Text as Windows writes it to files and pipes: each line ends with CR LF.
std::string windows_lines(const char* s, size_t n);

struct WindowsOptions {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    uint32_t heap_kb = 560;
    bool screen_codes = true;  // false: console output loses its screen sequences
    // When the backend itself ends the run (end of input, a break): text for
    // the error output after its own message.
    std::string (*after_end)(int status) = nullptr;
};

class WindowsBackend : public HostBackend {
public:
    explicit WindowsBackend(const WindowsOptions& opt = {});
    ~WindowsBackend() override;

    void use_passthru(SptdTransport* t) { passthru_ = t; }
    // Makes this the host backend: break handler, raw console, tick thread.
    void install();
    // Stops the tick and puts the console back, and ends the console output
    // with a line end. Safe to call more than once.
    void shutdown();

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
    // "Windows %u.%u (build %u)", from the system's own version.
    bool system_name(char* name, size_t size) override;
    int kbhit() override;
    int getch() override;
    void write(const char* s, size_t n) override;
    FarPtr farmalloc(uint32_t bytes) override;
    void farfree(FarPtr p) override;
    void spin() override;
    void hold_break(bool hold) override;
    // On a console that takes screen sequences, the error output shows the
    // seconds the step has taken and its warning, as on Linux.
    void long_step(const char* warning) override;
    void long_step_late(uint32_t usual_s, const char* note) override { step_.late(usual_s, note); }
    uint32_t now_ms() override { return uint32_t(now_ns() / 1000000); }
    bool passthru_target() override;
    HostPassThruResult passthru(const HostPassThru& cmd) override;

private:
    struct SavedMode {
        HANDLE h = nullptr;
        DWORD mode = 0;
    };
    static void bios_int08();
    void tick_loop();
    void stop_tick();
    void poll_break();
    [[noreturn]] void end_run(int status, const char* why);
    void write_handle(HANDLE h, const char* s, size_t n);
    bool screen_codes_on(HANDLE h, SavedMode* saved);
    bool key_waiting();
    uint64_t now_ns();

    WindowsOptions opt_;
    std::unique_ptr<FarHeap> heap_;
    linux_host::ScreenCodeFilter screen_filter_;
    std::atomic<HostIsr> vectors_[256];

    std::mutex mu_;
    std::condition_variable cv_;
    PcTimerChips chips_{0xB8};
    bool reprogram_ = true;
    bool stop_ = false;
    std::thread tick_;

    uint32_t start_centis_ = 0;
    int64_t start_count_ = 0;
    int64_t count_freq_ = 1;

    // A console holds writes while text is selected in it: the tick then
    // waits, which only lengthens the program's waits.
    LongStepLine step_{[this](const char* s, size_t n, bool) {
        DWORD w = 0;
        return WriteFile(opt_.err, s, DWORD(n), &w, nullptr) ? long(w) : -1L;
    }};
    bool err_console_ = false;  // the error output is a console that takes the line

    SptdTransport* passthru_ = nullptr;
    bool installed_ = false;
    bool ending_ = false;
    bool console_in_ = false;
    DWORD saved_in_mode_ = 0;
    // Consoles whose output mode was changed, and the modes to put back.
    SavedMode saved_out_[2];
    int pending_char_ = -1;
    // The console output is empty or its last visible byte is a line end.
    bool out_at_line_start_ = true;
};

}  // namespace win_host
