// open() flags that Windows' C library lacks. Windows has no non-blocking
// files, no controlling terminal and no exec; a file that is not a disk file
// is found by fstat on the opened file, as elsewhere. O_NOFOLLOW is carried
// out by the wide open (wide_names.cpp): no reparse point is followed, and a
// reparse point or a file of more than one name is refused (ELOOP). Every
// open asks for O_CLOEXEC, which here also keeps the bytes as they are (no
// CR LF translation), as on POSIX systems.
#pragma once
#include_next <fcntl.h>

#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000  // a bit the C library does not use
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC (O_NOINHERIT | O_BINARY)
#endif
#ifndef F_GETFL
#define F_GETFL 3
#define F_SETFL 4
// The flags above leave nothing to change on an open file.
inline int fcntl(int, int, ...) { return 0; }
#endif
