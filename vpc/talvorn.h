// The emulated TALVORN K-series ATAPI DVD-ROM drive on the virtual IDE
// channel: the command model (talvorn_model.h) carried by the ATAPI register
// engine. Each accepted packet goes to the model as its CDB; the outcome
// becomes the engine's script: busy, the data blocks, the ending.
//
// The knobs about ATA registers act here, the rest in the model:
//   busy=1     the drive is busy from power-on (later counts: the model)
//   refuse=N   the N-th PACKET command and all after it end at once, refused
//   vanish=N   gone already at the ATA command after the N-th packet, before
//              a packet could reach the model
//   chunk=N    data blocks of at most N bytes
//   overrun=N  N bytes more than the command moves: filler data in, ignored data out
//   drq-us=N[@K]  asks for the packet N µs after the PACKET command (of the
//              K-th packet command and all after it); words written before are lost
//   err-bits=HH  ORed into the error register's low nibble on every CHECK
// Settings come from DriveSettings (zorim-sim --drive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atapi_engine.h"
#include "drive_settings.h"
#include "talvorn_model.h"

namespace vpc {

class TalvornDrive : public AtapiDevice {
public:
    static constexpr uint32_t kFlashSize = model::TalvornModel::kFlashSize;

    explicit TalvornDrive(const model::DriveSettings& s);

    // Loads `rom=` or generates the sample ROM. False with a message on error.
    bool init(std::string* error) { return model_.init(error); }
    // Writes the whole flash to `rom-out=` when set. False with a message on error.
    bool save(std::string* error) { return model_.save(error); }

    const model::DriveSettings& settings() const { return model_.settings(); }
    const std::vector<uint8_t>& flash() const { return model_.flash(); }
    bool update_mode() const { return model_.update_mode(); }
    // CPU type 0..3 the drive is built with (from its flash at start), -1 unknown.
    int cpu() const { return model_.cpu(); }
    // Time the drive has spent busy on its own work (not counting the host).
    uint64_t busy_us() const { return model_.busy_us(); }
    const model::TalvornModel& model() const { return model_; }

    // CPU type whose identity area the image carries, or -1.
    static int cpu_of(const std::vector<uint8_t>& image) { return model::TalvornModel::cpu_of(image); }

protected:
    void on_packet(const uint8_t pkt[12], uint16_t limit) override;

private:
    void carry_out(model::TalvornModel::Outcome o);

    model::TalvornModel model_;
    uint32_t overrun_ = 0;  // of the command in hand
};

}  // namespace vpc
