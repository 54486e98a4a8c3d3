// The virtual PC's IDE channels.
//
// Six channels, each with a master and a slave position:
//
//   channel  base   alt status   positions (the program's channel arguments)
//   0        0x1F0  0x3F6        0 master, 1 slave
//   1        0x170  0x376        2 master, 3 slave
//   2        0x168  -            4 master
//   3        0x1E0  -            5 master
//   4        0x110  -            6 master
//   5        0x120  -            7 master
//
// A channel with no device floats: every register reads 0xFF, data 0xFFFF.
// When only the other position holds a device, that device answers for the
// empty one with 0x00 in every register and ignores commands sent to it.
//
// Writes to the task-file registers (+1 .. +6) and the device control
// register reach both devices, as on a real cable; the command register and
// the data register reach the selected device only.
#pragma once

#include <cstdint>

#include "machine.h"

namespace vpc {

// Register numbers of the device side: the task-file offsets 0..7, and the
// alternate status / device control register at the control block.
enum : int {
    IDE_DATA = 0,
    IDE_ERROR = 1,      // r: error             w: features
    IDE_REASON = 2,     // r: interrupt reason  w: sector count
    IDE_SECTOR = 3,
    IDE_BCNT_LOW = 4,
    IDE_BCNT_HIGH = 5,
    IDE_SELECT = 6,
    IDE_STATUS = 7,     // r: status            w: command
    IDE_ALT_STATUS = 8  // r: alternate status  w: device control
};

// A device behind the register file, at the lowest level: every register
// access of the host arrives here. Scripted test devices implement this
// directly; the ATAPI protocol engine (atapi_engine.h) builds on it.
class IdeDevice {
public:
    virtual ~IdeDevice() = default;
    // reg is one of IDE_ERROR .. IDE_ALT_STATUS (8-bit registers).
    virtual uint8_t read_reg(int reg) = 0;
    virtual void write_reg(int reg, uint8_t v) = 0;
    virtual uint16_t read_data() = 0;
    virtual void write_data(uint16_t w) = 0;
    // False once the device no longer drives the bus (it then cannot answer
    // for the other position either).
    virtual bool answers() const { return true; }
    // Called when the device is put on a channel of a machine.
    virtual void connect(const Machine* m) { machine_ = m; }

protected:
    // Virtual time of the machine the device sits in (0 before connect).
    uint64_t now_ps() const { return machine_ ? machine_->now_ps() : 0; }

private:
    const Machine* machine_ = nullptr;
};

class IdeChannel : public PortDevice {
public:
    IdeChannel(uint16_t base, uint16_t alt) : base_(base), alt_(alt) {}

    uint16_t base() const { return base_; }
    uint16_t alt_port() const { return alt_; }  // 0: no control block
    void attach(bool slave, IdeDevice* dev) { dev_[slave ? 1 : 0] = dev; }
    IdeDevice* device(bool slave) const { return dev_[slave ? 1 : 0]; }

    // 16-bit transfers through the data register since the start.
    uint64_t data_words() const { return data_words_; }

    uint8_t inb(uint16_t port) override;
    void outb(uint16_t port, uint8_t v) override;
    uint16_t inw(uint16_t port) override;
    void outw(uint16_t port, uint16_t v) override;

private:
    int reg_of(uint16_t port) const;
    IdeDevice* selected() const { return dev_[slave_selected_ ? 1 : 0]; }
    // The value every register reads when the selected position is empty.
    uint8_t empty_value() const;

    uint16_t base_, alt_;
    IdeDevice* dev_[2] = {nullptr, nullptr};
    bool slave_selected_ = false;
    uint64_t data_words_ = 0;
};

// All six channels, mapped on a machine. Devices are not owned: they must
// outlive the bus's use.
class IdeBus {
public:
    static constexpr int kChannels = 6;
    static constexpr int kPositions = 8;
    static constexpr uint16_t kBases[kChannels] = {0x1F0, 0x170, 0x168, 0x1E0, 0x110, 0x120};

    explicit IdeBus(Machine& m);
    IdeBus(const IdeBus&) = delete;
    IdeBus& operator=(const IdeBus&) = delete;

    // position 0..7, numbered as the program's channel arguments.
    void attach(int position, IdeDevice* dev);
    // channel 0..5 (index into kBases); only channels 0 and 1 have a slave in
    // the program's numbering, but every channel has both positions.
    void attach(int channel, bool slave, IdeDevice* dev);

    IdeChannel& channel(int ch) { return *channels_[ch]; }
    // The channel with this base port, or nullptr.
    IdeChannel* channel_at(uint16_t base);

    static uint16_t position_base(int position);
    static bool position_slave(int position);

private:
    Machine& machine_;
    IdeChannel ch0_{0x1F0, 0x3F6}, ch1_{0x170, 0x376}, ch2_{0x168, 0}, ch3_{0x1E0, 0}, ch4_{0x110, 0},
        ch5_{0x120, 0};
    IdeChannel* channels_[kChannels] = {&ch0_, &ch1_, &ch2_, &ch3_, &ch4_, &ch5_};
};

}  // namespace vpc
