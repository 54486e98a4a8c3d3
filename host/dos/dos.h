// What the DOS build's host layer and C library share: DOS calls, the
// program's segment, and the way from a near pointer to a far one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CONST.h"
#include "host.h"

struct DosRegs {
    uint16_t ax, bx, cx, dx, si, di, ds, es;
    uint16_t flags;
    bool carry() const { return flags & 1; }
};

extern "C" {
void dos_int21(DosRegs* r);
void dos_int2f(DosRegs* r);
void dos_int1a(DosRegs* r);  // the BIOS's time services
void dos_call_far_isr(uint32_t seg_off);
// 0 when done; 1 when the CPU is in virtual-8086 mode and nothing was switched.
uint16_t dos_set_segment_limits(uint16_t selector);
uint16_t dos_machine_status();
void dos_timer_entry();
void dos_break_entry();
void dos_critical_entry();
// Interrupts 0Dh and 0Ch: faults from lost segment limits (see start.asm),
// installed by the start-up before any C++ code runs; the routines they
// pass the IRQs 5 and 4 on to; 1 while they are the program's.
void dos_gp_entry();
void dos_ss_entry();
extern uint32_t dos_old_int0d, dos_old_int0c;
extern uint8_t dos_faults_handled;
extern uint16_t dos_fault_ip;  // where the program's code last faulted
// Puts interrupts 0Dh and 0Ch back; interrupts held off from then on.
void dos_release_faults();
// The flat mode cannot be had again (a memory manager holds the CPU in
// virtual-8086 mode now, or a fault cannot be repaired): the machine is put
// back and the run ends with EXIT_MACHINE.
[[noreturn]] void dos_flat_lost();
[[noreturn]] void dos_fault_end();
// The critical-error handler's Abort: puts the timer and its vector back
// without a DOS call (start.asm then puts the 64 KiB limits back).
void dos_critical_abort();
void dos_timer_dispatch();
extern volatile uint8_t dos_break_pending;
// The flat mode is on: start.asm loads the flat limits again after each DOS
// or BIOS call.
extern volatile uint8_t dos_flat;
// The drive's interrupt back on around each DOS or BIOS call, and off again
// after it, while the program holds a channel (see host_dos.cpp).
void dos_channel_release();
void dos_channel_take();
}

// The program's own segment (CS = DS = ES = SS).
uint16_t dos_segment();
// Registers with DS and ES at the program's segment.
DosRegs dos_regs(uint16_t ax);
// A near pointer of the program as a far pointer (normalised): 32-bit near
// pointers reach all memory in the flat mode.
FarPtr dos_far(const void* p);

// DOS handles 0 to 2.
constexpr uint16_t DOS_STDIN = 0, DOS_STDOUT = 1, DOS_STDERR = 2;
// Reads or writes through a handle, in pieces of less than 64 KiB; the count
// done, or -1 on a DOS error.
long dos_read(uint16_t handle, void* p, size_t n);
long dos_write(uint16_t handle, const void* p, size_t n);

// The BIOS time of day (and with_date, DOS's date) set from the real-time
// clock: the fast tick makes the time of day gain. False when the clock
// cannot be read or DOS refuses the date.
bool dos_clock_from_rtc(bool with_date);
// Puts the machine back as the program found it (timer, interrupts 08h and
// 24h); called once on every way out, before the segment limits.
void dos_restore_machine();
// Asks which drivers are there: ANSI.SYS (without it the console gets no
// screen sequences) and MSCDEX (a warning before the drive is reached).
void dos_check_console();
// Answers DOS's critical errors itself from now on (see dos_critical_entry).
void dos_install_critical_handler();
// Closes the C library's open streams (exit flushes them).
void dos_close_streams();
[[noreturn]] void dos_terminate(int status);
