/*
 * Works out which I/O ports a run needs, opens them and refuses a channel that a kernel driver
 * owns, and gives up root when started through sudo. channels_for_args picks the channel bases and
 * channel_ports expands each into port ranges. open_channel_ports then calls ioperm on every range
 * through a System, parses /proc/ioports and looks for a driver entry on those ports. The refusal
 * helpers turn each failure into a message for the user. drop_sudo_rights is separate: it sets the
 * groups, then the group, then the user, optionally keeps CAP_SYS_RAWIO, checks that root cannot
 * be regained and makes the process undumpable.
 */
#include "hw_access.h"

#include <grp.h>
#include <pwd.h>
#include <linux/capability.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "CONST.h"
#include "channels.h"

namespace linux_host {

namespace {

// Pairs a channel base with the word channel_label prints for it; a base missing from
// kChannelNames is called "IDE".
struct ChannelName {
    uint16_t base;
    const char* name;
};

constexpr ChannelName kChannelNames[] = {
    {uint16_t(CH_PRIMARY), "primary"}, {uint16_t(CH_SECONDARY), "secondary"}, {uint16_t(CH_THIRD), "third"},
    {uint16_t(CH_FOURTH), "fourth"},   {uint16_t(CH_FIFTH), "fifth"},         {uint16_t(CH_SIXTH), "sixth"},
};

// A newline plus seven spaces, the width of "zorim: ", so continuation lines start under the first
// line's text.
constexpr const char* kIndent = "\n       ";

std::string hex(uint32_t v)
{
    char buf[16];
    // Upper-case hex with a 0x prefix; 16 bytes hold the longest result, "0xFFFFFFFF", and its
    // terminator.
    std::snprintf(buf, sizeof buf, "0x%X", unsigned(v));
    return buf;
}

// Only the full domain form passes: "0000:00:1f.1" does, while "00:1f.1" fails on its length.
bool is_pci_address(const std::string& s)
{
    // dddd:bb:dd.f
    if (s.size() != 12 || s[4] != ':' || s[7] != ':' || s[10] != '.') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11})
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Entries that describe where a bus or device decodes, not who drives it.
bool is_resource_entry(const std::string& name)
{
    // rfind(prefix, 0) == 0 tests whether the name starts with that prefix.
    return is_pci_address(name) || name.rfind("PCI Bus", 0) == 0 || name.rfind("PCI conf", 0) == 0 ||
           name.rfind("pnp ", 0) == 0;
}

// Explains an ioperm failure by its errno. ENOSYS means no kernel support, and any errno other
// than EPERM is reported through strerror. For EPERM it checks for CAP_SYS_RAWIO, then the
// lockdown mode: a named mode other than "none" blames lockdown, "none" blames a security module,
// and an unreadable mode gives the generic hint.
std::string ioperm_refusal(uint16_t base, int err, System& sys)
{
    std::string head = "zorim: cannot open the ports of " + channel_label(base) + ": ";
    if (err == ENOSYS)
        return head + "this kernel is built without raw port access" + kIndent +
               "(CONFIG_X86_IOPL_IOPERM). Name the drive's node instead (zorim --list shows the" + kIndent +
               "nodes): through the kernel, zorim needs no port.\n";
    if (err != EPERM) return head + std::strerror(err) + ".\n";
    if (!sys.has_rawio())
        return head + "permission denied." + kIndent +
               "Raw port access needs root (or the CAP_SYS_RAWIO capability): run zorim as root, for"
               " example with sudo.\n";
    std::string text, mode;
    if (sys.read_file("/sys/kernel/security/lockdown", &text)) mode = lockdown_mode(text);
    if (!mode.empty() && mode != "none")
        return head + "the kernel is locked down (lockdown=" + mode + ", as Secure Boot sets it)." + kIndent +
               "Lockdown forbids raw port access even to root. Start the machine without Secure Boot" + kIndent +
               "(or with kernel lockdown off) to update a drive.\n";
    if (mode == "none")
        return head + "permission denied although zorim has CAP_SYS_RAWIO." + kIndent +
               "A security module of this system forbids raw port access.\n";
    return head + "permission denied although zorim runs as root." + kIndent +
           "Kernel lockdown (Secure Boot) forbids raw port access even to root;" + kIndent +
           "/sys/kernel/security/lockdown shows whether it is on.\n";
}

std::string claim_refusal(uint16_t base, const Claim& c)
{
    std::string msg = "zorim: " + channel_label(base) + " is in use by the kernel driver " + c.owner;
    if (!c.device.empty()) msg += " (PCI device " + c.device + ")";
    msg += ".";
    msg += kIndent;
    msg += "Two masters on one channel corrupt each other's commands, so zorim leaves it alone.";
    msg += std::string(kIndent) + "Release the channel first, then run zorim again:";
    // The unbind command needs the PCI address, so it is offered only when find_claim found one;
    // rmmod is offered always.
    if (!c.device.empty())
        msg += std::string(kIndent) + "  echo " + c.device + " > /sys/bus/pci/drivers/" + c.owner + "/unbind";
    msg += std::string(kIndent) + "  or unload the driver: rmmod " + c.owner;
    msg += std::string(kIndent) + "This takes every disk on that controller away from Linux: never do it to the"
           " controller" + kIndent + "of a disk in use.\n";
    return msg;
}

class RealSystem : public System {
public:
    int ioperm(uint16_t first, uint16_t count) override
    {
        // The third argument 1 grants access; errno is read straight after the failed call.
        return ::ioperm(first, count, 1) == 0 ? 0 : errno;
    }

