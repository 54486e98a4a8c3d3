// Constants shared across the program.
#pragma once

#include <cstdint>

// Image buffer: 0x220 blocks of 512 bytes.
constexpr uint32_t IMAGE_BUF_SIZE = 0x44000;
constexpr int16_t IMAGE_BUF_BLOCKS = 0x220;
constexpr int16_t FILL_ERASED = 0xFF;

// Banner: Ver.1.08A
constexpr int16_t ZORIM_VERSION = 1;
constexpr int16_t ZORIM_REVISION = 8;
constexpr char ZORIM_LETTER = 'A';

// Channel bases and drive selects.
constexpr int16_t CH_PRIMARY = 0x1F0;
constexpr int16_t CH_SECONDARY = 0x170;
constexpr int16_t CH_THIRD = 0x168;
constexpr int16_t CH_FOURTH = 0x1E0;
constexpr int16_t CH_FIFTH = 0x110;
constexpr int16_t CH_SIXTH = 0x120;
constexpr int16_t DRV_MASTER = 0x00;
constexpr int16_t DRV_SLAVE = 0x10;

// Exit statuses of the program, its front ends, backends and zorim-sim: the one
// place each is numbered (cli/statuses.cpp says what each means and what to do
// after it). They are part of the command-line contract: scripts rely on them,
// so never renumber.
enum ExitStatus : int {
    EXIT_DONE = 0,            // everything asked for was done
    EXIT_WINDOWS = 1,         // refused under Windows
    EXIT_CMDLINE = 2,         // command line illegal
    EXIT_NO_INPUT = 3,        // a key was awaited, but standard input had ended
    EXIT_NO_TARGET = 4,       // no drive of the maker, drive absent, declined or unsupported
    EXIT_UPDATE_MODE = 5,     // update mode refused
    EXIT_ROM_ID = 6,          // ROM identity not recognised
    EXIT_IMAGE = 7,           // firmware file unreadable or refused
    EXIT_TRANSFER = 8,        // a block transfer failed; no flash command was sent
    EXIT_FLASH = 9,           // the flash command failed
    EXIT_VERIFY = 10,         // verification found a difference or could not read
    EXIT_VERIFY_UNSUPPORTED = 11,  // verify-only run on a CPU type that cannot be verified
    EXIT_DUMP = 12,           // the ROM dump is incomplete or ROMREAD.DAT could not be written
    EXIT_GONE = 13,           // the drive did not answer the final identification
    EXIT_NO_BUFFER = 14,      // the image buffer cannot be allocated
    EXIT_USAGE = 64,          // zorim-sim, zorim-mkfw: an error in their own options
    EXIT_PORTS = 70,          // the channel's ports, or the drive's node, cannot be opened (real hardware)
    EXIT_CHANNEL_BUSY = 71,   // a kernel driver owns the channel (real hardware)
    EXIT_IN_USE = 72,         // the named drive is mounted or held by another program (real hardware)
    EXIT_NOT_CD = 73,         // the named node is not a SCSI CD/DVD device (real hardware)
    EXIT_MACHINE = 74,        // DOS: the processor faulted; zorim-sim, zorim-mkfw: a file could not be written
    EXIT_HANGUP = 129,        // stopped by SIGHUP, or its console window closed
    EXIT_BREAK = 130,         // stopped by Ctrl-C (or Ctrl-Break)
    EXIT_TERM = 143,          // stopped by SIGTERM
};
