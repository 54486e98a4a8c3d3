// zorim: the program on a real PC under Linux, driving the IDE channel's
// ports, or a drive that the kernel drives, through SCSI pass-through.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CONST.h"
#include "ZORIM.h"
#include "front.h"
#include "happened.h"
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

std::string after_failure(int status)
{
    return zorim_app::what_now(status, zorim_app::ON_LINUX, zorim_app::happened_in_run());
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

int run_program(linux_host::SgTransport* passthru, const std::vector<uint16_t>& channels, int argc, char** argv,
                linux_host::HeldDrive* held = nullptr)
{
    using namespace linux_host;
    LinuxOptions opt;
    opt.held = held;
    opt.screen_codes = screen_codes_wanted(isatty(opt.out_fd), std::getenv("NO_COLOR"), std::getenv("CLICOLOR_FORCE"));
    opt.after_end = after_failure;
    LinuxBackend backend(opt);
    for (uint16_t base : channels) backend.allow_ports(channel_ports(base));
    backend.use_passthru(passthru);
    backend.install();
    int status = zorim_main(argc, argv);
    backend.shutdown();
    // A refused command line: say which argument breaks which rule.
    CmdlineFault fault = cmdline_fault(argc, argv, names_dev_node);
    if (status == EXIT_CMDLINE && fault.arg != 0)
        put(2, zorim_app::cmdline_refusal("zorim", fault.arg, argv[fault.arg], fault.rule));
    put(2, after_failure(status));
    return status;
}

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

}  // namespace

int main(int argc, char** argv)
{
    using namespace linux_host;

    // --help and the like are answered before anything is opened: as root
    // they must never start an update.
    zorim_app::Front front = zorim_app::zorim_front(argc, argv);
    switch (front.action) {
    case zorim_app::Front::HELP:
    case zorim_app::Front::VERSION: put(1, front.text); return 0;
    // Reads sysfs only: no command goes to any drive.
    case zorim_app::Front::LIST: put(1, format_drive_list(list_cd_drives(kSysfs))); return 0;
    case zorim_app::Front::REFUSE: put(2, front.text); return 2;
    case zorim_app::Front::RUN: break;
    }

    // A command line the program refuses opens nothing: the program only says so.
    if (cmdline_fault(argc, argv, names_dev_node).arg != 0) return run_program(nullptr, {}, argc, argv);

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
