// SCSI words that the program, the pass-through backends, the drive model and
// its servers share: status bytes, operation codes, sense keys and the sense
// of a CHECK CONDITION.
#pragma once

#include <cstdint>

namespace scsi {

// Status bytes.
inline constexpr uint8_t GOOD = 0x00;
inline constexpr uint8_t CHECK_CONDITION = 0x02;

// Operation codes.
inline constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
inline constexpr uint8_t OP_REQUEST_SENSE = 0x03;
inline constexpr uint8_t OP_INQUIRY = 0x12;
inline constexpr uint8_t OP_WRITE_BUFFER = 0x3B;
inline constexpr uint8_t OP_READ_BUFFER = 0x3C;

// The peripheral device type of a CD/DVD drive (INQUIRY byte 0, bits 0-4).
inline constexpr uint8_t TYPE_CD_DVD = 0x05;

// Sense keys.
inline constexpr uint8_t NO_SENSE = 0x0;
inline constexpr uint8_t NOT_READY = 0x2;
inline constexpr uint8_t MEDIUM_ERROR = 0x3;
inline constexpr uint8_t HARDWARE_ERROR = 0x4;
inline constexpr uint8_t ILLEGAL_REQUEST = 0x5;
inline constexpr uint8_t UNIT_ATTENTION = 0x6;
inline constexpr uint8_t ABORTED_COMMAND = 0xB;

// The sense of a CHECK CONDITION: key, additional sense code and qualifier.
struct Sense {
    uint8_t key = 0, asc = 0, ascq = 0;
    friend bool operator==(const Sense&, const Sense&) = default;
};

}  // namespace scsi
