// The host layer on real DOS and a real PC: the ports are the machine's, the
// vectors, clock, keyboard, console and far heap are DOS's, and the program's
// far pointers become 32-bit near pointers through the flat mode that the
// start-up sets (see start.cpp).
#include <cstdio>
#include <cstdlib>

#include "dos.h"
#include "dos_name.h"
#include "host.h"

extern "C" volatile uint8_t dos_break_pending = 0;

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;
constexpr uint8_t CRITICAL_VECTOR = 0x24;
constexpr uint8_t GP_VECTOR = 0x0D, SS_VECTOR = 0x0C;  // also IRQ 5 and IRQ 4
constexpr uint16_t PIT_CH0 = 0x40, PIT_CTRL = 0x43;
constexpr uint8_t PIT_MODE3_LOHI = 0x36;

// The program's handler behind dos_timer_entry, and the vector it replaced
// (as DOS gave it) while it is installed.
HostIsr g_timer_handler = nullptr;
uint32_t g_timer_replaced = 0;
bool g_timer_installed = false;
// The fast tick has run: the BIOS time of day gained on the real-time clock.
bool g_clock_gained = false;
bool g_hold_break = false;
bool g_in_timer = false;  // a break is never acted on inside the interrupt
// The critical-error vector as DOS gave it, 0 until the program's is installed.
uint32_t g_critical_replaced = 0;

uint32_t ds_base() { return uint32_t(dos_segment()) << 4; }

// A vector as the program holds it: an interrupt routine outside the program
// is its seg:off packed into the pointer (segment high). The program's own
// functions are near pointers below 64 KiB; no routine of DOS or the BIOS
// lives in segment 0, where the vectors themselves are.
HostIsr pack(uint16_t seg, uint16_t off) { return reinterpret_cast<HostIsr>((uint32_t(seg) << 16) | off); }
bool is_far(HostIsr isr) { return (reinterpret_cast<uint32_t>(isr) >> 16) != 0; }

uint32_t raw_getvect(uint8_t n)
{
    DosRegs r = dos_regs(uint16_t(0x3500 | n));
    dos_int21(&r);
    return (uint32_t(r.es) << 16) | r.bx;
}

void raw_setvect(uint8_t n, uint32_t seg_off)
{
    DosRegs r = dos_regs(uint16_t(0x2500 | n));
    r.ds = uint16_t(seg_off >> 16);
    r.dx = uint16_t(seg_off);
    dos_int21(&r);
}

uint32_t entry_vector(void (*entry)())
{
    return (uint32_t(dos_segment()) << 16) | uint16_t(reinterpret_cast<uint32_t>(entry));
}

uint32_t timer_entry_vector() { return entry_vector(&dos_timer_entry); }

