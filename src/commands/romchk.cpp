// The ROM identity check: which CPU the drive's firmware is built for.
#include <cstring>

#include "ansi.h"
#include "ata.h"
#include "commands.h"

// Set only by rom_chk: the index of the matched row in kRows and chk_cpu, or -1 when no row
// matched.
int16_t cpu_no;
uint32_t maxlen;
uint16_t maxblk;
char rom_model_id[16];
char rom_cpu_id[16];

const char chk_cpu[4][16] = {
    {'H', 'I', 'T', 'A', 'C', 'H', 'I', ' ', 'H', '8', '_', '3', '0', '6', '4', 'F'},
    {'H', 'I', 'T', 'A', 'C', 'H', 'I', ' ', 'H', '8', '_', '3', '0', '6', '2', 'R'},
    {'H', 'I', 'T', 'A', 'C', 'H', 'I', ' ', 'H', '8', '_', '3', '0', '6', '2', 'A'},
    {'H', 'I', 'T', 'A', 'C', 'H', 'I', ' ', 'H', '8', '_', '3', '0', '4', '8', 'F'},
};

namespace {

struct CpuRow {
    uint32_t model_at;
    uint32_t cpu_at;
    uint16_t maxblk;
};

// Row i goes with chk_cpu[i]: ROM offsets of the 16-byte model and CPU identities. All of them lie
// inside the one 0x8000-byte read, the highest ending at 0x2020.
constexpr CpuRow kRows[4] = {
    {0x2000, 0x2010, 8},
    {0x1000, 0x1010, 4},
    {0x1000, 0x1010, 4},
    {0x0100, 0x0110, 4},
};

constexpr uint32_t ROM_ID_READ_LEN = 0x8000;

}  // namespace

int16_t read_rom(FarPtr dst, uint32_t offset, uint32_t len, int16_t ma_sl, int16_t pr_sc)
{
    uint8_t task_file[6] = {0x00, 0x00, 0x00, 0x00, 0x80, uint8_t(0xE0 | ma_sl)};
    // Offset and length go big-endian in 24 bits each: an offset of 0x8000 becomes 00 80 00.
    uint8_t packet[12] = {0x3C,
                          0x01,
                          0x80,
                          uint8_t(offset >> 16),
                          uint8_t(offset >> 8),
                          uint8_t(offset),
                          uint8_t(len >> 16),
                          uint8_t(len >> 8),
                          uint8_t(len),
                          0x00,
                          0x00,
                          0x00};
    int16_t r = sent_after_reset([&] { return atapi_pio_in(task_file, packet, dst, len, pr_sc); });
    // The part not delivered holds what the buffer held before.
    return r == 0 && atapi_moved < len ? -1 : r;
}

int16_t rom_chk(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc)
{
    // A read that failed in the transport is a read error too, not only one
    // that ended with CHECK.
    if (command_failed(read_rom(p_ptr, 0, ROM_ID_READ_LEN, ma_sl, pr_sc))) {
        // The read error is only reported; the search below still runs over whatever the buffer
        // holds.
        str_red();
        zprintf(" %02x : Buffer Read Error", 0);
        def_color();
    }

    const uint8_t* rom = host_mem(p_ptr);
    // On a miss, cpu_no is -1 but maxblk and maxlen keep their earlier values.
    cpu_no = -1;
    for (int16_t row = 0; row < 4; ++row) {
        const CpuRow& c = kRows[row];
        if (std::memcmp(rom + c.cpu_at, chk_cpu[row], 16) != 0) continue;
        std::memcpy(rom_model_id, rom + c.model_at, 16);
        std::memcpy(rom_cpu_id, rom + c.cpu_at, 16);
        cpu_no = row;
        maxblk = c.maxblk;
        // For example, row 1 with '5' at model byte 14 gets 0x42000, and row 3 gets 0x21000.
        if (row == 0)
            maxlen = 0x41000;
        else if ((row == 1 || row == 2) && rom_model_id[14] == '5')
            maxlen = 0x42000;
        else
            maxlen = 0x21000;
        return 0;
    }

    char text[33];
    // No row matched: the 32 bytes at the model offsets 0x1000 and 0x2000 are shown so the owner
    // can see what the ROM holds.
    zprintf("\n\t%s", shown_text(text, rom + 0x1000, 32));
    zprintf("\n\t%s", shown_text(text, rom + 0x2000, 32));
    return 1;
}
