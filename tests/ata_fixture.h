// Scripted devices on the virtual IDE channels, and a virtual PC that can log
// its port accesses: for the tests of the host interface and the channels.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "ZORIM.h"
#include "ata.h"
#include "atapi_engine.h"
#include "ide.h"
#include "timer.h"

// Byte i of every test data stream; not periodic over the sizes in use, so a
// misplaced block shows.
inline uint8_t pattern(uint32_t i) { return uint8_t((i * 2654435761u) >> 24); }

inline std::vector<uint8_t> pattern_bytes(uint32_t n, uint32_t from = 0)
{
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = pattern(from + i);
    return v;
}

// Logs port accesses while `logging` is set; string transfers are one entry.
class LoggingMachine : public vpc::Machine {
public:
    enum Kind : char { InB = 'r', OutB = 'w', InW = 'R', OutW = 'W', InS = 'I', OutS = 'O' };
    struct Access {
        Kind kind;
        uint16_t port;
        uint32_t value;  // the byte or word; the word count of a string transfer
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> log;
    bool logging = false;

    uint8_t inb(uint16_t port) override
    {
        uint8_t v = Machine::inb(port);
        add(InB, port, v);
        return v;
    }
    void outb(uint16_t port, uint8_t v) override
    {
        add(OutB, port, v);
        Machine::outb(port, v);
    }
    uint16_t inw(uint16_t port) override
    {
        uint16_t v = Machine::inw(port);
        add(InW, port, v);
        return v;
    }
    void outw(uint16_t port, uint16_t v) override
    {
        add(OutW, port, v);
        Machine::outw(port, v);
    }
    void insw(uint16_t port, uint16_t* words, uint32_t count) override
    {
        add(InS, port, count);
        Machine::insw(port, words, count);
    }
    void outsw(uint16_t port, const uint16_t* words, uint32_t count) override
    {
        add(OutS, port, count);
        Machine::outsw(port, words, count);
    }
    size_t count(Kind k, uint16_t port) const
    {
        size_t n = 0;
        for (const Access& a : log) n += a.kind == k && a.port == port;
        return n;
    }

private:
    void add(Kind k, uint16_t port, uint32_t v)
    {
        if (logging) log.push_back(Access{k, port, v});
    }
};

// A device scripted at the register level. Each register reads the values
// given for it in turn, the last one for ever; data reads give the pattern.
class RegDevice : public vpc::IdeDevice {
public:
    void set(int reg, std::vector<uint8_t> values) { values_[reg] = std::move(values); }
    uint8_t read_reg(int reg) override
    {
        std::vector<uint8_t>& v = values_[reg];
        if (v.empty()) return 0x00;
        uint8_t x = v.front();
        if (v.size() > 1) v.erase(v.begin());
        return x;
    }
    void write_reg(int reg, uint8_t v) override { writes.push_back({reg, v}); }
    uint16_t read_data() override
    {
        uint16_t w = uint16_t(pattern(2 * words_read) | pattern(2 * words_read + 1) << 8);
        ++words_read;
        return w;
    }
    void write_data(uint16_t w) override { data_written.push_back(w); }

    std::vector<std::pair<int, uint8_t>> writes;
    std::vector<uint16_t> data_written;
    uint32_t words_read = 0;

private:
    std::vector<uint8_t> values_[9];
};

// An ATAPI device whose commands the test scripts with a function.
class ScriptDevice : public vpc::AtapiDevice {
public:
    using Script = std::function<void(ScriptDevice&, const uint8_t* pkt, uint16_t limit)>;
    explicit ScriptDevice(Script s = {}) : script(std::move(s))
    {
        set_trace([this](const vpc::AtapiTrace& t) { traces.push_back(t); });
    }
    using AtapiDevice::busy_for;
    using AtapiDevice::end_check;
    using AtapiDevice::end_good;
    using AtapiDevice::hold;
    using AtapiDevice::receive;
    using AtapiDevice::send;
    using AtapiDevice::vanish;

    Script script;
    std::vector<vpc::AtapiTrace> traces;

protected:
    void on_packet(const uint8_t pkt[12], uint16_t limit) override
    {
        if (script) script(*this, pkt, limit);
    }
};

// A fresh logging virtual PC with the IDE channels, as the host backend.
class AtaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorim_reset_state();
        machine_ = std::make_unique<LoggingMachine>();
        machine_->install();
        bus_ = std::make_unique<vpc::IdeBus>(*machine_);
    }
    void TearDown() override
    {
        if (tick_) RestoreTmrHndr();
        bus_.reset();
        machine_.reset();
    }

    // The fast tick, for the waits that count ticks.
    void install_tick()
    {
        SetTmrHndr();
        tick_ = true;
    }

    LoggingMachine& m() { return *machine_; }
    vpc::IdeBus& bus() { return *bus_; }
    double seconds() const { return double(machine_->now_ps()) / vpc::PS_PER_S; }

    static std::array<uint8_t, 6> task(uint16_t limit, bool slave = false)
    {
        return {0, 0, 0, uint8_t(limit), uint8_t(limit >> 8), uint8_t(0xA0 | (slave ? 0x10 : 0))};
    }

private:
    std::unique_ptr<LoggingMachine> machine_;
    std::unique_ptr<vpc::IdeBus> bus_;
    bool tick_ = false;
};
