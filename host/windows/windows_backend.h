// The host backend under Windows.
//
// There are no ports: every packet command goes to the drive through SCSI
// pass-through. The timer chips, the tick and the rest that Linux shares are
// the backend core's (host/common/backend_core.h). Console and keyboard are
// the console (or redirected files); breaks are the console's control events;
// the monotonic clock is QueryPerformanceCounter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "backend_core.h"
#include "spti_transport.h"

namespace win_host {

// Whether the console output takes screen sequences: it does when it is a
// console that accepts virtual-terminal processing. Its mode is left as it
// was: the backend switches the processing on only where it writes them.
bool console_takes_screen_codes(HANDLE out);

// Text as Windows writes it to files and pipes: each line ends with CR LF.
std::string windows_lines(const char* s, size_t n);

struct WindowsOptions : host_common::CoreOptions {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
};

class WindowsBackend : public host_common::BackendCore {
public:
    explicit WindowsBackend(const WindowsOptions& opt = {});
    ~WindowsBackend() override;

    void use_passthru(SptdTransport* t) { passthru_ = t; }

protected:
    uint64_t mono_ns() override;
    int pending_break(const char** name) override;
    void write_stream(Stream s, const char* text, size_t n) override;
    // A console holds writes while text is selected in it: the tick then
    // waits, which only lengthens the program's waits.
    long write_step(const char* s, size_t n, bool wait) override;
    // On a console that takes screen sequences.
    bool step_line_shown() override { return err_console_; }
    [[noreturn]] void end_process(int status) override;
    bool key_waiting() override;
    int read_key() override;
    // "Windows %u.%u (build %u)", from the system's own version.
    void name_system(char* name, size_t size) override;
    void yield_processor() override;
    // The console's break handler, raw console input, screen sequences and
    // the timer's resolution.
    void take_over() override;
    void give_back() override;
    bool has_passthru() override { return passthru_ != nullptr; }
    HostPassThruResult forward(const HostPassThru& cmd) override { return passthru_->run(cmd); }

private:
    struct SavedMode {
        HANDLE h = nullptr;
        DWORD mode = 0;
    };
    bool screen_codes_on(HANDLE h, SavedMode* saved);

    WindowsOptions opt_;
    int64_t start_count_ = 0;
    int64_t count_freq_ = 1;
    bool err_console_ = false;  // the error output is a console that takes the line
    SptdTransport* passthru_ = nullptr;
    bool console_in_ = false;
    DWORD saved_in_mode_ = 0;
    // Consoles whose output mode was changed, and the modes to put back.
    SavedMode saved_out_[2];
    int pending_char_ = -1;
};

}  // namespace win_host
