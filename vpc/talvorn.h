// The emulated TALVORN K-series ATAPI DVD-ROM drive.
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
// Faults and knobs come from DriveSettings (zorim-sim --drive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atapi_engine.h"
#include "drive_settings.h"

namespace vpc {

class TalvornDrive : public AtapiDevice {
public:
    static constexpr uint32_t kFlashSize = 0x80000;  // 512 KiB

    explicit TalvornDrive(const DriveSettings& s);
    ~TalvornDrive() override;
    TalvornDrive(const TalvornDrive&) = delete;
    TalvornDrive& operator=(const TalvornDrive&) = delete;

    // Loads `rom=` (a regular file no larger than the flash) or generates the
    // sample ROM, and opens `rom-out=` for writing, so that a file that cannot
    // be written is known before the run. False with a message on error.
    bool init(std::string* error);
    // Writes the whole flash to `rom-out=` when set. False with a message on error.
    bool save(std::string* error) const;

    const DriveSettings& settings() const { return s_; }
    const std::vector<uint8_t>& flash() const { return flash_; }
    bool update_mode() const { return update_mode_; }
    // CPU type 0..3 the drive is built with (from its flash at start), -1 unknown.
    int cpu() const { return cpu_; }
    // Time the drive has spent busy on its own work (not counting the host).
    uint64_t busy_us() const { return busy_us_; }

    // CPU type whose identity area the image carries, or -1.
    static int cpu_of(const std::vector<uint8_t>& image);

protected:
    void on_packet(const uint8_t pkt[12], uint16_t limit) override;

private:
    const CheckFault* fault(FaultTarget what, uint32_t at = 0) const;
    void work(uint64_t us);
    void inquiry(const uint8_t* pkt);
    void request_sense(const uint8_t* pkt);
    void read_buffer(const uint8_t* pkt);
    void write_buffer(const uint8_t* pkt);
    void program_flash();

    DriveSettings s_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> staging_;
    bool update_mode_ = false;
    int cpu_ = -1;
    uint64_t busy_us_ = 0;
    uint32_t overrun_ = 0;  // of the command in hand
    int rom_out_fd_ = -1;
};

}  // namespace vpc
