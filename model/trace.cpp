/*
 * Formats one trace line in a 160-byte buffer: whole milliseconds, position, the twelve packet
 * bytes as space-separated hex pairs, then limit, byte counts and the two registers.
 */
#include "trace.h"

#include <cstdio>

namespace model {

std::string trace_line(uint64_t accepted_ps, int position, const uint8_t packet[12], uint16_t limit,
                       uint32_t bytes_in, uint32_t bytes_out, uint8_t status, uint8_t error)
{
    // The division truncates, so 2,999,999,999 ps prints t=2.
    constexpr uint64_t kPsPerMs = 1000000000;
    char buf[160];
    int n = std::snprintf(buf, sizeof buf, "t=%llu pos=%d pkt=", (unsigned long long)(accepted_ps / kPsPerMs),
                          position);
    for (int i = 0; i < 12; ++i) n += std::snprintf(buf + n, sizeof buf - n, i ? " %02x" : "%02x", packet[i]);
    std::snprintf(buf + n, sizeof buf - n, " limit=%x in=%u out=%u st=%02x err=%02x", limit, bytes_in, bytes_out,
                  status, error);
    return buf;
}

}  // namespace model
