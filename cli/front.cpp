/*
 * Builds the text that zorim's command line shows before any drive is reached: version lines, a
 * first pass over the arguments that answers or refuses GNU-style options, refusal lines that show
 * an argument without letting it drive a terminal, and the help page. zorim_front runs before the
 * program's own argument reading, and its Front tells the caller what to print and where. The help
 * text ends with the exit-status rows of status_table() from statuses.cpp for the chosen program,
 * wrapped to 79 columns.
 */
#include "front.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CONST.h"
#include "shown_name.h"
#include "statuses.h"

namespace zorim_app {

// The literals join at compile time, so ZORIM_PACKAGE_VERSION has to expand to a string literal.
std::string version_line(const char* program) { return std::string(program) + " " ZORIM_PACKAGE_VERSION "\n"; }

// Takes version_line's text without its newline and adds the banner revision. With ZORIM_VERSION
// 1, ZORIM_REVISION 8 and ZORIM_LETTER 'A' the tail is " (ZORIM.EXE Ver.1.08A)\n"; snprintf cuts
// anything past 47 characters.
std::string program_version_line(const char* program)
{
    char revision[48];
    std::snprintf(revision, sizeof revision, " (ZORIM.EXE Ver.%d.%02d%c)\n", ZORIM_VERSION, ZORIM_REVISION, ZORIM_LETTER);
    std::string line = version_line(program);
    return line.substr(0, line.size() - 1) + revision;
}

// Arguments are checked left to right and the first match returns. "zorim --bad --help" is refused
// at --bad, while "zorim /3 --help" gives the help. --list only sets a flag, so "zorim --list /3"
// reaches the end of the loop and is refused there. A default Front means RUN with empty text.
Front zorim_front(int argc, char* const* argv, Program program)
{
    const char* usage = program == ON_WINDOWS ? "zorim DRIVE [OPTION] [FILE]" : "zorim [CHANNEL] [OPTION] [FILE]";
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return {Front::HELP, zorim_help(program)};
        if (std::strcmp(a, "--version") == 0) return {Front::VERSION, program_version_line("zorim")};
        if (std::strcmp(a, "--list") == 0) {
            list = true;
            continue;
        }
        // A single dash is refused only in the first argument, so a later "-x" (a file name, say)
        // goes to the program. A bare "-" in first place is refused too.
        if (std::strncmp(a, "--", 2) == 0 || (i == 1 && a[0] == '-'))
            return {Front::REFUSE, "zorim: unknown option '" + std::string(a) +
                                       "'; usage: " + usage + ", or zorim --help\n"};
    }
    // --list is answered only when it is the one argument (argc 2).
    if (!list) return {};
    if (argc == 2) return {Front::LIST, ""};
    return {Front::REFUSE, "zorim: --list takes no other argument; usage: zorim --list, or zorim --help\n"};
}

// Copies at most 64 bytes of the argument. Control bytes, bytes from 0x7F up and the backslash
// itself become \xHH, so a typed "\x41" shows as "\x5Cx41" and cannot be mistaken for an escape.
// For example, "a<TAB>b" is shown as "a\x09b".
std::string cmdline_refusal(const char* program, int arg, const char* text, const char* rule)
{
    // As typed, but no byte of it can drive a terminal; a long one is cut.
    constexpr size_t kShown = 64;
    std::string shown;
    size_t n = 0;
    for (; text[n] != '\0' && n < kShown; ++n) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += char(c);
        }
    }
    // The loop stops at the terminator or at 64 bytes. A byte still there means the argument was
    // cut, which the "..." marks.
    if (text[n] != '\0') shown += "...";
    return std::string(program) + ": argument " + std::to_string(arg) + " '" + shown + "': " + rule + "\n";
}

// Splits the text at each '\n', passes each piece through shown_name_as and puts the newlines
// back, so line ends survive while every other byte is shown as shown_name.h shows names.
std::string shown_message(const std::string& text)
{
    std::string shown;
    size_t from = 0;
    // The bound from <= size also handles the piece after the last newline, even when it is empty.
    // For that piece, find gives npos, min turns it into size, and end + 1 passes size, which ends
    // the loop. "a\nb\n" yields the pieces "a", "b" and "".
    for (size_t end; from <= text.size(); from = end + 1) {
        end = std::min(text.find('\n', from), text.size());
        shown += shown_name_as<std::string>(text.substr(from, end - from).c_str());
        if (end < text.size()) shown += '\n';
    }
    return shown;
}

