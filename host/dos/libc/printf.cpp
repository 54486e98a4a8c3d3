// The printf family of the DOS build's C library, on the formatter.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "format.h"

namespace {

// Stores c only while count plus one is below room, which keeps the last byte free for the
// terminating zero; later characters are dropped.
struct StringSink : FormatSink {
    char* s;
    size_t room;
    void put(char c) override
    {
        if (count + 1 < room) s[count] = c;
    }
};

}  // namespace

extern "C" int vsnprintf(char* s, size_t n, const char* fmt, va_list ap)
{
    StringSink sink;
    sink.s = s;
    sink.room = n;
    int len = format(sink, fmt, ap);
    // With n of 0 nothing is stored; otherwise the zero ends the output or, when that was cut
    // short, takes the last byte: n 4 and len 10 put it at s[3].
    if (n > 0) s[size_t(len) < n ? size_t(len) : n - 1] = '\0';
    return len;
}

extern "C" int snprintf(char* s, size_t n, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(s, n, fmt, ap);
    va_end(ap);
    return len;
}

extern "C" int sprintf(char* s, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // SIZE_MAX as room never cuts the output short, so the buffer must hold all of it.
    int len = vsnprintf(s, SIZE_MAX, fmt, ap);
    va_end(ap);
    return len;
}
