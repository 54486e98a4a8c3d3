/*
 * Fills c_block 512-byte blocks at bfptr with a pattern chosen by c_type; a count of zero or less,
 * or an unknown type, writes nothing.
 */
#include <cstring>

#include "image.h"

void set_buffer(int16_t c_type, int16_t c_block, FarPtr bfptr)
{
    if (c_block <= 0) return;
    uint8_t* p = host_mem(bfptr);  // linear: carries across 64 KB boundaries
    switch (c_type) {
    case 0:
    case 0xFF:
    case -1:
    case 3:
        std::memset(p, c_type == 0 ? 0x00 : c_type == 3 ? 0x61 : 0xFF, size_t(c_block) * 512);
        break;
    case 1:
    case 2:
        for (int16_t i = 0; i < c_block; ++i)
            for (int p_i = 0; p_i < 512; ++p_i) *p++ = uint8_t(c_type == 1 ? i + p_i : i);
        break;
    case 4: {
        uint8_t counter = 0xFF;
        for (int16_t i = 0; i < c_block; ++i) {
            p += 4;  // each block starts 4 bytes after the previous one's end
            for (int p_i = 0; p_i < 512; ++p_i) *p++ = counter++;
        }
        break;
    }
    default:
        break;
    }
}
