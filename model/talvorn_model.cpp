#include "talvorn_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "firmware.h"
#include "senses.h"
#include "shown_name.h"

namespace vpc {

namespace {

constexpr uint8_t MODE_VENDOR = 0x01;
constexpr uint8_t ID_READ_ROM = 0x80;
constexpr uint8_t ID_UPDATE_MODE = 0x30;
constexpr uint8_t ID_IMAGE = 0xFF;
constexpr uint8_t ID_FLASH = 0x42;

constexpr uint64_t kCommandUs = 200;     // an ordinary command's own work
constexpr uint64_t kUpdateModeUs = 50000;
constexpr uint32_t kBlockSpan = 0x8000;

std::string shown(const std::string& name) { return shown_name_as<std::string>(name.c_str()); }

uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// Reads a regular file of at most `limit` bytes into `out`; the checks are
// made on the opened file, and a FIFO cannot hold the open.
bool read_rom_file(const std::string& path, size_t limit, std::vector<uint8_t>* out, std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read rom file " + shown(path) + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) *error = "rom file " + shown(path) + " is not a regular file";
    // One byte more than the limit tells a file that is too large, even one
    // that grew after it was opened.
    out->assign(limit + 1, 0);
    size_t n = 0;
    while (ok && n < out->size()) {
        ssize_t r = read(fd, out->data() + n, out->size() - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *error = "cannot read rom file " + shown(path) + ": " + std::strerror(errno);
            ok = false;
        }
        if (r <= 0) break;
        n += size_t(r);
    }
    close(fd);
    if (ok && n > limit) {
        *error = "rom file " + shown(path) + " is larger than the 512 KiB flash";
        ok = false;
    }
    out->resize(n);
    return ok;
}

}  // namespace

uint8_t TalvornModel::Outcome::ata_status() const
{
    switch (end) {
    case End::Good: return 0x50;
    case End::Check: return 0x51;
    case End::Never: return 0x80;
    case End::Vanish: return 0xFF;
    }
    return 0xFF;
}

uint8_t TalvornModel::Outcome::ata_error() const
{
    return end == End::Check ? uint8_t(sense.key << 4) : end == End::Vanish ? 0xFF : 0x00;
}

TalvornModel::TalvornModel(const DriveSettings& s) : s_(s), flash_(kFlashSize, 0xFF), staging_(kFlashSize, 0xFF) {}

int TalvornModel::cpu_of(const std::vector<uint8_t>& image)
{
    // In the order the updater looks for them.
    for (int cpu = 0; cpu < fw::CPU_TYPES; ++cpu) {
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
    cpu_ = cpu_of(flash_);

    if (!s_.rom_out.empty() && rom_out_fd_ < 0 && !open_rom_out(error)) return false;
    return true;
}

bool TalvornModel::open_rom_out(std::string* error)
{
    auto fail = [&](int e) {
        *error = "cannot write " + shown(s_.rom_out) + ": " + std::strerror(e);
        return false;
    };
    // A file there must be writable; a FIFO without a reader cannot hold the open.
    int fd = open(s_.rom_out.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 && errno != ENOENT) return fail(errno);
    if (fd >= 0 && fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return fail(e);
    }
    if (fd >= 0 && !S_ISREG(st.st_mode)) {
        // A device or a FIFO is written as it is.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        rom_out_fd_ = fd;
        return true;
    }
    // A file is written beside itself and renamed into place, so that a write
    // that fails leaves what it held (perhaps this drive's rom=) whole.
    std::string target = s_.rom_out;
    if (fd >= 0) {
        close(fd);
        if (char* real = realpath(s_.rom_out.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    static unsigned made = 0;
    for (int tries = 0; rom_out_fd_ < 0; ++tries) {
        std::string tmp = dir + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(made++);
        rom_out_fd_ = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (rom_out_fd_ >= 0) {
            rom_out_tmp_ = tmp;
        } else if (errno != EEXIST || tries == 100) {
            return fail(errno);
        }
    }
    if (fd >= 0) fchmod(rom_out_fd_, st.st_mode & 07777);
    rom_out_path_ = target;
    return true;
}

TalvornModel::~TalvornModel()
{
    if (rom_out_fd_ >= 0) close(rom_out_fd_);
    if (!rom_out_tmp_.empty()) unlink(rom_out_tmp_.c_str());
}

bool TalvornModel::save(std::string* error)
{
    if (rom_out_fd_ < 0) return true;
    bool ok = true;
    for (size_t n = 0; ok && n < flash_.size();) {
        ssize_t w = write(rom_out_fd_, flash_.data() + n, flash_.size() - n);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) n += size_t(w);
    }
    if (!rom_out_tmp_.empty()) {
        ok = ok && fsync(rom_out_fd_) == 0;
        ok = close(rom_out_fd_) == 0 && ok;
        rom_out_fd_ = -1;
        ok = ok && rename(rom_out_tmp_.c_str(), rom_out_path_.c_str()) == 0;
        if (!ok) {
            const int e = errno;
            unlink(rom_out_tmp_.c_str());
            errno = e;
        }
        rom_out_tmp_.clear();
    }
    if (!ok) *error = "cannot write " + shown(s_.rom_out) + ": " + std::strerror(errno);
    return ok;
}

const CheckFault* TalvornModel::fault(FaultTarget what, uint32_t at) const
{
    const bool placed = what == FaultTarget::Read || what == FaultTarget::Write || what == FaultTarget::Command;
    for (const CheckFault& f : s_.checks)
        if (f.what == what && (!placed || f.at == at)) return &f;
    return nullptr;
}

TalvornModel::Outcome TalvornModel::check(const scsi::Sense& sense)
{
    sense_ = sense;
    return Outcome{.end = End::Check, .sense = sense_};
}

TalvornModel::Outcome TalvornModel::data_in(std::vector<uint8_t> bytes, uint64_t us)
{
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
    for (const auto& c : kCommands)
        if (c.opcode == opcode) return c.run;
    return nullptr;
}

bool TalvornModel::has_command(uint8_t opcode) { return handler(opcode) != nullptr; }

TalvornModel::Outcome TalvornModel::command(const uint8_t cdb[12])
{
    receiving_ = false;  // a data-out command whose data never came is over
    if (s_.vanish_after && commands_ >= s_.vanish_after) return Outcome{.end = End::Vanish};
    ++commands_;
    if (s_.busy_from && commands_ >= s_.busy_from) return Outcome{.end = End::Never};
    // A drive that rebooted after its flash reports that first.
    if (reset_pending_) {
        reset_pending_ = false;
        return check(POWER_ON_RESET);
    }
    if (const CheckFault* f = fault(FaultTarget::Command, commands_)) return check(*f);
    Outcome o = dispatch(cdb);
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
    auto less = [this](uint32_t n) { return n > s_.short_by ? n - s_.short_by : 0; };
    if (o.data == Data::In) o.in.resize(less(uint32_t(o.in.size())));
    if (o.data == Data::Out) {
        o.out_len = out_len_ = less(o.out_len);
        if (o.out_len == 0) {  // asks for nothing: the command is over
            receiving_ = false;
            o.data = Data::None;
        }
    }
}

TalvornModel::Outcome TalvornModel::receive(const std::vector<uint8_t>& data)
{
    if (!receiving_) return check(COMMAND_SEQUENCE_ERROR);
    receiving_ = false;
    std::copy_n(data.begin(), std::min<size_t>(out_len_, data.size()), staging_.begin() + out_off_);
    return Outcome{};
}

TalvornModel::Outcome TalvornModel::inquiry(const uint8_t* cdb)
{
    if (const CheckFault* f = fault(FaultTarget::Inquiry)) return check(*f);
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
        const uint8_t* rev = &flash_[fw::CPU[cpu].id_offset + 0x20];
        shown = std::all_of(rev, rev + 15, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
        if (shown) std::memcpy(&d[32], rev, 15);
    }
    if (!shown) {
        std::memcpy(&d[32], s_.revision.data(), 4);
        std::memset(&d[36], ' ', 11);
    }
    d.resize(std::min<size_t>({d.size(), cdb[4], s_.inquiry_len}));
    return data_in(std::move(d), kCommandUs);
}

TalvornModel::Outcome TalvornModel::request_sense(const uint8_t* cdb)
{
    if (const CheckFault* f = fault(FaultTarget::RequestSense)) return check(*f);
    std::vector<uint8_t> d(18, 0x00);
    d[0] = 0x70;
    d[2] = sense_.key;
    d[7] = 10;
    d[12] = sense_.asc;
    d[13] = sense_.ascq;
    sense_ = scsi::Sense{};
    d.resize(std::min<size_t>(d.size(), cdb[4]));
    return data_in(std::move(d), kCommandUs);
}

TalvornModel::Outcome TalvornModel::read_buffer(const uint8_t* cdb)
{
    if (cdb[1] != MODE_VENDOR || cdb[2] != ID_READ_ROM) return check(INVALID_FIELD_IN_CDB);
    uint32_t off = be24(cdb + 3);
    uint32_t len = be24(cdb + 6);
    if (uint64_t(off) + len > kFlashSize) return check(INVALID_FIELD_IN_CDB);
    // The drive reads its flash at about 64 bytes a microsecond.
    Outcome o = data_in(std::vector<uint8_t>(flash_.begin() + off, flash_.begin() + off + len), kCommandUs + len / 64);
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
        busy_us_ += kUpdateModeUs;
        update_mode_ = true;
        std::fill(staging_.begin(), staging_.end(), 0xFF);
        return Outcome{.busy_us = kUpdateModeUs};
    case ID_IMAGE: {
        if (!update_mode_) return check(COMMAND_SEQUENCE_ERROR);
        uint32_t off = be24(cdb + 3);
        uint32_t len = be24(cdb + 6);
        if (off % kBlockSpan == 0)
            if (const CheckFault* f = fault(FaultTarget::Write, off / kBlockSpan)) return check(*f);
        if (uint64_t(off) + len > kFlashSize) return check(INVALID_FIELD_IN_CDB);
        busy_us_ += kCommandUs;
        receiving_ = true;
        out_off_ = off;
        out_len_ = len;
        return Outcome{.data = Data::Out, .busy_us = kCommandUs, .out_len = len};
    }
    case ID_FLASH:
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
    uint32_t area = fw::CPU[cpu].id_offset;
    if (std::memcmp(&staging_[area], "TALVORN ", 8) != 0 ||
        std::memcmp(&staging_[area + 0x10], fw::CPU[cpu].cpu_id, 16) != 0)
        return check(UPDATE_CODE_REFUSED);
    uint64_t us = uint64_t(s_.flash_ms) * 1000;
    busy_us_ += us;
    std::copy_n(staging_.begin(), fw::CPU[cpu].image_size, flash_.begin());
    update_mode_ = false;
    reset_pending_ = s_.ua_after_flash;
    Outcome o = s_.flash_end_ok || s_.ua_after_flash ? Outcome{} : check(POWER_ON_RESET);
    o.busy_us = us;
    return o;
}

}  // namespace vpc