void port_out(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

// The flags with interrupts held off, and back as they were.
uint16_t hold_interrupts()
{
    uint16_t flags;
    asm volatile("pushfw\n\tcli\n\tpopw %0" : "=r"(flags) : : "memory");
    return flags;
}

void release_interrupts(uint16_t flags) { asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc"); }

// The timer chip back at the standard rate (divisor 65,536).
void standard_rate()
{
    uint16_t flags = hold_interrupts();
    port_out(PIT_CTRL, PIT_MODE3_LOHI);
    port_out(PIT_CH0, 0x00);
    port_out(PIT_CH0, 0x00);
    release_interrupts(flags);
}

// Port sequences that a chip needs whole: a control byte of the timer chip
// and the one or two count bytes it announces (or the two bytes of a latched
// count), and a read of an interrupt controller's mask and the write that
// changes it. An interrupt routine that touched the same chip in between
// would load a wrong divisor or have its mask overwritten, so interrupts are
// held off from the first access of such a sequence to its last. The program
// writes these sequences as plain port accesses; the hold is the host
// layer's. Any other access ends a hold early.
struct ChipSequence {
    bool on = false;
    uint16_t port = 0;  // the port the rest of the sequence goes to
    bool out = false;   // and whether it writes or reads there
    uint8_t left = 0;   // accesses still to come
    uint16_t flags = 0; // the flags before the hold
};
ChipSequence g_sequence;

constexpr uint16_t PIC1_MASK = 0x21, PIC2_MASK = 0xA1;

void end_sequence()
{
    if (!g_sequence.on) return;
    g_sequence.on = false;
    release_interrupts(g_sequence.flags);
}

void begin_sequence(uint16_t port, bool out, uint8_t accesses)
{
    g_sequence.flags = hold_interrupts();
    g_sequence.on = true;
    g_sequence.port = port;
    g_sequence.out = out;
    g_sequence.left = accesses;
}

// Before a port access: ends a hold this access is no part of, and starts
// one when it opens a sequence.
void sequence_before(uint16_t port, bool out, uint8_t v)
{
    if (g_sequence.on && (port != g_sequence.port || out != g_sequence.out)) end_sequence();
    if (g_sequence.on) return;
    if (out && port == PIT_CTRL && (v >> 6) != 3) {  // 3: the read-back command, one byte
        // Access bits: 0 latch (two reads), 1 low byte, 2 high byte, 3 low then high.
        const uint8_t access = (v >> 4) & 3;
        begin_sequence(uint16_t(PIT_CH0 + (v >> 6)), access != 0, access == 1 || access == 2 ? 1 : 2);
    } else if (!out && (port == PIC1_MASK || port == PIC2_MASK)) {
        begin_sequence(port, true, 1);
    }
}

// After a port access: the sequence's last access ends the hold.
void sequence_after(uint16_t port, bool out)
{
    if (!g_sequence.on || port != g_sequence.port || out != g_sequence.out) return;
    if (--g_sequence.left == 0) end_sequence();
}

// ---- the console without ANSI.SYS --------------------------------------------------

// Whether the console shows screen sequences: ANSI.SYS answers its
// installation check. Without it DOS's console prints them as text, so they
// are dropped, as NO_COLOR drops them on Linux (ESC [ ... final byte, and a
// two-byte ESC x); the bell stays, which the plain console sounds.
bool g_ansi = true;

class EscapeFilter {
public:
    // Drops the sequences from s[0, n) in place; the length kept. A sequence
    // may be split across calls.
    size_t strip(char* s, size_t n)
    {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = uint8_t(s[i]);
            switch (state_) {
            case TEXT:
                if (c == 0x1B) state_ = ESC;
                else s[k++] = char(c);
                break;
            case ESC: state_ = c == '[' ? CSI : TEXT; break;
            case CSI:
                if (c >= 0x40 && c <= 0x7E) state_ = TEXT;  // the final byte
                break;
            }
        }
        return k;
    }

private:
    enum State : uint8_t { TEXT, ESC, CSI } state_ = TEXT;
};
EscapeFilter g_console_filter;

void write_handle(uint16_t handle, const char* s, size_t n)
{
    // Text mode: a CR goes before each LF, as DOS programs write the console.
    char out[256];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (k + 2 > sizeof out) {
            dos_write(handle, out, k);
            k = 0;
        }
        if (s[i] == '\n') out[k++] = '\r';
        out[k++] = s[i];
    }
    if (k) dos_write(handle, out, k);
}

// The program's console output: its screen sequences only where ANSI.SYS
// shows them.
void console_write(const char* s, size_t n)
{
    if (g_ansi) {
        write_handle(DOS_STDOUT, s, n);
        return;
    }
    char piece[128];
    while (n > 0) {
        size_t take = n < sizeof piece ? n : sizeof piece;
        for (size_t i = 0; i < take; ++i) piece[i] = s[i];
        write_handle(DOS_STDOUT, piece, g_console_filter.strip(piece, take));
        s += take;
        n -= take;
    }
}

// ---- the drive's channel ---------------------------------------------------------------

constexpr uint16_t CHANNEL_BASES[] = {0x1F0, 0x170, 0x168, 0x1E0, 0x110, 0x120};
constexpr uint16_t CONTROL_OFFSET = 0x206;  // known for the first two channels only
constexpr uint8_t CONTROL_NIEN = 0x02;      // device control: the device's interrupt off

