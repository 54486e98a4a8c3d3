/*
 * Routes port accesses on IDE channels to the master or slave device, and IdeBus maps each
 * channel's eight registers and optional alternate status port into the machine. Command and data
 * accesses go only to the device chosen by select bit 4, while other register writes reach both
 * devices so each keeps its own copy. With no selected device, reads return 0x00 if the other
 * device answers and 0xFF otherwise.
 */
#include "ide.h"

#include <stdexcept>

namespace vpc {

// ---- one channel ----------------------------------------------------------------

int IdeChannel::reg_of(uint16_t port) const
{
    // The alternate port is checked first because it lies outside base..base+7.
    if (alt_ && port == alt_) return IDE_ALT_STATUS;
    return port - base_;
}

uint8_t IdeChannel::empty_value() const
{
    const IdeDevice* other = dev_[slave_selected_ ? 0 : 1];
    return other && other->answers() ? 0x00 : 0xFF;
}

uint8_t IdeChannel::inb(uint16_t port)
{
    int reg = reg_of(port);
    // A byte read of the data port consumes a whole word and returns its low byte.
    if (reg == IDE_DATA) return uint8_t(inw(port));
    IdeDevice* d = selected();
    return d ? d->read_reg(reg) : empty_value();
}

void IdeChannel::outb(uint16_t port, uint8_t v)
{
    int reg = reg_of(port);
    switch (reg) {
    case IDE_DATA:
        outw(port, v);
        return;
    case IDE_STATUS:
        // The command register reaches only the selected device, so the other one never starts a
        // command.
        if (IdeDevice* d = selected()) d->write_reg(reg, v);
        return;
    case IDE_SELECT:
        // Bit 4 picks the slave; the break still lets both devices see the new select value.
        slave_selected_ = (v & 0x10) != 0;
        break;
    default:
        break;
    }
    for (IdeDevice* d : dev_)
        if (d) d->write_reg(reg, v);
}

uint16_t IdeChannel::inw(uint16_t port)
{
    // A word read of a byte register gives the byte with 0xFF in the high half.
    if (reg_of(port) != IDE_DATA) return uint16_t(inb(port) | 0xFF00);
    ++data_words_;
    IdeDevice* d = selected();
    if (d) return d->read_data();
    return empty_value() ? 0xFFFF : 0x0000;
}

void IdeChannel::outw(uint16_t port, uint16_t v)
{
    if (reg_of(port) != IDE_DATA) {
        outb(port, uint8_t(v));
        return;
    }
    ++data_words_;
    if (IdeDevice* d = selected()) d->write_data(v);
}

// ---- the bus ----------------------------------------------------------------

IdeBus::IdeBus(Machine& m) : machine_(m)
{
    for (IdeChannel* ch : channels_) {
        m.map_ports(ch->base(), uint16_t(ch->base() + 7), ch);
        if (ch->alt_port()) m.map_ports(ch->alt_port(), ch->alt_port(), ch);
    }
}

uint16_t IdeBus::position_base(int position)
{
    // Positions 0/1 share 0x1F0 and 2/3 share 0x170 as master and slave (see position_slave);
    // positions 4-7 each use a base of their own.
    static constexpr uint16_t kPosBase[kPositions] = {0x1F0, 0x1F0, 0x170, 0x170, 0x168, 0x1E0, 0x110, 0x120};
    if (position < 0 || position >= kPositions) throw std::out_of_range("IDE position out of range");
    return kPosBase[position];
}

bool IdeBus::position_slave(int position) { return position == 1 || position == 3; }

void IdeBus::attach(int position, IdeDevice* dev)
{
    channel_at(position_base(position))->attach(position_slave(position), dev);
    // connect gives the device the machine, which the ATAPI engine's timing reads its virtual time
    // from.
    if (dev) dev->connect(&machine_);
}

void IdeBus::attach(int channel, bool slave, IdeDevice* dev)
{
    if (channel < 0 || channel >= kChannels) throw std::out_of_range("IDE channel out of range");
    channels_[channel]->attach(slave, dev);
    if (dev) dev->connect(&machine_);
}

IdeChannel* IdeBus::channel_at(uint16_t base)
{
    for (IdeChannel* ch : channels_)
        if (ch->base() == base) return ch;
    return nullptr;
}

}  // namespace vpc