    bool read_file(const char* path, std::string* text) override
    {
        std::ifstream in(path);
        if (!in) return false;
        std::ostringstream s;
        s << in.rdbuf();
        *text = s.str();
        return true;
    }

    bool has_rawio() override
    {
        // Bit 17 of the effective capability set.
        std::string status;
        // Without /proc/self/status, or without a CapEff line in it, an effective user id of 0
        // stands in for the capability.
        if (!read_file("/proc/self/status", &status)) return geteuid() == 0;
        size_t at = status.find("CapEff:");
        if (at == std::string::npos) return geteuid() == 0;
        // The offset 7 skips "CapEff:"; strtoull skips the blanks after it and reads the hex mask.
        unsigned long long caps = std::strtoull(status.c_str() + at + 7, nullptr, 16);
        return (caps >> 17) & 1;
    }
};

}  // namespace

std::vector<uint16_t> channels_for_args(int argc, char* const* argv)
{
    // A search happens with no arguments, or with one argument that begins "/A"; anything else
    // names one channel.
    bool search = argc < 2 || (argc == 2 && argv[1][0] == '/' && argv[1][1] == 'A');
    if (!search) return {uint16_t(channel_of_args(argc, argv).address)};
    std::vector<uint16_t> bases;
    for (int16_t id = 1; id <= SEARCH_LAST_ID; ++id) {
        uint16_t base = uint16_t(channel_of_id(id).address);
        // Several ids can share a base, so each base is kept once, in the order it first appears.
        if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
    }
    return bases;
}

std::vector<PortRange> channel_ports(uint16_t base)
{
    std::vector<PortRange> r{{base, 8}};
    // Only the primary and secondary channels get the one extra port at base+0x206, e.g. 0x3F6 for
    // a base of 0x1F0.
    if (base == CH_PRIMARY || base == CH_SECONDARY) r.push_back({uint16_t(base + 0x206), 1});
    return r;
}

std::string channel_label(uint16_t base)
{
    const char* name = "IDE";
    for (const ChannelName& c : kChannelNames)
        if (c.base == base) name = c.name;
    std::string s = std::string("the ") + name + " channel (ports " + hex(base) + "-" + hex(base + 7u);
    if (channel_ports(base).size() > 1) s += " and " + hex(base + 0x206u);
    return s + ")";
}

