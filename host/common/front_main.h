// zorim's main where it runs beside a system (Linux, Windows): what the two
// front ends do alike around each system's own opening of the drive.
#pragma once

#include <string>

#include "ZORIM.h"
#include "backend_core.h"
#include "statuses.h"

namespace host_common {

// What a system's zorim supplies.
struct FrontEnd {
    zorim_app::Program program;
    // Text to standard output (1) or standard error (2), with the system's line ends.
    void (*put)(int stream, const std::string& text);
    // What --list shows.
    std::string (*drive_list)();
    // Whether an argument names a drive the way the system names drives.
    NamesDrive names_drive;
    // The rule shown when the first argument is refused; nullptr: the program's.
    const char* first_arg_rule;
    // The program with no drive, for a command line it refuses.
    int (*run_without_drive)(int argc, char** argv);
    // Opens what the command line names and runs the program on it.
    int (*open_and_run)(int argc, char** argv);
};

// --help and the like are answered, and a command line that the program
// refuses is run with no drive, before anything is opened; every other
// command line goes to open_and_run.
int front_main(const FrontEnd& fe, int argc, char** argv);

// The advice after a run that ended with `status`.
std::string after_failure(const FrontEnd& fe, int status);

// The backend's options for a run: screen sequences as NO_COLOR and
// CLICOLOR_FORCE say for an output that takes them (`takes_codes`), and the
// advice after a run that the backend itself ends.
void run_options(const FrontEnd& fe, bool takes_codes, CoreOptions* opt);

// The program on `backend`, installed for the run; then the rule a refused
// command line breaks and the advice that its status asks for.
int run_program(const FrontEnd& fe, BackendCore& backend, int argc, char** argv);

}  // namespace host_common
