/*
 * Emulates the drive's command set. Each CDB goes through command(), which counts it and applies
 * the vanish, busy, post-flash reset and command-fault settings in that order. It then dispatches
 * on the operation code to a handler and may shorten the data phase. Handlers share flash_,
 * staging_, update_mode_ and sense_; sense_ is set by every CHECK and read then cleared by REQUEST
 * SENSE. An update needs a fixed order: enter update mode, then image writes each answered by
 * receive(), then the flash step. init() fills the flash from rom= or a generated sample ROM and
 * opens rom-out=, and save() writes the flash back after the run.
 */
#include "talvorn_model.h"

#include <algorithm>
#include <cstring>

#include "firmware.h"
#include "rom_file.h"
#include "senses.h"

namespace model {

namespace {

constexpr uint8_t MODE_VENDOR = 0x01;
// Buffer IDs sent in CDB byte 2, whose byte 1 must be MODE_VENDOR. ID_READ_ROM serves only READ
// BUFFER; the other three select a WRITE BUFFER step.
constexpr uint8_t ID_READ_ROM = 0x80;
constexpr uint8_t ID_UPDATE_MODE = 0x30;
constexpr uint8_t ID_IMAGE = 0xFF;
constexpr uint8_t ID_FLASH = 0x42;

constexpr uint64_t kCommandUs = 200;     // an ordinary command's own work
// Entering update mode costs this much unless instant is set.
constexpr uint64_t kUpdateModeUs = 50000;
// Write faults count in blocks of this span, so an image write at offset 0x10000 is block 2.
constexpr uint32_t kBlockSpan = 0x8000;

// Big-endian 24-bit field, as CDB offsets and lengths are given: bytes 01 02 03 give 0x010203.
uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

}  // namespace

uint8_t TalvornModel::Outcome::ata_status() const
{
    switch (end) {
    case End::Good: return 0x50;
    case End::Check: return 0x51;
    case End::Never: return 0x80;
    case End::Vanish: return 0xFF;
    }
    // Reached only for a value outside the enum.
    return 0xFF;
}

uint8_t TalvornModel::Outcome::ata_error() const
{
    // A CHECK with sense key 5 gives 0x50. Good and Never leave the error register at zero.
    return end == End::Check ? uint8_t(sense.key << 4) : end == End::Vanish ? 0xFF : 0x00;
}

// Both buffers start as 0xFF bytes, so a rom= file shorter than the flash leaves the rest 0xFF.
TalvornModel::TalvornModel(const DriveSettings& s) : s_(s), flash_(kFlashSize, 0xFF), staging_(kFlashSize, 0xFF) {}

int TalvornModel::cpu_of(const std::vector<uint8_t>& image)
{
    // In the order the updater looks for them.
    for (int cpu = 0; cpu < fw::CPU_TYPES; ++cpu) {
        // The identity is compared ID_LEN bytes past each CPU's identity offset. The bounds test
        // skips a CPU whose identity would lie past the image end, so a short image gives -1
        // instead of a read beyond it.
        uint32_t at = fw::CPU[cpu].id_offset + fw::ID_LEN;
        if (at + fw::ID_LEN <= image.size() && std::memcmp(&image[at], fw::CPU[cpu].cpu_id, fw::ID_LEN) == 0)
            return cpu;
    }
    return -1;
}

bool TalvornModel::init(std::string* error)
{
    if (!s_.rom_file.empty()) {
        std::vector<uint8_t> data;
        if (!read_rom_file(s_.rom_file, kFlashSize, &data, error)) return false;
        // read_rom_file refuses anything over kFlashSize, so the copy fits in flash_.
        std::copy(data.begin(), data.end(), flash_.begin());
    } else {
        fw::RomSpec spec;
        spec.cpu = s_.cpu;
        spec.revision = s_.revision;
        std::string bad = fw::check(spec);
        if (!bad.empty()) {
            *error = "cannot make the sample ROM: " + bad;
            return false;
        }
        std::vector<uint8_t> rom = fw::make_rom(spec);
        std::copy(rom.begin(), rom.end(), flash_.begin());
    }
    // The CPU is fixed from the starting flash. program_flash uses s_.cpu when this is -1.
    cpu_ = cpu_of(flash_);

    // The is_open test lets init run again without opening rom-out= a second time.
    if (!s_.rom_out.empty() && !rom_out_.is_open() && !rom_out_.open(s_.rom_out, error)) return false;
    return true;
}

TalvornModel::~TalvornModel() = default;

bool TalvornModel::save(std::string* error) { return rom_out_.write(flash_, error); }

const CheckFault* TalvornModel::fault(FaultTarget what, uint32_t at) const
{
    // Read, Write and Command faults name a place (byte offset, block, command number) and match
    // only there; the others match any call. The first matching check= entry wins.
    const bool placed = what == FaultTarget::Read || what == FaultTarget::Write || what == FaultTarget::Command;
    for (const CheckFault& f : s_.checks)
        if (f.what == what && (!placed || f.at == at)) return &f;
    return nullptr;
}

TalvornModel::Outcome TalvornModel::check(const scsi::Sense& sense)
{
    // Every CHECK stores its sense, which the next REQUEST SENSE reports.
    sense_ = sense;
    return Outcome{.end = End::Check, .sense = sense_};
}

TalvornModel::Outcome TalvornModel::data_in(std::vector<uint8_t> bytes, uint64_t us)
{
    // The time, after instant, is both added to the running total and returned for this command.
    us = work_us(us);
    busy_us_ += us;
    return Outcome{.data = Data::In, .busy_us = us, .in = std::move(bytes)};
}

TalvornModel::Handler TalvornModel::handler(uint8_t opcode)
{
    static constexpr struct {
        uint8_t opcode;
        Handler run;
    } kCommands[] = {
        {scsi::OP_INQUIRY, &TalvornModel::inquiry},
        {scsi::OP_REQUEST_SENSE, &TalvornModel::request_sense},
        {scsi::OP_READ_BUFFER, &TalvornModel::read_buffer},
        {scsi::OP_WRITE_BUFFER, &TalvornModel::write_buffer},
    };
    // One table serves both dispatch and has_command, so the two always agree on which codes
    // exist.
    for (const auto& c : kCommands)
        if (c.opcode == opcode) return c.run;
    return nullptr;
}

bool TalvornModel::has_command(uint8_t opcode) { return handler(opcode) != nullptr; }

TalvornModel::Outcome TalvornModel::command(const uint8_t cdb[12])
{
    receiving_ = false;  // a data-out command whose data never came is over
    // The vanish test comes before the count. With vanish=3, the fourth command and every later
    // one vanish, and commands_ stays at 3.
    if (s_.vanish_after && commands_ >= s_.vanish_after) return Outcome{.end = End::Vanish};
    ++commands_;
    // Busy is tested after counting, so busy=2 makes the second command the first that never ends.
    if (s_.busy_from && commands_ >= s_.busy_from) return Outcome{.end = End::Never};
    // A drive that rebooted after its flash reports that first.
    if (reset_pending_) {
        reset_pending_ = false;
        return check(POWER_ON_RESET);
    }
    // Command faults count from 1: the first command has commands_ equal to 1 here.
    if (const CheckFault* f = fault(FaultTarget::Command, commands_)) return check(*f);
    Outcome o = dispatch(cdb);
    // short= acts only on outcomes that reached a handler; the endings returned earlier carry no
    // data.
    if (s_.short_by && commands_ >= s_.short_from) cut_short(o);
    return o;
}

TalvornModel::Outcome TalvornModel::dispatch(const uint8_t cdb[12])
{
    const Handler run = handler(cdb[0]);
    return run ? (this->*run)(cdb) : check(INVALID_COMMAND_OPERATION_CODE);
}

void TalvornModel::cut_short(Outcome& o)
{
    // The subtraction stops at zero. short=4 turns an 18-byte REQUEST SENSE into 14 bytes and a
    // 3-byte data-out into none.
    auto less = [this](uint32_t n) { return n > s_.short_by ? n - s_.short_by : 0; };
    if (o.data == Data::In) o.in.resize(less(uint32_t(o.in.size())));
    if (o.data == Data::Out) {
        // out_len_ shrinks too, so receive() copies only the shortened count.
        o.out_len = out_len_ = less(o.out_len);
        if (o.out_len == 0) {  // asks for nothing: the command is over
            receiving_ = false;
            o.data = Data::None;
        }
    }
}

TalvornModel::Outcome TalvornModel::receive(const std::vector<uint8_t>& data)
{
    // Data with no image WRITE BUFFER waiting, including a second delivery for the same one, ends
    // with CHECK 5/2C/00.
    if (!receiving_) return check(COMMAND_SEQUENCE_ERROR);
    receiving_ = false;
    // Copies at most out_len_ bytes to the offset the WRITE BUFFER gave, whose end was checked
    // against the flash size there. Fewer bytes leave the rest of staging as it was.
    std::copy_n(data.begin(), std::min<size_t>(out_len_, data.size()), staging_.begin() + out_off_);
    return Outcome{};
}

TalvornModel::Outcome TalvornModel::inquiry(const uint8_t* cdb)
{
    if (const CheckFault* f = fault(FaultTarget::Inquiry)) return check(*f);
    // Byte 4 holds the additional length, 96 - 5 = 91. The vendor and product settings must hold
    // at least 8 and 16 bytes for the copies below.
    std::vector<uint8_t> d(96, 0x00);
    d[0] = 0x05;
    d[1] = 0x80;
    d[2] = 0x00;
    d[3] = 0x21;
    d[4] = 91;
    std::memcpy(&d[8], s_.vendor.data(), 8);
    std::memcpy(&d[16], s_.product.data(), 16);

    // The revision of the firmware the flash holds, when it carries one.
    int cpu = cpu_of(flash_);
    bool shown = false;
    if (cpu >= 0) {
        // The revision bytes sit 0x20 past the identity offset. They fill bytes 32..46 only when
        // all 15 are printable (0x20..0x7E).
        const uint8_t* rev = &flash_[fw::CPU[cpu].id_offset + 0x20];
        shown = std::all_of(rev, rev + 15, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
        if (shown) std::memcpy(&d[32], rev, 15);
    }
    if (!shown) {
        // Otherwise the 4-byte revision setting, padded with spaces to the same 15 bytes.
        std::memcpy(&d[32], s_.revision.data(), 4);
        std::memset(&d[36], ' ', 11);
    }
    // Keeps the smallest of 96, the allocation length in CDB byte 4 and inquiry-len; an allocation
    // length of 0 sends no data.
    d.resize(std::min<size_t>({d.size(), cdb[4], s_.inquiry_len}));
    return data_in(std::move(d), kCommandUs);
}

TalvornModel::Outcome TalvornModel::request_sense(const uint8_t* cdb)
{
    if (const CheckFault* f = fault(FaultTarget::RequestSense)) return check(*f);
    std::vector<uint8_t> d(18, 0x00);
    // Fixed-format sense data; byte 7 is the additional length, 18 - 8 = 10.
    d[0] = 0x70;
    d[2] = sense_.key;
    d[7] = 10;
    d[12] = sense_.asc;
    d[13] = sense_.ascq;
    // Cleared once read, so a second REQUEST SENSE in a row reports key 0.
    sense_ = scsi::Sense{};
    d.resize(std::min<size_t>(d.size(), cdb[4]));
    return data_in(std::move(d), kCommandUs);
}

TalvornModel::Outcome TalvornModel::read_buffer(const uint8_t* cdb)
{
    if (cdb[1] != MODE_VENDOR || cdb[2] != ID_READ_ROM) return check(INVALID_FIELD_IN_CDB);
    uint32_t off = be24(cdb + 3);
    uint32_t len = be24(cdb + 6);
    // The sum is taken in 64 bits and must end within the flash; offset 0x7F000 with length 0x2000
    // is refused.
    if (uint64_t(off) + len > kFlashSize) return check(INVALID_FIELD_IN_CDB);
    // The drive reads its flash at about 64 bytes a microsecond.
    Outcome o = data_in(std::vector<uint8_t>(flash_.begin() + off, flash_.begin() + off + len), kCommandUs + len / 64);
    // A 0x8000-byte read costs 200 + 512 = 712 µs unless instant is set. A Read fault matches the
    // exact offset: the data still goes out, then the outcome turns to CHECK with sense_ set for
    // REQUEST SENSE.
    if (const CheckFault* f = fault(FaultTarget::Read, off)) {
        o.end = End::Check;
        o.sense = sense_ = sense_of(*f);
    }
    return o;
}

TalvornModel::Outcome TalvornModel::write_buffer(const uint8_t* cdb)
{
    if (cdb[1] != MODE_VENDOR) return check(INVALID_FIELD_IN_CDB);
    switch (cdb[2]) {
    case ID_UPDATE_MODE:
        if (const CheckFault* f = fault(FaultTarget::UpdateMode)) return check(*f);
        // Re-entering update mode resets any staged data to 0xFF. The time is added to the total
        // and also returned for the host to wait.
        busy_us_ += work_us(kUpdateModeUs);
        update_mode_ = true;
        std::fill(staging_.begin(), staging_.end(), 0xFF);
        return Outcome{.busy_us = work_us(kUpdateModeUs)};
    case ID_IMAGE: {
        // Image data is accepted only in update mode.
        if (!update_mode_) return check(COMMAND_SEQUENCE_ERROR);
        uint32_t off = be24(cdb + 3);
        uint32_t len = be24(cdb + 6);
        // Only writes starting on a block boundary are tested, and before the range check, so a
        // faulted block ends with the fault's sense even when its length is out of range.
        if (off % kBlockSpan == 0)
            if (const CheckFault* f = fault(FaultTarget::Write, off / kBlockSpan)) return check(*f);
        if (uint64_t(off) + len > kFlashSize) return check(INVALID_FIELD_IN_CDB);
        busy_us_ += work_us(kCommandUs);
        // These three are what receive() consumes; the next command() clears receiving_ if the
        // data never comes.
        receiving_ = true;
        out_off_ = off;
        out_len_ = len;
        return Outcome{.data = Data::Out, .busy_us = work_us(kCommandUs), .out_len = len};
    }
    case ID_FLASH:
        // Flashing needs update mode, and a Flash fault ends it before the identity check.
        if (!update_mode_) return check(COMMAND_SEQUENCE_ERROR);
        if (const CheckFault* f = fault(FaultTarget::Flash)) return check(*f);
        return program_flash();
    default: return check(INVALID_FIELD_IN_CDB);
    }
}

TalvornModel::Outcome TalvornModel::program_flash()
{
    // The update code must carry the maker field and this drive's own CPU identity.
    int cpu = cpu_ >= 0 ? cpu_ : s_.cpu;
    // The identity area of cpu_, or of the cpu= setting when the starting flash showed none.
    uint32_t area = fw::CPU[cpu].id_offset;
    // A staged image lacking the maker text at the area, or this CPU's 16-byte identity 0x10
    // further on, is refused with no busy time and with update mode kept.
    if (std::memcmp(&staging_[area], "TALVORN ", 8) != 0 ||
        std::memcmp(&staging_[area + 0x10], fw::CPU[cpu].cpu_id, 16) != 0)
        return check(UPDATE_CODE_REFUSED);
    // Flash time ignores instant: flash-ms=1500 gives 1,500,000 µs.
    uint64_t us = uint64_t(s_.flash_ms) * 1000;
    busy_us_ += us;
    // Only the CPU's image size is copied; flash bytes past it keep their old contents.
    std::copy_n(staging_.begin(), fw::CPU[cpu].image_size, flash_.begin());
    update_mode_ = false;
    // With ua-after-flash this command ends Good and the next one reports POWER ON RESET. With
    // neither that nor flash-end set, the flash step itself ends in that CHECK.
    reset_pending_ = s_.ua_after_flash;
    Outcome o = s_.flash_end_ok || s_.ua_after_flash ? Outcome{} : check(POWER_ON_RESET);
    o.busy_us = us;
    return o;
}

}  // namespace model
