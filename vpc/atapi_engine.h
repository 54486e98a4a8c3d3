// The ATAPI protocol engine: the device side of the packet-command protocol.
//
// The engine keeps the register file and the phase machine of an ATAPI device:
// drive select, BSY/DRDY/DRQ/ERR, interrupt reason (bit 0 CoD, bit 1 IO), byte
// count, the PACKET command 0xA0 (briefly busy, then DRQ with CoD=1 IO=0 to
// take the 12-byte packet as six words), the data blocks, completion and CHECK.
// Busy periods are spans of the machine's virtual time, so a host that polls
// sees them as on a real PC.
//
// A model of a drive derives from it and scripts each command in on_packet:
//
//   void on_packet(const uint8_t pkt[12], uint16_t limit) override {
//       if (pkt[0] == 0x12) { busy_for(200); send(inquiry_bytes()); end_good(); }
//       else end_check(0x5, 0x20, 0x00);  // ILLEGAL REQUEST, invalid opcode
//   }
//
// The script steps run in order once the packet is in:
//   busy_for(us)        BSY for that long
//   send(bytes)         data in: blocks of at most the host's byte-count limit
//                       (and at most `chunk` when set); an odd block is padded
//                       to whole words on the wire; BSY for `block_gap_us`
//                       after each block
//   receive(len, done)  data out, in blocks as above; `done` gets the bytes.
//                       Steps that `done` adds run before those queued after
//                       the receive, so `done` can decide how the command ends
//   hold(st, reason, bcnt, us)  shows exactly these register values for a
//                       time (for devices that misbehave on purpose)
//   end_good()          status 0x50 (DRDY|DSC), interrupt reason 3, no DRQ
//   end_check(k,asc,q)  status 0x51, error = k << 4, interrupt reason 3; the
//                       sense stays in sense() for a REQUEST SENSE
//   vanish()            the device stops answering: every register 0xFF
// A script that runs out without an end step ends good. Any other ATA command
// than PACKET is aborted (status 0x51, error 0x04).
//
// Faults are knobs (public fields), set before or between commands.
// The trace hook is called once per accepted packet command when it ends.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "ide.h"
#include "scsi.h"

namespace vpc {

struct AtapiTrace {
    uint64_t accepted_ps = 0;  // virtual time when the packet was complete
    uint8_t packet[12] = {};
    uint16_t limit = 0;        // byte-count limit the host wrote
    uint32_t bytes_in = 0;     // bytes sent to the host
    uint32_t bytes_out = 0;    // bytes taken from the host
    uint8_t status = 0;        // final status (0xFF when the device vanished)
    uint8_t error = 0;         // final error register
};

class AtapiDevice : public IdeDevice {
public:
    static constexpr uint64_t kForever = UINT64_MAX;

    // ---- fault knobs ----
    bool stuck_busy = false;        // status reads 0x80 for ever; commands are ignored
    bool refuse_packet = false;     // PACKET ends at once with status 0x01, error 0x04
    uint32_t vanish_after = 0;      // after this many commands, gone at the next command (0: never)
    uint16_t chunk = 0;             // largest data block (0: the host's limit alone)
    uint64_t packet_delay_us = 1;   // BSY between the PACKET command and the packet's DRQ; packet
                                    // words written before it are lost, as on real drives
    uint64_t block_gap_us = 5;      // BSY after the packet and after each data block
    uint8_t check_error_bits = 0;   // ORed into the error register's low nibble on every CHECK ending

    using TraceHook = std::function<void(const AtapiTrace&)>;
    void set_trace(TraceHook hook) { trace_ = std::move(hook); }

    const scsi::Sense& sense() const { return sense_; }
    uint32_t commands() const { return commands_; }  // packet commands accepted
    bool vanished() const { return phase_ == Phase::Dead; }

    // IdeDevice
    uint8_t read_reg(int reg) override;
    void write_reg(int reg, uint8_t v) override;
    uint16_t read_data() override;
    void write_data(uint16_t w) override;
    bool answers() const override { return phase_ != Phase::Dead; }

protected:
    // One accepted packet; `limit` is the byte-count limit as the host wrote it.
    virtual void on_packet(const uint8_t pkt[12], uint16_t limit) = 0;

    // Script services (see the top of the file).
    void busy_for(uint64_t us);
    void send(std::vector<uint8_t> bytes);
    void receive(uint32_t len, std::function<void(std::vector<uint8_t>)> done);
    void hold(uint8_t status, uint8_t reason, uint16_t bcnt, uint64_t us);
    void end_good();
    void end_check(uint8_t key, uint8_t asc, uint8_t ascq);
    void vanish();

private:
    enum class Phase { Idle, PacketBusy, PacketDrq, Wait, Block, Gap, Dead };
    struct Step {
        enum Kind { Busy, In, Out, Hold, End, Vanish } kind;
        explicit Step(Kind k, uint64_t t = 0) : kind(k), us(t) {}
        uint64_t us = 0;
        uint8_t status = 0, reason = 0, error = 0;
        uint16_t bcnt = 0;
        std::vector<uint8_t> data;  // In: to send; Out: received so far
        uint32_t len = 0;           // Out: bytes wanted
        std::function<void(std::vector<uint8_t>)> done;
    };

    void push(Step s);
    void end_with(uint8_t status, uint8_t error);
    void sync();                 // lets the phases whose time is up move on
    void start_step();
    void step_done();
    void next_block();
    void block_finished();
    void finish(uint8_t status, uint8_t error);
    void command(uint8_t cmd);
    void packet_in();
    void set_bcnt(uint16_t n);
    void busy_until(uint64_t us);
    uint16_t block_limit() const;

    // Register file.
    uint8_t status_ = 0x50, error_ = 0x01, reason_ = 0x01, sector_ = 0x01;
    uint8_t bcnt_lo_ = 0x14, bcnt_hi_ = 0xEB;  // the ATAPI signature after reset
    uint8_t select_ = 0xA0;

    Phase phase_ = Phase::Idle;
    uint64_t until_ps_ = 0;      // end of the current BSY or hold
    uint64_t clock_ps_ = 0;      // the engine's time: now, or the end of a phase being handed over
    std::deque<Step> steps_;
    std::deque<Step>* adding_ = nullptr;  // where the steps of a callback go

    uint8_t pkt_[12] = {};
    unsigned pkt_words_ = 0;
    uint16_t limit_ = 0;
    uint32_t pos_ = 0;           // bytes of the current data step done
    uint16_t block_ = 0;         // bytes of the current block
    uint32_t block_pos_ = 0;     // bytes of the current block moved

    bool in_command_ = false;
    AtapiTrace cur_;
    uint32_t commands_ = 0, ended_ = 0;
    scsi::Sense sense_;
    TraceHook trace_;
};

}  // namespace vpc
