/*
 * Decides whether console output keeps its screen sequences, and drops them with a state machine.
 * Its state survives between calls, so a sequence split across writes is still dropped.
 */
#include "screen_codes.h"

#include <cstring>

namespace host_common {

bool screen_codes_wanted(bool terminal, const char* no_color, const char* clicolor_force)
{
    // NO_COLOR is checked first, so it wins over CLICOLOR_FORCE.
    if (no_color != nullptr && no_color[0] != '\0') return false;
    if (clicolor_force != nullptr && clicolor_force[0] != '\0' && std::strcmp(clicolor_force, "0") != 0) return true;
    return terminal;
}

std::string ScreenCodeFilter::strip(const char* s, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (state_) {
        case TEXT:
            if (c == 0x1B)
                state_ = ESC;
            else if (c != '\a')
                out += char(c);
            break;
        case ESC:
            // The byte after ESC is always dropped, so ESC 7 goes whole. Only '[' opens a longer
            // sequence.
            state_ = c == '[' ? CSI : TEXT;
            break;
        case CSI:
            // Parameter and intermediate bytes run on; a final byte ends it.
            if (c >= 0x40 && c <= 0x7E) state_ = TEXT;
            break;
        }
    }
    return out;
}

}  // namespace host_common
