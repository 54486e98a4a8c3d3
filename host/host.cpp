/*
 * Routes the program's host calls to the installed backend and keeps conventional memory as one
 * static byte array indexed by linear address, bounds-checked against HOST_MEM_SIZE. Calls that
 * reach the backend abort the run when none has been installed with host_set_backend. Word string
 * transfers move between that memory and the backend through one shared word buffer, and
 * pass-through commands get their data window cut at the model's end. FarHeap is a first-fit table
 * of paragraph blocks that splits a block on alloc and merges free neighbours on free.
 */
#include "host.h"

#include <cstdio>
#include <cstdlib>

namespace {

alignas(16) uint8_t g_memory[HOST_MEM_SIZE];
HostBackend* g_backend = nullptr;
// count is a uint16_t, so at most 65535 words pass through this buffer at a time.
uint16_t g_words[0x10000];

HostBackend& be()
{
    if (!g_backend) {
        std::fputs("zorim: no host backend installed\n", stderr);
        std::abort();
    }
    return *g_backend;
}

}  // namespace

uint8_t* host_mem_linear(uint32_t lin)
{
    // Any seg:off maps below HOST_MEM_SIZE, FFFF:FFFF being 10FFEFh, so only raw linear addresses
    // reach this abort.
    if (lin >= HOST_MEM_SIZE) {
        std::fprintf(stderr, "zorim: memory access beyond 1 MiB (%05X)\n", unsigned(lin));
        std::abort();
    }
    return g_memory + lin;
}

uint8_t* host_mem(FarPtr p) { return host_mem_linear(far_linear(p)); }

void host_set_backend(HostBackend* b) { g_backend = b; }
HostBackend* host_backend() { return g_backend; }

uint8_t host_inb(uint16_t port) { return be().inb(port); }
void host_outb(uint16_t port, uint8_t v) { be().outb(port, v); }
uint16_t host_inw(uint16_t port) { return be().inw(port); }
void host_outw(uint16_t port, uint16_t v) { be().outw(port, v); }

void host_insw(uint16_t port, FarPtr p, uint16_t count)
{
    if (count == 0) return;
    be().insw(port, g_words, count);
    uint16_t off = p.off;
    // Words go byte by byte, low byte first, and the 16-bit offset wraps inside the segment: a
    // word at offset FFFFh puts its low byte there and its high byte at offset 0.
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* m = host_mem(FarPtr{p.seg, off});
        m[0] = uint8_t(g_words[k]);
        host_mem(FarPtr{p.seg, uint16_t(off + 1)})[0] = uint8_t(g_words[k] >> 8);
        off = uint16_t(off + 2);
    }
}

void host_outsw(uint16_t port, FarPtr p, uint16_t count)
{
    if (count == 0) return;
    uint16_t off = p.off;
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t lo = host_mem(FarPtr{p.seg, off})[0];
        uint8_t hi = host_mem(FarPtr{p.seg, uint16_t(off + 1)})[0];
        g_words[k] = uint16_t(lo | (hi << 8));
        off = uint16_t(off + 2);
    }
    be().outsw(port, g_words, count);
}

HostIsr host_getvect(uint8_t n) { return be().getvect(n); }
void host_setvect(uint8_t n, HostIsr isr) { be().setvect(n, isr); }
void host_call_isr(HostIsr isr)
{
    if (isr) isr();
}

void host_gettime(dostime_t* t) { be().gettime(t); }
uint16_t host_dos_version() { return be().dos_version(); }
uint16_t host_windows_check() { return be().windows_check(); }
bool host_system_name(char* name, size_t size) { return be().system_name(name, size); }
// These systems open a name whole or refuse it; none cuts it short.
const char* host_name_unfit(const char*) { return nullptr; }
int host_kbhit() { return be().kbhit(); }
int host_getch() { return be().getch(); }
void host_write(const char* s, size_t n) { be().write(s, n); }
FarPtr host_farmalloc(uint32_t bytes) { return be().farmalloc(bytes); }
void host_farfree(FarPtr p) { be().farfree(p); }
void host_spin() { be().spin(); }
void host_hold_break(bool hold) { be().hold_break(hold); }
void host_long_step(const char* warning) { be().long_step(warning); }
void host_long_step_late(uint32_t usual_s, const char* note) { be().long_step_late(usual_s, note); }
uint32_t host_now_ms() { return be().now_ms(); }

bool host_passthru_target() { return be().passthru_target(); }

HostPassThruResult host_passthru(const uint8_t* cdb, uint8_t cdb_len, HostXferDir dir, FarPtr buf, uint32_t len,
                                 uint32_t timeout_ms)
{
    HostPassThru cmd{cdb, cdb_len, dir, nullptr, 0, timeout_ms};
    if (dir != HostXferDir::none) {
        uint32_t lin = far_linear(buf);
        // The data window stops at the model's end: at linear 10FFF0h a len of 256 becomes 16;
        // past the end it is empty and data is null.
        uint32_t room = lin < HOST_MEM_SIZE ? HOST_MEM_SIZE - lin : 0;
        cmd.len = len < room ? len : room;
        cmd.data = cmd.len ? host_mem_linear(lin) : nullptr;
    }
    return be().passthru(cmd);
}

// ---- FarHeap ----------------------------------------------------------------

FarHeap::FarHeap(uint16_t base_seg, uint32_t bytes)
{
    blocks_[0] = Block{base_seg, bytes >> 4, false};
    count_ = 1;
}

FarPtr FarHeap::alloc(uint32_t bytes)
{
    // Sizes round up to paragraphs, 17 bytes to 2, and 0 takes 1; the first free block that fits
    // is used.
    uint32_t paras = (bytes + 15) >> 4;
    if (paras == 0) paras = 1;
    for (int i = 0; i < count_; ++i) {
        Block& b = blocks_[i];
        if (b.used || b.paras < paras) continue;
        // A larger block is split only while the table has room; with it full, the whole block is
        // handed out.
        if (b.paras > paras && count_ < kMaxBlocks) {
            // Entries shift up to keep the table in address order, which the merging in free
            // relies on.
            for (int j = count_; j > i + 1; --j) blocks_[j] = blocks_[j - 1];
            blocks_[i + 1] = Block{b.start + paras, b.paras - paras, false};
            ++count_;
            b.paras = paras;
        }
        b.used = true;
        return FarPtr{uint16_t(b.start), 0};
    }
    return FarPtr{0, 0};
}

void FarHeap::free(FarPtr p)
{
    for (int i = 0; i < count_; ++i) {
        // Only a pointer alloc returned, offset 0 on a used block, is freed; anything else is
        // ignored.
        if (blocks_[i].start == p.seg && blocks_[i].used && p.off == 0) {
            blocks_[i].used = false;
            // Merge with free neighbours.
            if (i + 1 < count_ && !blocks_[i + 1].used) {
                blocks_[i].paras += blocks_[i + 1].paras;
                for (int j = i + 1; j + 1 < count_; ++j) blocks_[j] = blocks_[j + 1];
                --count_;
            }
            // The merge above has already grown blocks_[i], so a block between two free ones
            // becomes one with both.
            if (i > 0 && !blocks_[i - 1].used) {
                blocks_[i - 1].paras += blocks_[i].paras;
                for (int j = i; j + 1 < count_; ++j) blocks_[j] = blocks_[j + 1];
                --count_;
            }
            return;
        }
    }
}
