// The program's record of a run, read for the advice after it.
#pragma once

#include "ZORIM.h"
#include "statuses.h"

namespace zorim_app {

inline Happened happened_in_run()
{
    Happened h;
    h.update_mode = run_facts.update_mode;
    h.forced_past = run_facts.forced_past;
    h.search_left = run_facts.search_left;
    h.other_maker = run_facts.other_maker;
    h.found_id = run_facts.found_id;
    h.verified_only = run_facts.verified_only;
    h.unverified_flash = run_facts.unverified_flash;
    h.dumped = run_facts.dumped;
    h.flash = Happened::Flash(uint8_t(run_facts.flash));
    if (run_facts.unopened != nullptr) {
        h.unopened = run_facts.unopened;
        h.unopened_errno = run_facts.unopened_errno;
    }
    return h;
}

}  // namespace zorim_app
