// The CD/DVD devices Windows knows: naming a drive, telling what a device is,
// and the list of `zorim --list`.
#pragma once

#include <windows.h>

#include <winioctl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "spti_transport.h"

namespace win_host {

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

// ---- what a device is ----------------------------------------------------------------

// The identification and SCSI peripheral type of an open device from the
// system's description (IOCTL_STORAGE_QUERY_PROPERTY); false where the
// system does not answer it (Wine).
bool query_property(HANDLE h, const IoControl& io, CdDevice* d, uint8_t* type);
// A standard INQUIRY through the transport; false when it brought no
// identification.
bool inquire(SptdTransport& t, uint8_t (&inq)[96], uint32_t* got);
// The device's number (type and number), or false where it gives none.
bool device_number(HANDLE h, const IoControl& io, STORAGE_DEVICE_NUMBER* num);
bool same_device(const STORAGE_DEVICE_NUMBER& a, const STORAGE_DEVICE_NUMBER& b);

}  // namespace win_host
