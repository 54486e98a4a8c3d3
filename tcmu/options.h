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
    model::DriveSettings drive;
};

struct OptionsOutcome {
    bool run = false;  // false: exit at once with `status`
    int status = 0;
    std::string out;   // text for standard output (--help)
    std::string err;   // text for standard error
};

// How long the kernel lets the server hold one command before it fails it
// (seconds): longer than the drive's flash, so that the drive, as a real one
// does, answers in its own time and the initiator's bound is the one that
// shows.
uint32_t command_time_out_s(const model::DriveSettings& drive);

// Parses the arguments (without the program name). SETTINGS are zorim-sim's
// `--drive` settings without the position, in one or more arguments.
OptionsOutcome parse_options(const std::vector<std::string>& args, Options* opts);

}  // namespace tcmu
