// The CD/DVD drives that the kernel drives, as sysfs shows them: the list,
// the drives behind a channel, and the drive behind a node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hw_access.h"

namespace linux_host {

// A CD/DVD drive (SCSI peripheral type 5) as sysfs shows it. Missing nodes
// are empty.
struct CdDrive {
    std::string sg;        // "/dev/sg1"
    std::string sr;        // "/dev/sr0"
    std::string sg_number; // "21:1", as sysfs gives the nodes' device numbers
    std::string sr_number; // "11:0"
    std::string vendor;    // trimmed, non-printable bytes as '.'
    std::string product;
    std::string revision;
    std::string device;    // the SCSI device's directory below the sysfs root
    bool talvorn() const { return vendor == "TALVORN"; }
};

// Every CD/DVD drive that sysfs under `root` (normally "/sys") shows, in the
// order of their sg nodes, then drives without one.
std::vector<CdDrive> list_cd_drives(const std::string& root);

// The lines of `zorim --list`.
std::string format_drive_list(const std::vector<CdDrive>& drives);

// Drives behind the ATA port of a legacy IDE channel (0x1F0: port 1, 0x170:
// port 2) of the PCI device `pci` (empty: of any device); for another channel
// every drive behind that device's ATA ports.
std::vector<CdDrive> drives_on_channel(const std::vector<CdDrive>& drives, const std::string& pci, uint16_t base);

// What to name instead of a channel that a driver owns: the nodes of these
// drives (the refusal's indented lines), or nothing when there are none.
std::string passthru_hint(const std::vector<CdDrive>& on_channel);

// A device node as stat shows it.
struct NodeId {
    bool is_char;
    uint32_t major;
    uint32_t minor;
    std::string number() const { return std::to_string(major) + ":" + std::to_string(minor); }
};

// What a named node turned out to be.
struct Target {
    CdDrive drive;
    bool named_sg;  // the user named the sg node (else the block node)
};

// Finds the drive of a node in sysfs. status 0 and *t filled, or the status
// and message of a refusal (73: not a SCSI CD/DVD device).
Outcome find_target(const std::string& path, const NodeId& id, const std::string& root, Target* t);

// A text field of sysfs (or /proc) as it may be shown: trailing blanks and
// the newline go, anything outside 0x20-0x7E shows as '.'.
std::string shown_field(const std::string& path);

}  // namespace linux_host
