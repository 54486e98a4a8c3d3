#include "sgio.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

#include "CONST.h"
#include "scsi_text.h"

namespace fs = std::filesystem;

namespace linux_host {

namespace {

constexpr uint8_t SCSI_TYPE_CDROM = 5;
constexpr uint8_t SCSI_GOOD = 0x00;
constexpr uint8_t SCSI_CHECK = 0x02;
constexpr uint8_t OP_INQUIRY = 0x12;
// Only the sense flag may be set in driver_status of a command that ran.
constexpr uint16_t DRIVER_SENSE_FLAG = 0x08;
constexpr uint16_t DRIVER_TIMEOUT = 0x06;
// Host bytes of a command that the SCSI layer cut short: its timeout ran out,
// or its error handling reset the device or aborted the command.
constexpr uint16_t DID_TIME_OUT = 0x03;
constexpr uint16_t DID_ABORT = 0x05;
constexpr uint16_t DID_RESET = 0x08;
constexpr uint16_t DRIVER_STATUS_MASK = 0x0F;
constexpr size_t PAGE = 4096;

std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A sysfs text field as it may be shown: trailing blanks and the newline go,
// anything outside 0x20-0x7E shows as '.'.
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
    if (s.empty() || end == s.c_str()) return std::nullopt;
    return int(v);
}

// The single entry of a directory such as device/block/ ("sr0"), or empty.
std::string only_entry(const fs::path& dir)
{
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) return e.path().filename().string();
    return "";
}

std::string real_path(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? "" : c.string();
}

