// The firmware file, read in large blocks and handed out line by line. The
// loader's only contact with the C library's files: open, fstat, fdopen,
// close, fread, ferror and fclose, all in hexfile.cpp. The dump file opens
// through open_regular as well.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens `name` with `flags`, non-blocking so that a FIFO cannot hold the open,
// and keeps it only if fstat finds a regular file: a directory, a FIFO or a
// device is never read or written. The descriptor, or -1 with errno set
// (0: the name holds something else than a regular file).
int open_regular(const char* name, int flags, int mode = 0);

// The longest record: ':', length, offset, type, 255 data bytes, checksum.
constexpr size_t HEX_MAX_RECORD = 1 + 2 + 4 + 2 + 255 * 2 + 2;

// The file is read in blocks of this size: small enough for the DOS build's
// single 64 KB segment, and larger blocks read no faster.
constexpr size_t HEX_BLOCK_SIZE = 0x1000;

// One firmware file at a time: the block buffer is shared.
class HexFile {
public:
    HexFile() = default;
    HexFile(const HexFile&) = delete;
    HexFile& operator=(const HexFile&) = delete;
    ~HexFile() { close(); }

    // Opens `name` for reading. False (errno as open_regular leaves it) when
    // it cannot be opened or is not a regular file.
    bool open(const char* name);

    // The next line without its line end (LF, or CR LF). nullptr at the end of
    // the file, and after a read error (see failed()). A line of more than
    // HEX_MAX_RECORD characters sets *too_long, and only its first ones are kept.
    const char* next_line(size_t* len, bool* too_long);

    // A read error ended the lines.
    bool failed() const { return failed_; }

    // False when closing fails. Closing a closed file does nothing.
    bool close();

private:
    bool fill();

    FILE* fp_ = nullptr;
    size_t pos_ = 0;  // the next unread byte of the block
    size_t end_ = 0;  // the bytes the block holds
    bool failed_ = false;
    // A line that runs across blocks, with room for a CR and one character
    // that tells a line too long.
    char line_[HEX_MAX_RECORD + 2];
};
