#include "spti.h"

#include <ntddscsi.h>
#include <setupapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scsi_text.h"
#include "wide_names.h"

namespace win_host {

namespace {

// Missing from mingw-w64's headers; as Windows' documentation gives them.
constexpr DWORD IOCTL_CDROM_EXCLUSIVE_ACCESS = CTL_CODE(0x00000002, 0x0017, METHOD_BUFFERED,
                                                        FILE_READ_ACCESS | FILE_WRITE_ACCESS);
enum : ULONG { ExclusiveAccessLockDevice = 1, ExclusiveAccessUnlockDevice = 2 };
// On the unlock: no media removal and arrival follow it.
constexpr ULONG CDROM_NO_MEDIA_NOTIFICATIONS = 0x00000002;
// GUID_DEVINTERFACE_CDROM, here so that no GUID library is needed.
constexpr GUID CDROM_INTERFACE = {0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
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
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageAdapterProperty;
    q.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR d{};
    DWORD n = 0;
    if (!io(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, &d, sizeof d, &n) ||
        n < offsetof(STORAGE_ADAPTER_DESCRIPTOR, AdapterUsesPio))
        return {};
    // A buffer that starts mid-page spans one page more than its length:
    // the pages the adapter gathers, less one, bound what one command moves.
    uint64_t most = d.MaximumTransferLength;
    if (d.MaximumPhysicalPages > 0) most = std::min<uint64_t>(most, uint64_t(d.MaximumPhysicalPages - 1) * PAGE);
    if (most < SPTI_MIN_XFER)
        return {70, "zorim: the drive's adapter moves at most " + std::to_string(most) +
                        " bytes in one command; an update needs " + std::to_string(SPTI_MIN_XFER) +
                        ". Connect the drive to another controller.\n"};
    limits->max_transfer = uint32_t(std::min<uint64_t>(most, SPTI_MAX_XFER));
    // The alignment mask is one less than a power of two; a value that is
    // not (some systems give the alignment itself) asks for the next power
    // of two above it, which serves both readings. A page serves any less.
    uint32_t a = PAGE;
    while (a <= d.AlignmentMask && a < 0x10000) a <<= 1;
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
      bounce_(static_cast<uint8_t*>(aligned_block(std::max<uint32_t>(limits.alignment, PAGE), limits.max_transfer)),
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
    // Whole seconds, never less than asked. The port resets the bus when
    // it runs out, so it is the program's own bound that is carried.
    s.sptd.TimeOutValue = std::max<uint32_t>(1, (cmd.timeout_ms + 999) / 1000);
    s.sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    uint32_t len = 0;
    if (cmd.dir != HostXferDir::none && cmd.len > 0) {
        len = cmd.len;
        s.sptd.DataIn = cmd.dir == HostXferDir::in ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        s.sptd.DataTransferLength = len;
        s.sptd.DataBuffer = bounce_.get();
        // No byte of an earlier command may pass for one of this one: a read
        // starts from the caller's bytes, so what a stack that does not count
        // (libata under an ATAPI drive) claims without sending stays the
        // caller's fill.
        std::memcpy(bounce_.get(), cmd.data, len);
    }

    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    uint64_t began = clock_();
    const bool ok = io_(h_, IOCTL_SCSI_PASS_THROUGH_DIRECT, &s, sizeof s, &s, sizeof s, &returned);
    const DWORD e = ok ? ERROR_SUCCESS : GetLastError();
    // A call that took its whole timeout was cut off, whatever it reports:
    // after a timeout the port resets the bus and the class driver completes
    // the request as ERROR_IO_DEVICE (or another failure), and Wine drops
    // the adapter's timeout and leaves the command looking GOOD. The command
    // may still be running in the drive.
    const bool whole = clock_() - began >= uint64_t(s.sptd.TimeOutValue) * 1000;
    if (!ok) {
        r.timed_out = whole || e == ERROR_SEM_TIMEOUT || e == ERROR_TIMEOUT;
        return r;
    }
    if (whole) {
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

// ---- what the system tells ------------------------------------------------------------

namespace {

std::vector<std::string> real_cd_interfaces()
{
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&CDROM_INTERFACE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &CDROM_INTERFACE, i, &iface); ++i) {
        DWORD need = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr);
        if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<uint8_t> buf(need);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, need, nullptr, nullptr))
            paths.push_back(utf8_of(detail->DevicePath, wcslen(detail->DevicePath)));
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

bool real_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION e{};
    DWORD n = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &e, sizeof e, &n) && e.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

// A file system answers for the disc: the volume has a name and a type.
bool real_mounted(const std::string& root)
{
    std::wstring w;
    wchar_t fs[MAX_PATH + 1] = {};
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
    bool m = wide_of(root.c_str(), &w) &&
             GetVolumeInformationW(w.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1) &&
             std::wstring(fs) != L"RAW";
    SetErrorMode(old);
    return m;
}

// The device's number (type and number), or false where it gives none.
bool device_number(HANDLE h, const IoControl& io, STORAGE_DEVICE_NUMBER* num)
{
    DWORD n = 0;
    *num = {};
    return io(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, num, sizeof *num, &n) && n >= sizeof *num;
}

bool same_device(const STORAGE_DEVICE_NUMBER& a, const STORAGE_DEVICE_NUMBER& b)
{
    return a.DeviceType == b.DeviceType && a.DeviceNumber == b.DeviceNumber;
}

// The letters ("D:") of the CD/DVD drives there are.
std::vector<std::string> cd_letters(const System& sys)
{
    std::vector<std::string> out;
    DWORD letters = sys.letters();
    for (int i = 0; i < 26; ++i) {
        if (!(letters & (1u << i))) continue;
        std::string letter = std::string(1, char('A' + i)) + ":";
        if (sys.drive_type(letter + "\\") == DRIVE_CDROM) out.push_back(letter);
    }
    return out;
}

// The identification of an open device: the system's description, else
// the device's own INQUIRY.
void identify(HANDLE h, const IoControl& io, CdDevice* d)
{
    uint8_t type = 0;
    if (query_property(h, io, d, &type)) return;
    SptdTransport t(h, AdapterLimits{}, io);
    uint8_t inq[96];
    uint32_t got = 0;
    if (inquire(t, inq, &got)) inquiry_fields(inq, got, d);
}

}  // namespace

System::System()
    : drive_type([](const std::string& root) {
          std::wstring w;
          return wide_of(root.c_str(), &w) ? GetDriveTypeW(w.c_str()) : UINT(DRIVE_NO_ROOT_DIR);
      }),
      letters([] { return GetLogicalDrives(); }),
      cd_interfaces(real_cd_interfaces),
      elevated(real_elevated),
      mounted(real_mounted)
{
}

std::vector<CdDevice> list_cd_devices(const System& sys)
{
    // The letters first, each with its device number where it gives one.
    struct Letter {
        std::string letter;
        bool numbered = false;
        STORAGE_DEVICE_NUMBER num{};
        bool taken = false;
    };
    std::vector<Letter> letters;
    for (const std::string& l : cd_letters(sys)) {
        Letter x{l};
        DWORD err = 0;
        HANDLE h = sys.open("\\\\.\\" + l, &err);
        if (h != INVALID_HANDLE_VALUE) {
            x.numbered = device_number(h, sys.io, &x.num);
            CloseHandle(h);
        }
        letters.push_back(x);
    }

    std::vector<CdDevice> out, unlettered, unnumbered;
    for (const std::string& path : sys.cd_interfaces()) {
        DWORD err = 0;
        HANDLE h = sys.open(path, &err);
        if (h == INVALID_HANDLE_VALUE) continue;
        CdDevice d;
        STORAGE_DEVICE_NUMBER num;
        const bool numbered = device_number(h, sys.io, &num);
        if (numbered) {
            d.path = "\\\\.\\CdRom" + std::to_string(num.DeviceNumber);
            for (Letter& l : letters)
                if (!l.taken && l.numbered && same_device(l.num, num)) {
                    l.taken = true;
                    d.letter = l.letter;
                    break;
                }
        } else {
            d.path = path;
        }
        identify(h, sys.io, &d);
        CloseHandle(h);
        (!numbered ? unnumbered : d.letter.empty() ? unlettered : out).push_back(d);
    }
    // An interface without a number may be a letter's drive: it is listed
    // only where every letter has found its interface.
    if (std::none_of(letters.begin(), letters.end(), [](const Letter& l) { return !l.taken; }))
        unlettered.insert(unlettered.end(), unnumbered.begin(), unnumbered.end());
    // Letters no interface answered for (Wine gives no interfaces).
    for (const Letter& l : letters) {
        if (l.taken) continue;
        CdDevice d;
        d.letter = l.letter;
        d.path = "\\\\.\\" + l.letter;
        DWORD err = 0;
        HANDLE h = sys.open(d.path, &err);
        if (h != INVALID_HANDLE_VALUE) {
            identify(h, sys.io, &d);
            CloseHandle(h);
        }
        out.push_back(d);
    }
    std::stable_sort(out.begin(), out.end(), [](const CdDevice& a, const CdDevice& b) { return a.letter < b.letter; });
    out.insert(out.end(), unlettered.begin(), unlettered.end());
    return out;
}

// ---- holding the drive ---------------------------------------------------------------

HANDLE real_open_device(const std::string& path, DWORD* error)
{
    std::wstring w;
    if (!wide_of(path.c_str(), &w)) {
        *error = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}

namespace {

// What a refused open means.
Outcome open_refused(const std::string& path, DWORD err, const System& sys)
{
    if (err == ERROR_ACCESS_DENIED) {
        // Interactive users reach CD/DVD drives without elevation: a denial
        // is a policy, or a volume another program has locked.
        if (!sys.elevated())
            return {70, "zorim: Windows refused access to " + path +
                            ". Run zorim from an administrator prompt; if a policy keeps CD/DVD drives from\n"
                            "this account (a remote session, a removable-storage policy), ask the administrator.\n"};
        return {72, "zorim: Windows refused access to " + path +
                        " although zorim runs as administrator: another program has locked\n"
                        "the drive (close programs that burn, back up or check discs), or a policy (a remote\n"
                        "session, a removable-storage policy) keeps CD/DVD drives from this account.\n"};
    }
    if (err == ERROR_SHARING_VIOLATION) return {72, "zorim: " + path + " is in use by another program.\n"};
    return {70, "zorim: cannot open " + path + " (Windows error " + std::to_string(err) + ").\n"};
}

// Where a letter's device has a CD-ROM interface of the same device number,
// that interface, opened; else the letter's own handle.
HANDLE through_interface(HANDLE letter_handle, std::string* path, const System& sys)
{
    STORAGE_DEVICE_NUMBER want;
    if (!device_number(letter_handle, sys.io, &want)) return letter_handle;
    for (const std::string& p : sys.cd_interfaces()) {
        DWORD err = 0;
        HANDLE h = sys.open(p, &err);
        if (h == INVALID_HANDLE_VALUE) continue;
        STORAGE_DEVICE_NUMBER num;
        if (device_number(h, sys.io, &num) && same_device(num, want)) {
            CloseHandle(letter_handle);
            *path = p;
            return h;
        }
        CloseHandle(h);
    }
    return letter_handle;
}

}  // namespace

Outcome hold_drive(const std::string& arg, HeldDrive* held, const System& sys)
{
    std::string path = device_path(arg);
    if (path.empty()) return {70, "zorim: " + arg + " names no drive; name it as D: or \\\\.\\CdRom0.\n"};
    std::string root = letter_root(path);
    if (!root.empty()) {
        UINT t = sys.drive_type(root);
        if (t == DRIVE_NO_ROOT_DIR || t == DRIVE_UNKNOWN) return {70, "zorim: there is no drive " + arg + ".\n"};
        if (t != DRIVE_CDROM)
            return {73, "zorim: " + arg + " is " + drive_type_name(t) + ", not a CD/DVD drive.\n"};
    }

    DWORD err = 0;
    HANDLE h = sys.open(path, &err);
    if (h == INVALID_HANDLE_VALUE) return open_refused(path, err, sys);
    auto refuse = [&](Outcome o) {
        CloseHandle(h);
        return o;
    };

    // What the device is, before it is locked: a letter's drive type tells;
    // for a device path the system's description, and where the system
    // gives none (Wine), the device's own INQUIRY.
    if (root.empty()) {
        CdDevice described;
        uint8_t type = SCSI_TYPE_CDROM;
        if (!query_property(h, sys.io, &described, &type)) {
            SptdTransport t(h, AdapterLimits{}, sys.io);
            uint8_t inq[96];
            uint32_t got = 0;
            if (!inquire(t, inq, &got))
                return refuse({73, "zorim: " + path + " does not answer as a SCSI CD/DVD device.\n"});
            type = inq[0] & 0x1F;
        }
        if (type != SCSI_TYPE_CDROM)
            return refuse({73, "zorim: " + path + " is " + peripheral_name(type) + ", not a CD/DVD drive.\n"});
    }

    // A letter's handle reaches the file system on a mounted disc, which
    // sends the lock on with its own file object: the CD-ROM interface of
    // the same device takes it.
    std::string opened = path;
    if (!root.empty()) h = through_interface(h, &opened, sys);

    AdapterLimits limits;
    Outcome lim = query_limits(h, sys.io, &limits);
    if (lim.status != 0) return refuse(lim);

    // Held for the whole run: the exclusive lock also stops Windows' own
    // polling of the drive; where there is none (Wine), a volume lock.
    CdromExclusiveLock lock{};
    lock.request_type = ExclusiveAccessLockDevice;
    std::memcpy(lock.caller_name, "ZORIM", 5);
    DWORD n = 0;
    bool exclusive = sys.io(h, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, sizeof lock, nullptr, 0, &n);
    if (!exclusive) {
        DWORD e = GetLastError();
        if (e == ERROR_ACCESS_DENIED)
            return refuse({72, "zorim: " + path + " is locked for exclusive access by another program (one that burns\n"
                                "or checks discs); close it and run zorim again.\n"});
        if (e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION && e != ERROR_INVALID_PARAMETER) {
            // cdrom refuses the lock (invalid device state) while a file
            // system has the disc.
            if (!root.empty() && sys.mounted(root))
                return refuse({72, "zorim: the disc in " + arg + " is in use by Windows; take the disc out, close the\n"
                                    "drive and run zorim again.\n"});
            return refuse({72, "zorim: " + path + " is in use by another program (it cannot be locked: Windows error " +
                                   std::to_string(e) + ").\n"});
        }
        if (!sys.io(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n))
            return refuse({72, "zorim: " + path + " is in use by another program (its volume cannot be locked).\n"});
    }
    held->handle = h;
    held->exclusive = exclusive;
    held->path = opened;
    held->limits = limits;
    return {};
}

void release_drive(HeldDrive* held, const IoControl& io)
{
    if (held->handle == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    if (held->exclusive) {
        // The drive comes back without a media removal and arrival (no AutoPlay).
        CdromExclusiveLock lock{};
        lock.request_type = ExclusiveAccessUnlockDevice;
        lock.flags = CDROM_NO_MEDIA_NOTIFICATIONS;
        io(held->handle, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, sizeof lock, nullptr, 0, &n);
    } else {
        io(held->handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &n);
    }
    CloseHandle(held->handle);
    held->handle = INVALID_HANDLE_VALUE;
}

}  // namespace win_host
