#include "spti.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scsi_text.h"

namespace win_host {

namespace {

// Missing from mingw-w64's headers; as Windows' documentation gives them.
constexpr DWORD IOCTL_CDROM_EXCLUSIVE_ACCESS = CTL_CODE(0x00000002, 0x0017, METHOD_BUFFERED,
                                                        FILE_READ_ACCESS | FILE_WRITE_ACCESS);
enum : ULONG { ExclusiveAccessLockDevice = 1, ExclusiveAccessUnlockDevice = 2 };
constexpr ULONG CDROM_NO_MEDIA_NOTIFICATIONS = 0x00000002;
constexpr size_t CDROM_EXCLUSIVE_CALLER_LENGTH = 64;
struct CdromExclusiveLock {
    ULONG request_type;
    ULONG flags;
    UCHAR caller_name[CDROM_EXCLUSIVE_CALLER_LENGTH];
};

constexpr uint8_t SCSI_GOOD = 0x00;
constexpr uint8_t SCSI_CHECK = 0x02;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t SCSI_TYPE_CDROM = 5;
// Windows carries at most this much sense (Wine as well).
constexpr uint8_t SENSE_ROOM = 64;

struct SptdWithSense {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;  // keeps the sense buffer aligned
    uint8_t sense[SENSE_ROOM];
};

void* aligned_block(uint32_t alignment, uint32_t size)
{
    return _aligned_malloc(size, alignment);
}

std::string trimmed(const uint8_t* p, size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    for (char& c : s)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '.';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

using host_text::pad;
using host_text::peripheral_name;

std::string drive_type_name(UINT t)
{
    switch (t) {
    case DRIVE_REMOVABLE: return "a removable disk";
    case DRIVE_FIXED: return "a fixed disk";
    case DRIVE_REMOTE: return "a network drive";
    case DRIVE_RAMDISK: return "a RAM disk";
    default: return "no drive";
    }
}

// A standard INQUIRY through the transport; false when it brought no
// identification.
bool inquire(SptdTransport& t, uint8_t (&inq)[96], uint32_t* got)
{
    std::memset(inq, 0, sizeof inq);
    const uint8_t cdb[6] = {OP_INQUIRY, 0, 0, 0, sizeof inq, 0};
    HostPassThru cmd{cdb, 6, HostXferDir::in, inq, sizeof inq, 30000};
    HostPassThruResult r = t.run(cmd);
    *got = sizeof inq - r.resid;
    return r.delivered && r.status == SCSI_GOOD && *got >= 36;
}

// The identification through IOCTL_STORAGE_QUERY_PROPERTY; false where the
// system does not answer it (Wine).
bool query_property(HANDLE h, const IoControl& io, CdDevice* d, uint8_t* type)
{
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageDeviceProperty;
    q.QueryType = PropertyStandardQuery;
    alignas(8) uint8_t buf[1024] = {};
    DWORD n = 0;
    if (!io(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, buf, sizeof buf, &n) ||
        n < sizeof(STORAGE_DEVICE_DESCRIPTOR))
        return false;
    auto* desc = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buf);
    auto text = [&](DWORD off) {
        if (off == 0 || off >= n) return std::string();
        const uint8_t* p = buf + off;
        return trimmed(p, strnlen(reinterpret_cast<const char*>(p), n - off));
    };
    d->vendor = text(desc->VendorIdOffset);
    d->product = text(desc->ProductIdOffset);
    d->revision = text(desc->ProductRevisionOffset);
    *type = desc->DeviceType & 0x1F;
    return true;
}

}  // namespace

IoControl real_io_control()
{
    return [](HANDLE h, DWORD code, void* in, DWORD in_len, void* out, DWORD out_len, DWORD* returned) {
        return DeviceIoControl(h, code, in, in_len, out, out_len, returned, nullptr);
    };
}

Outcome query_limits(HANDLE h, const IoControl& io, AdapterLimits* limits)
{
    IO_SCSI_CAPABILITIES caps{};
    DWORD n = 0;
    if (!io(h, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps, sizeof caps, &n) || n < sizeof caps) return {};
    if (caps.MaximumTransferLength < SPTI_MIN_XFER)
        return {70, "zorim: the drive's adapter moves at most " + std::to_string(caps.MaximumTransferLength) +
                        " bytes in one command; an update needs " + std::to_string(SPTI_MIN_XFER) + ".\n"};
    limits->max_transfer = std::min<uint32_t>(caps.MaximumTransferLength, SPTI_MAX_XFER);
    // The alignment mask is one less than a power of two; a value that is
    // not (some systems give the alignment itself) asks for the next power
    // of two above it, which serves both readings.
    uint32_t a = 1;
    while (a <= caps.AlignmentMask && a < 0x10000) a <<= 1;
    limits->alignment = a;
    return {};
}

Clock real_clock()
{
    return [] { return uint64_t(GetTickCount64()); };
}

SptdTransport::SptdTransport(HANDLE h, const AdapterLimits& limits, IoControl io, Clock clock)
    : h_(h),
      limits_(limits),
      io_(std::move(io)),
      clock_(std::move(clock)),
      bounce_(static_cast<uint8_t*>(aligned_block(std::max<uint32_t>(limits.alignment, 16), limits.max_transfer)),
              _aligned_free)
{
}

HostPassThruResult SptdTransport::run(const HostPassThru& cmd)
{
    HostPassThruResult r;
    if (cmd.len > limits_.max_transfer || !bounce_ || cmd.cdb_len > 16) return r;

    SptdWithSense s{};
    s.sptd.Length = sizeof s.sptd;
    s.sptd.CdbLength = cmd.cdb_len;
    std::memcpy(s.sptd.Cdb, cmd.cdb, cmd.cdb_len);
    s.sptd.SenseInfoLength = SENSE_ROOM;
    s.sptd.SenseInfoOffset = offsetof(SptdWithSense, sense);
    // Whole seconds, never less than asked.
    s.sptd.TimeOutValue = (cmd.timeout_ms + 999) / 1000;
    s.sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    uint32_t len = 0;
    if (cmd.dir != HostXferDir::none && cmd.len > 0) {
        len = cmd.len;
        s.sptd.DataIn = cmd.dir == HostXferDir::in ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        s.sptd.DataTransferLength = len;
        s.sptd.DataBuffer = bounce_.get();
        // No byte of an earlier command may pass for one of this one.
        if (cmd.dir == HostXferDir::out)
            std::memcpy(bounce_.get(), cmd.data, len);
        else
            std::memset(bounce_.get(), 0, len);
    }

    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    uint64_t began = clock_();
    if (!io_(h_, IOCTL_SCSI_PASS_THROUGH_DIRECT, &s, sizeof s, &s, sizeof s, &returned)) {
        // A command that outlasted its timeout may still be running in the drive.
        DWORD e = GetLastError();
        r.timed_out = e == ERROR_SEM_TIMEOUT || e == ERROR_TIMEOUT;
        return r;
    }
    // A call that took its whole timeout was cut off, whatever it reports:
    // Wine drops the adapter's timeout and leaves the command looking GOOD.
    if (clock_() - began >= uint64_t(s.sptd.TimeOutValue) * 1000) {
        r.timed_out = true;
        return r;
    }
    // BUSY, RESERVATION CONFLICT, TASK SET FULL, ...: the command did not run.
    if (s.sptd.ScsiStatus != SCSI_GOOD && s.sptd.ScsiStatus != SCSI_CHECK) return r;
    r.delivered = true;
    r.status = s.sptd.ScsiStatus;
    if (r.status == SCSI_CHECK) {
        r.sense_len = std::min<uint8_t>(s.sptd.SenseInfoLength, sizeof r.sense);
        std::memcpy(r.sense, s.sense, r.sense_len);
    }
    // The moved count: what the call left in DataTransferLength.
    uint32_t got = std::min<uint32_t>(s.sptd.DataTransferLength, len);
    if (cmd.dir == HostXferDir::in && s.sptd.Cdb[0] == OP_INQUIRY && !(s.sptd.Cdb[1] & 0x01) && got >= 5)
        got = std::min<uint32_t>(got, bounce_.get()[4] + 5u);
    if (cmd.dir == HostXferDir::in && got > 0) std::memcpy(cmd.data, bounce_.get(), got);
    r.resid = cmd.len - got;
    return r;
}

// ---- naming -----------------------------------------------------------------------

std::string device_path(const std::string& arg)
{
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (arg.size() == 2 && letter(arg[0]) && arg[1] == ':')
        return std::string("\\\\.\\") + char(std::toupper(static_cast<unsigned char>(arg[0]))) + ":";
    if (arg.size() > 4 && arg.compare(0, 4, "\\\\.\\") == 0) return arg;
    return "";
}

std::string letter_root(const std::string& device)
{
    if (device.size() == 6 && device.compare(0, 4, "\\\\.\\") == 0 && device[5] == ':')
        return device.substr(4, 2) + "\\";
    return "";
}

void inquiry_fields(const uint8_t* inq, uint32_t len, CdDevice* d)
{
    auto field = [&](uint32_t at, uint32_t n) { return at + n <= len ? trimmed(inq + at, n) : std::string(); };
    d->vendor = field(8, 8);
    d->product = field(16, 16);
    d->revision = field(32, 4);
}

std::string format_device_list(const std::vector<CdDevice>& devices)
{
    if (devices.empty()) return "No CD/DVD drive is known to Windows.\n";
    std::string s = "Letter  Device          Vendor    Product           Rev\n";
    for (const CdDevice& d : devices) {
        s += pad(d.letter.empty() ? "-" : d.letter, 8) + pad(d.path, 16) + pad(d.vendor, 10) + pad(d.product, 18) +
             pad(d.revision, 6);
        s += d.vendor.empty() && d.product.empty() ? "not readable (run from an administrator prompt)"
             : d.talvorn()                         ? "TALVORN drive"
                                                   : "not a TALVORN drive";
        s += "\n";
    }
    return s;
}

std::vector<CdDevice> list_cd_devices(const IoControl& io)
{
    std::vector<CdDevice> out;
    DWORD letters = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(letters & (1u << i))) continue;
        std::string root = std::string(1, char('A' + i)) + ":\\";
        if (GetDriveTypeA(root.c_str()) != DRIVE_CDROM) continue;
        CdDevice d;
        d.letter = root.substr(0, 2);
        d.path = "\\\\.\\" + d.letter;
        DWORD err = 0;
        HANDLE h = real_open_device(d.path, &err);
        if (h != INVALID_HANDLE_VALUE) {
            uint8_t type = 0;
            if (!query_property(h, io, &d, &type)) {
                // Where the system does not answer the query, the drive does.
                AdapterLimits limits;
                SptdTransport t(h, limits, io);
                uint8_t inq[96];
                uint32_t got = 0;
                if (inquire(t, inq, &got)) inquiry_fields(inq, got, &d);
            }
            CloseHandle(h);
        }
        out.push_back(d);
    }
    return out;
}

