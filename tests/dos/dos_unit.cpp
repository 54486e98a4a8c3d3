// ZTEST.EXE: checks of the DOS host layer on a real (or emulated) PC, built
// from the same host layer and program modules as ZORIM.EXE. Prints a line
// per failed check and ends with the number of failed checks as its exit
// status. ZTEST /BREAK checks the held break instead (see break_test).
#include <cstdio>
#include <cstring>

#include "CONST.h"
#include "ZORIM.h"
#include "commands.h"
#include "dos.h"
#include "image.h"
#include "timer.h"

namespace {

int g_failures = 0;

void check_true(const char* what, bool ok)
{
    if (ok) return;
    ++g_failures;
    std::printf("\nFAIL %s\n", what);
}

void check_eq(const char* what, unsigned long got, unsigned long want)
{
    if (got == want) return;
    ++g_failures;
    std::printf("\nFAIL %s: got %lu (0x%lX), want %lu (0x%lX)\n", what, got, got, want, want);
}

void check_between(const char* what, unsigned long got, unsigned long lo, unsigned long hi)
{
    if (got >= lo && got <= hi) return;
    ++g_failures;
    std::printf("\nFAIL %s: got %lu, want %lu..%lu\n", what, got, lo, hi);
}

void section(const char* name) { std::printf("\n== %s\n", name); }

// A byte read through a real segment register and a 16-bit offset: nothing
// of the flat mode or of the host layer's address arithmetic takes part.
uint8_t peek(FarPtr p)
{
    uint8_t v;
    asm volatile("pushw %%fs\n\t"
                 "movw %1, %%fs\n\t"
                 "movb %%fs:(%%bx), %0\n\t"
                 "popw %%fs"
                 : "=q"(v)
                 : "r"(p.seg), "b"(p.off)
                 : "memory");
    return v;
}

uint8_t at(FarPtr base, uint32_t offset) { return peek(far_add(base, offset)); }

uint32_t bios_ticks() { return uint32_t(at(FarPtr{0x40, 0x6C}, 0)) | uint32_t(at(FarPtr{0x40, 0x6D}, 0)) << 8; }

// A register of the real-time clock, read with interrupts held off as every
// user of its index port does: an interrupt routine may select another
// register in between (the flat mode's switch does, in the fault handler).
uint8_t cmos(uint8_t reg)
{
    uint8_t v = reg;
    asm volatile("pushfw\n\t"
                 "cli\n\t"
                 "outb %%al, $0x70\n\t"
                 "inb $0x71, %%al\n\t"
                 "popfw"
                 : "+a"(v)
                 :
                 : "memory");
    return v;
}

// The real-time clock's seconds: a clock apart from the timer chip.
uint8_t rtc_seconds()
{
    for (;;) {
        if (cmos(0x0A) & 0x80) continue;  // an update is under way
        return cmos(0x00);
    }
}

void next_rtc_second()
{
    uint8_t s = rtc_seconds();
    while (rtc_seconds() == s) {
    }
}

// The largest count of timer channel 0 in a number of latched readings: below
// the divisor in use.
uint16_t largest_count()
{
    uint16_t most = 0;
    for (int i = 0; i < 2000; ++i) {
        host_outb(0x43, 0x00);
        uint16_t c = host_inb(0x40);
        c = uint16_t(c | host_inb(0x40) << 8);
        if (c > most) most = c;
    }
    return most;
}

// ---- the timer tick -----------------------------------------------------------------

void timer_tests()
{
    section("timer: rate, chaining, restoration");
    HostIsr before = host_getvect(0x08);
    check_true("divisor before: counts above the fast one", largest_count() > 2 * TICK_DIVISOR);

    SetTmrHndr();
    check_true("vector while installed is the program's handler", host_getvect(0x08) == TimerHandler);
    check_between("counts of the fast divisor", largest_count(), 1, TICK_DIVISOR);

    // Two seconds of the real-time clock.
    next_rtc_second();
    uint32_t t0 = time_count.load(), b0 = bios_ticks();
    next_rtc_second();
    next_rtc_second();
    uint32_t ticks = time_count.load() - t0, bios = (bios_ticks() - b0) & 0xFFFF;
    std::printf("\nticks in 2 s: %lu, BIOS ticks: %lu", (unsigned long)ticks, (unsigned long)bios);
    // An emulator that falls behind real time loses ticks, hence the room below.
    check_between("ticks in two seconds (970.86 Hz)", ticks, 1700, 2100);
    // Every 53rd tick goes to the BIOS, whose count is the time of day.
    check_between("program ticks per chained BIOS tick, times BIOS ticks", ticks, bios * 53 - 53, bios * 53 + 53);

    // WaitTm counts the program's ticks.
    uint32_t b1 = bios_ticks();
    WaitTm(530);
    check_between("BIOS ticks during WaitTm(530)", (bios_ticks() - b1) & 0xFFFF, 9, 11);

    RestoreTmrHndr();
    check_true("vector restored", host_getvect(0x08) == before);
    check_true("divisor restored", largest_count() > 2 * TICK_DIVISOR);
    uint32_t after = time_count.load();
    uint32_t b2 = bios_ticks();
    while (((bios_ticks() - b2) & 0xFFFF) < 3) {
    }
    check_eq("no tick of the program's after restoration", time_count.load() - after, 0);
}

// ---- the flat mode and the critical-error handler ---------------------------------------

struct [[gnu::packed]] Gdtr {
    uint16_t limit;
    uint32_t base;
};

Gdtr store_gdtr()
{
    Gdtr g;
    asm volatile("sgdtl %0" : "=m"(g));
    return g;
}

void load_gdtr(const Gdtr& g) { asm volatile("lgdtl %0" : : "m"(g)); }

void flat_mode_tests()
{
    section("flat mode: the GDTR in force is kept");
    const Gdtr before = store_gdtr();
    // Any value does in real mode; this one is no table of the program's.
    const Gdtr planted{0x0123, 0x00ABCDE0};
    load_gdtr(planted);
    const uint16_t selectors[] = {0x10, 0x08};
    for (uint16_t selector : selectors) {
        dos_set_segment_limits(selector);
        const Gdtr after = store_gdtr();
        check_eq("GDTR limit after the switch", after.limit, planted.limit);
        check_eq("GDTR base after the switch", after.base, planted.base);
    }
    load_gdtr(before);
}

struct CriticalCase {
    uint8_t ah;        // DOS's flags: bit 3 Fail allowed (bits 4, 5 Retry, Ignore; bit 7 not a disk)
    uint8_t answer;    // 3 Fail, 2 Abort
    bool puts_back;    // the timer, its vector and the 64 KiB limits put back first
};

void critical_tests()
{
    section("critical errors: Fail where allowed, else the machine put back and Abort");
    const uint32_t entry = uint32_t(dos_segment()) << 16 | uint16_t(reinterpret_cast<uint32_t>(&dos_critical_entry));
    check_eq("interrupt 24h is the program's", reinterpret_cast<uint32_t>(host_getvect(0x24)), entry);
    auto vector_of = [](void (*f)()) { return uint32_t(dos_segment()) << 16 | uint16_t(reinterpret_cast<uint32_t>(f)); };
    check_eq("interrupt 0Dh is the program's", reinterpret_cast<uint32_t>(host_getvect(0x0D)), vector_of(&dos_gp_entry));
    check_eq("interrupt 0Ch is the program's", reinterpret_cast<uint32_t>(host_getvect(0x0C)), vector_of(&dos_ss_entry));

    const CriticalCase cases[] = {
        {0x08, 3, false}, {0x38, 3, false}, {0xB8, 3, false},
        {0x00, 2, true},  {0x30, 2, true},  {0xB0, 2, true},
    };
    const HostIsr bios = host_getvect(0x08);
    for (const CriticalCase& c : cases) {
        std::printf("\nAH %02X", unsigned(c.ah));
        SetTmrHndr();
        // Drive A:, "drive not ready"; every other register must come back.
        uint16_t ax = uint16_t(c.ah << 8), bx = 0x1234, cx = 0x5678, dx = 0x9ABC, si = 0xDEF0, di = 0x0002;
        asm volatile("int $0x24" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di) : : "memory", "cc");
        check_eq("answer in AL", ax & 0xFF, c.answer);
        check_eq("AH kept", ax >> 8, c.ah);
        check_true("BX, CX, DX, SI, DI kept", bx == 0x1234 && cx == 0x5678 && dx == 0x9ABC && si == 0xDEF0 && di == 2);
        if (c.puts_back) {
            check_true("timer vector put back", host_getvect(0x08) == bios);
            check_true("standard rate put back", largest_count() > 2 * TICK_DIVISOR);
            check_eq("64 KiB limits put back", dos_flat, 0);
            check_eq("interrupt 0Dh put back", reinterpret_cast<uint32_t>(host_getvect(0x0D)), dos_old_int0d);
            check_eq("interrupt 0Ch put back", reinterpret_cast<uint32_t>(host_getvect(0x0C)), dos_old_int0c);
            // DOS would end the process now; the checks go on in the flat mode.
            dos_set_segment_limits(0x08);
            dos_flat = 1;
        } else {
            check_true("timer vector kept", host_getvect(0x08) == TimerHandler);
            check_between("fast rate kept", largest_count(), 1, TICK_DIVISOR);
            check_eq("flat mode kept", dos_flat, 1);
        }
        RestoreTmrHndr();
        check_true("timer vector restored", host_getvect(0x08) == bios);
    }
}

