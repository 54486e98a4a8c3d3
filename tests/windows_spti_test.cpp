// The Windows pass-through transport and the holding of a drive, against a
// fake DeviceIoControl that answers as Windows (or Wine) does.
#include <gtest/gtest.h>

#include <windows.h>

#include <ntddscsi.h>
#include <winioctl.h>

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
};

struct Fake {
    std::vector<Reply> replies;  // to the pass-through calls but INQUIRY, in turn; the last for ever
    std::vector<Call> calls;
    std::vector<DWORD> codes;
    // Other requests: IOCTL code -> (ok, error).
    DWORD lock_error = 0;  // 0: IOCTL_CDROM_EXCLUSIVE_ACCESS succeeds
    bool volume_lock_ok = true;
    bool caps_ok = false;
    IO_SCSI_CAPABILITIES caps{};
    uint8_t peripheral = 5;
    int described_type = -1;  // IOCTL_STORAGE_QUERY_PROPERTY's device type; -1: not supported
    uint64_t now = 0;         // the clock, in ms
    uint32_t took_ms = 0;     // how long each pass-through call takes

    Clock clock()
    {
        return [this] { return now; };
    }

    IoControl io()
    {
        return [this](HANDLE h, DWORD code, void* in, DWORD, void* out, DWORD out_len, DWORD* returned) -> BOOL {
            EXPECT_EQ(h, kDevice);
            codes.push_back(code);
            *returned = 0;
            if (code == IOCTL_SCSI_GET_CAPABILITIES) {
                if (!caps_ok) return fail(ERROR_NOT_SUPPORTED);
                std::memcpy(out, &caps, std::min<DWORD>(out_len, sizeof caps));
                *returned = sizeof caps;
                return TRUE;
            }
            if (code == kExclusiveAccess) return lock_error ? fail(lock_error) : TRUE;
            if (code == FSCTL_LOCK_VOLUME) return volume_lock_ok ? TRUE : fail(ERROR_ACCESS_DENIED);
            if (code == FSCTL_UNLOCK_VOLUME) return TRUE;
            if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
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
            now += took_ms;
            bool inquiry = c.cdb[0] == 0x12;
            Reply reply = replies.empty() ? Reply{} : replies[std::min(calls.size(), replies.size()) - 1];
            if (!inquiry && !reply.ok) return fail(reply.error);
            if (s->sptd.DataIn == SCSI_IOCTL_DATA_IN) {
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
Reply spti_reply(const passthru_rows::Report& rep)
{
    using passthru_rows::Report;
    switch (rep.kind) {
    case Report::call_fails: return {false, ERROR_INVALID_HANDLE};
    case Report::adapter_error: return {false, ERROR_IO_DEVICE};
    case Report::timeout: return {false, ERROR_SEM_TIMEOUT};
    case Report::answered: break;
    }
    return {true, 0, rep.status, rep.sense, rep.moved};
}

struct SystemRow {
    passthru_rows::Row row;
    Reply reply;
};

void PrintTo(const SystemRow& w, std::ostream* os) { *os << w.row.name; }

std::vector<SystemRow> shared_rows()
{
    return passthru_rows::mapped<SystemRow>(passthru_rows::kRows, [](const passthru_rows::Row& r) {
        return SystemRow{r, spti_reply(r.report)};
    });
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

INSTANTIATE_TEST_SUITE_P(Shared, SystemReports, ::testing::ValuesIn(shared_rows()),
                         [](const auto& info) { return std::string(info.param.row.name); });

// What only Windows reports: a timeout under its other name.
INSTANTIATE_TEST_SUITE_P(
    WindowsOnly, SystemReports,
    ::testing::Values(SystemRow{{"error_timeout_without_data_is_overdue", kFlash, passthru_rows::HD::none,
                                 0, {}, false, true, 0, XFR_OVERDUE, 0, {}},
                                {false, ERROR_TIMEOUT}}),
    [](const auto& info) { return std::string(info.param.row.name); });

// Wine drops the adapter's timeout: a call that took its whole timeout and
// came back GOOD was cut off all the same.
TEST(Spti, ACallThatTookItsWholeTimeoutTimedOut)
{
    struct Row {
        uint32_t took_ms, timeout_ms;
        bool timed_out;
    } rows[] = {{0, 30000, false}, {29999, 30000, false}, {30000, 30000, true}, {119999, 120000, false},
                {125000, 120000, true}, {1000, 500, true}};
    for (const Row& row : rows) {
        Fake fake;
        fake.now = 5000;
        fake.took_ms = row.took_ms;
        SptdTransport t(kDevice, AdapterLimits{}, fake.io(), fake.clock());
        HostPassThruResult r = t.run({kFlash, 12, HostXferDir::none, nullptr, 0, row.timeout_ms});
        EXPECT_EQ(r.timed_out, row.timed_out) << row.took_ms << " of " << row.timeout_ms;
        EXPECT_EQ(r.delivered, !row.timed_out) << row.took_ms << " of " << row.timeout_ms;
    }
}

TEST(Spti, RefusesMoreThanTheAdapterCarries)
{
    Fake fake;
    AdapterLimits limits;
    limits.max_transfer = 0x8000;
    SptdTransport t(kDevice, limits, fake.io());
    std::vector<uint8_t> data(0x10000);
    EXPECT_FALSE(t.run({kReadBuffer, 12, HostXferDir::in, data.data(), 0x8001, 30000}).delivered);
    EXPECT_TRUE(fake.calls.empty());
}

struct LimitsCase {
    const char* name;
    bool answers;
    ULONG max_transfer;
    ULONG alignment_mask;
    int status;
    uint32_t alignment;
};

void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

class Limits : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(Limits, FollowTheAdapterAndRefuseOneTooSmallForABlock)
{
    const LimitsCase& c = GetParam();
    Fake fake;
    fake.caps_ok = c.answers;
    fake.caps.Length = sizeof fake.caps;
    fake.caps.MaximumTransferLength = c.max_transfer;
    fake.caps.AlignmentMask = c.alignment_mask;
    AdapterLimits l;
    Outcome o = query_limits(kDevice, fake.io(), &l);
    EXPECT_EQ(o.status, c.status) << o.message;
    if (c.status == 0) {
        EXPECT_EQ(l.alignment, c.alignment);
    }
}

INSTANTIATE_TEST_SUITE_P(Spti, Limits,
                         ::testing::Values(LimitsCase{"mask", true, 0x20000, 0x3, 0, 4},
                                           LimitsCase{"alignment_given_as_value", true, 0x8000, 0x1000, 0, 0x2000},
                                           LimitsCase{"unaligned", true, 0x10000, 0, 0, 1},
                                           LimitsCase{"too_small_for_a_block", true, 0x7FFF, 0, 70, 0},
                                           LimitsCase{"no_answer", false, 0, 0, 0, 1}),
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
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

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
    OpenDevice open = [&](const std::string& path, DWORD* err) {
        opened = path;
        *err = c.open_error;
        return c.open_error ? INVALID_HANDLE_VALUE : kDevice;
    };
    DriveType type = [&](const std::string&) { return c.drive_type; };
    HeldDrive held;
    Outcome o = hold_drive(c.arg, &held, fake.io(), open, type);
    EXPECT_EQ(o.status, c.status) << o.message;
    EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
    // Nothing but the INQUIRY that tells what the device is, and only once held.
    bool sent = !fake.calls.empty();
    EXPECT_EQ(sent, c.commands_sent);
    for (const Call& call : fake.calls) EXPECT_EQ(call.cdb[0], 0x12);
    if (c.status == 0) {
        EXPECT_EQ(held.handle, kDevice);
        EXPECT_EQ(opened, device_path(c.arg));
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
        HoldCase{"not_a_drive_name", "DX", DRIVE_CDROM, 0, 0, true, 5, 70, "names no drive", false}),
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
        c.lock_error = ERROR_ACCESS_DENIED;
        c.says = "in use";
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
