#include "sg_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "CONST.h"

namespace fs = std::filesystem;

namespace linux_host {

namespace {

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
            if (holds[i]) out.push_back(Holder{pid, shown_field((e.path() / "comm").string()), nodes[i].second});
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
