// The names that DOS opens as they stand. DOS cuts a longer name to 8
// characters and an extension to 3 without a word, and would open another file.
#pragma once

#include <cstddef>

// True when every part of the path (after a drive letter) has at most 8
// characters before its dot and at most 3 after it.
inline bool dos_name_fits(const char* name)
{
    const char* p = name;
    if (p[0] != '\0' && p[1] == ':') p += 2;
    for (;;) {
        size_t base = 0, ext = 0;
        bool dot = false;
        const char* part = p;
        for (; *p != '\0' && *p != '\\' && *p != '/'; ++p) {
            if (*p == '.' && !dot) {
                dot = true;
                continue;
            }
            ++(dot ? ext : base);
        }
        // "." and ".." are directories, not names.
        const bool dots = (p - part == 1 && part[0] == '.') || (p - part == 2 && part[0] == '.' && part[1] == '.');
        if (!dots && (base > 8 || ext > 3)) return false;
        if (*p == '\0') return true;
        ++p;
    }
}
