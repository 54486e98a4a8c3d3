// What a run of the program did beyond its exit status: the program keeps
// the record, and the front ends read it for the advice after the run.
#pragma once

#include <cstdint>

// How the flash command ended, if it was sent.
enum class FlashEnd : uint8_t { not_sent, done, failed, overdue };

struct RunFacts {
    bool update_mode = false;              // the drive accepted update mode
    FlashEnd flash = FlashEnd::not_sent;   // its outcome as the transcript shows it
    bool forced_past = false;              // /Z carried the run past an identity check that failed
    const char* unopened = nullptr;        // a file that could not be opened, or nullptr
    int unopened_errno = 0;                // why: its errno, or 0 when it is not a regular file
    bool search_left = false;              // the search was left at its prompt
    bool other_maker = false;              // a drive of another maker (or an unsupported model) answered
    int16_t found_id = 0;                  // the first TALVORN drive the search found (1-3), or 0
    bool verified_only = false;            // a verify-only run found no difference
    bool unverified_flash = false;         // a flash of a CPU type whose ROM cannot be read back
    bool dumped = false;                   // ROMREAD.DAT holds the whole dump
};
