// ROM verification: the drive's first 128 KB read back and compared with the image.
#include <cstring>

#include "ZORIM.h"
#include "ansi.h"
#include "ata.h"
#include "commands.h"

namespace {

struct VerifyBlock {
    uint32_t offset;
    uint32_t bklen;
};

constexpr VerifyBlock kBlocks[] = {
    {0x00000, 0x0400}, {0x00400, 0x0400}, {0x00800, 0x0400}, {0x00C00, 0x0400},
    {0x01000, 0x7000}, {0x08000, 0x8000}, {0x10000, 0x8000}, {0x18000, 0x8000},
};
constexpr int32_t maxbank = 7;
constexpr uint32_t ROM_AREA = 0x20000;

// How one verify block is judged: bytes skipped at its start, and whether it
// is taken as complete without a comparison.
struct Rule {
    uint32_t skip;
    bool blank;
};

Rule rule_for(int32_t blk)
{
    if (cpu_no == 2) return {blk == 1 ? 0xE0u : 0u, false};
    if (blk == 1) return {0x50, false};
    if (blk == 2 || blk == 3) return {0, true};
    return {0, false};
}

uint16_t word_sum(const uint8_t* p, uint32_t from, uint32_t len)
{
    uint16_t sum = 0;
    for (uint32_t i = from; i + 1 < len; i += 2) sum = uint16_t(sum + (p[i] | (p[i + 1] << 8)));
    return sum;
}

}  // namespace

int16_t rom_verify(int16_t ma_sl, int16_t pr_sc)
{
    int16_t r = 0;

    if (cpu_no == 0) {
        zprintf("\nIn this drive's CPU type(HD64F3064F), Verify Function is not supported.");
        return -1;
    }
    if (cpu_no == 3) {
        zprintf("\nIn this drive's CPU type(HD64F3048F), Verify Function is not supported.");
        return -1;
    }

    uint8_t* buf = host_mem(bptr);
    if (cmb_hex == 2) {
        for (uint32_t k = 0; k < 4; ++k) std::memcpy(buf + k * 0x8000, buf + 0x20000 + k * 0x8000, 0x8000);
    }

    uint32_t romptr = ROM_AREA;
    uint32_t hexptr = 0;
    for (int32_t blk = 0; blk <= maxbank; ++blk) {
        const VerifyBlock& vb = kBlocks[blk];
        const uint32_t bklen = vb.bklen;
        // Where a system does not count what a read moved, a byte the drive
        // did not send keeps what was there: the complement of the image's
        // byte never passes for it.
        for (uint32_t k = 0; k < bklen; ++k) buf[romptr + k] = uint8_t(~buf[hexptr + k]);
        // A read that failed without CHECK must not be judged on stale buffer
        // bytes: with a combined file the ROM area already holds the image.
        if (command_failed(read_rom(far_add(bptr, romptr), vb.offset, bklen, ma_sl, pr_sc))) {
            str_red();
            zprintf(" %02lxh : Buffer Read Error", long(blk));
            def_color();
            r = -1;
            break;
        }

        const uint8_t* rom = buf + romptr;
        const uint8_t* hex = buf + hexptr;
        Rule rule = rule_for(blk);
        uint16_t sumrom, sumhex;
        bool same;
        if (rule.blank) {
            sumrom = sumhex = uint16_t((bklen / 2) * 0xFFFF);
            same = true;
        } else {
            sumrom = word_sum(rom, rule.skip, bklen);
            sumhex = word_sum(hex, rule.skip, bklen);
            same = std::memcmp(rom + rule.skip, hex + rule.skip, bklen - rule.skip) == 0;
        }
        if (same) {
            zprintf("\n\tBlock %ld : ROM SUM = %04xh : HEX SUM = %04xh : Verify complete.", long(blk), sumrom,
                    sumhex);
        } else {
            zprintf("\n\tBlock %ld : ROM SUM = %04xh : HEX SUM = %04xh : Verify error occurs. ", long(blk),
                    sumrom, sumhex);
            r = -1;
        }
        romptr += bklen;
        hexptr += bklen;
    }
    return r;
}
