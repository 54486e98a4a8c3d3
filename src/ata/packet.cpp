// The packet-command protocol: issue a packet, follow the device through its
// phases by polling, leave the final status and error in the shadows.
#include <algorithm>

#include "ZORIM.h"
#include "ansi.h"
#include "ata.h"
#include "timer.h"

namespace {

constexpr uint32_t FREE_POLLS = 0x100000;
constexpr uint16_t READY_POLLS = 10000;
constexpr uint16_t NO_XFR_INTERVAL = 100;  // ticks between the polls of atapi_no_xfr
// atapi_no_xfr gives up after 1166 intervals, 120 s: twice the longest flash.
constexpr uint16_t NO_XFR_POLLS = 1166;
// A data command gives up when nothing has moved for 30 s of ticks, or after
// this many polls without progress should the tick not be running.
constexpr uint32_t STALL_TICKS = 29126;
constexpr uint32_t STALL_POLLS = 0x10000000;
// Far pointers reach no further than the first megabyte.
constexpr uint32_t MEM_END = 0x100000;

class Stall {
public:
    Stall() { restart(); }
    void restart()
    {
        start_ = uint32_t(ReportTime());
        polls_ = 0;
    }
    // Counts a poll; true once the command has been stuck for too long.
    bool over() { return ++polls_ > STALL_POLLS || uint32_t(ReportTime()) - start_ >= STALL_TICKS; }

private:
    uint32_t start_;
    uint32_t polls_;
};

int16_t dsel_of(const uint8_t* task_r) { return task_r[5] & 0x10; }

bool error_end() { return !ata_alt_st.b.bsy && ata_alt_st.b.err; }
bool completion() { return !ata_alt_st.b.bsy && !ata_alt_st.b.drq && atapi_intrsn.b.i_o && atapi_intrsn.b.cod; }
bool data_phase(bool in)
{
    return !ata_alt_st.b.bsy && ata_alt_st.b.drq && atapi_intrsn.b.i_o == in && !atapi_intrsn.b.cod;
}
bool drq_shown() { return !ata_alt_st.b.bsy && ata_alt_st.b.drq; }

// Waits while the alternate status shows busy; false when the command stalls.
bool wait_not_busy(int16_t pr_sc, Stall& stall, int16_t mes_no)
{
    while (ata_bsy_chk(pr_sc) == 0) {
        key_chk(mes_no);
        if (stall.over()) return false;
    }
    return true;
}

// Re-reads the interrupt reason until it shows the data direction.
bool wait_direction(int16_t pr_sc, Stall& stall, bool in, int16_t mes_no)
{
    while (!(atapi_intrsn.b.i_o == in && !atapi_intrsn.b.cod)) {
        key_chk(mes_no);
        if (stall.over()) return false;
        atapi_intrsn_read(pr_sc);
    }
    return true;
}

uint32_t room_from(FarPtr p, uint32_t len)
{
    uint32_t lin = far_linear(p);
    return lin >= MEM_END ? 0 : std::min(len, MEM_END - lin);
}

// The words of a block beyond `fit` bytes, which have no place in memory.
uint16_t words_beyond(uint16_t byte_cnt, uint16_t fit)
{
    return uint16_t((uint32_t(byte_cnt) + 1) / 2 - (uint32_t(fit) + 1) / 2);
}

int16_t end_command(int16_t pr_sc, bool failed)
{
    ata_sts_read(pr_sc);
    ata_err_read(pr_sc);
    return ata_st.b.err || failed ? -1 : 0;
}

}  // namespace

uint32_t atapi_moved;

int16_t packet_write(const uint8_t* task_r, const uint8_t* packet, int16_t pr_sc)
{
    int16_t dsel = dsel_of(task_r);
    ata_dsel_write(dsel, pr_sc);
    uint32_t lop_cnt;
    for (lop_cnt = 0; lop_cnt < FREE_POLLS; ++lop_cnt) {
        key_chk(-1);
        ata_dsel_write(dsel, pr_sc);
        if (ata_free_chk(pr_sc) == 0) break;
        if (ata_alt_st.c == 0xFF) return 2;
    }
    if (lop_cnt == FREE_POLLS) {
        strblue();
        return 2;
    }
    ata_sts_read(pr_sc);
    ata_reg_init(task_r, pr_sc);
    host_outb(uint16_t(pr_sc + ATA_STS), ATA_CMD_PACKET);
    if (fast_mode != 1) {
        uint16_t n;
        for (n = 0; n < READY_POLLS; ++n) {
            key_chk(20);
            if (ata_rdy_chk(pr_sc) == 0) break;
            if (ata_alt_st.c == 0xFF || ata_alt_st.c == 0x01) return 2;
        }
        if (n == READY_POLLS) return 2;
    }
    for (int i = 0; i < 6; ++i)
        host_outw(uint16_t(pr_sc + ATA_DATA), uint16_t(packet[2 * i] | packet[2 * i + 1] << 8));
    return 0;
}

