// Getting at the IDE channel's ports from Linux: which ports a run needs,
// opening them with ioperm, making sure no kernel driver owns them, and
// giving up root afterwards when started through sudo.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace linux_host {

struct PortRange {
    uint16_t first;
    uint16_t count;
};

// Channel bases that a run with this command line may touch: the named
// channel, or those of the search (0x1F0 and 0x170), as the program's own
// table of positions (channels.h) gives them.
std::vector<uint16_t> channels_for_args(int argc, char* const* argv);

// The ports of a channel: base..base+7, and the alternate status port for
// the two channels that have one (0x3F6, 0x376).
std::vector<PortRange> channel_ports(uint16_t base);

// "the secondary channel (ports 0x170-0x177 and 0x376)"
std::string channel_label(uint16_t base);

// One line of /proc/ioports.
struct IoportsEntry {
    uint32_t first;
    uint32_t last;
    std::string name;
    int parent;  // index of the enclosing entry, -1 at the top
};

std::vector<IoportsEntry> parse_ioports(const std::string& text);

// Without CAP_SYS_ADMIN the kernel lists every range as 0000-0000.
bool addresses_hidden(const std::vector<IoportsEntry>& entries);

struct Claim {
    std::string owner;   // the driver's name as the kernel lists it
    std::string device;  // PCI address of the enclosing device entry, or empty
};

// A driver entry on any port of the channel. Bus and PCI device resource
// entries are no claim: they only say where the controller decodes.
std::optional<Claim> find_claim(const std::vector<IoportsEntry>& entries, uint16_t base);

// The active mode in /sys/kernel/security/lockdown ("none [integrity]
// confidentiality" -> "integrity"); empty when it cannot be told.
std::string lockdown_mode(const std::string& text);

// The parts of the system that opening the ports needs; tests replace it.
class System {
public:
    virtual ~System() = default;
    // 0, or the errno of the failed call.
    virtual int ioperm(uint16_t first, uint16_t count) = 0;
    virtual bool read_file(const char* path, std::string* text) = 0;
    virtual bool has_rawio() = 0;
};

System& real_system();

// status 0: done; otherwise the exit status and what to tell the user.
struct Outcome {
    int status = 0;
    std::string message;
};

// More to say about a channel that a driver owns (lines indented as the
// refusal's, each ending in a newline), or nothing.
using ClaimHint = std::function<std::string(uint16_t base, const Claim& claim)>;

// Opens the ports of every channel, then refuses channels that a kernel
// driver owns. Nothing is written to any port.
Outcome open_channel_ports(const std::vector<uint16_t>& bases, System& sys, const ClaimHint& hint = {});

// A decimal user or group id as sudo passes it.
std::optional<uint32_t> parse_id(const char* text);

// Whether drop_sudo_rights would change the user: SUDO_UID set, a real user
// id of 0 (sudo's; SUDO_* of a set-user-ID start are the caller's to choose),
// and not root itself.
bool sudo_will_drop(const char* sudo_uid);

// When started through sudo (see sudo_will_drop; the values of SUDO_UID,
// SUDO_GID and SUDO_USER are passed in), becomes that user and group for
// good, with the user's supplementary groups (those of SUDO_USER when that
// name is the user's, else of the user id's own name), so that files are
// read and written with the user's rights, and makes the process undumpable,
// whatever fs.suid_dumpable says: its memory and descriptors stay out of the
// user's reach. Does nothing otherwise. With `keep_rawio` the process keeps
// CAP_SYS_RAWIO alone, which pass-through commands need.
Outcome drop_sudo_rights(const char* sudo_uid, const char* sudo_gid, const char* sudo_user, bool keep_rawio = false);

}  // namespace linux_host
