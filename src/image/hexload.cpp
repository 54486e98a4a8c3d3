// The hex file loader: reads the firmware file into the image buffer.
#include <cstdio>

#include "CONST.h"
#include "ZORIM.h"
#include "ansi.h"
#include "commands.h"
#include "image.h"

namespace {

// The longest record: ':', length, offset, type, 255 data bytes, checksum.
constexpr size_t MAX_RECORD = 1 + 2 + 4 + 2 + 255 * 2 + 2;
// Room for the longest record, a CR before the LF, and one more character
// that tells a longer line.
constexpr size_t LINE_ROOM = MAX_RECORD + 2;
// A record without data: ':', length, offset, type, checksum.
constexpr size_t EMPTY_RECORD = 11;

constexpr uint32_t SEGMENT_BANK_LIMIT = 0x50000;
constexpr uint32_t LAST_BANK_BASE = 0x41000;  // where bank 0x50000 lands

// Refusals of the file (red; the argument is the line number).
const char MSG_BAD_CHAR[] = "\n\tIllegal Character ! (line %lu)";
const char MSG_LENGTH[] = "\n\tRecord Length Error ! (line %lu)";
const char MSG_CHECKSUM[] = "\n\tCheck Sum Error ! (line %lu)";
const char MSG_TOO_LONG[] = "\n\tLine Too Long ! (line %lu)";
const char MSG_BEYOND[] = "\n\tAddress Out of Buffer ! (line %lu)";
const char MSG_NO_DATA[] = "\n\tNo Update Data in File !";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int hex_value(char c)
{
    if (c >= 'A' && c <= 'F') return c - 0x37;
    if (c >= 'a' && c <= 'f') return c - 0x57;
    return c - 0x30;
}

// Reads the next line, without its line end, into `line` (LINE_ROOM bytes).
// False at end of file or on a read error. `*too_long` tells a line of more
// than MAX_RECORD characters, of which only the first ones are kept.
bool read_line(FILE* fp, char* line, size_t* len, bool* too_long)
{
    int c = std::getc(fp);
    if (c == EOF) return false;
    size_t n = 0;
    bool over = false;
    for (; c != EOF && c != '\n'; c = std::getc(fp)) {
        if (n < LINE_ROOM)
            line[n++] = char(c);
        else
            over = true;
    }
    if (!over && n > 0 && line[n - 1] == '\r') --n;
    *len = n;
    *too_long = over || n > MAX_RECORD;
    return true;
}

// Checks a record line that begins with ':'. Returns the refusal message, or
// nullptr for a sound record. Reads nothing beyond `len`.
const char* check_record(const char* line, size_t len)
{
    for (size_t i = 1; i < 3 && i < len; ++i)
        if (!is_hex(line[i])) return MSG_BAD_CHAR;
    if (len < 3) return MSG_LENGTH;
    const size_t need = EMPTY_RECORD + 2 * size_t(h_to_b(line + 1));
    for (size_t i = 3; i < need && i < len; ++i)
        if (!is_hex(line[i])) return MSG_BAD_CHAR;
    if (len < need) return MSG_LENGTH;
    // Blanks may trail a record; anything else means its length is wrong.
    for (size_t i = need; i < len; ++i)
        if (line[i] != ' ' && line[i] != '\t') return MSG_LENGTH;
    uint8_t sum = 0;
    for (size_t i = 1; i < need; i += 2) sum = uint8_t(sum + h_to_b(line + i));
    return sum == 0 ? nullptr : MSG_CHECKSUM;
}

}  // namespace

int16_t h_to_b(const char* p) { return int16_t(16 * hex_value(p[0]) + hex_value(p[1])); }

int16_t file_to_buffer(FarPtr ptr)
{
    def_color();
    set_buffer(FILL_ERASED, IMAGE_BUF_BLOCKS, ptr);

    FILE* fp = std::fopen(filename, "r");
    if (fp == nullptr) {
        zprintf("\n\tFile Open Error !");
        return -1;
    }

    uint8_t* image = host_mem(ptr);
    char fbuf[LINE_ROOM];
    uint32_t len = 0;
    uint32_t bank_adr = 0;
    uint32_t line_no = 0;
    const char* refusal = nullptr;

    while (len < maxlen) {
        size_t line_len;
        bool too_long;
        if (!read_line(fp, fbuf, &line_len, &too_long)) break;
        ++line_no;
        if (line_len == 0 || fbuf[0] != ':') {
            zprintf("\n\tNot Find Start Charactor !");
            break;
        }
        refusal = too_long ? MSG_TOO_LONG : check_record(fbuf, line_len);
        if (refusal) break;

        const int16_t type = h_to_b(fbuf + 7);
        const uint16_t n = uint16_t(h_to_b(fbuf + 1));
        if (type == 0x01) break;
        if (type == 0x02) {
            if (n < 2) {
                refusal = MSG_LENGTH;
                break;
            }
            uint32_t bank = (uint32_t(h_to_b(fbuf + 9)) * 256 + uint32_t(h_to_b(fbuf + 11))) * 16;
            if ((bank & 0xFFFF) != 0 || bank > SEGMENT_BANK_LIMIT) {
                zprintf("\n\tNot Update Code ! (%08lx)", (unsigned long)bank);
                break;
            }
            bank_adr = bank == SEGMENT_BANK_LIMIT ? LAST_BANK_BASE : bank;
            continue;
        }
        if (type == 0x00) {
            const uint16_t ofs_adr = uint16_t(h_to_b(fbuf + 3) * 256 + h_to_b(fbuf + 5));
            // Nothing of a record that reaches beyond the buffer is stored.
            for (uint16_t j = 0; j < n && !refusal; ++j)
                if (bank_adr + uint16_t(ofs_adr + j) >= IMAGE_BUF_SIZE) refusal = MSG_BEYOND;
            if (refusal) break;
            for (uint16_t j = 0; j < n; ++j)
                image[bank_adr + uint16_t(ofs_adr + j)] = uint8_t(h_to_b(fbuf + 9 + 2 * j));
            len += n;
            continue;
        }
        zprintf("\n\tInvalid Record = %02x !", type);
    }

    if (refusal) {
        str_red();
        zprintf(refusal, (unsigned long)line_no);
        def_color();
        std::fclose(fp);
        return -1;
    }
    if (std::fclose(fp) != 0) {
        zprintf("\n\tFile close fail !");
    } else {
        zprintf("\n\tData Read from %s", filename);
    }
    int16_t accepted = image_id_check(ptr);
    // An image that the file gave no byte of is the erased fill: it never
    // goes to a drive, even when the identity check lets it pass (a forced
    // run on an unrecognised ROM has no image size, so it reads nothing).
    if (accepted == 0 && len == 0) {
        str_red();
        zprintf("%s", MSG_NO_DATA);
        def_color();
        return -1;
    }
    return accepted;
}
