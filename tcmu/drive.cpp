/*
 * Adapts the command model to the ring's Handler. operator() pads the CDB into a 12-byte packet
 * and sends it to the fault-free attach copy until live() drops that copy, then to the shared
 * model. A data-out buffer goes back through receive(). The model's outcome becomes an Answer with
 * a status, fixed sense and the bytes moved.
 */
#include "drive.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "senses.h"
#include "trace.h"

namespace tcmu {

using model::TalvornModel;

Drive::Drive(TalvornModel& model, FILE* trace, bool sleep_busy) : model_(model), trace_(trace), sleep_busy_(sleep_busy)
{
    // The kernel's attach meets the drive as it is, without its faults:
    // only what makes the drive's identity is taken over.
    const model::DriveSettings& s = model.settings();
    // Default settings with only the identity fields copied, so the copy carries none of the
    // drive's faults.
    model::DriveSettings calm;
    calm.vendor = s.vendor;
    calm.product = s.product;
    calm.revision = s.revision;
    calm.rom_file = s.rom_file;
    calm.cpu = s.cpu;
    attach_.emplace(calm);
    std::string ignored;  // the same files have just served `model`
    attach_->init(&ignored);
}

std::vector<uint8_t> Drive::fixed_sense(const scsi::Sense& s)
{
    // Fixed format has response code 0x70 in byte 0 and additional length 10 in byte 7, so 8 + 10
    // = 18 bytes.
    std::vector<uint8_t> d(18, 0x00);
    d[0] = 0x70;
    d[2] = s.key;
    d[7] = 10;
    d[12] = s.asc;
    d[13] = s.ascq;
    return d;
}

void Drive::busy(uint64_t us) const
{
    if (sleep_busy_ && us) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

Answer Drive::operator()(std::span<const uint8_t> cdb, std::span<const uint8_t> buffer)
{
    uint8_t pkt[12] = {};
    // CDBs longer than 12 bytes are cut, and shorter ones are padded with zeros.
    std::memcpy(pkt, cdb.data(), std::min<size_t>(cdb.size(), sizeof pkt));
    // Microseconds since construction, scaled to picoseconds: 3 µs becomes 3,000,000.
    const uint64_t accepted_ps =
        uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
                     .count()) *
        1000000;

    Answer a;
    uint32_t in = 0, out = 0;
    TalvornModel& model = attach_ ? *attach_ : model_;
    TalvornModel::Outcome o;
    if (!TalvornModel::has_command(pkt[0])) {
        o.end = TalvornModel::End::Check;
        o.sense = pkt[0] == scsi::OP_TEST_UNIT_READY ? model::MEDIUM_NOT_PRESENT : model::INVALID_COMMAND_OPERATION_CODE;
    } else {
        o = model.command(pkt);
    }
    busy(o.busy_us);
    if (o.data == TalvornModel::Data::Out) {
        out = uint32_t(std::min<size_t>(o.out_len, buffer.size()));
        // The receive outcome replaces the command's, so its end and sense decide the status.
        o = model.receive(std::vector<uint8_t>(buffer.begin(), buffer.begin() + out));
        busy(o.busy_us);
        a.moved = out;
    } else if (o.data == TalvornModel::Data::In) {
        in = uint32_t(std::min<size_t>(o.in.size(), buffer.size()));
        // The model's data is cut to the buffer: 4096 bytes offered to a 2048-byte buffer send
        // 2048.
        a.data = std::move(o.in);
        a.data.resize(in);
        a.moved = in;
    }
    switch (o.end) {
    case TalvornModel::End::Good: a.status = scsi::GOOD; break;
    case TalvornModel::End::Check:
        a.status = scsi::CHECK_CONDITION;
        a.sense = fixed_sense(o.sense);
        break;
    // Both leave the command unanswered, which stalls the ring for good.
    case TalvornModel::End::Never:
    case TalvornModel::End::Vanish: a.answered = false; break;
    }
    if (trace_) {
        std::string line = model::trace_line(accepted_ps, 0, pkt, 0, in, out, o.ata_status(), o.ata_error());
        std::fprintf(trace_, "%s\n", line.c_str());
        std::fflush(trace_);
    }
    return a;
}

}  // namespace tcmu
