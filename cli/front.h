// What the programs' command lines share: the version, and the GNU-style
// options that zorim answers before it touches any port.
#pragma once

#include <string>

#include "statuses.h"

namespace zorim_app {

// "NAME VERSION\n", the one version of every program of the package.
std::string version_line(const char* program);
// The same for a program that runs ZORIM, with the revision its banner shows:
// "zorim 1.0.0 (ZORIM.EXE Ver.1.08A)\n".
std::string program_version_line(const char* program);

struct Front {
    enum Action { RUN, HELP, VERSION, LIST, REFUSE } action = RUN;
    std::string text;  // HELP, VERSION: for standard output; REFUSE: for standard error
};

// zorim's reading of its arguments before the program's own: --help or -h
// and --version wherever they stand; --list alone. Any other argument that
// begins with "--", and a first argument that begins with "-", are refused,
// as is --list beside other arguments. The first of these in order decides.
// Everything else (DOS-style "/x", file names, device paths) is the program's.
// `program` chooses the help text and the usage line.
Front zorim_front(int argc, char* const* argv, Program program = ON_LINUX);

// The line on standard error that says why the program refuses its command
// line: "PROGRAM: argument N 'TEXT': RULE", the argument shown harmlessly.
std::string cmdline_refusal(const char* program, int arg, const char* text, const char* rule);

// A message for standard error that may hold names from outside (a node, a
// drive letter as typed): every byte outside printable ASCII but its line
// ends as \xHH, as shown_name.h shows names.
std::string shown_message(const std::string& text);

// The usage text of zorim --help, for zorim (ON_LINUX) or zorim.exe (ON_WINDOWS).
std::string zorim_help(Program program = ON_LINUX);

}  // namespace zorim_app
