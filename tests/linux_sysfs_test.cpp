// Finding and taking a drive that the kernel drives, on fake sysfs trees in a
// temporary directory: --list, the channel hint, the refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "CONST.h"
#include "sgio.h"

using namespace linux_host;
namespace fs = std::filesystem;

namespace {

// Builds a sysfs-like tree in a fresh temporary directory. `add` lays out a SCSI device's
// attribute files, and `node` links its sg or block node into class and device-number indexes. The
// whole tree is removed on destruction.
class FakeSysfs {
public:
    FakeSysfs()
    {
        char tmpl[] = "/tmp/zorim-sysfs-XXXXXX";
        // mkdtemp replaces the XXXXXX in `tmpl` in place and returns it; `root_` copies the result
        // before `tmpl` goes out of scope.
        root_ = mkdtemp(tmpl);
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    const std::string& root() const { return root_; }

    // A SCSI device below `parent` (relative to devices/), with its sg and
    // block nodes ("sg1" with minor 1, "sr0" with minor 0; empty: none).
    void add(const std::string& parent, const std::string& hctl, int type, const std::string& vendor,
             const std::string& model, const std::string& rev, const std::string& sg, const std::string& blk)
    {
        // The device directory is devices/<parent>/<hctl>, for example
        // devices/pci0000:00/0000:00:01.1/ata2/host1/target1:0:0/1:0:0:0.
        fs::path dev = fs::path(root_) / "devices" / parent / hctl;
        fs::create_directories(dev);
        write(dev / "type", std::to_string(type) + "\n");
        write(dev / "vendor", vendor + "\n");
        write(dev / "model", model + "\n");
        write(dev / "rev", rev + "\n");
        if (!sg.empty()) node(dev, "scsi_generic", sg, "class/scsi_generic", "dev/char", 21);
        // The major number is picked by name prefix: names starting with "sr" get 11, any other
        // block name gets 8, so "sda" becomes 8:0 and "sr1" becomes 11:1.
        if (!blk.empty()) node(dev, "block", blk, "block", "dev/block", blk.rfind("sr", 0) == 0 ? 11 : 8);
    }
    void ata_port(const std::string& pci_dir, int n, int port_no)
    {
        std::string ata = "ata" + std::to_string(n);
        // For example, ata_port(kPiix, 2, 2) writes "2\n" to
        // devices/pci0000:00/0000:00:01.1/ata2/ata_port/ata2/port_no.
        write(fs::path(root_) / "devices" / pci_dir / ata / "ata_port" / ata / "port_no",
              std::to_string(port_no) + "\n");
    }

private:
    static void write(const fs::path& p, const std::string& text)
    {
        // Parents are created first, so a file can be written at any depth. The ofstream temporary
        // flushes and closes at the end of the statement.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    void node(const fs::path& dev, const std::string& sub, const std::string& name, const std::string& cls,
              const std::string& by_number, int major)
    {
        fs::path d = dev / sub / name;
        size_t digits = name.find_first_of("0123456789");
        // The minor number is taken from the first digit onward, so "sg1" with major 21 gives
        // "21:1". A name without digits gets minor 0.
        std::string number = std::to_string(major) + ":" + (digits == std::string::npos ? "0" : name.substr(digits));
        write(d / "dev", number + "\n");
        // Each node gets a "device" link back to the device directory, so the attribute files can
        // be reached from the node.
        fs::create_directory_symlink(dev, d / "device");
        fs::create_directories(fs::path(root_) / cls);
        fs::create_directory_symlink(d, fs::path(root_) / cls / name);
        fs::create_directories(fs::path(root_) / by_number);
        // The number index mirrors dev/char/21:1 or dev/block/11:0, each a link to the node
        // directory.
        fs::create_directory_symlink(d, fs::path(root_) / by_number / number);
    }
    std::string root_;
};

// The PCI function that the two ata ports of ThreeDevices hang under.
const std::string kPiix = "pci0000:00/0000:00:01.1";

// A PC with a disk on the primary channel, QEMU's DVD drive on the secondary
// one, and a TALVORN drive in a USB enclosure whose sg module is not loaded.
struct ThreeDevices : FakeSysfs {
    // ata1 has port_no 1 and a disk (type 0). ata2 has port_no 2 and a DVD drive (type 5). The USB
    // drive is type 5 but has an empty sg name, so it only gets sr1.
    ThreeDevices()
    {
        ata_port(kPiix, 1, 1);
        ata_port(kPiix, 2, 2);
        add(kPiix + "/ata1/host0/target0:0:0", "0:0:0:0", 0, "ATA", "QEMU HARDDISK", "2.5+", "sg0", "sda");
        add(kPiix + "/ata2/host1/target1:0:0", "1:0:0:0", 5, "QEMU", "QEMU DVD-ROM", "2.5+", "sg1", "sr0");
        add("pci0000:00/0000:00:1d.0/usb2/2-1/2-1:1.0/host6/target6:0:0", "6:0:0:0", 5, "TALVORN",
            "DVD-ROM QX-7720", "1.00", "", "sr1");
    }
};

// The type-0 disk is left out. The drive without an sg node shows "-" in the first column of the
// formatted list.
TEST(ListCdDrives, ShowsEveryType5DeviceWithItsNodesAndIdentity)
{
    ThreeDevices sys;
    std::vector<CdDrive> d = list_cd_drives(sys.root());
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].sg, "/dev/sg1");
    EXPECT_EQ(d[0].sr, "/dev/sr0");
    EXPECT_EQ(d[0].product, "QEMU DVD-ROM");
    EXPECT_FALSE(d[0].talvorn());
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
    EXPECT_TRUE(list_cd_drives(empty.root() + "/nosuch").empty());
    EXPECT_EQ(format_drive_list({}), "No CD/DVD drive is known to the kernel.\n");
}

