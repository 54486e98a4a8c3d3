// zorim-tcmu: one emulated TALVORN drive on the running kernel's SCSI stack.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "configfs.h"
#include "drive.h"
#include "options.h"
#include "ring.h"
#include "scsi.h"
#include "senses.h"
#include "talvorn_model.h"

namespace {

int fail(int status, const std::string& msg)
{
    std::fprintf(stderr, "zorim-tcmu: %s\n", msg.c_str());
    return status;
}

// The uio device of the backstore, mapped.
class Uio {
public:
    ~Uio() { close(); }
    void close()
    {
        if (map_ != MAP_FAILED) ::munmap(map_, size_);
        if (fd_ >= 0) ::close(fd_);
        map_ = MAP_FAILED;
        fd_ = -1;
    }
    bool open(const std::string& node, std::string* error)
    {
        const std::string uio = node.substr(node.rfind('/') + 1);
        std::ifstream in("/sys/class/uio/" + uio + "/maps/map0/size");
        std::string text;
        in >> text;
        size_ = std::strtoull(text.c_str(), nullptr, 0);
        fd_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0 || size_ == 0) {
            busy_ = fd_ < 0 && errno == EBUSY;
            *error = "cannot open " + node + ": " + std::strerror(errno);
            return false;
        }
        map_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map_ == MAP_FAILED) {
            *error = "cannot map " + node + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    int fd() const { return fd_; }
    uint8_t* base() const { return static_cast<uint8_t*>(map_); }
    size_t size() const { return size_; }
    // The open failed because another process holds the device: the kernel
    // lets one server at a time have it.
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
    void* map_ = MAP_FAILED;
    size_t size_ = 0;
};

class Server {
public:
    // `stop` is set by a stopping signal (read from `sigfd`) and by a broken
    // ring; `reset` has the kernel fail every command in the ring and start it afresh.
    Server(Uio& uio, const tcmu::Handler& handler, int sigfd, bool& stop, std::function<void()> reset)
        : uio_(uio), ring_(uio.base(), uio.size()), handler_(handler), sigfd_(sigfd), stop_(stop),
          reset_(std::move(reset))
    {
    }

    // Serves the ring while `op` runs beside it (a configfs step that waits
    // for commands); with no `op`, until a stopping signal or a broken ring.
    void serve(const std::function<void()>& op = nullptr)
    {
        std::atomic<bool> done{false};
        std::thread beside;
        if (op) beside = std::thread([&] {
            op();
            done = true;
        });
        serve_once();
        while (op ? !done.load() : !stop_) {
            pollfd p[2] = {{uio_.fd(), POLLIN, 0}, {sigfd_, POLLIN, 0}};
            int n = ::poll(p, 2, 50);
            if (n > 0 && (p[1].revents & POLLIN)) {
                signalfd_siginfo si;
                if (::read(sigfd_, &si, sizeof si) > 0) stop_ = true;
            }
            if (n > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) break;  // the device is gone
            if (n > 0 && (p[0].revents & POLLIN)) {
                uint32_t events;
                if (::read(uio_.fd(), &events, sizeof events) < 0 && errno != EINTR) break;
                serve_once();
            }
        }
        if (beside.joinable()) beside.join();
    }
    bool broken() const { return broken_; }
    const tcmu::Ring& ring() const { return ring_; }

private:
    void serve_once()
    {
        if (ring_.serve(handler_)) {
            uint32_t one = 1;
            if (::write(uio_.fd(), &one, sizeof one) < 0) std::perror("zorim-tcmu: uio");
        }
        if (!ring_.error().empty()) {
            // Nothing in it can be trusted: the kernel fails what it holds,
            // and the server stops (the drive is taken away as usual).
            std::fprintf(stderr, "zorim-tcmu: the ring is broken: %s; it is reset and the server stops\n",
                         ring_.error().c_str());
            broken_ = stop_ = true;
            reset_();
            ring_ = tcmu::Ring(uio_.base(), uio_.size());
        }
    }

