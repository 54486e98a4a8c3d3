// zorim: the program on a real PC under Linux, driving the IDE channel's ports.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ZORIM.h"
#include "front.h"
#include "hw_access.h"
#include "linux_backend.h"
#include "statuses.h"

namespace {

void put(int fd, const std::string& text)
{
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

std::string after_failure(int status) { return zorim_app::what_now(status, zorim_app::ON_LINUX); }

int refuse(const linux_host::Outcome& o)
{
    put(2, o.message + after_failure(o.status));
    return o.status;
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
    case zorim_app::Front::REFUSE: put(2, front.text); return 2;
    case zorim_app::Front::RUN: break;
    }

    // Ports first, while still root; nothing reaches a port before they are
    // open and known to be free of kernel drivers.
    std::vector<uint16_t> channels = channels_for_args(argc, argv);
    Outcome open = open_channel_ports(channels, real_system());
    if (open.status != 0) return refuse(open);

    // The firmware file and ROMREAD.DAT belong to the user who ran sudo.
    Outcome drop = drop_sudo_rights(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"));
    if (drop.status != 0) return refuse(drop);

    LinuxOptions opt;
    opt.screen_codes = screen_codes_wanted(isatty(opt.out_fd), std::getenv("NO_COLOR"), std::getenv("CLICOLOR_FORCE"));
    opt.after_end = after_failure;
    LinuxBackend backend(opt);
    for (uint16_t base : channels) backend.allow_ports(channel_ports(base));
    backend.install();
    int status = zorim_main(argc, argv);
    backend.shutdown();
    put(2, after_failure(status));
    return status;
}
