// Reaching a drive that the kernel drives: SCSI pass-through with SG_IO, the
// drive's nodes and facts from sysfs, and holding the drive for one run.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "hw_access.h"

namespace linux_host {

// ---- SG_IO -----------------------------------------------------------------------

// The ioctl as the transport calls it: 0, or -1 with errno set.
using SgIoctl = std::function<int(int fd, sg_io_hdr_t* hdr)>;
int real_sg_ioctl(int fd, sg_io_hdr_t* hdr);

// The largest transfer that goes in one SG_IO.
constexpr uint32_t SG_MAX_XFER = 1u << 20;

// Runs commands on an open sg or sr node. Data go through a page-aligned
// buffer of its own (the block layer maps aligned user memory directly), and
// only the bytes the command moved are copied back.
class SgTransport {
public:
    explicit SgTransport(int fd, SgIoctl ioctl = real_sg_ioctl);
    HostPassThruResult run(const HostPassThru& cmd);

private:
    int fd_;
    SgIoctl ioctl_;
    std::unique_ptr<uint8_t, void (*)(void*)> bounce_;
};

// ---- sysfs -------------------------------------------------------------------------

// A CD/DVD drive (SCSI peripheral type 5) as sysfs shows it. Missing nodes
// are empty.
struct CdDrive {
    std::string sg;        // "/dev/sg1"
    std::string sr;        // "/dev/sr0"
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
};

// What a named node turned out to be.
struct Target {
    CdDrive drive;
    bool named_sg;  // the user named the sg node (else the block node)
};

// Finds the drive of a node in sysfs. status 0 and *t filled, or the status
// and message of a refusal (73: not a SCSI CD/DVD device).
Outcome find_target(const std::string& path, const NodeId& id, const std::string& root, Target* t);

// ---- one run on a drive -----------------------------------------------------------------

// The parts of the system that taking a drive needs; tests replace it.
class NodeSystem {
public:
    virtual ~NodeSystem() = default;
    // 0 and *id, or the errno of stat.
    virtual int stat_node(const std::string& path, NodeId* id) = 0;
    // A descriptor, or -errno.
    virtual int open_node(const std::string& path, int flags) = 0;
    virtual bool has_rawio() = 0;
};

NodeSystem& real_node_system();

struct HeldDrive {
    int lock_fd = -1;  // the node held O_EXCL for the whole run
    int sg_fd = -1;    // the node that SG_IO goes to (may be lock_fd)
    Target target;
};

// Checks and takes the drive named by `path`: it must be a SCSI CD/DVD
// device, the caller must have raw I/O rights, and nobody else may hold it.
// Nothing is sent to the drive. Statuses: 70 no node or no rights, 72 in use,
// 73 not a SCSI CD/DVD device.
Outcome hold_drive(const std::string& path, const std::string& sysfs_root, NodeSystem& sys, HeldDrive* held);

}  // namespace linux_host