int16_t atapi_pio_in(const uint8_t* task_r, const uint8_t* packet, FarPtr buff, uint32_t buff_len,
                     int16_t pr_sc)
{
    int16_t io_f = 0;
    FarPtr dptr = buff;
    uint32_t room = room_from(buff, buff_len);
    bool dropped = false;  // the device offered more than the buffer holds

    if (host_passthru_target()) return passthru_command(packet, HostXferDir::in, buff, buff_len);
    atapi_moved = 0;
    if (packet_write(task_r, packet, pr_sc) != 0) return -1;
    ata_dsel_write(dsel_of(task_r), pr_sc);
    Stall stall;
    for (;;) {
        key_chk(11);
        if (stall.over()) return -1;
        ata_sts_read(pr_sc);
        if (!wait_not_busy(pr_sc, stall, 1)) return -1;
        ata_altst_read(pr_sc);
        atapi_intrsn_read(pr_sc);
        ata_err_read(pr_sc);
        if (error_end()) break;
        bool skip_direction = false;
        if (completion()) {
            if (io_f == 1 || bcnt_read(pr_sc) == 0) break;
            skip_direction = true;
        }
        if (!skip_direction && drq_shown() && !wait_direction(pr_sc, stall, true, 4)) return -1;
        ata_altst_read(pr_sc);
        atapi_intrsn_read(pr_sc);
        if (!data_phase(true)) continue;

        io_f = 1;
        atapi_intrsn_read(pr_sc);
        uint16_t byte_cnt = uint16_t(bcnt_read(pr_sc));
        ata_sts_read(pr_sc);
        uint16_t fit = uint16_t(std::min<uint32_t>(byte_cnt, room));
        if (fit > 0) {
            uint16_t moved = pio_in_odd(fit, dptr, uint16_t(pr_sc + ATA_DATA));
            dptr = far_add(dptr, moved);
            room -= moved;
            atapi_moved += moved;
            stall.restart();
        }
        if (fit < byte_cnt) {
            dropped = true;
            for (uint16_t n = words_beyond(byte_cnt, fit); n > 0; --n) host_inw(uint16_t(pr_sc + ATA_DATA));
        }
        ata_sts_read(pr_sc);
        if (!wait_not_busy(pr_sc, stall, 10)) return -1;
        ata_altst_read(pr_sc);
        atapi_intrsn_read(pr_sc);
        if (completion() || error_end()) break;
    }
    return end_command(pr_sc, dropped);
}

int16_t atapi_pio_out(const uint8_t* task_r, const uint8_t* packet, FarPtr buff, uint32_t buff_len,
                      int16_t pr_sc)
{
    int16_t io_f = 0;
    FarPtr dptr = buff;
    uint32_t room = room_from(buff, buff_len);

    if (host_passthru_target()) return passthru_command(packet, HostXferDir::out, buff, buff_len);
    atapi_moved = 0;
    if (packet_write(task_r, packet, pr_sc) != 0) return -1;
    Stall stall;
    if (!wait_not_busy(pr_sc, stall, 30)) return -1;
    for (;;) {
        if (stall.over()) return -1;
        ata_sts_read(pr_sc);
        ata_altst_read(pr_sc);
        atapi_intrsn_read(pr_sc);
        if (error_end()) break;
        bool skip_direction = false;
        if (completion()) {
            if (io_f == 1 || bcnt_read(pr_sc) == 0) break;
            skip_direction = true;
        }
        if (!skip_direction && drq_shown() && !wait_direction(pr_sc, stall, false, 1)) return -1;
        if (data_phase(false)) {
            io_f = 1;
            uint16_t byte_cnt = uint16_t(bcnt_read(pr_sc));
            // Nothing but the caller's data goes to the device: a block that
            // asks for more than is left ends the command.
            if (byte_cnt > room) {
                end_command(pr_sc, true);
                return -1;
            }
            if (byte_cnt > 0) {
                uint16_t moved = pio_out(byte_cnt, dptr, uint16_t(pr_sc + ATA_DATA));
                dptr = far_add(dptr, moved);
                room -= moved;
                atapi_moved += moved;
                stall.restart();
            }
            ata_sts_read(pr_sc);
            if (!wait_not_busy(pr_sc, stall, 2)) return -1;
        }
        ata_altst_read(pr_sc);
        atapi_intrsn_read(pr_sc);
        if (completion() || error_end()) break;
    }
    return end_command(pr_sc, false);
}

int16_t atapi_no_xfr(const uint8_t* task_r, const uint8_t* packet, int16_t pr_sc)
{
    if (host_passthru_target()) return passthru_command(packet, HostXferDir::none, FarPtr{0, 0}, 0);
    if (packet_write(task_r, packet, pr_sc) != 0) return -1;
    int16_t dsel = dsel_of(task_r);
    for (uint16_t n = 0;; ++n) {
        if (n == NO_XFR_POLLS) return -1;
        key_chk(3);
        WaitTm(NO_XFR_INTERVAL);
        ata_dsel_write(dsel, pr_sc);
        if (ata_free_chk(pr_sc) == 0 && ata_bsy_chk2(pr_sc) == -1) break;
    }
    return end_command(pr_sc, false);
}
