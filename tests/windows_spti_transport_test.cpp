// The Windows pass-through transport, against a fake DeviceIoControl that
// answers as Windows (or Wine) does.
#include <gtest/gtest.h>

#include <windows.h>

#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "passthru_rows.h"
#include "spti_transport.h"
#include "windows_fake_spti.h"

using namespace win_host;
using namespace spti_fake;

namespace {

using passthru_rows::HD;
using passthru_rows::kFlash;
using passthru_rows::kReadBuffer;

// ---- the rows shared with the SG_IO transport ------------------------------------------

// A row's report as the pass-through call gives it back.
Reply spti_reply(const passthru_rows::Row& row)
{
    using passthru_rows::Report;
    // The row's report decides which reply the fake gives back; whole_timeout marks a call that
    // used up its whole timeout, at_once marks one that came straight back.
    const Report& rep = row.report;
    const Reply::Took whole = rep.whole_timeout ? Reply::whole_timeout : Reply::at_once;
    switch (rep.kind) {
    // A failed call carries only ERROR_INVALID_HANDLE and leaves every other reply field at its
    // default.
    case Report::call_fails: return {false, ERROR_INVALID_HANDLE};
    // Adapter errors and timeouts both fail the call with a Windows error but keep the took
    // marker, so the transport can tell a call cut off at the whole timeout from an early failure.
    case Report::adapter_error: return {false, ERROR_IO_DEVICE, 0, {}, -1, 0xA5, whole};
    case Report::timeout: return {false, ERROR_SEM_TIMEOUT, 0, {}, -1, 0xA5, whole};
    case Report::answered: break;
    }
    // An answered row is a successful call carrying the row's SCSI status, sense bytes and moved
    // count.
    return {true, 0, rep.status, rep.sense, rep.moved, 0xA5, whole};
}

// Pairs a shared row with the reply the fake gives for it on this platform.
struct SystemRow {
    passthru_rows::Row row;
    Reply reply;
};

// Lets gtest print a failing parameter by its row name instead of its raw bytes.
void PrintTo(const SystemRow& w, std::ostream* os) { *os << w.row.name; }

template <size_t N>
std::vector<SystemRow> shared_rows(const passthru_rows::Row (&rows)[N])
{
    // Builds one SystemRow per table entry, so every table shared with SG_IO gets its Windows
    // reply from spti_reply.
    return passthru_rows::mapped<SystemRow>(rows,
                                            [](const passthru_rows::Row& r) { return SystemRow{r, spti_reply(r)}; });
}

using PassThruMachine = passthru_rows::PassThruMachine<SptdTransport>;

class SystemReports : public ::testing::TestWithParam<SystemRow> {};

// Each shared row drives one pass-through call, and the test checks what the transport handed the
// fake, then hands the result to the shared expectations.
TEST_P(SystemReports, TransportCarriesThePacketAndGivesTheOutcome)
{
    const passthru_rows::Row& r = GetParam().row;
    Fake fake;
    fake.replies = {GetParam().reply};
    AdapterLimits limits;
    // An alignment larger than a page, so the check below proves the transport follows the
    // adapter's limit and not just page alignment.
    limits.alignment = 0x2000;
    SptdTransport t(kDevice, limits, fake.io(), fake.clock());
    // Filling with kBefore lets expect_transport see which bytes the call changed and which it
    // left alone.
    std::vector<uint8_t> data(r.len, passthru_rows::kBefore);
    HostPassThruResult got = t.run({r.cdb, 12, r.dir, data.data(), r.len, passthru_rows::timeout_ms(r)});

    ASSERT_EQ(fake.calls.size(), 1u);
    const Call& call = fake.calls[0];
    EXPECT_EQ(call.cdb, std::vector<uint8_t>(r.cdb, r.cdb + 12));
    // The transfer direction must map onto the pass-through data-in, data-out or unspecified flag.
    EXPECT_EQ(call.data_in, r.dir == HostXferDir::in    ? SCSI_IOCTL_DATA_IN
                            : r.dir == HostXferDir::out ? SCSI_IOCTL_DATA_OUT
                                                        : SCSI_IOCTL_DATA_UNSPECIFIED);
    EXPECT_EQ(call.length, r.len);
    // For the shared rows, the seconds sent to the port are the milliseconds divided by 1000.
    EXPECT_EQ(call.timeout_s, passthru_rows::timeout_ms(r) / 1000);
    if (r.dir != HostXferDir::none) {
        // Only calls that move data have a buffer whose address must meet the alignment.
        EXPECT_EQ(call.buffer % 0x2000, 0u) << "the adapter's alignment";
    }
    if (r.dir == HostXferDir::out) {
        // Outbound data must reach the fake byte for byte.
        EXPECT_EQ(call.data_out, data);
    }
    passthru_rows::expect_transport(r, got, data);
}

TEST_P(SystemReports, PacketLayerJudgesTheOutcome)
{
    zorim_reset_state();
    Fake fake;
    // The fake answers in order: a CHECK CONDITION with the kFixed5_20 sense first, then the row's
    // reply, then a default reply for any further call.
    fake.replies = {{true, 0, scsi::CHECK_CONDITION, passthru_rows::kFixed5_20}, GetParam().reply, {}};
    SptdTransport t(kDevice, AdapterLimits{}, fake.io(), fake.clock());
    PassThruMachine m(t);
    m.install();
    // The callback lets expect_program count how many pass-through calls the machine made.
    passthru_rows::expect_program(GetParam().row, FarPtr{0x2000, 0}, [&] { return fake.calls.size(); });
}

// The same two tests run over both shared tables, each case named after its row.
INSTANTIATE_TEST_SUITE_P(Shared, SystemReports, ::testing::ValuesIn(shared_rows(passthru_rows::kRows)),
                         [](const auto& info) { return std::string(info.param.row.name); });
INSTANTIATE_TEST_SUITE_P(AfterTimeout, SystemReports,
                         ::testing::ValuesIn(shared_rows(passthru_rows::kAfterTimeoutRows)),
                         [](const auto& info) { return std::string(info.param.row.name); });

// What only Windows reports: a timeout under its other name; after the
// port's timeout and bus reset, classpnp's own failures of the request.
INSTANTIATE_TEST_SUITE_P(
    WindowsOnly, SystemReports,
    ::testing::Values(
        SystemRow{{.name = "error_timeout_without_data_is_overdue", .cdb = kFlash, .dir = HD::none, .len = 0,
                   .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  {false, ERROR_TIMEOUT}},
        SystemRow{{.name = "classpnp_io_device_after_the_whole_timeout_value_is_overdue", .cdb = kFlash,
                   .dir = HD::none, .len = 0, .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  {false, ERROR_IO_DEVICE, 0, {}, -1, 0xA5, Reply::whole_timeout}},
        SystemRow{{.name = "classpnp_gen_failure_after_the_whole_timeout_value_is_overdue", .cdb = kFlash,
                   .dir = HD::none, .len = 0, .delivered = false, .timed_out = true, .result = XFR_OVERDUE},
                  {false, ERROR_GEN_FAILURE, 0, {}, -1, 0xA5, Reply::whole_timeout}},
        SystemRow{{.name = "classpnp_io_device_before_the_timeout_value_is_an_adapter_error", .cdb = kFlash,
                   .dir = HD::none, .len = 0, .delivered = false, .result = -1},
                  {false, ERROR_IO_DEVICE, 0, {}, -1, 0xA5, Reply::just_short}}),
    [](const auto& info) { return std::string(info.param.row.name); });

// The command's own timeout goes to the port in whole seconds; a call that
// took all of it was cut off, whatever it reports (Wine drops the adapter's
// timeout and brings the command back GOOD; Windows resets the bus and fails
// the request).
TEST(Spti, TheTimeoutIsCarriedAndACallThatTookItAllTimedOut)
{
    // took_ms is how long the fake clock lets the call run; timeout_s and timed_out are the
    // expected seconds sent and the expected verdict.
    struct Row {
        uint32_t took_ms, timeout_ms;
        DWORD error;  // 0: the call succeeds with GOOD
        uint32_t timeout_s;
        bool timed_out;
    } rows[] = {{0, 30000, 0, 30, false},
                {29999, 30000, 0, 30, false},
                {30000, 30000, 0, 30, true},
                {119999, 120000, 0, 120, false},
                {125000, 120000, 0, 120, true},
                {1000, 500, 0, 1, true},
                {0, 0, 0, 1, false},
                {599999, 600000, ERROR_IO_DEVICE, 600, false},
                {600000, 600000, ERROR_IO_DEVICE, 600, true},
                {600000, 600000, ERROR_SEM_TIMEOUT, 600, true},
                {10, 600000, ERROR_SEM_TIMEOUT, 600, true},
                {600000, 600000, ERROR_INVALID_HANDLE, 600, true}};
    // Worked cases: taking 30000 of 30000 ms times out but 29999 does not; 500 ms and 0 ms are
    // both sent as 1 s; ERROR_SEM_TIMEOUT counts as timed out even after 10 ms; ERROR_IO_DEVICE
    // times out only when the full 600000 ms have passed.
    for (const Row& row : rows) {
        Fake fake;
        // The clock starts away from zero, so the elapsed time has to be measured from the start
        // of the call.
        fake.now = 5000;
        fake.took_ms = row.took_ms;
        if (row.error) fake.replies = {{false, row.error}};
        SptdTransport t(kDevice, AdapterLimits{}, fake.io(), fake.clock());
        HostPassThruResult r = t.run({kFlash, 12, HostXferDir::none, nullptr, 0, row.timeout_ms});
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].timeout_s, row.timeout_s) << row.timeout_ms;
        EXPECT_EQ(r.timed_out, row.timed_out) << row.took_ms << " of " << row.timeout_ms << ", error " << row.error;
        // A result is delivered only when the call neither timed out nor failed.
        EXPECT_EQ(r.delivered, !row.timed_out && row.error == 0) << row.took_ms << " of " << row.timeout_ms;
    }
}

TEST(Spti, RefusesMoreThanTheAdapterCarriesAndBouncesThroughAPage)
{
    Fake fake;
    AdapterLimits limits;
    limits.max_transfer = 0x8000;
    // No clock is passed here, so these calls do not depend on elapsed time.
    SptdTransport t(kDevice, limits, fake.io());
    std::vector<uint8_t> data(0x10000);
    // One byte over max_transfer is refused before any call reaches the fake.
    EXPECT_FALSE(t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8001, 30000}).delivered);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8000, 30000}).delivered);
    ASSERT_EQ(fake.calls.size(), 1u);
    // With default limits, the buffer the fake sees is page-aligned.
    EXPECT_EQ(fake.calls[0].buffer % PAGE, 0u);
}

