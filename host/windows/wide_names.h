// File names as Windows keeps them: UTF-16 to the system, UTF-8 to the
// programs. A name that is not valid UTF-16 (an unpaired surrogate) travels
// as the generalized UTF-8 of its code units and comes back as it was, so no
// name is ever mapped to a look-alike.
#pragma once

#include <string>

namespace win_host {

// UTF-16 code units to UTF-8.
std::string utf8_of(const wchar_t* w, size_t n);
std::string utf8_of(const std::wstring& w);
// UTF-8 to UTF-16; false for bytes that are not UTF-8 (nothing is guessed).
bool wide_of(const char* s, std::wstring* out);

// While on, a console that the output or error output is written to shows
// UTF-8 (its code page is put back when turned off, or at exit).
void console_utf8(bool on);

}  // namespace win_host
