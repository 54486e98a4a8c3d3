// zorim: the program on a real PC under Linux, driving the IDE channel's ports.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ZORIM.h"
#include "hw_access.h"
#include "linux_backend.h"

namespace {

int refuse(const linux_host::Outcome& o)
{
    ssize_t ignored = ::write(2, o.message.data(), o.message.size());
    (void)ignored;
    return o.status;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace linux_host;

    // Ports first, while still root; nothing reaches a port before they are
    // open and known to be free of kernel drivers.
    std::vector<uint16_t> channels = channels_for_args(argc, argv);
    Outcome open = open_channel_ports(channels, real_system());
    if (open.status != 0) return refuse(open);

    // The firmware file and ROMREAD.DAT belong to the user who ran sudo.
    Outcome drop = drop_sudo_rights(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"));
    if (drop.status != 0) return refuse(drop);

    LinuxBackend backend;
    for (uint16_t base : channels) backend.allow_ports(channel_ports(base));
    backend.install();
    int status = zorim_main(argc, argv);
    backend.shutdown();
    return status;
}
