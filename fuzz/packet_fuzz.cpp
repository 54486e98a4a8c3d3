// The packet-command transport against a device whose every register reading
// comes from the fuzz input: status, alternate status, error, interrupt reason
// and byte count, in the order the host reads them. Data words are a pattern.
//
// Input: a header (operation, channel, drive, fast mode, buffer placement and
// length; fuzz/make_seeds.py spells it out), then the register readings. When
// the readings run out, or after kLiveMs of virtual time, the device ends the
// command, so that the transport's own long bounded waits do not make every
// run slow.
#include "CONST.h"
#include "ZORIM.h"
#include "ata.h"
#include "fuzz_support.h"
#include "ide.h"
#include "machine.h"
#include "scsi.h"
#include "timer.h"

namespace {

constexpr uint64_t kLiveMs = 300;

class FuzzDevice : public vpc::IdeDevice {
public:
    FuzzDevice(fuzz::Bytes& in, uint64_t until_ps) : in_(in), until_ps_(until_ps) {}

    uint8_t read_reg(int reg) override
    {
        if (!in_.empty() && now_ps() < until_ps_) return in_.take();
        // The end of a command: not busy, no data, and an interrupt reason
        // that passes through both data directions and completion, so that
        // every wait of the transport sees what it waits for.
        switch (reg) {
        case vpc::IDE_STATUS:
        case vpc::IDE_ALT_STATUS: return 0x50;
        case vpc::IDE_REASON: return kEndReasons[reasons_++ % 3];
        default: return 0x00;
        }
    }
    void write_reg(int, uint8_t) override {}
    uint16_t read_data() override { return uint16_t(0xA500 | (words_++ & 0xFF)); }
    void write_data(uint16_t) override {}

private:
    static constexpr uint8_t kEndReasons[3] = {0x02, 0x00, 0x03};
    fuzz::Bytes& in_;
    uint64_t until_ps_;
    unsigned reasons_ = 0;
    uint16_t words_ = 0;
};

// Where the caller's buffer lies: on the far heap, at the end of a 64 KB page
// (given in page form, offset near 0xFFFF), and just below 1 MiB.
FarPtr place(uint8_t sel, uint16_t jitter)
{
    switch (sel % 3) {
    case 0: return far_from_linear(0x20000 + (jitter & 0xFF));
    case 1: return FarPtr{0x3000, uint16_t(0xF000 | jitter)};
    default: return far_from_linear(0xFF000 + (jitter & 0xFFF));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    const uint8_t mode = in.take();
    const uint8_t where = in.take();
    const uint16_t jitter = in.take16();
    const uint32_t len = 1 + in.take16() % 0x2000;

    vpc::Machine machine;
    machine.install();
    zorim_reset_state();
    vpc::IdeBus bus(machine);
    FuzzDevice dev(in, machine.now_ps() + kLiveMs * vpc::PS_PER_MS);
    const int channel = (mode & 0x04) ? 2 : 0;  // 0x168 has no alternate status register
    bus.attach(channel, false, &dev);
    bus.attach(channel, true, &dev);
    const int16_t pr_sc = int16_t(vpc::IdeBus::kBases[channel]);
    fast_mode = (mode >> 3) & 1;

    uint8_t task_r[6] = {0x00, 0x00, 0x00, uint8_t(len), uint8_t(len >> 8), uint8_t(0xE0 | (mode & 0x10))};
    const uint8_t packet[12] = {scsi::OP_READ_BUFFER, 0x01, 0x80};
    FarPtr buf = place(where, jitter);

    SetTmrHndr();
    fuzz::MemoryGuard guard;
    int16_t r;
    bool no_data = false;
    switch ((mode & 3) % 3) {
    case 0:
        r = atapi_pio_in(task_r, packet, buf, len, pr_sc);
        guard.expect_only(far_linear(buf), len, "atapi_pio_in");
        if (atapi_moved > len) fuzz::fail("atapi_pio_in counted %u bytes of %u", unsigned(atapi_moved), unsigned(len));
        break;
    case 1:
        r = atapi_pio_out(task_r, packet, buf, len, pr_sc);
        guard.expect_none("atapi_pio_out");
        break;
    default:
        r = atapi_no_xfr(task_r, packet, pr_sc);
        guard.expect_none("atapi_no_xfr");
        no_data = true;
        break;
    }
    RestoreTmrHndr();
    if (r != 0 && r != -1 && !(no_data && r == XFR_OVERDUE)) fuzz::fail("the transport gave %d", r);
    return 0;
}
