/*
 * Builds sample ROM images of TALVORN drives and writes Intel HEX text of them. make_rom validates
 * a RomSpec with check, fills the image with seeded splitmix64 bytes, then stamps the model and
 * CPU identities, the revision and the vendor bytes at the CPU type's identity offset. intel_hex
 * turns address/data chunks into checksummed records through put_record. single_hex and
 * combined_hex only lay out one or two images as chunks for it.
 */
#include "firmware.h"

#include <cstring>
#include <stdexcept>

namespace fw {

// Indexed by RomSpec::cpu, which check bounds to 0..CPU_TYPES-1.
const CpuType CPU[CPU_TYPES] = {
    {"HITACHI H8_3064F", 0x2000, 0x41000, "TALVORN DVD-K44A"},
    {"HITACHI H8_3062R", 0x1000, SMALL_IMAGE, "TALVORN DVD-K33A"},
    {"HITACHI H8_3062A", 0x1000, SMALL_IMAGE, "TALVORN DVD-K35A"},
    {"HITACHI H8_3048F", 0x0100, SMALL_IMAGE, "TALVORN DVD-K23A"},
};

namespace {

bool printable(const std::string& s)
{
    // An empty string passes. Bytes above 0x7E fail whether char is signed (negative, below 0x20)
    // or unsigned.
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// splitmix64: cheap, and any seed (0 included) gives a well-mixed stream.
uint64_t next_random(uint64_t* state)
{
    // The state advances with every call, so one seed always yields the same image.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void put_hex_byte(std::string* out, unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    out->push_back(digits[(v >> 4) & 0xF]);
    out->push_back(digits[v & 0xF]);
}

void put_record(std::string* out, unsigned type, unsigned offset, const uint8_t* data, size_t n)
{
    // The checksum covers the count, both offset bytes, the type and the data. Its two's
    // complement is written last. Example: the end record sums to 1 and is written as
    // ":00000001FF".
    unsigned sum = unsigned(n) + (offset >> 8) + (offset & 0xFF) + type;
    out->push_back(':');
    put_hex_byte(out, unsigned(n));
    put_hex_byte(out, offset >> 8);
    put_hex_byte(out, offset & 0xFF);
    put_hex_byte(out, type);
    for (size_t i = 0; i < n; ++i) {
        put_hex_byte(out, data[i]);
        sum += data[i];
    }
    put_hex_byte(out, (0x100 - (sum & 0xFF)) & 0xFF);
    out->push_back('\n');
}

}  // namespace

std::string check(const RomSpec& spec)
{
    // The first problem found is returned, so a spec with several faults reports one at a time.
    if (spec.cpu < 0 || spec.cpu >= CPU_TYPES) return "CPU type must be 0 to 3";
    if (!spec.model.empty() && spec.model.size() != ID_LEN) return "model identity must be 16 characters";
    if (!printable(spec.model)) return "model identity must be printable (0x20-0x7E)";
    if (spec.revision.empty() || spec.revision.size() > REVISION_LEN)
        return "revision must be 1 to 4 characters";
    if (!printable(spec.revision)) return "revision must be printable (0x20-0x7E)";
    if (spec.vendor.size() != VENDOR_LEN || !printable(spec.vendor))
        return "vendor text must be 11 printable characters";
    return {};
}

std::vector<uint8_t> make_rom(const RomSpec& spec)
{
    std::string err = check(spec);
    if (!err.empty()) throw std::invalid_argument(err);
    const CpuType& t = CPU[spec.cpu];

    std::vector<uint8_t> rom(t.image_size);
    uint64_t state = spec.seed;
    // Each random word fills 8 bytes, lowest byte first. A final partial word is cut off at the
    // image's end.
    for (size_t i = 0; i < rom.size(); i += 8) {
        uint64_t r = next_random(&state);
        for (size_t k = 0; k < 8 && i + k < rom.size(); ++k) {
            uint8_t b = uint8_t(r >> (8 * k));
            // Flipping the top bit turns 'H' into 0xC8 and 'T' into 0xD4. No other byte is
            // changed, so the filler holds neither letter.
            if (b == 'H' || b == 'T') b ^= 0x80;
            rom[i + k] = b;
        }
    }

    // Example for CPU type 3: the model identity is at 0x100, the CPU identity at 0x110, the
    // revision at 0x120 and the vendor bytes at 0x124 to 0x12E.
    uint8_t* area = rom.data() + t.id_offset;
    const std::string model = spec.model.empty() ? t.default_model : spec.model;
    std::memcpy(area, model.data(), ID_LEN);
    std::memcpy(area + ID_LEN, t.cpu_id, ID_LEN);
    std::string rev = spec.revision;
    rev.resize(REVISION_LEN, ' ');
    std::memcpy(area + REVISION_AT, rev.data(), REVISION_LEN);
    std::memcpy(area + REVISION_AT + REVISION_LEN, spec.vendor.data(), VENDOR_LEN);
    return rom;
}

std::string intel_hex(const std::vector<HexChunk>& chunks, int record_size)
{
    // The record's count is one byte, hence at most 255.
    if (record_size < 1 || record_size > 255) throw std::invalid_argument("record size must be 1 to 255");
    std::string out;
    // No bank equals UINT32_MAX, so the first data record is always preceded by a type 02 record.
    // The bank carries across chunks, so a chunk in the same bank as the last one gets no new 02
    // record.
    uint32_t bank = UINT32_MAX;  // none written yet
    for (const HexChunk& c : chunks) {
        // Written as a subtraction so that addr + size cannot wrap around.
        if (c.addr > 0x100000 || c.size > 0x100000 - c.addr)
            throw std::invalid_argument("data beyond the 1 MB a segment address reaches");
        uint32_t addr = c.addr;
        for (size_t i = 0; i < c.size;) {
            if ((addr & 0xFFFF0000) != bank) {
                bank = addr & 0xFFFF0000;
                // The segment is the bank shifted right by 4; its low byte is always 0. Example:
                // bank 0x40000 gives segment 0x4000, written as 40 00.
                const uint8_t seg[2] = {uint8_t(bank >> 12), 0x00};  // segment = bank / 16
                put_record(&out, 0x02, 0, seg, 2);
            }
            size_t n = c.size - i;
            if (n > size_t(record_size)) n = size_t(record_size);
            // This keeps a record inside its bank. Example: at 0xFFF0 with record size 32, only 16
            // bytes fit; the next record starts at 0x10000 and first gets a new 02 record.
            size_t room = 0x10000 - (addr & 0xFFFF);
            if (n > room) n = room;
            put_record(&out, 0x00, addr & 0xFFFF, c.data + i, n);
            i += n;
            addr += uint32_t(n);
        }
    }
    put_record(&out, 0x01, 0, nullptr, 0);
    return out;
}

std::string single_hex(const std::vector<uint8_t>& rom, int record_size)
{
    return intel_hex({{0, rom.data(), rom.size()}}, record_size);
}

std::string combined_hex(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                         int record_size)
{
    if (first.size() != SMALL_IMAGE || second.size() != SMALL_IMAGE)
        throw std::invalid_argument("a combined file takes two images of 0x21000 bytes");
    // Each image is split into a 0x20000-byte body and its last 0x1000 bytes. The bodies land at 0
    // and 0x20000, the tails at 0x40000 and 0x50000.
    constexpr uint32_t body = SMALL_IMAGE - TAIL_LEN;
    return intel_hex({{0, first.data(), body},
                      {SECOND_IMAGE_AT, second.data(), body},
                      {FIRST_TAIL_AT, first.data() + body, TAIL_LEN},
                      {SECOND_TAIL_AT, second.data() + body, TAIL_LEN}},
                     record_size);
}

}  // namespace fw
