// Holding a drive that the kernel drives for one run: both of its nodes,
// found and checked, opened exclusively, and closed again at the end without
// holding up the run's end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sg_list.h"

namespace linux_host {

// Finds the node that `path` names, as a descriptor that does not open the
// device (O_PATH). The name is resolved first (links followed) and must lead
// to a place below `dev`; that place is then walked from `dev` one component
// at a time without following any link, so that a link swapped in between is
// not followed. -EXDEV: the name leads outside `dev`; -ELOOP: a link appeared
// on the resolved way; other -errno of the calls. `between` runs after the
// resolution (tests use it to swap a link).
int find_below(const std::string& dev, const std::string& path, const std::function<void()>& between = {});

// A process that has one of the drive's nodes open.
struct Holder {
    long pid;
    std::string command;  // its name as the kernel keeps it, shown safely
    std::string node;     // which node: "/dev/sr0"
};

// The processes other than `self` with a descriptor of one of `nodes` open
// (by kind and device number, whatever name they opened), as the process
// tree under `proc` shows them, in the order of their ids. nullopt when the
// tree cannot be read. A process that ends meanwhile is left out.
std::optional<std::vector<Holder>> find_holders(const std::string& proc,
                                                const std::vector<std::pair<NodeId, std::string>>& nodes,
                                                long self);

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
    // The other processes that have one of these nodes open (find_holders
    // on /proc), or nullopt when that cannot be told.
    virtual std::optional<std::vector<Holder>> holders(const std::vector<std::pair<NodeId, std::string>>& nodes) = 0;
};

NodeSystem& real_node_system();

// Both nodes of the drive, held O_EXCL for the whole run. On the sg node that
// keeps out every other open; on the block node only other exclusive opens
// (a mount, another zorim): a plain open still succeeds, which is why the
// processes that hold either node are looked for as well.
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
// other one against the number sysfs gives for it), then opened; once both
// are open, sysfs must still show the same drive behind them. The drive must
// be a SCSI CD/DVD device, the caller must have raw I/O rights, and no other
// process may have either node open. Nothing is sent to the drive.
// Statuses: 70 no node, no rights, or no process tree to look in; 72 in use;
// 73 not a SCSI CD/DVD device, a node that is not what sysfs says, or a drive
// that changed while it was being opened.
Outcome hold_drive(const std::string& path, const std::string& sysfs_root, NodeSystem& sys, HeldDrive* held);

// How long a run waits at its end for the drive's nodes to be closed.
constexpr int RELEASE_WAIT_MS = 5000;

// Closes what hold_drive opened. The block node's last close sends a command
// of the kernel's own (the door is unlocked), which a drive that has stopped
// answering holds for the kernel's whole error handling, minutes on end. So a
// child process closes the nodes, the block node first, so that the sg node
// keeps everyone else out meanwhile: the caller waits for it at most
// `wait_ms`, then leaves it to finish, and the nodes stay held until the
// kernel is done with them. `close_node` closes one node in that child. True
// if the nodes were closed in time. Safe in a signal handler.
bool release_drive(HeldDrive* held, int wait_ms = RELEASE_WAIT_MS, void (*close_node)(int) = nullptr);

// release_drive, and the line for the error output when the drive stays
// held (empty otherwise).
std::string release_and_say(HeldDrive* held);

// Closes every descriptor but those in `keep` (ascending; -1 for none), with
// `range` (close_range; tests replace it) or, where that fails (kernels
// before 5.9 have none), one at a time up to the descriptor limit. Safe in a
// signal handler.
using CloseRange = int (*)(unsigned first, unsigned last, int flags);
void close_all_but(const int (&keep)[4], CloseRange range = nullptr);

}  // namespace linux_host
