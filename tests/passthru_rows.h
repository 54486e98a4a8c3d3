// The rows that the pass-through transports of Linux (SG_IO) and Windows
// (SCSI pass-through) share: what the system reports of one command, what the
// transport gives the program for it, and what the program's packet layer
// makes of that; and the refusals when the drive is taken for a run. Each
// test file maps a row onto its own fake.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "CONST.h"
#include "ZORIM.h"
#include "ata.h"
#include "commands.h"
#include "host.h"
#include "machine.h"
#include "scsi.h"

namespace passthru_rows {

inline constexpr uint8_t kTask[6] = {0, 0, 0, 0, 0x80, 0xE0};
inline constexpr uint8_t kReadBuffer[12] = {0x3C, 0x01, 0x80, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
inline constexpr uint8_t kWriteBuffer[12] = {0x3B, 0x01, 0xFF, 0, 0x80, 0, 0, 0x10, 0, 0, 0, 0};
inline constexpr uint8_t kFlash[12] = {0x3B, 0x01, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint8_t kFill = 0xA5;    // what a read brings
inline constexpr uint8_t kBefore = 0x11;  // the buffer before a command

inline const std::vector<uint8_t> kFixed5_20 = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0};

// What the system reports of one command.
struct Report {
    enum Kind : uint8_t {
        answered,       // the drive answered with `status`
        call_fails,     // the system call itself fails
        adapter_error,  // the adapter or its driver reports an error
        timeout,        // the command outlasted its timeout
    } kind = answered;
    uint8_t status = 0;             // SCSI status
    std::vector<uint8_t> sense{};   // the sense bytes returned beside it
    int64_t moved = -1;             // data bytes moved; -1: all asked for
    bool whole_timeout = false;     // the call came back only after the command's whole timeout
};

struct Row {
    const char* name;
    const uint8_t* cdb;
    HostXferDir dir;
    uint32_t len;
    Report report{};
    // What the transport gives: whether the command has an outcome (then its
    // status and the system's sense bytes), whether it timed out, and how
    // many bytes moved.
    bool delivered;
    bool timed_out = false;
    uint32_t moved = 0;
    // What the packet layer makes of it: its result, the error shadow (the
    // sense key in the upper nibble), and the sense (key, ASC, ASCQ) that a
    // REQUEST SENSE after it is answered with at once; empty: it goes to the
    // drive.
    int16_t result;
    uint8_t err = 0;
    std::vector<uint8_t> kept{};
};

inline void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The timeouts the program gives the system: the flash's is far past its own
// bound of 120 s, so that no system resets a drive that is still programming.
inline uint32_t timeout_ms(const Row& r) { return r.dir == HostXferDir::none ? 600000 : 30000; }

// Sense of other forms: the valid bit set, descriptor format, deferred.
inline const std::vector<uint8_t> kValidBitSense = {0xF0, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x80, 0x01};
inline const std::vector<uint8_t> kDescriptor = {0x72, 0x06, 0x29, 0x00, 0, 0, 0, 0};
inline const std::vector<uint8_t> kDeferredDescriptor = {0x73, 0x03, 0x11, 0x02, 0, 0, 0, 0};
inline const std::vector<uint8_t> kMediumError = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0};
// ABORTED COMMAND, as libata makes it up after a timeout (0B/00/00 from 6.1,
// 0B/47/00 before), or a drive gives it.
inline const std::vector<uint8_t> kAborted = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x00, 0x00};
inline const std::vector<uint8_t> kAbortedParity = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47, 0x00};

using HD = HostXferDir;
using R = Report;

inline constexpr uint8_t kCheck = scsi::CHECK_CONDITION;
inline constexpr uint8_t kBusy = 0x08;  // BUSY

