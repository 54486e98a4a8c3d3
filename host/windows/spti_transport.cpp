#include "spti_transport.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "CONST.h"
#include "scsi.h"

namespace win_host {

namespace {

// Windows carries at most this much sense (Wine as well).
constexpr uint8_t SENSE_ROOM = 64;

struct SptdWithSense {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;  // keeps the sense buffer aligned
    uint8_t sense[SENSE_ROOM];
};

}  // namespace

IoControl real_io_control()
{
    return [](HANDLE h, DWORD code, void* in, DWORD in_len, void* out, DWORD out_len, DWORD* returned) {
        return DeviceIoControl(h, code, in, in_len, out, out_len, returned, nullptr);
    };
}

Outcome query_limits(HANDLE h, const IoControl& io, AdapterLimits* limits)
{
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageAdapterProperty;
    q.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR d{};
    DWORD n = 0;
    if (!io(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, &d, sizeof d, &n) ||
        n < offsetof(STORAGE_ADAPTER_DESCRIPTOR, AdapterUsesPio))
        return {};
    // A buffer that starts mid-page spans one page more than its length:
    // the pages the adapter gathers, less one, bound what one command moves.
    uint64_t most = d.MaximumTransferLength;
    if (d.MaximumPhysicalPages > 0) most = std::min<uint64_t>(most, uint64_t(d.MaximumPhysicalPages - 1) * PAGE);
    if (most < SPTI_MIN_XFER)
        return {EXIT_PORTS, "zorim: the drive's adapter moves at most " + std::to_string(most) +
                                " bytes in one command; an update needs " + std::to_string(SPTI_MIN_XFER) +
                                ". Connect the drive to another controller.\n"};
    limits->max_transfer = uint32_t(std::min<uint64_t>(most, SPTI_MAX_XFER));
    // The alignment mask is one less than a power of two; a value that is
    // not (some systems give the alignment itself) asks for the next power
    // of two above it, which serves both readings. A page serves any less.
    uint32_t a = PAGE;
    while (a <= d.AlignmentMask && a < 0x10000) a <<= 1;
    limits->alignment = a;
    return {};
}

Clock real_clock()
{
    return [] { return uint64_t(GetTickCount64()); };
}

SptdTransport::SptdTransport(HANDLE h, const AdapterLimits& limits, IoControl io, Clock clock)
    : h_(h),
      limits_(limits),
      io_(std::move(io)),
      clock_(std::move(clock)),
      bounce_(std::max<uint32_t>(limits.alignment, PAGE), limits.max_transfer)
{
}

HostPassThruResult SptdTransport::run(const HostPassThru& cmd)
{
    HostPassThruResult r;
    if (!bounce_.carries(cmd)) return r;

    SptdWithSense s{};
    s.sptd.Length = sizeof s.sptd;
    s.sptd.CdbLength = cmd.cdb_len;
    std::memcpy(s.sptd.Cdb, cmd.cdb, cmd.cdb_len);
    s.sptd.SenseInfoLength = SENSE_ROOM;
    s.sptd.SenseInfoOffset = offsetof(SptdWithSense, sense);
    // Whole seconds, never less than asked. The port resets the bus when
    // it runs out, so it is the program's own bound that is carried.
    s.sptd.TimeOutValue = std::max<uint32_t>(1, (cmd.timeout_ms + 999) / 1000);
    s.sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    const uint32_t loaded = bounce_.load(cmd);
    if (loaded > 0) {
        s.sptd.DataIn = cmd.dir == HostXferDir::in ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        s.sptd.DataTransferLength = loaded;
        s.sptd.DataBuffer = bounce_.data();
    }

    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    uint64_t began = clock_();
    const bool ok = io_(h_, IOCTL_SCSI_PASS_THROUGH_DIRECT, &s, sizeof s, &s, sizeof s, &returned);
    const DWORD e = ok ? ERROR_SUCCESS : GetLastError();
    passthru::Answer a;
    a.call = ok ? passthru::Answer::Call::came_back : passthru::Answer::Call::failed;
    a.stack_cut = !ok && (e == ERROR_SEM_TIMEOUT || e == ERROR_TIMEOUT);
    // After a timeout the port resets the bus and the class driver completes
    // the request as ERROR_IO_DEVICE (or another failure), and Wine drops
    // the adapter's timeout and leaves the command looking GOOD: only the
    // time the call took tells.
    a.whole_timeout = clock_() - began >= uint64_t(s.sptd.TimeOutValue) * 1000;
    if (ok) {
        a.status = s.sptd.ScsiStatus;
        // Where no sense came back, SenseInfoLength may still hold the room
        // given: only a CHECK's counts.
        if (a.status == scsi::CHECK_CONDITION) {
            a.sense_len = std::min<uint8_t>(s.sptd.SenseInfoLength, sizeof r.sense);
            std::memcpy(r.sense, s.sense, a.sense_len);
        }
        // The moved count: what the call left in DataTransferLength.
        a.moved = s.sptd.DataTransferLength;
    }
    passthru::shape(cmd, a, passthru::AfterTimeout::any, bounce_, loaded, &r);
    return r;
}

}  // namespace win_host
