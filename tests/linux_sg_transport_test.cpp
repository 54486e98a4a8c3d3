// The packet commands on a pass-through target, down to SG_IO: the program's
// transport over the Linux backend's SG_IO code, against a fake SG_IO
// endpoint that answers as the kernel does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "ata.h"
#include "commands.h"
#include "firmware.h"
#include "machine.h"
#include "passthru_rows.h"
#include "sg_transport.h"

using namespace linux_host;

namespace {

// What the fake endpoint saw of one SG_IO call.
struct Call {
    std::vector<uint8_t> cdb;
    int direction;
    uint32_t dxfer_len;
    uint32_t timeout;
    bool aligned;
    std::vector<uint8_t> data_out;
};

// The answer it gives.
struct Reply {
    int rc = 0;  // -1: the ioctl fails with `err`
    int err = 0;
    uint8_t status = 0;
    std::vector<uint8_t> sense{};
    int resid = 0;
    uint16_t host_status = 0;
    uint16_t driver_status = 0;
    uint32_t duration = 0;  // ms, as the kernel measures the command
    uint8_t fill = 0xA5;  // data-in bytes
    int64_t sends = -1;   // data-in bytes written (-1: the whole dxfer_len); resid may not say so
};

class FakeSg {
public:
    std::vector<Reply> replies;  // in turn; the last for ever
    std::vector<Call> calls;

    int operator()(int, sg_io_hdr_t* h)
    {
        Call c;
        c.cdb.assign(h->cmdp, h->cmdp + h->cmd_len);
        c.direction = h->dxfer_direction;
        c.dxfer_len = h->dxfer_len;
        c.timeout = h->timeout;
        c.aligned = h->dxferp == nullptr || reinterpret_cast<uintptr_t>(h->dxferp) % 4096 == 0;
        if (h->dxfer_direction == SG_DXFER_TO_DEV)
            c.data_out.assign(static_cast<uint8_t*>(h->dxferp), static_cast<uint8_t*>(h->dxferp) + h->dxfer_len);
        calls.push_back(c);
        Reply r = replies.empty() ? Reply{} : replies[std::min(calls.size(), replies.size()) - 1];
        if (r.rc != 0) {
            errno = r.err;
            return -1;
        }
        if (h->dxfer_direction == SG_DXFER_TO_FROM_DEV)
            std::memset(h->dxferp, r.fill, r.sends < 0 ? h->dxfer_len : std::min<uint32_t>(r.sends, h->dxfer_len));
        h->duration = r.duration;
        h->status = r.status;
        h->masked_status = r.status >> 1;
        h->host_status = r.host_status;
        h->driver_status = r.driver_status;
        h->resid = r.resid;
        h->sb_len_wr = uint8_t(std::min<size_t>(r.sense.size(), h->mx_sb_len));
        if (h->sb_len_wr) std::memcpy(h->sbp, r.sense.data(), h->sb_len_wr);
        return 0;
    }
};

using PassThruMachine = passthru_rows::PassThruMachine<SgTransport>;

constexpr FarPtr kBuf{0x2000, 0};
using passthru_rows::kFixed5_20;
using passthru_rows::kFlash;
using passthru_rows::kReadBuffer;
using passthru_rows::kTask;
using passthru_rows::kWriteBuffer;

class SgioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorim_reset_state();
        machine_.install();
    }

    uint8_t* mem(uint32_t off = 0) { return host_mem(far_add(kBuf, off)); }

    FakeSg fake_;
    SgTransport transport_{3, [this](int fd, sg_io_hdr_t* h) { return fake_(fd, h); }};
    PassThruMachine machine_{transport_};
};

