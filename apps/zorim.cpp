// zorim: the program on a real PC under Linux, driving the IDE channel's
// ports, or a drive that the kernel drives, through SCSI pass-through.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CONST.h"
#include "ZORIM.h"
#include "front_main.h"
#include "hw_access.h"
#include "linux_backend.h"
#include "sg_hold.h"
#include "sg_list.h"
#include "sg_transport.h"
#include "statuses.h"

namespace {

constexpr const char* kSysfs = "/sys";

void put(int fd, const std::string& text)
{
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

// A refusal before the program runs. When the ports or a node cannot be
// opened, the drives that the kernel drives can be named by their nodes.
int refuse(const linux_host::Outcome& o)
{
    zorim_app::Happened h;
    if (o.status == EXIT_PORTS)
        for (const linux_host::CdDrive& d : linux_host::list_cd_drives(kSysfs))
            if (!d.sr.empty() || !d.sg.empty())
                h.kernel_drives.push_back((d.sr.empty() ? d.sg : d.sr) + " (" + d.vendor + " " + d.product + ")");
    put(2, o.message + zorim_app::what_now(o.status, zorim_app::ON_LINUX, h));
    return o.status;
}

// Drives that the kernel drives are named by their node.
bool names_dev_node(const char* arg) { return std::strncmp(arg, "/dev/", 5) == 0; }

// Reads sysfs only: no command goes to any drive.
std::string drive_list() { return linux_host::format_drive_list(linux_host::list_cd_drives(kSysfs)); }

int run_without_drive(int argc, char** argv);
int open_and_run(int argc, char** argv);

const host_common::FrontEnd kFront{
    zorim_app::ON_LINUX, put, drive_list, names_dev_node, nullptr, run_without_drive, open_and_run,
};

int run_program(linux_host::SgTransport* passthru, const std::vector<uint16_t>& channels, int argc, char** argv,
                linux_host::HeldDrive* held = nullptr)
{
    using namespace linux_host;
    LinuxOptions opt;
    opt.held = held;
    host_common::run_options(kFront, isatty(opt.out_fd), &opt);
    LinuxBackend backend(opt);
    for (uint16_t base : channels) backend.allow_ports(channel_ports(base));
    backend.use_passthru(passthru);
    return host_common::run_program(kFront, backend, argc, argv);
}

int run_without_drive(int argc, char** argv) { return run_program(nullptr, {}, argc, argv); }

// The drive named by a node: held for the whole run, nothing else talks to it.
int run_passthru(int argc, char** argv)
{
    using namespace linux_host;
    // Until the drive is released, a closed output pipe must not end the
    // process: its exit would close the nodes itself, and may hang there.
    std::signal(SIGPIPE, SIG_IGN);
    HeldDrive held;
    Outcome hold = hold_drive(argv[1], kSysfs, real_node_system(), &held);
    if (hold.status != 0) return refuse(hold);
    const char* sudo_uid = std::getenv("SUDO_UID");
    // The sg node's interface answers only the credentials it was opened
    // with; after the change to the sudo user every command would fail.
    if (held.through_sg() && sudo_will_drop(sudo_uid)) {
        std::string note = release_and_say(&held);
        return refuse({EXIT_PORTS, "zorim: the drive of " + std::string(argv[1]) + " has no block node (/dev/srN), and"
                                   " the kernel refuses\n       its sg node to zorim once it runs on as the sudo"
                                   " user. Load the CD/DVD driver\n       (modprobe sr_mod), or run zorim as root"
                                   " without that change (sudo env -u SUDO_UID zorim ...).\n" + note});
    }
    Outcome drop = drop_sudo_rights(sudo_uid, std::getenv("SUDO_GID"), std::getenv("SUDO_USER"), true);
    if (drop.status != 0) {
        drop.message += release_and_say(&held);
        return refuse(drop);
    }

    SgTransport transport(held.command_fd(), held.through_sg() ? real_sg_write_read : real_sg_ioctl);
    int status = run_program(&transport, {}, argc, argv, &held);
    put(2, release_and_say(&held));
    return status;
}

int open_and_run(int argc, char** argv)
{
    using namespace linux_host;

    if (argc > 1 && names_dev_node(argv[1])) return run_passthru(argc, argv);

    // Ports first, while still root; nothing reaches a port before they are
    // open and known to be free of kernel drivers.
    std::vector<uint16_t> channels = channels_for_args(argc, argv);
    Outcome open = open_channel_ports(channels, real_system(), [](uint16_t base, const Claim& c) {
        return passthru_hint(drives_on_channel(list_cd_drives(kSysfs), c.device, base));
    });
    if (open.status != 0) return refuse(open);

    // The firmware file and ROMREAD.DAT belong to the user who ran sudo.
    Outcome drop = drop_sudo_rights(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"), std::getenv("SUDO_USER"));
    if (drop.status != 0) return refuse(drop);

    return run_program(nullptr, channels, argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return host_common::front_main(kFront, argc, argv); }
