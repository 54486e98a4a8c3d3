// The ROM dump to ROMREAD.DAT.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ZORIM.h"
#include "ansi.h"
#include "ata.h"
#include "commands.h"
#include "hexfile.h"

namespace {

constexpr const char* DUMP_NAME = "ROMREAD.DAT";
constexpr uint32_t READ_LEN = 0x8000;
constexpr uint16_t MAX_READS = 8;  // the largest ROM, 256 KB

// Opens the dump file as a regular file only, without following a link
// planted at its name; an existing file is emptied only once that is sure.
// nullptr with errno set (0: not a regular file).
FILE* open_dump()
{
    int fd = open_regular(DUMP_NAME, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    FILE* fp = ftruncate(fd, 0) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!fp) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

// One read of the dump. A system that does not count what a read moved
// (libata for ATAPI drives) leaves the end of a short one as the buffer held
// it, so on a pass-through target a read over a fill of 0x00 whose last byte
// is 0x00 is made again over 0xFF: a last byte that kept both fills was not
// sent (a short read lacks its end), and the read counts as failed.
int16_t read_block(FarPtr dst, uint32_t offset, int16_t ma_sl, int16_t pr_sc)
{
    if (!host_passthru_target()) return read_rom(dst, offset, READ_LEN, ma_sl, pr_sc);
    uint8_t* last = host_mem(dst) + READ_LEN - 1;
    for (uint8_t fill : {0x00, 0xFF}) {
        std::memset(host_mem(dst), fill, READ_LEN);
        int16_t r = read_rom(dst, offset, READ_LEN, ma_sl, pr_sc);
        if (command_failed(r) || *last != fill) return r;
    }
    return -1;
}

void refuse_dump()
{
    note_unopened(DUMP_NAME, errno);
    zprintf("\n\tFile Open Error !");
}

}  // namespace

int16_t dump_file_check()
{
    int fd = open_regular(DUMP_NAME, O_WRONLY | O_NOFOLLOW);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        fd = open_regular(DUMP_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        made = fd >= 0;
    }
    if (fd < 0) {
        refuse_dump();
        return -1;
    }
    close(fd);
    if (made && std::remove(DUMP_NAME) != 0) {
        refuse_dump();
        return -1;
    }
    return 0;
}

int16_t rom_read(FarPtr p_ptr, int16_t ma_sl, int16_t pr_sc)
{
    const uint16_t reads = maxblk < MAX_READS ? maxblk : MAX_READS;
    bool read_ok[MAX_READS] = {};
    bool complete = true;
    uint16_t adrh = 0;
    for (uint16_t i = 0; i < reads; ++i) {
        // Read i covers ROM offsets from adrh * 0x100; a read that failed
        // without CHECK is a read error as well.
        const uint32_t offset = uint32_t(adrh) << 8;
        read_ok[i] = !command_failed(read_block(far_add(p_ptr, uint32_t(i) * READ_LEN), offset, ma_sl, pr_sc));
        if (!read_ok[i]) {
            str_red();
            zprintf(" %02x : Buffer Read Error", i);
            def_color();
            complete = false;
        }
        adrh = uint16_t(adrh + 0x80);
    }

    FILE* fp = open_dump();
    if (!fp) {
        refuse_dump();
        return -1;
    }
    // Only what was read: a failed read's block would show whatever the
    // buffer held before, under ROM addresses it does not hold.
    const uint8_t* buf = host_mem(p_ptr);
    for (uint16_t i = 0; i < reads; ++i) {
        if (!read_ok[i]) continue;
        for (uint32_t j = 0; j < READ_LEN; j += 0x10) {
            uint32_t at = uint32_t(i) * READ_LEN + j;
            const uint8_t* d = buf + at;
            // The leading line break is written as a DOS text file has it.
            std::fprintf(fp,
                         "\r\n%08lX : %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
                         "%02X %02X ",
                         (unsigned long)at, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10],
                         d[11], d[12], d[13], d[14], d[15]);
        }
    }
    if (std::fclose(fp) != 0) {
        zprintf("\n\tFile close fail !");
        return -1;
    }
    zprintf("\n\tData Write to ROMREAD.DAT");
    return complete ? 0 : -1;
}
