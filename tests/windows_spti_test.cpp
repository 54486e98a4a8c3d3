// The Windows pass-through transport and the holding of a drive, against a
// fake DeviceIoControl that answers as Windows (or Wine) does.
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
#include "spti.h"

using namespace win_host;

namespace {

constexpr DWORD kExclusiveAccess = CTL_CODE(0x00000002, 0x0017, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
HANDLE const kDevice = reinterpret_cast<HANDLE>(0x1234);

struct SptdWithSense {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    uint8_t sense[64];
};

// What the fake saw of one pass-through call.
struct Call {
    std::vector<uint8_t> cdb;
    int data_in;
    uint32_t length;
    uint32_t timeout_s;
    uintptr_t buffer;
    std::vector<uint8_t> data_out;
};

// Its answer to a pass-through call.
struct Reply {
    bool ok = true;
    DWORD error = 0;
    uint8_t status = 0;
    std::vector<uint8_t> sense{};
    int64_t moved = -1;  // DataTransferLength after the call; -1: all of it
    uint8_t fill = 0xA5;
    // How long the call takes, beside the fake's own took_ms: no time, the
    // command's whole TimeOutValue, or a millisecond less.
    enum Took : uint8_t { at_once, whole_timeout, just_short } took = at_once;
    bool writes = true;  // false: the data are claimed moved, but none is written
};

// Handles of the fake's devices: the letter's, then its CD-ROM interfaces.
inline HANDLE handle_of(int k) { return reinterpret_cast<HANDLE>(uintptr_t(0x1234 + 0x10 * k)); }

struct Fake {
    std::vector<Reply> replies;  // to the pass-through calls but INQUIRY, in turn; the last for ever
    std::vector<Call> calls;
    std::vector<DWORD> codes;
    DWORD lock_error = 0;  // 0: IOCTL_CDROM_EXCLUSIVE_ACCESS succeeds
    bool volume_lock_ok = true;
    // IOCTL_SCSI_GET_CAPABILITIES fails, as it does on the port's PDO that
    // a drive's handle reaches; StorageAdapterProperty answers where set.
    bool adapter_ok = false;
    STORAGE_ADAPTER_DESCRIPTOR adapter{};
    uint8_t peripheral = 5;
    int described_type = -1;  // StorageDeviceProperty's device type; -1: not answered
    uint64_t now = 0;         // the clock, in ms
    uint32_t took_ms = 0;     // how long each pass-through call takes
    // Device numbers by handle (IOCTL_STORAGE_GET_DEVICE_NUMBER); none: not answered.
    std::vector<std::pair<HANDLE, ULONG>> numbers;
    // The lock and unlock requests: the handle and the flags.
    HANDLE locked_on = nullptr;
    ULONG lock_flags = ~0u, unlock_flags = ~0u;
    size_t calls_at_lock = 0;

    Clock clock()
    {
        return [this] { return now; };
    }

    IoControl io()
    {
        return [this](HANDLE h, DWORD code, void* in, DWORD, void* out, DWORD out_len, DWORD* returned) -> BOOL {
            codes.push_back(code);
            *returned = 0;
            if (code == IOCTL_SCSI_GET_CAPABILITIES) return fail(ERROR_INVALID_FUNCTION);
            if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
                for (auto [dev, num] : numbers)
                    if (dev == h) {
                        STORAGE_DEVICE_NUMBER n{FILE_DEVICE_CD_ROM, num, ULONG(-1)};
                        std::memcpy(out, &n, std::min<DWORD>(out_len, sizeof n));
                        *returned = sizeof n;
                        return TRUE;
                    }
                return fail(ERROR_INVALID_FUNCTION);
            }
            if (code == kExclusiveAccess) {
                auto* req = static_cast<const ULONG*>(in);
                if (req[0] == 1) {
                    locked_on = h;
                    lock_flags = req[1];
                    calls_at_lock = calls.size();
                    if (lock_error) return fail(lock_error);
                } else {
                    unlock_flags = req[1];
                }
                return TRUE;
            }
            if (code == FSCTL_LOCK_VOLUME) {
                locked_on = h;
                calls_at_lock = calls.size();
                return volume_lock_ok ? TRUE : fail(ERROR_ACCESS_DENIED);
            }
            if (code == FSCTL_UNLOCK_VOLUME) return TRUE;
            if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
                auto* q = static_cast<const STORAGE_PROPERTY_QUERY*>(in);
                if (q->PropertyId == StorageAdapterProperty) {
                    if (!adapter_ok) return fail(ERROR_NOT_SUPPORTED);
                    adapter.Version = adapter.Size = sizeof adapter;
                    std::memcpy(out, &adapter, std::min<DWORD>(out_len, sizeof adapter));
                    *returned = sizeof adapter;
                    return TRUE;
                }
                if (described_type < 0) return fail(ERROR_NOT_SUPPORTED);
                STORAGE_DEVICE_DESCRIPTOR d{};
                d.Size = sizeof d;
                d.DeviceType = BYTE(described_type);
                std::memcpy(out, &d, std::min<DWORD>(out_len, sizeof d));
                *returned = sizeof d;
                return TRUE;
            }
            if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT) return fail(ERROR_INVALID_FUNCTION);
            auto* s = static_cast<SptdWithSense*>(in);
            Call c;
            c.cdb.assign(s->sptd.Cdb, s->sptd.Cdb + s->sptd.CdbLength);
            c.data_in = s->sptd.DataIn;
            c.length = s->sptd.DataTransferLength;
            c.timeout_s = s->sptd.TimeOutValue;
            c.buffer = reinterpret_cast<uintptr_t>(s->sptd.DataBuffer);
            auto* data = static_cast<uint8_t*>(s->sptd.DataBuffer);
            if (s->sptd.DataIn == SCSI_IOCTL_DATA_OUT) c.data_out.assign(data, data + c.length);
            calls.push_back(c);
            bool inquiry = c.cdb[0] == 0x12;
            Reply reply = replies.empty() ? Reply{} : replies[std::min(calls.size(), replies.size()) - 1];
            now += took_ms;
            if (!inquiry && reply.took != Reply::at_once)
                now += uint64_t(c.timeout_s) * 1000 - (reply.took == Reply::just_short ? 1 : 0);
            if (!inquiry && !reply.ok) return fail(reply.error);
            if (s->sptd.DataIn == SCSI_IOCTL_DATA_IN && (inquiry || reply.writes)) {
                std::memset(data, reply.fill, c.length);
                if (inquiry) {
                    data[0] = peripheral;
                    data[4] = 91;
                    std::memcpy(data + 8, "TALVORN DVD-K35A        1.00", 28);
                }
            }
            s->sptd.ScsiStatus = inquiry ? 0 : reply.status;
            if (!inquiry) {
                std::memcpy(s->sense, reply.sense.data(), reply.sense.size());
                s->sptd.SenseInfoLength = uint8_t(reply.sense.size());
                if (reply.moved >= 0) s->sptd.DataTransferLength = ULONG(reply.moved);
            }
            return TRUE;
        };
    }

    static BOOL fail(DWORD e)
    {
        SetLastError(e);
        return FALSE;
    }
};

