// Placeholders for operations that are still being written; each real
// definition overrides its weak one here. This file goes once all are in.
#include "ata.h"
#include "commands.h"
#include "image.h"

#define WEAK __attribute__((weak))

WEAK ATA_STSR ata_st;
WEAK ATA_STSR ata_alt_st;
WEAK ATA_ERRSTS ata_err_st;
WEAK ATAPI_INTRSN atapi_intrsn;

WEAK int16_t packet_write(const uint8_t*, const uint8_t*, int16_t) { return 2; }
WEAK int16_t atapi_pio_in(const uint8_t*, const uint8_t*, FarPtr, uint32_t, int16_t) { return -1; }
WEAK int16_t atapi_pio_out(const uint8_t*, const uint8_t*, FarPtr, uint32_t, int16_t) { return -1; }
WEAK int16_t atapi_no_xfr(const uint8_t*, const uint8_t*, int16_t) { return -1; }
