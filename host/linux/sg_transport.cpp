#include "sg_transport.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace linux_host {

namespace {

// Only the sense flag may be set in driver_status of a command that ran.
constexpr uint16_t DRIVER_SENSE_FLAG = 0x08;
constexpr uint16_t DRIVER_TIMEOUT = 0x06;
// Host bytes of a command that the SCSI layer cut short: its timeout ran out,
// or its error handling reset the device or aborted the command.
constexpr uint16_t DID_TIME_OUT = 0x03;
constexpr uint16_t DID_ABORT = 0x05;
constexpr uint16_t DID_RESET = 0x08;
constexpr uint16_t DRIVER_STATUS_MASK = 0x0F;
constexpr uint32_t PAGE = 4096;

}  // namespace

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

SgTransport::SgTransport(int fd, SgSubmit submit) : fd_(fd), submit_(std::move(submit)), bounce_(PAGE, SG_MAX_XFER)
{
}

HostPassThruResult SgTransport::run(const HostPassThru& cmd)
{
    HostPassThruResult r;
    if (!bounce_.carries(cmd)) return r;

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
    const uint32_t loaded = bounce_.load(cmd);
    if (loaded > 0) {
        // TO_FROM_DEV: the sg driver copies the buffer in before a read
        // (the block layer maps it as it is), so that a byte the drive does
        // not send keeps the caller's own.
        h.dxfer_direction = cmd.dir == HostXferDir::in ? SG_DXFER_TO_FROM_DEV : SG_DXFER_TO_DEV;
        h.dxfer_len = loaded;
        h.dxferp = bounce_.data();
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
    passthru::Answer a;
    a.call = rc == 0                    ? passthru::Answer::Call::came_back
             : rc == SG_OUTCOME_UNKNOWN ? passthru::Answer::Call::lost
                                        : passthru::Answer::Call::failed;
    if (rc == 0) {
        // A command that the SCSI layer cut short may still be running in
        // the drive. libata's error handler resets the device after a
        // timeout and ends the command as CHECK with sense of its own
        // (ABORTED COMMAND: 0B/00/00, 0B/47/00 before 6.1) and a clear host
        // byte: only the time it took, the whole timeout, tells it from the
        // drive's own CHECK.
        const uint16_t driver = h.driver_status & DRIVER_STATUS_MASK;
        a.stack_cut = h.host_status == DID_TIME_OUT || h.host_status == DID_RESET || h.host_status == DID_ABORT ||
                      driver == DRIVER_TIMEOUT;
        a.stack_error = h.host_status != 0 || (driver & ~DRIVER_SENSE_FLAG) != 0;
        a.whole_timeout = h.duration >= cmd.timeout_ms;
        a.status = h.status;
        a.sense_len = h.sb_len_wr;
        a.moved = h.dxfer_len - (h.resid < 0 ? 0 : std::min<uint32_t>(uint32_t(h.resid), h.dxfer_len));
    }
    passthru::shape(cmd, a, passthru::AfterTimeout::not_good, bounce_, loaded, &r);
    return r;
}

}  // namespace linux_host