using passthru_rows::kFlash;
using passthru_rows::kReadBuffer;

// ---- the rows shared with the SG_IO transport ------------------------------------------

// A row's report as the pass-through call gives it back.
Reply spti_reply(const passthru_rows::Row& row)
{
    using passthru_rows::Report;
    const Report& rep = row.report;
    const Reply::Took whole = rep.whole_timeout ? Reply::whole_timeout : Reply::at_once;
    switch (rep.kind) {
    case Report::call_fails: return {false, ERROR_INVALID_HANDLE};
    case Report::adapter_error: return {false, ERROR_IO_DEVICE, 0, {}, -1, 0xA5, whole};
    case Report::timeout: return {false, ERROR_SEM_TIMEOUT, 0, {}, -1, 0xA5, whole};
    case Report::answered: break;
    }
    return {true, 0, rep.status, rep.sense, rep.moved, 0xA5, whole};
}

struct SystemRow {
    passthru_rows::Row row;
    Reply reply;
};

void PrintTo(const SystemRow& w, std::ostream* os) { *os << w.row.name; }

template <size_t N>
std::vector<SystemRow> shared_rows(const passthru_rows::Row (&rows)[N])
{
    return passthru_rows::mapped<SystemRow>(rows,
                                            [](const passthru_rows::Row& r) { return SystemRow{r, spti_reply(r)}; });
}

