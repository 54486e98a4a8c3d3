// The firmware file's access.
#include "hexfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

char block[HEX_BLOCK_SIZE];

}  // namespace

int open_regular(const char* name, int flags, int mode)
{
    int fd = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        // A FIFO without a reader, a device without its hardware, and a link
        // that is not to be followed: none of them is a regular file.
        if (errno == ENXIO || (errno == ELOOP && (flags & O_NOFOLLOW) != 0)) errno = 0;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

bool HexFile::open(const char* name)
{
    close();
    int fd = open_regular(name, O_RDONLY);
    if (fd < 0) return false;
    fp_ = fdopen(fd, "rb");
    if (fp_ == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    pos_ = end_ = 0;
    failed_ = false;
    return true;
}

bool HexFile::fill()
{
    pos_ = 0;
    end_ = std::fread(block, 1, HEX_BLOCK_SIZE, fp_);
    if (end_ == 0 && std::ferror(fp_)) failed_ = true;
    return end_ != 0;
}

const char* HexFile::next_line(size_t* len, bool* too_long)
{
    if (fp_ == nullptr || failed_ || (pos_ == end_ && !fill())) return nullptr;
    const char* line;
    size_t n = 0;
    bool over = false;
    const char* at = block + pos_;
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', end_ - pos_));
    if (nl != nullptr) {
        // The whole line is in the block: no copy.
        line = at;
        n = size_t(nl - at);
        pos_ += n + 1;
    } else {
        // The line goes on in the next block; what does not fit is counted.
        line = line_;
        for (;;) {
            at = block + pos_;
            nl = static_cast<const char*>(std::memchr(at, '\n', end_ - pos_));
            const size_t take = nl != nullptr ? size_t(nl - at) : end_ - pos_;
            const size_t keep = take < sizeof line_ - n ? take : sizeof line_ - n;
            if (keep < take) over = true;
            std::memcpy(line_ + n, at, keep);
            n += keep;
            pos_ += take;
            if (nl != nullptr) {
                ++pos_;
                break;
            }
            if (!fill()) {
                if (failed_) return nullptr;
                break;  // the last line has no line end
            }
        }
    }
    if (!over && n > 0 && line[n - 1] == '\r') --n;
    *len = n;
    *too_long = over || n > HEX_MAX_RECORD;
    return line;
}

bool HexFile::close()
{
    if (fp_ == nullptr) return true;
    const bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    return closed;
}
