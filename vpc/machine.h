// The virtual PC: a host backend in virtual time.
//
// Every port access and every other host call costs 1 µs of virtual time. The
// timer chip raises IRQ 0 at its programmed rate; the interrupt controller
// delivers it between host calls when it is unmasked and the previous one was
// acknowledged. The BIOS timer handler at the original interrupt 08h vector
// counts the ticks from which the DOS time of day is derived.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"
#include "pc_timer_chips.h"

namespace vpc {

constexpr uint64_t PS_PER_US = 1000000;
constexpr uint64_t PS_PER_MS = 1000000000;
constexpr uint64_t PS_PER_S = 1000000000000ULL;

// Thrown out of the program when the run cannot go on (no key left to read).
struct Stop : std::runtime_error {
    int status;
    Stop(int st, const std::string& what) : std::runtime_error(what), status(st) {}
};

// Something that answers on a range of I/O ports.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t inb(uint16_t port) = 0;
    virtual void outb(uint16_t port, uint8_t v) = 0;
    virtual uint16_t inw(uint16_t port) { return uint16_t(inb(port) | 0xFF00); }
    virtual void outw(uint16_t port, uint16_t v) { outb(port, uint8_t(v)); }
};

struct MachineConfig {
    uint16_t windows_ax = 0x1600;  // AX after int 2Fh/1600h: unchanged means no Windows
    uint16_t dos_ax = 0x1606;      // AL = 6, AH = 22: DOS 6.22
    uint32_t start_centis = 12u * 3600 * 100;  // 12:00:00.00
    uint32_t heap_kb = 560;
    std::string keys;
    // Consecutive empty key tests after which the program counts as waiting
    // for a key that will never come.
    uint32_t idle_key_polls = 2000000;
};

class Machine : public HostBackend {
public:
    explicit Machine(const MachineConfig& cfg = {});
    ~Machine() override;

    // Installs this machine as the host backend (and uninstalls on destruction).
    void install();

    // Virtual time.
    uint64_t now_ps() const { return now_; }
    uint64_t now_us() const { return now_ / PS_PER_US; }
    // Lets virtual time pass by `ps`, delivering interrupts on the way.
    void advance(uint64_t ps);

    void map_ports(uint16_t first, uint16_t last, PortDevice* dev);

    // Console output collected so far (also passed to the sink, when set).
    const std::string& console() const { return console_; }
    void set_console_sink(std::function<void(const char*, size_t)> sink) { sink_ = std::move(sink); }

    // Inspection for tests.
    uint16_t pit_divisor() const { return chips_.divisor(); }
    uint8_t pic_mask() const { return chips_.mask(); }
    uint8_t pic_in_service() const { return chips_.in_service(); }
    // Puts another interrupt in service, as its handler does when it lets
    // interrupts in before it ends the interrupt.
    void begin_irq_service(uint8_t irq) { chips_.irq_taken(irq); }
    uint32_t bios_ticks() const;
    uint64_t irq0_delivered() const { return irq0_count_; }
    uint64_t port_accesses() const { return port_accesses_; }
    uint64_t word_transfers() const { return word_transfers_; }
    static HostIsr bios_timer_handler();
    void push_keys(const std::string& keys);
    // The BIOS timer handler's work: one tick of the time of day.
    void bios_tick();

    // HostBackend
    uint8_t inb(uint16_t port) override;
    void outb(uint16_t port, uint8_t v) override;
    uint16_t inw(uint16_t port) override;
    void outw(uint16_t port, uint16_t v) override;
    void insw(uint16_t port, uint16_t* words, uint32_t count) override;
    void outsw(uint16_t port, const uint16_t* words, uint32_t count) override;
    HostIsr getvect(uint8_t n) override;
    void setvect(uint8_t n, HostIsr isr) override;
    void gettime(dostime_t* t) override;
    uint16_t dos_version() override;
    uint16_t windows_check() override;
    int kbhit() override;
    int getch() override;
    void write(const char* s, size_t n) override;
    FarPtr farmalloc(uint32_t bytes) override;
    void farfree(FarPtr p) override;
    void spin() override;
    void hold_break(bool) override {}
    uint32_t now_ms() override { return uint32_t(now_ / PS_PER_MS); }

private:
    void host_call();  // the cost of one host call
    void deliver_irqs();
    uint64_t pit_period_ps() const;
    void pit_restart();
    PortDevice* device_at(uint16_t port) const;

    MachineConfig cfg_;
    uint64_t now_ = 0;

    // PIT channel 0.
    uint64_t pit_base_ = 0;     // time of the last reload
    uint64_t pit_periods_ = 0;  // periods elapsed since the reload
    uint64_t next_irq_ = 0;

    // Master 8259.
    PcTimerChips chips_{0xFE};  // as the BIOS leaves the mask: only IRQ 0 open
    bool irr0_ = false;
    bool in_interrupt_ = false;
    uint64_t irq0_count_ = 0;

    HostIsr vectors_[256] = {};
    uint64_t ticks_since_start_ = 0;

    std::deque<uint8_t> keys_;
    uint32_t empty_key_polls_ = 0;

    std::string console_;
    std::function<void(const char*, size_t)> sink_;
    std::unique_ptr<FarHeap> heap_;

    struct Mapping {
        uint16_t first, last;
        PortDevice* dev;
    };
    std::vector<Mapping> ports_;
    uint64_t port_accesses_ = 0;
    uint64_t word_transfers_ = 0;
};

// The machine in use by the BIOS handler (the current backend).
Machine* current_machine();

}  // namespace vpc
