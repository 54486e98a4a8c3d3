// ZORIM.EXE: the program on DOS.
#include <cstdio>

#include "CONST.h"
#include "ZORIM.h"

extern "C" int dos_program_main(int argc, char** argv)
{
    int status = zorim_main(argc, argv);
    // A refused command line: which argument breaks which rule.
    CmdlineFault fault = cmdline_fault(argc, argv, nullptr);
    if (status == EXIT_CMDLINE && fault.arg != 0)
        std::fprintf(stderr, "\nZORIM: argument %d '%s': %s\n", int(fault.arg), argv[fault.arg], fault.rule);
    return status;
}
