// POSIX calls that Windows' C library lacks, in the forms the programs need.
// Forced into every file of the Windows build.
#pragma once
#ifdef __cplusplus
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>

// A full path by the system's rules (no links to resolve on Windows).
inline char* realpath(const char* path, char* resolved) { return _fullpath(resolved, path, 260); }
// Windows files carry no POSIX mode bits to copy.
inline int fchmod(int, unsigned) { return 0; }
// Written through to the disk.
inline int fsync(int fd) { return _commit(fd); }
#endif