// ---- interrupts held around the chips' port sequences ------------------------------------

bool interrupts_on()
{
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
    return flags & 0x200;
}

struct PortStep {
    uint16_t port;
    bool out;
    uint8_t value;
    bool held_after;  // interrupts off after this access
};

struct SequenceCase {
    const char* what;
    PortStep steps[4];
    int n;
};

void chip_sequence_tests()
{
    section("chips: interrupts held from a sequence's first port access to its last");
    // Values that leave the chips as they are: the mask as read, the standard
    // rate (the tick is not installed here).
    uint8_t mask;
    asm volatile("inb $0x21, %0" : "=a"(mask));
    const SequenceCase cases[] = {
        {"mask read, then written", {{0x21, false, 0, true}, {0x21, true, mask, false}}, 2},
        {"divisor: control byte, low, high",
         {{0x43, true, 0x36, true}, {0x40, true, 0x00, true}, {0x40, true, 0x00, false}}, 3},
        {"latched count: two reads", {{0x43, true, 0x00, true}, {0x40, false, 0, true}, {0x40, false, 0, false}}, 3},
        {"low byte only", {{0x43, true, 0x16, true}, {0x40, true, 0x00, false}}, 2},
        {"a mask read without its write ends at the next access", {{0x21, false, 0, true}, {0x61, false, 0, false}}, 2},
        {"a second mask read starts again", {{0x21, false, 0, true}, {0x21, false, 0, true}, {0x21, true, mask, false}}, 3},
        {"a divisor cut short ends at the next access",
         {{0x43, true, 0x36, true}, {0x40, true, 0x00, true}, {0x20, false, 0, false}, {0x43, true, 0x36, true}}, 4},
    };
    for (const SequenceCase& c : cases) {
        asm volatile("sti");
        for (int i = 0; i < c.n; ++i) {
            const PortStep& st = c.steps[i];
            if (st.out)
                host_outb(st.port, st.value);
            else
                (void)host_inb(st.port);
            if (interrupts_on() == st.held_after) {
                std::printf("\n%s, access %d", c.what, i + 1);
                check_true(st.held_after ? "interrupts held" : "interrupts back", false);
            }
        }
    }
    // The last case left a control byte behind: the full standard count.
    host_outb(0x40, 0x00);
    host_outb(0x40, 0x00);
    check_true("interrupts back after the standard rate", interrupts_on());
    check_true("divisor back at the standard rate", largest_count() > 2 * TICK_DIVISOR);
}

