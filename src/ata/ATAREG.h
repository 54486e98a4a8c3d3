// ATA task-file registers and the status register types.
#pragma once

#include <cstdint>

// Offsets from the channel base.
enum : uint16_t {
    ATA_DATA = 0,     // data, 16-bit
    ATA_ERR = 1,      // r: error            w: features
    ATA_INTRSN = 2,   // r: interrupt reason  w: sector count
    ATA_SECNO = 3,    //                      w: sector number
    ATA_BCNT_L = 4,   // byte count low
    ATA_BCNT_H = 5,   // byte count high
    ATA_DSEL = 6,     // drive select
    ATA_STS = 7,      // r: status            w: command
    ATA_ALTST = 0x206 // r: alternate status (0x1F0 and 0x170 only)
};

constexpr uint8_t ATA_CMD_PACKET = 0xA0;

union ATA_STSR {
    struct {
        uint8_t err : 1;
        uint8_t idx : 1;
        uint8_t corr : 1;
        uint8_t drq : 1;
        uint8_t dsc : 1;
        uint8_t dwf : 1;
        uint8_t drdy : 1;
        uint8_t bsy : 1;
    } b;
    uint8_t c;
};

union ATA_ERRSTS {
    struct {
        uint8_t amnf : 1;
        uint8_t tkonf : 1;
        uint8_t abrt : 1;
        uint8_t mcr : 1;
        uint8_t idnf : 1;
        uint8_t mc : 1;
        uint8_t unc : 1;
        uint8_t bbk : 1;
    } b;
    uint8_t c;
};

static_assert(sizeof(ATA_STSR) == 1 && sizeof(ATA_ERRSTS) == 1);
