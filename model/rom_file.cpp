#include "rom_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shown_name.h"

namespace model {

namespace {

std::string shown(const std::string& name) { return shown_name_as<std::string>(name.c_str()); }

}  // namespace

// The checks are made on the opened file, and a FIFO cannot hold the open.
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

bool RomOut::open(const std::string& path, std::string* error)
{
    name_ = path;
    auto fail = [&](int e) {
        *error = "cannot write " + shown(name_) + ": " + std::strerror(e);
        return false;
    };
    // A file there must be writable; a FIFO without a reader cannot hold the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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
        fd_ = fd;
        return true;
    }
    // A file is written beside itself and renamed into place, so that a write
    // that fails leaves what it held (perhaps this drive's rom=) whole.
    std::string target = path;
    if (fd >= 0) {
        close(fd);
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    static unsigned made = 0;
    for (int tries = 0; fd_ < 0; ++tries) {
        std::string tmp = dir + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(made++);
        fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            tmp_ = tmp;
        } else if (errno != EEXIST || tries == 100) {
            return fail(errno);
        }
    }
    if (fd >= 0) fchmod(fd_, st.st_mode & 07777);
    path_ = target;
    return true;
}

RomOut::~RomOut()
{
    if (fd_ >= 0) close(fd_);
    if (!tmp_.empty()) unlink(tmp_.c_str());
}

bool RomOut::write(const std::vector<uint8_t>& flash, std::string* error)
{
    if (fd_ < 0) return true;
    bool ok = true;
    for (size_t n = 0; ok && n < flash.size();) {
        ssize_t w = ::write(fd_, flash.data() + n, flash.size() - n);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) n += size_t(w);
    }
    if (!tmp_.empty()) {
        ok = ok && fsync(fd_) == 0;
        ok = close(fd_) == 0 && ok;
        fd_ = -1;
        ok = ok && rename(tmp_.c_str(), path_.c_str()) == 0;
        if (!ok) {
            const int e = errno;
            unlink(tmp_.c_str());
            errno = e;
        }
        tmp_.clear();
    }
    if (!ok) *error = "cannot write " + shown(name_) + ": " + std::strerror(errno);
    return ok;
}

}  // namespace model