// A stack that does not count what a read moved (libata under an ATAPI
// drive) claims the whole length: bytes the drive did not send keep the
// caller's own, never the bounce buffer's or an earlier read's.
TEST(Spti, BytesNotSentKeepTheCallersOwn)
{
    Fake fake;
    // The first reply writes the whole buffer; the second claims success but writes nothing, as
    // that stack does.
    fake.replies = {Reply{}, Reply{.writes = false}};
    SptdTransport t(kDevice, AdapterLimits{}, fake.io());
    std::vector<uint8_t> data(0x8000, 0x11);
    ASSERT_TRUE(t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8000, 30000}).delivered);
    EXPECT_EQ(data[0x7FFF], 0xA5);
    std::fill(data.begin(), data.end(), 0x11);
    HostPassThruResult r = t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8000, 30000});
    ASSERT_TRUE(r.delivered);
    // The residue stays zero because that stack claims the whole length.
    EXPECT_EQ(r.resid, 0u);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[0x7FFF], 0x11) << "the first read's bytes passed for the second's";
}

// answers says whether the adapter property query succeeds; status is the expected outcome code,
// and transfer and alignment are the limits expected when it is zero.
struct LimitsCase {
    const char* name;
    bool answers;
    ULONG max_transfer;
    ULONG pages;
    ULONG alignment_mask;
    int status;
    uint32_t transfer;
    uint32_t alignment;
};

