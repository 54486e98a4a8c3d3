// The whole-file check and the hex file loader on arbitrary file contents,
// for each CPU type's image size. Input: one byte that picks the drive's ROM
// identity (low three bits) and force mode (bit 3), then the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CONST.h"
#include "ZORIM.h"
#include "commands.h"
#include "fuzz_support.h"
#include "image.h"
#include "machine.h"

namespace {

// ROM identities as the ROM identity check leaves them. The model's byte 14
// decides whether CPU types 1 and 2 take a combined file (image 0x42000).
struct Rom {
    int16_t cpu;
    const char* model;
    uint32_t maxlen;
};
constexpr Rom kRoms[8] = {
    {0, "TALVORN DVD-K44A", 0x41000}, {1, "TALVORN DVD-K33A", 0x21000}, {1, "TALVORN DVD-K35A", 0x42000},
    {2, "TALVORN DVD-K35A", 0x42000}, {2, "TALVORN DVD-K34A", 0x21000}, {3, "TALVORN DVD-K23A", 0x21000},
    {3, "TALVORN DVD-K25A", 0x21000}, {2, "OTHERCO DVD-K35A", 0x42000},
};

int g_fd = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fd = memfd_create("zorim-hex", 0);
    if (g_fd < 0) fuzz::fail("memfd_create failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const Rom& rom = kRoms[data[0] & 7];

    vpc::Machine machine;
    machine.install();
    zorim_reset_state();
    force_mode = (data[0] >> 3) & 1;
    cpu_no = rom.cpu;
    maxlen = rom.maxlen;
    std::memcpy(rom_model_id, rom.model, 16);
    std::memcpy(rom_cpu_id, chk_cpu[rom.cpu], 16);

    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data + 1, size - 1, 0) != ssize_t(size - 1))
        fuzz::fail("cannot write the file");
    std::snprintf(filename, sizeof filename, "/proc/self/fd/%d", g_fd);

    bptr = host_farmalloc(IMAGE_BUF_SIZE);
    if (far_is_null(bptr)) fuzz::fail("no image buffer");
    // The whole-file check stores nothing.
    const fuzz::MemoryGuard before_check;
    int16_t checked = hex_file_check();
    before_check.expect_none("hex_file_check");
    if (checked != 0 && checked != -1) fuzz::fail("hex_file_check gave %d", checked);

    fuzz::MemoryGuard guard;
    int16_t r = file_to_buffer(bptr);
    guard.expect_only(far_linear(bptr), IMAGE_BUF_SIZE, "file_to_buffer");
    if (r != 0 && r != -1) fuzz::fail("file_to_buffer gave %d", r);
    if (cmb_hex < 0 || cmb_hex > 2) fuzz::fail("cmb_hex is %d", cmb_hex);
    host_farfree(bptr);
    return 0;
}