using PassThruMachine = passthru_rows::PassThruMachine<SptdTransport>;

class SystemReports : public ::testing::TestWithParam<SystemRow> {};

TEST_P(SystemReports, TransportCarriesThePacketAndGivesTheOutcome)
{
    const passthru_rows::Row& r = GetParam().row;
    Fake fake;
    fake.replies = {GetParam().reply};
    AdapterLimits limits;
    limits.alignment = 0x2000;
    SptdTransport t(kDevice, limits, fake.io(), fake.clock());
    std::vector<uint8_t> data(r.len, passthru_rows::kBefore);
    HostPassThruResult got = t.run({r.cdb, 12, r.dir, data.data(), r.len, passthru_rows::timeout_ms(r)});

    ASSERT_EQ(fake.calls.size(), 1u);
    const Call& call = fake.calls[0];
    EXPECT_EQ(call.cdb, std::vector<uint8_t>(r.cdb, r.cdb + 12));
    EXPECT_EQ(call.data_in, r.dir == HostXferDir::in    ? SCSI_IOCTL_DATA_IN
                            : r.dir == HostXferDir::out ? SCSI_IOCTL_DATA_OUT
                                                        : SCSI_IOCTL_DATA_UNSPECIFIED);
    EXPECT_EQ(call.length, r.len);
    EXPECT_EQ(call.timeout_s, passthru_rows::timeout_ms(r) / 1000);
    if (r.dir != HostXferDir::none) {
        EXPECT_EQ(call.buffer % 0x2000, 0u) << "the adapter's alignment";
    }
    if (r.dir == HostXferDir::out) {
        EXPECT_EQ(call.data_out, data);
    }
    passthru_rows::expect_transport(r, got, data);
}

TEST_P(SystemReports, PacketLayerJudgesTheOutcome)
{
    zorim_reset_state();
    Fake fake;
    fake.replies = {{true, 0, passthru_rows::SCSI_CHECK, passthru_rows::kFixed5_20}, GetParam().reply, {}};
    SptdTransport t(kDevice, AdapterLimits{}, fake.io(), fake.clock());
    PassThruMachine m(t);
    m.install();
    passthru_rows::expect_program(GetParam().row, FarPtr{0x2000, 0}, [&] { return fake.calls.size(); });
}

INSTANTIATE_TEST_SUITE_P(Shared, SystemReports, ::testing::ValuesIn(shared_rows(passthru_rows::kRows)),
                         [](const auto& info) { return std::string(info.param.row.name); });
INSTANTIATE_TEST_SUITE_P(AfterTimeout, SystemReports,
                         ::testing::ValuesIn(shared_rows(passthru_rows::kAfterTimeoutRows)),
                         [](const auto& info) { return std::string(info.param.row.name); });

// What only Windows reports: a timeout under its other name; after the
// port's timeout and bus reset, classpnp's own failures of the request.
INSTANTIATE_TEST_SUITE_P(
    WindowsOnly, SystemReports,
    ::testing::Values(SystemRow{{"error_timeout_without_data_is_overdue", kFlash, passthru_rows::HD::none,
                                 0, {}, false, true, 0, XFR_OVERDUE, 0, {}},
                                {false, ERROR_TIMEOUT}},
                      SystemRow{{"classpnp_io_device_after_the_whole_timeout_value_is_overdue", kFlash,
                                 passthru_rows::HD::none, 0, {}, false, true, 0, XFR_OVERDUE, 0, {}},
                                {false, ERROR_IO_DEVICE, 0, {}, -1, 0xA5, Reply::whole_timeout}},
                      SystemRow{{"classpnp_gen_failure_after_the_whole_timeout_value_is_overdue", kFlash,
                                 passthru_rows::HD::none, 0, {}, false, true, 0, XFR_OVERDUE, 0, {}},
                                {false, ERROR_GEN_FAILURE, 0, {}, -1, 0xA5, Reply::whole_timeout}},
                      SystemRow{{"classpnp_io_device_before_the_timeout_value_is_an_adapter_error", kFlash,
                                 passthru_rows::HD::none, 0, {}, false, false, 0, -1, 0, {}},
                                {false, ERROR_IO_DEVICE, 0, {}, -1, 0xA5, Reply::just_short}}),
    [](const auto& info) { return std::string(info.param.row.name); });

