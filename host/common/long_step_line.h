// The line a long step shows beside the cursor on a terminal or console: the
// seconds the step has taken and its warning, drawn again when the seconds
// change, erased before console output and when the step ends. The backends
// decide where it may be drawn and how the bytes go out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class LongStepLine {
public:
    // Writes to the error output: the bytes written, or a negative number.
    // Without `wait` only what it takes now (the line comes again at the next
    // tick); with it, the erasure, as console output would.
    using Put = std::function<long(const char* s, size_t n, bool wait)>;

    // The line after `seconds`: cursor saved and put back around the text,
    // which is cut at the right margin rather than wrapped, so the line under
    // the cursor is the only one touched.
    // Past the step's usual time its `note` follows the warning.
    static std::string text(uint64_t seconds, const char* warning, const char* note = nullptr);
    // Clears from the cursor to the end of the line: the line is gone.
    static constexpr const char* ERASE = "\x1b[K";

    explicit LongStepLine(Put put) : put_(std::move(put)) {}

    // A step begins at `now_ns` (its line is drawn at once), or ends
    // (nullptr: its line is erased).
    void mark(const char* warning, uint64_t now_ns);
    // For the steps that follow: past `usual_s` seconds the line adds `note`
    // (nullptr: nothing).
    void late(uint64_t usual_s, const char* note);
    bool on() const { return on_.load(); }
    // Draws the line when its seconds have changed (any thread).
    void tick(uint64_t now_ns);
    // Around console output: the line is erased first and not drawn meanwhile;
    // the next tick draws it beside the new cursor.
    void output_begins();
    void output_ends();

private:
    void erase();  // mu_ held

    Put put_;
    std::mutex mu_;
    std::atomic<bool> on_{false};
    const char* warning_ = nullptr;
    const char* late_note_ = nullptr;
    uint64_t usual_s_ = 0;
    uint64_t start_ns_ = 0;
    uint64_t shown_s_ = 0;
    bool drawn_ = false;  // something of the line is on the screen
    bool whole_ = false;  // all of it, for shown_s_
    bool writing_ = false;
};
