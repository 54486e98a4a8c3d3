#include "image.h"

void set_buffer(int16_t c_type, int16_t c_block, FarPtr bfptr)
{
    if (c_block <= 0) return;
    uint8_t* p = host_mem(bfptr);  // linear: carries across 64 KB boundaries
    switch (c_type) {
    case 0:
    case 0xFF:
    case -1:
    case 1:
    case 2:
    case 3:
        for (int16_t i = 0; i < c_block; ++i) {
            for (int p_i = 0; p_i < 512; ++p_i) {
                uint8_t v = 0;
                switch (c_type) {
                case 0: v = 0x00; break;
                case 1: v = uint8_t(i + p_i); break;
                case 2: v = uint8_t(i); break;
                case 3: v = 0x61; break;
                default: v = 0xFF; break;
                }
                *p++ = v;
            }
        }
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
