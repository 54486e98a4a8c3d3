// Commands to a drive that the kernel drives: SCSI pass-through with SG_IO on
// the block node, or the sg node's own write() and read().
#pragma once

#include <scsi/sg.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "host.h"
#include "passthru_result.h"

namespace linux_host {

// One command, sent once, and its outcome in *hdr: 0; -1 with errno set when
// it was not sent; SG_OUTCOME_UNKNOWN (errno says why) when it was sent but
// its outcome never came back, so that it may still be running in the drive.
using SgSubmit = std::function<int(int fd, sg_io_hdr_t* hdr)>;
constexpr int SG_OUTCOME_UNKNOWN = 1;

// SG_IO on a block node. The block layer waits for the command without
// letting signals in, so it is never sent again behind our back.
int real_sg_ioctl(int fd, sg_io_hdr_t* hdr);

// The calls of the sg node's own interface; tests replace them.
struct SgNodeCalls {
    std::function<int(int fd)> force_pack_id;  // SG_SET_FORCE_PACK_ID on: 0 or -1
    std::function<ssize_t(int fd, const sg_io_hdr_t* hdr)> write;
    std::function<int(int fd)> poll;  // waits until a reply is ready: poll()'s answer
    std::function<ssize_t(int fd, sg_io_hdr_t* hdr)> read;
};

const SgNodeCalls& real_sg_node_calls();

// The sg node's own interface: the header written queues the command, a read
// collects its outcome. SG_IO on an sg node waits interruptibly and is
// restarted after a stop (SIGSTOP, ptrace, a cgroup freeze), which queues
// the same command a second time; a read interrupted there just waits again
// for the same reply. Reads ask for this command's pack_id alone, and once
// it is queued only the node's end (ENODEV) ends the wait for its reply:
// the kernel's own timeout of the command always brings one.
int sg_write_read(const SgNodeCalls& calls, int fd, sg_io_hdr_t* hdr);
int real_sg_write_read(int fd, sg_io_hdr_t* hdr);

// The largest transfer that goes in one SG_IO.
constexpr uint32_t SG_MAX_XFER = 1u << 20;

// Runs commands on an open sg or sr node. Data go through a page-aligned
// buffer of its own (the block layer maps aligned user memory directly), and
// only the bytes the command moved are copied back.
class SgTransport {
public:
    explicit SgTransport(int fd, SgSubmit submit = real_sg_ioctl);
    HostPassThruResult run(const HostPassThru& cmd);
    // The errno of the last command whose call failed or whose outcome never
    // came back; 0 when the kernel gave it one.
    int last_errno() const { return errno_; }

private:
    int fd_;
    int errno_ = 0;
    SgSubmit submit_;
    passthru::Bounce bounce_;
};

}  // namespace linux_host
