/*
 * Holds every exit status in one table with a one-line meaning and an advice paragraph, and turns
 * a status into the text printed after a run. find_status picks the row of a status whose program
 * bits include the asking program. what_now builds on that row: it adds a heading with the status
 * number and passes the advice through wrap, which fills lines greedily. The table is constant and
 * static, so callers only ever read it.
 */
#include "statuses.h"

#include <algorithm>

namespace zorim_app {

namespace {

// Breaks are held from the first image block until the flash command has
// ended, so a signal stops a run only outside that stretch.
constexpr const char* kStopped =
    "The run was stopped by a signal (129: SIGHUP, 130: Ctrl-C, 143: SIGTERM). Signals wait from the first "
    "image block until the flash command has ended, so the run stopped either before any image block was "
    "sent, or after the flash command had ended. If no \"Now data transfering...\" line is shown, the "
    "firmware was not touched; the drive may be in update mode, so power-cycle it before another try. "
    "Otherwise the flash was ordered but not verified: do not switch the drive off, and run the update "
    "again with the same file.";

// Rows are in ascending status order, each status once. The programs bits decide which binary may
// report a row; for example, 1 applies only to the simulator and 70 to 73 only to Linux. Statuses
// 129, 130 and 143 follow the shell rule of 128 plus the signal number (1, 2, 15), and they share
// the kStopped advice.
constexpr StatusText kTable[] = {
    {1, ON_SIM, "refused: running in a Windows DOS box",
     "The program found Windows running and stopped before it touched any drive. Run it from plain DOS."},
    {2, ON_BOTH, "the command line is illegal; nothing was opened or sent",
     "The command line was not understood, so no drive was touched. The line above names the argument and "
     "the rule it breaks. Check the arguments (channel, at most one option, file) and try again."},
    {3, ON_BOTH, "the program waited for a key, but standard input had ended",
     "The program stopped while it waited for a key (the choice of a drive, or the question before the "
     "update), because its input had ended. Only identification commands had been sent; the drive is "
     "untouched. Run it from a terminal, or name the drive's position (/0 to /7) or use /A, so that nothing "
     "is asked."},
    {4, ON_BOTH, "no TALVORN drive found; the named or chosen drive is absent, of another maker or not "
                 "supported, or the search was left",
     "No drive was updated: no TALVORN drive answered where the program looked, the named or chosen position "
     "is empty or holds a drive of another maker, the search was left at its prompt, or the model is not "
     "supported. Only identification commands were sent; the drive is untouched. Check the cable, the "
     "master/slave jumper and the position you named."},
    {5, ON_BOTH, "the drive refused update mode",
     "The drive did not accept the command that prepares it for an update. Its firmware was not touched. "
     "Make sure that no disc is mounted and nothing else uses the drive, power-cycle the drive, and try "
     "again."},
    {6, ON_BOTH, "the drive's ROM identity (CPU type) is not recognised",
     "The drive is in update mode, but its ROM identity (CPU type) is not one the program knows, so no "
     "file was loaded and nothing was sent; its firmware is unchanged. Power-cycle the drive to leave "
     "update mode. Use /Z only if you are sure that the file is made for this drive."},
    {7, ON_BOTH, "the firmware file cannot be read, is corrupted, gave no data, or does not fit the drive",
     "The firmware file could not be used (the message above says why), so nothing of it was sent; the "
     "drive's firmware is unchanged. A file that cannot be opened or is not a complete, sound file is "
     "refused right after the identification, before the drive is touched: fix the file and try again. A "
     "file that does not fit the drive is found only later, with the drive in update mode: power-cycle the "
     "drive to leave update mode, check that the file is made for this model, and try again."},
    {8, ON_BOTH, "an image block was not accepted; no flash command was sent",
     "The drive refused an image block (the numbers above show the blocks sent). Part of the image is "
     "staged in the drive, but the flash was never ordered. Power-cycle the drive before another try, "
     "then try again with the same file."},
    {9, ON_BOTH, "the flash command failed",
     "The flash was ordered, but the drive did not confirm it (the line above shows what it reported, if "
     "it could). The program cannot tell whether the flash was programmed. Do not switch off or reset the "
     "drive. If the red message above says that it may still be programming, wait until its activity "
     "light stops; then run the update again with the same file. Otherwise run it again now."},
    {10, ON_BOTH, "verification found a difference or could not read the ROM",
     "The ROM read back differs from the file, or could not be read (the Block lines above show where). "
     "After an update this means the drive was flashed but the flash is not verified: do not switch off "
     "the drive, and run the update again with the same file. In a verify-only run (/V) nothing was "
     "written: the drive holds other firmware than the file; power-cycle it to leave update mode."},
    {11, ON_BOTH, "verify-only run on a CPU type whose ROM cannot be verified",
     "Nothing was written. The drive's CPU type does not let its ROM be read back, so a verify-only run "
     "cannot check it. Power-cycle the drive to leave update mode."},
    {12, ON_BOTH, "the ROM dump is incomplete: a read of the ROM failed, or ROMREAD.DAT could not be written",
     "Everything asked for before the dump was done, as the lines above show; only the dump to ROMREAD.DAT "
     "is incomplete. Make sure the current directory is writable and has room, power-cycle the drive, and "
     "run again with /H if you need the dump."},
    {13, ON_BOTH, "the drive did not answer the final identification",
     "Everything asked for was done, as the lines above show, but the drive did not answer when asked for "
     "its identity at the end. Power-cycle the drive and check that it is recognised with the new "
     "revision."},
    {14, ON_BOTH, "the image buffer could not be allocated",
     "The program could not get the memory for the image buffer and stopped before it touched any drive. "
     "Free some memory and try again."},
    {70, ON_LINUX, "the channel's ports, or the named drive's node, cannot be opened; nothing was sent to the drive",
     "Nothing was sent to the drive; it is untouched. Do what the message above says: run zorim as root "
     "(sudo), name a node that exists (zorim --list shows them), and on a kernel in lockdown (as under "
     "Secure Boot) name the drive's node instead of its channel."},
    {71, ON_LINUX, "a kernel driver owns the channel; nothing was sent to the drive",
     "Nothing was sent to the drive; it is untouched. Name the drive's node instead (zorim --list shows "
     "it), or release the channel from the kernel's driver as the message above says, then try again; "
     "bind the driver again (or reboot) afterwards."},
    {72, ON_LINUX, "the named drive is mounted or held by another program; nothing was sent to it",
     "Nothing was sent to the drive; it is untouched. Unmount the disc in it, or end the program that "
     "holds it (another zorim?), then try again."},
    {73, ON_LINUX, "the named node is not a SCSI CD/DVD drive; nothing was sent to it",
     "Nothing was sent to any drive. Name the drive's /dev/sgN or /dev/srN; zorim --list shows them."},
    {129, ON_LINUX, "stopped by SIGHUP", kStopped},
    {130, ON_LINUX, "stopped by SIGINT (Ctrl-C)", kStopped},
    {143, ON_LINUX, "stopped by SIGTERM", kStopped},
};

}  // namespace

// The span views the static array itself, so it stays valid for the whole program and costs no
// copy.
std::span<const StatusText> status_table() { return kTable; }

const StatusText* find_status(int status, Program program)
{
    // This is a linear scan that returns the first row matching both the status and the program
    // bit. A status that exists only for another program gives nullptr: find_status(1, ON_LINUX)
    // finds row 1 but its bits are ON_SIM, so it returns nullptr.
    for (const StatusText& row : kTable)
        if (row.status == status && (row.programs & program) != 0) return &row;
    return nullptr;
}

std::string wrap(const std::string& text, size_t width)
{
    std::string out, line;
    size_t pos = 0;
    while (pos < text.size()) {
        // Runs of spaces are skipped, so repeated spaces collapse to one. Only ' ' separates
        // words; any other character, including '\n', stays inside a word.
        size_t start = text.find_first_not_of(' ', pos);
        // Trailing spaces end the loop here, so they add nothing. Empty or all-space text returns
        // "".
        if (start == std::string::npos) break;
        // When no space follows, find gives npos and min clamps the end to the text's size, so the
        // last word is taken whole.
        size_t end = std::min(text.find(' ', start), text.size());
        std::string word = text.substr(start, end - start);
        pos = end;
        // Flush the line when adding a separator and the word would pass the width. Example with
        // width 10 and "aaaa bbbb cc": "aaaa bbbb" is 9 wide, and 9+1+2=12 > 10, so it is emitted
        // and "cc" starts the next line. An empty line is never flushed, so an over-long word
        // lands alone on its line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Emit the last partial line, which the loop never flushes.
    if (!line.empty()) out += line + '\n';
    return out;
}

std::string what_now(int status, Program program)
{
    const StatusText* row = find_status(status, program);
    // Success gives no advice, and neither does a status that is unknown to this program or whose
    // row has no advice.
    if (status == 0 || row == nullptr || row->what_now == nullptr) return "";
    // The two leading newlines set the paragraph apart from the transcript above it. The advice is
    // wrapped at 76 columns.
    return "\n\nWhat now (exit status " + std::to_string(status) + "):\n" + wrap(row->what_now, 76);
}

}  // namespace zorim_app
