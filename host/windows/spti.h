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

// A drive held for one run.
struct HeldDrive {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool exclusive = false;  // IOCTL_CDROM_EXCLUSIVE_ACCESS (else a volume lock)
    std::string path;        // what was opened: the CD-ROM interface, or the name given
    AdapterLimits limits;
};

// Opening a device; tests replace it.
using OpenDevice = std::function<HANDLE(const std::string& path, DWORD* error)>;
HANDLE real_open_device(const std::string& path, DWORD* error);

// What the system tells beside the device's own requests; tests replace each.
struct System {
    IoControl io = real_io_control();
    OpenDevice open = real_open_device;
    // GetDriveType of a root ("D:\").
    std::function<UINT(const std::string& root)> drive_type;
    // The drive letters there are (GetLogicalDrives).
    std::function<DWORD()> letters;
    // The device paths of the CD-ROM device interfaces (GUID_DEVINTERFACE_CDROM).
    std::function<std::vector<std::string>()> cd_interfaces;
    // Whether the process runs elevated (its token's elevation).
    std::function<bool()> elevated;
    // Whether a file system is mounted on the disc in a drive ("D:\").
    std::function<bool(const std::string& root)> mounted;
    System();
};

// The lines of `zorim --list`.
std::string format_device_list(const std::vector<CdDevice>& devices);
// Every CD/DVD device Windows knows: its CD-ROM interfaces, each with the
// letter whose device number it has, if any; where Windows gives no
// interface (Wine), the letters of CD/DVD drives. By letter, then those
// without one.
std::vector<CdDevice> list_cd_devices(const System& sys = System());

// Checks and takes the drive named by `arg`: it must be a CD/DVD device, and
// nobody else may hold it. A letter's drive type, or a device path's
// description from the system, tells what the device is; where the system
// gives none, an INQUIRY, all before the drive is locked. A letter is held
// through the CD-ROM interface of the same device number (the letter's own
// handle only where none matches), locked for exclusive access. Statuses: 70
// no device, no rights, or an adapter that cannot carry an image block; 72
// in use, locked elsewhere, or a disc mounted; 73 not a CD/DVD device.
Outcome hold_drive(const std::string& arg, HeldDrive* held, const System& sys = System());
// Lets go of the drive (unlock without media notifications, close).
void release_drive(HeldDrive* held, const IoControl& io = real_io_control());

}  // namespace win_host
