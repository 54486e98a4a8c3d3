// zorim: the program on a real PC under Linux, driving the IDE channel's
// ports, or a drive that the kernel drives, through SCSI pass-through.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ZORIM.h"
#include "hw_access.h"
#include "linux_backend.h"
#include "sgio.h"

namespace {

constexpr const char* kSysfs = "/sys";

int refuse(const linux_host::Outcome& o)
{
    ssize_t ignored = ::write(2, o.message.data(), o.message.size());
    (void)ignored;
    return o.status;
}

int run_program(linux_host::LinuxBackend& backend, int argc, char** argv)
{
    backend.install();
    int status = zorim_main(argc, argv);
    backend.shutdown();
    return status;
}

// The drive named by a node: held for the whole run, nothing else talks to it.
int run_passthru(int argc, char** argv)
{
    using namespace linux_host;
    HeldDrive held;
    Outcome hold = hold_drive(argv[1], kSysfs, real_node_system(), &held);
    if (hold.status != 0) return refuse(hold);
    Outcome drop = drop_sudo_rights(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"), true);
    if (drop.status != 0) return refuse(drop);

    SgTransport transport(held.sg_fd);
    LinuxBackend backend;
    backend.use_passthru(&transport);
    return run_program(backend, argc, argv);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace linux_host;

    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        std::string list = format_drive_list(list_cd_drives(kSysfs));
        ssize_t ignored = ::write(1, list.data(), list.size());
        (void)ignored;
        return 0;
    }
    if (argc > 1 && std::strncmp(argv[1], "/dev/", 5) == 0) return run_passthru(argc, argv);

    // Ports first, while still root; nothing reaches a port before they are
    // open and known to be free of kernel drivers.
    std::vector<uint16_t> channels = channels_for_args(argc, argv);
    Outcome open = open_channel_ports(channels, real_system(), [](uint16_t base, const Claim& c) {
        return passthru_hint(drives_on_channel(list_cd_drives(kSysfs), c.device, base));
    });
    if (open.status != 0) return refuse(open);

    // The firmware file and ROMREAD.DAT belong to the user who ran sudo.
    Outcome drop = drop_sudo_rights(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"));
    if (drop.status != 0) return refuse(drop);

    LinuxBackend backend;
    for (uint16_t base : channels) backend.allow_ports(channel_ports(base));
    return run_program(backend, argc, argv);
}
