#include "front_main.h"

#include <cstdlib>

#include "CONST.h"
#include "front.h"
#include "happened.h"
#include "screen_codes.h"

namespace host_common {

int front_main(const FrontEnd& fe, int argc, char** argv)
{
    // --help and the like: as root they must never start an update.
    zorim_app::Front front = zorim_app::zorim_front(argc, argv, fe.program);
    switch (front.action) {
    case zorim_app::Front::HELP:
    case zorim_app::Front::VERSION: fe.put(1, front.text); return EXIT_DONE;
    case zorim_app::Front::LIST: fe.put(1, fe.drive_list()); return EXIT_DONE;
    case zorim_app::Front::REFUSE: fe.put(2, front.text); return EXIT_CMDLINE;
    case zorim_app::Front::RUN: break;
    }
    // A command line the program refuses opens nothing: the program only says so.
    if (cmdline_fault(argc, argv, fe.names_drive).arg != 0) return fe.run_without_drive(argc, argv);
    return fe.open_and_run(argc, argv);
}

std::string after_failure(const FrontEnd& fe, int status)
{
    return zorim_app::what_now(status, fe.program, zorim_app::happened_in_run());
}

void run_options(const FrontEnd& fe, bool takes_codes, CoreOptions* opt)
{
    opt->screen_codes = screen_codes_wanted(takes_codes, std::getenv("NO_COLOR"), std::getenv("CLICOLOR_FORCE"));
    opt->after_end = [&fe](int status) { return after_failure(fe, status); };
}

int run_program(const FrontEnd& fe, BackendCore& backend, int argc, char** argv)
{
    backend.install();
    int status = zorim_main(argc, argv);
    backend.shutdown();
    // A refused command line: say which argument breaks which rule.
    CmdlineFault fault = cmdline_fault(argc, argv, fe.names_drive);
    if (fault.arg == 1 && fe.first_arg_rule != nullptr) fault.rule = fe.first_arg_rule;
    if (status == EXIT_CMDLINE && fault.arg != 0)
        fe.put(2, zorim_app::cmdline_refusal("zorim", fault.arg, argv[fault.arg], fault.rule));
    fe.put(2, after_failure(fe, status));
    return status;
}

}  // namespace host_common