bool g_cd_driver = false;     // MSCDEX answered its installation check with drives
bool g_channel_seen = false;  // the program has reached a drive's channel
// The channels (bit 0: 0x1F0, bit 1: 0x170) whose devices the program holds
// with their interrupt off, and whether the hold is on now.
uint8_t g_quiet_channels = 0;
bool g_quiet = false;

void write_quiet(uint8_t control)
{
    for (int c = 0; c < 2; ++c)
        if (g_quiet_channels & (1 << c)) port_out(uint16_t(CHANNEL_BASES[c] + CONTROL_OFFSET), control);
}

// The program polls the drive's status and never waits for its interrupt,
// so the drive is told to raise none while the program holds the channel:
// IRQ 14 and 15 then reach no driver that hooked them. A write of the
// device control register reaches both devices of a channel, and the BIOS's
// disk routines wait for the interrupt of a hard disk that may share it, so
// the interrupt is on again for every DOS or BIOS call and at every exit.
void channel_access(uint16_t port)
{
    for (int c = 0; c < int(sizeof CHANNEL_BASES / sizeof CHANNEL_BASES[0]); ++c) {
        const uint16_t base = CHANNEL_BASES[c];
        if (!(port >= base && port <= base + 7) && !(c < 2 && port == base + CONTROL_OFFSET)) continue;
        if (!g_channel_seen) {
            g_channel_seen = true;
            if (g_cd_driver) {
                const char warn[] = "\nzorim: a CD-ROM driver is loaded; it may talk to the drive during the update.";
                write_handle(DOS_STDERR, warn, sizeof warn - 1);
            }
        }
        if (c < 2 && !(g_quiet_channels & (1 << c))) {
            g_quiet_channels = uint8_t(g_quiet_channels | (1 << c));
            g_quiet = false;
        }
        if (g_quiet_channels && !g_quiet) {
            write_quiet(CONTROL_NIEN);
            g_quiet = true;
        }
        return;
    }
}

void poll_break()
{
    if (!dos_break_pending || g_hold_break || g_in_timer || g_sequence.on) return;
    dos_break_pending = 0;
    const char reset[] = "\x1b[0m";
    console_write(reset, sizeof reset - 1);
    const char msg[] = "\nzorim: stopped by Ctrl-C or Ctrl-Break.\n";
    write_handle(DOS_STDERR, msg, sizeof msg - 1);
    std::exit(EXIT_BREAK);
}

// Every other call into the host layer: a held sequence ends first, and a
// pending break is acted on.
void host_call()
{
    end_sequence();
    poll_break();
}

}  // namespace

// ---- the program's segment and far pointers -----------------------------------

uint16_t dos_segment()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

DosRegs dos_regs(uint16_t ax)
{
    DosRegs r{};
    r.ax = ax;
    r.ds = r.es = dos_segment();
    return r;
}

FarPtr dos_far(const void* p) { return far_from_linear(ds_base() + reinterpret_cast<uint32_t>(p)); }

namespace {

// DOS read (3Fh) or write (40h) through a handle, in pieces DOS can take.
long dos_transfer(uint8_t function, uint16_t handle, uint8_t* p, size_t n)
{
    long done = 0;
    while (n > 0) {
        uint16_t piece = uint16_t(n > 0xF000 ? 0xF000 : n);
        FarPtr f = dos_far(p);
        DosRegs r = dos_regs(uint16_t(function << 8));
        r.bx = handle;
        r.cx = piece;
        r.ds = f.seg;
        r.dx = f.off;
        dos_int21(&r);
        if (r.carry()) return done ? done : -1;
        done += r.ax;
        p += r.ax;
        n -= r.ax;
        if (r.ax < piece) break;  // end of file, or the disk is full
    }
    return done;
}

}  // namespace

long dos_read(uint16_t handle, void* p, size_t n) { return dos_transfer(0x3F, handle, static_cast<uint8_t*>(p), n); }

long dos_write(uint16_t handle, const void* p, size_t n)
{
    return dos_transfer(0x40, handle, static_cast<uint8_t*>(const_cast<void*>(p)), n);
}

