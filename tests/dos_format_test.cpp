// The DOS build's own formatter (host/dos/libc/format.cpp) against the C
// library's printf: the program's transcripts on DOS are its output.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "format.h"

namespace {

// Collects the characters the formatter emits, in order, so the whole result can be compared as
// one string.
struct StringSink final : FormatSink {
    std::string s;
    void put(char c) override
    {
        s += c;
    }
};

// Runs format over the variable arguments into a StringSink and also requires its returned count
// to equal the characters received, so a wrong count fails even when the text matches; the format
// attribute makes the compiler check the arguments as for printf.
__attribute__((format(printf, 1, 2))) std::string ours(const char* fmt, ...)
{
    StringSink sink;
    va_list ap;
    va_start(ap, fmt);
    int n = format(sink, fmt, ap);
    va_end(ap);
    EXPECT_EQ(size_t(n), sink.s.size()) << fmt;
    return sink.s;
}

__attribute__((format(printf, 1, 2))) std::string theirs(const char* fmt, ...)
{
    // vsnprintf cuts output at 511 characters and still ends it with a NUL, so every case here
    // must stay shorter than that.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Evaluates both formatters with identical arguments; on failure the stringized argument list
// names the case.
#define SAME(...) EXPECT_EQ(ours(__VA_ARGS__), theirs(__VA_ARGS__)) << #__VA_ARGS__

TEST(DosFormat, WritesWhatTheCLibraryWrites)
{
    // What the program's messages use.
    SAME("\n\tNow running MS-DOS Ver.%1d.%02d", 6, 22);
    SAME("\n\tNow running Windows Ver.%1x.%02d", 4, 10);
    SAME("%02X %02X %02X %02X", 0, 0x0A, 0xAB, 0xFF);
    SAME(" %02x : Buffer Read Error", 7);
    SAME("\r\n%08lX : %02X ", 0x3FFF0UL, 0x5A);
    SAME("\n\tNot Update Code ! (%08lx)", 0x60000UL);
    SAME("(line %lu)", 4294967295UL);
    SAME("\n\tHEX = %.16s\n\tROM = %.16s", "HITACHI H8_3062A and more", "short");
    SAME("ID = %02d%c%s", 3, ' ', "QEMU");
    SAME("%01x", 2);
    SAME("\x1b[%dm", 41);
    // Edges of every conversion and flag.
    SAME("%d|%d|%d|%d", 0, -1, INT_MAX, INT_MIN);
    SAME("%u|%x|%X|%o", UINT_MAX, 0xDEADBEEFu, 0xDEADBEEFu, 8u);
    SAME("%ld|%lu|%lx", -70000L, 70000UL, 0xFFFFFFFFUL);
    SAME("%lld|%llu|%llX", LLONG_MIN, ULLONG_MAX, 0x123456789ABCDEFULL);
    // Values are converted to the short types before printing: 70000 as short is 70000-65536 =
    // 4464, and 300 as signed char is 300-256 = 44.
    SAME("%hd|%hu|%hhd|%hhu", 70000, 70000, 300, 300);
    SAME("[%5d][%-5d][%05d][%+d][% d][%+05d]", 42, 42, -42, 42, 42, 42);
    SAME("[%.3d][%.0d][%5.3d][%-8.3x][%#x][%#o][%#X]", 7, 0, -7, 0xA, 0x1F, 8u, 0xABu);
    SAME("[%s][%10s][%-10s][%.2s][%.0s][%3.1s]", "abc", "abc", "abc", "abc", "abc", "abc");
    SAME("[%c][%3c][%-3c]", 'x', 'y', 'z');
    // Flags that others override: a variable format, so the compiler lets it pass.
    const char* overridden = "[%08.3d][%-05d][%06.2x][%+ d]";
    SAME(overridden, 42, 42, 0xAu, 42);
    // Each '*' takes an int argument before the value: 6 and 12 give "    12", and 2 with "abcdef"
    // gives "ab".
    SAME("[%*d][%-*d][%.*s]", 6, 12, 6, 12, 2, "abcdef");
    SAME("100%% %s", "done");
    SAME("%s", "");
}

}  // namespace
