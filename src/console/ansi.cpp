/*
 * Console output: zprintf formats into a stack buffer and hands the text to host_write, and the
 * screen, colour and beep helpers send their ANSI sequences through it.
 */
#include "ansi.h"

#include <cstdarg>
#include <cstdio>

#include "host.h"
#include "shown_name.h"

int zprintf(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    // vsnprintf returns the full length even when it cuts the text short: a 2000-character result
    // writes 1023 bytes yet returns 2000.
    size_t len = size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1;
    host_write(buf, len);
    return n;
}

char* shown_text(char* dst, const void* src, size_t len)
{
    const auto* s = static_cast<const unsigned char*>(src);
    size_t i = 0;
    for (; i < len && s[i] != 0; ++i) dst[i] = s[i] >= 0x20 && s[i] <= 0x7E ? char(s[i]) : '.';
    dst[i] = '\0';
    return dst;
}

void zprint_name(const char* name)
{
    shown_name(name, [](const char* s, size_t n) { host_write(s, n); });
}

void tcls() { zprintf("\x1b[2J"); }
void def_color() { zprintf("\x1b[0m"); }
void ansibeep() { zprintf("\a"); }

void str_color(int16_t color_no)
{
    zprintf("\x1b[0m");
    zprintf("\x1b[%dm", color_no);
}

void str_red()
{
    ansibeep();
    str_color(41);
}

void strblue() { str_color(36); }

// The cursor is left as the console has it.
void disable_cursor() {}
void enable_cursor() {}
