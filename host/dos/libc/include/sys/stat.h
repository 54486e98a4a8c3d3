// fstat() of the DOS build's own C library: a handle is a device or a file;
// DOS opens no directory and has no FIFOs.
#pragma once
#define S_IFMT 0xF000
#define S_IFCHR 0x2000
#define S_IFREG 0x8000
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
struct stat {
    unsigned st_mode;
};
extern "C" int fstat(int fd, struct stat* st);
