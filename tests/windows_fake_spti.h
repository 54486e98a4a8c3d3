// A fake DeviceIoControl that answers as Windows (or Wine) does, and a fake
// system of devices around it, for the tests of the Windows pass-through.
#pragma once

#include <windows.h>

#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "spti_list.h"
#include "spti_transport.h"

namespace spti_fake {

using namespace win_host;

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

// ---- a system of devices -------------------------------------------------------------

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

inline void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

// The system as a fake: the name given opens as handle_of(0), interface k
// as handle_of(k + 1).
inline System fake_system(Fake& fake, const HoldCase& c, std::string* opened)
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

}  // namespace spti_fake
