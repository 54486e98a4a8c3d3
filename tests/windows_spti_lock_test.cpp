// Holding a drive under Windows for a run, against a fake system of devices.
#include <gtest/gtest.h>

#include <windows.h>

#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "passthru_rows.h"
#include "spti_lock.h"
#include "windows_fake_spti.h"

using namespace win_host;
using namespace spti_fake;

namespace {

class Hold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Hold, ChecksTheDeviceRightsAndLockBeforeAnyCommand)
{
    const HoldCase& c = GetParam();
    Fake fake;
    fake.lock_error = c.lock_error;
    fake.volume_lock_ok = c.volume_lock_ok;
    fake.peripheral = c.peripheral;
    fake.described_type = c.described_type;
    std::string opened;
    System sys = fake_system(fake, c, &opened);
    HeldDrive held;
    Outcome o = hold_drive(c.arg, &held, sys);
    EXPECT_EQ(o.status, c.status) << o.message;
    EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
    // Nothing but the INQUIRY that tells what the device is, and that
    // before the lock.
    bool sent = !fake.calls.empty();
    EXPECT_EQ(sent, c.commands_sent);
    for (const Call& call : fake.calls) EXPECT_EQ(call.cdb[0], 0x12);
    if (fake.locked_on != nullptr) {
        EXPECT_EQ(fake.calls_at_lock, fake.calls.size()) << "a command after the lock";
    }
    if (c.status == 0) {
        EXPECT_EQ(opened, device_path(c.arg));
        HANDLE want = handle_of(c.held_interface + 1);
        EXPECT_EQ(held.handle, want);
        EXPECT_EQ(fake.locked_on, want) << "locked through another handle";
        if (c.held_interface >= 0) {
            EXPECT_EQ(held.path, "\\\\?\\cdrom#" + std::to_string(c.held_interface));
        }
        // The lock asks that no file system holds the disc.
        if (held.exclusive) {
            EXPECT_EQ(fake.lock_flags, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spti, Hold,
    ::testing::Values(
        // A letter's drive type is enough: nothing is sent.
        HoldCase{"exclusive_lock", "d:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false},
        HoldCase{"volume_lock_where_no_exclusive_access", "D:", DRIVE_CDROM, 0, ERROR_NOT_SUPPORTED, true, 5, 0, "",
                 false},
        HoldCase{"volume_locked_elsewhere", "D:", DRIVE_CDROM, 0, ERROR_NOT_SUPPORTED, false, 5, 72, "in use", false},
        // A device path: the system's description, else the device's INQUIRY.
        HoldCase{"described_as_cd", "\\\\.\\CdRom0", DRIVE_FIXED, 0, 0, true, 0, 0, "", false, 5},
        HoldCase{"described_as_disk", "\\\\.\\PhysicalDrive0", DRIVE_FIXED, 0, 0, true, 5, 73,
                 "a disk, not a CD/DVD drive", false, 0},
        HoldCase{"inquiry_says_cd", "\\\\.\\CdRom0", DRIVE_FIXED, 0, 0, true, 5, 0, "", true},
        HoldCase{"inquiry_says_disk", "\\\\.\\CdRom0", DRIVE_FIXED, 0, 0, true, 0, 73, "a disk, not a CD/DVD drive",
                 true},
        HoldCase{"not_a_drive_name", "DX", DRIVE_CDROM, 0, 0, true, 5, 70, "names no drive", false},
        // A letter is held through the CD-ROM interface of its device number.
        HoldCase{"letter_held_through_its_cdrom_interface", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1, false,
                 false, 1, {0, 1, 2}, 1},
        HoldCase{"letter_handle_where_no_interface_matches", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1, false,
                 false, 3, {0, 1}, -1},
        HoldCase{"letter_handle_where_the_letter_gives_no_number", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1,
                 false, false, -1, {0}, -1},
        // cdrom refuses the lock while a file system has the disc.
        // (STATUS_INVALID_DEVICE_STATE, which Windows gives as ERROR_BAD_COMMAND).
        HoldCase{"cdrom_lock_refused_with_a_disc_mounted", "D:", DRIVE_CDROM, 0, ERROR_BAD_COMMAND, true, 5, 72,
                 "take the disc out", false, -1, true, true, 0, {0}, 0},
        HoldCase{"cdrom_lock_refused_on_the_letter_with_a_disc_mounted", "D:", DRIVE_CDROM, 0, ERROR_BAD_COMMAND,
                 true, 5, 72, "take the disc out", false, -1, true, true},
        // Where there is no such lock (Wine), a mounted volume is not asked after.
        HoldCase{"no_exclusive_access_with_a_volume_mounted", "D:", DRIVE_CDROM, 0, ERROR_INVALID_FUNCTION, true, 5, 0,
                 "", false, -1, false, true},
        HoldCase{"cdrom_lock_refused_otherwise", "D:", DRIVE_CDROM, 0, ERROR_BAD_COMMAND, true, 5, 72,
                 "Windows error 22", false},
        // ERROR_ACCESS_DENIED on the open: rights where not elevated, else a
        // volume another program has locked or a policy.
        HoldCase{"access_denied_elevated", "D:", DRIVE_CDROM, ERROR_ACCESS_DENIED, 0, true, 5, 72,
                 "another program has locked", false, -1, true},
        HoldCase{"access_denied_to_a_device_path", "\\\\.\\CdRom0", DRIVE_FIXED, ERROR_ACCESS_DENIED, 0, true, 5, 70,
                 "administrator prompt", false},
        // The adapter cannot carry an image block: refused before the lock.
        HoldCase{"adapter_of_eight_pages", "D:", DRIVE_CDROM, 0, 0, true, 5, 70, "an update needs 32768", false, -1,
                 false, false, -1, {}, -1, 8},
        HoldCase{"adapter_of_nine_pages", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1, false, false, -1, {}, -1,
                 9}),
    [](const ::testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

// The refusals shared with Linux, as Windows gives them.
HoldCase windows_hold(const passthru_rows::HoldRow& r)
{
    using passthru_rows::Refusal;
    HoldCase c{r.name, "D:", DRIVE_CDROM, 0, 0, true, 5, r.status, "", false};
    switch (r.says) {
    case Refusal::no_such_drive:
        c.drive_type = DRIVE_NO_ROOT_DIR;
        c.says = "no drive D:";
        break;
    case Refusal::no_rights:
        c.open_error = ERROR_ACCESS_DENIED;
        c.says = "administrator prompt";
        break;
    case Refusal::open_elsewhere:
        c.open_error = ERROR_SHARING_VIOLATION;
        c.says = "in use";
        break;
    case Refusal::locked_elsewhere:
        // cdrom: the device is already locked for exclusive access.
        c.lock_error = ERROR_ACCESS_DENIED;
        c.says = "locked for exclusive access by another program";
        break;
    case Refusal::not_a_cd:
        c.drive_type = DRIVE_FIXED;
        c.says = "a fixed disk";
        break;
    }
    return c;
}

INSTANTIATE_TEST_SUITE_P(Shared, Hold,
                         ::testing::ValuesIn(passthru_rows::mapped<HoldCase>(passthru_rows::kHoldRows, windows_hold)),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock asks nothing of media notifications (there it does nothing); the
// unlock asks for none, so no removal and arrival follow the run.
TEST(Spti, TheUnlockAsksForNoMediaNotifications)
{
    Fake fake;
    HoldCase c{"", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false};
    std::string opened;
    HeldDrive held;
    ASSERT_EQ(hold_drive("D:", &held, fake_system(fake, c, &opened)).status, 0);
    EXPECT_EQ(fake.lock_flags, 0u);
    release_drive(&held, fake.io());
    EXPECT_EQ(fake.unlock_flags, 2u) << "CDROM_NO_MEDIA_NOTIFICATIONS";
    EXPECT_EQ(held.handle, INVALID_HANDLE_VALUE);
}

}  // namespace
