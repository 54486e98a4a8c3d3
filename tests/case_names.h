// Names of parameterised test cases that say what the case is (gtest takes
// letters, digits and '_' only).
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace case_names {

// A text as a name part: letters and digits stay, '/' becomes "sl", every
// other character '_'; an empty text is "empty", a long one its length.
inline std::string part(const std::string& text)
{
    if (text.empty()) return "empty";
    if (text.size() > 24) return std::to_string(text.size()) + "_chars";
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
        else
            out += c == '/' ? "sl" : "_";
    }
    return out;
}

// Arguments joined by '_', "none" for none.
inline std::string args(const std::vector<std::string>& v)
{
    if (v.empty()) return "none";
    std::string out;
    for (const std::string& a : v) {
        if (!out.empty()) out += '_';
        out += part(a);
    }
    return out;
}

inline std::string hex(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

}  // namespace case_names
