// The program's record of a run, read for the advice after it.
#pragma once

#include "ZORIM.h"
#include "statuses.h"

namespace zorim_app {

inline Happened happened_in_run()
{
    Happened h;
    static_cast<RunFacts&>(h) = run_facts;
    return h;
}

}  // namespace zorim_app