// The command's own timeout goes to the port in whole seconds; a call that
// took all of it was cut off, whatever it reports (Wine drops the adapter's
// timeout and brings the command back GOOD; Windows resets the bus and fails
// the request).
TEST(Spti, TheTimeoutIsCarriedAndACallThatTookItAllTimedOut)
{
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
    for (const Row& row : rows) {
        Fake fake;
        fake.now = 5000;
        fake.took_ms = row.took_ms;
        if (row.error) fake.replies = {{false, row.error}};
        SptdTransport t(kDevice, AdapterLimits{}, fake.io(), fake.clock());
        HostPassThruResult r = t.run({kFlash, 12, HostXferDir::none, nullptr, 0, row.timeout_ms});
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].timeout_s, row.timeout_s) << row.timeout_ms;
        EXPECT_EQ(r.timed_out, row.timed_out) << row.took_ms << " of " << row.timeout_ms << ", error " << row.error;
        EXPECT_EQ(r.delivered, !row.timed_out && row.error == 0) << row.took_ms << " of " << row.timeout_ms;
    }
}

TEST(Spti, RefusesMoreThanTheAdapterCarriesAndBouncesThroughAPage)
{
    Fake fake;
    AdapterLimits limits;
    limits.max_transfer = 0x8000;
    SptdTransport t(kDevice, limits, fake.io());
    std::vector<uint8_t> data(0x10000);
    EXPECT_FALSE(t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8001, 30000}).delivered);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8000, 30000}).delivered);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].buffer % PAGE, 0u);
}