// The Windows and Linux pages differ in the usage, the drive/channel table and /F, then share the
// other options, the status list and the closing notes.
std::string zorim_help(Program program)
{
    const bool windows = program == ON_WINDOWS;
    std::string s;
    if (windows)
        s = "Usage: zorim DRIVE [FILE]\n"
            "       zorim DRIVE OPTION FILE\n"
            "       zorim --list | --help | -h | --version\n"
            "Updates the firmware of a TALVORN K2-K4 ATAPI DVD-ROM drive through Windows'\n"
            "SCSI pass-through. Run it from an administrator prompt. The default FILE is\n"
            "UPDATE.HEX (Intel HEX). --list shows the CD/DVD drives Windows knows.\n"
            "\n"
            "DRIVE (the first argument):\n"
            "  D:, \\\\.\\D:, \\\\.\\CdRom0   the drive, by its letter or device path; it is\n"
            "                         locked for the whole run\n"
            "  /0 to /7, /A, none     refused (status 70): Windows gives no port access\n"
            "  anything else          refused (status 2)\n"
            "\n"
            "OPTION (with three arguments, the second):\n"
            "  /F               fast mode (no effect through pass-through)\n";
    else
        s = "Usage: zorim [CHANNEL [FILE]]\n"
            "       zorim CHANNEL OPTION FILE\n"
            "       zorim --list | --help | -h | --version\n"
            "Updates the firmware of a TALVORN K2-K4 ATAPI DVD-ROM drive, through the\n"
            "kernel's SCSI pass-through when CHANNEL is the drive's /dev node, or through\n"
            "the I/O ports of its IDE channel. Needs root; run it with sudo. FILE (Intel\n"
            "HEX) comes only after a CHANNEL; without one it is UPDATE.HEX. --list shows\n"
            "the CD/DVD drives the kernel knows and their nodes.\n"
            "\n"
            "CHANNEL (the first argument):\n"
            "  /0  /1           0x1F0 master / slave\n"
            "  /2  /3           0x170 master / slave\n"
            "  /4 /5 /6 /7      0x168, 0x1E0, 0x110, 0x120 master\n"
            "  /A (alone)       search IDs 1-3, take the first TALVORN drive without asking\n"
            "  /dev/sgN, /dev/srN, or a link to one: that drive, through the kernel\n"
            "  none             search IDs 1-3 and ask for the target\n"
            "  anything else    refused (status 2)\n"
            "  Search IDs 1, 2, 3 are the primary slave, the secondary master and the\n"
            "  secondary slave. At the prompt, Esc, q, n or Ctrl-C ends the run; only a\n"
            "  TALVORN drive that the search found is taken, and with two or more found,\n"
            "  only by its ID (other keys are ignored).\n"
            "\n"
            "OPTION (with three arguments, the second):\n"
            "  /F               fast mode: the packet follows the PACKET command at once\n"
            "                   (ignored through the kernel)\n";
    // These option rows and the start of the exit-status list are the same for both programs.
    s +=
        "  /H               dump the ROM to ROMREAD.DAT after the verification (128 KB,\n"
        "                   256 KB for CPU type 0; a block not read is left out);\n"
        "                   a ROMREAD.DAT that cannot be written ends the run before\n"
        "                   update mode (status 12)\n"
        "  /S, /T           test modes: a drive of another maker goes on after its\n"
        "                   refusal line, which stands as a warning\n"
        "  /V, /v           verify only: no transfer and no flash command (the drive is\n"
        "                   left in update mode: power-cycle it afterwards)\n"
        "  /Z               force: go on after a failed ROM identity check (a ROM\n"
        "                   identity the program does not know still ends the run)\n"
        "  anything else    refused (status 2), as are more than three arguments\n"
        "\n"
        "Exit status:\n"
        "  0    everything asked for was done\n";
    // Only rows whose program mask includes this program are listed. For status 2 the lead is "  2
    // " (7 columns), the meaning is wrapped to 72 so that no line passes 79, and each continuation
    // line is indented by the same width in spaces.
    for (const StatusText& row : status_table()) {
        if (!(row.programs & program)) continue;
        std::string num = std::to_string(row.status);
        std::string lead = "  " + num + std::string(5 - num.size(), ' ');
        std::string lines = wrap(row.meaning, 79 - lead.size());
        for (size_t at = 0; at < lines.size();) {
            // wrap ends every line with '\n', so find always finds one here and end moves past it.
            // A meaning that wraps to nothing adds no lines.
            size_t end = lines.find('\n', at) + 1;
            s += lead + lines.substr(at, end - at);
            lead.assign(lead.size(), ' ');
            at = end;
        }
    }
    s += "After a failure, a paragraph on standard error says what state the drive is\n"
         "in and what to do next.\n"
         "\n";
    // Only the notes on screen sequences and where the manual is differ between the two programs.
    if (windows)
        s += "Screen sequences (colours, clear screen, bell) are written only to a console\n"
             "that takes them (Windows 10 and later); NO_COLOR drops them, CLICOLOR_FORCE=1\n"
             "keeps them.\n"
             "\n"
             "The manuals: zorim.html and owner-manual.md in the zip's manual folder\n";
    else
        s += "Screen sequences (colours, clear screen, bell) are written only to a terminal;\n"
             "NO_COLOR drops them, CLICOLOR_FORCE=1 keeps them.\n"
             "\n"
             "The manual: man zorim\n";
    return s;
}

}  // namespace zorim_app
