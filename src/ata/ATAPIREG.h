// ATAPI interrupt reason and the command packet.
#pragma once

#include <cstdint>

union ATAPI_INTRSN {
    struct {
        uint8_t cod : 1;
        uint8_t i_o : 1;
        uint8_t rsv : 6;
    } b;
    uint8_t c;
};

// Structured form of the 12-byte packet (the twelfth byte is sent as 0).
struct PACKET_C {
    uint8_t opcode;
    uint8_t rsv_a;
    uint8_t page_code;
    uint8_t rsv_b;
    uint8_t alloc_len;
    uint8_t rsv_c;
    uint8_t rsv_d;
    uint8_t prm_len_h;
    uint8_t prm_len_l;
    uint8_t rsv_e;
    uint8_t rsv_f;
};

static_assert(sizeof(ATAPI_INTRSN) == 1 && sizeof(PACKET_C) == 11);
