// The TALVORN command model behind the ring: each CDB goes to the model,
// which answers with data, status and sense after its busy time.
//
// The kernel sends commands of its own: on attaching the LUN (INQUIRY, TEST
// UNIT READY, MODE SENSE, GET CONFIGURATION, ...) and when media polling is
// on. The drive's command counts (`busy=N`, `check=command@N`, ...) count the
// commands of the program, as on the virtual IDE channel: commands the model
// has not are answered here without reaching it (TEST UNIT READY: no medium,
// 2/3A/00; the rest 5/20/00), and until live() the model's commands go to a
// fault-free copy of the model that is then dropped.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <span>

#include "ring.h"
#include "talvorn_model.h"

namespace tcmu {

class Drive {
public:
    // `model` has been initialised. `trace`, when not null, gets one line per
    // command in zorim-sim's format.
    Drive(model::TalvornModel& model, FILE* trace, bool sleep_busy = true);

    Answer operator()(std::span<const uint8_t> cdb, std::span<const uint8_t> buffer);
    // From now on commands reach the drive itself.
    void live() { attach_.reset(); }

    // Fixed-format sense data of a CHECK CONDITION.
    static std::vector<uint8_t> fixed_sense(const scsi::Sense& s);

private:
    void busy(uint64_t us) const;

    model::TalvornModel& model_;
    std::optional<model::TalvornModel> attach_;
    FILE* trace_;
    bool sleep_busy_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tcmu
