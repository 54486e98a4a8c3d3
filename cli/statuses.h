// The exit statuses of zorim, zorim.exe and zorim-sim, in one table: what each means
// (for the help texts and the manuals) and what an owner should do after it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "run_facts.h"

namespace zorim_app {

// Which programs can end with a status.
enum Program : uint8_t {
    ON_LINUX = 1,    // zorim on a real PC under Linux
    ON_SIM = 2,      // zorim-sim
    ON_WINDOWS = 4,  // zorim.exe
    ON_BOTH = ON_LINUX | ON_SIM,  // zorim and zorim-sim
    ON_ALL = ON_LINUX | ON_SIM | ON_WINDOWS,
};

struct StatusText {
    int status;
    uint8_t programs;      // Program bits
    const char* meaning;   // one line, for the help text
};

// Every status, in ascending order.
std::span<const StatusText> status_table();

// The row of a status that `program` can end with; nullptr if there is none.
const StatusText* find_status(int status, Program program);

// What happened in a run beside its status, as far as the advice depends on
// it: the program's own record of the run, and what the front end found
// before it.
struct Happened : RunFacts {
    using Flash = FlashEnd;
    // CD/DVD drives the kernel drives, each "NODE (VENDOR PRODUCT)".
    std::vector<std::string> kernel_drives;
};

// Which case an advice paragraph is for.
enum class Case : uint8_t {
    any,
    in_update_mode,      // the run ended after the drive took update mode
    forced_past,         // /Z carried the run past a failed identity check
    kernel_drives,       // the kernel drives CD/DVD drives (their nodes follow)
    search_left,         // the search was left at its prompt
    found_drive,         // the search found a TALVORN drive ({ID} in the text is its ID)
    other_maker,         // the drives that answered are of other makers or models
    verified_only,       // a verify-only run found no difference
    unverified_flash,    // the flash of a CPU type whose ROM cannot be read back
    unverified_dumped,   // the same, and ROMREAD.DAT holds the dump
    flash_done,          // the drive confirmed the flash
    flash_failed,        // the drive did not confirm the flash
    flash_overdue,       // the drive had not ended the flash within its bound
};

// For a status, the first paragraph whose case holds is the one.
struct Advice {
    int status;
    uint8_t programs;  // Program bits
    Case when;
    const char* text;  // what happened, the drive's state, what to do
};

// Words of `text` in lines of at most `width` columns, each line ending in
// '\n'. A word longer than a line stands alone on its line.
std::string wrap(const std::string& text, size_t width);

// What follows the transcript on standard error after a run that ended with
// `status`: the file that could not be opened and why, then the paragraph
// that fits what happened. It begins at the beginning of a line (see
// on_line_of_its_own). After success, empty unless something done needs
// the owner: a verify-only run, a flash that could not be verified.
std::string what_now(int status, Program program, const Happened& happened = {});

// Text for standard error that begins at the beginning of a line: when the
// standard output's last byte was no line end, a line end first.
std::string on_line_of_its_own(const std::string& text, bool out_at_line_start);

}  // namespace zorim_app
