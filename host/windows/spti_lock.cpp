#include "spti_lock.h"

#include <winioctl.h>

#include <cstring>

#include "CONST.h"
#include "scsi.h"
#include "scsi_text.h"

namespace win_host {

namespace {

// Missing from mingw-w64's headers; as Windows' documentation gives them.
constexpr DWORD IOCTL_CDROM_EXCLUSIVE_ACCESS = CTL_CODE(0x00000002, 0x0017, METHOD_BUFFERED,
                                                        FILE_READ_ACCESS | FILE_WRITE_ACCESS);
enum : ULONG { ExclusiveAccessLockDevice = 1, ExclusiveAccessUnlockDevice = 2 };
// On the unlock: no media removal and arrival follow it.
constexpr ULONG CDROM_NO_MEDIA_NOTIFICATIONS = 0x00000002;
constexpr size_t CDROM_EXCLUSIVE_CALLER_LENGTH = 64;
struct CdromExclusiveLock {
    ULONG request_type;
    ULONG flags;
    UCHAR caller_name[CDROM_EXCLUSIVE_CALLER_LENGTH];
};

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


// What a refused open means.
Outcome open_refused(const std::string& path, DWORD err, const System& sys)
{
    if (err == ERROR_ACCESS_DENIED) {
        // Interactive users reach CD/DVD drives without elevation: a denial
        // is a policy, or a volume another program has locked.
        if (!sys.elevated())
            return {EXIT_PORTS, "zorim: Windows refused access to " + path +
                                    ". Run zorim from an administrator prompt; if a policy keeps CD/DVD drives from\n"
                                    "this account (a remote session, a removable-storage policy), ask the"
                                    " administrator.\n"};
        return {EXIT_IN_USE, "zorim: Windows refused access to " + path +
                                 " although zorim runs as administrator: another program has locked\n"
                                 "the drive (close programs that burn, back up or check discs), or a policy (a"
                                 " remote\n"
                                 "session, a removable-storage policy) keeps CD/DVD drives from this account.\n"};
    }
    if (err == ERROR_SHARING_VIOLATION) return {EXIT_IN_USE, "zorim: " + path + " is in use by another program.\n"};
    return {EXIT_PORTS, "zorim: cannot open " + path + " (Windows error " + std::to_string(err) + ").\n"};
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
    if (path.empty()) return {EXIT_PORTS, "zorim: " + arg + " names no drive; name it as D: or \\\\.\\CdRom0.\n"};
    std::string root = letter_root(path);
    if (!root.empty()) {
        UINT t = sys.drive_type(root);
        if (t == DRIVE_NO_ROOT_DIR || t == DRIVE_UNKNOWN)
            return {EXIT_PORTS, "zorim: there is no drive " + arg + ".\n"};
        if (t != DRIVE_CDROM)
            return {EXIT_NOT_CD, "zorim: " + arg + " is " + drive_type_name(t) + ", not a CD/DVD drive.\n"};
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
        uint8_t type = scsi::TYPE_CD_DVD;
        if (!query_property(h, sys.io, &described, &type)) {
            SptdTransport t(h, AdapterLimits{}, sys.io);
            uint8_t inq[96];
            uint32_t got = 0;
            if (!inquire(t, inq, &got))
                return refuse({EXIT_NOT_CD, "zorim: " + path + " does not answer as a SCSI CD/DVD device.\n"});
            type = inq[0] & 0x1F;
        }
        if (type != scsi::TYPE_CD_DVD)
            return refuse({EXIT_NOT_CD, "zorim: " + path + " is " + peripheral_name(type) + ", not a CD/DVD drive.\n"});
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
            return refuse({EXIT_IN_USE, "zorim: " + path +
                                            " is locked for exclusive access by another program (one that burns\n"
                                            "or checks discs); close it and run zorim again.\n"});
        if (e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION && e != ERROR_INVALID_PARAMETER) {
            // cdrom refuses the lock (invalid device state) while a file
            // system has the disc.
            if (!root.empty() && sys.mounted(root))
                return refuse({EXIT_IN_USE, "zorim: the disc in " + arg +
                                                " is in use by Windows; take the disc out, close the\n"
                                                "drive and run zorim again.\n"});
            return refuse({EXIT_IN_USE, "zorim: " + path +
                                            " is in use by another program (it cannot be locked: Windows error " +
                                            std::to_string(e) + ").\n"});
        }
        if (!sys.io(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n))
            return refuse(
                {EXIT_IN_USE, "zorim: " + path + " is in use by another program (its volume cannot be locked).\n"});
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
