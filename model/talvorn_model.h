// The emulated TALVORN K-series DVD-ROM drive as a command model, free of any
// transport: SCSI CDBs in, data and status out. A front end carries the model
// to a host: the ATAPI register engine (talvorn.h) on the virtual IDE channel,
// or a server on a kernel's SCSI target.
//
// Commands:
//   INQUIRY (0x12)        96 bytes, cut to the allocation length; the revision
//                         field shows the 15 bytes after the identity area in
//                         the flash when they are printable, so a drive shows
//                         the revision of the firmware it holds
//   REQUEST SENSE (0x03)  18 bytes, fixed format, of the last CHECK; then cleared
//   READ BUFFER (0x3C)    mode 0x01, buffer ID 0x80: flash bytes from a 24-bit
//                         offset for a 24-bit length
//   WRITE BUFFER (0x3B)   mode 0x01: buffer ID 0x30 enters update mode, 0xFF
//                         stages image data, 0x42 programs the flash
//   anything else         CHECK 5/20/00
//
// Use, per command:
//   Outcome o = model.command(cdb);           // the 12 bytes of the CDB
//   if (o.data == Data::Out)                  // the drive wants o.out_len bytes
//       o = model.receive(bytes);             //   from the host, then it ends
// and then: stay busy for o.busy_us (virtual µs, before any data moves; a
// data-out command's busy time comes with its first outcome), send o.in for
// Data::In (it may be empty), and end as o.end says: Good; Check with o.sense,
// also after data (a `read@` fault delivers its data, then CHECK); Never (busy
// for ever, no answer); or Vanish (the drive is gone and answers nothing from
// now on; such a command is not counted). A data-out command whose data never
// comes is dropped by the next command(). A trace line takes its byte counts
// from o.in and the bytes handed to receive(), its ending from ata_status()
// and ata_error().
//
// The model owns what the drive is, whichever transport carries it: the flash
// (`rom=`, `cpu=`, `rom-out=`), the staging buffer, update mode, the last
// CHECK's sense, the INQUIRY texts, the command counter ("the drive's N-th
// packet command" of the faults), `check=`, `busy=`, `vanish=`, `flash-ms`,
// `instant` (no time of its own on any command but the flash),
// `inquiry-len` (INQUIRY delivers at most N bytes), `short=N@K` (from the
// K-th command on a data command moves N bytes fewer than asked, then ends as
// it would) and `ua-after-flash` (the flash ends good, the next command with
// CHECK 6/29/00 before it has any effect). Knobs about ATA registers (`chunk`,
// `refuse`, `overrun`, `drq-us`, `err-bits`, block gaps) belong to the
// register engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive_settings.h"
#include "rom_file.h"
#include "scsi.h"

namespace model {

class TalvornModel {
public:
    static constexpr uint32_t kFlashSize = 0x80000;  // 512 KiB

    enum class End : uint8_t { Good, Check, Never, Vanish };
    enum class Data : uint8_t { None, In, Out };

    struct Outcome {
        End end = End::Good;
        Data data = Data::None;
        uint64_t busy_us = 0;       // the drive's own work, before its data phase
        std::vector<uint8_t> in{};  // Data::In: bytes for the host, within the allocation length
        uint32_t out_len = 0;       // Data::Out: bytes wanted from the host
        scsi::Sense sense{};              // End::Check

        // The ending as ATAPI status and error registers show it (for traces):
        // 0x50/0x00 good, 0x51/key<<4 CHECK, 0xFF/0xFF gone, 0x80/0x00 never ends.
        uint8_t ata_status() const;
        uint8_t ata_error() const;
    };

    explicit TalvornModel(const DriveSettings& s);
    ~TalvornModel();
    TalvornModel(const TalvornModel&) = delete;
    TalvornModel& operator=(const TalvornModel&) = delete;

    // Loads `rom=` (a regular file no larger than the flash) or generates the
    // sample ROM, and opens `rom-out=` for writing, so that a file that cannot
    // be written is known before the run. False with a message on error.
    bool init(std::string* error);
    // Writes the whole flash to `rom-out=` when set, once. False with a message on error.
    bool save(std::string* error);

    // One command, counted; see the top of the file.
    Outcome command(const uint8_t cdb[12]);
    // The data of the data-out command in hand (bytes past out_len are ignored).
    Outcome receive(const std::vector<uint8_t>& data);

    const DriveSettings& settings() const { return s_; }
    const std::vector<uint8_t>& flash() const { return flash_; }
    bool update_mode() const { return update_mode_; }
    // CPU type 0..3 the drive is built with (from its flash at start), -1 unknown.
    int cpu() const { return cpu_; }
    // Time the drive has spent busy on its own work (not counting the host).
    uint64_t busy_us() const { return busy_us_; }
    // Commands received so far.
    uint32_t commands() const { return commands_; }
    // The sense that a REQUEST SENSE would report now.
    const scsi::Sense& sense() const { return sense_; }

    // CPU type whose identity area the image carries, or -1.
    static int cpu_of(const std::vector<uint8_t>& image);
    // Whether the drive has a command of this operation code (the others end
    // with CHECK 5/20/00).
    static bool has_command(uint8_t opcode);

private:
    const CheckFault* fault(FaultTarget what, uint32_t at = 0) const;
    Outcome check(const scsi::Sense& sense);
    Outcome check(const CheckFault& f) { return check(sense_of(f)); }
    static scsi::Sense sense_of(const CheckFault& f) { return {f.sk, f.asc, f.ascq}; }
    Outcome data_in(std::vector<uint8_t> bytes, uint64_t us);
    // The drive's own work on a command: none at all when `instant`.
    uint64_t work_us(uint64_t us) const { return s_.instant ? 0 : us; }
    Outcome inquiry(const uint8_t* cdb);
    Outcome request_sense(const uint8_t* cdb);
    Outcome read_buffer(const uint8_t* cdb);
    Outcome write_buffer(const uint8_t* cdb);
    Outcome program_flash();
    Outcome dispatch(const uint8_t cdb[12]);
    using Handler = Outcome (TalvornModel::*)(const uint8_t* cdb);
    // The command of an operation code, or null.
    static Handler handler(uint8_t opcode);
    void cut_short(Outcome& o);

    DriveSettings s_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> staging_;
    bool update_mode_ = false;
    int cpu_ = -1;
    uint64_t busy_us_ = 0;
    uint32_t commands_ = 0;
    scsi::Sense sense_;
    bool reset_pending_ = false;  // ua-after-flash: the next command reports the reset
    bool receiving_ = false;  // a WRITE BUFFER of image data waits for its bytes
    uint32_t out_off_ = 0, out_len_ = 0;
    RomOut rom_out_;
};

}  // namespace model
