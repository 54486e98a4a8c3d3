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
    h.flash = Happened::Flash(uint8_t(run_facts.flash));
    if (run_facts.unopened != nullptr) {
        h.unopened = run_facts.unopened;
        h.unopened_errno = run_facts.unopened_errno;
    }
    return h;
}

}  // namespace zorim_app