void dos_restore_machine()
{
    end_sequence();
    dos_channel_release();
    g_quiet_channels = 0;
    if (g_timer_installed) {
        // An end that did not pass through the program's clean-up.
        standard_rate();
        raw_setvect(TIMER_VECTOR, g_timer_replaced);
        g_timer_installed = false;
    }
    if (g_critical_replaced) {
        raw_setvect(CRITICAL_VECTOR, g_critical_replaced);
        g_critical_replaced = 0;
    }
    if (g_clock_gained) {
        g_clock_gained = false;
        dos_clock_from_rtc(true);
    }
}

void dos_check_console()
{
    DosRegs r = dos_regs(0x1A00);  // ANSI.SYS: AL = FFh when installed
    dos_int2f(&r);
    g_ansi = (r.ax & 0xFF) == 0xFF;
    r = dos_regs(0x1500);  // MSCDEX: BX = its drive letters (GRAPHICS.COM answers too, with none)
    r.bx = 0;
    dos_int2f(&r);
    g_cd_driver = r.bx != 0;
}

extern "C" void dos_channel_release()
{
    if (!g_quiet) return;
    write_quiet(0x00);
    g_quiet = false;
}

extern "C" void dos_channel_take()
{
    if (g_quiet || !g_quiet_channels) return;
    write_quiet(CONTROL_NIEN);
    g_quiet = true;
}

namespace {

uint8_t from_bcd(uint8_t v) { return uint8_t((v >> 4) * 10 + (v & 0x0F)); }

}  // namespace

// Every 53rd fast tick reaches the BIOS after 65,137 input clocks instead of
// 65,536, so the time of day gains 0.61 % (22 s an hour) while the tick is
// installed. The chaining stays as it is; at the end the BIOS time of day,
// from which DOS tells the time, is set from the real-time clock, which the
// fast tick does not touch (a BIOS call: DOS's own set-time call is not
// there on every DOS, nor allowed inside a critical error), and then DOS's
// date, which may have passed midnight early.
bool dos_clock_from_rtc(bool with_date)
{
    DosRegs t{}, d{};
    for (int tries = 0;; ++tries) {  // a clock in its update says so by the carry
        t = dos_regs(0x0200);
        dos_int1a(&t);
        d = dos_regs(0x0400);
        dos_int1a(&d);
        DosRegs again = dos_regs(0x0200);
        dos_int1a(&again);
        // The date read belongs to the time read unless midnight fell between.
        if (!t.carry() && !d.carry() && !again.carry() && again.cx >= t.cx) break;
        if (tries == 2) return false;
    }
    const uint32_t seconds = uint32_t(from_bcd(uint8_t(t.cx >> 8))) * 3600 + from_bcd(uint8_t(t.cx)) * 60 +
                             from_bcd(uint8_t(t.dx >> 8));
    const uint32_t ticks = seconds * 19663 / 1080;  // 1,573,040 ticks a day
    DosRegs set = dos_regs(0x0100);
    set.cx = uint16_t(ticks >> 16);
    set.dx = uint16_t(ticks);
    dos_int1a(&set);
    if (!with_date) return true;
    DosRegs date = dos_regs(0x2B00);
    date.cx = uint16_t(from_bcd(uint8_t(d.cx >> 8)) * 100 + from_bcd(uint8_t(d.cx)));
    date.dx = uint16_t(from_bcd(uint8_t(d.dx >> 8)) << 8 | from_bcd(uint8_t(d.dx)));
    dos_int21(&date);
    return (date.ax & 0xFF) == 0;
}

void dos_install_critical_handler()
{
    g_critical_replaced = raw_getvect(CRITICAL_VECTOR);
    raw_setvect(CRITICAL_VECTOR, entry_vector(&dos_critical_entry));
}

