// The Linux backend's way to the ports: which channels a run opens, the
// checks before it may use them, and giving up root after sudo.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CONST.h"
#include "hw_access.h"
#include "linux_child.h"
#include "case_names.h"

using namespace linux_host;

namespace {

// /proc/ioports of QEMU's pc machine: the IDE controller's legacy resources
// without a driver, and the same after ata_piix has taken them.
const char* const kQemuFree =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0040-0043 : timer0\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c00f : 0000:00:01.1\n";

// The same legacy ranges once ata_piix has taken them: each device entry gets a nested driver
// entry, and the block at c000 is gone, so the listing has ten entries, which ParseIoports counts.
const char* const kQemuPiix =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0170-0177 : 0000:00:01.1\n"
    "    0170-0177 : ata_piix\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "    01f0-01f7 : ata_piix\n"
    "  0376-0376 : 0000:00:01.1\n"
    "    0376-0376 : ata_piix\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "    03f6-03f6 : ata_piix\n"
    "0cf8-0cff : PCI conf1\n";

// Builds an argv-style array of pointers into the strings' own buffers, ended by a null pointer as
// main's argv is; `args` must outlive the result and must not change size meanwhile.
std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// ---- channels ------------------------------------------------------------------

struct ArgsCase {
    // The test puts "zorim" in front before the call.
    std::vector<std::string> args;  // without the program name
    // Channel base ports the run may open, in the order they are expected back.
    std::vector<uint16_t> channels;
};

class ChannelsForArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ChannelsForArgs, AreTheOnesTheRunMayTouch)
{
    // argc counts the program name, so {"/1"} becomes argc 2 with argv[0] "zorim".
    std::vector<std::string> args{"zorim"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv = argv_of(args);
    EXPECT_EQ(channels_for_args(int(args.size()), argv.data()), GetParam().channels);
}

// Only a lone "/A" searches both channels; a lowercase "/a", "/A" with a file, "/8", a bare "/" or
// no switch at all fall back to the default 0x170, while "/3xyz" still counts as "/3".
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ChannelsForArgs,
    ::testing::Values(ArgsCase{{}, {0x1F0, 0x170}},                  // search
                      ArgsCase{{"/A"}, {0x1F0, 0x170}},              // automatic search
                      ArgsCase{{"/a"}, {0x170}},                     // not "/A": default row
                      ArgsCase{{"/A", "FW.HEX"}, {0x170}},           // "/A" only searches alone
                      ArgsCase{{"/1"}, {0x1F0}}, ArgsCase{{"/3xyz"}, {0x170}},
                      ArgsCase{{"/4"}, {0x168}}, ArgsCase{{"/5", "/T", "FW.HEX"}, {0x1E0}},
                      ArgsCase{{"/7"}, {0x120}}, ArgsCase{{"/8"}, {0x170}}, ArgsCase{{"/"}, {0x170}},
                      ArgsCase{{"FW.HEX"}, {0x170}}),
    [](const auto& i) { return case_names::args(i.param.args); });

TEST(ChannelPorts, AlternateStatusOnlyForTheFirstTwoChannels)
{
    // Turns the PortRange list into (first, count) pairs so whole lists compare with EXPECT_EQ.
    auto pairs = [](uint16_t base) {
        std::vector<std::pair<int, int>> v;
        for (PortRange r : channel_ports(base)) v.emplace_back(r.first, r.count);
        return v;
    };
    using V = std::vector<std::pair<int, int>>;
    EXPECT_EQ(pairs(0x1F0), (V{{0x1F0, 8}, {0x3F6, 1}}));
    EXPECT_EQ(pairs(0x170), (V{{0x170, 8}, {0x376, 1}}));
    // A channel past the second gets only its eight-port block, with no alternate status port.
    EXPECT_EQ(pairs(0x1E0), (V{{0x1E0, 8}}));
    EXPECT_EQ(channel_label(0x170), "the secondary channel (ports 0x170-0x177 and 0x376)");
    EXPECT_EQ(channel_label(0x110), "the fifth channel (ports 0x110-0x117)");
}

// ---- /proc/ioports -------------------------------------------------------------

struct ClaimCase {
    // Used as the test's name suffix.
    const char* name;
    std::string ioports;
    uint16_t base;
    // Driver name expected to own the channel.
    std::string owner;   // empty: no claim
    // Device address of the entry above the driver; empty when the driver sits at the top level.
    std::string device;
};

