// How the programs show a name that came from outside (a file name as typed,
// a device path): every byte outside printable ASCII (0x20-0x7E) as \xHH, so
// that no byte of it reaches a terminal as a control and every byte stays
// readable. Header only: the DOS build and the front ends share it.
#pragma once

#include <cstddef>

// Hands the shown form of the NUL-terminated `name` to `put(const char*, size_t)`,
// in pieces.
template <class Put>
void shown_name(const char* name, Put put)
{
    static const char kHex[] = "0123456789ABCDEF";
    const char* run = name;
    for (const char* p = name;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c <= 0x7E) continue;
        if (p > run) put(run, size_t(p - run));
        if (c == 0) return;
        const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
        put(esc, sizeof esc);
        run = p + 1;
    }
}

// The shown form as a string of type S (std::string where there is one).
template <class S>
S shown_name_as(const char* name)
{
    S s;
    shown_name(name, [&](const char* p, size_t n) { s.append(p, n); });
    return s;
}
