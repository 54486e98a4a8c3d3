// zorim-tcmu's command line.
#pragma once

#include <string>
#include <vector>

#include "drive_settings.h"

namespace tcmu {

constexpr int TCMU_USAGE = 64;    // an error in the options or settings
constexpr int TCMU_NOPERM = 77;   // not root
constexpr int TCMU_KERNEL = 69;   // the kernel lacks a module or refused a step
constexpr int TCMU_WRITE = 74;    // writing `rom-out=` or the trace failed

struct Options {
    std::string trace_file;
    std::string name = "zorim";
    vpc::DriveSettings drive;
};

struct OptionsOutcome {
    bool run = false;  // false: exit at once with `status`
    int status = 0;
    std::string out;   // text for standard output (--help)
    std::string err;   // text for standard error
};

// Parses the arguments (without the program name). SETTINGS are zorim-sim's
// `--drive` settings without the position, in one or more arguments.
OptionsOutcome parse_options(const std::vector<std::string>& args, Options* opts);

}  // namespace tcmu
