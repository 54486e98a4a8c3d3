/*
 * Draws and erases the long step's line under one mutex. mark starts a step or ends it, and tick
 * redraws the line whenever the whole seconds change or the last write was cut short.
 * output_begins and output_ends bracket console output: the line is erased and not drawn
 * meanwhile. put_ writes the line without waiting, and writes the erasure with waiting.
 */
#include "long_step_line.h"

#include <cstring>

std::string LongStepLine::text(uint64_t seconds, const char* warning, const char* note)
{
    std::string words = warning;
    if (note) words = words + "; " + note;
    return "\x1b" "7\x1b[?7l  " + std::to_string(seconds) + " s  " + words + ERASE + "\x1b[?7h\x1b" "8";
}

void LongStepLine::late(uint64_t usual_s, const char* note)
{
    std::lock_guard<std::mutex> lk(mu_);
    usual_s_ = usual_s;
    late_note_ = note;
}

void LongStepLine::mark(const char* warning, uint64_t now_ns)
{
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (warning == nullptr) {
            on_.store(false);
            erase();
            warning_ = nullptr;
            return;
        }
        warning_ = warning;
        start_ns_ = now_ns;
        drawn_ = whole_ = false;
        on_.store(true);
    }
    tick(now_ns);
}

void LongStepLine::tick(uint64_t now_ns)
{
    std::lock_guard<std::mutex> lk(mu_);
    if (warning_ == nullptr || writing_) return;
    // Whole seconds since mark: 2,700,000,000 ns gives 2.
    const uint64_t seconds = (now_ns - start_ns_) / 1000000000ULL;
    if (whole_ && seconds == shown_s_) return;
    // The note shows only once seconds pass usual_s_: with usual_s_ 30, from 31 s on.
    const std::string line = text(seconds, warning_, late_note_ && seconds > usual_s_ ? late_note_ : nullptr);
    const long written = put_(line.data(), line.size(), false);
    if (written > 0) drawn_ = true;
    // A line cut short is drawn again at the next tick.
    whole_ = written == long(line.size());
    shown_s_ = seconds;
}

void LongStepLine::output_begins()
{
    std::lock_guard<std::mutex> lk(mu_);
    writing_ = true;
    erase();
}

void LongStepLine::output_ends()
{
    std::lock_guard<std::mutex> lk(mu_);
    writing_ = false;
}

void LongStepLine::erase()
{
    // Nothing on screen means nothing to erase, so nothing is written.
    if (!drawn_) return;
    put_(ERASE, std::strlen(ERASE), true);
    drawn_ = whole_ = false;
}
