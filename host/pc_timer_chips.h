// The PC's timer chip (channel 0) and master interrupt controller, as far as
// the program programs them through ports 0x20, 0x21, 0x40 and 0x43. The
// virtual PC and the backend core of Linux and Windows emulate them with this
// register model; there the real chips are never touched (DOS programs them).
#pragma once

#include <cstdint>

class PcTimerChips {
public:
    static constexpr uint16_t PIC_CMD = 0x20;
    static constexpr uint16_t PIC_MASK = 0x21;
    static constexpr uint16_t PIT_CH0 = 0x40;
    static constexpr uint16_t PIT_CTRL = 0x43;
    static constexpr uint8_t PIC_EOI = 0x20;

    explicit PcTimerChips(uint8_t mask) : imr_(mask) {}

    uint16_t divisor() const { return divisor_; }  // 0 means 65,536
    uint8_t mask() const { return imr_; }
    // The in-service register: a bit per interrupt taken and not yet ended.
    uint8_t in_service() const { return isr_; }
    // IRQ 0 has the highest priority: only its own service holds it back.
    bool irq0_open() const { return !(imr_ & 0x01) && !(isr_ & 0x01); }
    void irq0_taken() { irq_taken(0); }
    void irq_taken(uint8_t irq) { isr_ = uint8_t(isr_ | 1u << (irq & 7)); }

    // A port read; false when the port is none of the chips'.
    bool in(uint16_t port, uint8_t* v) const
    {
        switch (port) {
        case PIC_CMD: *v = isr_; return true;
        case PIC_MASK: *v = imr_; return true;
        case PIT_CH0: *v = 0x00; return true;  // the count is not modelled
        case PIT_CTRL: *v = 0xFF; return true;
        default: return false;
        }
    }

    // A port write; false when the port is none of the chips'. `reloaded`
    // tells that a new divisor has just been loaded (the counter restarts).
    bool out(uint16_t port, uint8_t v, bool* reloaded)
    {
        *reloaded = false;
        switch (port) {
        case PIC_CMD:
            // A non-specific end of interrupt ends the service of the highest
            // priority (the lowest IRQ) in service, whichever interrupt sent it.
            if (v == PIC_EOI) isr_ = uint8_t(isr_ & (isr_ - 1));
            return true;
        case PIC_MASK:
            imr_ = v;
            return true;
        case PIT_CTRL:
            // Channel 0, low byte then high byte: the next two writes to 0x40.
            if ((v & 0xC0) == 0x00) low_next_ = true;
            return true;
        case PIT_CH0:
            if (low_next_) {
                low_ = v;
            } else {
                divisor_ = uint16_t(low_ | (v << 8));
                *reloaded = true;
            }
            low_next_ = !low_next_;
            return true;
        default:
            return false;
        }
    }

private:
    uint16_t divisor_ = 0;
    uint8_t imr_;
    uint8_t isr_ = 0;
    bool low_next_ = true;
    uint8_t low_ = 0;
};
