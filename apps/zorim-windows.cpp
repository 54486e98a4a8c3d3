// zorim.exe: the program under Windows, on a drive that Windows drives,
// through SCSI pass-through.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ZORIM.h"
#include "front.h"
#include "spti.h"
#include "statuses.h"
#include "windows_backend.h"

namespace {

void put(DWORD which, const std::string& text)
{
    HANDLE h = GetStdHandle(which);
    DWORD w = 0;
    if (!text.empty()) WriteFile(h, text.data(), DWORD(text.size()), &w, nullptr);
}

std::string after_failure(int status) { return zorim_app::what_now(status, zorim_app::ON_LINUX); }

// The refusals before the run say themselves what to do (the advice after
// them is about Linux's nodes and rights).
int refuse(const win_host::Outcome& o)
{
    put(STD_ERROR_HANDLE, o.message);
    return o.status;
}

// There is no port access under Windows: a channel argument, or none, is
// refused before anything is opened.
bool names_a_channel(int argc, char** argv) { return argc < 2 || argv[1][0] == '/'; }

}  // namespace

int main(int argc, char** argv)
{
    using namespace win_host;

    zorim_app::Front front = zorim_app::zorim_front(argc, argv);
    switch (front.action) {
    case zorim_app::Front::HELP:
    case zorim_app::Front::VERSION: put(STD_OUTPUT_HANDLE, front.text); return 0;
    // Reads what Windows knows and the drives' identification only.
    case zorim_app::Front::LIST: put(STD_OUTPUT_HANDLE, format_device_list(list_cd_devices())); return 0;
    case zorim_app::Front::REFUSE: put(STD_ERROR_HANDLE, front.text); return 2;
    case zorim_app::Front::RUN: break;
    }

    if (names_a_channel(argc, argv))
        return refuse({70, "zorim: Windows gives no access to the IDE ports; name the drive first, as in\n"
                           "  zorim D: /H FILE.HEX\n(zorim --list shows the CD/DVD drives).\n"});

    HeldDrive held;
    Outcome hold = hold_drive(argv[1], &held);
    if (hold.status != 0) return refuse(hold);

    SptdTransport transport(held.handle, held.limits);
    WindowsOptions opt;
    opt.screen_codes = linux_host::screen_codes_wanted(console_takes_screen_codes(opt.out), std::getenv("NO_COLOR"),
                                                       std::getenv("CLICOLOR_FORCE"));
    opt.after_end = after_failure;
    WindowsBackend backend(opt);
    backend.use_passthru(&transport);
    backend.install();
    int status = zorim_main(argc, argv);
    backend.shutdown();
    release_drive(&held);
    put(STD_ERROR_HANDLE, after_failure(status));
    return status;
}
