// Taking a drive that the kernel drives for a run, on fake sysfs trees in a
// temporary directory: the refusals, the other holders, the way into /dev and
// the release.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "CONST.h"
#include "linux_fake_sysfs.h"
#include "passthru_rows.h"
#include "sg_hold.h"

using namespace linux_host;
namespace fs = std::filesystem;

namespace {

using linux_fake::FakeSysfs;
using linux_fake::kPiix;
using linux_fake::ThreeDevices;

// Nodes as fstat shows them, finds and opens as scripted. Every descriptor
// it hands out is a real one (of /dev/null), so that leaks show.
class FakeNodes : public NodeSystem {
public:
    std::map<std::string, NodeId> nodes;        // what each name leads to
    std::map<std::string, int> find_errors;     // errno of finding a name
    std::map<std::string, int> open_errors;     // errno of opening its device
    std::function<void(const std::string&)> on_open;  // runs as a name's device is opened
    std::optional<std::vector<Holder>> others = std::vector<Holder>{};  // what holders() finds
    std::vector<std::vector<std::pair<NodeId, std::string>>> asked;     // what holders() was asked
    std::vector<std::pair<std::string, int>> opened;
    std::vector<int> handed_out;
    bool rawio = true;

    ~FakeNodes() override
    {
        for (int fd : handed_out)
            if (fcntl(fd, F_GETFD) >= 0) ::close(fd);
    }
    int find_node(const std::string& path) override
    {
        if (find_errors.count(path)) return -find_errors[path];
        if (!nodes.count(path)) return -ENOENT;
        return hand_out(path, nodes[path]);
    }
    int node_id(int fd, NodeId* id) override
    {
        auto it = ids_.find(fd);
        if (it == ids_.end()) return EBADF;
        if (it->second.major == 0) return ENODEV;
        *id = it->second;
        return 0;
    }
    int open_found(int found, int flags) override
    {
        std::string path = names_.at(found);
        opened.emplace_back(path, flags);
        if (on_open) on_open(path);
        if (open_errors.count(path)) return -open_errors[path];
        return hand_out(path, nodes[path]);
    }
    bool has_rawio() override { return rawio; }
    std::optional<std::vector<Holder>> holders(const std::vector<std::pair<NodeId, std::string>>& n) override
    {
        asked.push_back(n);
        return others;
    }

