/*
 * Process exit, integer parsing, absolute values and environment lookup. exit and abort are
 * [[noreturn]], so no code runs after a call to either.
 */
#pragma once
#include <stddef.h>
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
extern "C" {
[[noreturn]] void exit(int status);
[[noreturn]] void abort();
int atoi(const char* s);
long strtol(const char* s, char** end, int base);
unsigned long strtoul(const char* s, char** end, int base);
int abs(int v);
long labs(long v);
char* getenv(const char* name);
}
