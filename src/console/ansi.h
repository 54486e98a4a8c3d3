// Console output and ANSI screen control.
#pragma once

#include <cstdint>

// Formatted output to the console (the program's printf).
int zprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void tcls();
void def_color();
void ansibeep();
void str_color(int16_t color_no);
void str_red();
void strblue();
void disable_cursor();
void enable_cursor();
