// The trace line of one command a drive took, as zorim-sim and zorim-tcmu
// write it (tests and scripts read this format).
#pragma once

#include <cstdint>
#include <string>

namespace model {

// One trace line (without the line end): the time the command was accepted
// (in picoseconds, shown in milliseconds), the drive's position, the packet,
// the host's byte-count limit, the bytes moved each way and the ending as
// ATAPI status and error registers show it.
std::string trace_line(uint64_t accepted_ps, int position, const uint8_t packet[12], uint16_t limit,
                       uint32_t bytes_in, uint32_t bytes_out, uint8_t status, uint8_t error);

}  // namespace model