// The escape and BEL bytes in the vendor text come back as '.', while the other characters are
// kept.
TEST(ListCdDrives, DriveTextIsShownSafely)
{
    FakeSysfs sys;
    sys.add("host0/target0:0:0", "0:0:0:0", 5, "TAL\x1b]0;x\aN", "A", "1", "sg2", "");
    EXPECT_EQ(list_cd_drives(sys.root()).at(0).vendor, "TAL.]0;x.N");
}

TEST(DrivesOnChannel, NamesTheDrivesBehindTheChannelsAtaPort)
{
    ThreeDevices sys;
    std::vector<CdDrive> all = list_cd_drives(sys.root());
    // Channel 0x170 finds the one DVD drive behind ata2. With 0x1F0, or with a different PCI
    // function, nothing is found. An empty PCI string still finds the drive.
    EXPECT_EQ(drives_on_channel(all, "0000:00:01.1", 0x170).size(), 1u);
    EXPECT_TRUE(drives_on_channel(all, "0000:00:01.1", 0x1F0).empty());
    EXPECT_TRUE(drives_on_channel(all, "0000:00:1f.1", 0x170).empty());
    EXPECT_EQ(drives_on_channel(all, "", 0x170).size(), 1u);
    EXPECT_EQ(passthru_hint(drives_on_channel(all, "0000:00:01.1", 0x170)),
              "       Or leave the driver in place and reach the drive through the kernel instead:\n"
              "         zorim /dev/sg1 [option] [file]    (QEMU QEMU DVD-ROM)\n");
    EXPECT_EQ(passthru_hint({}), "");
}

// Nodes as stat shows them, opens as scripted.
class FakeNodes : public NodeSystem {
public:
    std::map<std::string, NodeId> nodes;
    std::map<std::string, int> open_errors;
    std::vector<std::pair<std::string, int>> opened;
    bool rawio = true;

    ~FakeNodes() override
    {
        for (int fd : fds) ::close(fd);
    }
    int stat_node(const std::string& path, NodeId* id) override
    {
        auto it = nodes.find(path);
        if (it == nodes.end()) return ENOENT;
        *id = it->second;
        return 0;
    }
    int open_node(const std::string& path, int flags) override
    {
        opened.emplace_back(path, flags);
        // Failures are returned as negative errno values; for example, EBUSY comes back as -EBUSY.
        if (open_errors.count(path)) return -open_errors[path];
        int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        fds.push_back(fd);
        return fd;
    }
    bool has_rawio() override { return rawio; }
    std::vector<int> fds;
};

struct HoldCase {
    const char* name;
    const char* path;
    bool rawio;
    // Null means every open succeeds.
    const char* busy;  // a node whose open gives EBUSY
    int status;
    const char* says;
    std::vector<std::string> opened;  // in order
};

class HoldDrive : public ::testing::TestWithParam<HoldCase> {};

