/*
 * Drives the command model through the ATAPI engine. The constructor applies the settings that
 * take effect from the first packet. on_packet switches on the later ones by packet count before
 * passing the CDB to the model. carry_out turns the model's outcome into busy time, a data
 * transfer and an ending. For outgoing data it re-enters itself with the model's answer once the
 * host's bytes arrive.
 */
#include "talvorn.h"

namespace vpc {

TalvornDrive::TalvornDrive(const model::DriveSettings& s) : model_(s)
{
    chunk = uint16_t(s.chunk);
    vanish_after = s.vanish_after;
    stuck_busy = s.busy_from == 1;
    refuse_packet = s.refuse_from == 1;
    if (s.drq_from == 1) packet_delay_us = s.drq_us;
    check_error_bits = s.err_bits;
}

void TalvornDrive::on_packet(const uint8_t pkt[12], uint16_t)
{
    const model::DriveSettings& s = model_.settings();
    // Settings of 1 were already applied in the constructor. For example, refuse_from 3 turns
    // refusal on once commands() reaches 2, and it stays on.
    if (s.refuse_from > 1 && commands() + 1 >= s.refuse_from) refuse_packet = true;
    if (s.drq_from > 1 && commands() + 1 >= s.drq_from) packet_delay_us = s.drq_us;
    // The overrun is set anew for each command, so it is 0 before overrun_from.
    overrun_ = commands() >= s.overrun_from ? s.overrun : 0;
    carry_out(model_.command(pkt));
}

void TalvornDrive::carry_out(model::TalvornModel::Outcome o)
{
    using End = model::TalvornModel::End;
    using Data = model::TalvornModel::Data;
    if (o.end == End::Never) return busy_for(kForever);
    if (o.end == End::Vanish) return vanish();
    if (o.busy_us) busy_for(o.busy_us);
    if (o.data == Data::Out) {
        // The host must send overrun_ extra bytes. The callback passes what arrives to the model
        // and carries out the resulting outcome.
        receive(o.out_len + overrun_, [this](std::vector<uint8_t> data) { carry_out(model_.receive(data)); });
        return;
    }
    if (o.data == Data::In) {
        // Filler bytes of 0xFF pad the block by overrun_. An In block that is still empty sends
        // nothing.
        o.in.resize(o.in.size() + overrun_, 0xFF);
        if (!o.in.empty()) send(std::move(o.in));
    }
    if (o.end == End::Check)
        end_check(o.sense.key, o.sense.asc, o.sense.ascq);
    else
        end_good();
}

}  // namespace vpc