// ---- the C library ---------------------------------------------------------------------

void libc_tests()
{
    section("C library: the printf family counts what it writes");
    check_eq("printf", uint16_t(std::printf("\nabc%d%s", 42, "xy")), 8);
    check_eq("fprintf to stdout", uint16_t(std::fprintf(stdout, "%05lX", 0x1ABCUL)), 5);
    char buf[8];
    check_eq("snprintf, cut short", uint16_t(std::snprintf(buf, sizeof buf, "%s", "0123456789")), 10);
    check_eq("snprintf keeps the start", std::strcmp(buf, "0123456") == 0, 1);
    check_eq("sprintf", uint16_t(std::sprintf(buf, "%c%%", 'z')), 2);
    FILE* fp = std::fopen("COUNT.TXT", "w");
    check_eq("fprintf to a file (LF written as CR LF, counted as one)", uint16_t(fp ? std::fprintf(fp, "a\nb") : -1), 3);
    if (fp) std::fclose(fp);
}

// ---- the image buffer -----------------------------------------------------------------

uint8_t fill_value(int16_t type, uint32_t k)
{
    uint32_t block = k / 512, in = k % 512;
    switch (type) {
    case 0: return 0x00;
    case 1: return uint8_t(block + in);
    case 2: return uint8_t(block);
    case 3: return 0x61;
    default: return 0xFF;
    }
}

