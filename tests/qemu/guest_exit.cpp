// Guest side of QEMU's isa-debug-exit device: writing V to its port ends QEMU
// with exit status V * 2 + 1. Usage: zorim-guest-exit V
#include <sys/io.h>

#include <cstdio>
#include <cstdlib>

#include "port_io.h"

int main(int argc, char** argv)
{
    constexpr unsigned short kPort = 0xF4;
    if (argc != 2) {
        std::fputs("usage: zorim-guest-exit VALUE\n", stderr);
        return 2;
    }
    if (ioperm(kPort, 1, 1) != 0) {
        std::perror("zorim-guest-exit: ioperm");
        return 1;
    }
    linux_host::port_outb(kPort, static_cast<unsigned char>(std::strtoul(argv[1], nullptr, 0)));
    std::fputs("zorim-guest-exit: QEMU has no isa-debug-exit device\n", stderr);
    return 1;
}
