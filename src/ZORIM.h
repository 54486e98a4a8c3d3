// Run settings and the program's entry.
#pragma once

#include <cstdint>

#include "host.h"
#include "run_facts.h"

// Run settings (start values are given by the start-up).
extern int16_t test_mode;
extern int16_t force_mode;
extern int16_t fast_mode;
extern int16_t vrfy_only;
extern int16_t vrfy_on;
extern int16_t nokeyin;
extern int16_t chk_on;
extern int16_t _no_ata;
extern int16_t cmb_hex;

extern int16_t address;  // channel base in use
extern int16_t drive;    // drive select in use: 0x00 master, 0x10 slave
extern char filename[256];
extern FarPtr bptr;      // the image buffer

// What makes a command line illegal: the argument (counted from 1) and the
// rule that it breaks; arg 0 when the line is legal.
struct CmdlineFault {
    int16_t arg = 0;
    const char* rule = nullptr;
};

// Tells whether an argument names a drive the way its host names drives
// (a device node, a drive letter).
using NamesDrive = bool (*)(const char* arg);

// Judges a command line before anything acts on it. `names_drive`: where the
// host takes a drive's name as the first argument, which names it takes;
// nullptr where drives are named by their channel only.
CmdlineFault cmdline_fault(int argc, char* const* argv, NamesDrive names_drive);

// What this run did beyond its exit status (run_facts.h).
extern RunFacts run_facts;

// Notes a file that could not be opened, and errno's reason.
void note_unopened(const char* name, int err);

// Reads the command line into `address`, `drive`, `filename` and the option's
// setting; false (after its message) when it is illegal.
bool read_command_line(int argc, char** argv, int16_t* hex_w);

int16_t chk_windows();
int16_t chk_dosver();

// The program's entry: returns the process exit status (see CONST.h).
int zorim_main(int argc, char** argv);

// Zeroes the state that a process starts with, so that one process can run
// the program more than once (tests, the fault matrix).
void zorim_reset_state();
