// Listing the drives that the kernel drives, on fake sysfs trees in a
// temporary directory: --list and the channel hint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_fake_sysfs.h"
#include "sg_list.h"

using namespace linux_host;
using linux_fake::FakeSysfs;
using linux_fake::ThreeDevices;

namespace {

// Of the devices the fixture builds, two come back, in order; the first has both an sg node and a
// block node, the second only a block node.
TEST(ListCdDrives, ShowsEveryType5DeviceWithItsNodesAndIdentity)
{
    ThreeDevices sys;
    std::vector<CdDrive> d = list_cd_drives(sys.root());
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].sg, "/dev/sg1");
    EXPECT_EQ(d[0].sr, "/dev/sr0");
    EXPECT_EQ(d[0].product, "QEMU DVD-ROM");
    EXPECT_FALSE(d[0].talvorn());
    // A drive without an sg node gets an empty string here, which the table prints as "-".
    EXPECT_EQ(d[1].sg, "");
    EXPECT_EQ(d[1].sr, "/dev/sr1");
    EXPECT_TRUE(d[1].talvorn());
    EXPECT_EQ(format_drive_list(d),
              "SCSI generic  Block node  Vendor    Product           Rev\n"
              "/dev/sg1      /dev/sr0    QEMU      QEMU DVD-ROM      2.5+  not a TALVORN drive\n"
              "-             /dev/sr1    TALVORN   DVD-ROM QX-7720   1.00  TALVORN drive\n");
}

TEST(ListCdDrives, EmptyOrMissingTreeListsNothing)
{
    FakeSysfs empty;
    EXPECT_TRUE(list_cd_drives(empty.root()).empty());
    // A root that does not exist lists nothing rather than failing.
    EXPECT_TRUE(list_cd_drives(empty.root() + "/nosuch").empty());
    EXPECT_EQ(format_drive_list({}), "No CD/DVD drive is known to the kernel.\n");
}

TEST(ListCdDrives, DriveTextIsShownSafely)
{
    FakeSysfs sys;
    sys.add("host0/target0:0:0", "0:0:0:0", 5, "TAL\x1b]0;x\aN", "A", "1", "sg2", "");
    // Control bytes in drive text come out as '.', so they cannot reach the terminal as escape
    // sequences.
    EXPECT_EQ(list_cd_drives(sys.root()).at(0).vendor, "TAL.]0;x.N");
}

TEST(DrivesOnChannel, NamesTheDrivesBehindTheChannelsAtaPort)
{
    ThreeDevices sys;
    std::vector<CdDrive> all = list_cd_drives(sys.root());
    // A channel is matched by PCI address and port base; a wrong base or a wrong address finds
    // nothing.
    EXPECT_EQ(drives_on_channel(all, "0000:00:01.1", 0x170).size(), 1u);
    EXPECT_TRUE(drives_on_channel(all, "0000:00:01.1", 0x1F0).empty());
    EXPECT_TRUE(drives_on_channel(all, "0000:00:1f.1", 0x170).empty());
    // An empty PCI address matches on the port base alone.
    EXPECT_EQ(drives_on_channel(all, "", 0x170).size(), 1u);
    EXPECT_EQ(passthru_hint(drives_on_channel(all, "0000:00:01.1", 0x170)),
              "       Or leave the driver in place and reach the drive through the kernel instead:\n"
              "         zorim /dev/sg1 [option] [file]    (QEMU QEMU DVD-ROM)\n");
    // With no drive on the channel the hint is empty.
    EXPECT_EQ(passthru_hint({}), "");
}

}  // namespace
