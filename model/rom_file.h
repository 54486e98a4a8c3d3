// The drive's flash on disk: the `rom=` file it starts from and the
// `rom-out=` file it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

// Reads a regular file of at most `limit` bytes into `out`. False with a message on error.
bool read_rom_file(const std::string& path, size_t limit, std::vector<uint8_t>* out, std::string* error);

// Where the whole flash is written after the run. Opened before the run, so
// that a file that cannot be written is known at once; a file is written
// beside itself and renamed into place, a device or FIFO as it is.
class RomOut {
public:
    RomOut() = default;
    ~RomOut();
    RomOut(const RomOut&) = delete;
    RomOut& operator=(const RomOut&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // False with a message on error.
    bool open(const std::string& path, std::string* error);
    // Writes `flash` when open, once. False with a message on error.
    bool write(const std::vector<uint8_t>& flash, std::string* error);

private:
    int fd_ = -1;
    std::string name_;  // as given, for messages
    std::string tmp_;   // written, then renamed to path_; "" when written in place
    std::string path_;
};

}  // namespace model
