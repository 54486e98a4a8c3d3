// Holding a CD/DVD drive under Windows for one run: the device opened,
// checked and locked for exclusive access, and let go at the end.
#pragma once

#include <windows.h>

#include <string>

#include "spti_list.h"
#include "spti_transport.h"

namespace win_host {

// A drive held for one run.
struct HeldDrive {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool exclusive = false;  // IOCTL_CDROM_EXCLUSIVE_ACCESS (else a volume lock)
    std::string path;        // what was opened: the CD-ROM interface, or the name given
    AdapterLimits limits;
};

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