// errno of the DOS build's own C library: the reasons its calls give.
#pragma once
extern "C" int errno;
#define ENOENT 2
#define EIO 5
#define ENXIO 6
#define EACCES 13
#define EEXIST 17
#define EISDIR 21
#define EMFILE 24
#define ELOOP 40
