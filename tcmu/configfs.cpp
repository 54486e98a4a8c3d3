/*
 * Sets up and tears down, through configfs, a user (TCMU) backstore named after the drive and a
 * loopback target that exposes it, then finds the uio, /dev/sg and /dev/sr nodes that result.
 * make_backstore must run before make_loopback. Each directory, link, nexus write and mount they
 * make is pushed on made_, and backstore_made_ marks where the loopback's entries begin.
 * remove_loopback and remove pop made_ in reverse, so children go before their parents and the
 * mount goes last. The remove_left_* methods and removal_commands work from the paths alone, for
 * entries that an earlier run left.
 */
#include "configfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace tcmu {

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Only the first line, without its newline; empty when the file cannot be opened or is empty.
std::string read_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Always 16 lowercase digits, zero-padded: 0xABC gives "0000000000000abc".
std::string hex16(uint64_t v)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 0xF];
    return s;
}

// The one entry of DIR whose name starts with PREFIX.
std::string entry_with(const std::string& dir, const std::string& prefix)
{
    // When several entries match, the last one readdir returns is kept; empty when none match or
    // the directory cannot be opened.
    std::string found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found = e->d_name;
        ::closedir(d);
    }
    return found;
}

}  // namespace

// h keeps the hash's low 36 bits, the last nine hex digits, so the leading "5001405" of both names
// comes from the constants.
Configfs::Configfs(std::string name, std::string root) : name_(std::move(name)), root_(std::move(root))
{
    // Target names of the NAA IEEE Registered kind, fixed by the drive's name
    // so that a second server with another name gets its own.
    uint64_t h = std::hash<std::string>{}(name_) & 0x0000000FFFFFFFFFull;
    wwn_ = "naa." + hex16(0x5001405000000000ull | h);
    initiator_ = "naa." + hex16(0x5001405100000000ull | h);
    backstore_ = root_ + "/target/core/user_0/" + name_;
    tpg_ = root_ + "/target/loopback/" + wwn_ + "/tpgt_1";
}

// Only a directory this call made goes on made_, so undo never removes one that was already there;
// shared accepts an existing one, otherwise EEXIST fails.
bool Configfs::mkdir_(const std::string& path, std::string* error, bool shared)
{
    if (::mkdir(path.c_str(), 0755) == 0) {
        made_.push_back({Made::Dir, path});
        return true;
    }
    if (errno == EEXIST && shared) return true;
    *error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

bool Configfs::write_(const std::string& path, const std::string& text, std::string* error) const
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // A short write counts as a failure; errno is saved before close so that close cannot change
    // the message.
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) *error = "cannot write '" + text + "' to " + path + ": " + std::strerror(e);
    return ok;
}

bool Configfs::make_backstore(uint32_t cmd_time_out_s, std::string* error)
{
    if (!exists(root_ + "/target")) {
        if (!exists(root_ + "/")) {
            *error = "configfs is not available (load the configfs module)";
            return false;
        }
        // A mount made here is recorded, so remove() unmounts it last.
        if (!exists(root_ + "/target") && ::mount("configfs", root_.c_str(), "configfs", 0, nullptr) == 0)
            made_.push_back({Made::Mount, root_});
        if (!exists(root_ + "/target")) {
            *error = "no target subsystem under " + root_ + " (load the target_core_user and tcm_loop modules)";
            return false;
        }
    }
    if (!mkdir_(root_ + "/target/core/user_0", error, true) || !mkdir_(backstore_, error, false)) return false;
    // The dev_config text ends in "zorim-tcmu/" + name_, which find_uio matches at the end of the
    // uio device's name; enable is written last, after the other settings.
    if (!write_(backstore_ + "/control", "dev_config=zorim-tcmu/" + name_, error) ||
        !write_(backstore_ + "/attrib/cmd_time_out", std::to_string(cmd_time_out_s), error) ||
        !write_(backstore_ + "/enable", "1", error))
        return false;
    // From here on made_ holds the loopback's entries; remove_loopback pops back to this count.
    backstore_made_ = made_.size();
    return true;
}

bool Configfs::find_uio(std::string* node, std::string* error) const
{
    const std::string want = "/" + name_ + "/zorim-tcmu/" + name_;
    // Returns the first device whose name starts with "tcm-user/" and ends with want; "." and ".."
    // read as empty names and never match.
    if (DIR* d = ::opendir("/sys/class/uio")) {
        while (dirent* e = ::readdir(d)) {
            std::string uio = e->d_name;
            std::string n = read_line("/sys/class/uio/" + uio + "/name");
            if (n.rfind("tcm-user/", 0) == 0 && n.size() >= want.size() &&
                n.compare(n.size() - want.size(), want.size(), want) == 0) {
                ::closedir(d);
                *node = "/dev/" + uio;
                return true;
            }
        }
        ::closedir(d);
    }
    *error = "the backstore's uio device is missing (is the uio module loaded?)";
    return false;
}

