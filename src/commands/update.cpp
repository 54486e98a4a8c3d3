// The vendor WRITE BUFFER commands of an update: update mode, image blocks and
// the flash command.
#include "ZORIM.h"
#include "ata.h"
#include "commands.h"
#include "scsi.h"

namespace {

constexpr uint8_t WB_MODE_VENDOR = 0x01;
constexpr uint8_t BUF_UPDATE_MODE = 0x30;
constexpr uint8_t BUF_IMAGE = 0xFF;
constexpr uint8_t BUF_FLASH = 0x42;
constexpr uint32_t BLOCK_LEN = 0x8000;
constexpr uint32_t TAIL_LEN = 0x1000;

// A command without data; its transport result.
int16_t no_data_command(uint8_t buffer_id, int16_t ma_sl, int16_t pr_sc)
{
    uint8_t task_file[6] = {0x00, 0x00, 0x00, 0x00, 0x08, uint8_t(0xE0 | ma_sl)};
    uint8_t pckbuf[12] = {scsi::OP_WRITE_BUFFER, WB_MODE_VENDOR, buffer_id, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return atapi_no_xfr(task_file, pckbuf, pr_sc);
}

}  // namespace

bool flash_sent;

// A transport failure that leaves CHECK clear (the drive never took the packet,
// vanished, or a wait ran out) fails these commands too.

int16_t update_mode(FarPtr, int16_t ma_sl, int16_t pr_sc)
{
    return command_failed(no_data_command(BUF_UPDATE_MODE, ma_sl, pr_sc)) ? 1 : 0;
}

int16_t code_xfer(int16_t bank_no, FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc)
{
    const bool type0 = cpu_no == 0;
    const int16_t last = type0 ? 8 : 4;
    if (bank_no < 0 || bank_no > last) return 1;  // no such block: nothing is sent

    uint8_t task_file[6] = {0x00, 0x00, 0x00, 0x00, uint8_t(bank_no == 4 ? 0x10 : 0x80), uint8_t(0xE0 | ma_sl)};
    const uint32_t dev_off = uint32_t(bank_no) * BLOCK_LEN;
    const uint32_t len = bank_no == last ? TAIL_LEN : BLOCK_LEN;
    uint8_t pckbuf[12] = {scsi::OP_WRITE_BUFFER,
                          WB_MODE_VENDOR,
                          BUF_IMAGE,
                          uint8_t(dev_off >> 16),
                          uint8_t(dev_off >> 8),
                          uint8_t(dev_off),
                          0,
                          uint8_t(len >> 8),
                          0,
                          0,
                          0,
                          0};

    uint32_t buf_off = dev_off;
    if (!type0) {
        if (cmb_hex == 2) buf_off += 0x20000;
        if (bank_no == 4) {
            if (cmb_hex == 1) buf_off += 0x20000;
            else if (cmb_hex == 2) buf_off += 0x1000;
        }
    }
    return command_failed(atapi_pio_out(task_file, pckbuf, far_add(p_ptr, buf_off), len, pr_sc)) ? 1 : 0;
}

// The drive ends a good flash with the UNIT ATTENTION of its reset; it may set
// low error bits beside the sense key.
int16_t flash_update(FarPtr, int16_t ma_sl, int16_t pr_sc)
{
    flash_sent = true;
    int16_t r = no_data_command(BUF_FLASH, ma_sl, pr_sc);
    if (r == XFR_OVERDUE) return FLASH_OVERDUE;
    if (ata_st.b.err) return (ata_err_st.c >> 4) != SK_UNIT_ATTENTION ? 1 : 0;
    return r != 0 ? 1 : 0;
}
