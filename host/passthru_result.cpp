/*
 * Transports allocate a Bounce, check carries, call load before their system call and hand the
 * answer to shape. shape decides, in order, timed out, no outcome, then delivered with status,
 * sense length and the bytes copied back.
 */
#include "passthru_result.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "scsi.h"

namespace passthru {

Bounce::Bounce(uint32_t alignment, uint32_t size)
    : mem_(static_cast<uint8_t*>(::operator new(size, std::align_val_t(alignment), std::nothrow)), Free{alignment}),
      size_(size)
{
}

void Bounce::Free::operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(alignment)); }

bool Bounce::carries(const HostPassThru& cmd) const { return mem_ && cmd.len <= size_ && cmd.cdb_len <= 16; }

uint32_t Bounce::load(const HostPassThru& cmd)
{
    if (cmd.dir == HostXferDir::none || cmd.len == 0) return 0;
    std::memcpy(mem_.get(), cmd.data, cmd.len);
    return cmd.len;
}

void shape(const HostPassThru& cmd, const Answer& a, AfterTimeout after_timeout, const Bounce& bounce,
           uint32_t loaded, HostPassThruResult* r)
{
    using Call = Answer::Call;
    // With not_good, a CHECK after the whole timeout counts as timed out while a GOOD does not.
    const bool stacks_answer = a.call == Call::came_back && a.status != scsi::GOOD;
    r->timed_out = a.call == Call::lost || a.stack_cut ||
                   (a.whole_timeout && (after_timeout == AfterTimeout::any || stacks_answer));
    if (a.call != Call::came_back || r->timed_out || a.stack_error) return;
    // BUSY, RESERVATION CONFLICT, TASK SET FULL, ...: the command did not run.
    if (a.status != scsi::GOOD && a.status != scsi::CHECK_CONDITION) return;
    r->delivered = true;
    r->status = a.status;
    r->sense_len = std::min<uint8_t>(a.sense_len, sizeof r->sense);
    // The count never exceeds what was loaded, whatever the system claims it moved.
    uint32_t got = std::min(a.moved, loaded);
    // A standard INQUIRY gives its own length, and nothing beyond it came
    // from the drive (libata reports no residual for ATAPI devices).
    const bool standard_inquiry =
        cmd.cdb_len > 0 && cmd.cdb[0] == scsi::OP_INQUIRY && !(cmd.cdb_len > 1 && (cmd.cdb[1] & 0x01));
    // Example: byte 4 is 31, so 36 bytes; a 96-byte read counted 96 keeps 36, resid 60.
    if (cmd.dir == HostXferDir::in && standard_inquiry && got >= 5)
        got = std::min<uint32_t>(got, bounce.data()[4] + 5u);
    if (cmd.dir == HostXferDir::in && got > 0) std::memcpy(cmd.data, bounce.data(), got);
    r->resid = cmd.len - got;
}

}  // namespace passthru
