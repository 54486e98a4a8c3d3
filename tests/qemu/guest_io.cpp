// Guest side of two QEMU devices: the parallel port at 0x378, whose writes
// QEMU's trace shows (the marks between scenarios), and isa-debug-exit at
// 0xF4, where writing V ends QEMU with exit status V * 2 + 1.
//
// Reads "PORT VALUE" lines from standard input, writes each value to its
// port and answers "ok" once it is done. The ports are opened at start, so a
// kernel lockdown that a scenario sets later cannot take them away.
#include <sys/io.h>

#include <cstdio>

#include "port_io.h"

int main()
{
    constexpr unsigned kMark = 0x378;
    constexpr unsigned kExit = 0xF4;
    if (ioperm(kMark, 1, 1) != 0 || ioperm(kExit, 1, 1) != 0) {
        std::perror("zorim-guest-io: ioperm");
        return 1;
    }
    int port, value;
    while (std::scanf("%i %i", &port, &value) == 2) {
        if (port != int(kMark) && port != int(kExit)) {
            std::fprintf(stderr, "zorim-guest-io: port 0x%X is not one of mine\n", port);
            return 1;
        }
        linux_host::port_outb(static_cast<unsigned short>(port), static_cast<unsigned char>(value));
        std::puts("ok");
        std::fflush(stdout);
    }
    return 0;
}
