// The formatter behind the printf family, writing to any sink.
#pragma once
#include <cstdarg>
#include <cstddef>

struct FormatSink {
    size_t count = 0;  // characters produced, whether kept or not
    // What the formatter produces: counted here, so that no sink can forget it.
    void emit(char c)
    {
        put(c);
        ++count;
    }
    virtual void put(char c) = 0;

protected:
    ~FormatSink() = default;
};

int format(FormatSink& out, const char* fmt, va_list ap);
