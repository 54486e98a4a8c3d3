// The senses the emulated drive ends its commands with.
#pragma once

#include "scsi.h"

namespace model {

// A drive being taken away, for what is still on its way to it.
inline constexpr scsi::Sense LOGICAL_UNIT_NOT_READY{scsi::NOT_READY, 0x04, 0x00};
inline constexpr scsi::Sense MEDIUM_NOT_PRESENT{scsi::NOT_READY, 0x3A, 0x00};
inline constexpr scsi::Sense INVALID_COMMAND_OPERATION_CODE{scsi::ILLEGAL_REQUEST, 0x20, 0x00};
inline constexpr scsi::Sense INVALID_FIELD_IN_CDB{scsi::ILLEGAL_REQUEST, 0x24, 0x00};
inline constexpr scsi::Sense COMMAND_SEQUENCE_ERROR{scsi::ILLEGAL_REQUEST, 0x2C, 0x00};
// The drive rebooted after programming its flash.
inline constexpr scsi::Sense POWER_ON_RESET{scsi::UNIT_ATTENTION, 0x29, 0x00};
// The staged update code is not for this drive (the maker's own code).
inline constexpr scsi::Sense UPDATE_CODE_REFUSED{scsi::HARDWARE_ERROR, 0x80, 0x00};

}  // namespace model
