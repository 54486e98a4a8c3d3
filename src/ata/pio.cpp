// PIO data movers: one block between the data register and memory.
#include "ata.h"

namespace {

// Where a block lies in memory. A string transfer cannot carry its offset past
// 0xFFFF, so a block that would is moved from the 64 KB page form of its
// pointer and, if it still crosses a page end, in two runs with possibly one
// word straddling the end.
struct Plan {
    FarPtr a;
    uint16_t a_bytes;
    bool straddle;  // a word across the page end follows run a
    FarPtr b;
    uint16_t b_bytes;
};

Plan plan(uint16_t bcnt, FarPtr p)
{
    if (uint32_t(p.off) + bcnt < 0x10000) return Plan{p, bcnt, false, {}, 0};
    uint16_t pseg = p.seg & 0xF000;
    uint32_t sum = uint32_t(uint16_t(p.seg << 4)) + p.off;
    if (sum > 0xFFFF) pseg = uint16_t(pseg + 0x1000);
    uint16_t poff = uint16_t(sum);
    if (uint32_t(poff) + bcnt <= 0x10000) return Plan{FarPtr{pseg, poff}, bcnt, false, {}, 0};
    uint16_t first = uint16_t(0x10000 - poff);
    bool odd = first & 1;
    FarPtr next{uint16_t(pseg + 0x1000), uint16_t(odd)};
    return Plan{FarPtr{pseg, poff}, uint16_t(first - odd), odd, next, uint16_t(bcnt - first - odd)};
}

uint8_t& byte_at(FarPtr p, uint16_t i) { return *host_mem(FarPtr{p.seg, uint16_t(p.off + i)}); }

// A run inside one segment: whole words by one string transfer, then a lone
// last byte in a word of its own.
void run_in(uint16_t bcnt, FarPtr p, uint16_t io_adr)
{
    if (bcnt >= 2) host_insw(io_adr, p, uint16_t(bcnt / 2));
    if (bcnt & 1) byte_at(p, uint16_t(bcnt - 1)) = uint8_t(host_inw(io_adr));
}

void run_out(uint16_t bcnt, FarPtr p, uint16_t io_adr)
{
    if (bcnt >= 2) host_outsw(io_adr, p, uint16_t(bcnt / 2));
    if (bcnt & 1) host_outw(io_adr, byte_at(p, uint16_t(bcnt - 1)));
}

}  // namespace

uint16_t pio_in_odd(uint16_t bcnt, FarPtr p, uint16_t io_adr)
{
    Plan pl = plan(bcnt, p);
    run_in(pl.a_bytes, pl.a, io_adr);
    if (pl.straddle) {
        uint16_t w = host_inw(io_adr);
        byte_at(FarPtr{pl.a.seg, 0xFFFF}, 0) = uint8_t(w);
        byte_at(FarPtr{pl.b.seg, 0}, 0) = uint8_t(w >> 8);
    }
    run_in(pl.b_bytes, pl.b, io_adr);
    return bcnt;
}

uint16_t pio_out(uint16_t bcnt, FarPtr p, uint16_t io_adr)
{
    Plan pl = plan(bcnt, p);
    run_out(pl.a_bytes, pl.a, io_adr);
    if (pl.straddle)
        host_outw(io_adr, uint16_t(byte_at(FarPtr{pl.a.seg, 0xFFFF}, 0) | byte_at(FarPtr{pl.b.seg, 0}, 0) << 8));
    run_out(pl.b_bytes, pl.b, io_adr);
    return bcnt;
}
