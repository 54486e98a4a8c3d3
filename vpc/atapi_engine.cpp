/*
 * Runs the device side of the ATAPI packet protocol as a queue of script steps, driven only by the
 * host's register accesses. A PACKET command sets BSY for packet_delay_us. Six data-register words
 * then complete the packet, and packet_in hands it to on_packet, which queues steps through the
 * script services. Time never moves on its own: each register access first calls sync, which
 * replays every BSY, hold or inter-block gap whose end has passed, using until_ps_ and clock_ps_.
 * Data steps move word by word through next_block and block_finished, and finish puts the ending
 * into the registers and the trace hook.
 */
#include "atapi_engine.h"

#include <algorithm>

namespace vpc {

namespace {
constexpr uint8_t ST_BSY = 0x80;
constexpr uint8_t ST_READY = 0x50;  // DRDY | DSC
constexpr uint8_t ST_DRQ = 0x58;    // DRDY | DSC | DRQ
constexpr uint8_t ST_CHECK = 0x51;  // DRDY | DSC | ERR
// Only ERR is set: DRDY and DSC stay clear, unlike the other endings.
constexpr uint8_t ST_REFUSED = 0x01;
constexpr uint8_t ERR_ABRT = 0x04;
// Interrupt reason values: bit 0 is CoD, bit 1 is IO.
constexpr uint8_t RSN_PACKET = 0x01;  // CoD=1 IO=0
constexpr uint8_t RSN_IN = 0x02;      // CoD=0 IO=1
constexpr uint8_t RSN_OUT = 0x00;     // CoD=0 IO=0
constexpr uint8_t RSN_DONE = 0x03;    // CoD=1 IO=1
constexpr uint8_t CMD_PACKET = 0xA0;
}  // namespace

// ---- script services ----------------------------------------------------------

void AtapiDevice::push(Step s) { (adding_ ? *adding_ : steps_).push_back(std::move(s)); }

// The script services only queue steps; nothing runs until start_step reaches the step.
void AtapiDevice::busy_for(uint64_t us) { push(Step(Step::Busy, us)); }

void AtapiDevice::send(std::vector<uint8_t> bytes)
{
    Step s(Step::In);
    s.data = std::move(bytes);
    push(std::move(s));
}

// The bytes collect in the step's data as the host writes them, and done gets them all in
// step_done.
void AtapiDevice::receive(uint32_t len, std::function<void(std::vector<uint8_t>)> done)
{
    Step s(Step::Out);
    s.len = len;
    s.done = std::move(done);
    push(std::move(s));
}

void AtapiDevice::hold(uint8_t status, uint8_t reason, uint16_t bcnt, uint64_t us)
{
    Step s(Step::Hold, us);
    s.status = status;
    s.reason = reason;
    s.bcnt = bcnt;
    push(std::move(s));
}

void AtapiDevice::end_good() { end_with(ST_READY, 0); }

void AtapiDevice::end_check(uint8_t key, uint8_t asc, uint8_t ascq)
{
    // The sense is stored when the step is queued by the script, not when the host reaches the
    // ending.
    sense_ = scsi::Sense{key, asc, ascq};
    // The key goes to the high nibble of the error register and the knob's bits to the low nibble:
    // key 0x5 with check_error_bits 0 gives 0x50.
    end_with(ST_CHECK, uint8_t(key << 4 | (check_error_bits & 0x0F)));
}

void AtapiDevice::end_with(uint8_t status, uint8_t error)
{
    Step s(Step::End);
    s.status = status;
    s.error = error;
    push(std::move(s));
}

void AtapiDevice::vanish() { push(Step(Step::Vanish)); }

// ---- the phase machine ---------------------------------------------------------

void AtapiDevice::set_bcnt(uint16_t n)
{
    bcnt_lo_ = uint8_t(n);
    bcnt_hi_ = uint8_t(n >> 8);
}

void AtapiDevice::busy_until(uint64_t us)
{
    // Counts from clock_ps_, which sync sets to the end of the previous phase, so consecutive
    // steps chain without gaps. When us * PS_PER_US would carry past UINT64_MAX, the deadline
    // saturates there instead of wrapping into the past, so kForever never ends.
    until_ps_ = us >= (UINT64_MAX - clock_ps_) / PS_PER_US ? UINT64_MAX : clock_ps_ + us * PS_PER_US;
}

uint16_t AtapiDevice::block_limit() const
{
    // A limit of 0 or 0xFFFF counts as 0xFFFE, the largest even block.
    uint16_t l = (limit_ == 0 || limit_ == 0xFFFF) ? 0xFFFE : limit_;
    // chunk narrows the block only when it is set and smaller: limit 0x0800 with chunk 0x200 gives
    // 0x200; limit 0 with chunk 0 gives 0xFFFE.
    return chunk && chunk < l ? chunk : l;
}

void AtapiDevice::sync()
{
    // A phase that ended between two accesses hands over at its own end, so
    // the spans of consecutive steps add up whenever the host looks.
    uint64_t now = now_ps();
    // Several timed phases may have ended since the last access, and each is handed over at its
    // own end. Example: Busy(5) then Busy(200) after the packet, polled 300 µs later: the first
    // ends at +5, the second at +205, and the next phase counts from +205, not +300.
    while ((phase_ == Phase::PacketBusy || phase_ == Phase::Wait || phase_ == Phase::Gap) && now >= until_ps_) {
        clock_ps_ = until_ps_;
        if (phase_ == Phase::PacketBusy) {
            phase_ = Phase::PacketDrq;
            status_ = ST_DRQ;
            reason_ = RSN_PACKET;
        } else if (phase_ == Phase::Gap) {
            // After a gap, more bytes left means another block; otherwise the data step is
            // complete.
            const Step& s = steps_.front();
            uint32_t total = s.kind == Step::In ? uint32_t(s.data.size()) : s.len;
            if (pos_ < total)
                next_block();
            else
                step_done();
        } else {
            step_done();
        }
    }
    // Set last, so a phase the host's access starts now, such as a new command, counts from this
    // moment.
    clock_ps_ = now;
}

void AtapiDevice::start_step()
{
    // A script that runs out without an End step ends good.
    if (steps_.empty()) {
        finish(ST_READY, 0);
        return;
    }
    Step& s = steps_.front();
    switch (s.kind) {
    case Step::Busy:
        phase_ = Phase::Wait;
        status_ = ST_BSY;
        busy_until(s.us);
        return;
    case Step::Hold:
        phase_ = Phase::Wait;
        status_ = s.status;
        reason_ = s.reason;
        set_bcnt(s.bcnt);
        busy_until(s.us);
        return;
    case Step::In:
    case Step::Out:
        pos_ = 0;
        // A zero-length data step completes at once, with no DRQ phase.
        if ((s.kind == Step::In ? s.data.size() : s.len) == 0)
            step_done();
        else
            next_block();
        return;
    case Step::End:
        finish(s.status, s.error);
        return;
    case Step::Vanish:
        // finish runs first so that the trace records status 0xFF; Dead then silences every
        // register.
        finish(0xFF, 0xFF);
        phase_ = Phase::Dead;
        return;
    }
}

void AtapiDevice::step_done()
{
    // The step is moved out before done runs, so steps the callback queues cannot land in front of
    // it.
    Step s = std::move(steps_.front());
    steps_.pop_front();
    if (s.kind == Step::Out && s.done) {
        std::deque<Step> added;
        // While the callback runs, push writes to this local deque. Its steps are then spliced in
        // front of the remaining script, so they run before steps queued after the receive.
        adding_ = &added;
        s.done(std::move(s.data));
        adding_ = nullptr;
        steps_.insert(steps_.begin(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
    }
    start_step();
}

void AtapiDevice::next_block()
{
    const Step& s = steps_.front();
    uint32_t total = s.kind == Step::In ? uint32_t(s.data.size()) : s.len;
    // Example: send of 5000 bytes with a 2048-byte limit gives blocks of 2048, 2048 and 904.
    block_ = uint16_t(std::min<uint32_t>(total - pos_, block_limit()));
    block_pos_ = 0;
    phase_ = Phase::Block;
    status_ = ST_DRQ;
    reason_ = s.kind == Step::In ? RSN_IN : RSN_OUT;
    set_bcnt(block_);
}

void AtapiDevice::block_finished()
{
    // pos_ moves only after the whole block is through; read_data and write_data index with pos_ +
    // block_pos_.
    pos_ += block_;
    phase_ = Phase::Gap;
    status_ = ST_BSY;
    busy_until(block_gap_us);
}

void AtapiDevice::finish(uint8_t status, uint8_t error)
{
    status_ = status;
    error_ = error;
    reason_ = RSN_DONE;
    set_bcnt(0);
    phase_ = Phase::Idle;
    // Steps left behind an ending are dropped, so nothing after an End step runs.
    steps_.clear();
    // Only an accepted packet command is counted and traced. Endings outside one, such as an
    // aborted non-PACKET command or a refused PACKET, only set the registers.
    if (!in_command_) return;
    in_command_ = false;
    ++ended_;
    cur_.status = status;
    cur_.error = error;
    if (trace_) trace_(cur_);
}


void AtapiDevice::command(uint8_t cmd)
{
    if (stuck_busy || (status_ & ST_BSY)) return;  // a busy device ignores the command register
    // A new command while the last is still running ends the last one with the current registers,
    // so it is traced exactly once.
    if (in_command_) finish(status_, error_);  // the host gave up on the last one
    // The last command's ending stayed readable; the next command finds nobody.
    if (vanish_after && ended_ >= vanish_after) {
        phase_ = Phase::Dead;
        return;
    }
    if (cmd != CMD_PACKET) {
        finish(ST_CHECK, ERR_ABRT);
        return;
    }
    if (refuse_packet) {
        finish(ST_REFUSED, ERR_ABRT);
        return;
    }
    // The byte count the host left in the registers when it issued PACKET becomes the transfer
    // limit.
    limit_ = uint16_t(bcnt_lo_ | bcnt_hi_ << 8);
    error_ = 0;
    pkt_words_ = 0;
    phase_ = Phase::PacketBusy;
    status_ = ST_BSY;
    busy_until(packet_delay_us);
}

void AtapiDevice::packet_in()
{
    ++commands_;
    in_command_ = true;
    cur_ = AtapiTrace{};
    cur_.accepted_ps = now_ps();
    std::copy(pkt_, pkt_ + 12, cur_.packet);
    cur_.limit = limit_;
    steps_.clear();
    // The queue is emptied before the script runs, so only the new command's steps are queued.
    on_packet(pkt_, limit_);
    // Pushed in front after the script, so every command shows BSY for block_gap_us right after
    // its packet.
    steps_.push_front(Step(Step::Busy, block_gap_us));
    start_step();
}

// ---- register access ---------------------------------------------------------

uint8_t AtapiDevice::read_reg(int reg)
{
    sync();
    if (phase_ == Phase::Dead) return 0xFF;
    switch (reg) {
    case IDE_ERROR: return error_;
    case IDE_REASON: return reason_;
    case IDE_SECTOR: return sector_;
    case IDE_BCNT_LOW: return bcnt_lo_;
    case IDE_BCNT_HIGH: return bcnt_hi_;
    case IDE_SELECT: return select_;
    case IDE_STATUS:
    // stuck_busy overrides the status on both status ports without changing status_.
    case IDE_ALT_STATUS: return stuck_busy ? ST_BSY : status_;
    default: return 0xFF;
    }
}

void AtapiDevice::write_reg(int reg, uint8_t v)
{
    sync();
    if (phase_ == Phase::Dead) return;
    switch (reg) {
    case IDE_SECTOR: sector_ = v; break;
    case IDE_BCNT_LOW: bcnt_lo_ = v; break;
    case IDE_BCNT_HIGH: bcnt_hi_ = v; break;
    case IDE_SELECT: select_ = v; break;
    // A write to the status port is the command register.
    case IDE_STATUS: command(v); break;
    default: break;  // features, sector count, device control: not used
    }
}

uint16_t AtapiDevice::read_data()
{
    sync();
    if (phase_ == Phase::Dead) return 0xFFFF;
    // Outside a data-in block, a read returns 0 and moves nothing.
    if (phase_ != Phase::Block || stuck_busy || steps_.front().kind != Step::In) return 0;
    const std::vector<uint8_t>& d = steps_.front().data;
    uint32_t i = pos_ + block_pos_;
    // The last word of an odd block carries one byte with a zero high byte and counts as one byte:
    // a 5-byte block takes words of 2, 2 and 1.
    uint32_t n = std::min<uint32_t>(2, block_ - block_pos_);
    uint16_t w = d[i];
    if (n == 2) w = uint16_t(w | d[i + 1] << 8);
    block_pos_ += n;
    cur_.bytes_in += n;
    if (block_pos_ >= block_) block_finished();
    return w;
}

void AtapiDevice::write_data(uint16_t w)
{
    sync();
    // Packet words are taken only in PacketDrq. Words written during PacketBusy fall through to
    // the check below and are dropped.
    if (phase_ == Phase::PacketDrq && !stuck_busy) {
        // Each word is little-endian: its low byte is the lower packet byte.
        pkt_[2 * pkt_words_] = uint8_t(w);
        pkt_[2 * pkt_words_ + 1] = uint8_t(w >> 8);
        if (++pkt_words_ == 6) packet_in();
        return;
    }
    if (phase_ != Phase::Block || stuck_busy || steps_.front().kind != Step::Out) return;
    std::vector<uint8_t>& d = steps_.front().data;
    uint32_t n = std::min<uint32_t>(2, block_ - block_pos_);
    // Received bytes are appended, so the step's data grows to exactly len bytes.
    d.push_back(uint8_t(w));
    if (n == 2) d.push_back(uint8_t(w >> 8));
    block_pos_ += n;
    cur_.bytes_out += n;
    if (block_pos_ >= block_) block_finished();
}

}  // namespace vpc
