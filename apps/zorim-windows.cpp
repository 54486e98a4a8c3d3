// zorim.exe: the program under Windows, on a drive that Windows drives,
// through SCSI pass-through.
#include <windows.h>

#include <string>

#include "CONST.h"
#include "front.h"
#include "front_main.h"
#include "spti_list.h"
#include "spti_lock.h"
#include "spti_transport.h"
#include "statuses.h"
#include "windows_backend.h"

namespace {

void put(int stream, const std::string& text)
{
    HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD w = 0;
    const std::string lines = win_host::windows_lines(text.data(), text.size());
    if (!lines.empty()) WriteFile(h, lines.data(), DWORD(lines.size()), &w, nullptr);
}

// A refusal before the program runs.
int refuse(const win_host::Outcome& o)
{
    put(2, zorim_app::shown_message(o.message) + zorim_app::what_now(o.status, zorim_app::ON_WINDOWS));
    return o.status;
}

// Drives are named by letter or device path.
bool names_windows_drive(const char* arg) { return !win_host::device_path(arg).empty(); }

// Reads what Windows knows and the drives' identification only.
std::string drive_list() { return win_host::format_device_list(win_host::list_cd_devices()); }

int run_without_drive(int argc, char** argv);
int open_and_run(int argc, char** argv);

const host_common::FrontEnd kFront{
    zorim_app::ON_WINDOWS, put, drive_list, names_windows_drive,
    // The program's rule for the first argument names channels, which Windows refuses.
    "the first argument names the drive: D: or \\\\.\\CdRom0", run_without_drive, open_and_run,
};

int run_program(win_host::SptdTransport* passthru, int argc, char** argv)
{
    using namespace win_host;
    WindowsOptions opt;
    host_common::run_options(kFront, console_takes_screen_codes(opt.out), &opt);
    WindowsBackend backend(opt);
    backend.use_passthru(passthru);
    return host_common::run_program(kFront, backend, argc, argv);
}

int run_without_drive(int argc, char** argv) { return run_program(nullptr, argc, argv); }

int open_and_run(int argc, char** argv)
{
    using namespace win_host;

    // There is no port access under Windows: a channel argument, or none, is
    // refused before anything is opened.
    if (argc < 2 || !names_windows_drive(argv[1]))
        return refuse({EXIT_PORTS, "zorim: Windows gives no access to the IDE ports; name the drive first, as in\n"
                                   "  zorim D: /H FILE.HEX\n(zorim --list shows the CD/DVD drives).\n"});

    HeldDrive held;
    Outcome hold = hold_drive(argv[1], &held);
    if (hold.status != 0) return refuse(hold);

    SptdTransport transport(held.handle, held.limits);
    int status = run_program(&transport, argc, argv);
    release_drive(&held);
    return status;
}

}  // namespace

int main(int argc, char** argv) { return host_common::front_main(kFront, argc, argv); }
