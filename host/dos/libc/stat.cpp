// fstat() of the DOS build's own C library.
#include <sys/stat.h>

#include "dos.h"

extern "C" int fstat(int fd, struct stat* st)
{
    // IOCTL: the handle's device information; bit 7 tells a device.
    DosRegs r = dos_regs(0x4400);
    r.bx = uint16_t(fd);
    dos_int21(&r);
    if (r.carry()) return -1;
    st->st_mode = (r.dx & 0x80) ? S_IFCHR : S_IFREG;
    return 0;
}
