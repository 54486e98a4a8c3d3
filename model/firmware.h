// Firmware images of TALVORN drives and their Intel HEX files.
//
// Used by the firmware-making tool (zorim-mkfw), by the emulated drive for its
// sample ROM, and by the tests.
//
// A ROM image is what a drive's flash holds:
//   - pseudo-random filler from a seed everywhere, free of the bytes 'H' and 'T'
//     so that it can never form a CPU identity or the maker field "TALVORN ";
//   - the 32-byte identity area at the CPU type's offset: the 16-byte model
//     identity, then the 16-byte CPU identity;
//   - right behind it (area + 0x20) the 15 bytes that the drive reports as its
//     INQUIRY revision: the revision padded with blanks to 4 bytes, then
//     11 printable vendor bytes.
//
//   CPU type  CPU identity        area    image size  default model identity
//   0         "HITACHI H8_3064F"  0x2000  0x41000     "TALVORN DVD-K44A"
//   1         "HITACHI H8_3062R"  0x1000  0x21000     "TALVORN DVD-K33A"
//   2         "HITACHI H8_3062A"  0x1000  0x21000     "TALVORN DVD-K35A"
//   3         "HITACHI H8_3048F"  0x0100  0x21000     "TALVORN DVD-K23A"
//
// Bytes 13 and 14 of a model identity steer the updater's image identity
// check: byte 13 '3' lets an image with another byte 13 pass, byte 14 '3',
// '4' or '5' picks how a mismatch is searched and reported, and byte 14 '5'
// (CPU types 1 and 2) lets the drive take a combined file.
//
// Intel HEX files are written with upper-case digits, LF line ends, an
// extended segment address record (type 02) before the first data record of
// every 64 KB bank, data records that never cross a bank, and an end record.
// A single file holds one image at file address 0. A combined file holds two
// images of 0x21000 bytes: the first at 0x00000-0x1FFFF with its tail block
// at 0x40000, the second at 0x20000-0x3FFFF with its tail block at 0x50000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

constexpr int CPU_TYPES = 4;
constexpr size_t ID_LEN = 16;          // model identity, CPU identity
constexpr size_t REVISION_LEN = 4;     // revision field, blank-padded
constexpr size_t VENDOR_LEN = 11;      // vendor bytes behind the revision
constexpr uint32_t REVISION_AT = 0x20;  // from the start of the identity area
constexpr uint32_t TAIL_LEN = 0x1000;   // the last block of an image
constexpr uint32_t SMALL_IMAGE = 0x21000;  // CPU types 1-3

// Combined file: where each part lands in the file.
constexpr uint32_t SECOND_IMAGE_AT = 0x20000;
constexpr uint32_t FIRST_TAIL_AT = 0x40000;
constexpr uint32_t SECOND_TAIL_AT = 0x50000;

struct CpuType {
    const char* cpu_id;         // 16 characters
    uint32_t id_offset;         // start of the identity area
    uint32_t image_size;
    const char* default_model;  // 16 characters
};

extern const CpuType CPU[CPU_TYPES];

struct RomSpec {
    int cpu = 1;
    std::string model;  // 16 bytes; empty takes the CPU type's default
    std::string revision = "1.00";      // 1 to 4 printable characters
    std::string vendor = " 2004-06-01";  // 11 printable characters
    uint32_t seed = 1;
};

// Empty when a ROM can be built from `spec`, otherwise what is wrong with it.
std::string check(const RomSpec& spec);

// The ROM image of a spec; throws std::invalid_argument when check() fails.
std::vector<uint8_t> make_rom(const RomSpec& spec);

// One run of bytes at a file address.
struct HexChunk {
    uint32_t addr;
    const uint8_t* data;
    size_t size;
};

// Intel HEX text of the chunks, in the order given. record_size is the most
// data bytes per record (1-255); every chunk must end at or below 0x100000.
std::string intel_hex(const std::vector<HexChunk>& chunks, int record_size);

// One image at file address 0.
std::string single_hex(const std::vector<uint8_t>& rom, int record_size);

// Two images of SMALL_IMAGE bytes each in the combined layout; throws
// std::invalid_argument for other sizes.
std::string combined_hex(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                         int record_size);

}  // namespace fw
