// The exit statuses of zorim and zorim-sim, in one table: what each means
// (for the help texts and the manuals) and what an owner should do after it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zorim_app {

// Which programs can end with a status.
enum Program : uint8_t {
    ON_LINUX = 1,  // zorim on a real PC
    ON_SIM = 2,    // zorim-sim
    ON_BOTH = ON_LINUX | ON_SIM,
};

struct StatusText {
    int status;
    uint8_t programs;      // Program bits
    const char* meaning;   // one line, for the help text
    const char* what_now;  // what happened, the drive's state, what to do; nullptr: nothing to add
};

// Every status, in ascending order.
std::span<const StatusText> status_table();

// The row of a status that `program` can end with; nullptr if there is none.
const StatusText* find_status(int status, Program program);

// Words of `text` in lines of at most `width` columns, each line ending in
// '\n'. A word longer than a line stands alone on its line.
std::string wrap(const std::string& text, size_t width);

// The paragraph that follows the transcript on standard error after a run
// that ended with `status`: empty for success and for statuses without
// advice.
std::string what_now(int status, Program program);

}  // namespace zorim_app