inline const Row kRows[] = {
    {.name = "good_read", .cdb = kReadBuffer, .dir = HD::in, .len = 0x8000, .delivered = true, .moved = 0x8000,
     .result = 0},
    {.name = "good_write", .cdb = kWriteBuffer, .dir = HD::out, .len = 0x1000, .delivered = true, .moved = 0x1000,
     .result = 0},
    {.name = "good_without_data", .cdb = kFlash, .dir = HD::none, .len = 0, .delivered = true, .moved = 0,
     .result = 0},
    {.name = "check_fixed_sense", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.status = kCheck, .sense = kFixed5_20}, .delivered = true, .moved = 0, .result = -1, .err = 0x50,
     .kept = {0x05, 0x20, 0x00}},
    {.name = "check_fixed_sense_valid_bit", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.status = kCheck, .sense = kValidBitSense}, .delivered = true, .moved = 0, .result = -1, .err = 0x40,
     .kept = {0x04, 0x80, 0x01}},
    {.name = "check_descriptor_sense", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.status = kCheck, .sense = kDescriptor}, .delivered = true, .moved = 0, .result = -1, .err = 0x60,
     .kept = {0x06, 0x29, 0x00}},
    {.name = "check_descriptor_sense_deferred", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.status = kCheck, .sense = kDeferredDescriptor}, .delivered = true, .moved = 0, .result = -1,
     .err = 0x30, .kept = {0x03, 0x11, 0x02}},
    {.name = "check_without_sense", .cdb = kFlash, .dir = HD::none, .len = 0, .report = {.status = kCheck},
     .delivered = true, .moved = 0, .result = -1, .err = 0x00},
    // The sense key's upper bit: a quick ABORTED COMMAND is the drive's own.
    {.name = "check_aborted_command", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.status = kCheck, .sense = kAborted}, .delivered = true, .moved = 0, .result = -1, .err = 0xB0,
     .kept = {0x0B, 0x00, 0x00}},
    {.name = "check_with_sense_of_no_known_format", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.status = kCheck, .sense = {0x7F, 0, 5}}, .delivered = true, .moved = 0, .result = -1, .err = 0x00},
    {.name = "read_ending_with_check_keeps_what_it_moved", .cdb = kReadBuffer, .dir = HD::in, .len = 0x8000,
     .report = {.status = kCheck, .sense = kMediumError}, .delivered = true, .moved = 0x8000, .result = -1,
     .err = 0x30, .kept = {0x03, 0x11, 0x00}},
    {.name = "short_read", .cdb = kReadBuffer, .dir = HD::in, .len = 0x8000, .report = {.moved = 0x7F00},
     .delivered = true, .moved = 0x7F00, .result = 0},
    {.name = "good_read_moving_nothing", .cdb = kReadBuffer, .dir = HD::in, .len = 0x8000, .report = {.moved = 0},
     .delivered = true, .moved = 0, .result = 0},
    {.name = "short_write_fails", .cdb = kWriteBuffer, .dir = HD::out, .len = 0x1000, .report = {.moved = 0xFFE},
     .delivered = true, .moved = 0xFFE, .result = -1},
    {.name = "short_write_by_one_byte_fails", .cdb = kWriteBuffer, .dir = HD::out, .len = 0x1000,
     .report = {.moved = 0xFFF}, .delivered = true, .moved = 0xFFF, .result = -1},
    {.name = "busy_is_no_outcome", .cdb = kFlash, .dir = HD::none, .len = 0, .report = {.status = kBusy},
     .delivered = false, .result = -1},
    {.name = "call_fails", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60, .report = {.kind = R::call_fails},
     .delivered = false, .result = -1},
    {.name = "adapter_error", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60, .report = {.kind = R::adapter_error},
     .delivered = false, .result = -1},
    {.name = "adapter_error_without_data", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.kind = R::adapter_error}, .delivered = false, .result = -1},
    // Only a command without data that outlasted its timeout is overdue: the
    // flash may still be at work in the drive.
    {.name = "timeout_without_data_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.kind = R::timeout}, .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
    {.name = "timeout_of_a_read", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60, .report = {.kind = R::timeout},
     .delivered = false, .timed_out = true, .result = -1},
};

// ---- a command that came back only after its whole timeout ------------------------------
// The stack resets the bus when a command outlasts its timeout and then
// completes it as a failure of its own making (Windows' class driver:
// ERROR_IO_DEVICE; Wine: GOOD): whatever it says, the command was cut off and
// may still run in the drive. Overdue when it moves no data.
inline const Row kAfterTimeoutRows[] = {
    {.name = "adapter_error_after_the_whole_timeout_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.kind = R::adapter_error, .whole_timeout = true}, .delivered = false, .timed_out = true,
     .result = XFR_OVERDUE},
    {.name = "good_after_the_whole_timeout_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
     .report = {.whole_timeout = true}, .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
    {.name = "adapter_error_of_a_read_after_the_whole_timeout", .cdb = kReadBuffer, .dir = HD::in, .len = 0x60,
     .report = {.kind = R::adapter_error, .whole_timeout = true}, .delivered = false, .timed_out = true,
     .result = -1},
};

// The transport's answer to the row's command, sent with `data` holding
// kBefore: only the moved bytes of a read land there.
inline void expect_transport(const Row& r, const HostPassThruResult& got, const std::vector<uint8_t>& data)
{
    EXPECT_EQ(got.delivered, r.delivered);
    EXPECT_EQ(got.timed_out, r.timed_out);
    if (!r.delivered) return;
    EXPECT_EQ(got.status, r.report.status);
    EXPECT_EQ(std::vector<uint8_t>(got.sense, got.sense + got.sense_len), r.report.sense);
    EXPECT_EQ(r.len - got.resid, r.moved);
    if (r.dir != HostXferDir::in) return;
    for (uint32_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], i < r.moved ? kFill : kBefore) << "byte " << i;
}