class FindClaim : public ::testing::TestWithParam<ClaimCase> {};

// Entries named only by a PCI address, as in kQemuFree, are resources and no claim; a driver name
// anywhere on the channel's ports is.
TEST_P(FindClaim, SeesDriversButNotResourceEntries)
{
    const ClaimCase& c = GetParam();
    std::optional<Claim> claim = find_claim(parse_ioports(c.ioports), c.base);
    if (c.owner.empty()) {
        // The streamed message runs only if the expectation fails, which is exactly when the
        // optional holds a value.
        EXPECT_FALSE(claim.has_value()) << claim->owner;
    } else {
        // ASSERT returns before an empty optional could be dereferenced below.
        ASSERT_TRUE(claim.has_value());
        EXPECT_EQ(claim->owner, c.owner);
        EXPECT_EQ(claim->device, c.device);
    }
}

// 0x3F6 is the primary channel's alternate status port, so pata_amd on it claims 0x1F0 but not
// 0x170. Under deeper nesting the first driver below the device entry wins: libata, not pata_via.
INSTANTIATE_TEST_SUITE_P(
    Listings, FindClaim,
    ::testing::Values(
        ClaimCase{"no_driver_primary", kQemuFree, 0x1F0, "", ""},
        ClaimCase{"no_driver_secondary", kQemuFree, 0x170, "", ""},
        ClaimCase{"piix_primary", kQemuPiix, 0x1F0, "ata_piix", "0000:00:01.1"},
        ClaimCase{"piix_secondary", kQemuPiix, 0x170, "ata_piix", "0000:00:01.1"},
        ClaimCase{"alt_status_only", "0000-0cf7 : PCI Bus 0000:00\n  03f6-03f6 : pata_amd\n", 0x1F0, "pata_amd", ""},
        ClaimCase{"alt_status_other_channel", "  03f6-03f6 : pata_amd\n", 0x170, "", ""},
        ClaimCase{"old_ide_driver", "01f0-01f7 : ide0\n", 0x1F0, "ide0", ""},
        // Neighbours that end or begin right beside the channel are no claim.
        ClaimCase{"neighbour_below", "0168-016f : pata_legacy\n01f8-01ff : other\n", 0x170, "", ""},
        ClaimCase{"neighbour_above", "0178-017f : other\n0377-0377 : other\n", 0x170, "", ""},
        ClaimCase{"third_channel", "0168-016f : pata_legacy\n", 0x168, "pata_legacy", ""},
        ClaimCase{"deeper_nesting",
                  "0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : 0000:00:1f.1\n    0170-0177 : libata\n"
                  "      0170-0177 : pata_via\n",
                  0x170, "libata", "0000:00:1f.1"}),
    [](const ::testing::TestParamInfo<ClaimCase>& i) { return std::string(i.param.name); });

TEST(ParseIoports, KeepsNestingAndNames)
{
    std::vector<IoportsEntry> e = parse_ioports(kQemuPiix);
    // kQemuPiix has ten lines and each becomes one entry, in listing order.
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e[2].first, 0x170u);
    EXPECT_EQ(e[2].last, 0x177u);
    EXPECT_EQ(e[2].name, "ata_piix");
    // Parent is the index of the enclosing entry: entry 2 lies inside entry 1, which lies inside
    // entry 0.
    EXPECT_EQ(e[2].parent, 1);
    EXPECT_EQ(e[1].parent, 0);
    // Entry 9 follows an entry nested two deep yet gets -1, so indentation decides the parent, not
    // the previous entry.
    EXPECT_EQ(e[9].parent, -1);  // back at the top after a deeper entry
}

TEST(ParseIoports, AddressesHiddenFromUnprivilegedReaders)
{
    // Ranges all read 0000-0000, or there are no entries at all: either way the addresses cannot
    // be trusted as shown.
    EXPECT_TRUE(addresses_hidden(parse_ioports("0000-0000 : PCI Bus 0000:00\n  0000-0000 : ata_piix\n")));
    EXPECT_TRUE(addresses_hidden(parse_ioports("")));
    EXPECT_FALSE(addresses_hidden(parse_ioports(kQemuFree)));
}

