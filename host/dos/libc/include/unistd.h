/*
 * POSIX handle calls with C linkage, defined by the DOS build's library.
 */
#pragma once
#include <stddef.h>
typedef long ssize_t;
extern "C" {
int close(int fd);
ssize_t read(int fd, void* p, size_t n);
ssize_t write(int fd, const void* p, size_t n);
int ftruncate(int fd, long length);
}
