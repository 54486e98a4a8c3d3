// The host layer on real DOS and a real PC: the ports are the machine's, the
// vectors, clock, keyboard, console and far heap are DOS's, and the program's
// far pointers become 32-bit near pointers through the flat mode that the
// start-up sets (see start.cpp).
#include <cstdio>
#include <cstdlib>

#include "dos.h"
#include "host.h"

extern "C" volatile uint8_t dos_break_pending = 0;

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;
constexpr uint8_t CRITICAL_VECTOR = 0x24;
constexpr uint16_t PIT_CH0 = 0x40, PIT_CTRL = 0x43;
constexpr uint8_t PIT_MODE3_LOHI = 0x36;
// Status of a run ended by Ctrl-C or Ctrl-Break (as the Linux port's SIGINT end).
constexpr int EXIT_BREAK = 130;

// The program's handler behind dos_timer_entry, and the vector it replaced
// (as DOS gave it) while it is installed.
HostIsr g_timer_handler = nullptr;
uint32_t g_timer_replaced = 0;
bool g_timer_installed = false;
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

// The timer chip back at the standard rate (divisor 65,536).
void standard_rate()
{
    port_out(PIT_CTRL, PIT_MODE3_LOHI);
    port_out(PIT_CH0, 0x00);
    port_out(PIT_CH0, 0x00);
}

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

void poll_break()
{
    if (!dos_break_pending || g_hold_break || g_in_timer) return;
    dos_break_pending = 0;
    const char reset[] = "\x1b[0m";
    write_handle(DOS_STDOUT, reset, sizeof reset - 1);
    const char msg[] = "\nzorim: stopped by Ctrl-C or Ctrl-Break.\n";
    write_handle(DOS_STDERR, msg, sizeof msg - 1);
    std::exit(EXIT_BREAK);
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
}

void dos_install_critical_handler()
{
    g_critical_replaced = raw_getvect(CRITICAL_VECTOR);
    raw_setvect(CRITICAL_VECTOR, entry_vector(&dos_critical_entry));
}

extern "C" void dos_critical_abort()
{
    if (!g_timer_installed) return;
    standard_rate();
    // One 32-bit store: no tick finds half a vector.
    *reinterpret_cast<volatile uint32_t*>(host_mem_linear(TIMER_VECTOR * 4)) = g_timer_replaced;
    g_timer_installed = false;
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
    poll_break();
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void host_outb(uint16_t port, uint8_t v)
{
    poll_break();
    port_out(port, v);
}

uint16_t host_inw(uint16_t port)
{
    poll_break();
    uint16_t v;
    asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void host_outw(uint16_t port, uint16_t v)
{
    poll_break();
    asm volatile("outw %0, %1" : : "a"(v), "Nd"(port));
}

// The string instructions with 16-bit addressing: DI and SI wrap inside the
// segment, as the host layer specifies.
void host_insw(uint16_t port, FarPtr p, uint16_t count)
{
    poll_break();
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
    poll_break();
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
    poll_break();
    uint32_t v = raw_getvect(n);
    if (n == TIMER_VECTOR && g_timer_installed && v == timer_entry_vector()) return g_timer_handler;
    return pack(uint16_t(v >> 16), uint16_t(v));
}

void host_setvect(uint8_t n, HostIsr isr)
{
    poll_break();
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
    poll_break();
    DosRegs r = dos_regs(0x2C00);
    dos_int21(&r);
    t->hour = uint8_t(r.cx >> 8);
    t->minute = uint8_t(r.cx);
    t->second = uint8_t(r.dx >> 8);
    t->hsecond = uint8_t(r.dx);
}

uint16_t host_dos_version()
{
    poll_break();
    DosRegs r = dos_regs(0x3000);
    dos_int21(&r);
    return r.ax;
}

// DOS names itself through its version.
bool host_system_name(char*, size_t) { return false; }

uint16_t host_windows_check()
{
    poll_break();
    DosRegs r = dos_regs(0x1600);
    dos_int2f(&r);
    return r.ax;
}

int host_kbhit()
{
    poll_break();
    DosRegs r = dos_regs(0x0B00);  // checks for Ctrl-C as well
    dos_int21(&r);
    poll_break();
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
    poll_break();
    write_handle(DOS_STDOUT, s, n);
}

FarPtr host_farmalloc(uint32_t bytes)
{
    poll_break();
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
    poll_break();
    if (far_is_null(p) || p.off != 0) return;
    DosRegs r = dos_regs(0x4900);
    r.es = p.seg;
    dos_int21(&r);
}

void host_spin() { poll_break(); }

void host_hold_break(bool hold)
{
    g_hold_break = hold;
    poll_break();
}

// The screen is the program's alone: nothing is drawn beside it.
void host_long_step(const char*) {}
void host_long_step_late(uint32_t, const char*) {}

// DOS has no SCSI layer to hand a command to: the drive is on its ports.
bool host_passthru_target() { return false; }

HostPassThruResult host_passthru(const uint8_t*, uint8_t, HostXferDir, FarPtr, uint32_t, uint32_t) { return {}; }
// Only pass-through commands are timed by this clock.
uint32_t host_now_ms() { return 0; }
