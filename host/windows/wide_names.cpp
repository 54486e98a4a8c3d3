// UTF-8 names opened by their UTF-16 names. The Windows programs link with
// --wrap for open, fopen, stat, unlink and rename (host/windows/platform.cmake):
// every file the programs name reaches Windows by its wide name, and the
// program keeps calling the POSIX functions it calls elsewhere.
#include "wide_names.h"

#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace win_host {

std::string utf8_of(const wchar_t* w, size_t n)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = uint16_t(w[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && uint16_t(w[i + 1]) >= 0xDC00 && uint16_t(w[i + 1]) <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(w[++i]) - 0xDC00);
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | (c >> 18));
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

std::string utf8_of(const std::wstring& w) { return utf8_of(w.data(), w.size()); }

bool wide_of(const char* s, std::wstring* out)
{
    out->clear();
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p;
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0) return false;
        c &= more == 0 ? 0x7F : 0x3F >> more;
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[k] & 0x3F);
        }
        // Overlong forms and values past U+10FFFF are not UTF-8; a lone
        // surrogate's three bytes are how utf8_of carries one.
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[more] || c > 0x10FFFF) return false;
        p += more + 1;
        if (c >= 0x10000) {
            out->push_back(wchar_t(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out->push_back(wchar_t(c));
        }
    }
    return true;
}

namespace {

UINT g_saved_cp = 0;

}  // namespace

void console_utf8(bool on)
{
    if (on && g_saved_cp == 0) {
        DWORD mode = 0;
        if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
            !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
            return;
        g_saved_cp = GetConsoleOutputCP();
        if (g_saved_cp == 0 || !SetConsoleOutputCP(CP_UTF8)) g_saved_cp = 0;
        if (g_saved_cp) std::atexit([] { console_utf8(false); });
    } else if (!on && g_saved_cp != 0) {
        SetConsoleOutputCP(g_saved_cp);
        g_saved_cp = 0;
    }
}

}  // namespace win_host

namespace {

using win_host::wide_of;

// The wide name of `name`, or false with errno set.
bool wide_name(const char* name, std::wstring* w)
{
    if (name == nullptr) {
        errno = EFAULT;
        return false;
    }
    if (!wide_of(name, w)) {
        errno = EILSEQ;
        return false;
    }
    return true;
}

int errno_of(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return EACCES;
    }
}

// O_NOFOLLOW: the name itself is opened, never what a reparse point (a
// symbolic link, a junction, a mount point) leads to; a reparse point, and a
// file with more than one name (a hard link another user may have made to a
// file of their choice), are refused as links are elsewhere (ELOOP).
int open_no_follow(const std::wstring& w, int flags)
{
    DWORD access = (flags & O_ACCMODE) == O_RDONLY   ? GENERIC_READ
                   : (flags & O_ACCMODE) == O_WRONLY ? GENERIC_WRITE
                                                      : GENERIC_READ | GENERIC_WRITE;
    // Windows opens the reparse point itself and the handle tells; Wine
    // shows a link as one only by its name.
    const DWORD named = GetFileAttributesW(w.c_str());
    if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return -1;
    }
    DWORD disposition = OPEN_EXISTING;
    if (flags & O_CREAT)
        disposition = (flags & O_EXCL) ? CREATE_NEW : OPEN_ALWAYS;
    HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        errno = errno_of(GetLastError());
        CloseHandle(h);
        return -1;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                         (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                          ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || tag.ReparseTag != 0));
    if (reparse || info.nNumberOfLinks > 1) {
        CloseHandle(h);
        errno = ELOOP;
        return -1;
    }
    if (flags & O_TRUNC) {
        FILE_END_OF_FILE_INFO end{};
        if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
            errno = errno_of(GetLastError());
            CloseHandle(h);
            return -1;
        }
    }
    int fd = _open_osfhandle(intptr_t(h), flags & (O_APPEND | O_RDONLY | O_TEXT));
    if (fd < 0) CloseHandle(h);
    return fd;
}

}  // namespace

extern "C" {

int __wrap_open(const char* name, int flags, ...)
{
    int mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    std::wstring w;
    if (!wide_name(name, &w)) return -1;
    if (flags & O_NOFOLLOW) return open_no_follow(w, flags & ~O_NOFOLLOW);
    return _wopen(w.c_str(), flags, mode);
}

FILE* __wrap_fopen(const char* name, const char* mode)
{
    std::wstring w, m;
    if (!wide_name(name, &w) || !wide_name(mode, &m)) return nullptr;
    return _wfopen(w.c_str(), m.c_str());
}

int __wrap_stat(const char* name, struct stat* st)
{
    std::wstring w;
    if (!wide_name(name, &w)) return -1;
    return wstat(w.c_str(), st);
}

int __wrap_unlink(const char* name)
{
    std::wstring w;
    if (!wide_name(name, &w)) return -1;
    return _wunlink(w.c_str());
}

int __wrap_rename(const char* from, const char* to)
{
    std::wstring a, b;
    if (!wide_name(from, &a) || !wide_name(to, &b)) return -1;
    return _wrename(a.c_str(), b.c_str());
}

}  // extern "C"

char* zorim_realpath(const char* path, char* resolved)
{
    std::wstring w;
    if (!wide_name(path, &w)) return nullptr;
    wchar_t* full = _wfullpath(nullptr, w.c_str(), 0);
    if (full == nullptr) return nullptr;
    std::string s = win_host::utf8_of(full, wcslen(full));
    std::free(full);
    if (resolved == nullptr) return strdup(s.c_str());
    if (s.size() >= 260) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(resolved, s.c_str(), s.size() + 1);
    return resolved;
}
