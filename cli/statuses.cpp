/*
 * Keeps two tables keyed by exit status and a program bitmask: kTable gives the one-line meaning
 * used by the help text and find_status, and kAdvice gives the paragraph shown after a run.
 * what_now takes the facts of a run (Happened), adds a "cannot open" line when the run recorded
 * one, picks the first advice row whose status, program and Case all match, fills in its
 * placeholders and wraps it to 76 columns. Because the first match wins, each status lists its
 * narrower Cases before its Case::any row. wrap is the word wrapper shared with the help text in
 * front.cpp.
 */
#include "statuses.h"

#include <algorithm>
#include <cstring>

#include "CONST.h"
#include "shown_name.h"

namespace zorim_app {

namespace {

// Breaks are held from the first image block until the flash command has
// ended, so a break stops a run only outside that stretch.
#define STOPPED_OUTSIDE_THE_FLASH                                                                             \
    "so the run stopped before any image block was sent, or after the drive had refused one. If no "          \
    "\"Now data transfering...\" line is shown, the firmware was not touched; the drive may be in update "    \
    "mode, so power-cycle it before another try. Otherwise the flash was never ordered: power-cycle the "    \
    "drive, then run the update again with the same file."
// The shared macro text is joined to this literal at compile time. The three signal statuses share
// this paragraph when no flash outcome was recorded.
constexpr const char* kStopped =
    "The run was stopped by a signal (129: SIGHUP, 130: Ctrl-C, 143: SIGTERM). Signals wait from the first "
    "image block until the flash command has ended, " STOPPED_OUTSIDE_THE_FLASH;
// Windows ends a process a few seconds after its console is closed, whatever
// it does; a run that ends with 129 was not in the held stretch.
constexpr const char* kStoppedOnWindows =
    "The run was stopped by Ctrl-C or Ctrl-Break (130), or by closing its console window (129). The program "
    "acts on these only before the first image block or after the flash command has ended, "
    STOPPED_OUTSIDE_THE_FLASH;
#undef STOPPED_OUTSIDE_THE_FLASH
// Once the flash command has been sent, a break ends the run after the
// flash's outcome is shown.
#define STOPPED_DURING_THE_FLASH                                                                            \
    "The run was stopped (129: SIGHUP, 130: Ctrl-C or Ctrl-Break, 143: SIGTERM) after the flash command had " \
    "ended; a break during the flash waited for its outcome, shown above. "
// This and the next two paragraphs begin with the same macro text and differ only in what the
// recorded flash outcome means for the owner: done, failed or overdue.
constexpr const char* kStoppedAfterFlash = STOPPED_DURING_THE_FLASH
    "The drive confirmed the flash, but it was not verified. Do not switch the drive off: run the update "
    "again with the same file, which also verifies it.";
constexpr const char* kStoppedAfterFailedFlash = STOPPED_DURING_THE_FLASH
    "The drive did not confirm the flash, so the program cannot tell whether it was programmed. Do not "
    "switch off or reset the drive; run the update again with the same file, at once.";
constexpr const char* kStoppedAfterOverdueFlash = STOPPED_DURING_THE_FLASH
    "The drive had not ended the flash when the program stopped waiting: it may still be programming. Do "
    "not switch it off or reset it; wait until its activity light stops, then run the update again with "
    "the same file.";
#undef STOPPED_DURING_THE_FLASH

// A status can have one row per program mask, as EXIT_PORTS has for ON_LINUX and ON_WINDOWS.
// find_status returns the first row whose mask includes the program, and status_table hands all
// rows in this order to the help text, which keeps those whose mask includes the program.
constexpr StatusText kTable[] = {
    {EXIT_WINDOWS, ON_SIM, "refused: running in a Windows DOS box"},
    {EXIT_CMDLINE, ON_ALL, "the command line is illegal; nothing was opened or sent"},
    {EXIT_NO_INPUT, ON_BOTH, "the program waited for a key, but standard input had ended"},
    {EXIT_NO_TARGET, ON_BOTH, "no TALVORN drive found; the named or chosen drive is absent, of another maker or not "
                              "supported, or the search was left"},
    {EXIT_NO_TARGET, ON_WINDOWS,
     "the named drive is of another maker or not supported, or did not answer its identification"},
    {EXIT_UPDATE_MODE, ON_ALL, "the drive refused update mode"},
    {EXIT_ROM_ID, ON_ALL, "the drive's ROM identity (CPU type) is not recognised"},
    {EXIT_IMAGE, ON_ALL, "the firmware file cannot be read, is corrupted, gave no data, or does not fit the drive"},
    {EXIT_TRANSFER, ON_ALL, "an image block was not accepted; no flash command was sent"},
    {EXIT_FLASH, ON_ALL, "the flash command failed"},
    {EXIT_VERIFY, ON_ALL, "verification found a difference or could not read the ROM"},
    {EXIT_VERIFY_UNSUPPORTED, ON_ALL, "verify-only run on a CPU type whose ROM cannot be verified"},
    {EXIT_DUMP, ON_ALL,
     "ROMREAD.DAT cannot be written (found before update mode), or the ROM dump is incomplete: a read "
     "of the ROM failed, or the file could not be written"},
    {EXIT_GONE, ON_ALL, "the drive did not answer the final identification"},
    {EXIT_NO_BUFFER, ON_ALL, "the image buffer could not be allocated"},
    {EXIT_PORTS, ON_LINUX,
     "the channel's ports, or the named drive's node, cannot be opened; nothing was sent to the drive"},
    {EXIT_PORTS, ON_WINDOWS,
     "no drive named (a channel or none), no such drive, no administrator rights, or the drive's "
     "adapter cannot carry a 32 KB block; nothing was sent to the drive"},
    {EXIT_CHANNEL_BUSY, ON_LINUX, "a kernel driver owns the channel; nothing was sent to the drive"},
    {EXIT_IN_USE, ON_LINUX, "the named drive is mounted or held by another program; nothing was sent to it"},
    {EXIT_IN_USE, ON_WINDOWS, "the named drive is in use by another program; nothing was sent to it"},
    {EXIT_NOT_CD, ON_LINUX, "the named node is not a SCSI CD/DVD drive; nothing was sent to it"},
    {EXIT_NOT_CD, ON_WINDOWS, "the named drive is not a CD/DVD drive; at most its identification was asked for"},
    {EXIT_HANGUP, ON_LINUX, "stopped by SIGHUP"},
    {EXIT_HANGUP, ON_WINDOWS, "stopped by closing its console window"},
    {EXIT_BREAK, ON_LINUX, "stopped by SIGINT (Ctrl-C)"},
    {EXIT_BREAK, ON_WINDOWS, "stopped by Ctrl-C or Ctrl-Break"},
    {EXIT_TERM, ON_LINUX, "stopped by SIGTERM"},
};

// The first row whose status, program and Case all hold is used, so order decides. EXIT_NO_TARGET
// tries search_left, found_drive and other_maker before its Case::any row. The flash-outcome rows
// for 129, 130 and 143 come before their Case::any rows at the end. EXIT_DONE puts
// unverified_dumped before unverified_flash because a dumped run also has unverified_flash set and
// would otherwise never reach the dump advice. EXIT_DONE has no Case::any row, so a plain verified
// success gets no paragraph.
constexpr Advice kAdvice[] = {
    {EXIT_WINDOWS, ON_SIM, Case::any,
     "The program found Windows running and stopped before it touched any drive. Run it from plain DOS."},
    {EXIT_CMDLINE, ON_ALL, Case::any,
     "The command line was not understood, so no drive was touched. The line above names the argument and "
     "the rule it breaks. Check the arguments (the drive, at most one option, the file) and try again."},
    {EXIT_NO_INPUT, ON_SIM, Case::found_drive,
     "The program stopped while it waited for the key that chooses the drive, because the keys given with "
     "--keys had run out. Only identification commands had been sent; the drive is untouched. To update "
     "the TALVORN drive the search found at ID {ID}, give its key (--keys {ID}), or name its position (/{ID}) "
     "or use /A, so that nothing is asked."},
    {EXIT_NO_INPUT, ON_LINUX, Case::found_drive,
     "The program stopped while it waited for the key that chooses the drive, because its input had ended. "
     "Only identification commands had been sent; the drive is untouched. To update the TALVORN drive the "
     "search found at ID {ID}, run zorim from a terminal and press {ID}, or name its position (/{ID}) or use "
     "/A, so that nothing is asked."},
    {EXIT_NO_INPUT, ON_BOTH, Case::any,
     "The program stopped while it waited for the key that chooses the drive, because its keys had run out. "
     "The search found no TALVORN drive (the ID lines above show what answered), so no key would have led "
     "to an update. Only identification commands had been sent. Check that the TALVORN drive is connected "
     "as the primary slave or the secondary master or slave (IDs 1 to 3), its cable and its master/slave "
     "jumper, or name the position it is at (/0 to /7)."},
    {EXIT_NO_TARGET, ON_BOTH, Case::search_left,
     "The update was cancelled at the prompt. Only identification commands were sent; nothing was changed."},
    {EXIT_NO_TARGET, ON_BOTH, Case::found_drive,
     "No drive was updated: the ID chosen holds no TALVORN drive. Only identification commands were sent; "
     "nothing was changed. The search found a TALVORN drive at ID {ID}: choose that one, or name its "
     "position (/{ID})."},
    {EXIT_NO_TARGET, ON_BOTH, Case::other_maker,
     "No drive was updated: the drives that answered (the lines above show them) are of other makers, or "
     "TALVORN models this program does not support. It updates TALVORN K2 to K4 drives only. Only "
     "identification commands were sent; nothing was changed."},
    {EXIT_NO_TARGET, ON_BOTH, Case::any,
     "No drive was updated: no drive answered where the program looked. Only identification commands were "
     "sent. Check the cable, the master/slave jumper and the position you named (a run without a channel "
     "argument searches IDs 1 to 3)."},
    {EXIT_NO_TARGET, ON_WINDOWS, Case::any,
     "No drive was updated: the named drive is of another maker or a model that is not supported, or it did "
     "not answer when asked for its identity. Only identification commands were sent; the drive is untouched. "
     "Check with zorim --list which drive is the TALVORN drive, and name that one."},
    {EXIT_UPDATE_MODE, ON_ALL, Case::any,
     "The drive did not accept the command that prepares it for an update. Its firmware was not touched. "
     "Make sure that no disc is mounted and nothing else uses the drive, power-cycle the drive, and try "
     "again."},
    {EXIT_ROM_ID, ON_ALL, Case::any,
     "The drive is in update mode, but its ROM identity (CPU type) is not one the program knows, or its "
     "ROM could not be read (a red Buffer Read Error above), so no file was loaded and nothing was sent; its "
     "firmware is unchanged. Power-cycle the drive to leave update mode. After a Buffer Read Error, try "
     "again once it is power-cycled. A ROM identity the program does not know gives it no image size, so "
     "it cannot update that drive."},
    {EXIT_IMAGE, ON_ALL, Case::in_update_mode,
     "The firmware file does not fit this drive (the message above says why), which shows only once the "
     "drive is in update mode; nothing of the file was sent, and the drive's firmware is unchanged. "
     "Power-cycle the drive to leave update mode, and try again with the file made for this model."},
    {EXIT_IMAGE, ON_ALL, Case::any,
     "The firmware file could not be used (the message above says why). It was refused before update mode, "
     "at most after the identification: the drive is untouched. Fix the file, or name the right one, and "
     "try again."},
    {EXIT_TRANSFER, ON_ALL, Case::any,
     "The drive refused an image block (the numbers above show the blocks sent). Part of the image is "
     "staged in the drive, but the flash was never ordered. Power-cycle the drive before another try, "
     "then try again with the same file."},
    {EXIT_FLASH, ON_ALL, Case::forced_past,
     "The file does not fit this drive: the identity checks refused it (the red lines above), and /Z sent it "
     "all the same. The drive did not confirm the flash, so the program cannot tell what its flash now "
     "holds. Do not switch off or reset the drive; if the red message above says that it may still be "
     "programming, wait until its activity light stops. Then run the update again without /Z, with the file "
     "made for this drive's model; do not use this file again."},
    {EXIT_FLASH, ON_ALL, Case::flash_overdue,
     "The flash was ordered and the drive took it, but it had not ended it when the program stopped "
     "waiting (the red message above): it may still be programming. Do not switch off or reset the drive; "
     "wait until its activity light stops, then run the update again with the same file."},
    {EXIT_FLASH, ON_ALL, Case::any,
     "The flash was ordered, but the drive did not confirm it (the line above shows what it reported, if "
     "it could). The program cannot tell whether the flash was programmed. Do not switch off or reset the "
     "drive; run the update again with the same file, at once."},
    {EXIT_VERIFY, ON_ALL, Case::forced_past,
     "The file does not fit this drive: the identity checks refused it (the red lines above), and /Z "
     "carried the run on. The ROM read back differs from the file, or could not be read. Do not switch off "
     "the drive: run the update again now, without /Z, with the file made for this drive's model."},
    {EXIT_VERIFY, ON_ALL, Case::any,
     "The ROM read back differs from the file, or could not be read (the Block lines above show where). "
     "After an update this means the drive was flashed but the flash is not verified: do not switch off "
     "the drive, and run the update again with the same file. In a verify-only run (/V) nothing was "
     "written: the drive holds other firmware than the file; power-cycle it to leave update mode."},
    {EXIT_VERIFY_UNSUPPORTED, ON_ALL, Case::any,
     "Nothing was written. The drive's CPU type does not let its ROM be verified, so a verify-only run "
     "cannot check it. Power-cycle the drive to leave update mode."},
    {EXIT_DUMP, ON_ALL, Case::in_update_mode,
     "Everything asked for before the dump was done, as the lines above show; only the dump to ROMREAD.DAT "
     "is incomplete. Make sure the current directory is writable and has room, and that ROMREAD.DAT in it "
     "is a plain file or absent; power-cycle the drive, and run again with /H if you need the dump."},
    {EXIT_DUMP, ON_ALL, Case::any,
     "ROMREAD.DAT cannot be written in the current directory (the line above says why), so the run stopped "
     "before update mode: nothing was sent beyond the identification, and the drive is untouched. Run from a "
     "directory you can write to, where ROMREAD.DAT is a plain file or absent, and try again."},
    {EXIT_GONE, ON_ALL, Case::any,
     "Everything asked for was done, as the lines above show, but the drive did not answer when asked for "
     "its identity at the end. Power-cycle the drive and check that it is recognised with the new "
     "revision."},
    {EXIT_NO_BUFFER, ON_ALL, Case::any,
     "The program could not get the memory for the image buffer and stopped before it touched any drive. "
     "Free some memory and try again."},
    // The nodes follow the text.
    {EXIT_PORTS, ON_LINUX, Case::kernel_drives,
     "Nothing was sent to the drive; it is untouched. Do what the message above says: run zorim as root "
     "(sudo), and on a kernel in lockdown (as under Secure Boot) or without port access name the drive's "
     "node instead of its channel: that way needs no port. The kernel drives these CD/DVD drives; to "
     "update one, name its node (sudo zorim NODE FILE):"},
    {EXIT_PORTS, ON_LINUX, Case::any,
     "Nothing was sent to the drive; it is untouched. Do what the message above says: run zorim as root "
     "(sudo), name a node that exists (zorim --list shows them), and on a kernel in lockdown (as under "
     "Secure Boot) or without port access name the drive's node instead of its channel: that way needs "
     "no port."},
    {EXIT_PORTS, ON_WINDOWS, Case::any,
     "Nothing was sent to the drive; it is untouched. Do what the message above says: name a CD/DVD drive "
     "that exists first, by its letter (D:) or its device path (\\\\.\\CdRom0), as zorim --list shows them, "
     "and run zorim from an administrator prompt (Command Prompt, Run as administrator). A drive whose adapter "
     "cannot carry a 32 KB block cannot be updated through that adapter."},
    {EXIT_CHANNEL_BUSY, ON_LINUX, Case::any,
     "Nothing was sent to the drive; it is untouched. Name the drive's node instead (zorim --list shows "
     "it), or release the channel from the kernel's driver as the message above says, then try again; "
     "bind the driver again (or reboot) afterwards."},
    {EXIT_IN_USE, ON_LINUX, Case::any,
     "Nothing was sent to the drive; it is untouched. Unmount the disc in it, or end the program that "
     "holds it (another zorim?), then try again."},
    {EXIT_IN_USE, ON_WINDOWS, Case::any,
     "Nothing was sent to the drive; it is untouched. Close the programs that use the drive (players, burning "
     "software, another zorim), then try again."},
    {EXIT_NOT_CD, ON_LINUX, Case::any,
     "Nothing was sent to any drive. Name the drive's /dev/sgN or /dev/srN; zorim --list shows them."},
    {EXIT_NOT_CD, ON_WINDOWS, Case::any,
     "No drive was changed: at most the named one was asked for its identification. Name the CD/DVD drive "
     "by its letter (D:) or its device path (\\\\.\\CdRom0); zorim --list shows them."},
    // Windows ends the process soon after its console is closed: no 129 there.
    {EXIT_HANGUP, ON_LINUX, Case::flash_done, kStoppedAfterFlash},
    {EXIT_HANGUP, ON_LINUX, Case::flash_failed, kStoppedAfterFailedFlash},
    {EXIT_HANGUP, ON_LINUX, Case::flash_overdue, kStoppedAfterOverdueFlash},
    {EXIT_BREAK, ON_LINUX | ON_WINDOWS, Case::flash_done, kStoppedAfterFlash},
    {EXIT_BREAK, ON_LINUX | ON_WINDOWS, Case::flash_failed, kStoppedAfterFailedFlash},
    {EXIT_BREAK, ON_LINUX | ON_WINDOWS, Case::flash_overdue, kStoppedAfterOverdueFlash},
    {EXIT_TERM, ON_LINUX, Case::flash_done, kStoppedAfterFlash},
    {EXIT_TERM, ON_LINUX, Case::flash_failed, kStoppedAfterFailedFlash},
    {EXIT_TERM, ON_LINUX, Case::flash_overdue, kStoppedAfterOverdueFlash},
    // After success: what the owner still has to know.
    {EXIT_DONE, ON_ALL, Case::verified_only,
     "Nothing was written: a verify-only run (/V) compares the drive's ROM with the file and sends no "
     "image. The drive stays in update mode until it is power-cycled: switch it off and on before you use "
     "it."},
    {EXIT_DONE, ON_ALL, Case::unverified_dumped,
     "The flash was not verified by the program: the ROM of this drive's CPU type cannot be read back for "
     "a comparison. Check that the revision on the line after \"New Drive Firmware Revision\" is the "
     "file's, and compare ROMREAD.DAT (the ROM as a hex listing) with the file."},
    {EXIT_DONE, ON_ALL, Case::unverified_flash,
     "The flash was not verified by the program: the ROM of this drive's CPU type cannot be read back for "
     "a comparison. Check that the revision on the line after \"New Drive Firmware Revision\" is the "
     "file's. For a closer look, a run with /H (which flashes the file again) also writes the ROM to "
     "ROMREAD.DAT as a hex listing, to compare with the file."},
    {EXIT_HANGUP, ON_LINUX, Case::any, kStopped},
    {EXIT_HANGUP, ON_WINDOWS, Case::any, kStoppedOnWindows},
    {EXIT_BREAK, ON_LINUX, Case::any, kStopped},
    {EXIT_BREAK, ON_WINDOWS, Case::any, kStoppedOnWindows},
    {EXIT_TERM, ON_LINUX, Case::any, kStopped},
};

// Maps each Case to the fact of the run it needs. unverified_dumped needs both an unverified flash
// and a dump. found_drive counts ID 0 as nothing found. The final false is reached only for a
// value outside the listed enumerators.
bool holds(Case when, const Happened& h)
{
    switch (when) {
    case Case::any: return true;
    case Case::in_update_mode: return h.update_mode;
    case Case::forced_past: return h.forced_past;
    case Case::kernel_drives: return !h.kernel_drives.empty();
    case Case::search_left: return h.search_left;
    case Case::found_drive: return h.found_id != 0;
    case Case::other_maker: return h.other_maker;
    case Case::verified_only: return h.verified_only;
    case Case::unverified_flash: return h.unverified_flash;
    case Case::unverified_dumped: return h.unverified_flash && h.dumped;
    case Case::flash_done: return h.flash == Happened::Flash::done;
    case Case::flash_failed: return h.flash == Happened::Flash::failed;
    case Case::flash_overdue: return h.flash == Happened::Flash::overdue;
    }
    return false;
}

}  // namespace

// The whole of kTable in declaration order; the help text filters it by program.
std::span<const StatusText> status_table() { return kTable; }

// Returns the first row listed for this program, or nullptr when the status has none. what_now
// uses this to hold back advice for a status the program does not list.
const StatusText* find_status(int status, Program program)
{
    for (const StatusText& row : kTable)
        if (row.status == status && (row.programs & program) != 0) return &row;
    return nullptr;
}

// A greedy wrap on spaces: a run of spaces counts as one break, each line ends in '\n', and a word
// longer than width stands unbroken on a line of its own. Text of spaces only, or empty text,
// gives an empty result. With width 10, "ab cd efgh ij" gives "ab cd efgh\nij\n", because a line
// of exactly 10 characters is allowed.
std::string wrap(const std::string& text, size_t width)
{
    std::string out, line;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        // The last word has no space after it, so npos is held to the text's end.
        size_t end = std::min(text.find(' ', start), text.size());
        std::string word = text.substr(start, end - start);
        pos = end;
        // The empty-line check keeps a first word longer than width from being preceded by an
        // empty line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += line + '\n';
    return out;
}

// Builds what goes on standard error after a run: an optional "cannot open" line, then a blank
// line, a heading with the status and the wrapped advice. When there is neither, the result is
// empty.
std::string what_now(int status, Program program, const Happened& happened)
{
    std::string out;
    // The "cannot open" line appears only after a failed run that recorded a name. An errno of 0
    // means the name opened but was not a regular file. The name passes through shown_name, so its
    // bytes are escaped like any outside name.
    if (happened.unopened != nullptr && *happened.unopened != '\0' && status != 0) {
        out = std::string(program == ON_SIM ? "zorim-sim" : "zorim") + ": cannot open ";
        shown_name(happened.unopened, [&](const char* s, size_t n) { out.append(s, n); });
        out += std::string(": ") +
               (happened.unopened_errno != 0 ? std::strerror(happened.unopened_errno) : "not a regular file") + "\n";
    }
    const Advice* advice = nullptr;
    for (const Advice& a : kAdvice)
        if (a.status == status && (a.programs & program) != 0 && holds(a.when, happened)) {
            advice = &a;
            break;
        }
    // A nonzero status needs both an advice row and a meaning row for this program, or only the
    // "cannot open" line is returned. Status 0 needs no meaning row.
    if (advice == nullptr || (status != 0 && find_status(status, program) == nullptr)) return out;
    std::string text = advice->text;
    // For kernel_drives the nodes are added after the text, as in "...(sudo zorim NODE FILE):
    // /dev/sr0, /dev/sg1.", the first after a space and the rest after commas.
    if (advice->when == Case::kernel_drives) {
        for (size_t i = 0; i < happened.kernel_drives.size(); ++i)
            text += (i ? ", " : " ") + happened.kernel_drives[i];
        text += ".";
    }
    // Every "{ID}" is replaced by the found ID. With found_id 2, "--keys {ID}" becomes "--keys 2".
    // The search restarts from the start each time, and the loop ends because a decimal number
    // never contains "{ID}".
    for (size_t at; (at = text.find("{ID}")) != std::string::npos;) text.replace(at, 4, std::to_string(happened.found_id));
    return out + "\nWhat now (exit status " + std::to_string(status) + "):\n" + wrap(text, 76);
}

// Adds a newline in front only when the text is non-empty and the output is not already at a line
// start, so a message never shares a line with earlier output.
std::string on_line_of_its_own(const std::string& text, bool out_at_line_start)
{
    return text.empty() || out_at_line_start ? text : "\n" + text;
}

}  // namespace zorim_app
