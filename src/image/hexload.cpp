// The hex file loader: reads the firmware file into the image buffer, and
// checks a whole file before the drive is touched.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "CONST.h"
#include "ZORIM.h"
#include "ansi.h"
#include "commands.h"
#include "hexfile.h"
#include "image.h"

namespace {

// A record without data: ':', length, offset, type, checksum.
constexpr size_t EMPTY_RECORD = 11;

constexpr char DOS_EOF = 0x1A;

constexpr uint32_t BANK_LIMIT = 0x50000;
constexpr uint32_t LAST_BANK_BASE = 0x41000;  // where bank 0x50000 lands
constexpr uint32_t BANK_SPAN = 0x10000;

enum : uint8_t {
    TYPE_DATA = 0x00,
    TYPE_END = 0x01,
    TYPE_SEGMENT = 0x02,
    TYPE_SEGMENT_START = 0x03,
    TYPE_LINEAR = 0x04,
    TYPE_LINEAR_START = 0x05,
};

// Refusals of the file, printed red. A text may show one detail (%lx); the
// line number follows where there is a line to name.
struct Refusal {
    const char* text;
    bool at_line;
};
constexpr Refusal BAD_CHAR = {"\n\tIllegal Character !", true};
constexpr Refusal LENGTH = {"\n\tRecord Length Error !", true};
constexpr Refusal CHECKSUM = {"\n\tCheck Sum Error !", true};
constexpr Refusal TOO_LONG = {"\n\tLine Too Long !", true};
constexpr Refusal BEYOND = {"\n\tAddress Out of Buffer !", true};
constexpr Refusal NOT_START = {"\n\tNot Find Start Charactor !", true};
constexpr Refusal BAD_BANK = {"\n\tNot Update Code ! (%08lx)", true};
constexpr Refusal BAD_TYPE = {"\n\tInvalid Record = %02lx !", true};
constexpr Refusal NO_END = {"\n\tNo End Record in File !", false};
constexpr Refusal READ_ERROR = {"\n\tFile Read Error !", false};
constexpr Refusal NO_DATA = {"\n\tNo Update Data in File !", false};

// The value of each character as a hexadecimal digit, 0xFF for any other.
struct HexDigits {
    uint8_t v[256];
    constexpr HexDigits() : v()
    {
        for (int c = 0; c < 256; ++c) v[c] = 0xFF;
        for (int c = '0'; c <= '9'; ++c) v[c] = uint8_t(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) v[c] = uint8_t(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) v[c] = uint8_t(c - 'a' + 10);
    }
    uint8_t operator[](char c) const { return v[uint8_t(c)]; }
};
constexpr HexDigits DIGIT;

// A big-endian 16-bit field. Each byte is read on its own: a compiler that
// joins the two reads into one load then swaps its bytes with an instruction
// that the oldest processors the program runs on do not have.
uint16_t big_endian16(const volatile uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// A record's bytes: length, offset (high, low), type, data, checksum.
struct Record {
    uint8_t b[4 + 255 + 1];
    uint8_t length() const { return b[0]; }
    uint16_t offset() const { return big_endian16(b + 1); }
    uint8_t type() const { return b[3]; }
    const uint8_t* data() const { return b + 4; }
};

// Decodes a line that begins with ':' into `rec`. Returns the refusal, or
// nullptr for a sound record. Reads nothing beyond `len`.
const Refusal* decode(const char* line, size_t len, Record* rec)
{
    for (size_t i = 1; i < 3 && i < len; ++i)
        if (DIGIT[line[i]] > 0xF) return &BAD_CHAR;
    if (len < 3) return &LENGTH;
    const size_t need = EMPTY_RECORD + 2 * size_t(DIGIT[line[1]] << 4 | DIGIT[line[2]]);
    if (len < need) {
        for (size_t i = 3; i < len; ++i)
            if (DIGIT[line[i]] > 0xF) return &BAD_CHAR;
        return &LENGTH;
    }
    // No branch inside: a character that is not a digit leaves its high
    // bits in `bad`.
    uint8_t sum = 0, bad = 0;
    uint8_t* out = rec->b;
    for (size_t i = 1; i < need; i += 2) {
        const uint8_t hi = DIGIT[line[i]], lo = DIGIT[line[i + 1]];
        bad |= hi | lo;
        *out = uint8_t(hi << 4 | lo);
        sum = uint8_t(sum + *out++);
    }
    if (bad > 0xF) return &BAD_CHAR;
    // The end record is complete at its checksum: a DOS end-of-file mark may
    // follow it at once, with no line end.
    if (rec->type() == TYPE_END && len > need && line[len - 1] == DOS_EOF) --len;
    // Blanks may trail a record; anything else means its length is wrong.
    for (size_t i = need; i < len; ++i)
        if (line[i] != ' ' && line[i] != '\t') return &LENGTH;
    return sum == 0 ? nullptr : &CHECKSUM;
}

// Where a bank (segment or linear base) lands in the buffer: 0x00000-0x40000
// as they are, 0x50000 at 0x41000. False for any other.
bool bank_base(uint32_t bank, uint32_t* base)
{
    if (bank % BANK_SPAN != 0 || bank > BANK_LIMIT) return false;
    *base = bank == BANK_LIMIT ? LAST_BANK_BASE : bank;
    return true;
}

// How a walk through the records ended.
struct Walk {
    const Refusal* refusal = nullptr;
    unsigned long detail = 0;  // the refusal's detail
    uint32_t line_no = 0;      // the last line read
    uint32_t len = 0;          // data bytes (with no image: whether there were any)
};

// Notes what a data record puts in the whole file's extent and where a second
// image would have its maker field. `image_end` is the record's last offset + 1.
void note_record(HexFacts& f, uint32_t bank_adr, const Record& rec, uint32_t image_end)
{
    const uint8_t n = rec.length();
    f.bytes = f.bytes + n < f.bytes ? UINT32_MAX : f.bytes + n;
    if (image_end > f.end) f.end = image_end;
    for (int k = 0; k < 2; ++k) {
        const uint32_t at = HexFacts::SECOND_MAKER_AT[k];
        if (bank_adr != (at & ~(BANK_SPAN - 1))) continue;
        // The offset wraps inside its bank.
        const uint32_t want = at & (BANK_SPAN - 1), from = rec.offset(), to = from + n;
        const uint32_t field = sizeof f.second_maker[k];
        if (!((from < want + field && to > want) || to > BANK_SPAN + want)) continue;
        for (uint16_t j = 0; j < n; ++j) {
            const uint16_t i = uint16_t(uint16_t(from + j) - want);
            if (i < field) f.second_maker[k][i] = char(rec.data()[j]);
        }
    }
}

// Reads records until the end record. With `image`, data bytes are stored,
// and reading ends once `maxlen` bytes were stored; without, the records are
// only checked and what they hold is noted in `facts`. Every other way the
// records end refuses the file.
Walk walk_records(HexFile& file, uint8_t* image, HexFacts* facts = nullptr)
{
    Walk w;
    uint32_t bank_adr = 0;
    Record rec;
    while (image == nullptr || w.len < maxlen) {
        size_t line_len;
        bool too_long;
        const char* line = file.next_line(&line_len, &too_long);
        if (line == nullptr) {
            w.refusal = file.failed() ? &READ_ERROR : &NO_END;
            return w;
        }
        ++w.line_no;
        if (line_len == 0 || line[0] != ':') {
            w.refusal = &NOT_START;
            return w;
        }
        w.refusal = too_long ? &TOO_LONG : decode(line, line_len, &rec);
        if (w.refusal) return w;

        const uint8_t n = rec.length();
        switch (rec.type()) {
        case TYPE_END:
            return w;
        case TYPE_SEGMENT:
        case TYPE_LINEAR: {
            if (n < 2) {
                w.refusal = &LENGTH;
                return w;
            }
            const uint32_t value = big_endian16(rec.data());
            const uint32_t bank = rec.type() == TYPE_SEGMENT ? value << 4 : value << 16;
            if (!bank_base(bank, &bank_adr)) {
                w.refusal = &BAD_BANK;
                w.detail = bank;
                return w;
            }
            break;
        }
        case TYPE_SEGMENT_START:
        case TYPE_LINEAR_START:
            break;  // a start address means nothing to a drive
        case TYPE_DATA: {
            const uint16_t ofs_adr = rec.offset();
            // Nothing of a record that reaches beyond the buffer is stored.
            // The offset wraps inside its bank.
            const bool wraps = uint32_t(ofs_adr) + n > BANK_SPAN;
            const uint32_t last = bank_adr + (wraps ? BANK_SPAN - 1 : uint32_t(ofs_adr) + n - 1);
            if (n > 0 && last >= IMAGE_BUF_SIZE) {
                w.refusal = &BEYOND;
                return w;
            }
            if (image != nullptr) {
                uint8_t* to = image + bank_adr;
                if (!wraps) {
                    // The usual record sizes as constants: a copy of a length
                    // known only here is slow to start.
                    if (n == 16)
                        std::memcpy(to + ofs_adr, rec.data(), 16);
                    else if (n == 32)
                        std::memcpy(to + ofs_adr, rec.data(), 32);
                    else
                        std::memcpy(to + ofs_adr, rec.data(), n);
                } else {
                    for (uint16_t j = 0; j < n; ++j) to[uint16_t(ofs_adr + j)] = rec.data()[j];
                }
                w.len += n;
            } else if (n > 0) {
                w.len = 1;
                if (facts != nullptr) note_record(*facts, bank_adr, rec, last + 1);
            }
            break;
        }
        default:
            w.refusal = &BAD_TYPE;
            w.detail = rec.type();
            return w;
        }
    }
    return w;
}

void refuse(const Refusal& r, unsigned long detail, uint32_t line_no)
{
    str_red();
    zprintf(r.text, detail);
    if (r.at_line) zprintf(" (line %lu)", (unsigned long)line_no);
    def_color();
}

}  // namespace

int16_t h_to_b(const char* p)
{
    auto value = [](char c) {
        if (c >= 'A' && c <= 'F') return c - 0x37;
        if (c >= 'a' && c <= 'f') return c - 0x57;
        return c - 0x30;
    };
    return int16_t(16 * value(p[0]) + value(p[1]));
}

HexFacts hex_facts;

int16_t hex_file_check()
{
    hex_facts = HexFacts{};
    HexFile file;
    if (!file.open(filename)) {
        note_unopened(filename, errno);
        zprintf("\n\tFile Open Error !");
        return -1;
    }
    Walk w = walk_records(file, nullptr, &hex_facts);
    if (w.refusal == nullptr && w.len == 0) w.refusal = &NO_DATA;
    if (w.refusal) {
        refuse(*w.refusal, w.detail, w.line_no);
        return -1;
    }
    return 0;
}

int16_t file_to_buffer(FarPtr ptr)
{
    def_color();
    set_buffer(FILL_ERASED, IMAGE_BUF_BLOCKS, ptr);

    HexFile file;
    if (!file.open(filename)) {
        note_unopened(filename, errno);
        zprintf("\n\tFile Open Error !");
        return -1;
    }
    Walk w = walk_records(file, host_mem(ptr));
    if (w.refusal) {
        refuse(*w.refusal, w.detail, w.line_no);
        return -1;
    }
    if (!file.close()) {
        zprintf("\n\tFile close fail !");
    } else {
        zprintf("\n\tData Read from ");
        zprint_name(filename);
    }
    int16_t accepted = image_id_check(ptr);
    // An image that the file gave no byte of is the erased fill: it never
    // goes to a drive, even when the identity check lets it pass (a forced
    // run on an unrecognised ROM has no image size, so it reads nothing).
    if (accepted == 0 && w.len == 0) {
        refuse(NO_DATA, 0, 0);
        return -1;
    }
    if (accepted == 0) accepted = image_fit_check(w.len);
    return accepted;
}