CdDrive drive_at(const fs::path& device)
{
    CdDrive d;
    d.device = real_path(device);
    d.vendor = field(device / "vendor");
    d.product = field(device / "model");
    d.revision = field(device / "rev");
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

bool is_cd(const fs::path& device) { return number(device / "type") == SCSI_TYPE_CDROM; }

// Entries of a sysfs class directory in the kernel's numbering (sg2 before sg10).
std::vector<fs::path> class_entries(const fs::path& dir, const std::string& prefix)
{
    std::vector<std::pair<long, fs::path>> found;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        found.emplace_back(std::strtol(name.c_str() + prefix.size(), nullptr, 10), e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

using host_text::pad;
using host_text::peripheral_name;

class RealNodeSystem : public NodeSystem {
public:
    int find_node(const std::string& path) override { return find_below("/dev", path); }
    int node_id(int fd, NodeId* id) override
    {
        struct stat st;
        if (::fstat(fd, &st) != 0) return errno;
        if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return ENODEV;
        *id = NodeId{S_ISCHR(st.st_mode), major(st.st_rdev), minor(st.st_rdev)};
        return 0;
    }
    int open_found(int found, int flags) override
    {
        int fd = ::open(("/proc/self/fd/" + std::to_string(found)).c_str(), flags | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    bool has_rawio() override { return real_system().has_rawio(); }
    std::optional<std::vector<Holder>> holders(const std::vector<std::pair<NodeId, std::string>>& nodes) override
    {
        return find_holders("/proc", nodes, long(::getpid()));
    }
};

// A descriptor closed at the end of its scope unless taken.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.take();
        }
        return *this;
    }
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int take()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

std::string open_failure(const std::string& path, int err)
{
    if (err == ENOENT || err == ENXIO || err == ENODEV)
        return "zorim: " + path + " does not exist (or its drive is gone). `zorim --list` shows the drives.\n";
    if (err == EACCES || err == EPERM)
        return "zorim: no permission to open " + path + ". Run zorim as root, for example with sudo.\n";
    return "zorim: cannot open " + path + ": " + std::strerror(err) + ".\n";
}

}  // namespace

// ---- SG_IO -----------------------------------------------------------------------

int real_sg_ioctl(int fd, sg_io_hdr_t* hdr) { return ::ioctl(fd, SG_IO, hdr); }

const SgNodeCalls& real_sg_node_calls()
{
    static const SgNodeCalls calls{
        [](int fd) {
            int on = 1;
            return ::ioctl(fd, SG_SET_FORCE_PACK_ID, &on);
        },
        [](int fd, const sg_io_hdr_t* h) { return ::write(fd, h, sizeof *h); },
        [](int fd) {
            pollfd p{fd, POLLIN, 0};
            return ::poll(&p, 1, -1);
        },
        [](int fd, sg_io_hdr_t* h) { return ::read(fd, h, sizeof *h); },
    };
    return calls;
}

namespace {

enum class Reply { ours, none, gone, trouble };

// One read of the reply with pack_id `want` (-1: the first one ready). A
// reply of another command is dropped: none should be queued.
Reply read_reply(const SgNodeCalls& calls, int fd, sg_io_hdr_t* hdr, int want)
{
    sg_io_hdr_t reply = *hdr;
    reply.pack_id = want;
    ssize_t r = calls.read(fd, &reply);
    if (r == ssize_t(sizeof reply)) {
        if (reply.pack_id != hdr->pack_id) return Reply::none;
        *hdr = reply;
        return Reply::ours;
    }
    if (r < 0 && errno == ENODEV) return Reply::gone;
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return Reply::none;
    return Reply::trouble;
}

}  // namespace

int sg_write_read(const SgNodeCalls& calls, int fd, sg_io_hdr_t* hdr)
{
    static int pack_id = 0;
    // A read takes the reply of the pack_id it names, never an older one.
    if (calls.force_pack_id(fd) != 0) return -1;
    hdr->pack_id = ++pack_id;
    // A failed write queued nothing; it is not tried again either.
    ssize_t w = calls.write(fd, hdr);
    if (w != ssize_t(sizeof *hdr)) {
        if (w >= 0) errno = EIO;
        return -1;
    }
    // The command is queued: its reply is waited for whatever the waits say
    // on the way, since any other end would leave it running unseen.
    for (;;) {
        bool pause = calls.poll(fd) < 0 && errno != EINTR;
        Reply got = read_reply(calls, fd, hdr, hdr->pack_id);
        // Ready, but not ours: whatever is in the way goes.
        if (got == Reply::none && !pause) got = read_reply(calls, fd, hdr, -1);
        if (got == Reply::ours) return 0;
        if (got == Reply::gone) {
            errno = ENODEV;
            return SG_OUTCOME_UNKNOWN;
        }
        if (pause || got == Reply::trouble) ::usleep(10000);
    }
}

int real_sg_write_read(int fd, sg_io_hdr_t* hdr) { return sg_write_read(real_sg_node_calls(), fd, hdr); }

SgTransport::SgTransport(int fd, SgSubmit submit)
    : fd_(fd), submit_(std::move(submit)), bounce_(static_cast<uint8_t*>(std::aligned_alloc(PAGE, SG_MAX_XFER)), std::free)
{
}

HostPassThruResult SgTransport::run(const HostPassThru& cmd)
{
    HostPassThruResult r;
    if (cmd.len > SG_MAX_XFER || !bounce_ || cmd.cdb_len > 16) return r;

    sg_io_hdr_t h{};
    uint8_t cdb[16] = {};
    std::memcpy(cdb, cmd.cdb, cmd.cdb_len);
    h.interface_id = 'S';
    h.cmd_len = cmd.cdb_len;
    h.cmdp = cdb;
    h.mx_sb_len = sizeof r.sense;
    h.sbp = r.sense;
    h.timeout = cmd.timeout_ms;
    h.dxfer_direction = SG_DXFER_NONE;
    if (cmd.dir != HostXferDir::none && cmd.len > 0) {
        // TO_FROM_DEV: the sg driver copies the buffer in before a read
        // (the block layer maps it as it is), so that a byte the drive
        // does not send keeps the caller's own; the caller can fill it so as
        // to tell it apart, where the kernel counts no residual (libata for
        // ATAPI devices). No byte of an earlier command may pass for one of
        // this one.
        h.dxfer_direction = cmd.dir == HostXferDir::in ? SG_DXFER_TO_FROM_DEV : SG_DXFER_TO_DEV;
        h.dxfer_len = cmd.len;
        h.dxferp = bounce_.get();
        std::memcpy(bounce_.get(), cmd.data, cmd.len);
    }

    // A break must not cut the call short: the command would go on in the
    // drive without us. Breaks arrive after it, as the backend's rules say.
    sigset_t breaks, old;
    sigemptyset(&breaks);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&breaks, s);
    pthread_sigmask(SIG_BLOCK, &breaks, &old);
    int rc = submit_(fd_, &h);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    errno_ = rc != 0 ? errno : 0;
    // A command that the SCSI layer cut short may still be running in the
    // drive. libata's error handler resets the device after a timeout and
    // ends the command as CHECK with sense of its own (ABORTED COMMAND:
    // 0B/00/00, 0B/47/00 before 6.1) and a clear host byte: only the time it
    // took, the whole timeout, tells it from the drive's own CHECK.
    const uint16_t driver = h.driver_status & DRIVER_STATUS_MASK;
    r.timed_out = rc == 0 && (h.host_status == DID_TIME_OUT || h.host_status == DID_RESET ||
                              h.host_status == DID_ABORT || driver == DRIVER_TIMEOUT ||
                              (h.status != SCSI_GOOD && h.duration >= cmd.timeout_ms));
    // So may one whose outcome never came back.
    if (rc == SG_OUTCOME_UNKNOWN) r.timed_out = true;
    if (rc != 0 || r.timed_out || h.host_status != 0 || (driver & ~DRIVER_SENSE_FLAG) != 0) return r;
    // BUSY, RESERVATION CONFLICT, TASK SET FULL, ...: the command did not run.
    if (h.status != SCSI_GOOD && h.status != SCSI_CHECK) return r;
    r.delivered = true;
    r.status = h.status;
    r.sense_len = std::min<uint8_t>(h.sb_len_wr, sizeof r.sense);
    uint32_t resid = h.resid < 0 ? 0 : std::min<uint32_t>(uint32_t(h.resid), h.dxfer_len);
    uint32_t got = h.dxfer_len - resid;
    // libata reports no residual for ATAPI devices; a standard INQUIRY gives
    // its own length, and nothing beyond it came from the drive.
    if (cmd.dir == HostXferDir::in && cdb[0] == OP_INQUIRY && !(cdb[1] & 0x01) && got >= 5)
        got = std::min<uint32_t>(got, bounce_.get()[4] + 5u);
    if (cmd.dir == HostXferDir::in && got > 0) std::memcpy(cmd.data, bounce_.get(), got);
    r.resid = cmd.len - got;
    return r;
}

// ---- sysfs -------------------------------------------------------------------------

std::vector<CdDrive> list_cd_drives(const std::string& root)
{
    std::vector<CdDrive> out;
    auto known = [&](const std::string& dev) {
        return std::any_of(out.begin(), out.end(), [&](const CdDrive& d) { return d.device == dev; });
    };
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
    int port_no = base == CH_PRIMARY ? 1 : base == CH_SECONDARY ? 2 : 0;
    std::vector<CdDrive> out;
    for (const CdDrive& d : drives) {
        // .../<pci>/ataN/hostM/target.../H:C:T:L
        fs::path dev(d.device);
        fs::path up;
        bool under_pci = pci.empty();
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
    std::string want = std::to_string(id.major) + ":" + std::to_string(id.minor);
    fs::path dir = fs::path(root) / (id.is_char ? "dev/char" : "dev/block") / want;
    fs::path device = dir / "device";
    std::error_code ec;
    if (!fs::exists(dir / "dev", ec) || field(dir / "dev") != want || !fs::exists(device / "type", ec)) {
        return {EXIT_NOT_CD, "zorim: " + path + " is not a SCSI device (no SCSI device behind it in sysfs)." +
                                 "\n       Name the drive's /dev/sgN or /dev/srN; `zorim --list` shows them.\n"};
    }
    std::optional<int> type = number(device / "type");
    if (type != SCSI_TYPE_CDROM)
        return {EXIT_NOT_CD, "zorim: " + path + " is " + peripheral_name(type.value_or(-1)) +
                                 ", not a CD/DVD drive (SCSI peripheral type 5); nothing was sent to it.\n"};
    t->drive = drive_at(device);
    t->named_sg = id.is_char;
    return {};
}

// ---- one run on a drive -----------------------------------------------------------------

int find_below(const std::string& dev, const std::string& path, const std::function<void()>& between)
{
    char* named = ::realpath(path.c_str(), nullptr);
    if (!named) return -errno;
    std::string resolved = named;
    std::free(named);
    char* base_c = ::realpath(dev.c_str(), nullptr);
    if (!base_c) return -errno;
    std::string base = base_c;
    std::free(base_c);
    if (resolved.size() <= base.size() + 1 || resolved.compare(0, base.size() + 1, base + "/") != 0) return -EXDEV;
    if (between) between();

    Fd at(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) return -errno;
    // The resolved name has no "." or ".." and no empty component.
    std::string rest = resolved.substr(base.size() + 1);
    for (;;) {
        size_t slash = rest.find('/');
        std::string part = rest.substr(0, slash);
        bool last = slash == std::string::npos;
        Fd next(::openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
        if (next.get() < 0) return errno == ENOTDIR ? -ELOOP : -errno;
        if (last) {
            struct stat st;
            if (::fstat(next.get(), &st) != 0) return -errno;
            if (S_ISLNK(st.st_mode)) return -ELOOP;
            return next.take();
        }
        rest = rest.substr(slash + 1);
        at = std::move(next);
    }
}

NodeSystem& real_node_system()
{
    static RealNodeSystem sys;
    return sys;
}

namespace {

Outcome not_a_node(const std::string& path, const std::string& why)
{
    return {EXIT_NOT_CD, "zorim: " + path + " " + why + ". Name the drive's /dev/sgN or /dev/srN;"
                         " `zorim --list` shows them.\n"};
}

// A node found and checked by its device number, not yet opened.
struct FoundNode {
    explicit FoundNode(std::string p) : path(std::move(p)) {}
    std::string path;
    Fd fd;
    NodeId id{};
};

// Finds a node; 0 and n->fd, n->id, or the refusal.
Outcome find_checked(NodeSystem& sys, FoundNode* n)
{
    int fd = sys.find_node(n->path);
    if (fd == -EXDEV) return not_a_node(n->path, "does not lead to a device node in /dev");
    if (fd == -ELOOP) return not_a_node(n->path, "changed while it was being opened (a link appeared on its way)");
    if (fd < 0) return {EXIT_PORTS, open_failure(n->path, -fd)};
    n->fd = Fd(fd);
    if (int err = sys.node_id(fd, &n->id)) {
        if (err == ENODEV) return not_a_node(n->path, "is not a device node");
        return {EXIT_PORTS, open_failure(n->path, err)};
    }
    return {};
}

// Opens a checked node for the run (the very inode that was found).
Outcome open_checked(NodeSystem& sys, const FoundNode& n, int* out)
{
    Fd fd(sys.open_found(n.fd.get(), O_RDWR | O_EXCL | O_NONBLOCK));
    if (fd.get() == -EBUSY) {
        if (!n.id.is_char)
            return {EXIT_IN_USE, "zorim: " + n.path + " is in use: a disc in it is mounted, or another program"
                                 " (another zorim?) holds it.\n       Unmount it (umount " + n.path + ") or end that"
                                 " program, then run zorim again.\n"};
        return {EXIT_IN_USE, "zorim: " + n.path + " is in use by another program; end it, then run zorim again.\n"};
    }
    if (fd.get() < 0) return {EXIT_PORTS, open_failure(n.path, -fd.get())};
    *out = fd.take();
    return {};
}

bool same_drive(const CdDrive& a, const CdDrive& b)
{
    return a.device == b.device && a.sg == b.sg && a.sr == b.sr && a.sg_number == b.sg_number &&
           a.sr_number == b.sr_number && a.vendor == b.vendor && a.product == b.product && a.revision == b.revision;
}

std::string holders_refusal(const std::vector<Holder>& holders)
{
    constexpr size_t kShown = 8;
    std::string s = "zorim: other programs have the drive open; any of them could send it commands during the"
                    " update:\n";
    for (size_t i = 0; i < holders.size() && i < kShown; ++i)
        s += "         pid " + std::to_string(holders[i].pid) + " (" + holders[i].command + ") has " +
             holders[i].node + " open\n";
    if (holders.size() > kShown) s += "         and " + std::to_string(holders.size() - kShown) + " more\n";
    return s + "       End them, or wait until they let go of the drive, then run zorim again.\n";
}

std::string kind_and_number(bool is_char, const std::string& number) { return (is_char ? "c " : "b ") + number; }

}  // namespace

Outcome hold_drive(const std::string& path, const std::string& sysfs_root, NodeSystem& sys, HeldDrive* held)
{
    FoundNode named{path};
    Outcome o = find_checked(sys, &named);
    if (o.status != 0) return o;
    Target t;
    o = find_target(path, named.id, sysfs_root, &t);
    if (o.status != 0) return o;
    const bool named_sg = named.id.is_char;
    // Another node of the same device (a bsg node, say) is not one of the two
    // that are held.
    if (named.id.number() != (named_sg ? t.drive.sg_number : t.drive.sr_number))
        return not_a_node(path, "is neither the sg node nor the block node of its drive");
    if (!sys.has_rawio())
        return {EXIT_PORTS, "zorim: permission denied: the vendor commands of an update need root (or the"
                            " CAP_SYS_RAWIO capability).\n       Run zorim as root, for example with sudo.\n"};

    // The drive's other node, by the name sysfs gives it, must have the
    // number sysfs gives it. Both are checked before either is opened.
    FoundNode other{named_sg ? t.drive.sr : t.drive.sg};
    if (!other.path.empty()) {
        o = find_checked(sys, &other);
        if (o.status != 0) return o;
        const std::string& want = named_sg ? t.drive.sr_number : t.drive.sg_number;
        if (other.id.is_char == named_sg || other.id.number() != want)
            return {EXIT_NOT_CD, "zorim: " + other.path + " is not the node that sysfs shows for this drive (device " +
                                     kind_and_number(other.id.is_char, other.id.number()) + ", sysfs: " +
                                     kind_and_number(!named_sg, want) + "); nothing was sent to the drive.\n"};
    }

    // The block node first: held exclusively it refuses a mounted drive and
    // a second zorim, and keeps the kernel from polling the drive for media
    // changes.
    HeldDrive h;
    h.target = t;
    const FoundNode& sr = named_sg ? other : named;
    const FoundNode& sg = named_sg ? named : other;
    for (auto [node, out] : {std::pair{&sr, &h.sr_fd}, std::pair{&sg, &h.sg_fd}}) {
        if (node->fd.get() < 0) continue;
        o = open_checked(sys, *node, out);
        if (o.status != 0) {
            release_drive(&h);
            return o;
        }
    }
    // A drive unplugged and another plugged in before the opens may have
    // passed its numbers on: the nodes now open must still be that drive's.
    Target again;
    if (find_target(path, named.id, sysfs_root, &again).status != 0 || !same_drive(again.drive, t.drive)) {
        release_drive(&h);
        return {EXIT_NOT_CD, "zorim: the drive of " + path + " changed while it was being opened (another device"
                             " now has its node);\n       nothing was sent to it. `zorim --list` shows the drives"
                             " now.\n"};
    }
    // Plain opens of the block node get past O_EXCL: whoever has either node
    // open now is found by the nodes' numbers.
    std::vector<std::pair<NodeId, std::string>> nodes;
    for (const FoundNode* n : {&sr, &sg})
        if (n->fd.get() >= 0) nodes.emplace_back(n->id, n->path);
    std::optional<std::vector<Holder>> holders = sys.holders(nodes);
    if (!holders || !holders->empty()) {
        release_drive(&h);
        if (!holders)
            return {EXIT_PORTS, "zorim: cannot read /proc to make sure that no other program has the drive open"
                                " (is /proc mounted?).\n"};
        return {EXIT_IN_USE, holders_refusal(*holders)};
    }
    *held = h;
    return {};
}

std::optional<std::vector<Holder>> find_holders(const std::string& proc,
                                                const std::vector<std::pair<NodeId, std::string>>& nodes, long self)
{
    std::error_code ec;
    fs::directory_iterator it(proc, ec);
    if (ec) return std::nullopt;
    std::vector<Holder> out;
    for (const fs::directory_entry& e : it) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        long pid = std::strtol(name.c_str(), nullptr, 10);
        if (pid == self) continue;
        // A process that is gone, or whose descriptors are hidden, shows none.
        std::vector<bool> holds(nodes.size(), false);
        for (const fs::directory_entry& fd : fs::directory_iterator(e.path() / "fd", ec)) {
            struct stat st;
            if (::stat(fd.path().c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) continue;
            NodeId id{S_ISCHR(st.st_mode), major(st.st_rdev), minor(st.st_rdev)};
            for (size_t i = 0; i < nodes.size(); ++i)
                if (id.is_char == nodes[i].first.is_char && id.number() == nodes[i].first.number()) holds[i] = true;
        }
        ec.clear();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (holds[i]) out.push_back(Holder{pid, field(e.path() / "comm"), nodes[i].second});
    }
    std::stable_sort(out.begin(), out.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return out;
}

void close_all_but(const int (&keep)[4], CloseRange range)
{
    if (!range) range = [](unsigned first, unsigned last, int flags) { return ::close_range(first, last, flags); };
    rlimit lim{};
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < RLIM_INFINITY ? unsigned(lim.rlim_cur)
                                                                                               : 1u << 20;
    auto close_from_to = [&](unsigned first, unsigned last) {
        if (range(first, last, 0) == 0) return;
        for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(int(fd));
    };
    unsigned from = 0;
    for (int k : keep) {
        if (k < 0) continue;
        if (unsigned(k) > from) close_from_to(from, unsigned(k) - 1);
        from = unsigned(k) + 1;
    }
    close_from_to(from, ~0U);
}

bool release_drive(HeldDrive* held, int wait_ms, void (*close_node)(int))
{
    // The block node's close first: the sg node keeps others out while it lasts.
    const int fds[2] = {held->sr_fd, held->sg_fd};
    held->sg_fd = held->sr_fd = -1;
    if (fds[0] < 0 && fds[1] < 0) return true;
    if (!close_node) close_node = [](int fd) { ::close(fd); };
    auto close_nodes = [&] {
        for (int fd : fds)
            if (fd >= 0) close_node(fd);
    };

    // `go` ends once our descriptors are closed, so that the child's are the
    // last; `gone` ends once the child has closed them.
    int go[2], gone[2];
    if (::pipe2(go, O_CLOEXEC) != 0) {
        close_nodes();
        return true;
    }
    Fd go_r(go[0]), go_w(go[1]);
    if (::pipe2(gone, O_CLOEXEC) != 0) {
        close_nodes();
        return true;
    }
    Fd gone_r(gone[0]), gone_w(gone[1]);
    // No fork handlers: this may run in a crash handler.
    pid_t child = ::_Fork();
    if (child < 0) {
        close_nodes();
        return true;
    }
    if (child == 0) {
        // Only the nodes and its pipe ends stay with the child: a pipe to the
        // user's terminal or log (standard output and error among them) must
        // not wait for the kernel.
        ::setsid();
        int keep[4] = {fds[0], fds[1], go_r.get(), gone_w.get()};
        std::sort(std::begin(keep), std::end(keep));
        close_all_but(keep);
        char c;
        while (::read(go_r.get(), &c, 1) < 0 && errno == EINTR) {
        }
        close_nodes();
        ::_exit(0);
    }
    go_r = Fd();
    gone_w = Fd();
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    go_w = Fd();
    pollfd p{gone_r.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    // A child still at work is left to finish; init collects it.
    if (ready > 0) ::waitpid(child, nullptr, 0);
    return ready > 0;
}

std::string release_and_say(HeldDrive* held)
{
    std::string node = held->through_sg() ? held->target.drive.sg : held->target.drive.sr;
    if (release_drive(held)) return "";
    return "zorim: the drive does not answer the kernel either; " + node +
           " stays in use until the kernel gives up on it.\n";
}

}  // namespace linux_host
