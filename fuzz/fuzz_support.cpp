/*
 * Reports fuzz findings and checks where a call wrote. fail prints a FINDING line and aborts, so
 * libFuzzer keeps the input. MemoryGuard copies host memory when it is built, so that expect_only
 * can later compare every byte outside the BIOS data area and the allowed buffer.
 */
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host.h"

namespace fuzz {

namespace {
constexpr uint32_t BIOS_DATA = 0x400;
constexpr uint32_t BIOS_DATA_END = 0x500;
}  // namespace

void fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fputs("FINDING: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

MemoryGuard::MemoryGuard() : copy_(host_mem_linear(0), host_mem_linear(0) + HOST_MEM_SIZE) {}

void MemoryGuard::expect_only(uint32_t first, uint32_t len, const char* what) const
{
    const uint8_t* now = host_mem_linear(0);
    auto range = [&](uint32_t from, uint32_t to) {
        // The memcmp spares the byte loop unless something changed; an empty range is skipped.
        if (from >= to || std::memcmp(now + from, copy_.data() + from, to - from) == 0) return;
        for (uint32_t i = from; i < to; ++i)
            if (now[i] != copy_[i])
                fail("%s wrote outside its buffer: linear %05X changed from %02X to %02X (buffer %05X, %u bytes)",
                     what, unsigned(i), copy_[i], now[i], unsigned(first), unsigned(len));
    };
    const uint32_t end = first + len;
    // The protected ranges: everything but the BIOS data area and the buffer.
    uint32_t cuts[][2] = {{BIOS_DATA, BIOS_DATA_END}, {first, end}};
    // Sorted so the walk goes upward; with expect_none the buffer {0,0} comes first and leaves
    // from at 0.
    if (cuts[1][0] < cuts[0][0]) std::swap(cuts[0], cuts[1]);
    uint32_t from = 0;
    for (auto& c : cuts) {
        range(from, c[0] > from ? c[0] : from);
        if (c[1] > from) from = c[1];
    }
    range(from, HOST_MEM_SIZE);
}

}  // namespace fuzz
