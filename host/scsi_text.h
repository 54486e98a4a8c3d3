// Texts that the pass-through backends share: the columns of a drive list and
// what a SCSI peripheral type is called in a refusal.
#pragma once

#include <cstddef>
#include <string>

namespace host_text {

inline std::string pad(const std::string& s, size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

inline std::string peripheral_name(int type)
{
    switch (type) {
    case 0: return "a disk";
    case 1: return "a tape drive";
    case 4: return "a write-once drive";
    case 7: return "an optical disk";
    case 8: return "a media changer";
    case 12: return "a storage array";
    case 13: return "an enclosure";
    case 14: return "a simplified disk";
    default: return "a device of SCSI peripheral type " + std::to_string(type);
    }
}

}  // namespace host_text