    Uio& uio_;
    tcmu::Ring ring_;
    const tcmu::Handler& handler_;
    int sigfd_;
    bool& stop_;
    std::function<void()> reset_;
    bool broken_ = false;
};

// Answers every command of a drive that is being taken away.
tcmu::Answer not_ready(std::span<const uint8_t>, std::span<const uint8_t>)
{
    tcmu::Answer a;
    a.status = scsi::CHECK_CONDITION;
    a.sense = tcmu::Drive::fixed_sense(model::LOGICAL_UNIT_NOT_READY);
    return a;
}

// A drive of this name that an earlier server left behind (it was killed or
// crashed) is taken away when no process serves it: the kernel lets one
// process at a time open its uio device. Otherwise the message says what to do.
bool clear_left_behind(tcmu::Configfs& cfs, const std::string& name, int sigfd, bool& stop, std::string* error)
{
    if (!cfs.left_behind()) return true;
    std::string node;
    Uio uio;
    if (!cfs.find_uio(&node, error)) {
        *error = "a drive named " + name + " is left in configfs without its device; remove it with: " +
                 cfs.removal_commands();
        return false;
    }
    if (!uio.open(node, error)) {
        *error = uio.busy() ? "a drive named " + name + " is served by another process (give this one another --name)"
                            : *error + "; the drive named " + name + " left in configfs can be removed with: " +
                                  cfs.removal_commands();
        return false;
    }
    std::fprintf(stderr, "zorim-tcmu: taking away the drive named %s that an earlier server left behind\n",
                 name.c_str());
    const tcmu::Handler handler = not_ready;
    bool ok = false;
    {
        Server server(uio, handler, sigfd, stop, [&] { cfs.reset_ring(); });
        cfs.reset_ring();
        server.serve([&] { ok = cfs.remove_left_loopback(error); });
        uio.close();
    }
    // The map goes before the backstore.
    ok = ok && cfs.remove_left_backstore(error);
    if (!ok) *error += "; remove the rest with: " + cfs.removal_commands();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    tcmu::Options opts;
    tcmu::OptionsOutcome p = tcmu::parse_options(std::vector<std::string>(argv + 1, argv + argc), &opts);
    if (!p.run) {
        std::fputs(p.out.c_str(), stdout);
        std::fputs(p.err.c_str(), stderr);
        return p.status;
    }
    model::TalvornModel model(opts.drive);
    std::string error;
    if (!model.init(&error)) return fail(tcmu::TCMU_USAGE, error);
    if (::geteuid() != 0) return fail(tcmu::TCMU_NOPERM, "needs root, to make the drive under configfs");

    FILE* trace = nullptr;
    if (!opts.trace_file.empty() && !(trace = std::fopen(opts.trace_file.c_str(), "w")))
        return fail(tcmu::TCMU_USAGE, "cannot write the trace file " + opts.trace_file);

    // These end the serving, through the poll loop, so that the drive is
    // taken away: a closed terminal (SIGHUP) and a closed output (SIGPIPE)
    // as well as the usual requests to stop.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&stopping, sig);
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    const int sigfd = ::signalfd(-1, &stopping, SFD_CLOEXEC);
    if (sigfd < 0) {
        if (trace) std::fclose(trace);
        return fail(tcmu::TCMU_KERNEL, std::string("cannot watch for signals: ") + std::strerror(errno));
    }

    int status = 0;
    {
        tcmu::Drive drive(model, trace);
        tcmu::Handler handler = std::ref(drive);
        tcmu::Configfs cfs(opts.name);
        std::string uio_node;
        Uio uio;
        bool stop = false;
        if (!clear_left_behind(cfs, opts.name, sigfd, stop, &error)) {
            status = fail(tcmu::TCMU_KERNEL, error);
        } else if (stop) {
            // Stopped while an earlier server's drive was taken away.
        } else if (!cfs.make_backstore(tcmu::command_time_out_s(opts.drive), &error) ||
                   !cfs.find_uio(&uio_node, &error) || !uio.open(uio_node, &error)) {
            status = fail(tcmu::TCMU_KERNEL, error);
        } else {
            Server server(uio, handler, sigfd, stop, [&] { cfs.reset_ring(); });
            bool ok = false;
            std::string sg, sr;
            server.serve([&] { ok = cfs.make_loopback(&error) && cfs.find_nodes(&sg, &sr, &error); });
            if (!ok) {
                status = fail(tcmu::TCMU_KERNEL, error);
            } else if (!stop) {
                drive.live();
                std::printf("ready sg=%s sr=%s\n", sg.c_str(), sr.c_str());
                std::fflush(stdout);
                server.serve();
            }
            // A command the drive never ends would hold the LUN for ever.
            if (server.ring().stalled()) cfs.reset_ring();
            server.serve([&] { cfs.remove_loopback(); });
            if (server.broken() && status == 0) status = tcmu::TCMU_KERNEL;
        }
        // The map goes before the backstore.
    }
    if (trace) std::fclose(trace);
    std::string save_error;
    if (!model.save(&save_error)) {
        std::fprintf(stderr, "zorim-tcmu: %s\n", save_error.c_str());
        if (status == 0) status = tcmu::TCMU_WRITE;
    }
    return status;
}
