// The kernel objects behind one emulated drive: a userspace backstore and a
// loopback SCSI target with one LUN, made under configfs and removed again
// in the reverse order.
#pragma once

#include <string>
#include <vector>

namespace tcmu {

class Configfs {
public:
    explicit Configfs(std::string name, std::string root = "/sys/kernel/config");
    ~Configfs() { remove(); }
    Configfs(const Configfs&) = delete;
    Configfs& operator=(const Configfs&) = delete;

    // Mounts configfs when needed, makes and enables the backstore, whose
    // commands the kernel fails when the server holds one longer than
    // `cmd_time_out_s`. False with a message when the kernel lacks a module
    // or refuses a step.
    bool make_backstore(uint32_t cmd_time_out_s, std::string* error);
    // The uio node that carries the backstore's ring ("/dev/uioN").
    bool find_uio(std::string* node, std::string* error) const;
    // Makes the loopback target, its LUN and nexus, and links the backstore
    // into the LUN. Blocks until the kernel has scanned the LUN, so the ring
    // must be served meanwhile.
    bool make_loopback(std::string* error);
    // The /dev/sgN and /dev/srN of the LUN, once both exist.
    bool find_nodes(std::string* sg, std::string* sr, std::string* error) const;
    // Objects of this name that a server left behind (it was killed or
    // crashed): the backstore or the loopback target.
    bool left_behind() const;
    // Takes the loopback target left behind away (blocks while the kernel
    // drains the LUN: serve the ring meanwhile), then, with the ring's map
    // gone, the backstore. False with a message.
    bool remove_left_loopback(std::string* error) const;
    bool remove_left_backstore(std::string* error) const;
    // The shell commands that take them away by hand.
    std::string removal_commands() const;
    // Fails every command the server has not answered (a drive that hung).
    void reset_ring() const;
    // Takes the LUN and the target away (blocks while the kernel drains the
    // LUN; serve the ring meanwhile), then the backstore. Idempotent.
    void remove_loopback();
    void remove();

private:
    struct Made {
        enum Kind { Dir, Link, Nexus, Mount } kind;
        std::string path;
    };
    // `shared`: a directory that may already be there (made by another
    // server), which is then left alone.
    bool mkdir_(const std::string& path, std::string* error, bool shared);
    bool write_(const std::string& path, const std::string& text, std::string* error) const;
    void undo(const Made& m) const;
    // The loopback target's own directory, above its portal group.
    std::string target_dir() const { return tpg_.substr(0, tpg_.rfind('/')); }

    std::string name_, root_;
    std::string backstore_, tpg_;
    std::string wwn_, initiator_;
    size_t backstore_made_ = 0;  // entries of made_ that belong to the backstore
    std::vector<Made> made_;
};

}  // namespace tcmu