// The row's command through the program's packet layer, after a command that
// ended with CHECK and left its sense kept, then a REQUEST SENSE. The fake
// answers the first command with CHECK and kFixed5_20, the second as the row
// reports, every later one GOOD. `commands` counts what reached it; `buf` is
// the program's buffer.
template <class Commands>
void expect_program(const Row& r, FarPtr buf, Commands commands)
{
    uint8_t* mem = host_mem(buf);
    EXPECT_EQ(atapi_no_xfr(kTask, kFlash, 0x170), -1);
    std::memset(mem, kBefore, r.len + 1);
    int16_t result = r.dir == HostXferDir::in    ? atapi_pio_in(kTask, r.cdb, buf, r.len, 0x170)
                     : r.dir == HostXferDir::out ? atapi_pio_out(kTask, r.cdb, buf, r.len, 0x170)
                                                 : atapi_no_xfr(kTask, r.cdb, 0x170);
    EXPECT_EQ(result, r.result);
    bool check = r.delivered && r.report.status == scsi::CHECK_CONDITION;
    EXPECT_EQ(ata_st.b.err, check ? 1 : 0) << "a failure without outcome looked like a CHECK";
    EXPECT_EQ(ata_alt_st.b.err, check ? 1 : 0);
    EXPECT_EQ(atapi_moved, r.delivered ? r.moved : 0u);
    if (r.delivered) {
        EXPECT_EQ(ata_st.c, check ? 0x51 : 0x50);
        EXPECT_EQ(ata_err_st.c, r.err);
    }
    // Only the moved bytes of a command with an outcome land.
    const uint32_t landed = r.delivered && r.dir == HostXferDir::in ? r.moved : 0;
    for (uint32_t i = 0; i <= r.len; ++i) ASSERT_EQ(mem[i], i < landed ? kFill : kBefore) << "byte " << i;

    size_t before = commands();
    std::memset(mem, 0xEE, 0x20);
    EXPECT_EQ(rqsns(buf, 0, 0x170), 0);
    if (r.kept.empty()) {
        EXPECT_EQ(commands(), before + 1) << "REQUEST SENSE answered from an earlier command's sense";
        return;
    }
    EXPECT_EQ(commands(), before) << "REQUEST SENSE went to the drive";
    EXPECT_EQ(mem[0] & 0xFE, 0x70) << "not fixed format";
    EXPECT_EQ((std::vector<uint8_t>{mem[2], mem[12], mem[13]}), r.kept);
    EXPECT_EQ(mem[18], 0xEE) << "more than REQUEST SENSE asked for";
    // The kept sense answers once.
    EXPECT_EQ(rqsns(buf, 0, 0x170), 0);
    EXPECT_EQ(commands(), before + 1);
}

// ---- taking the drive for a run ----------------------------------------------------------

// What the system says when the drive is opened and locked.
enum class Refusal : uint8_t {
    no_such_drive,     // the name leads to no device
    no_rights,         // the program lacks the rights to open it
    open_elsewhere,    // another program has it open (on Linux: a disc in it is mounted)
    locked_elsewhere,  // another program holds it locked
    not_a_cd,          // the device is a disk
};

// Every refusal ends the run before anything is sent to the drive.
struct HoldRow {
    const char* name;
    Refusal says;
    int status;
};

inline const HoldRow kHoldRows[] = {
    {"no_such_drive", Refusal::no_such_drive, EXIT_PORTS},
    {"no_rights", Refusal::no_rights, EXIT_PORTS},
    {"open_elsewhere", Refusal::open_elsewhere, EXIT_IN_USE},
    {"locked_elsewhere", Refusal::locked_elsewhere, EXIT_IN_USE},
    {"not_a_cd", Refusal::not_a_cd, EXIT_NOT_CD},
};

// One system's cases, made from the shared rows.
template <class Case, class Row, size_t N, class Map>
std::vector<Case> mapped(const Row (&rows)[N], Map map)
{
    std::vector<Case> v;
    for (const Row& r : rows) v.push_back(map(r));
    return v;
}

// The virtual PC with its packet commands led to a pass-through transport.
template <class Transport>
class PassThruMachine : public vpc::Machine {
public:
    explicit PassThruMachine(Transport& t) : t_(t) {}
    bool passthru_target() override { return true; }
    HostPassThruResult passthru(const HostPassThru& cmd) override { return t_.run(cmd); }

private:
    Transport& t_;
};

}  // namespace passthru_rows