// Checks that every open uses O_RDWR | O_EXCL | O_NONBLOCK and that the nodes are opened in the
// expected order. On success, two opens must give separate lock and sg descriptors, and one open
// must serve as both.
TEST_P(HoldDrive, TakesTheDriveOrRefusesBeforeAnyCommand)
{
    const HoldCase& c = GetParam();
    ThreeDevices sys;
    FakeNodes nodes;
    // The first NodeId field is true for the sg and tty entries and false for the block ones.
    // /dev/cdrom carries the same 11:0 as /dev/sr0.
    nodes.nodes = {{"/dev/sg0", {true, 21, 0}},  {"/dev/sg1", {true, 21, 1}}, {"/dev/sr0", {false, 11, 0}},
                   {"/dev/sr1", {false, 11, 1}}, {"/dev/sda", {false, 8, 0}}, {"/dev/cdrom", {false, 11, 0}},
                   {"/dev/tty0", {true, 4, 0}}};
    nodes.rawio = c.rawio;
    if (c.busy) nodes.open_errors[c.busy] = EBUSY;
    HeldDrive held;
    Outcome o = hold_drive(c.path, sys.root(), nodes, &held);
    EXPECT_EQ(o.status, c.status) << o.message;
    EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
    std::vector<std::string> opened;
    for (auto& [path, flags] : nodes.opened) {
        opened.push_back(path);
        EXPECT_EQ(flags, O_RDWR | O_EXCL | O_NONBLOCK) << path;
    }
    EXPECT_EQ(opened, c.opened);
    if (c.status == 0) {
        EXPECT_GE(held.lock_fd, 0);
        EXPECT_GE(held.sg_fd, 0);
        EXPECT_EQ(held.sg_fd != held.lock_fd, c.opened.size() == 2);
    }
}

// Taking /dev/sg1 opens block node /dev/sr0 before /dev/sg1. In "mounted", the EBUSY on sr0 stops
// the run before sg1 is tried. In "sg_held", both opens are made. In the missing, disk, not-SCSI
// and no-rights cases, nothing is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldDrive,
    ::testing::Values(
        HoldCase{"sg_node", "/dev/sg1", true, nullptr, 0, "", {"/dev/sr0", "/dev/sg1"}},
        HoldCase{"block_node", "/dev/sr0", true, nullptr, 0, "", {"/dev/sr0"}},
        HoldCase{"link_to_block", "/dev/cdrom", true, nullptr, 0, "", {"/dev/cdrom"}},
        HoldCase{"block_only", "/dev/sr1", true, nullptr, 0, "", {"/dev/sr1"}},
        HoldCase{"missing", "/dev/sg7", true, nullptr, EXIT_PORTS, "/dev/sg7 does not exist", {}},
        HoldCase{"disk_sg", "/dev/sg0", true, nullptr, EXIT_NOT_CD, "is a disk, not a CD/DVD drive", {}},
        HoldCase{"disk_block", "/dev/sda", true, nullptr, EXIT_NOT_CD, "is a disk", {}},
        HoldCase{"not_scsi", "/dev/tty0", true, nullptr, EXIT_NOT_CD, "not a SCSI device", {}},
        HoldCase{"no_rights", "/dev/sg1", false, nullptr, EXIT_PORTS, "need root (or the CAP_SYS_RAWIO", {}},
        HoldCase{"mounted", "/dev/sg1", true, "/dev/sr0", EXIT_IN_USE, "/dev/sr0 is in use", {"/dev/sr0"}},
        HoldCase{"sg_held", "/dev/sg1", true, "/dev/sg1", EXIT_IN_USE, "/dev/sg1 is in use",
                 {"/dev/sr0", "/dev/sg1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// For each error on the /dev/sr0 open, the status is EXIT_PORTS and the message names the cause.
// With EIO, the message carries the system's error text.
TEST(HoldDrive, PermissionAndOtherOpenFailuresSayWhich)
{
    ThreeDevices sys;
    for (auto [err, says] : {std::pair{EACCES, "no permission to open /dev/sr0"},
                             std::pair{ENOENT, "/dev/sr0 does not exist"},
                             std::pair{EIO, "cannot open /dev/sr0: Input/output error"}}) {
        FakeNodes nodes;
        nodes.nodes = {{"/dev/sg1", {true, 21, 1}}};
        nodes.open_errors["/dev/sr0"] = err;
        HeldDrive held;
        Outcome o = hold_drive("/dev/sg1", sys.root(), nodes, &held);
        EXPECT_EQ(o.status, EXIT_PORTS);
        EXPECT_NE(o.message.find(says), std::string::npos) << o.message;
    }
}

}  // namespace
