// Commands to a CD/DVD drive under Windows: SCSI pass-through on the drive's
// device (IOCTL_SCSI_PASS_THROUGH_DIRECT), within what its adapter carries.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "host.h"
#include "passthru_result.h"

namespace win_host {

// What a refusal gives: the exit status and the message (0: go on).
struct Outcome {
    int status = 0;
    std::string message;
};

// DeviceIoControl as the transport calls it; tests replace it.
using IoControl = std::function<BOOL(HANDLE, DWORD code, void* in, DWORD in_len, void* out, DWORD out_len,
                                     DWORD* returned)>;
IoControl real_io_control();

// The smallest transfer an adapter must carry: one image block.
constexpr uint32_t SPTI_MIN_XFER = 0x8000;
// The largest transfer that goes in one call.
constexpr uint32_t SPTI_MAX_XFER = 1u << 20;
// What a transfer may be where the adapter does not tell (Wine): sixteen
// pages, which every adapter carries.
constexpr uint32_t SPTI_DEFAULT_XFER = 0x10000;
constexpr uint32_t PAGE = 0x1000;

// What the adapter asks of a transfer (IOCTL_STORAGE_QUERY_PROPERTY,
// StorageAdapterProperty). The bounce buffer always starts on a page.
struct AdapterLimits {
    uint32_t max_transfer = SPTI_DEFAULT_XFER;
    uint32_t alignment = PAGE;  // bytes; a power of two
};

// The adapter's limits, or the refusal when it cannot carry an image block.
// A query that is not answered leaves the defaults.
Outcome query_limits(HANDLE h, const IoControl& io, AdapterLimits* limits);

// Milliseconds of a monotonic clock; tests replace it.
using Clock = std::function<uint64_t()>;
Clock real_clock();

// Runs commands on an open device. Data go through an aligned buffer of its
// own, and only the bytes the command moved are copied back.
class SptdTransport {
public:
    SptdTransport(HANDLE h, const AdapterLimits& limits, IoControl io = real_io_control(), Clock clock = real_clock());
    HostPassThruResult run(const HostPassThru& cmd);

private:
    HANDLE h_;
    AdapterLimits limits_;
    IoControl io_;
    Clock clock_;
    passthru::Bounce bounce_;
};

}  // namespace win_host