void buffer_tests(FarPtr buf)
{
    section("image buffer: fill patterns over 0x44000 bytes");
    const int16_t types[] = {0, 1, 2, 3, 0xFF};
    for (int16_t type : types) {
        set_buffer(type, IMAGE_BUF_BLOCKS, buf);
        uint32_t wrong = 0, first = 0;
        for (uint32_t k = 0; k < IMAGE_BUF_SIZE; ++k) {
            if (at(buf, k) != fill_value(type, k)) {
                if (!wrong) first = k;
                ++wrong;
            }
        }
        std::printf("\nfill %02X: %lu wrong bytes", unsigned(type & 0xFF), (unsigned long)wrong);
        check_eq("bytes off the pattern", wrong, 0);
        if (wrong) std::printf("\n  first at %05lX", (unsigned long)first);
    }

    // Pattern 4 skips 4 bytes before each block: 539 blocks fill all but the end.
    set_buffer(3, IMAGE_BUF_BLOCKS, buf);
    const int16_t blocks = int16_t(IMAGE_BUF_SIZE / 516);
    set_buffer(4, blocks, buf);
    uint32_t wrong = 0;
    uint8_t counter = 0xFF;
    for (uint32_t k = 0; k < IMAGE_BUF_SIZE; ++k) {
        uint32_t in = k % 516;
        uint8_t want = (k >= uint32_t(blocks) * 516 || in < 4) ? 0x61 : counter++;
        if (at(buf, k) != want) ++wrong;
    }
    std::printf("\nfill 04: %lu wrong bytes", (unsigned long)wrong);
    check_eq("bytes off pattern 4", wrong, 0);
}

// ---- the loader and the identity check -------------------------------------------------

// Writes an Intel HEX record in text mode (CR LF on disk).
void record(FILE* fp, uint8_t type, uint16_t offset, const uint8_t* data, uint8_t n)
{
    uint8_t sum = uint8_t(n + (offset >> 8) + offset + type);
    std::fprintf(fp, ":%02X%04X%02X", n, offset, type);
    for (uint8_t i = 0; i < n; ++i) {
        std::fprintf(fp, "%02X", data[i]);
        sum = uint8_t(sum + data[i]);
    }
    std::fprintf(fp, "%02X\n", uint8_t(-sum));
}

