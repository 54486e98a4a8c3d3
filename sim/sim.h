// zorim-sim: the program run on the virtual PC.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CONST.h"
#include "drive_settings.h"
#include "machine.h"

namespace sim {

// Exit statuses of zorim-sim itself, by what they mean to the simulator.
constexpr int SIM_NO_KEY = EXIT_NO_INPUT;  // the program waited for a key and none was left
constexpr int SIM_USAGE = EXIT_USAGE;      // an error in zorim-sim's own options
constexpr int SIM_WRITE = EXIT_MACHINE;    // a drive's rom-out= could not be written after the run

struct SimConfig {
    vpc::MachineConfig machine;
    std::vector<model::DriveSettings> drives;
    std::string trace_file;  // one line per packet command a drive accepted
    std::vector<std::string> program_args;
};

struct ParseOutcome {
    bool run = false;     // false: exit at once with `status`
    int status = 0;
    std::string out;      // text for standard output (--help, --version)
    std::string err;      // text for standard error
};

// Parses zorim-sim's command line (without the program name).
ParseOutcome parse_args(const std::vector<std::string>& args, SimConfig* cfg);

// The parts of the PC that the program changes while it runs and must leave
// as it found them.
struct MachineState {
    HostIsr int08 = nullptr;   // interrupt 08h vector
    uint16_t pit_divisor = 0;  // PIT channel 0 (0 means 65,536)
    uint8_t pic_mask = 0;      // master 8259 mask register
    bool operator==(const MachineState&) const = default;
};

// Runs the program on a fresh virtual PC. Console bytes go to `console`;
// messages of the simulator itself to `err`, and after a failure of the
// program what to do about it. Returns the exit status.
// `start` and `end`, when given, receive the machine's state before the
// program starts and after it has returned (or was stopped).
int run(const SimConfig& cfg, const std::function<void(const char*, size_t)>& console,
        std::string* err, MachineState* start = nullptr, MachineState* end = nullptr);

struct SimResult {
    int status = 0;
    std::string out;
    std::string err;
    MachineState start, end;
};

// Parse and run in one, capturing everything (for tests).
SimResult run_sim(const std::vector<std::string>& args);

}  // namespace sim
