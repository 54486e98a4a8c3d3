// POSIX calls that Windows' C library lacks, in the forms the programs need.
// Forced into every file of the Windows build.
#pragma once
#ifdef __cplusplus
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>

// A full path by the system's rules (no links to resolve on Windows), of a
// UTF-8 name (wide_names.cpp).
char* zorim_realpath(const char* path, char* resolved);
inline char* realpath(const char* path, char* resolved) { return zorim_realpath(path, resolved); }
// Windows files carry no POSIX mode bits to copy.
inline int fchmod(int, unsigned) { return 0; }
// Written through to the disk.
inline int fsync(int fd) { return _commit(fd); }
#endif
