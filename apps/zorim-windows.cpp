// zorim.exe: the program under Windows, on a drive that Windows drives,
// through SCSI pass-through.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CONST.h"
#include "ZORIM.h"
#include "front.h"
#include "happened.h"
#include "spti_list.h"
#include "spti_lock.h"
#include "spti_transport.h"
#include "statuses.h"
#include "windows_backend.h"

namespace {

void put(DWORD which, const std::string& text)
{
    HANDLE h = GetStdHandle(which);
    DWORD w = 0;
    const std::string lines = win_host::windows_lines(text.data(), text.size());
    if (!lines.empty()) WriteFile(h, lines.data(), DWORD(lines.size()), &w, nullptr);
}

std::string after_failure(int status)
{
    return zorim_app::what_now(status, zorim_app::ON_WINDOWS, zorim_app::happened_in_run());
}

// A refusal before the program runs.
int refuse(const win_host::Outcome& o)
{
    put(STD_ERROR_HANDLE, zorim_app::shown_message(o.message) + zorim_app::what_now(o.status, zorim_app::ON_WINDOWS));
    return o.status;
}

// Drives are named by letter or device path.
bool names_windows_drive(const char* arg) { return !win_host::device_path(arg).empty(); }

int run_program(win_host::SptdTransport* passthru, int argc, char** argv)
{
    using namespace win_host;
    WindowsOptions opt;
    opt.screen_codes = linux_host::screen_codes_wanted(console_takes_screen_codes(opt.out), std::getenv("NO_COLOR"),
                                                       std::getenv("CLICOLOR_FORCE"));
    opt.after_end = after_failure;
    WindowsBackend backend(opt);
    backend.use_passthru(passthru);
    backend.install();
    int status = zorim_main(argc, argv);
    backend.shutdown();
    // A refused command line: say which argument breaks which rule.
    CmdlineFault fault = cmdline_fault(argc, argv, names_windows_drive);
    // The program's rule for the first argument names channels, which Windows refuses.
    if (fault.arg == 1) fault.rule = "the first argument names the drive: D: or \\\\.\\CdRom0";
    if (status == EXIT_CMDLINE && fault.arg != 0)
        put(STD_ERROR_HANDLE, zorim_app::cmdline_refusal("zorim", fault.arg, argv[fault.arg], fault.rule));
    put(STD_ERROR_HANDLE, after_failure(status));
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace win_host;

    zorim_app::Front front = zorim_app::zorim_front(argc, argv, zorim_app::ON_WINDOWS);
    switch (front.action) {
    case zorim_app::Front::HELP:
    case zorim_app::Front::VERSION: put(STD_OUTPUT_HANDLE, front.text); return 0;
    // Reads what Windows knows and the drives' identification only.
    case zorim_app::Front::LIST: put(STD_OUTPUT_HANDLE, format_device_list(list_cd_devices())); return 0;
    case zorim_app::Front::REFUSE: put(STD_ERROR_HANDLE, front.text); return 2;
    case zorim_app::Front::RUN: break;
    }

    // A command line the program refuses opens nothing: the program only says so.
    if (cmdline_fault(argc, argv, names_windows_drive).arg != 0) return run_program(nullptr, argc, argv);

    // There is no port access under Windows: a channel argument, or none, is
    // refused before anything is opened.
    if (argc < 2 || !names_windows_drive(argv[1]))
        return refuse({70, "zorim: Windows gives no access to the IDE ports; name the drive first, as in\n"
                           "  zorim D: /H FILE.HEX\n(zorim --list shows the CD/DVD drives).\n"});

    HeldDrive held;
    Outcome hold = hold_drive(argv[1], &held);
    if (hold.status != 0) return refuse(hold);

    SptdTransport transport(held.handle, held.limits);
    int status = run_program(&transport, argc, argv);
    release_drive(&held);
    return status;
}
