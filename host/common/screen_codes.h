// Screen sequences (clear screen, colours, bell) belong on a terminal only:
// in a log file or a pipe they are noise.
#pragma once

#include <cstddef>
#include <string>

namespace host_common {

// Whether console output keeps its screen sequences: on a terminal, unless
// NO_COLOR is set and not empty; CLICOLOR_FORCE set to anything but "" or
// "0" keeps them anywhere; NO_COLOR wins over it. The two texts are the
// variables' values, nullptr when unset.
bool screen_codes_wanted(bool terminal, const char* no_color, const char* clicolor_force);

// Drops ESC sequences (ESC [ ... final byte, and two-byte ESC x) and BEL
// from console text and leaves every other byte as it is. A sequence may
// be split across writes.
class ScreenCodeFilter {
public:
    std::string strip(const char* s, size_t n);

private:
    enum State { TEXT, ESC, CSI } state_ = TEXT;
};

}  // namespace host_common
