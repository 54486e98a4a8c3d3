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
#include <string>
#include <thread>

#include "configfs.h"
#include "drive.h"
#include "options.h"
#include "ring.h"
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
    ~Uio()
    {
        if (map_ != MAP_FAILED) ::munmap(map_, size_);
        if (fd_ >= 0) ::close(fd_);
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

private:
    int fd_ = -1;
    void* map_ = MAP_FAILED;
    size_t size_ = 0;
};

class Server {
public:
    Server(Uio& uio, const tcmu::Handler& handler, int sigfd)
        : uio_(uio), ring_(uio.base(), uio.size()), handler_(handler), sigfd_(sigfd)
    {
    }

    // Serves the ring while `op` runs beside it (a configfs step that waits
    // for commands); with no `op`, until SIGTERM or SIGINT.
    void serve(const std::function<void()>& op = nullptr)
    {
        std::atomic<bool> done{false};
        std::thread beside;
        if (op) beside = std::thread([&] {
            op();
            done = true;
        });
        serve_once();
        while (op ? !done.load() : !stopped_) {
            pollfd p[2] = {{uio_.fd(), POLLIN, 0}, {sigfd_, POLLIN, 0}};
            int n = ::poll(p, 2, 50);
            if (n > 0 && (p[1].revents & POLLIN)) {
                signalfd_siginfo si;
                if (::read(sigfd_, &si, sizeof si) > 0) stopped_ = true;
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
    bool stopped() const { return stopped_; }
    const tcmu::Ring& ring() const { return ring_; }

private:
    void serve_once()
    {
        if (ring_.serve(handler_)) {
            uint32_t one = 1;
            if (::write(uio_.fd(), &one, sizeof one) < 0) std::perror("zorim-tcmu: uio");
        }
        if (!ring_.error().empty() && !reported_) {
            reported_ = true;
            std::fprintf(stderr, "zorim-tcmu: the ring is broken: %s\n", ring_.error().c_str());
        }
    }

    Uio& uio_;
    tcmu::Ring ring_;
    const tcmu::Handler& handler_;
    int sigfd_;
    bool stopped_ = false;
    bool reported_ = false;
};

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
    vpc::TalvornModel model(opts.drive);
    std::string error;
    if (!model.init(&error)) return fail(tcmu::TCMU_USAGE, error);
    if (::geteuid() != 0) return fail(tcmu::TCMU_NOPERM, "needs root, to make the drive under configfs");

    FILE* trace = nullptr;
    if (!opts.trace_file.empty() && !(trace = std::fopen(opts.trace_file.c_str(), "w")))
        return fail(tcmu::TCMU_USAGE, "cannot write the trace file " + opts.trace_file);

    // SIGTERM and SIGINT end the serving, through the poll loop.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int sigfd = ::signalfd(-1, &stop, SFD_CLOEXEC);

    int status = 0;
    {
        tcmu::Drive drive(model, trace);
        tcmu::Handler handler = std::ref(drive);
        tcmu::Configfs cfs(opts.name);
        std::string uio_node;
        Uio uio;
        if (!cfs.make_backstore(&error) || !cfs.find_uio(&uio_node, &error) || !uio.open(uio_node, &error)) {
            status = fail(tcmu::TCMU_KERNEL, error);
        } else {
            Server server(uio, handler, sigfd);
            bool ok = false;
            std::string sg, sr;
            server.serve([&] { ok = cfs.make_loopback(&error) && cfs.find_nodes(&sg, &sr, &error); });
            if (!ok) {
                status = fail(tcmu::TCMU_KERNEL, error);
            } else if (!server.stopped()) {
                drive.live();
                std::printf("ready sg=%s sr=%s\n", sg.c_str(), sr.c_str());
                std::fflush(stdout);
                server.serve();
            }
            // A command the drive never ends would hold the LUN for ever.
            if (server.ring().stalled()) cfs.reset_ring();
            server.serve([&] { cfs.remove_loopback(); });
            if (!server.ring().error().empty() && status == 0) status = tcmu::TCMU_KERNEL;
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
