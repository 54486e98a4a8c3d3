// Fake sysfs trees in a temporary directory, for the tests that list drives
// and take them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace linux_fake {

namespace fs = std::filesystem;

class FakeSysfs {
public:
    FakeSysfs()
    {
        char tmpl[] = "/tmp/zorim-sysfs-XXXXXX";
        root_ = mkdtemp(tmpl);
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    const std::string& root() const { return root_; }

    // A SCSI device below `parent` (relative to devices/), with its sg and
    // block nodes ("sg1" with minor 1, "sr0" with minor 0; empty: none).
    void add(const std::string& parent, const std::string& hctl, int type, const std::string& vendor,
             const std::string& model, const std::string& rev, const std::string& sg, const std::string& blk)
    {
        fs::path dev = fs::path(root_) / "devices" / parent / hctl;
        fs::create_directories(dev);
        write(dev / "type", std::to_string(type) + "\n");
        write(dev / "vendor", vendor + "\n");
        write(dev / "model", model + "\n");
        write(dev / "rev", rev + "\n");
        if (!sg.empty()) node(dev, "scsi_generic", sg, "class/scsi_generic", "dev/char", 21);
        if (!blk.empty()) node(dev, "block", blk, "block", "dev/block", blk.rfind("sr", 0) == 0 ? 11 : 8);
    }
    // Another character node of a SCSI device (a bsg node, say) by its number.
    void other_node(const std::string& device, const std::string& number)
    {
        fs::path dev = fs::path(root_) / "devices" / device;
        fs::path d = dev / "bsg" / number;
        write(d / "dev", number + "\n");
        fs::create_directory_symlink(dev, d / "device");
        fs::create_directories(fs::path(root_) / "dev/char");
        fs::create_directory_symlink(d, fs::path(root_) / "dev/char" / number);
    }
    void ata_port(const std::string& pci_dir, int n, int port_no)
    {
        std::string ata = "ata" + std::to_string(n);
        write(fs::path(root_) / "devices" / pci_dir / ata / "ata_port" / ata / "port_no",
              std::to_string(port_no) + "\n");
    }

private:
    static void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    void node(const fs::path& dev, const std::string& sub, const std::string& name, const std::string& cls,
              const std::string& by_number, int major)
    {
        fs::path d = dev / sub / name;
        size_t digits = name.find_first_of("0123456789");
        std::string number = std::to_string(major) + ":" + (digits == std::string::npos ? "0" : name.substr(digits));
        write(d / "dev", number + "\n");
        fs::create_directory_symlink(dev, d / "device");
        fs::create_directories(fs::path(root_) / cls);
        fs::create_directory_symlink(d, fs::path(root_) / cls / name);
        fs::create_directories(fs::path(root_) / by_number);
        fs::create_directory_symlink(d, fs::path(root_) / by_number / number);
    }
    std::string root_;
};

inline const std::string kPiix = "pci0000:00/0000:00:01.1";

// A PC with a disk on the primary channel, QEMU's DVD drive on the secondary
// one, and a TALVORN drive in a USB enclosure whose sg module is not loaded.
struct ThreeDevices : FakeSysfs {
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

}  // namespace linux_fake