TEST(LockdownMode, IsTheBracketedWord)
{
    // The active mode is the word inside brackets, wherever it stands; with no brackets the result
    // is empty.
    EXPECT_EQ(lockdown_mode("none [integrity] confidentiality\n"), "integrity");
    EXPECT_EQ(lockdown_mode("[none] integrity confidentiality\n"), "none");
    EXPECT_EQ(lockdown_mode(""), "");
}

// ---- opening the ports ---------------------------------------------------------

class FakeSystem : public System {
public:
    // Records every request in call order and answers each with the one configured error.
    int ioperm(uint16_t first, uint16_t count) override
    {
        opened.emplace_back(first, count);
        return ioperm_error;
    }
    // A path missing from `files` reads as a failure, so a case can remove any file the backend
    // looks at.
    bool read_file(const char* path, std::string* text) override
    {
        auto f = files.find(path);
        if (f == files.end()) return false;
        *text = f->second;
        return true;
    }
    bool has_rawio() override { return rawio; }

    // An errno value such as EPERM or ENOSYS; 0 lets every ioperm call succeed.
    int ioperm_error = 0;
    bool rawio = true;
    // By default the listing shows no driver on either channel, so opening succeeds.
    std::map<std::string, std::string> files{{"/proc/ioports", kQemuFree}};
    std::vector<std::pair<int, int>> opened;
};

TEST(OpenChannelPorts, OpensExactlyTheChannelsPorts)
{
    FakeSystem sys;
    // Opening 0x1F0 and 0x170 while no driver holds them yields status 0 and four ioperm calls.
    Outcome o = open_channel_ports({0x1F0, 0x170}, sys);
    EXPECT_EQ(o.status, 0) << o.message;
    // Each channel's eight-port block comes right before its alternate status port, channel by
    // channel in the order given.
    EXPECT_EQ(sys.opened, (std::vector<std::pair<int, int>>{{0x1F0, 8}, {0x3F6, 1}, {0x170, 8}, {0x376, 1}}));
}

struct RefusalCase {
    const char* name;
    int ioperm_error;
    bool rawio;
    std::map<std::string, std::string> files;
    int status;
    // Pieces of text that must each appear somewhere in the message.
    std::vector<std::string> says;  // what the message must tell the user
};

class OpenRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OpenRefusal, EndsWithAClearMessage)
{
    const RefusalCase& c = GetParam();
    FakeSystem sys;
    sys.ioperm_error = c.ioperm_error;
    sys.rawio = c.rawio;
    sys.files = c.files;
    // Every case opens only the secondary channel, so messages name it.
    Outcome o = open_channel_ports({0x170}, sys);
    EXPECT_EQ(o.status, c.status);
    for (const std::string& s : c.says) EXPECT_NE(o.message.find(s), std::string::npos) << s << "\n" << o.message;
    // The message must end with a line end.
    EXPECT_EQ(o.message.back(), '\n');
}

using Files = std::map<std::string, std::string>;

