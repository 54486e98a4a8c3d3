/*
 * Reads sysfs to describe the CD/DVD drives the kernel drives. list_cd_drives walks the sg class
 * entries and then the sr block entries, keeps those whose device type equals scsi::TYPE_CD_DVD,
 * and builds each CdDrive with drive_at from the device's vendor, model and rev files and the
 * single entry of its scsi_generic and block subdirectories. find_target goes the other way, from
 * a node's major:minor through dev/char or dev/block to the device directory. A file that cannot
 * be read yields empty text, so an absent attribute gives an empty field, never an error.
 */
#include "sg_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "CONST.h"
#include "scsi.h"
#include "scsi_text.h"

namespace fs = std::filesystem;

namespace linux_host {

namespace {

std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A sysfs text field as it may be shown (shown_field).
std::string field(const fs::path& p)
{
    std::string s = read_text(p);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '.';
    return s;
}

std::optional<int> number(const fs::path& p)
{
    std::string s = read_text(p);
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // strtol ignores text after the digits, so "5\n" gives 5; empty text or text with no leading
    // number gives nullopt.
    if (s.empty() || end == s.c_str()) return std::nullopt;
    return int(v);
}

// The single entry of a directory such as device/block/ ("sr0"), or empty.
std::string only_entry(const fs::path& dir)
{
    std::error_code ec;
    // The loop returns on its first entry; a missing directory sets ec and yields no entries, so
    // the result is empty.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) return e.path().filename().string();
    return "";
}

std::string real_path(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    // Links are resolved, so two sysfs links to one device compare equal; failure gives empty.
    return ec ? "" : c.string();
}

CdDrive drive_at(const fs::path& device)
{
    CdDrive d;
    d.device = real_path(device);
    d.vendor = field(device / "vendor");
    d.product = field(device / "model");
    d.revision = field(device / "rev");
    // Each path stays empty when its subdirectory has no entry; its number is the node's dev file
    // text, such as "21:1".
    std::string sg = only_entry(device / "scsi_generic");
    std::string sr = only_entry(device / "block");
    if (!sg.empty()) {
        d.sg = "/dev/" + sg;
        d.sg_number = field(device / "scsi_generic" / sg / "dev");
    }
    if (!sr.empty()) {
        d.sr = "/dev/" + sr;
        d.sr_number = field(device / "block" / sr / "dev");
    }
    return d;
}

bool is_cd(const fs::path& device) { return number(device / "type") == scsi::TYPE_CD_DVD; }

// Entries of a sysfs class directory in the kernel's numbering (sg2 before sg10).
std::vector<fs::path> class_entries(const fs::path& dir, const std::string& prefix)
{
    std::vector<std::pair<long, fs::path>> found;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // Sorting by the parsed suffix puts sg2 (2) before sg10 (10); a name with no digits after
        // the prefix counts as 0.
        found.emplace_back(std::strtol(name.c_str() + prefix.size(), nullptr, 10), e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

using host_text::pad;
using host_text::peripheral_name;

}  // namespace

std::vector<CdDrive> list_cd_drives(const std::string& root)
{
    std::vector<CdDrive> out;
    auto known = [&](const std::string& dev) {
        return std::any_of(out.begin(), out.end(), [&](const CdDrive& d) { return d.device == dev; });
    };
    // sg entries come first, so a drive with both nodes is taken from its sg entry; the block pass
    // adds only devices whose resolved directory is not yet listed.
    for (const fs::path& sg : class_entries(fs::path(root) / "class/scsi_generic", "sg"))
        if (is_cd(sg / "device")) out.push_back(drive_at(sg / "device"));
    // Without the sg module only the block nodes exist.
    for (const fs::path& sr : class_entries(fs::path(root) / "block", "sr"))
        if (is_cd(sr / "device") && !known(real_path(sr / "device"))) out.push_back(drive_at(sr / "device"));
    return out;
}

std::string format_drive_list(const std::vector<CdDrive>& drives)
{
    if (drives.empty()) return "No CD/DVD drive is known to the kernel.\n";
    // Header widths match the pad widths below: 14, 12, 10, 18 and 6.
    std::string s = "SCSI generic  Block node  Vendor    Product           Rev\n";
    for (const CdDrive& d : drives) {
        s += pad(d.sg.empty() ? "-" : d.sg, 14) + pad(d.sr.empty() ? "-" : d.sr, 12) + pad(d.vendor, 10) +
             pad(d.product, 18) + pad(d.revision, 6);
        s += d.talvorn() ? "TALVORN drive" : "not a TALVORN drive";
        s += "\n";
    }
    return s;
}

std::vector<CdDrive> drives_on_channel(const std::vector<CdDrive>& drives, const std::string& pci, uint16_t base)
{
    // Any other base gives 0, which lets every ATA port match.
    int port_no = base == CH_PRIMARY ? 1 : base == CH_SECONDARY ? 2 : 0;
    std::vector<CdDrive> out;
    for (const CdDrive& d : drives) {
        // .../<pci>/ataN/hostM/target.../H:C:T:L
        fs::path dev(d.device);
        fs::path up;
        bool under_pci = pci.empty();
        // The first component after pci (or from the start when pci is empty) named "ata" plus a
        // digit, such as "ata2", has its port_no read from up/ata_port/ata2; the loop breaks
        // there, matching or not, and a missing port_no never equals 1 or 2.
        for (const fs::path& part : dev) {
            up /= part;
            std::string name = part.string();
            if (name == pci) under_pci = true;
            if (!under_pci || name.rfind("ata", 0) != 0 || name.size() < 4 ||
                !std::isdigit(static_cast<unsigned char>(name[3])))
                continue;
            std::optional<int> n = number(up / "ata_port" / name / "port_no");
            if (port_no == 0 || n == port_no) out.push_back(d);
            break;
        }
    }
    return out;
}

std::string passthru_hint(const std::vector<CdDrive>& on_channel)
{
    std::string s;
    for (const CdDrive& d : on_channel) {
        // The sg node is preferred; the header line comes only before the first drive listed, so
        // no nodes means an empty hint.
        std::string node = !d.sg.empty() ? d.sg : d.sr;
        if (node.empty()) continue;
        if (s.empty())
            s = "       Or leave the driver in place and reach the drive through the kernel instead:\n";
        s += "         zorim " + node + " [option] [file]    (" + d.vendor + " " + d.product + ")\n";
    }
    return s;
}

Outcome find_target(const std::string& path, const NodeId& id, const std::string& root, Target* t)
{
    // Major 11, minor 0 gives "11:0", the sysfs entry name for that node.
    std::string want = std::to_string(id.major) + ":" + std::to_string(id.minor);
    fs::path dir = fs::path(root) / (id.is_char ? "dev/char" : "dev/block") / want;
    fs::path device = dir / "device";
    std::error_code ec;
    // The entry's own dev file must repeat that number and a device type must exist behind it.
    if (!fs::exists(dir / "dev", ec) || field(dir / "dev") != want || !fs::exists(device / "type", ec)) {
        return {EXIT_NOT_CD, "zorim: " + path + " is not a SCSI device (no SCSI device behind it in sysfs)." +
                                 "\n       Name the drive's /dev/sgN or /dev/srN; `zorim --list` shows them.\n"};
    }
    std::optional<int> type = number(device / "type");
    if (type != scsi::TYPE_CD_DVD)
        return {EXIT_NOT_CD, "zorim: " + path + " is " + peripheral_name(type.value_or(-1)) +
                                 ", not a CD/DVD drive (SCSI peripheral type 5); nothing was sent to it.\n"};
    t->drive = drive_at(device);
    // A character node is taken as the sg node, a block node as the sr node.
    t->named_sg = id.is_char;
    return {};
}

std::string shown_field(const std::string& path) { return field(path); }

}  // namespace linux_host