namespace {

// A vector written through segment 0 and its 16-bit offset, as one 32-bit
// store (no interrupt finds half a vector): nothing of the flat mode, which
// may be gone when this runs.
void poke_vector(uint8_t n, uint32_t seg_off)
{
    asm volatile("pushw %%fs\n\t"
                 "movw %w1, %%fs\n\t"
                 "movl %0, %%fs:(%%bx)\n\t"
                 "popw %%fs"
                 : : "r"(seg_off), "r"(uint16_t(0)), "b"(uint16_t(n * 4)) : "memory");
}

}  // namespace

// The fault handlers go last, with interrupts held off by the caller until
// DOS has the program ended: an interrupt that leaves ESP's upper half set
// before then would fault on the program's stack with nothing to repair it.
extern "C" void dos_release_faults()
{
    if (!dos_faults_handled) return;
    poke_vector(GP_VECTOR, dos_old_int0d);
    poke_vector(SS_VECTOR, dos_old_int0c);
    dos_faults_handled = 0;
}

// Inside DOS's critical-error call, which allows no vector call: the vectors
// are written directly.
extern "C" void dos_critical_abort()
{
    // DOS ends the program from inside this call: the drive's interrupt stays
    // on, as the call found it.
    g_quiet_channels = 0;
    if (!g_timer_installed) return;
    standard_rate();
    poke_vector(TIMER_VECTOR, g_timer_replaced);
    g_timer_installed = false;
    if (g_clock_gained) {
        g_clock_gained = false;
        dos_clock_from_rtc(false);  // DOS takes no date call here
    }
}

extern "C" void dos_timer_dispatch()
{
    g_in_timer = true;
    if (g_timer_handler) g_timer_handler();
    g_in_timer = false;
}

// ---- memory ---------------------------------------------------------------------

uint8_t* host_mem_linear(uint32_t lin)
{
    if (lin >= HOST_MEM_SIZE) {
        std::fprintf(stderr, "zorim: memory access beyond 1 MiB (%05lX)\n", (unsigned long)lin);
        std::abort();
    }
    // Wraps below the program's segment; the address still comes out right.
    return reinterpret_cast<uint8_t*>(lin - ds_base());
}

uint8_t* host_mem(FarPtr p) { return host_mem_linear(far_linear(p)); }

// ---- ports ------------------------------------------------------------------------

uint8_t host_inb(uint16_t port)
{
    sequence_before(port, false, 0);
    poll_break();
    channel_access(port);
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    sequence_after(port, false);
    return v;
}

void host_outb(uint16_t port, uint8_t v)
{
    sequence_before(port, true, v);
    poll_break();
    channel_access(port);
    port_out(port, v);
    sequence_after(port, true);
}

