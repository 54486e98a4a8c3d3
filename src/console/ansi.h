// Console output and ANSI screen control.
#pragma once

#include <cstddef>
#include <cstdint>

// Formatted output to the console (the program's printf).
int zprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text from the drive or a file, as it is printed: at most `len` bytes of
// `src`, up to a NUL, each byte as itself when it is printable ASCII
// (0x20-0x7E) and '.' otherwise, so that no outside byte reaches the
// terminal as a control. `dst` holds len + 1 bytes; returns `dst`.
char* shown_text(char* dst, const void* src, size_t len);

// Prints a name that came from outside (the firmware file's, as typed) with
// every byte outside printable ASCII as \xHH (see shown_name.h).
void zprint_name(const char* name);

void tcls();
void def_color();
void ansibeep();
void str_color(int16_t color_no);
void str_red();
void strblue();
void disable_cursor();
void enable_cursor();