// Each two spaces of indentation is one nesting level, and open holds the index of the latest
// entry at each level. Lines that don't begin "first-last : " are skipped; used stays 0 when %n
// was not reached.
std::vector<IoportsEntry> parse_ioports(const std::string& text)
{
    std::vector<IoportsEntry> out;
    std::vector<int> open;  // the enclosing entry at each depth
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        unsigned long first, last;
        int used = 0;
        if (std::sscanf(line.c_str() + indent, "%lx-%lx : %n", &first, &last, &used) != 2 || used == 0) continue;
        size_t depth = indent / 2;
        // Cutting open back to depth drops the previous sibling and anything deeper, so its last
        // element is the nearest enclosing entry.
        if (open.size() > depth) open.resize(depth);
        int parent = open.empty() ? -1 : open.back();
        out.push_back(IoportsEntry{uint32_t(first), uint32_t(last), line.substr(indent + size_t(used)), parent});
        // Only an entry exactly one level below the stack top is pushed; an entry that skips a
        // level gets a parent but takes no children.
        if (open.size() == depth) open.push_back(int(out.size() - 1));
    }
    return out;
}

bool addresses_hidden(const std::vector<IoportsEntry>& entries)
{
    // An empty list counts as hidden, so a blank /proc/ioports is refused instead of passing as
    // "no claim".
    if (entries.empty()) return true;
    for (const IoportsEntry& e : entries)
        if (e.first != 0 || e.last != 0) return false;
    return true;
}

std::optional<Claim> find_claim(const std::vector<IoportsEntry>& entries, uint16_t base)
{
    for (const IoportsEntry& e : entries) {
        if (is_resource_entry(e.name)) continue;
        for (const PortRange& r : channel_ports(base)) {
            // Inclusive overlap test: an entry 0170-0177 overlaps the range {0x170, 8}, whose last
            // port is 0x177.
            if (e.first > uint32_t(r.first + r.count - 1) || e.last < r.first) continue;
            Claim c{e.name, ""};
            // Climbs the parent chain to the nearest enclosing entry that is a PCI address; the
            // first overlapping driver entry decides.
            for (int p = e.parent; p >= 0; p = entries[size_t(p)].parent)
                if (is_pci_address(entries[size_t(p)].name)) {
                    c.device = entries[size_t(p)].name;
                    break;
                }
            return c;
        }
    }
    return std::nullopt;
}

std::string lockdown_mode(const std::string& text)
{
    size_t open = text.find('[');
    // If there is no '[', the search for ']' starts at npos, fails, and the result is empty.
    size_t close = text.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return text.substr(open + 1, close - open - 1);
}

System& real_system()
{
    // One RealSystem for the process, built on the first call.
    static RealSystem sys;
    return sys;
}

Outcome open_channel_ports(const std::vector<uint16_t>& bases, System& sys, const ClaimHint& hint)
{
    // Every range is opened before /proc/ioports is read; the first ioperm failure ends the call.
    for (uint16_t base : bases)
        for (const PortRange& r : channel_ports(base))
            if (int err = sys.ioperm(r.first, r.count)) return {EXIT_PORTS, ioperm_refusal(base, err, sys)};

    std::string text;
    if (!sys.read_file("/proc/ioports", &text))
        return {EXIT_PORTS, "zorim: cannot read /proc/ioports to make sure that no kernel driver owns the channel"
                            " (is /proc mounted?).\n"};
    std::vector<IoportsEntry> entries = parse_ioports(text);
    // With the addresses all zero no claim could match, so the run is refused instead of assuming
    // the ports are free.
    if (addresses_hidden(entries))
        return {EXIT_PORTS, "zorim: cannot tell whether a kernel driver owns the channel: /proc/ioports hides the"
                            " port" + std::string(kIndent) + "addresses from processes without CAP_SYS_ADMIN."
                            " Run zorim as root.\n"};
    for (uint16_t base : bases)
        if (std::optional<Claim> c = find_claim(entries, base))
            return {EXIT_CHANNEL_BUSY, claim_refusal(base, *c) + (hint ? hint(base, *c) : "")};
    return {};
}

