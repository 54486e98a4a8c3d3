// SCSI terms that the drive models and their front ends share.
#pragma once

#include <cstdint>

namespace vpc {

// The sense of a CHECK CONDITION: key, additional sense code and qualifier.
struct Sense {
    uint8_t key = 0, asc = 0, ascq = 0;
};

}  // namespace vpc