// A stack that does not count what a read moved (libata under an ATAPI
// drive) claims the whole length: bytes the drive did not send keep the
// caller's own, never the bounce buffer's or an earlier read's.
TEST(Spti, BytesNotSentKeepTheCallersOwn)
{
    Fake fake;
    fake.replies = {Reply{}, Reply{.writes = false}};
    SptdTransport t(kDevice, AdapterLimits{}, fake.io());
    std::vector<uint8_t> data(0x8000, 0x11);
    ASSERT_TRUE(t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8000, 30000}).delivered);
    EXPECT_EQ(data[0x7FFF], 0xA5);
    std::fill(data.begin(), data.end(), 0x11);
    HostPassThruResult r = t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8000, 30000});
    ASSERT_TRUE(r.delivered);
    EXPECT_EQ(r.resid, 0u);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[0x7FFF], 0x11) << "the first read's bytes passed for the second's";
}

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
    fake.adapter_ok = c.answers;
    fake.adapter.MaximumTransferLength = c.max_transfer;
    fake.adapter.MaximumPhysicalPages = c.pages;
    fake.adapter.AlignmentMask = c.alignment_mask;
    AdapterLimits l;
    Outcome o = query_limits(kDevice, fake.io(), &l);
    EXPECT_EQ(o.status, c.status) << o.message;
    EXPECT_EQ(std::count(fake.codes.begin(), fake.codes.end(), DWORD(IOCTL_SCSI_GET_CAPABILITIES)), 0)
        << "the port's PDO does not answer it";
    if (c.status == 0) {
        EXPECT_EQ(l.max_transfer, c.transfer);
        EXPECT_EQ(l.alignment, c.alignment);
    } else {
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

struct HoldCase {
    const char* name;
    const char* arg;
    UINT drive_type;
    DWORD open_error;  // 0: the open succeeds
    DWORD lock_error;  // of IOCTL_CDROM_EXCLUSIVE_ACCESS
    bool volume_lock_ok;
    uint8_t peripheral;
    int status;
    const char* says;
    bool commands_sent;
    int described_type = -1;
    bool elevated = false;
    bool mounted = false;
    // Device numbers: the letter's (-1: none given) and its CD-ROM
    // interfaces'; the interface the lock must be taken on (-1: the handle
    // of the name given).
    int letter_number = -1;
    std::vector<int> interfaces{};
    int held_interface = -1;
    ULONG pages = 0;  // the adapter's MaximumPhysicalPages; 0: not answered
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

// The system as a fake: the name given opens as handle_of(0), interface k
// as handle_of(k + 1).
System fake_system(Fake& fake, const HoldCase& c, std::string* opened)
{
    for (size_t k = 0; k < c.interfaces.size(); ++k)
        if (c.interfaces[k] >= 0) fake.numbers.push_back({handle_of(int(k) + 1), ULONG(c.interfaces[k])});
    if (c.letter_number >= 0) fake.numbers.push_back({handle_of(0), ULONG(c.letter_number)});
    if (c.pages) {
        fake.adapter_ok = true;
        fake.adapter.MaximumTransferLength = 0x20000;
        fake.adapter.MaximumPhysicalPages = c.pages;
    }
    System sys;
    sys.io = fake.io();
    sys.open = [&c, opened](const std::string& path, DWORD* err) {
        if (path.rfind("\\\\?\\cdrom#", 0) == 0) {
            *err = 0;
            return handle_of(std::stoi(path.substr(10)) + 1);
        }
        *opened = path;
        *err = c.open_error;
        return c.open_error ? INVALID_HANDLE_VALUE : handle_of(0);
    };
    sys.drive_type = [&c](const std::string&) { return c.drive_type; };
    sys.letters = [] { return DWORD(1u << 3); };
    sys.cd_interfaces = [&c] {
        std::vector<std::string> v;
        for (size_t k = 0; k < c.interfaces.size(); ++k) v.push_back("\\\\?\\cdrom#" + std::to_string(k));
        return v;
    };
    sys.elevated = [&c] { return c.elevated; };
    sys.mounted = [&c](const std::string&) { return c.mounted; };
    return sys;
}

class Hold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Hold, ChecksTheDeviceRightsAndLockBeforeAnyCommand)
{
    const HoldCase& c = GetParam();
    Fake fake;
    fake.lock_error = c.lock_error;
    fake.volume_lock_ok = c.volume_lock_ok;
    fake.peripheral = c.peripheral;
    fake.described_type = c.described_type;
    std::string opened;
    System sys = fake_system(fake, c, &opened);
    HeldDrive held;
    Outcome o = hold_drive(c.arg, &held, sys);
    EXPECT_EQ(o.status, c.status) << o.message;
    EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
    // Nothing but the INQUIRY that tells what the device is, and that
    // before the lock.
    bool sent = !fake.calls.empty();
    EXPECT_EQ(sent, c.commands_sent);
    for (const Call& call : fake.calls) EXPECT_EQ(call.cdb[0], 0x12);
    if (fake.locked_on != nullptr) {
        EXPECT_EQ(fake.calls_at_lock, fake.calls.size()) << "a command after the lock";
    }
    if (c.status == 0) {
        EXPECT_EQ(opened, device_path(c.arg));
        HANDLE want = handle_of(c.held_interface + 1);
        EXPECT_EQ(held.handle, want);
        EXPECT_EQ(fake.locked_on, want) << "locked through another handle";
        if (c.held_interface >= 0) {
            EXPECT_EQ(held.path, "\\\\?\\cdrom#" + std::to_string(c.held_interface));
        }
        // The lock asks that no file system holds the disc.
        if (held.exclusive) {
            EXPECT_EQ(fake.lock_flags, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spti, Hold,
    ::testing::Values(
        // A letter's drive type is enough: nothing is sent.
        HoldCase{"exclusive_lock", "d:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false},
        HoldCase{"volume_lock_where_no_exclusive_access", "D:", DRIVE_CDROM, 0, ERROR_NOT_SUPPORTED, true, 5, 0, "",
                 false},
        HoldCase{"volume_locked_elsewhere", "D:", DRIVE_CDROM, 0, ERROR_NOT_SUPPORTED, false, 5, 72, "in use", false},
        // A device path: the system's description, else the device's INQUIRY.
        HoldCase{"described_as_cd", "\\\\.\\CdRom0", DRIVE_FIXED, 0, 0, true, 0, 0, "", false, 5},
        HoldCase{"described_as_disk", "\\\\.\\PhysicalDrive0", DRIVE_FIXED, 0, 0, true, 5, 73,
                 "a disk, not a CD/DVD drive", false, 0},
        HoldCase{"inquiry_says_cd", "\\\\.\\CdRom0", DRIVE_FIXED, 0, 0, true, 5, 0, "", true},
        HoldCase{"inquiry_says_disk", "\\\\.\\CdRom0", DRIVE_FIXED, 0, 0, true, 0, 73, "a disk, not a CD/DVD drive",
                 true},
        HoldCase{"not_a_drive_name", "DX", DRIVE_CDROM, 0, 0, true, 5, 70, "names no drive", false},
        // A letter is held through the CD-ROM interface of its device number.
        HoldCase{"letter_held_through_its_cdrom_interface", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1, false,
                 false, 1, {0, 1, 2}, 1},
        HoldCase{"letter_handle_where_no_interface_matches", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1, false,
                 false, 3, {0, 1}, -1},
        HoldCase{"letter_handle_where_the_letter_gives_no_number", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1,
                 false, false, -1, {0}, -1},
        // cdrom refuses the lock while a file system has the disc.
        // (STATUS_INVALID_DEVICE_STATE, which Windows gives as ERROR_BAD_COMMAND).
        HoldCase{"cdrom_lock_refused_with_a_disc_mounted", "D:", DRIVE_CDROM, 0, ERROR_BAD_COMMAND, true, 5, 72,
                 "take the disc out", false, -1, true, true, 0, {0}, 0},
        HoldCase{"cdrom_lock_refused_on_the_letter_with_a_disc_mounted", "D:", DRIVE_CDROM, 0, ERROR_BAD_COMMAND,
                 true, 5, 72, "take the disc out", false, -1, true, true},
        // Where there is no such lock (Wine), a mounted volume is not asked after.
        HoldCase{"no_exclusive_access_with_a_volume_mounted", "D:", DRIVE_CDROM, 0, ERROR_INVALID_FUNCTION, true, 5, 0,
                 "", false, -1, false, true},
        HoldCase{"cdrom_lock_refused_otherwise", "D:", DRIVE_CDROM, 0, ERROR_BAD_COMMAND, true, 5, 72,
                 "Windows error 22", false},
        // ERROR_ACCESS_DENIED on the open: rights where not elevated, else a
        // volume another program has locked or a policy.
        HoldCase{"access_denied_elevated", "D:", DRIVE_CDROM, ERROR_ACCESS_DENIED, 0, true, 5, 72,
                 "another program has locked", false, -1, true},
        HoldCase{"access_denied_to_a_device_path", "\\\\.\\CdRom0", DRIVE_FIXED, ERROR_ACCESS_DENIED, 0, true, 5, 70,
                 "administrator prompt", false},
        // The adapter cannot carry an image block: refused before the lock.
        HoldCase{"adapter_of_eight_pages", "D:", DRIVE_CDROM, 0, 0, true, 5, 70, "an update needs 32768", false, -1,
                 false, false, -1, {}, -1, 8},
        HoldCase{"adapter_of_nine_pages", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false, -1, false, false, -1, {}, -1,
                 9}),
    [](const ::testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

// The refusals shared with Linux, as Windows gives them.
HoldCase windows_hold(const passthru_rows::HoldRow& r)
{
    using passthru_rows::Refusal;
    HoldCase c{r.name, "D:", DRIVE_CDROM, 0, 0, true, 5, r.status, "", false};
    switch (r.says) {
    case Refusal::no_such_drive:
        c.drive_type = DRIVE_NO_ROOT_DIR;
        c.says = "no drive D:";
        break;
    case Refusal::no_rights:
        c.open_error = ERROR_ACCESS_DENIED;
        c.says = "administrator prompt";
        break;
    case Refusal::open_elsewhere:
        c.open_error = ERROR_SHARING_VIOLATION;
        c.says = "in use";
        break;
    case Refusal::locked_elsewhere:
        // cdrom: the device is already locked for exclusive access.
        c.lock_error = ERROR_ACCESS_DENIED;
        c.says = "locked for exclusive access by another program";
        break;
    case Refusal::not_a_cd:
        c.drive_type = DRIVE_FIXED;
        c.says = "a fixed disk";
        break;
    }
    return c;
}

INSTANTIATE_TEST_SUITE_P(Shared, Hold,
                         ::testing::ValuesIn(passthru_rows::mapped<HoldCase>(passthru_rows::kHoldRows, windows_hold)),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock asks nothing of media notifications (there it does nothing); the
// unlock asks for none, so no removal and arrival follow the run.
TEST(Spti, TheUnlockAsksForNoMediaNotifications)
{
    Fake fake;
    HoldCase c{"", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false};
    std::string opened;
    HeldDrive held;
    ASSERT_EQ(hold_drive("D:", &held, fake_system(fake, c, &opened)).status, 0);
    EXPECT_EQ(fake.lock_flags, 0u);
    release_drive(&held, fake.io());
    EXPECT_EQ(fake.unlock_flags, 2u) << "CDROM_NO_MEDIA_NOTIFICATIONS";
    EXPECT_EQ(held.handle, INVALID_HANDLE_VALUE);
}

// --list: the CD-ROM interfaces, each with the letter of its device number,
// drives without a letter after those with one; letters no interface
// answers for as they are.
TEST(Spti, ListComesFromTheCdromInterfaces)
{
    struct Case {
        const char* name;
        std::vector<int> interfaces;
        std::vector<std::pair<std::string, std::string>> want;  // letter, path
    } cases[] = {
        {"interfaces", {1, 0, 7}, {{"D:", "\\\\.\\CdRom0"}, {"-", "\\\\.\\CdRom1"}, {"-", "\\\\.\\CdRom7"}}},
        {"no_interfaces_as_under_wine", {}, {{"D:", "\\\\.\\D:"}}},
        // Interfaces that give no number cannot be told from the letter's.
        {"interface_without_a_number", {-1}, {{"D:", "\\\\.\\D:"}}},
        {"interface_without_a_number_beside_every_letter", {0, -1}, {{"D:", "\\\\.\\CdRom0"}, {"-", "\\\\?\\cdrom#1"}}},
    };
    for (const Case& k : cases) {
        Fake fake;
        HoldCase c{"", "D:", DRIVE_CDROM, 0, 0, true, 5, 0, "", false};
        c.letter_number = 0;
        c.interfaces = k.interfaces;
        std::string opened;
        std::vector<CdDevice> got = list_cd_devices(fake_system(fake, c, &opened));
        ASSERT_EQ(got.size(), k.want.size()) << k.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].letter.empty() ? "-" : got[i].letter, k.want[i].first) << k.name << " " << i;
            EXPECT_EQ(got[i].path, k.want[i].second) << k.name << " " << i;
            EXPECT_TRUE(got[i].talvorn()) << "identified by INQUIRY where the system gives no description";
        }
    }
}

TEST(Spti, DevicePathsOfDriveArguments)
{
    const std::pair<const char*, const char*> rows[] = {
        {"D:", "\\\\.\\D:"}, {"e:", "\\\\.\\E:"}, {"\\\\.\\CdRom0", "\\\\.\\CdRom0"}, {"\\\\.\\D:", "\\\\.\\D:"},
        {"D", ""},           {"D:\\", ""},        {"/3", ""},                         {"1:", ""},
    };
    for (auto [arg, path] : rows) EXPECT_EQ(device_path(arg), path) << arg;
    EXPECT_EQ(letter_root("\\\\.\\D:"), "D:\\");
    EXPECT_EQ(letter_root("\\\\.\\CdRom0"), "");
}

TEST(Spti, ListShowsEachDeviceAndWhetherItIsATalvornDrive)
{
    std::vector<CdDevice> d(2);
    d[0] = {"D:", "\\\\.\\D:", "TALVORN", "DVD-K35A", "1.00"};
    d[1] = {"E:", "\\\\.\\E:", "QEMU", "QEMU DVD-ROM", "2.5+"};
    std::string s = format_device_list(d);
    EXPECT_NE(s.find("D:      \\\\.\\D:          TALVORN   DVD-K35A          1.00  TALVORN drive\n"), std::string::npos)
        << s;
    EXPECT_NE(s.find("QEMU DVD-ROM      2.5+  not a TALVORN drive\n"), std::string::npos) << s;
    EXPECT_EQ(format_device_list({}), "No CD/DVD drive is known to Windows.\n");
}

}  // namespace
