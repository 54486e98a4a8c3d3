// The command ring of the kernel's userspace SCSI backstore, as mapped from
// its uio device: a mailbox, then a circular area of command entries. The
// kernel appends entries and moves cmd_head; the server answers each entry in
// place and moves cmd_tail past it, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tcmu {

// What the drive makes of one command.
struct Answer {
    bool answered = true;        // false: the drive never ends this command (nor any after it)
    uint8_t status = 0;          // SCSI status: scsi::GOOD or scsi::CHECK_CONDITION
    std::vector<uint8_t> sense;  // sense data that goes with a CHECK CONDITION
    std::vector<uint8_t> data;   // data in, for the initiator's buffer
    uint32_t moved = 0;          // bytes the drive moved either way; less than the buffer is a residual
};

// One command: its CDB (as long as its operation code says), and the
// initiator's buffer gathered into one piece: the data of a data-out command,
// or room of that size for a data-in command.
using Handler = std::function<Answer(std::span<const uint8_t> cdb, std::span<const uint8_t> buffer)>;

class Ring {
public:
    // `base` is the whole mapped area of `size` bytes, mailbox first.
    Ring(uint8_t* base, size_t size) : base_(base), size_(size) {}

    // Answers every entry the kernel has queued, in order. Returns true when at
    // least one entry was passed, which the kernel must be told of. Stops for
    // good at the first command the handler does not answer, and at an entry
    // that does not lie inside the mapped area (then `error()` says why).
    bool serve(const Handler& handler);

    bool stalled() const { return stalled_; }
    const std::string& error() const { return error_; }

    // Bytes of the CDB at `cdb`, of which `avail` bytes may be read; 0 when
    // the CDB does not fit in them.
    static size_t cdb_length(const uint8_t* cdb, size_t avail);

private:
    // Stops for good; returns `passed` for serve().
    bool fail(const std::string& why, bool passed);

    uint8_t* base_;
    size_t size_;
    bool stalled_ = false;
    std::string error_;
};

}  // namespace tcmu