// EPERM without raw I/O means not root; EPERM with raw I/O points at lockdown, named when its file
// reads; ENOSYS means no ioperm in the kernel. Even when ioperm succeeds, a driver in
// /proc/ioports, hidden addresses or no listing at all still refuse the run.
INSTANTIATE_TEST_SUITE_P(
    Causes, OpenRefusal,
    ::testing::Values(
        RefusalCase{"not_root", EPERM, false, {}, EXIT_PORTS, {"secondary channel", "needs root", "sudo"}},
        RefusalCase{"lockdown",
                    EPERM,
                    true,
                    Files{{"/sys/kernel/security/lockdown", "none [integrity] confidentiality\n"}},
                    EXIT_PORTS,
                    {"locked down (lockdown=integrity", "Secure Boot", "even to root"}},
        RefusalCase{"lockdown_unknown", EPERM, true, {}, EXIT_PORTS, {"although zorim runs as root", "Secure Boot"}},
        RefusalCase{"no_ioperm_in_kernel", ENOSYS, true, {}, EXIT_PORTS, {"CONFIG_X86_IOPL_IOPERM"}},
        RefusalCase{"driver_owns_channel",
                    0,
                    true,
                    Files{{"/proc/ioports", kQemuPiix}},
                    EXIT_CHANNEL_BUSY,
                    {"secondary channel (ports 0x170-0x177 and 0x376) is in use by the kernel driver ata_piix",
                     "echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind", "rmmod ata_piix"}},
        RefusalCase{"owners_hidden",
                    0,
                    true,
                    Files{{"/proc/ioports", "0000-0000 : PCI Bus 0000:00\n"}},
                    EXIT_PORTS,
                    {"CAP_SYS_ADMIN", "as root"}},
        RefusalCase{"no_proc", 0, true, {}, EXIT_PORTS, {"/proc/ioports"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// ---- sudo ----------------------------------------------------------------------

struct IdCase {
    const char* text;
    // nullopt where the text must be refused.
    std::optional<uint32_t> id;
};

class ParseId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ParseId, TakesPlainDecimalIds) { EXPECT_EQ(parse_id(GetParam().text), GetParam().id); }

// 4294967294 is the largest id taken; one more, any overflow, a sign, a space, a trailing letter,
// empty text or a null pointer are refused. A null text is named "null" in the test's name.
INSTANTIATE_TEST_SUITE_P(Texts, ParseId,
                         ::testing::Values(IdCase{"1000", 1000u}, IdCase{"0", 0u}, IdCase{"4294967294", 4294967294u},
                                           IdCase{"4294967295", std::nullopt},  // -1: "leave unchanged"
                                           IdCase{"99999999999", std::nullopt}, IdCase{"", std::nullopt},
                                           IdCase{"-1", std::nullopt}, IdCase{"12a", std::nullopt},
                                           IdCase{" 1000", std::nullopt}, IdCase{nullptr, std::nullopt}),
                         [](const auto& i) { return i.param.text ? case_names::part(i.param.text) : std::string("null"); });

// The child runs as root, so a refused drop must leave it root: the malformed group "x" gives
// EXIT_PORTS with the effective user still 0.
TEST(DropSudoRights, MalformedIdsAreRefusedAsRoot)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // In a child, so the test process itself never loses root.
    Child child([](const LinuxOptions&) {
        Outcome o = drop_sudo_rights("1000", "x", nullptr);
        _exit(o.status == EXIT_PORTS && geteuid() == 0 ? 0 : 1);
    });
    EXPECT_EQ(child.finish(), 0);
}

TEST(DropSudoRights, BecomesTheSudoUserForGood)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // A file only root may read.
    char path[] = "/tmp/zorim-drop-XXXXXX";
    // A file owned by root with mode 0600, which the dropped user must fail to open with EACCES.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    chmod(path, 0600);

    // The lambda takes `path` by reference; after the fork the child has its own copy of that
    // memory.
    Child child([&](const LinuxOptions&) {
        Outcome o = drop_sudo_rights("65534", "65533", nullptr);
        gid_t groups[4];
        int n = getgroups(4, groups);
        // Exactly one group, the new group id: root's supplementary groups are gone. setuid(0)
        // must fail, so no saved root id remains to return to.
        bool ok = o.status == 0 && getuid() == 65534 && geteuid() == 65534 && getgid() == 65533 &&
                  getegid() == 65533 && n == 1 && groups[0] == 65533 && setuid(0) != 0 &&
                  open(path, O_RDONLY) < 0 && errno == EACCES;
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(child.finish(), 0);
    unlink(path);
}

// The user's own groups come along: a firmware file that the user may read
// through a supplementary group opens after the drop. The user and its
// groups are those of a user database bound over /etc in a mount namespace
// of the child's own.
TEST(DropSudoRights, TheUsersSupplementaryGroupsSurvive)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    char dir[] = "/tmp/zorim-groups-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp makes the directory 0700; the dropped user must pass through it to reach FW.HEX.
    chmod(dir, 0755);
    const std::string d = dir;
    // fwuser and other share id 65530. With SUDO_USER unset or naming root, the firmware group is
    // still expected, so the name found for 65530 must be fwuser, the first entry.
    std::ofstream(d + "/passwd") << "root:x:0:0::/root:/bin/sh\n"
                                    "fwuser:x:65530:65531::/nonexistent:/bin/false\n"
                                    "other:x:65530:65529::/nonexistent:/bin/false\n";
    std::ofstream(d + "/group") << "root:x:0:\nfwuser:x:65531:\nfirmware:x:65532:fwuser\n";
    std::ofstream(d + "/FW.HEX") << ":00000001FF\n";
    // Readable only by root and group 65532 (mode 0640), so only the firmware group lets the user
    // in.
    ASSERT_EQ(chown((d + "/FW.HEX").c_str(), 0, 65532), 0);
    chmod((d + "/FW.HEX").c_str(), 0640);

    // SUDO_USER names the user when it is the user's name; otherwise the
    // user id's own name counts.
    for (const char* sudo_user : {"fwuser", static_cast<const char*>(nullptr), "root"}) {
        Child child([&](const LinuxOptions&) {
            // A private mount namespace, made recursively private so the bind mounts reach no
            // other process; status 77 marks that this system cannot do it.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount((d + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                mount((d + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                _exit(77);
            Outcome o = drop_sudo_rights("65530", "65531", sudo_user);
            gid_t groups[8];
            int n = getgroups(8, groups);
            // getgroups returns -1 on error; max with 0 keeps the search range empty then.
            bool in_firmware = std::find(groups, groups + std::max(n, 0), gid_t(65532)) != groups + std::max(n, 0);
            int fd = open((d + "/FW.HEX").c_str(), O_RDONLY);
            _exit(o.status == 0 && getuid() == 65530 && getgid() == 65531 && in_firmware && fd >= 0 ? 0 : 1);
        });
        int st = child.finish();
        // 77 only comes from a failed namespace setup, so the test is skipped rather than failed.
        if (st == 77) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(st, 0) << "SUDO_USER " << (sudo_user ? sudo_user : "(none)");
    }
    std::filesystem::remove_all(d);
}

// Needs no root: missing variables, or ids of 0, leave the process as it is with status 0.
TEST(DropSudoRights, NothingToDoWithoutSudoOrForRoot)
{
    Child child([](const LinuxOptions&) {
        uid_t before = geteuid();
        bool ok = drop_sudo_rights(nullptr, nullptr, nullptr).status == 0 &&
                  drop_sudo_rights("0", "0", nullptr).status == 0 &&
                  geteuid() == before;
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(child.finish(), 0);
}

// fs.suid_dumpable at 2 while it lives, where it can be set: the kernel's own
// reset at the change of user then leaves the process dumpable (by root), so
// only the program's own clearing makes it undumpable.
class SuidDumpable {
public:
    // Reads the old value first and writes only if that worked; set_ records whether the write
    // succeeded as well.
    explicit SuidDumpable(const char* value)
    {
        std::ifstream(kPath) >> old_;
        // The stream's state after the write gives its success as a bool.
        set_ = !old_.empty() && std::ofstream(kPath) << value;
    }
    ~SuidDumpable()
    {
        // Puts the old value back only when this object changed it.
        if (set_) std::ofstream(kPath) << old_;
    }
    bool set() const { return set_; }

private:
    static constexpr const char* kPath = "/proc/sys/fs/suid_dumpable";
    std::string old_;
    bool set_ = false;
};

TEST(DropSudoRights, LeavesTheProcessUndumpable)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    SuidDumpable two("2");
    // Only a warning: the test still runs, with the kernel's own reset enough to pass it.
    if (!two.set()) std::cerr << "fs.suid_dumpable cannot be set here; the kernel's reset alone may pass\n";
    // Both with and without raw I/O kept, the dropped process must end up undumpable.
    for (bool keep_rawio : {false, true}) {
        Child child([&](const LinuxOptions&) {
            Outcome o = drop_sudo_rights("65534", "65533", nullptr, keep_rawio);
            _exit(o.status == 0 && getuid() == 65534 && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
        });
        EXPECT_EQ(child.finish(), 0) << "keep_rawio " << keep_rawio;
    }
}

// Only sudo's own variables count: a process whose real user is not root (a
// set-user-ID start) could name any user in them.
TEST(DropSudoRights, SudoVariablesCountOnlyWhenTheRealUserIsRoot)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // In a process whose real user is root, a non-zero id means a drop; "0" or no variable means
    // none.
    EXPECT_TRUE(sudo_will_drop("65534"));
    EXPECT_FALSE(sudo_will_drop("0"));
    EXPECT_FALSE(sudo_will_drop(nullptr));
    Child child([](const LinuxOptions&) {
        // Real user 1000 with effective and saved user root, as a set-user-ID start leaves it.
        if (setresuid(1000, 0, 0) != 0) _exit(2);
        bool will = sudo_will_drop("65534");
        Outcome o = drop_sudo_rights("65534", "65533", nullptr);
        // The sudo variables are ignored there: status 0, yet real user 1000, effective user 0 and
        // group 0 all stay unchanged.
        bool ok = !will && o.status == 0 && getuid() == 1000 && geteuid() == 0 && getgid() == 0;
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(child.finish(), 0);
}

}  // namespace
