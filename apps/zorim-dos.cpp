// ZORIM.EXE: the program on DOS.
#include "ZORIM.h"

extern "C" int dos_program_main(int argc, char** argv) { return zorim_main(argc, argv); }