void segment(FILE* fp, uint16_t paragraph)
{
    const uint8_t d[2] = {uint8_t(paragraph >> 8), uint8_t(paragraph)};
    record(fp, 0x02, 0, d, 2);
}

void identity(const char* model, const char* cpu)
{
    std::memcpy(rom_model_id, model, 16);
    std::memcpy(rom_cpu_id, cpu, 16);
}

int16_t load(const char* name)
{
    std::strcpy(filename, name);
    return file_to_buffer(bptr);
}

void loader_tests()
{
    section("loader: every bank of the far buffer");
    FILE* fp = std::fopen("BANKS.HEX", "w");
    check_true("BANKS.HEX created", fp != nullptr);
    if (!fp) return;
    uint8_t d[16];
    // One record per bank (bank 0x50000 lands at 0x41000), and one whose
    // offset wraps inside bank 0x10000.
    for (uint16_t bank = 0; bank <= 5; ++bank) {
        segment(fp, uint16_t(bank * 0x1000));
        for (int i = 0; i < 16; ++i) d[i] = uint8_t(bank * 0x10 + i);
        record(fp, 0x00, 0x0123, d, 16);
    }
    segment(fp, 0x1000);
    for (int i = 0; i < 16; ++i) d[i] = uint8_t(0xA0 + i);
    record(fp, 0x00, 0xFFF8, d, 16);
    record(fp, 0x01, 0, d, 0);
    check_eq("BANKS.HEX written", std::fclose(fp), 0);

    cpu_no = 1;
    maxlen = 0x42000;
    force_mode = 0;
    identity("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
             "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    set_buffer(1, IMAGE_BUF_BLOCKS, bptr);  // the load must erase it
    check_eq("load of BANKS.HEX", uint16_t(load("BANKS.HEX")), 0);
    uint32_t placed = 0, wrong = 0;
    for (uint32_t k = 0; k < IMAGE_BUF_SIZE; ++k) {
        uint8_t want = 0xFF;
        uint32_t bank = k >> 16, off = k & 0xFFFF;
        if (k >= 0x41123 && k < 0x41133) want = uint8_t(0x50 + (k - 0x41123));
        else if (bank <= 4 && off >= 0x0123 && off < 0x0133) want = uint8_t(bank * 0x10 + off - 0x0123);
        if (k >= 0x1FFF8 && k < 0x20000) want = uint8_t(0xA0 + (k - 0x1FFF8));
        if (k >= 0x10000 && k < 0x10008) want = uint8_t(0xA8 + (k - 0x10000));
        if (want != 0xFF) ++placed;
        if (at(bptr, k) != want) ++wrong;
    }
    check_eq("bytes placed by the records", placed, 6 * 16 + 16);
    check_eq("bytes of the buffer off the file", wrong, 0);

    section("identity check: the second image of a combined file, beyond 128 KiB");
    const char model[] = "TALVORN DVD-K45 ";
    const char cpu[] = "HITACHI H8_3062A";
    fp = std::fopen("COMBINED.HEX", "w");
    if (!fp) return;
    segment(fp, 0x2000);
    record(fp, 0x00, 0x1000, reinterpret_cast<const uint8_t*>(model), 16);
    record(fp, 0x00, 0x1010, reinterpret_cast<const uint8_t*>(cpu), 16);
    record(fp, 0x01, 0, d, 0);
    std::fclose(fp);

    identity(model, cpu);
    cmb_hex = 0;
    check_eq("load of COMBINED.HEX", uint16_t(load("COMBINED.HEX")), 0);
    check_eq("second image chosen", uint16_t(cmb_hex), 2);
    check_eq("identity read at 0x21000", uint16_t(std::memcmp(hex_cpu_id, cpu, 16)), 0);

    identity(model, "HITACHI H8_3064F");
    cmb_hex = 0;
    check_eq("another CPU is refused", uint16_t(load("COMBINED.HEX")), 0xFFFF);
}

// ---- files: text and binary modes, transfers into the far buffer -----------------------

void file_tests(FarPtr buf)
{
    section("files: line ends, and reads and writes of the far buffer");
    FILE* fp = std::fopen("LINES.TXT", "w");
    check_true("LINES.TXT created", fp != nullptr);
    if (!fp) return;
    std::fputs("a\nbc\n\rd", fp);
    std::fclose(fp);
    char raw[16] = {}, text[16] = {};
    fp = std::fopen("LINES.TXT", "rb");
    size_t n_raw = fp ? std::fread(raw, 1, sizeof raw - 1, fp) : 0;
    if (fp) std::fclose(fp);
    check_eq("text mode writes CR LF", std::strcmp(raw, "a\r\nbc\r\n\rd") == 0, 1);
    check_eq("bytes on disk", n_raw, 9);
    fp = std::fopen("LINES.TXT", "r");
    size_t n_text = fp ? std::fread(text, 1, sizeof text - 1, fp) : 0;
    if (fp) std::fclose(fp);
    check_eq("text mode reads CR LF as LF, a lone CR as it is", std::strcmp(text, "a\nbc\n\rd") == 0, 1);
    check_eq("bytes read in text mode", n_text, 7);
    // A file opened for update and only read is left as it was.
    fp = std::fopen("LINES.TXT", "r+b");
    if (fp) {
        std::fgetc(fp);
        std::fclose(fp);
    }
    char again[16] = {};
    fp = std::fopen("LINES.TXT", "rb");
    size_t n_again = fp ? std::fread(again, 1, sizeof again - 1, fp) : 0;
    if (fp) std::fclose(fp);
    check_eq("a file read for update is unchanged", n_again == n_raw && std::memcmp(again, raw, n_raw) == 0, 1);

    // 0x30000 bytes from offset 0x8000: crosses three 64 KiB boundaries.
    const uint32_t from = 0x8000, size = 0x30000;
    set_buffer(1, IMAGE_BUF_BLOCKS, buf);
    fp = std::fopen("BIG.BIN", "wb");
    size_t wrote = fp ? std::fwrite(host_mem(buf) + from, 1, size, fp) : 0;
    check_eq("bytes written from the far buffer", wrote, size);
    check_eq("BIG.BIN closed", fp ? std::fclose(fp) : -1, 0);
    set_buffer(0, IMAGE_BUF_BLOCKS, buf);
    fp = std::fopen("BIG.BIN", "rb");
    char first = 0;
    size_t got = 0;
    if (fp) {
        got = std::fread(&first, 1, 1, fp);  // the rest after a buffered start
        got += std::fread(host_mem(buf) + from + 1, 1, size, fp);
        std::fclose(fp);
    }
    check_eq("bytes read back", got, size);
    check_eq("first byte", uint8_t(first), fill_value(1, from));
    uint32_t wrong = 0;
    for (uint32_t k = from + 1; k < from + size; ++k)
        if (at(buf, k) != fill_value(1, k)) ++wrong;
    check_eq("bytes read back wrong", wrong, 0);
    check_eq("bytes beyond the read untouched", at(buf, from + size) == 0 && at(buf, from) == 0, 1);
}

// ---- names, and the dump file's check before update mode ----------------------------

void name_tests()
{
    section("names DOS would cut; the dump file's check leaves nothing behind");
    check_true("a name of 9 characters is refused", host_name_unfit("ABCDEFGHI.HEX") != nullptr);
    check_true("an 8.3 name is taken", host_name_unfit("UPDATE.HEX") == nullptr);
    std::remove("ROMREAD.DAT");
    check_eq("check without a dump file", uint16_t(dump_file_check()), 0);
    FILE* fp = std::fopen("ROMREAD.DAT", "rb");
    check_true("the check made no file", fp == nullptr);
    if (fp) std::fclose(fp);
    fp = std::fopen("ROMREAD.DAT", "wb");
    if (!fp) return;
    std::fputs("keep", fp);
    std::fclose(fp);
    check_eq("check with a dump file", uint16_t(dump_file_check()), 0);
    char back[8] = {};
    fp = std::fopen("ROMREAD.DAT", "rb");
    size_t n = fp ? std::fread(back, 1, sizeof back - 1, fp) : 0;
    if (fp) std::fclose(fp);
    check_eq("the existing dump file is unchanged", n == 4 && std::strcmp(back, "keep") == 0, 1);
    std::remove("ROMREAD.DAT");
}

// ZTEST /BREAK: a Ctrl-C while breaks are held (as from the first image block
// to the end of the flash command) waits; releasing the hold ends the run
// with status 130, the timer put back. The next run's checks see the timer.
int break_test()
{
    section("break held, then acted on");
    SetTmrHndr();
    host_hold_break(true);
    asm volatile("int $0x23" : : : "memory");  // Ctrl-C, as DOS reports it
    WaitTm(100);
    dostime_t t;
    host_gettime(&t);
    std::printf("\nstill running while held");
    host_hold_break(false);
    std::printf("\nFAIL: the run went on after the hold ended\n");
    return 1;
}

// Seconds since midnight of DOS's clock and of the real-time clock.
long dos_seconds()
{
    dostime_t t;
    host_gettime(&t);
    return long(t.hour) * 3600 + long(t.minute) * 60 + t.second;
}

long rtc_seconds_of_day()
{
    DosRegs r = dos_regs(0x0200);
    dos_int1a(&r);
    auto bin = [](uint8_t v) { return long((v >> 4) * 10 + (v & 0x0F)); };
    return bin(uint8_t(r.cx >> 8)) * 3600 + bin(uint8_t(r.cx)) * 60 + bin(uint8_t(r.dx >> 8));
}

// ZTEST /CLOCK: the BIOS time of day, and with it DOS's clock, an hour off
// the real-time clock (as hours of the fast tick would leave it, only
// more), the tick installed and removed, and
// the run ends as the program's runs do. ZTEST /CLOCKCHK then compares the
// two clocks after that exit: within a second.
int clock_set_test()
{
    long rtc = rtc_seconds_of_day();
    uint32_t off = uint32_t((rtc + 3600) % 86400) * 19663 / 1080;  // BIOS ticks
    DosRegs r = dos_regs(0x0100);
    r.cx = uint16_t(off >> 16);
    r.dx = uint16_t(off);
    dos_int1a(&r);
    long diff = dos_seconds() - rtc;
    std::printf("\nDOS clock set %ld s off the real-time clock", diff);
    SetTmrHndr();
    WaitTm(200);
    RestoreTmrHndr();
    return 0;
}

int clock_check_test()
{
    long rtc = rtc_seconds_of_day(), dos = dos_seconds();
    long diff = (dos - rtc + 86400 + 43200) % 86400 - 43200;
    std::printf("\nDOS clock %ld s off the real-time clock after the exit", diff);
    check_between("seconds between DOS's clock and the real-time clock, plus one", (unsigned long)(diff + 1), 0, 2);
    return g_failures;
}

}  // namespace

extern "C" int dos_program_main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "/BREAK") == 0) return break_test();
    if (argc > 1 && std::strcmp(argv[1], "/CLOCK") == 0) return clock_set_test();
    if (argc > 1 && std::strcmp(argv[1], "/CLOCKCHK") == 0) return clock_check_test();

    zorim_reset_state();
    bptr = host_farmalloc(IMAGE_BUF_SIZE);
    check_true("image buffer allocated", !far_is_null(bptr));
    if (far_is_null(bptr)) return 1;
    libc_tests();
    timer_tests();
    chip_sequence_tests();
    flat_mode_tests();
    critical_tests();
    buffer_tests(bptr);
    file_tests(bptr);
    loader_tests();
    name_tests();
    host_farfree(bptr);
    std::printf("\n%d failed\n", g_failures);
    return g_failures;
}