TEST_F(SgioTest, GoodCommandsCarryPacketDirectionLengthAndTimeout)
{
    std::memset(mem(), 0x11, 0x1000);
    EXPECT_EQ(atapi_pio_out(kTask, kWriteBuffer, kBuf, 0x1000, 0x170), 0);
    std::memset(mem(), 0, 0x8001);
    EXPECT_EQ(atapi_pio_in(kTask, kReadBuffer, kBuf, 0x8000, 0x170), 0);
    EXPECT_EQ(atapi_moved, 0x8000u);
    EXPECT_EQ(atapi_no_xfr(kTask, kFlash, 0x170), 0);
    EXPECT_EQ(ata_st.c, 0x50);
    EXPECT_EQ(ata_err_st.c, 0x00);

    ASSERT_EQ(fake_.calls.size(), 3u);
    const Call& out = fake_.calls[0];
    EXPECT_EQ(out.cdb, std::vector<uint8_t>(kWriteBuffer, kWriteBuffer + 12));
    EXPECT_EQ(out.direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(out.dxfer_len, 0x1000u);
    EXPECT_EQ(out.data_out, std::vector<uint8_t>(0x1000, 0x11));
    EXPECT_EQ(out.timeout, 30000u);
    const Call& in = fake_.calls[1];
    EXPECT_EQ(in.cdb, std::vector<uint8_t>(kReadBuffer, kReadBuffer + 12));
    EXPECT_EQ(in.direction, SG_DXFER_TO_FROM_DEV);
    EXPECT_EQ(in.dxfer_len, 0x8000u);
    EXPECT_EQ(in.timeout, 30000u);
    EXPECT_EQ(mem()[0x7FFF], 0xA5);
    EXPECT_EQ(mem()[0x8000], 0x00) << "a byte beyond the allocation length landed";
    const Call& none = fake_.calls[2];
    EXPECT_EQ(none.direction, SG_DXFER_NONE);
    EXPECT_EQ(none.dxfer_len, 0u);
    EXPECT_EQ(none.timeout, 600000u);
    for (const Call& c : fake_.calls) EXPECT_TRUE(c.aligned);
}

TEST_F(SgioTest, NoByteOfAnEarlierCommandPassesForThisOnes)
{
    // The second read claims its data without writing any: the caller's
    // bytes stay, not the first read's.
    fake_.replies = {Reply{}, Reply{.sends = 0}};
    EXPECT_EQ(atapi_pio_in(kTask, kReadBuffer, kBuf, 0x8000, 0x170), 0);
    std::memset(mem(), 0x11, 0x8000);
    EXPECT_EQ(atapi_pio_in(kTask, kReadBuffer, kBuf, 0x8000, 0x170), 0);
    EXPECT_EQ(mem()[0], 0x11);
    EXPECT_EQ(mem()[0x7FFF], 0x11);
}

// ---- the rows shared with the Windows transport ---------------------------------------

constexpr uint16_t DID_NO_CONNECT = 0x01;
constexpr uint16_t DID_TIME_OUT = 0x03;
constexpr uint16_t DID_ABORT = 0x05;
constexpr uint16_t DID_RESET = 0x08;
constexpr uint16_t DRIVER_ERROR = 0x04;
constexpr uint16_t DRIVER_TIMEOUT = 0x06;
constexpr uint16_t DRIVER_SENSE = 0x08;

// A row's report as SG_IO gives it back.
Reply sg_reply(const passthru_rows::Report& rep, uint32_t len)
{
    using passthru_rows::Report;
    switch (rep.kind) {
    case Report::call_fails: return Reply{.rc = -1, .err = EIO};
    case Report::adapter_error: return Reply{.host_status = DID_NO_CONNECT};
    case Report::timeout: return Reply{.host_status = DID_TIME_OUT};
    case Report::answered: break;
    }
    return Reply{.status = rep.status,
                 .sense = rep.sense,
                 .resid = rep.moved < 0 ? 0 : int(len - uint32_t(rep.moved)),
                 .driver_status = uint16_t(rep.sense.empty() ? 0 : DRIVER_SENSE)};
}

struct KernelRow {
    passthru_rows::Row row;
    Reply reply;
};

void PrintTo(const KernelRow& k, std::ostream* os) { *os << k.row.name; }

std::vector<KernelRow> shared_rows()
{
    return passthru_rows::mapped<KernelRow>(passthru_rows::kRows, [](const passthru_rows::Row& r) {
        return KernelRow{r, sg_reply(r.report, r.len)};
    });
}

class KernelReports : public SgioTest, public ::testing::WithParamInterface<KernelRow> {};

TEST_P(KernelReports, TransportGivesTheOutcome)
{
    const KernelRow& k = GetParam();
    FakeSg fake;
    fake.replies = {k.reply};
    SgTransport t(3, [&](int fd, sg_io_hdr_t* h) { return fake(fd, h); });
    std::vector<uint8_t> data(k.row.len, passthru_rows::kBefore);
    const passthru_rows::Row& r = k.row;
    HostPassThruResult got = t.run({r.cdb, 12, r.dir, data.data(), r.len, passthru_rows::timeout_ms(r)});
    ASSERT_EQ(fake.calls.size(), 1u);
    passthru_rows::expect_transport(k.row, got, data);
}

TEST_P(KernelReports, PacketLayerJudgesTheOutcome)
{
    const KernelRow& k = GetParam();
    fake_.replies = {Reply{.status = 0x02, .sense = kFixed5_20, .driver_status = DRIVER_SENSE}, k.reply, Reply{}};
    passthru_rows::expect_program(k.row, kBuf, [this] { return fake_.calls.size(); });
}

INSTANTIATE_TEST_SUITE_P(Shared, KernelReports, ::testing::ValuesIn(shared_rows()),
                         [](const auto& info) { return std::string(info.param.row.name); });

// What only SG_IO reports: the driver's own timeout and error bits.
using passthru_rows::HD;
using passthru_rows::kAborted;
using passthru_rows::kAbortedParity;
INSTANTIATE_TEST_SUITE_P(
    LinuxOnly, KernelReports,
    ::testing::Values(
        KernelRow{{.name = "driver_timeout_without_data_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
                   .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  Reply{.driver_status = DRIVER_TIMEOUT}},
        KernelRow{{.name = "driver_timeout_of_a_read", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60,
                   .delivered = false, .timed_out = true, .result = -1},
                  Reply{.driver_status = DRIVER_TIMEOUT}},
        // The block layer's command filter refuses a vendor command to a
        // process without CAP_SYS_RAWIO: nothing was sent (the backend says
        // why, see linux_backend_test).
        KernelRow{{.name = "sg_io_eperm_from_the_command_filter", .cdb = kWriteBuffer, .dir = HD::out, .len = 0x1000,
                   .delivered = false, .result = -1},
                  Reply{.rc = -1, .err = EPERM}},
        KernelRow{{.name = "driver_error_with_sense", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60,
                   .delivered = false, .result = -1},
                  Reply{.status = 0x02, .sense = kFixed5_20, .driver_status = DRIVER_SENSE | DRIVER_ERROR}},
        // libata after a timeout: the device reset, the command ended as CHECK
        // with sense from the task file, the host byte clear; only the time
        // it took, the whole timeout, tells.
        KernelRow{{.name = "libata_timeout_of_the_flash_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
                   .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  Reply{.status = 0x02, .sense = kAborted, .driver_status = DRIVER_SENSE, .duration = 600000}},
        KernelRow{{.name = "libata_timeout_before_6_1_of_the_flash_is_overdue", .cdb = kFlash, .dir = HD::none,
                   .len = 0, .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  Reply{.status = 0x02, .sense = kAbortedParity, .driver_status = DRIVER_SENSE, .duration = 600123}},
        KernelRow{{.name = "libata_timeout_of_a_read", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60,
                   .delivered = false, .timed_out = true, .result = -1},
                  Reply{.status = 0x02, .sense = kAborted, .driver_status = DRIVER_SENSE, .duration = 30000}},
        KernelRow{{.name = "aborted_command_short_of_the_timeout_is_the_drives", .cdb = kFlash, .dir = HD::none,
                   .len = 0, .report = {.status = 0x02, .sense = kAborted}, .delivered = true, .moved = 0,
                   .result = -1, .err = 0xB0, .kept = {0x0B, 0x00, 0x00}},
                  Reply{.status = 0x02, .sense = kAborted, .driver_status = DRIVER_SENSE, .duration = 599999}},
        KernelRow{{.name = "did_reset_of_the_flash_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
                   .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  Reply{.host_status = DID_RESET}},
        KernelRow{{.name = "did_abort_of_the_flash_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
                   .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  Reply{.host_status = DID_ABORT}},
        KernelRow{{.name = "did_reset_of_a_read", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60,
                   .delivered = false, .timed_out = true, .result = -1},
                  Reply{.host_status = DID_RESET}}),
    [](const auto& info) { return std::string(info.param.row.name); });

TEST(SgTransport, RefusesMoreThanOneSgIoCanCarry)
{
    int calls = 0;
    SgTransport t(3, [&](int, sg_io_hdr_t*) { return ++calls, 0; });
    static uint8_t big[SG_MAX_XFER + 1];
    uint8_t cdb[12] = {0x3C};
    EXPECT_FALSE(t.run(HostPassThru{cdb, 12, HostXferDir::in, big, SG_MAX_XFER + 1, 30000}).delivered);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(t.run(HostPassThru{cdb, 12, HostXferDir::in, big, SG_MAX_XFER, 30000}).delivered);
}

// A standard INQUIRY is cut to the length it gives itself (byte 4 + 5);
// nothing else is.
TEST(SgTransport, InquiryIsCutToItsOwnLength)
{
    struct Case {
        uint8_t cdb1, additional;
        uint32_t len, got;
    };
    for (Case c : {Case{0x00, 0x1F, 0x60, 36}, Case{0x00, 0x5B, 0x60, 0x60}, Case{0x00, 0x1F, 4, 4},
                   Case{0x01, 0x1F, 0x60, 0x60}}) {
        SgTransport t(3, [&](int, sg_io_hdr_t* h) {
            std::memset(h->dxferp, 0x41, h->dxfer_len);
            if (h->dxfer_len > 4) static_cast<uint8_t*>(h->dxferp)[4] = c.additional;
            h->resid = 0;
            return 0;
        });
        uint8_t cdb[12] = {0x12, c.cdb1, 0, 0, uint8_t(c.len)};
        std::vector<uint8_t> mem(0x61, 0xEE);
        HostPassThruResult r = t.run(HostPassThru{cdb, 12, HostXferDir::in, mem.data(), c.len, 30000});
        EXPECT_TRUE(r.delivered);
        EXPECT_EQ(r.resid, c.len - c.got);
        EXPECT_EQ(mem[c.got - 1], 0x41);
        EXPECT_EQ(mem[c.got], 0xEE);
    }
}

volatile sig_atomic_t g_caught = 0;

TEST(SgTransport, BreaksWaitUntilTheCommandHasEnded)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = [](int) { g_caught = 1; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &old);
    g_caught = 0;
    bool caught_inside = true;
    SgTransport t(3, [&](int, sg_io_hdr_t*) {
        raise(SIGTERM);
        caught_inside = g_caught;
        return 0;
    });
    uint8_t cdb[12] = {0x3B, 0x01, 0x42};
    EXPECT_TRUE(t.run(HostPassThru{cdb, 12, HostXferDir::none, nullptr, 0, 120000}).delivered);
    EXPECT_FALSE(caught_inside);
    EXPECT_TRUE(g_caught);
    sigaction(SIGTERM, &old, nullptr);
}

volatile sig_atomic_t g_usr1 = 0;

// The sg node's calls on a socket that stands in for it: a socket has no
// SG_SET_FORCE_PACK_ID, and its stand-in answers in order anyway.
SgSubmit on_socket()
{
    SgNodeCalls calls = real_sg_node_calls();
    calls.force_pack_id = [](int) { return 0; };
    return [calls](int fd, sg_io_hdr_t* h) { return sg_write_read(calls, fd, h); };
}

// The sg node's write()/read() interface against a stand-in for the sg
// driver: a thread on the other end of a socket pair takes each header
// written, as the driver queues it, and answers only after signals have
// interrupted the wait for the reply a few times.
TEST(SgWriteRead, ACommandInterruptedBySignalsIsSentOnce)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);  // as the node is opened
    struct sigaction sa{}, old{};
    sa.sa_handler = [](int) { g_usr1 = g_usr1 + 1; };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the waits return EINTR
    sigaction(SIGUSR1, &sa, &old);
    g_usr1 = 0;

    pthread_t runner = pthread_self();
    std::vector<std::vector<uint8_t>> commands;
    std::thread drive([&] {
        sg_io_hdr_t h;
        while (read(sv[1], &h, sizeof h) == ssize_t(sizeof h)) {
            commands.emplace_back(h.cmdp, h.cmdp + h.cmd_len);
            for (int k = 0; k < 3; ++k) {
                pthread_kill(runner, SIGUSR1);
                usleep(20000);
            }
            h.status = 0x02;
            h.masked_status = 0x01;
            h.driver_status = 0x08;
            h.sb_len_wr = uint8_t(kFixed5_20.size());
            std::memcpy(h.sbp, kFixed5_20.data(), kFixed5_20.size());
            if (write(sv[1], &h, sizeof h) != ssize_t(sizeof h)) break;
        }
    });

    SgTransport t(sv[0], on_socket());
    HostPassThruResult r = t.run(HostPassThru{kFlash, 12, HostXferDir::none, nullptr, 0, 120000});
    close(sv[0]);
    drive.join();
    close(sv[1]);
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_GE(g_usr1, 3);
    ASSERT_EQ(commands.size(), 1u) << "the interrupted command went to the drive again";
    EXPECT_EQ(commands[0], std::vector<uint8_t>(kFlash, kFlash + 12));
    EXPECT_TRUE(r.delivered);
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(r.sense[2], 0x05);
}

// A failed write ends the command without sending it again.
TEST(SgWriteRead, AFailedWriteIsAFailureNotARetry)
{
    struct sigaction ign{}, old_pipe{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);  // as the backend has it
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    close(sv[1]);  // the node is gone: the write fails
    SgTransport t(sv[0], on_socket());
    HostPassThruResult r = t.run(HostPassThru{kFlash, 12, HostXferDir::none, nullptr, 0, 120000});
    EXPECT_FALSE(r.delivered);
    EXPECT_FALSE(r.timed_out) << "a command that was never queued cannot be running";
    EXPECT_EQ(t.last_errno(), EPIPE);
    close(sv[0]);
    sigaction(SIGPIPE, &old_pipe, nullptr);
}

// ---- the sg node's write()/read() interface, as the sg driver answers -----------------

// The sg driver's side of one open node: write() queues a command, which the
// drive answers after `busy_polls` waits; read() takes the reply of the
// pack_id it names once SG_SET_FORCE_PACK_ID is on (else the oldest), and
// says EAGAIN while there is none.
struct SgNodeTrouble {
    int poll_errors = 0;         // waits that fail (ENOMEM) before any succeeds
    int read_errors = 0;         // reads that fail (EIO) before any succeeds
    bool stale = false;          // a reply of another pack_id is queued before the write
    bool gone = false;           // the node goes once the command is queued (ENODEV)
    bool refuses_force = false;  // SG_SET_FORCE_PACK_ID fails
};

class FakeSgNode {
public:
    explicit FakeSgNode(SgNodeTrouble t, Reply answer) : t_(t), answer_(std::move(answer))
    {
        if (t_.stale) queue_.push_back(reply_to(sg_io_hdr_t{}, -7, Reply{.status = 0x02, .sense = kFixed5_20}));
    }
    int writes = 0;
    bool forced = false;

    SgNodeCalls calls()
    {
        return SgNodeCalls{
            [this](int) {
                if (t_.refuses_force) return errno = ENOTTY, -1;
                forced = true;
                return 0;
            },
            [this](int, const sg_io_hdr_t* h) {
                ++writes;
                pending_ = *h;
                busy_ = 2;
                return ssize_t(sizeof *h);
            },
            [this](int) {
                if (t_.poll_errors > 0) return --t_.poll_errors, errno = ENOMEM, -1;
                if (busy_ > 0 && --busy_ == 0) queue_.push_back(reply_to(pending_, pending_.pack_id, answer_));
                return 1;
            },
            [this](int, sg_io_hdr_t* h) -> ssize_t {
                if (t_.gone && writes > 0) return errno = ENODEV, -1;
                if (t_.read_errors > 0) return --t_.read_errors, errno = EIO, -1;
                auto it = queue_.begin();
                if (forced && h->pack_id != -1)
                    while (it != queue_.end() && it->pack_id != h->pack_id) ++it;
                if (it == queue_.end()) return errno = EAGAIN, -1;
                *h = *it;
                queue_.erase(it);
                return sizeof *h;
            },
        };
    }

private:
    static sg_io_hdr_t reply_to(sg_io_hdr_t h, int pack_id, const Reply& r)
    {
        h.pack_id = pack_id;
        h.status = r.status;
        h.driver_status = r.sense.empty() ? 0 : 0x08;
        h.sb_len_wr = uint8_t(r.sense.size());
        if (h.sbp && !r.sense.empty()) std::memcpy(h.sbp, r.sense.data(), r.sense.size());
        return h;
    }
    SgNodeTrouble t_;
    Reply answer_;
    sg_io_hdr_t pending_{};
    int busy_ = 0;
    std::vector<sg_io_hdr_t> queue_;
};

struct SgNodeRow {
    const char* name;
    SgNodeTrouble trouble;
    Reply answer;
    int writes;      // how often the command went to the drive
    bool delivered;  // what the transport gives
    bool unknown;    // no outcome, and the command may still run
    int16_t result;  // the flash command through the packet layer
};

void PrintTo(const SgNodeRow& r, std::ostream* os) { *os << r.name; }

class SgNodeReports : public SgioTest, public ::testing::WithParamInterface<SgNodeRow> {};

TEST_P(SgNodeReports, TheCommandGoesOnceAndItsOwnReplyIsTaken)
{
    const SgNodeRow& row = GetParam();
    FakeSgNode node(row.trouble, row.answer);
    SgTransport t(3, [calls = node.calls()](int fd, sg_io_hdr_t* h) { return sg_write_read(calls, fd, h); });
    HostPassThruResult r = t.run({kFlash, 12, HostXferDir::none, nullptr, 0, 120000});
    EXPECT_EQ(node.writes, row.writes);
    EXPECT_EQ(node.forced, !row.trouble.refuses_force);
    EXPECT_EQ(r.delivered, row.delivered);
    EXPECT_EQ(r.timed_out, row.unknown);
    if (row.delivered) {
        EXPECT_EQ(r.status, row.answer.status);
    }
    EXPECT_EQ(t.last_errno() != 0, !row.delivered);

    FakeSgNode again(row.trouble, row.answer);
    SgTransport t2(3, [calls = again.calls()](int fd, sg_io_hdr_t* h) { return sg_write_read(calls, fd, h); });
    PassThruMachine m(t2);
    m.install();
    EXPECT_EQ(atapi_no_xfr(kTask, kFlash, 0x170), row.result);
    EXPECT_EQ(again.writes, row.writes);
}

INSTANTIATE_TEST_SUITE_P(
    SgDriver, SgNodeReports,
    ::testing::Values(
        SgNodeRow{"answered", {}, Reply{}, 1, true, false, 0},
        SgNodeRow{"answered_with_check", {}, Reply{.status = 0x02, .sense = kFixed5_20}, 1, true, false, -1},
        // poll() fails while the command runs: its reply is still waited for.
        SgNodeRow{"poll_error_after_the_write", {.poll_errors = 3}, Reply{}, 1, true, false, 0},
        SgNodeRow{"read_error_before_the_reply", {.read_errors = 2}, Reply{}, 1, true, false, 0},
        // An older command's reply queued ahead of this one's is not taken for it.
        SgNodeRow{"stale_reply_of_another_pack_id", {.stale = true}, Reply{}, 1, true, false, 0},
        // The node goes once the command is queued: its outcome is unknown,
        // so the flash may still be at work (nothing more goes to the drive).
        SgNodeRow{"node_gone_after_the_write", {.gone = true}, Reply{}, 1, false, true, XFR_OVERDUE},
        SgNodeRow{"force_pack_id_refused_sends_nothing", {.refuses_force = true}, Reply{}, 0, false, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A header written in part queued nothing the program can follow: the
// command fails at once, without waiting for a reply (one waits here).
TEST(SgWriteRead, AShortWriteOfTheHeaderIsAFailure)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
    sg_io_hdr_t queued{};
    queued.interface_id = 'S';
    ASSERT_EQ(write(sv[1], &queued, sizeof queued), ssize_t(sizeof queued));
    static int written;
    written = 0;
    SgNodeCalls calls = real_sg_node_calls();
    calls.force_pack_id = [](int) { return 0; };
    calls.write = [](int, const sg_io_hdr_t*) {
        ++written;
        return ssize_t(sizeof(sg_io_hdr_t) - 1);
    };
    SgTransport t(sv[0], [calls](int fd, sg_io_hdr_t* h) { return sg_write_read(calls, fd, h); });
    // A reply waits on the node: a transport that went on would read it.
    HostPassThruResult r = t.run(HostPassThru{kFlash, 12, HostXferDir::none, nullptr, 0, 600000});
    EXPECT_FALSE(r.delivered);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(written, 1) << "the header was written again";
    sg_io_hdr_t left{};
    EXPECT_EQ(read(sv[0], &left, sizeof left), ssize_t(sizeof left)) << "the reply was read";
    close(sv[0]);
    close(sv[1]);
}

// QEMU's own DVD drive through libata: a 36-byte INQUIRY, and WRITE BUFFER
// refused with 5/20/00, sense starting 0xF0. A drive of another maker: only
// a test mode takes it as far as update mode.
TEST(SgioProgram, DriveThatRefusesUpdateModeEndsAsOnThePorts)
{
    const struct {
        std::vector<std::string> args;
        int status;
        size_t commands;
    } cases[] = {
        {{"zorim", "/dev/sg1"}, EXIT_NO_TARGET, 1},
        {{"zorim", "/dev/sg1", "/S", "UPDATE.HEX"}, EXIT_UPDATE_MODE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        zorim_reset_state();
        FakeSg fake;
        SgTransport t(3, [&](int fd, sg_io_hdr_t* h) {
            if (h->cmdp[0] == 0x12) {
                const char id[] = "\x05\x80\x00\x21\x1f\x00\x00\x00QEMU    QEMU DVD-ROM    2.5+";
                fake.replies = {Reply{}};
                int r = fake(fd, h);
                std::memcpy(h->dxferp, id, 36);
                return r;  // no residual, as libata gives it for ATAPI devices
            }
            std::vector<uint8_t> sense = kFixed5_20;
            sense[0] = 0xF0;
            fake.replies = {Reply{.status = 0x02, .sense = sense, .driver_status = 0x08}};
            return fake(fd, h);
        });
        PassThruMachine m(t);
        m.install();
        // A sound firmware file, so that the run gets as far as update mode.
        char dir[] = "/tmp/zorim-sgio-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string hex_path = std::string(dir) + "/UPDATE.HEX";
        {
            fw::RomSpec spec;
            spec.cpu = 2;
            std::ofstream(hex_path) << fw::single_hex(fw::make_rom(spec), 32);
        }
        const std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(zorim_main(int(args.size()), argv.data()), c.status);
        std::filesystem::current_path(cwd);
        std::filesystem::remove_all(dir);
        // The drive gave 36 bytes: what it did not give shows as blanks, as on the ports.
        EXPECT_NE(m.console().find(">>> Inquiry Data : QEMU     QEMU DVD-ROM     2.5+             <<<"
                                   "\n\tThis program does not support this drive. \n\t(QEMU    QEMU DVD-ROM   )"),
                  std::string::npos)
            << m.console();
        ASSERT_EQ(fake.calls.size(), c.commands);
        if (c.commands < 2) continue;
        EXPECT_NE(m.console().find(" --> Failed --> Error : Sense Key = 5"), std::string::npos) << m.console();
        EXPECT_EQ(fake.calls[1].cdb, (std::vector<uint8_t>{0x3B, 0x01, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

}  // namespace

namespace {

// libata counts no residual for ATAPI drives: a read that sends only part of
// its data comes back whole. The verification never matches over the bytes
// it did not send, and the dump never shows them as ROM data.
TEST_F(SgioTest, VerificationNeverMatchesOverBytesTheDriveDidNotSend)
{
    struct Case {
        int64_t sends;
        int16_t result;
        size_t errors;
    };
    for (Case c : {Case{-1, 0, 0}, Case{0x200, -1, 8}}) {
        SCOPED_TRACE(c.sends);
        zorim_reset_state();
        cpu_no = 2;
        bptr = kBuf;
        // The image, and the ROM area holding the same bytes (as a combined
        // file leaves it): a read that sends part of its data would find it equal.
        std::memset(mem(), 0xA5, 0x40000);
        fake_.replies = {Reply{.sends = c.sends}};
        fake_.calls.clear();
        const size_t before = machine_.console().size();
        EXPECT_EQ(rom_verify(0, 0x170), c.result);
        EXPECT_EQ(fake_.calls.size(), 8u);
        std::string out = machine_.console().substr(before);
        size_t errors = 0;
        for (size_t at = out.find("Verify error occurs."); at != std::string::npos;
             at = out.find("Verify error occurs.", at + 1))
            ++errors;
        EXPECT_EQ(errors, c.errors) << out;
    }
}

TEST_F(SgioTest, DumpNeverWritesBytesTheDriveDidNotSend)
{
    struct Case {
        const char* name;
        Reply reply;
        int16_t result;
        size_t reads;
        size_t records;
    };
    const Case cases[] = {
        // A ROM that ends in 0x00 is read once more over 0xFF, and is whole.
        {"whole_ending_in_zero", Reply{.fill = 0x00}, 0, 8, 4 * 2048},
        {"whole", Reply{.fill = 0x5C}, 0, 4, 4 * 2048},
        {"half_sent_uncounted", Reply{.fill = 0x5C, .sends = 0x4000}, -1, 8, 0},
    };
    const std::string cwd = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char dir[] = "/tmp/zorim-sgio-dump-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::filesystem::current_path(dir);
        zorim_reset_state();
        maxblk = 4;
        fake_.replies = {c.reply};
        fake_.calls.clear();
        EXPECT_EQ(rom_read(kBuf, 0, 0x170), c.result);
        EXPECT_EQ(fake_.calls.size(), c.reads);
        std::string dump;
        {
            std::ifstream in("ROMREAD.DAT", std::ios::binary);
            dump.assign(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(dump.size(), c.records * 61);
        std::filesystem::current_path(cwd);
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
