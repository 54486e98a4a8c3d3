// Settings of an emulated TALVORN drive, as `zorim-sim --drive N:KEY=VALUE,...` gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace model {

// The commands that a `check=` fault can target.
enum class FaultTarget {
    Inquiry,      // inquiry
    RequestSense, // sense
    Read,         // read@OFFSET: the READ BUFFER at that offset (delivers its data, then CHECK)
    UpdateMode,   // update-mode
    Write,        // write@K: the image block at device offset K x 0x8000
    Flash,        // flash
    Command,      // command@N: the drive's N-th packet command, whatever it is
};

struct CheckFault {
    FaultTarget what;
    uint32_t at = 0;  // offset (read), block index (write) or command count (command)
    uint8_t sk = 0, asc = 0, ascq = 0;
};

// Texts (vendor=, product=, revision=) take the escapes of decode_escapes,
// so that a field can hold any byte ("vendor=TALVORN\x00").
struct DriveSettings {
    int position = 0;  // 0..7, as the program's channel arguments /0../7
    std::string vendor = "TALVORN ";
    std::string product = "DVD-ROM QX-7720 ";
    std::string revision = "1.00";
    std::string rom_file;   // flash contents loaded at offset 0
    int cpu = 2;            // CPU type of the generated sample ROM
    std::string rom_out;    // where the whole flash is written after the run
    uint32_t flash_ms = 2500;
    bool flash_end_ok = false;  // end the flash command cleanly instead of UNIT ATTENTION
    bool instant = false;       // the drive's own work takes no time; the flash still takes flash_ms

    // Faults. A count N means "from the drive's N-th packet command on" (1-based); 0 = never.
    uint32_t busy_from = 0;     // busy[=N]: never leaves busy
    uint32_t refuse_from = 0;   // refuse[=N]: refuses the packet with status 0x01
    uint32_t vanish_after = 0;  // vanish=N: stops answering after its N-th command
    uint32_t chunk = 0;         // chunk=N: data blocks of at most N bytes (0: the host's limit)
    uint32_t overrun = 0;       // overrun=N[@K]: offers / asks for N bytes more than the packet says
    uint32_t overrun_from = 1;  //   from the K-th command on
    uint32_t drq_us = 1;        // drq-us=N[@K]: asks for the packet N µs after the PACKET command
    uint32_t drq_from = 1;      //   from the K-th packet command on
    uint32_t inquiry_len = 96;  // inquiry-len=N: INQUIRY delivers at most N bytes
    uint32_t short_by = 0;      // short=N[@K]: data commands move N bytes fewer than asked, then end good
    uint32_t short_from = 1;    //   from the K-th command on
    bool ua_after_flash = false;  // the flash ends good, the next command with CHECK 6/29/00
    uint8_t err_bits = 0;       // err-bits=HH: ORed into the error register's low nibble on CHECK
    std::vector<CheckFault> checks;
};

// Parses "N:KEY=VALUE[,KEY=VALUE...]". On error returns nothing and sets `error`.
std::optional<DriveSettings> parse_drive_spec(const std::string& spec, std::string* error);

// Decodes the escapes \r \n \e \\ and \xHH (keystrokes, drive texts). False on a bad escape.
bool decode_escapes(const std::string& text, std::string* out);

// Fixed-width text field: padded with blanks; false when longer than `width`.
bool pad_field(const std::string& in, size_t width, std::string* out);

}  // namespace model
