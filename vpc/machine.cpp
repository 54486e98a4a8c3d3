/*
 * Runs the virtual PC behind the host interface, in virtual time. Each host call goes through
 * host_call, which advances time by 1 µs. advance counts PIT periods from the last reload and
 * raises IRQ 0, and deliver_irqs hands the request to the interrupt 08h vector once the timer
 * chips accept it. The default handler reaches the machine only through g_current, so install must
 * run before BIOS ticks are counted. Ports go to the first mapped PortDevice covering them, then
 * to the timer chips, else they float; keys, clock, heap and console answer from the
 * configuration.
 */
#include "machine.h"

#include <cstring>

namespace vpc {

namespace {

// Set by install and cleared only by the destructor of that same machine.
Machine* g_current = nullptr;

constexpr uint64_t kPitNum = 3000000000000ULL;  // ps per input clock = 3e12 / 3,579,545
constexpr uint64_t kPitDen = 3579545;
constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr uint32_t kCentisPerDay = 8640000;
constexpr uint32_t kBiosTickAddr = 0x46C;
constexpr uint32_t kMidnightAddr = 0x470;
constexpr uint16_t kHeapSeg = 0x1000;

// Little-endian store into guest memory, the layout of the BIOS data area words.
void put32(uint32_t lin, uint32_t v)
{
    uint8_t* m = host_mem_linear(lin);
    for (int i = 0; i < 4; ++i) m[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(uint32_t lin)
{
    const uint8_t* m = host_mem_linear(lin);
    return uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24;
}

void bios_int08()
{
    if (!g_current) return;
    g_current->bios_tick();
    g_current->outb(0x20, 0x20);  // the BIOS acknowledges its own tick
}

}  // namespace

Machine* current_machine() { return g_current; }

HostIsr Machine::bios_timer_handler() { return bios_int08; }

Machine::Machine(const MachineConfig& cfg) : cfg_(cfg)
{
    // The heap is clipped to the memory above segment 0x1000; for example, heap_kb 560 asks for
    // 573,440 bytes starting at linear 0x10000.
    uint64_t heap = uint64_t(cfg_.heap_kb) * 1024;
    uint64_t room = HOST_MEM_SIZE - (uint32_t(kHeapSeg) << 4);
    if (heap > room) heap = room;
    heap_ = std::make_unique<FarHeap>(kHeapSeg, uint32_t(heap));
    vectors_[0x08] = bios_int08;
    push_keys(cfg_.keys);
    // The BIOS tick count of the start time; the DOS time of day is the start
    // time plus the ticks counted since.
    put32(kBiosTickAddr,
          uint32_t((unsigned __int128)cfg_.start_centis * kPitDen / (uint64_t(65536) * 100 * 3)) % kTicksPerDay);
    // For example, start_centis 4,320,000 (noon) gives 4,320,000 * 3,579,545 / 19,660,800 =
    // 786,521 ticks.
    host_mem_linear(kMidnightAddr)[0] = 0;
    pit_restart();
}

Machine::~Machine()
{
    // Global state is released only when this machine is the current one, so destroying another
    // machine leaves the installed one in place.
    if (g_current == this) {
        g_current = nullptr;
        if (host_backend() == this) host_set_backend(nullptr);
    }
}

void Machine::install()
{
    g_current = this;
    host_set_backend(this);
}

void Machine::push_keys(const std::string& keys)
{
    for (char c : keys) keys_.push_back(uint8_t(c));
}

uint32_t Machine::bios_ticks() const { return get32(kBiosTickAddr); }

// ---- time and interrupts ---------------------------------------------------------

uint64_t Machine::pit_period_ps() const
{
    // A divisor of 0 counts as 65536. That gives 65536 * 3e12 / 3,579,545, about 54.925 ms per
    // period.
    uint64_t d = chips_.divisor() ? chips_.divisor() : 65536;
    return d * kPitNum / kPitDen;
}

void Machine::pit_restart()
{
    pit_base_ = now_;
    pit_periods_ = 0;
    uint64_t d = chips_.divisor() ? chips_.divisor() : 65536;
    next_irq_ = pit_base_ + uint64_t((unsigned __int128)d * kPitNum / kPitDen);
}

void Machine::advance(uint64_t ps)
{
    now_ += ps;
    if (now_ >= next_irq_) {
        uint64_t d = chips_.divisor() ? chips_.divisor() : 65536;
        while (now_ >= next_irq_) {
            ++pit_periods_;
            // Each deadline is computed from the reload time and the period count, so rounding
            // does not build up. The 128-bit product is needed because (periods + 1) * 65536 *
            // 3e12 passes 64 bits after about 93 periods.
            next_irq_ = pit_base_ + uint64_t((unsigned __int128)(pit_periods_ + 1) * d * kPitNum / kPitDen);
        }
        // Several elapsed periods collapse into one request, since irr0_ holds only one.
        irr0_ = true;
    }
    deliver_irqs();
}

void Machine::deliver_irqs()
{
    // A request stays pending while a handler runs or while the chips refuse it. It is then
    // delivered by a later advance.
    if (in_interrupt_ || !irr0_ || !chips_.irq0_open()) return;
    irr0_ = false;
    chips_.irq0_taken();
    ++irq0_count_;
    HostIsr h = vectors_[0x08];
    // The flag stops nested delivery from host calls the handler makes. It also keeps those calls
    // from resetting the key-poll count.
    in_interrupt_ = true;
    if (h) h();
    in_interrupt_ = false;
}

void Machine::host_call()
{
    if (!in_interrupt_) empty_key_polls_ = 0;
    advance(PS_PER_US);
}

void Machine::bios_tick()
{
    uint32_t t = get32(kBiosTickAddr) + 1;
    // At kTicksPerDay the count wraps to 0 and the midnight flag at 0x470 is set.
    if (t >= kTicksPerDay) {
        t = 0;
        host_mem_linear(kMidnightAddr)[0] = 1;
    }
    put32(kBiosTickAddr, t);
    // gettime derives the time from this count, not from the word at 0x46C.
    ++ticks_since_start_;
}

// ---- ports ----------------------------------------------------------------

void Machine::map_ports(uint16_t first, uint16_t last, PortDevice* dev)
{
    ports_.push_back(Mapping{first, last, dev});
}

PortDevice* Machine::device_at(uint16_t port) const
{
    // With overlapping ranges, the earliest mapping wins.
    for (const Mapping& m : ports_)
        if (port >= m.first && port <= m.last) return m.dev;
    return nullptr;
}

uint8_t Machine::inb(uint16_t port)
{
    ++port_accesses_;
    uint8_t v;
    if (PortDevice* d = device_at(port))
        v = d->inb(port);
    else if (!chips_.in(port, &v))
        v = 0xFF;
    host_call();
    return v;
}

void Machine::outb(uint16_t port, uint8_t v)
{
    ++port_accesses_;
    if (PortDevice* d = device_at(port))
        d->outb(port, v);
    else {
        bool reloaded;
        chips_.out(port, v, &reloaded);
        // Reprogramming the divisor restarts the period count from the current time.
        if (reloaded) pit_restart();
    }
    host_call();
}

uint16_t Machine::inw(uint16_t port)
{
    ++port_accesses_;
    PortDevice* d = device_at(port);
    // Word reads of unmapped ports float to 0xFFFF; the timer chips are not consulted for words.
    uint16_t v = d ? d->inw(port) : 0xFFFF;
    host_call();
    return v;
}

void Machine::outw(uint16_t port, uint16_t v)
{
    ++port_accesses_;
    if (PortDevice* d = device_at(port)) d->outw(port, v);
    host_call();
}

void Machine::insw(uint16_t port, uint16_t* words, uint32_t count)
{
    // The device is looked up once for the whole string. Each word still costs its own host call,
    // so IRQ 0 can arrive between words.
    PortDevice* d = device_at(port);
    for (uint32_t k = 0; k < count; ++k) {
        ++port_accesses_;
        ++word_transfers_;
        words[k] = d ? d->inw(port) : 0xFFFF;
        host_call();
    }
}

void Machine::outsw(uint16_t port, const uint16_t* words, uint32_t count)
{
    PortDevice* d = device_at(port);
    for (uint32_t k = 0; k < count; ++k) {
        ++port_accesses_;
        ++word_transfers_;
        if (d) d->outw(port, words[k]);
        host_call();
    }
}

// ---- DOS, BIOS and the rest ---------------------------------------------------

HostIsr Machine::getvect(uint8_t n)
{
    host_call();
    return vectors_[n];
}

void Machine::setvect(uint8_t n, HostIsr isr)
{
    vectors_[n] = isr;
    host_call();
}

void Machine::gettime(dostime_t* t)
{
    host_call();
    // Start time plus the BIOS ticks counted since (54.925 ms each at the
    // standard rate).
    uint64_t ticks = ticks_since_start_;
    // Inverse of the constructor's conversion. For example, 18 ticks give 18 * 19,660,800 /
    // 3,579,545 = 98 centiseconds.
    uint64_t centis = cfg_.start_centis + uint64_t((unsigned __int128)ticks * 65536 * 100 * 3 / kPitDen);
    uint32_t c = uint32_t(centis % kCentisPerDay);
    t->hour = uint8_t(c / 360000);
    t->minute = uint8_t(c / 6000 % 60);
    t->second = uint8_t(c / 100 % 60);
    t->hsecond = uint8_t(c % 100);
}

uint16_t Machine::dos_version()
{
    host_call();
    return cfg_.dos_ax;
}

uint16_t Machine::windows_check()
{
    host_call();
    return cfg_.windows_ax;
}

int Machine::kbhit()
{
    // Time advances without host_call, so repeated empty polls keep counting. After idle_key_polls
    // consecutive misses the run stops with status 3.
    advance(PS_PER_US);
    if (!keys_.empty()) {
        empty_key_polls_ = 0;
        return 1;
    }
    if (++empty_key_polls_ >= cfg_.idle_key_polls)
        throw Stop(3, "the program waits for a key and none is left");
    return 0;
}

int Machine::getch()
{
    host_call();
    // An empty queue ends the run instead of blocking forever.
    if (keys_.empty()) throw Stop(3, "the program waits for a key and none is left");
    int c = keys_.front();
    keys_.pop_front();
    return c;
}

void Machine::write(const char* s, size_t n)
{
    host_call();
    console_.append(s, n);
    if (sink_) sink_(s, n);
}

FarPtr Machine::farmalloc(uint32_t bytes)
{
    host_call();
    return heap_->alloc(bytes);
}

void Machine::farfree(FarPtr p)
{
    host_call();
    heap_->free(p);
}

void Machine::spin() { host_call(); }

}  // namespace vpc