bool Configfs::make_loopback(std::string* error)
{
    const std::string lun = tpg_ + "/lun/lun_0";
    if (!mkdir_(root_ + "/target/loopback", error, true) || !mkdir_(target_dir(), error, false) ||
        !mkdir_(tpg_, error, false) || !mkdir_(lun, error, false))
        return false;
    if (!write_(tpg_ + "/nexus", initiator_, error)) return false;
    // The nexus is recorded only after the write succeeds, so undo clears it only then.
    made_.push_back({Made::Nexus, tpg_ + "/nexus"});
    const std::string link = lun + "/" + name_;
    // On failure the directories and nexus made so far stay on made_ for remove_loopback to undo.
    if (::symlink(backstore_.c_str(), link.c_str()) != 0) {
        *error = "cannot link the backstore into " + lun + ": " + std::strerror(errno);
        return false;
    }
    made_.push_back({Made::Link, link});
    return true;
}

bool Configfs::find_nodes(std::string* sg, std::string* sr, std::string* error) const
{
    // The target's address is "HOST:0:TARGET"; the LUN is 0.
    const std::string addr = read_line(tpg_ + "/address");
    const std::string dev = "/sys/bus/scsi/devices/" + addr + ":0";
    // Polls up to 200 times, 50 ms apart, about ten seconds in all; the address is read once
    // before the loop.
    for (int i = 0; i < 200; ++i) {
        std::string g = entry_with(dev + "/scsi_generic", "sg");
        std::string b = entry_with(dev + "/block", "sr");
        if (!addr.empty() && !g.empty() && !b.empty() && exists("/dev/" + g) && exists("/dev/" + b)) {
            *sg = "/dev/" + g;
            *sr = "/dev/" + b;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "the drive's /dev/sg and /dev/sr nodes did not appear (" + (addr.empty() ? tpg_ + "/address" : dev) +
             "; is sr_mod loaded?)";
    return false;
}

bool Configfs::left_behind() const
{
    // Looks at the paths themselves, not at made_, so it also sees what an earlier run left.
    return exists(backstore_) || exists(target_dir());
}

namespace {

bool remove_dirs(std::initializer_list<std::string> dirs, std::string* error)
{
    // Removes in the order given and stops at the first failure; a directory that is already gone
    // counts as removed.
    for (const std::string& dir : dirs) {
        if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
            *error = "cannot remove " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

bool Configfs::remove_left_loopback(std::string* error) const
{
    const std::string lun = tpg_ + "/lun/lun_0";
    std::string ignored;
    ::unlink((lun + "/" + name_).c_str());
    // The nexus is cleared and the link removed before the directories, whose removal needs them
    // gone; the results are not checked.
    if (exists(tpg_ + "/nexus")) write_(tpg_ + "/nexus", "NULL", &ignored);
    return remove_dirs({lun, tpg_, target_dir()}, error);
}

bool Configfs::remove_left_backstore(std::string* error) const
{
    if (!remove_dirs({backstore_}, error)) return false;
    // What the server left for others to share goes too, unless another uses it.
    ::rmdir((root_ + "/target/core/user_0").c_str());
    ::rmdir((root_ + "/target/loopback").c_str());
    return true;
}

std::string Configfs::removal_commands() const
{
    const std::string lun = tpg_ + "/lun/lun_0";
    std::string cmds;
    // Builds "; "-separated shell commands for what exists now, link and nexus before directories;
    // the trailing "; " is cut, and nothing left gives an empty string.
    if (exists(lun + "/" + name_)) cmds += "rm " + lun + "/" + name_ + "; ";
    if (exists(tpg_ + "/nexus")) cmds += "echo NULL > " + tpg_ + "/nexus; ";
    for (const std::string& dir : {lun, tpg_, target_dir(), backstore_})
        if (exists(dir)) cmds += "rmdir " + dir + "; ";
    if (cmds.size() >= 2) cmds.resize(cmds.size() - 2);
    return cmds;
}

void Configfs::reset_ring() const
{
    std::string ignored;
    write_(backstore_ + "/action/reset_ring", "2", &ignored);
}

void Configfs::undo(const Made& m) const
{
    std::string ignored;
    switch (m.kind) {
    case Made::Dir: ::rmdir(m.path.c_str()); break;
    case Made::Link: ::unlink(m.path.c_str()); break;
    // Errors are ignored: undo runs during teardown and has no way to report them.
    case Made::Nexus: write_(m.path, "NULL", &ignored); break;
    case Made::Mount: ::umount(m.path.c_str()); break;
    }
}

void Configfs::remove_loopback()
{
    // Popping from the back undoes the link, then the nexus, then the directories, deepest first.
    while (made_.size() > backstore_made_) {
        undo(made_.back());
        made_.pop_back();
    }
}

void Configfs::remove()
{
    remove_loopback();
    while (!made_.empty()) {
        undo(made_.back());
        made_.pop_back();
    }
    // Reset so that a later make_backstore starts counting again from an empty made_.
    backstore_made_ = 0;
}

}  // namespace tcmu
