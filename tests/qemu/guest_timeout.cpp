// Guest side of the check of a real libata timeout: one READ(10) of a 2 KiB
// block through the program's SG_IO transport, with the timeout given, on a
// drive whose every read takes longer. Prints how the transport judged it:
//   delivered=D timed_out=T status=0xSS sense=KK/AA/QQ took_ms=N
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sg_transport.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zorim-guest-timeout NODE TIMEOUT_MS\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // As the program does: the sg node's own interface, SG_IO on a block node.
    linux_host::SgTransport t(fd, S_ISCHR(st.st_mode) ? linux_host::real_sg_write_read : linux_host::real_sg_ioctl);
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    static uint8_t block[2048];
    auto start = std::chrono::steady_clock::now();
    HostPassThruResult r = t.run(HostPassThru{cdb, 10, HostXferDir::in, block, sizeof block,
                                              uint32_t(std::strtoul(argv[2], nullptr, 10))});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("delivered=%d timed_out=%d status=0x%02x sense=%02X/%02X/%02X took_ms=%lld\n", r.delivered,
                r.timed_out, r.status, r.sense[2] & 0x0F, r.sense[12], r.sense[13], (long long)took.count());
    return 0;
}
