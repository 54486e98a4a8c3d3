// The drive commands.
#pragma once

#include <cstdint>

#include "ata.h"
#include "host.h"

extern int16_t cpu_no;
extern uint32_t maxlen;
extern uint16_t maxblk;
extern char rom_model_id[16];
extern char rom_cpu_id[16];
extern char drv_id[4];
extern char g_buf[128];
extern const char chk_cpu[4][16];

int16_t inquiry(FarPtr buff, int16_t ma_sl, int16_t pr_sc);
int16_t rqsns(FarPtr buff, int16_t ma_sl, int16_t pr_sc);
// The number of the maker's drives found, or SRCH_NO_TARGET when the run ends
// at the choice (left at the prompt, or an ID that holds no maker drive); it
// has said why.
constexpr int16_t SRCH_NO_TARGET = -1;
int16_t drv_srch(FarPtr p_ptr);
int16_t drive_chk(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc);

int16_t update_mode(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc);
int16_t code_xfer(int16_t bank_no, FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc);
// 0 done, 1 failed, FLASH_OVERDUE when the drive took the command but has not
// ended it within the bound: it may still be programming.
constexpr int16_t FLASH_OVERDUE = 2;
int16_t flash_update(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc);

// Set once the flash command has gone out. The drive reports the reset that
// ends its programming with UNIT ATTENTION on a command after it.
extern bool flash_sent;
constexpr uint8_t SK_UNIT_ATTENTION = 6;

// Sends a command with `send` (a transport call); after the flash, one that
// ends with UNIT ATTENTION is sent once more, once, before it is judged.
template <class Send>
int16_t sent_after_reset(Send send)
{
    int16_t r = send();
    if (flash_sent && ata_st.b.err && (ata_err_st.c >> 4) == SK_UNIT_ATTENTION) r = send();
    return r;
}

// A drive command failed: it ended with CHECK, or the transport gave up with
// CHECK clear (the shadows then do not describe the command).
inline bool command_failed(int16_t transport) { return ata_st.b.err || transport != 0; }

// One vendor READ BUFFER of the ROM (24-bit offset and length, byte-count
// limit 0x8000) into `dst`; the transport's result, or -1 when the drive
// delivered fewer bytes than asked.
int16_t read_rom(FarPtr dst, uint32_t offset, uint32_t len, int16_t ma_sl, int16_t pr_sc);

int16_t rom_chk(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc);
int16_t rom_verify(int16_t ma_sl, int16_t pr_sc);
// Returns 0, or -1 when a read failed or ROMREAD.DAT could not be written
// (the run goes on either way).
int16_t rom_read(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc);
// Whether the dump file can be created, or replaced, as a regular file in the
// current directory. Leaves nothing behind: a file it makes is removed, and an
// existing one is not changed. 0, or -1 after "File Open Error !".
int16_t dump_file_check();
