// What every pass-through transport does alike around its system's call: the
// data go through a bounce buffer of its own, and the system's answer is
// turned into what the packet layer reads (an outcome or none, the status,
// the sense, the bytes moved, and whether the command may still be running).
// Each system says what it answered in its own words; the rules that judge
// that answer are here, once.
#pragma once

#include <cstdint>
#include <memory>

#include "host.h"

namespace passthru {

// Aligned memory that a command's data go through, so that no byte of an
// earlier command can pass for one of this one and only the bytes the command
// moved reach the caller.
class Bounce {
public:
    // `alignment` is a power of two.
    Bounce(uint32_t alignment, uint32_t size);
    // Whether the command can go: its data fit, and its CDB has at most 16 bytes.
    bool carries(const HostPassThru& cmd) const;
    // Before the call: the caller's bytes go in, for a read as well, so that
    // a byte the drive does not send keeps the caller's own where the stack
    // counts no residual (libata under an ATAPI drive) and the caller can
    // fill it so as to tell it apart. The length the command moves (0: none).
    uint32_t load(const HostPassThru& cmd);
    uint8_t* data() const { return mem_.get(); }

private:
    struct Free {
        uint32_t alignment;
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> mem_;
    uint32_t size_;
};

// A system's answer to one command, in the words every system has.
struct Answer {
    enum class Call : uint8_t {
        came_back,  // the call came back with the command's answer
        failed,     // the call failed: the command has no outcome
        lost,       // the command was sent, but its outcome never came back
    } call = Call::failed;
    bool stack_error = false;    // the adapter or its driver reports an error of its own
    bool stack_cut = false;      // the stack says it timed out, reset or aborted the command
    bool whole_timeout = false;  // the command took its whole timeout, or longer
    uint8_t status = 0;          // the SCSI status it came back with
    uint8_t sense_len = 0;       // sense bytes the system left in the result's sense
    uint32_t moved = 0;          // data bytes the system counts moved
};

// What a stack answers for a command that ran into its timeout when it does
// not say so in words of its own.
enum class AfterTimeout : uint8_t {
    // libata's error handler resets the device and ends the command as a
    // CHECK with sense of its own (ABORTED COMMAND) and a clear host byte:
    // only an answer other than GOOD, after the whole timeout, is the stack's.
    not_good,
    // Windows' port resets the bus and the class driver fails the request
    // (ERROR_IO_DEVICE, or another failure); Wine drops the timeout and
    // brings the command back GOOD: any answer after the whole timeout is.
    any,
};

// Fills in `r` from the system's answer to `cmd`, whose data went through
// `bounce` (`loaded` bytes of it): the command has an outcome only when it
// came back in time, without an error of the stack, as GOOD or CHECK; a
// command cut short or lost is timed out, as it may still be running in the
// drive. Only the bytes the command moved reach the caller's data, and a
// standard INQUIRY moves no more than the length it gives itself. The
// system's sense bytes are already in r->sense.
void shape(const HostPassThru& cmd, const Answer& a, AfterTimeout after_timeout, const Bounce& bounce,
           uint32_t loaded, HostPassThruResult* r);

}  // namespace passthru