std::optional<uint32_t> parse_id(const char* text)
{
    // Digits only: empty text, signs and blanks are rejected.
    if (!text || !*text) return std::nullopt;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        v = v * 10 + unsigned(*p - '0');
        // Checked after each digit, so v stays below 2^32 before the multiply and cannot overflow
        // 64 bits.
        if (v >= 0xFFFFFFFFu) return std::nullopt;  // (uid_t)-1 means "no change" to setuid
    }
    return uint32_t(v);
}

namespace {

// After the change of user: CAP_SYS_RAWIO alone, in the effective and
// permitted sets (the kernel checks it on every pass-through command).
bool keep_only_rawio()
{
    // Version 3 uses two 32-bit data words; CAP_TO_INDEX picks the word, and every other
    // capability, including the inheritable set, stays clear.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective = CAP_TO_MASK(CAP_SYS_RAWIO);
    data[CAP_TO_INDEX(CAP_SYS_RAWIO)].permitted = CAP_TO_MASK(CAP_SYS_RAWIO);
    return syscall(SYS_capset, &head, data) == 0;
}

}  // namespace

bool sudo_will_drop(const char* sudo_uid)
{
    // An unparseable SUDO_UID compares as not 0 and yields true; drop_sudo_rights then refuses it
    // with an error.
    return sudo_uid && getuid() == 0 && geteuid() == 0 && parse_id(sudo_uid) != 0u;
}

namespace {

// The user's groups: the primary one and those /etc/group (or the system's
// other user databases) list the user in.
int take_groups(const char* sudo_user, uid_t uid, gid_t gid)
{
    std::string name;
    std::vector<char> buf(16384);
    passwd pw, *found = nullptr;
    // SUDO_USER is used only when it resolves to the same uid; otherwise the name comes from the
    // uid itself.
    if (sudo_user && getpwnam_r(sudo_user, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_uid == uid)
        name = sudo_user;
    else if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        name = pw.pw_name;
    // A user without a name has no groups to list.
    if (name.empty()) return setgroups(1, &gid);
    return initgroups(name.c_str(), gid);
}

}  // namespace

Outcome drop_sudo_rights(const char* sudo_uid, const char* sudo_gid, const char* sudo_user, bool keep_rawio)
{
    // Without SUDO_UID, or when not fully root, it leaves the process unchanged.
    if (!sudo_uid || getuid() != 0 || geteuid() != 0) return {};
    std::optional<uint32_t> uid = parse_id(sudo_uid);
    std::optional<uint32_t> gid = parse_id(sudo_gid);
    if (!uid || !gid)
        return {EXIT_PORTS, std::string("zorim: SUDO_UID/SUDO_GID (\"") + sudo_uid + "\", \"" +
                                (sudo_gid ? sudo_gid : "") + "\") do not name a user; not running on as root.\n"};
    // A sudo user of uid 0 is root already, so nothing changes.
    if (*uid == 0) return {};

    auto fail = [&](const std::string& why) {
        return Outcome{EXIT_PORTS, "zorim: cannot give up root for the sudo user (uid " + std::to_string(*uid) +
                                       ", gid " + std::to_string(*gid) + "): " + why + ".\n"};
    };
    gid_t g = *gid;
    // KEEPCAPS lets the permitted set survive setuid; the effective set is then raised again by
    // keep_only_rawio, and KEEPCAPS is turned off.
    if (keep_rawio && prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0) return fail(std::strerror(errno));
    // Groups and the gid must be set while still root; after setuid those calls would be refused.
    if (take_groups(sudo_user, *uid, g) != 0 || setgid(g) != 0 || setuid(*uid) != 0) return fail(std::strerror(errno));
    if (keep_rawio && (!keep_only_rawio() || prctl(PR_SET_KEEPCAPS, 0L, 0L, 0L, 0L) != 0))
        return fail(std::strerror(errno));
    // The drop is for good only if root cannot be had back.
    if (getuid() != *uid || geteuid() != *uid || getgid() != g || getegid() != g || setuid(0) == 0)
        return fail("root rights remain");
    if (prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace linux_host