    // Descriptors of ours still open.
    std::vector<int> open_fds() const
    {
        std::vector<int> out;
        for (int fd : handed_out)
            if (fcntl(fd, F_GETFD) >= 0) out.push_back(fd);
        return out;
    }

private:
    int hand_out(const std::string& path, const NodeId& id)
    {
        int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        handed_out.push_back(fd);
        ids_[fd] = id;
        names_[fd] = path;
        return fd;
    }
    std::map<int, NodeId> ids_;
    std::map<int, std::string> names_;
};

struct HoldCase {
    const char* name;
    const char* path;
    int status;
    const char* says;
    std::vector<std::string> opened;  // in order
    std::function<void(FakeNodes&, FakeSysfs&)> setup = {};
    bool through_sg = false;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HoldDrive : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldDrive, TakesBothNodesOrRefusesBeforeAnyCommand)
{
    const HoldCase& c = GetParam();
    ThreeDevices sys;
    // A TALVORN drive whose block driver did not take it: an sg node only.
    sys.add("host7/target7:0:0", "7:0:0:0", 5, "TALVORN", "DVD-ROM QX-7720", "1.00", "sg3", "");
    sys.other_node(kPiix + "/ata2/host1/target1:0:0/1:0:0:0", "250:1");
    FakeNodes nodes;
    nodes.nodes = {{"/dev/sg0", {true, 21, 0}},  {"/dev/sg1", {true, 21, 1}},   {"/dev/sr0", {false, 11, 0}},
                   {"/dev/sr1", {false, 11, 1}}, {"/dev/sda", {false, 8, 0}},   {"/dev/cdrom", {false, 11, 0}},
                   {"/dev/tty0", {true, 4, 0}},  {"/dev/sg3", {true, 21, 3}},   {"/dev/shm/x", {false, 0, 0}},
                   {"/dev/bsg/1:0:0:0", {true, 250, 1}}};
    if (c.setup) c.setup(nodes, sys);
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
    std::vector<int> still_open = nodes.open_fds();
    if (c.status != 0) {
        EXPECT_TRUE(still_open.empty()) << "a refusal left descriptors open";
        return;
    }
    // Other holders are looked for once the nodes are open, by their numbers.
    ASSERT_EQ(nodes.asked.size(), 1u);
    std::vector<std::string> asked;
    for (auto& [id, name] : nodes.asked[0]) {
        asked.push_back(name);
        EXPECT_EQ(id.number(), nodes.nodes[name].number()) << name;
        EXPECT_EQ(id.is_char, nodes.nodes[name].is_char) << name;
    }
    EXPECT_EQ(asked, c.opened);
    // Exactly the nodes opened, each held.
    std::vector<int> held_fds;
    for (int fd : {held.sr_fd, held.sg_fd})
        if (fd >= 0) held_fds.push_back(fd);
    std::sort(held_fds.begin(), held_fds.end());
    EXPECT_EQ(still_open, held_fds);
    EXPECT_EQ(held_fds.size(), c.opened.size());
    EXPECT_EQ(held.through_sg(), c.through_sg);
    EXPECT_EQ(held.command_fd(), c.through_sg ? held.sg_fd : held.sr_fd);
    release_drive(&held);
    EXPECT_TRUE(nodes.open_fds().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldDrive,
    ::testing::Values(
        HoldCase{"sg_node", "/dev/sg1", 0, "", {"/dev/sr0", "/dev/sg1"}},
        HoldCase{"block_node", "/dev/sr0", 0, "", {"/dev/sr0", "/dev/sg1"}},
        HoldCase{"link_to_block", "/dev/cdrom", 0, "", {"/dev/cdrom", "/dev/sg1"}},
        HoldCase{"block_only", "/dev/sr1", 0, "", {"/dev/sr1"}},
        HoldCase{"sg_only", "/dev/sg3", 0, "", {"/dev/sg3"}, {}, true},
        HoldCase{"disk_block", "/dev/sda", EXIT_NOT_CD, "is a disk", {}},
        HoldCase{"not_scsi", "/dev/tty0", EXIT_NOT_CD, "not a SCSI device", {}},
        HoldCase{"not_a_node", "/dev/shm/x", EXIT_NOT_CD, "is not a device node", {}},
        HoldCase{"outside_dev", "/dev/../tmp/link", EXIT_NOT_CD, "does not lead to a device node in /dev", {},
                 [](FakeNodes& n, FakeSysfs&) { n.find_errors["/dev/../tmp/link"] = EXDEV; }},
        HoldCase{"link_swapped", "/dev/cdrom", EXIT_NOT_CD, "changed while it was being opened", {},
                 [](FakeNodes& n, FakeSysfs&) { n.find_errors["/dev/cdrom"] = ELOOP; }},
        HoldCase{"sibling_number_differs", "/dev/sg1", EXIT_NOT_CD,
                 "/dev/sr0 is not the node that sysfs shows for this drive (device b 11:5, sysfs: b 11:0)", {},
                 [](FakeNodes& n, FakeSysfs&) { n.nodes["/dev/sr0"] = {false, 11, 5}; }},
        HoldCase{"sibling_of_another_kind", "/dev/sr0", EXIT_NOT_CD, "(device b 21:1, sysfs: c 21:1)", {},
                 [](FakeNodes& n, FakeSysfs&) { n.nodes["/dev/sg1"] = {false, 21, 1}; }},
        HoldCase{"other_node_of_the_drive", "/dev/bsg/1:0:0:0", EXIT_NOT_CD, "neither the sg node nor the block node",
                 {}},
        // Between the check in sysfs and the open, the drive was unplugged
        // and another device took its sg node's number.
        HoldCase{"hot_plug_took_the_number", "/dev/sg1", EXIT_NOT_CD, "the drive of /dev/sg1 changed while it was being"
                 " opened", {"/dev/sr0", "/dev/sg1"},
                 [](FakeNodes& n, FakeSysfs& sys) {
                     n.on_open = [&sys](const std::string& path) {
                         if (path != "/dev/sg1") return;
                         fs::remove(fs::path(sys.root()) / "dev/char/21:1");
                         fs::remove(fs::path(sys.root()) / "class/scsi_generic/sg1");
                         sys.add("pci0000:00/0000:00:1d.0/usb2/2-2/2-2:1.0/host8/target8:0:0", "8:0:0:0", 5, "ACME",
                                 "DVD-RW", "9.99", "sg1", "");
                     };
                 }},
        HoldCase{"held_by_other_processes", "/dev/sg1", EXIT_IN_USE,
                 "other programs have the drive open; any of them could send it commands during the update:\n"
                 "         pid 812 (udisksd) has /dev/sr0 open\n"
                 "         pid 4711 (cat) has /dev/sg1 open\n"
                 "       End them",
                 {"/dev/sr0", "/dev/sg1"},
                 [](FakeNodes& n, FakeSysfs&) {
                     n.others = std::vector<Holder>{{812, "udisksd", "/dev/sr0"}, {4711, "cat", "/dev/sg1"}};
                 }},
        HoldCase{"no_process_tree", "/dev/sr0", EXIT_PORTS, "cannot read /proc", {"/dev/sr0", "/dev/sg1"},
                 [](FakeNodes& n, FakeSysfs&) { n.others = std::nullopt; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusals shared with Windows, as the nodes give them.
HoldCase linux_hold(const passthru_rows::HoldRow& r)
{
    using passthru_rows::Refusal;
    switch (r.says) {
    case Refusal::no_such_drive: return {r.name, "/dev/sg7", r.status, "/dev/sg7 does not exist", {}};
    case Refusal::no_rights:
        return {r.name, "/dev/sg1", r.status, "need root (or the CAP_SYS_RAWIO", {},
                [](FakeNodes& n, FakeSysfs&) { n.rawio = false; }};
    case Refusal::open_elsewhere:
        return {r.name, "/dev/sg1", r.status, "/dev/sr0 is in use: a disc in it is mounted", {"/dev/sr0"},
                [](FakeNodes& n, FakeSysfs&) { n.open_errors["/dev/sr0"] = EBUSY; }};
    case Refusal::locked_elsewhere:
        return {r.name, "/dev/sr0", r.status, "/dev/sg1 is in use by another program", {"/dev/sr0", "/dev/sg1"},
                [](FakeNodes& n, FakeSysfs&) { n.open_errors["/dev/sg1"] = EBUSY; }};
    case Refusal::not_a_cd: return {r.name, "/dev/sg0", r.status, "is a disk, not a CD/DVD drive", {}};
    }
    return {};
}

INSTANTIATE_TEST_SUITE_P(Shared, HoldDrive,
                         ::testing::ValuesIn(passthru_rows::mapped<HoldCase>(passthru_rows::kHoldRows, linux_hold)),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HoldDrive, PermissionAndOtherOpenFailuresSayWhich)
{
    ThreeDevices sys;
    for (auto [err, says] : {std::pair{EACCES, "no permission to open /dev/sr0"},
                             std::pair{ENOENT, "/dev/sr0 does not exist"},
                             std::pair{EIO, "cannot open /dev/sr0: Input/output error"}}) {
        FakeNodes nodes;
        nodes.nodes = {{"/dev/sg1", {true, 21, 1}}, {"/dev/sr0", {false, 11, 0}}};
        nodes.open_errors["/dev/sr0"] = err;
        HeldDrive held;
        Outcome o = hold_drive("/dev/sg1", sys.root(), nodes, &held);
        EXPECT_EQ(o.status, EXIT_PORTS);
        EXPECT_NE(o.message.find(says), std::string::npos) << o.message;
    }
}

// ---- who else has the drive open ---------------------------------------------------------

// A process tree in a temporary directory: each process's descriptors are
// links to real nodes, which stat shows by kind and number as /proc does
// (/dev/null is c 1:3, /dev/zero c 1:5, /dev/full c 1:7).
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zorim-proc-XXXXXX";
        root_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root_); }
    void process(const std::string& pid, const std::string& comm, const std::map<std::string, std::string>& fds)
    {
        fs::create_directories(fs::path(root_) / pid / "fd");
        std::ofstream(fs::path(root_) / pid / "comm") << comm << "\n";
        for (auto& [fd, target] : fds) fs::create_symlink(target, fs::path(root_) / pid / "fd" / fd);
    }
    std::string root_;
};

TEST_F(FakeProc, FindsTheProcessesThatHoldANodeByItsKindAndNumber)
{
    if (!fs::exists("/dev/null") || !fs::exists("/dev/full") || !fs::exists("/dev/zero")) GTEST_SKIP();
    process("812", "udisksd", {{"3", "/dev/null"}, {"7", "/dev/null"}});  // two descriptors, one node
    process("4711", "c\x1b[2Jat", {{"0", "/dev/full"}, {"1", "/dev/null"}});
    process("90", "zorim", {{"4", "/dev/full"}});                        // ourselves
    process("300", "editor", {{"3", root_ + "/812/comm"}});                // a file
    process("301", "reader", {{"3", "/dev/zero"}});                        // c 1:5, and the node is b 1:5
    process("302", "gone", {{"3", root_ + "/nosuch"}});                   // ended meanwhile
    fs::create_directories(fs::path(root_) / "303");                      // descriptors hidden
    fs::create_directories(fs::path(root_) / "sys");
    fs::create_symlink("90", fs::path(root_) / "self");

    std::vector<std::pair<NodeId, std::string>> nodes = {
        {{true, 1, 3}, "/dev/sg1"}, {{true, 1, 7}, "/dev/sr0"}, {{false, 1, 5}, "/dev/sr9"}};
    std::optional<std::vector<Holder>> found = find_holders(root_, nodes, 90);
    ASSERT_TRUE(found.has_value());
    std::vector<std::string> got;
    for (const Holder& h : *found) got.push_back(std::to_string(h.pid) + " " + h.command + " " + h.node);
    EXPECT_EQ(got,
              (std::vector<std::string>{"812 udisksd /dev/sg1", "4711 c.[2Jat /dev/sg1", "4711 c.[2Jat /dev/sr0"}));

    EXPECT_FALSE(find_holders(root_ + "/nosuch", nodes, 90).has_value());
}

// ---- finding a node below /dev ---------------------------------------------------------

// A stand-in for /dev in a temporary directory, with a place outside it.
class DevTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zorim-dev-XXXXXX";
        top_ = mkdtemp(tmpl);
        dev_ = top_ + "/dev";
        fs::create_directories(dev_ + "/shm");
        fs::create_directories(dev_ + "/disk/by-id");
        fs::create_directories(top_ + "/outside");
        std::ofstream(dev_ + "/sr0") << "";
        std::ofstream(top_ + "/outside/secret") << "";
        fs::create_symlink("sr0", dev_ + "/cdrom");
        fs::create_symlink("../../sr0", dev_ + "/disk/by-id/ata-QEMU");
        fs::create_symlink(dev_ + "/sr0", dev_ + "/cdrom-absolute");
        fs::create_symlink(top_ + "/outside/secret", dev_ + "/shm/link");
    }
    void TearDown() override { fs::remove_all(top_); }

    // 0 when the name leads to dev/sr0, else the -errno of find_below.
    int find(const std::string& path, const std::function<void()>& between = {})
    {
        int fd = find_below(dev_, path, between);
        if (fd < 0) return fd;
        struct stat got, want;
        bool same = fstat(fd, &got) == 0 && stat((dev_ + "/sr0").c_str(), &want) == 0 && got.st_ino == want.st_ino;
        close(fd);
        return same ? 0 : 1;
    }

    std::string top_, dev_;
};

TEST_F(DevTree, NamesThatLeadIntoDevAreFoundThoseThatLeaveItAreNot)
{
    struct Case {
        std::string path;
        int want;
    };
    for (const Case& c : {Case{dev_ + "/sr0", 0}, Case{dev_ + "/cdrom", 0}, Case{dev_ + "/cdrom-absolute", 0},
                          Case{dev_ + "/disk/by-id/ata-QEMU", 0}, Case{dev_ + "/shm/../sr0", 0},
                          Case{dev_ + "/../outside/secret", -EXDEV}, Case{dev_ + "/shm/link", -EXDEV},
                          Case{dev_, -EXDEV}, Case{dev_ + "/nosuch", -ENOENT}})
        EXPECT_EQ(find(c.path), c.want) << c.path;
}

TEST_F(DevTree, ALinkSwappedInAfterTheNameWasResolvedIsNotFollowed)
{
    // The last component, and a directory on the way, become links out of dev.
    EXPECT_EQ(find(dev_ + "/cdrom",
                   [&] {
                       fs::remove(dev_ + "/sr0");
                       fs::create_symlink(top_ + "/outside/secret", dev_ + "/sr0");
                   }),
              -ELOOP);
    fs::create_directories(dev_ + "/bus");
    std::ofstream(dev_ + "/bus/sr0") << "";
    EXPECT_EQ(find(dev_ + "/bus/sr0",
                   [&] {
                       fs::remove_all(dev_ + "/bus");
                       fs::create_directory_symlink(top_ + "/outside", dev_ + "/bus");
                       std::ofstream(top_ + "/outside/sr0") << "";
                   }),
              -ELOOP);
}

// The drive's nodes stand in as socket pairs: the node's last close, done in
// the releasing child, waits until its peer sends a byte, as the block node's
// last close waits for a drive that has stopped answering.
class Release : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int* pair : {sg_, sr_}) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        held_.sg_fd = sg_[0];
        held_.sr_fd = sr_[0];
    }
    void TearDown() override
    {
        for (int* pair : {sg_, sr_}) ::close(pair[1]);
    }
    // The drive answers: the pending closes go through.
    void answer()
    {
        for (int* pair : {sg_, sr_}) ASSERT_EQ(::write(pair[1], "x", 1), 1);
    }
    // Whether the node's last descriptor is closed, waiting up to `ms`.
    bool closed(int* pair, int ms)
    {
        pollfd p{pair[1], POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 && (p.revents & POLLHUP);
    }
    static void close_when_answered(int fd)
    {
        char c;
        while (::read(fd, &c, 1) < 0 && errno == EINTR) {
        }
        ::close(fd);
    }
    static bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

    int sg_[2] = {-1, -1}, sr_[2] = {-1, -1};
    HeldDrive held_;
};