uint16_t host_inw(uint16_t port)
{
    host_call();
    channel_access(port);
    uint16_t v;
    asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void host_outw(uint16_t port, uint16_t v)
{
    host_call();
    channel_access(port);
    asm volatile("outw %0, %1" : : "a"(v), "Nd"(port));
}

// The string instructions with 16-bit addressing: DI and SI wrap inside the
// segment, as the host layer specifies.
void host_insw(uint16_t port, FarPtr p, uint16_t count)
{
    host_call();
    channel_access(port);
    if (count == 0) return;
    uint16_t di = p.off, cx = count;
    asm volatile("pushw %%es\n\t"
                 "movw %[seg], %%es\n\t"
                 "cld\n\t"
                 "rep insw (%%dx), %%es:(%%di)\n\t"
                 "popw %%es"
                 : "+D"(di), "+c"(cx)
                 : [seg] "r"(p.seg), "d"(port)
                 : "memory");
}

void host_outsw(uint16_t port, FarPtr p, uint16_t count)
{
    host_call();
    channel_access(port);
    if (count == 0) return;
    uint16_t si = p.off, cx = count;
    asm volatile("pushw %%es\n\t"
                 "movw %[seg], %%es\n\t"
                 "cld\n\t"
                 "rep outsw %%es:(%%si), (%%dx)\n\t"
                 "popw %%es"
                 : "+S"(si), "+c"(cx)
                 : [seg] "r"(p.seg), "d"(port)
                 : "memory");
}

// ---- vectors ----------------------------------------------------------------------

HostIsr host_getvect(uint8_t n)
{
    host_call();
    uint32_t v = raw_getvect(n);
    if (n == TIMER_VECTOR && g_timer_installed && v == timer_entry_vector()) return g_timer_handler;
    return pack(uint16_t(v >> 16), uint16_t(v));
}

void host_setvect(uint8_t n, HostIsr isr)
{
    host_call();
    if (isr == nullptr || is_far(isr)) {
        if (n == TIMER_VECTOR) g_timer_installed = false;
        raw_setvect(n, reinterpret_cast<uint32_t>(isr));
        return;
    }
    if (n != TIMER_VECTOR) {
        std::fprintf(stderr, "zorim: no interrupt entry for vector %02Xh\n", unsigned(n));
        std::abort();
    }
    if (!g_timer_installed) g_timer_replaced = raw_getvect(n);
    g_timer_handler = isr;
    g_timer_installed = true;
    g_clock_gained = true;
    raw_setvect(n, timer_entry_vector());
}

void host_call_isr(HostIsr isr)
{
    if (isr == nullptr) return;
    if (is_far(isr))
        dos_call_far_isr(reinterpret_cast<uint32_t>(isr));
    else
        isr();
}

// ---- DOS ---------------------------------------------------------------------------

void host_gettime(dostime_t* t)
{
    host_call();
    DosRegs r = dos_regs(0x2C00);
    dos_int21(&r);
    t->hour = uint8_t(r.cx >> 8);
    t->minute = uint8_t(r.cx);
    t->second = uint8_t(r.dx >> 8);
    t->hsecond = uint8_t(r.dx);
}

uint16_t host_dos_version()
{
    host_call();
    DosRegs r = dos_regs(0x3000);
    dos_int21(&r);
    return r.ax;
}

// DOS names itself through its version.
bool host_system_name(char*, size_t) { return false; }

const char* host_name_unfit(const char* name)
{
    return dos_name_fits(name) ? nullptr : "DOS takes at most 8 characters, a dot and 3 more";
}

uint16_t host_windows_check()
{
    host_call();
    DosRegs r = dos_regs(0x1600);
    dos_int2f(&r);
    return r.ax;
}

int host_kbhit()
{
    host_call();
    DosRegs r = dos_regs(0x0B00);  // checks for Ctrl-C as well
    dos_int21(&r);
    host_call();
    return (r.ax & 0xFF) ? 1 : 0;
}

int host_getch()
{
    while (!host_kbhit()) {
    }
    DosRegs r = dos_regs(0x0700);  // no echo, no Ctrl-C check
    dos_int21(&r);
    return r.ax & 0xFF;
}

void host_write(const char* s, size_t n)
{
    host_call();
    console_write(s, n);
}

FarPtr host_farmalloc(uint32_t bytes)
{
    host_call();
    uint32_t paras = (bytes + 15) >> 4;
    if (paras == 0) paras = 1;
    if (paras > 0xFFFF) return FarPtr{0, 0};
    DosRegs r = dos_regs(0x4800);
    r.bx = uint16_t(paras);
    dos_int21(&r);
    if (r.carry()) return FarPtr{0, 0};
    return FarPtr{r.ax, 0};
}

void host_farfree(FarPtr p)
{
    host_call();
    if (far_is_null(p) || p.off != 0) return;
    DosRegs r = dos_regs(0x4900);
    r.es = p.seg;
    dos_int21(&r);
}

void host_spin() { host_call(); }

void host_hold_break(bool hold)
{
    g_hold_break = hold;
    host_call();
}

// The screen is the program's alone: nothing is drawn beside it.
void host_long_step(const char*) {}
void host_long_step_late(uint32_t, const char*) {}

// DOS has no SCSI layer to hand a command to: the drive is on its ports.
bool host_passthru_target() { return false; }

HostPassThruResult host_passthru(const uint8_t*, uint8_t, HostXferDir, FarPtr, uint32_t, uint32_t) { return {}; }
// Only pass-through commands are timed by this clock.
uint32_t host_now_ms() { return 0; }