void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

class Limits : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(Limits, FollowTheAdapterAndRefuseOneTooSmallForABlock)
{
    const LimitsCase& c = GetParam();
    Fake fake;
    // The adapter descriptor's fields are set from the case before query_limits reads them.
    fake.adapter_ok = c.answers;
    fake.adapter.MaximumTransferLength = c.max_transfer;
    fake.adapter.MaximumPhysicalPages = c.pages;
    fake.adapter.AlignmentMask = c.alignment_mask;
    AdapterLimits l;
    Outcome o = query_limits(kDevice, fake.io(), &l);
    EXPECT_EQ(o.status, c.status) << o.message;
    // The query must never issue IOCTL_SCSI_GET_CAPABILITIES.
    EXPECT_EQ(std::count(fake.codes.begin(), fake.codes.end(), DWORD(IOCTL_SCSI_GET_CAPABILITIES)), 0)
        << "the port's PDO does not answer it";
    if (c.status == 0) {
        EXPECT_EQ(l.max_transfer, c.transfer);
        EXPECT_EQ(l.alignment, c.alignment);
    } else {
        // A refusal must name 32768 bytes, the one-block minimum these adapters fall short of.
        EXPECT_NE(o.message.find("32768"), std::string::npos) << o.message;
    }
}

// StorageAdapterProperty as Windows answers it on the drive's handle, while
// IOCTL_SCSI_GET_CAPABILITIES fails there as on the port's PDO.
INSTANTIATE_TEST_SUITE_P(
    Spti, Limits,
    ::testing::Values(LimitsCase{"transfer_length_bounds", true, 0x20000, 0x100, 0x3, 0, 0x20000, PAGE},
                      LimitsCase{"physical_pages_less_one_bound", true, 0x100000, 17, 0x1, 0, 0x10000, PAGE},
                      LimitsCase{"no_page_count", true, 0x20000, 0, 0, 0, 0x20000, PAGE},
                      LimitsCase{"above_a_megabyte", true, 0x400000, 0x1000, 0, 0, SPTI_MAX_XFER, PAGE},
                      LimitsCase{"alignment_above_a_page", true, 0x10000, 0x100, 0x1FFF, 0, 0x10000, 0x2000},
                      LimitsCase{"alignment_given_as_value", true, 0x10000, 0x100, 0x2000, 0, 0x10000, 0x4000},
                      LimitsCase{"nine_pages_carry_a_block", true, 0x10000, 9, 0, 0, 0x8000, PAGE},
                      LimitsCase{"eight_pages_do_not", true, 0x10000, 8, 0, 70, 0, 0},
                      LimitsCase{"transfer_too_small_for_a_block", true, 0x7FFF, 0x100, 0, 70, 0, 0},
                      LimitsCase{"not_answered_as_by_wine", false, 0, 0, 0, 0, SPTI_DEFAULT_XFER, PAGE}),
    [](const ::testing::TestParamInfo<LimitsCase>& i) { return std::string(i.param.name); });

}  // namespace
