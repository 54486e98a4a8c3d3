// Reaching a CD/DVD drive under Windows: SCSI pass-through on the drive's
// device (IOCTL_SCSI_PASS_THROUGH_DIRECT), naming and holding the drive for
// one run, and the list of CD/DVD devices.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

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

// What the adapter asks of a transfer (IOCTL_SCSI_GET_CAPABILITIES).
struct AdapterLimits {
    uint32_t max_transfer = SPTI_MAX_XFER;
    uint32_t alignment = 1;  // bytes; a power of two
};

// The adapter's limits, or the refusal when it cannot carry an image block.
// A call that fails leaves the defaults.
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
    std::unique_ptr<uint8_t, void (*)(void*)> bounce_;
};

// The device path of a drive argument: "D:" and "d:" give "\\.\D:"; a device
// path ("\\.\CdRom0", "\\.\D:") stays as it is. Empty: not a drive name.
std::string device_path(const std::string& arg);
// The drive letter's root ("D:\") of a device path naming a letter, else empty.
std::string letter_root(const std::string& device);

// The identification of a CD/DVD device.
struct CdDevice {
    std::string letter;  // "D:", or empty
    std::string path;    // "\\.\D:" or "\\.\CdRom0"
    std::string vendor, product, revision;
    bool talvorn() const { return vendor == "TALVORN"; }
};

// INQUIRY data's fields, trimmed, bytes outside 0x20-0x7E as '.'.
void inquiry_fields(const uint8_t* inq, uint32_t len, CdDevice* d);

// The lines of `zorim --list`.
std::string format_device_list(const std::vector<CdDevice>& devices);
// Every CD/DVD device Windows knows: by letter, then those without one.
std::vector<CdDevice> list_cd_devices(const IoControl& io = real_io_control());

// A drive held for one run.
struct HeldDrive {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool exclusive = false;  // IOCTL_CDROM_EXCLUSIVE_ACCESS (else a volume lock)
    AdapterLimits limits;
};

// Opening a device; tests replace it.
using OpenDevice = std::function<HANDLE(const std::string& path, DWORD* error)>;
HANDLE real_open_device(const std::string& path, DWORD* error);
// GetDriveType of a root ("D:\"); tests replace it.
using DriveType = std::function<UINT(const std::string& root)>;

// Checks and takes the drive named by `arg`: it must be a CD/DVD device,
// opening it needs administrator rights, and nobody else may hold it.
// A letter's drive type, or a device path's description from the system,
// tells what the device is; where the system gives none, an INQUIRY sent once
// the drive is held. Statuses: 70 no device or no rights, 72 in use, 73 not
// a CD/DVD device.
Outcome hold_drive(const std::string& arg, HeldDrive* held, const IoControl& io = real_io_control(),
                   const OpenDevice& open = real_open_device, const DriveType& type = nullptr);
// Lets go of the drive (unlock, close).
void release_drive(HeldDrive* held, const IoControl& io = real_io_control());

}  // namespace win_host
