// The C++ side of the start-up and of every end of ZORIM.EXE.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "host.h"

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern char __stack_top[];
// The hand-over to the program, defined by its entry (apps/).
int dos_program_main(int argc, char** argv);
}

extern "C" volatile uint8_t dos_flat = 0;

namespace {

constexpr uint16_t SEL_FLAT = 0x08, SEL_REAL = 0x10;
constexpr int MAX_ARGS = 16;
// Refused as a Windows DOS box is: this DOS cannot run the program.
constexpr int EXIT_V86 = EXIT_WINDOWS;

char g_tail[128];
char* g_argv[MAX_ARGS + 1];
char g_name[] = "ZORIM.EXE";

void say(const char* s) { dos_write(DOS_STDERR, s, std::strlen(s)); }

// The command tail (PSP offset 80h: length, then text ending in CR), split at
// blanks and tabs as DOS compilers' start-ups do.
int split_tail()
{
    const uint8_t* psp_tail = reinterpret_cast<const uint8_t*>(0x80);
    size_t n = psp_tail[0];
    if (n > sizeof g_tail - 1) n = sizeof g_tail - 1;
    std::memcpy(g_tail, psp_tail + 1, n);
    g_tail[n] = '\0';
    int argc = 0;
    g_argv[argc++] = g_name;
    char* p = g_tail;
    while (*p && argc < MAX_ARGS) {
        while (*p == ' ' || *p == '\t' || *p == '\r') *p++ = '\0';
        if (!*p) break;
        g_argv[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    }
    g_argv[argc] = nullptr;
    return argc;
}

}  // namespace

extern "C" [[noreturn]] void dos_start()
{
    for (void (**f)() = __init_array_start; f != __init_array_end; ++f) (*f)();
    int argc = split_tail();
    dos_check_console();

    // In virtual-8086 mode (a memory manager, or a Windows DOS box) the
    // segment limits cannot be set. Under Windows the program's own check
    // refuses the run before it needs the flat mode; otherwise end before
    // any port or vector is touched.
    if (dos_machine_status() & 1) {
        if ((host_windows_check() & 0x7F) != 0) std::exit(dos_program_main(argc, g_argv));
        say("ZORIM needs real mode: a memory manager (EMM386 or the like) holds the\r\n"
            "CPU in virtual-8086 mode. Start DOS without it and run ZORIM again.\r\n");
        dos_terminate(EXIT_V86);
    }

    // Keep only the program's own memory, so that the far heap can have the rest.
    DosRegs r = dos_regs(0x4A00);
    r.bx = uint16_t((reinterpret_cast<uint32_t>(__stack_top) + 15) >> 4);
    dos_int21(&r);

    dos_set_segment_limits(SEL_FLAT);
    dos_flat = 1;

    // Ctrl-C and Ctrl-Break only leave a note (DOS puts the vector back at exit).
    DosRegs b = dos_regs(0x2523);
    b.dx = uint16_t(reinterpret_cast<uint32_t>(&dos_break_entry));
    dos_int21(&b);
    dos_install_critical_handler();

    std::exit(dos_program_main(argc, g_argv));
}

namespace {

[[noreturn]] void end_without_flat_mode(const char* why)
{
    dos_flat = 0;
    say(why);
    say("zorim: the timer and the interrupt vectors are put back. Start DOS without memory\r\n"
        "managers and drivers that switch the CPU, check the drive, and run ZORIM again.\r\n");
    dos_terminate(EXIT_MACHINE);
}

}  // namespace

void dos_flat_lost()
{
    end_without_flat_mode("\r\nzorim: a memory manager switched the CPU to virtual-8086 mode during the run;\r\n"
                          "zorim: the program cannot reach its buffer any more and stops.\r\n");
}

void dos_fault_end()
{
    char why[160];
    std::snprintf(why, sizeof why,
                  "\r\nzorim: the CPU faults again and again at %04X in the program's code, whatever\r\n"
                  "zorim: limits it loads; the program stops.\r\n",
                  unsigned(dos_fault_ip));
    end_without_flat_mode(why);
}

void dos_terminate(int status)
{
    dos_restore_machine();
    if (dos_flat) {
        dos_flat = 0;
        dos_set_segment_limits(SEL_REAL);
    }
    DosRegs r = dos_regs(uint16_t(0x4C00 | (status & 0xFF)));
    asm volatile("cli" : : : "memory");
    dos_release_faults();
    dos_int21(&r);
    // DOS does not return from 4Ch; should it, the PC stops here. The hlt
    // is what keeps the compiler from dropping an empty endless loop.
    for (;;) asm volatile("hlt");
}

extern "C" void exit(int status)
{
    dos_close_streams();
    dos_terminate(status);
}

extern "C" void abort()
{
    say("zorim: abnormal end\r\n");
    dos_terminate(255);
}

// Static objects with destructors are never destroyed: the process ends through DOS.
extern "C" int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
extern "C" void __cxa_pure_virtual() { abort(); }
void* __dso_handle = nullptr;
