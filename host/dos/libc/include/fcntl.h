// open() of the DOS build's own C library. DOS has no links, no exec and no
// controlling terminal, so the flags for them mean nothing here.
#pragma once
#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_ACCMODE 0x0003
#define O_CREAT 0x0100
#define O_TRUNC 0x0200
#define O_EXCL 0x0400
#define O_APPEND 0x0800
#define O_BINARY 0x8000
#define O_NOFOLLOW 0
#define O_CLOEXEC 0
#define O_NOCTTY 0
#define O_NONBLOCK 0  // no FIFOs: an open never waits
extern "C" int open(const char* name, int flags, ...);
