// The packet commands over a pass-through target: the packet goes whole to
// the operating system's SCSI layer, and its outcome is left in the shadows
// as the register protocol leaves them, so the commands judge it alike.
#include <algorithm>
#include <cstring>

#include "ata.h"
#include "scsi.h"

namespace {

constexpr uint8_t ST_READY = 0x50;  // DRDY | DSC
constexpr uint8_t ST_CHECK = 0x51;  // DRDY | DSC | ERR
constexpr uint8_t RSN_DONE = 0x03;  // i_o | cod: completion
constexpr uint32_t DATA_TIMEOUT_MS = 30000;
// The system's timeout for a command without data (the flash). Its SCSI layer
// resets a drive whose command outlasts it (libata's error handler, the
// Windows port driver), and a drive reset while it programs its flash may be
// left without firmware. So it is far past the program's own bound (120 s,
// judged from the time the command took): 600 s, ten times the longest flash.
constexpr uint32_t NO_DATA_TIMEOUT_MS = 600000;
constexpr uint32_t MEM_END = 0x100000;
constexpr uint8_t FIXED_SENSE_LEN = 18;

// The sense of the last CHECK, in fixed format, until the next command: the
// kernel has already fetched it from the drive, which would now answer a
// REQUEST SENSE with "no sense".
uint8_t g_sense[FIXED_SENSE_LEN];
bool g_sense_kept = false;

// Fixed (0x70, 0x71) and descriptor (0x72, 0x73) sense to fixed format; the
// first byte's valid bit is not part of the response code.
bool to_fixed_sense(const uint8_t* s, uint8_t n, uint8_t* out)
{
    if (n < 1) return false;
    uint8_t code = s[0] & 0x7F;
    std::memset(out, 0, FIXED_SENSE_LEN);
    if (code == 0x70 || code == 0x71) {
        std::memcpy(out, s, std::min<uint8_t>(n, FIXED_SENSE_LEN));
        out[0] = code;
        return n >= 3;
    }
    if (code == 0x72 || code == 0x73) {
        out[0] = code == 0x72 ? 0x70 : 0x71;
        out[2] = n > 1 ? s[1] & 0x0F : 0;
        out[7] = FIXED_SENSE_LEN - 8;
        out[12] = n > 2 ? s[2] : 0;
        out[13] = n > 3 ? s[3] : 0;
        return n >= 2;
    }
    return false;
}

void leave_shadows(uint8_t status, uint8_t error)
{
    ata_st.c = ata_alt_st.c = status;
    ata_err_st.c = error;
    atapi_intrsn.c = RSN_DONE;
}

// A transport failure: CHECK clear, the rest as it was.
int16_t no_outcome()
{
    ata_st.b.err = 0;
    ata_alt_st.b.err = 0;
    return -1;
}

int16_t answer_sense(const uint8_t* packet, uint8_t* dst, uint32_t room)
{
    uint32_t n = std::min<uint32_t>(std::min<uint32_t>(FIXED_SENSE_LEN, packet[4]), room);
    std::memcpy(dst, g_sense, n);
    atapi_moved = n;
    g_sense_kept = false;
    leave_shadows(ST_READY, 0);
    return 0;
}

}  // namespace

void passthru_reset() { g_sense_kept = false; }

uint32_t atapi_took_ms;

int16_t passthru_command(const uint8_t* packet, HostXferDir dir, FarPtr buff, uint32_t buff_len)
{
    atapi_moved = 0;
    atapi_took_ms = 0;
    uint32_t lin = far_linear(buff);
    uint32_t room = dir == HostXferDir::none || lin >= MEM_END ? 0 : std::min(buff_len, MEM_END - lin);

    if (packet[0] == scsi::OP_REQUEST_SENSE && g_sense_kept && dir == HostXferDir::in)
        return answer_sense(packet, host_mem(buff), room);
    g_sense_kept = false;

    uint32_t timeout = dir == HostXferDir::none ? NO_DATA_TIMEOUT_MS : DATA_TIMEOUT_MS;
    const uint32_t started = host_now_ms();
    HostPassThruResult r = host_passthru(packet, 12, dir, buff, room, timeout);
    atapi_took_ms = host_now_ms() - started;
    // The system cut the command short, or it failed only once the system's
    // whole timeout had run out: what came back is the system's, not the
    // drive's. A command without data (the flash) may then still be at work
    // in the drive, as on the ports after the bound.
    const bool good = r.delivered && r.status == scsi::GOOD;
    if (r.timed_out || (!good && atapi_took_ms >= timeout)) {
        no_outcome();
        return dir == HostXferDir::none ? XFR_OVERDUE : -1;
    }
    if (!r.delivered) return no_outcome();
    uint32_t moved = room - std::min(r.resid, room);
    atapi_moved = moved;

    if (r.status == scsi::CHECK_CONDITION) {
        uint8_t sk = 0;
        if (to_fixed_sense(r.sense, std::min<uint8_t>(r.sense_len, sizeof r.sense), g_sense)) {
            g_sense_kept = true;
            sk = g_sense[2] & 0x0F;
        }
        leave_shadows(ST_CHECK, uint8_t(sk << 4));
        return -1;
    }
    if (r.status != scsi::GOOD) return no_outcome();  // busy, reservation conflict, ...
    leave_shadows(ST_READY, 0);
    // Every byte of a data-out command must have gone; a short read is judged
    // by its caller from atapi_moved.
    if (dir == HostXferDir::out && moved < room) return -1;
    return 0;
}