// ---- holding the drive ---------------------------------------------------------------

HANDLE real_open_device(const std::string& path, DWORD* error)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}

Outcome hold_drive(const std::string& arg, HeldDrive* held, const IoControl& io, const OpenDevice& open,
                   const DriveType& type)
{
    std::string path = device_path(arg);
    if (path.empty()) return {70, "zorim: " + arg + " names no drive; name it as D: or \\\\.\\CdRom0.\n"};
    std::string root = letter_root(path);
    if (!root.empty()) {
        UINT t = type ? type(root) : GetDriveTypeA(root.c_str());
        if (t == DRIVE_NO_ROOT_DIR || t == DRIVE_UNKNOWN) return {70, "zorim: there is no drive " + arg + ".\n"};
        if (t != DRIVE_CDROM)
            return {73, "zorim: " + arg + " is " + drive_type_name(t) + ", not a CD/DVD drive.\n"};
    }

    DWORD err = 0;
    HANDLE h = open(path, &err);
    if (h == INVALID_HANDLE_VALUE) {
        if (err == ERROR_ACCESS_DENIED)
            return {70, "zorim: opening " + path +
                            " needs administrator rights; run zorim from an administrator prompt.\n"};
        if (err == ERROR_SHARING_VIOLATION) return {72, "zorim: " + path + " is in use by another program.\n"};
        return {70, "zorim: cannot open " + path + " (Windows error " + std::to_string(err) + ").\n"};
    }
    auto refuse = [&](Outcome o) {
        CloseHandle(h);
        return o;
    };

    AdapterLimits limits;
    Outcome lim = query_limits(h, io, &limits);
    if (lim.status != 0) return refuse(lim);

    // Held for the whole run: the exclusive lock also stops Windows' own
    // polling of the drive; where there is none, a volume lock.
    CdromExclusiveLock lock{};
    lock.request_type = ExclusiveAccessLockDevice;
    lock.flags = CDROM_NO_MEDIA_NOTIFICATIONS;
    std::memcpy(lock.caller_name, "ZORIM", 5);
    DWORD n = 0;
    bool exclusive = io(h, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, sizeof lock, nullptr, 0, &n);
    if (!exclusive) {
        DWORD e = GetLastError();
        if (e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION && e != ERROR_INVALID_PARAMETER)
            return refuse({72, "zorim: " + path + " is in use by another program (it cannot be locked).\n"});
        if (!io(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n))
            return refuse({72, "zorim: " + path + " is in use by another program (its volume cannot be locked).\n"});
    }
    held->handle = h;
    held->exclusive = exclusive;
    auto unlock_and_refuse = [&](Outcome o) {
        release_drive(held, io);
        return o;
    };

    // What the device is: a letter's drive type tells; for a device path the
    // system's description, and where the system gives none (Wine), the
    // device's own INQUIRY.
    CdDevice described;
    uint8_t described_type = SCSI_TYPE_CDROM;
    if (root.empty() && query_property(h, io, &described, &described_type)) {
        if (described_type != SCSI_TYPE_CDROM)
            return unlock_and_refuse(
                {73, "zorim: " + path + " is " + peripheral_name(described_type) + ", not a CD/DVD drive.\n"});
    } else if (root.empty()) {
        SptdTransport t(h, limits, io);
        uint8_t inq[96];
        uint32_t got = 0;
        if (!inquire(t, inq, &got))
            return unlock_and_refuse({73, "zorim: " + path + " does not answer as a SCSI CD/DVD device.\n"});
        if ((inq[0] & 0x1F) != SCSI_TYPE_CDROM)
            return unlock_and_refuse({73, "zorim: " + path + " is " + peripheral_name(inq[0] & 0x1F) + ", not a CD/DVD drive.\n"});
    }

    held->limits = limits;
    return {};
}

void release_drive(HeldDrive* held, const IoControl& io)
{
    if (held->handle == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    if (held->exclusive) {
        CdromExclusiveLock lock{};
        lock.request_type = ExclusiveAccessUnlockDevice;
        io(held->handle, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, sizeof lock, nullptr, 0, &n);
    } else {
        io(held->handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &n);
    }
    CloseHandle(held->handle);
    held->handle = INVALID_HANDLE_VALUE;
}

}  // namespace win_host