TEST_F(Release, ADriveThatAnswersIsReleasedBeforeTheRunEnds)
{
    answer();
    EXPECT_TRUE(release_drive(&held_, 10000, close_when_answered));
    EXPECT_TRUE(closed(sg_, 0));
    EXPECT_TRUE(closed(sr_, 0));
    EXPECT_FALSE(is_open(sg_[0]) || is_open(sr_[0]));
    EXPECT_EQ(held_.sg_fd, -1);
    EXPECT_EQ(held_.sr_fd, -1);
}

TEST_F(Release, TheBlockNodeIsClosedWhileTheSgNodeStillKeepsOthersOut)
{
    // The sg node could go at once; the block node's close waits for the drive.
    ASSERT_EQ(::write(sg_[1], "x", 1), 1);
    EXPECT_FALSE(release_drive(&held_, 200, close_when_answered));
    EXPECT_FALSE(closed(sr_, 0));
    EXPECT_FALSE(closed(sg_, 0)) << "the sg node was let go while the block node's close still waited";
    ASSERT_EQ(::write(sr_[1], "x", 1), 1);
    EXPECT_TRUE(closed(sr_, 10000));
    EXPECT_TRUE(closed(sg_, 10000));
}

TEST_F(Release, ADriveThatNoLongerAnswersStaysHeldButDoesNotHoldTheRun)
{
    // A pipe to the user's log: it ends with the run, not with the kernel's wait.
    int log[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    EXPECT_FALSE(release_drive(&held_, 100, close_when_answered));
    EXPECT_FALSE(is_open(sg_[0]) || is_open(sr_[0]));
    ::close(log[1]);
    pollfd p{log[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    ::close(log[0]);
    // Still held: nobody else can take the drive before the kernel is done.
    EXPECT_FALSE(closed(sg_, 0));
    EXPECT_FALSE(closed(sr_, 0));
    answer();
    EXPECT_TRUE(closed(sg_, 10000));
    EXPECT_TRUE(closed(sr_, 10000));
}

// Where close_range is missing (kernels before 5.9), the descriptors are
// closed one at a time: none but the kept ones stays open.
TEST(CloseAllBut, WithoutCloseRangeClosesOneAtATime)
{
    for (bool has_close_range : {true, false}) {
        pid_t pid = fork();
        if (pid == 0) {
            int p[6][2];
            for (auto& q : p)
                if (::pipe(q) != 0) _exit(2);
            int keep[4] = {-1, p[1][0], p[3][1], p[5][0]};
            CloseRange missing = [](unsigned, unsigned, int) {
                errno = ENOSYS;
                return -1;
            };
            close_all_but(keep, has_close_range ? nullptr : missing);
            bool ok = true;
            for (int fd = 0; fd < 64; ++fd) {
                bool kept = fd == keep[1] || fd == keep[2] || fd == keep[3];
                ok = ok && (::fcntl(fd, F_GETFD) != -1) == kept;
            }
            _exit(ok ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "close_range " << has_close_range;
    }
}

}  // namespace
