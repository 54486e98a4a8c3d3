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

WEAK int16_t cpu_no;
WEAK uint32_t maxlen;
WEAK uint16_t maxblk;
WEAK char rom_model_id[16];
WEAK char rom_cpu_id[16];
WEAK char drv_id[4];
WEAK char g_buf[128];
WEAK char hex_model_id[16];
WEAK char hex_cpu_id[16];

WEAK int16_t inquiry(FarPtr, int16_t, int16_t) { return 2; }
WEAK int16_t rqsns(FarPtr, int16_t, int16_t) { return 2; }
WEAK int16_t drv_srch(FarPtr) { return 0; }
WEAK int16_t drive_chk(FarPtr, int16_t, int16_t) { return 2; }
WEAK int16_t update_mode(FarPtr, int16_t, int16_t) { return 1; }
WEAK int16_t code_xfer(int16_t, FarPtr, int16_t, int16_t) { return 1; }
WEAK int16_t flash_update(FarPtr, int16_t, int16_t) { return 1; }
WEAK int16_t rom_chk(FarPtr, int16_t, int16_t) { return 1; }
WEAK int16_t rom_verify(int16_t, int16_t) { return -1; }
WEAK int16_t rom_read(FarPtr, int16_t, int16_t) { return -1; }
WEAK int16_t file_to_buffer(FarPtr) { return -1; }
