// Reaching a drive that the kernel drives: SCSI pass-through with SG_IO, the
// drive's nodes and facts from sysfs, and holding the drive for one run.
#pragma once

#include <scsi/sg.h>
#include <sys/types.h>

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

// One command, sent once, and its outcome in *hdr: 0, or -1 with errno set.
using SgSubmit = std::function<int(int fd, sg_io_hdr_t* hdr)>;

// SG_IO on a block node. The block layer waits for the command without
// letting signals in, so it is never sent again behind our back.
int real_sg_ioctl(int fd, sg_io_hdr_t* hdr);

// The sg node's own interface: the header written queues the command, a read
// collects its outcome. SG_IO on an sg node waits interruptibly and is
// restarted after a stop (SIGSTOP, ptrace, a cgroup freeze), which queues
// the same command a second time; a read interrupted there just waits again
// for the same reply.
int real_sg_write_read(int fd, sg_io_hdr_t* hdr);
// The same with the header's write() given (tests give a short one).
using SgWrite = ssize_t (*)(int fd, const void* buf, size_t n);
int sg_write_read(int fd, sg_io_hdr_t* hdr, SgWrite write_header);

// The largest transfer that goes in one SG_IO.
constexpr uint32_t SG_MAX_XFER = 1u << 20;

// Runs commands on an open sg or sr node. Data go through a page-aligned
// buffer of its own (the block layer maps aligned user memory directly), and
// only the bytes the command moved are copied back.
class SgTransport {
public:
    explicit SgTransport(int fd, SgSubmit submit = real_sg_ioctl);
    HostPassThruResult run(const HostPassThru& cmd);

private:
    int fd_;
    SgSubmit submit_;
    std::unique_ptr<uint8_t, void (*)(void*)> bounce_;
};

// ---- sysfs -------------------------------------------------------------------------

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

// ---- one run on a drive -----------------------------------------------------------------

// Finds the node that `path` names, as a descriptor that does not open the
// device (O_PATH). The name is resolved first (links followed) and must lead
// to a place below `dev`; that place is then walked from `dev` one component
// at a time without following any link, so that a link swapped in between is
// not followed. -EXDEV: the name leads outside `dev`; -ELOOP: a link appeared
// on the resolved way; other -errno of the calls. `between` runs after the
// resolution (tests use it to swap a link).
int find_below(const std::string& dev, const std::string& path, const std::function<void()>& between = {});

// The parts of the system that taking a drive needs; tests replace it.
class NodeSystem {
public:
    virtual ~NodeSystem() = default;
    // The node below /dev that `path` names (find_below): a descriptor
    // that does not open the device, or -errno.
    virtual int find_node(const std::string& path) = 0;
    // fstat of a descriptor: 0 and *id; ENODEV when it is no device node;
    // otherwise the errno.
    virtual int node_id(int fd, NodeId* id) = 0;
    // Opens the device of a found node (the same inode, whatever its name
    // leads to by now): a descriptor, or -errno.
    virtual int open_found(int found, int flags) = 0;
    virtual bool has_rawio() = 0;
};

NodeSystem& real_node_system();

// Both nodes of the drive, each held O_EXCL for the whole run, so that nobody
// else sends it commands or resets while it is updated.
struct HeldDrive {
    int sg_fd = -1;  // the sg node (-1: the drive has none)
    int sr_fd = -1;  // the block node (-1: the drive has none)
    Target target;
    // Commands go through the block node whenever there is one.
    bool through_sg() const { return sr_fd < 0; }
    int command_fd() const { return through_sg() ? sg_fd : sr_fd; }
};

// Checks and takes the drive named by `path`: each node is found, checked by
// the device number of that very node (the named one against sysfs, the
// other one against the number sysfs gives for it), then opened. The drive
// must be a SCSI CD/DVD device, the caller must have raw I/O rights, and
// nobody else may hold either node. Nothing is sent to the drive. Statuses:
// 70 no node or no rights, 72 in use, 73 not a SCSI CD/DVD device, or a node
// that is not what sysfs says.
Outcome hold_drive(const std::string& path, const std::string& sysfs_root, NodeSystem& sys, HeldDrive* held);

// How long a run waits at its end for the drive's nodes to be closed.
constexpr int RELEASE_WAIT_MS = 5000;

// Closes what hold_drive opened, the sg node first. The block node's last
// close sends a command of the kernel's own (the door is unlocked), which a
// drive that has stopped answering holds for the kernel's whole error
// handling, minutes on end. So a child process closes the nodes: the caller
// waits for it at most `wait_ms`, then leaves it to finish, and the nodes stay
// held until the kernel is done with them. `close_node` closes one node in
// that child. True if the nodes were closed in time.
bool release_drive(HeldDrive* held, int wait_ms = RELEASE_WAIT_MS, void (*close_node)(int) = nullptr);

}  // namespace linux_host
