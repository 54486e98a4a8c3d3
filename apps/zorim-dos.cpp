// ZORIM.EXE: the program on DOS.
#include <cstdio>

#include "CONST.h"
#include "ZORIM.h"
#include "shown_name.h"

extern "C" int dos_program_main(int argc, char** argv)
{
    int status = zorim_main(argc, argv);
    // A refused command line: which argument breaks which rule.
    CmdlineFault fault = cmdline_fault(argc, argv, nullptr);
    if (status == EXIT_CMDLINE && fault.arg != 0) {
        std::fprintf(stderr, "\nZORIM: argument %d '", int(fault.arg));
        shown_name(argv[fault.arg], [](const char* s, size_t n) { std::fwrite(s, 1, n, stderr); });
        std::fprintf(stderr, "': %s\n", fault.rule);
    }
    return status;
}
