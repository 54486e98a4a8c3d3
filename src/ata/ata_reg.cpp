// Register accesses, status shadows and status predicates.
#include "ZORIM.h"
#include "ata.h"

// Shadows of the last register reads: each read function fills its union, and callers test the
// bits afterwards rather than taking a return value.
ATA_STSR ata_st;
ATA_STSR ata_alt_st;
ATA_ERRSTS ata_err_st;
ATAPI_INTRSN atapi_intrsn;

namespace {
constexpr uint8_t DSEL_MASTER = 0xA0;
constexpr uint8_t DSEL_SLAVE = 0xB0;

// For example, channel 0x1F0 plus ATA_STS (7) gives port 0x1F7.
uint16_t port(int16_t pr_sc, uint16_t reg) { return uint16_t(uint16_t(pr_sc) + reg); }

// Only the first two channels have a known control block.
bool has_alt_status(int16_t pr_sc) { return (pr_sc == 0x1F0 || pr_sc == 0x170) && _no_ata == 0; }
}  // namespace

int16_t bcnt_read(int16_t pr_sc)
{
    uint8_t lo = host_inb(port(pr_sc, ATA_BCNT_L));
    uint8_t hi = host_inb(port(pr_sc, ATA_BCNT_H));
    // For example, 0x08 and 0x00 give 2048; counts above 0x7FFF come out negative, so callers cast
    // back to uint16_t.
    return int16_t(hi << 8 | lo);
}

void ata_dsel_write(int16_t ma_sl, int16_t pr_sc)
{
    // Any nonzero value selects the slave.
    host_outb(port(pr_sc, ATA_DSEL), ma_sl == 0 ? DSEL_MASTER : DSEL_SLAVE);
}

void ata_sts_read(int16_t pr_sc) { ata_st.c = host_inb(port(pr_sc, ATA_STS)); }

void ata_altst_read(int16_t pr_sc)
{
    ata_alt_st.c = host_inb(port(pr_sc, has_alt_status(pr_sc) ? ATA_ALTST : ATA_STS));
    // 0x7F and 0xFF are what a port without a responding device gives.
    if ((ata_alt_st.c & 0x7F) == 0x7F) ata_alt_st.c = host_inb(port(pr_sc, ATA_STS));
}

void ata_err_read(int16_t pr_sc) { ata_err_st.c = host_inb(port(pr_sc, ATA_ERR)); }

void atapi_intrsn_read(int16_t pr_sc) { atapi_intrsn.c = host_inb(port(pr_sc, ATA_INTRSN)); }

void ata_reg_init(const uint8_t* task_file, int16_t pr_sc)
{
    // Writes offsets 1 to 6 from task_file[0..5], so task_file[5] is the drive select byte and is
    // written last.
    for (uint16_t i = 0; i < 6; ++i) host_outb(port(pr_sc, uint16_t(ATA_ERR + i)), task_file[i]);
}

int16_t key_chk(int16_t) { return 0; }

int16_t ata_free_chk(int16_t pr_sc)
{
    ata_altst_read(pr_sc);
    if (!ata_alt_st.b.bsy) return 0;
    ata_sts_read(pr_sc);
    return ata_st.b.bsy ? -1 : 0;
}

int16_t ata_rdy_chk(int16_t pr_sc)
{
    ata_altst_read(pr_sc);
    return !ata_alt_st.b.bsy && ata_alt_st.b.drq ? 0 : -1;
}

// Inverted sense: 0 means busy, so wait_not_busy loops while this returns 0.
int16_t ata_bsy_chk(int16_t pr_sc)
{
    ata_altst_read(pr_sc);
    return ata_alt_st.b.bsy ? 0 : -1;
}

int16_t ata_bsy_chk2(int16_t pr_sc)
{
    ata_sts_read(pr_sc);
    return ata_st.b.bsy ? 0 : -1;
}
