// Streams and handles of the DOS build's C library, on DOS handle calls.
// Text mode reads CR LF as LF and writes LF as CR LF. Ctrl-Z is an ordinary
// byte, so that the loader sees a file as it does on the other builds.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dos.h"
#include "format.h"

// The state of one stream; each FILE pointer handed out points at one. One buffer serves reading
// or writing at a time, and dirty tells which.
struct ZFile {
    int16_t handle;
    bool used, reading, writing, text, eof, error;
    bool standard;  // stdin, stdout, stderr: never closed
    bool dirty;     // the buffer holds output not yet written
    int16_t pushed;      // a character given back with ungetc, or EOF
    uint16_t pos, len;   // read buffer: next byte, bytes held; write buffer: bytes held
    uint8_t buf[BUFSIZ];
};

namespace {

constexpr int MAX_FILES = 6;
ZFile g_files[MAX_FILES];
// Kept apart from g_files, which fflush(nullptr) and dos_close_streams walk, so those never touch
// the standard streams.
ZFile g_std[3] = {};

bool g_std_ready = false;

// Sets up all three standard streams on the first call, on handles 0 to 2 in text mode with input
// only on 0; the initialisers of stdin, stdout and stderr each call it.
void ready_std()
{
    if (g_std_ready) return;
    g_std_ready = true;
    for (int i = 0; i < 3; ++i) {
        ZFile& f = g_std[i];
        f.handle = int16_t(i);
        f.used = f.standard = f.text = true;
        f.reading = i == 0;
        f.writing = i != 0;
        f.pushed = EOF;
    }
}

FILE* std_file(int i)
{
    ready_std();
    return &g_std[i];
}

void name_at(DosRegs& r, const char* name)
{
    FarPtr f = dos_far(name);
    r.ds = f.seg;
    r.dx = f.off;
}

// The handle in AX, or -1 with errno for the DOS error code in AX.
int handle_or_error(const DosRegs& r)
{
    if (!r.carry()) return r.ax;
    // DOS errors 2 and 3 are file and path not found, 4 too many open handles, 5 access denied;
    // any other code becomes EIO.
    switch (r.ax) {
    case 2:
    case 3: errno = ENOENT; break;
    case 4: errno = EMFILE; break;
    case 5: errno = EACCES; break;
    default: errno = EIO; break;
    }
    return -1;
}

int open_existing(const char* name, int access)
{
    DosRegs r = dos_regs(uint16_t(0x3D00 | access));
    name_at(r, name);
    dos_int21(&r);
    return handle_or_error(r);
}

// Creates the file, or empties it when it exists; opened for reading and writing.
int create(const char* name)
{
    DosRegs r = dos_regs(0x3C00);
    r.cx = 0;  // no attributes
    name_at(r, name);
    dos_int21(&r);
    return handle_or_error(r);
}

int dos_open(const char* name, int flags)
{
    const int access = flags & O_ACCMODE;
    // Create with truncate, not exclusive, is one create call whether the file exists or not, as
    // for fopen's w mode.
    if ((flags & O_CREAT) && (flags & O_TRUNC) && !(flags & O_EXCL)) return create(name);
    int fd = open_existing(name, access);
    // An existing file with O_EXCL or O_TRUNC is closed again: O_CREAT with O_EXCL fails with
    // EEXIST, otherwise it is created afresh, which empties it.
    if (fd >= 0 && (flags & (O_EXCL | O_TRUNC))) {
        close(fd);
        if ((flags & O_CREAT) && (flags & O_EXCL)) {
            errno = EEXIST;
            return -1;
        }
        return create(name);                                   // O_TRUNC
    }
    if (fd < 0 && (flags & O_CREAT)) return create(name);
    return fd;
}

// Function 42h takes the origin in AL and the offset in CX:DX and returns the new position in
// DX:AX; off 12345h gives CX 1 and DX 2345h.
long seek_handle(int16_t h, long off, int whence)
{
    DosRegs r = dos_regs(uint16_t(0x4200 | whence));
    r.bx = uint16_t(h);
    r.cx = uint16_t(uint32_t(off) >> 16);
    r.dx = uint16_t(off);
    dos_int21(&r);
    if (r.carry()) return -1;
    return long((uint32_t(r.dx) << 16) | r.ax);
}

// Parses a mode of fopen: r, w or a, then b, t or + in any order.
bool parse_mode(const char* mode, int* flags, bool* text)
{
    *text = true;
    // Any other first letter, or a later letter other than b, t or +, refuses the mode; "r" and
    // "rt" both read text.
    switch (mode[0]) {
    case 'r': *flags = O_RDONLY; break;
    case 'w': *flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': *flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return false;
    }
    // A plus swaps only the access bits for read-write, so "a+" still creates and appends.
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == 'b') *text = false;
        else if (*m == '+') *flags = (*flags & ~O_ACCMODE) | O_RDWR;
        else if (*m != 't') return false;
    }
    return true;
}

FILE* attach(int fd, int flags, bool text)
{
    for (ZFile& f : g_files) {
        if (f.used) continue;
        std::memset(&f, 0, sizeof f);
        f.used = true;
        f.handle = int16_t(fd);
        f.text = text;
        f.reading = (flags & O_ACCMODE) != O_WRONLY;
        f.writing = (flags & O_ACCMODE) != O_RDONLY;
        f.pushed = EOF;
        // Append seeks to the end only here, not before each write.
        if (flags & O_APPEND) seek_handle(f.handle, 0, SEEK_END);
        return &f;
    }
    return nullptr;
}

// The buffer is emptied even after a short write, so the lost bytes are not retried; the error
// flag records them.
bool flush_out(FILE* fp)
{
    if (!fp->dirty) return true;
    long n = dos_write(uint16_t(fp->handle), fp->buf, fp->len);
    bool ok = n == long(fp->len);
    fp->len = 0;
    fp->dirty = false;
    if (!ok) fp->error = true;
    return ok;
}

void put_raw(FILE* fp, uint8_t c)
{
    if (!fp->dirty) {  // what was read ahead is dropped (a switch wants fseek)
        fp->pos = fp->len = 0;
        fp->dirty = true;
    }
    fp->buf[fp->len++] = c;
    if (fp->len == sizeof fp->buf) flush_out(fp);
}

int get_raw(FILE* fp)
{
    if (fp->dirty && !flush_out(fp)) return EOF;
    if (fp->pos == fp->len) {
        // With eof or error set no read reaches DOS until clearerr, or fseek for eof, clears it.
        if (fp->eof || fp->error) return EOF;
        long n = dos_read(uint16_t(fp->handle), fp->buf, sizeof fp->buf);
        if (n < 0) fp->error = true;
        if (n <= 0) {
            fp->eof = n == 0;
            return EOF;
        }
        fp->pos = 0;
        fp->len = uint16_t(n);
    }
    return fp->buf[fp->pos++];
}

struct FileSink : FormatSink {
    FILE* fp;
    // Every character goes through fputc, so formatted output gets the LF to CR LF change and the
    // standard streams' flushing.
    void put(char c) override { fputc(c, fp); }
};

}  // namespace

extern "C" {

int errno;

FILE* const stdin = std_file(0);
FILE* const stdout = std_file(1);
FILE* const stderr = std_file(2);

int open(const char* name, int flags, ...)
{
    return dos_open(name, flags);
}

int close(int fd)
{
    DosRegs r = dos_regs(0x3E00);
    r.bx = uint16_t(fd);
    dos_int21(&r);
    return r.carry() ? -1 : 0;
}

ssize_t read(int fd, void* p, size_t n) { return dos_read(uint16_t(fd), p, n); }
ssize_t write(int fd, const void* p, size_t n) { return dos_write(uint16_t(fd), p, n); }

// A write of no bytes ends the file at the handle's position.
int ftruncate(int fd, long length)
{
    if (length < 0 || seek_handle(int16_t(fd), length, 0) != length) return -1;
    DosRegs r = dos_regs(0x4000);
    r.bx = uint16_t(fd);
    r.cx = 0;
    dos_int21(&r);
    // On success AX holds the bytes written, 0 here, so handle_or_error's non-negative answer is
    // success and a DOS error sets errno.
    return handle_or_error(r) < 0 ? -1 : 0;
}

FILE* fopen(const char* name, const char* mode)
{
    int flags;
    bool text;
    if (!parse_mode(mode, &flags, &text)) return nullptr;
    int fd = dos_open(name, flags);
    if (fd < 0) return nullptr;
    FILE* fp = attach(fd, flags, text);
    if (!fp) close(fd);
    return fp;
}

FILE* fdopen(int fd, const char* mode)
{
    int flags;
    bool text;
    if (fd < 0 || !parse_mode(mode, &flags, &text)) return nullptr;
    // Only the access and append bits apply to a handle already open; append still seeks it to its
    // end.
    return attach(fd, flags & (O_ACCMODE | O_APPEND), text);
}

int fflush(FILE* fp)
{
    // Null flushes the table streams only, and returns 0 even if one of them fails.
    if (!fp) {
        for (ZFile& f : g_files)
            if (f.used) flush_out(&f);
        return 0;
    }
    return flush_out(fp) ? 0 : EOF;
}

int fclose(FILE* fp)
{
    if (!fp || !fp->used) return EOF;
    bool ok = flush_out(fp) && !fp->error;
    // A standard stream is flushed but keeps its handle and slot.
    if (fp->standard) return ok ? 0 : EOF;
    fp->used = false;
    if (close(fp->handle) != 0) ok = false;
    return ok ? 0 : EOF;
}

int fgetc(FILE* fp)
{
    if (fp->pushed != EOF) {
        int c = fp->pushed;
        fp->pushed = EOF;
        return c;
    }
    if (fp->eof) return EOF;
    int c = get_raw(fp);
    if (!fp->text || c == EOF) return c;
    // Text mode turns CR LF into LF; a CR before anything else is returned as it is.
    if (c == '\r') {
        int n = get_raw(fp);
        if (n == '\n') return '\n';
        // get_raw took that byte from buf[pos - 1], even after a refill, where it sits at 0 with
        // pos 1, so stepping pos back leaves it for the next read.
        if (n != EOF) --fp->pos;  // the byte stays in the buffer
    }
    return c;
}

int getc(FILE* fp) { return fgetc(fp); }

int ungetc(int c, FILE* fp)
{
    if (c == EOF || fp->pushed != EOF) return EOF;
    // Stored as an unsigned byte, so a character 0xFF never reads as EOF; only one character can
    // wait.
    fp->pushed = int16_t(uint8_t(c));
    fp->eof = false;
    return c;
}

char* fgets(char* s, int n, FILE* fp)
{
    // n of 1 leaves no room for a character, so k stays 0 and null comes back.
    if (n <= 0) return nullptr;
    int k = 0;
    while (k + 1 < n) {
        int c = fgetc(fp);
        if (c == EOF) break;
        s[k++] = char(c);
        if (c == '\n') break;
    }
    if (k == 0) return nullptr;
    s[k] = '\0';
    return s;
}

size_t fread(void* p, size_t size, size_t n, FILE* fp)
{
    if (size == 0 || n == 0) return 0;
    if (fp->dirty && !flush_out(fp)) return 0;
    uint8_t* d = static_cast<uint8_t*>(p);
    size_t want = size * n, got = 0;
    if (!fp->text && fp->pushed == EOF) {
        // Binary: what the buffer holds, then straight from DOS.
        size_t held = size_t(fp->len - fp->pos);
        if (held > want) held = want;
        std::memcpy(d, fp->buf + fp->pos, held);
        fp->pos = uint16_t(fp->pos + held);
        got = held;
        if (got < want && !fp->eof) {
            // Asking for 1000 bytes with 200 held copies those 200 and reads the other 800
            // straight into p, past the buffer.
            long r = dos_read(uint16_t(fp->handle), d + got, want - got);
            if (r < 0) fp->error = true;
            else got += size_t(r);
            if (got < want && r >= 0) fp->eof = true;
        }
        // A partial element is not counted: size 4 and 10 bytes give 2.
        return got / size;
    }
    while (got < want) {
        int c = fgetc(fp);
        if (c == EOF) break;
        d[got++] = uint8_t(c);
    }
    return got / size;
}

int fputc(int c, FILE* fp)
{
    if (!fp->writing) {
        fp->error = true;
        return EOF;
    }
    if (fp->text && c == '\n') put_raw(fp, '\r');
    put_raw(fp, uint8_t(c));
    // The console and the other standard handles are not buffered.
    if (fp->standard && !flush_out(fp)) return EOF;
    // The error flag stays set, so after one failed write each later call returns EOF until
    // clearerr or rewind.
    return fp->error ? EOF : (unsigned char)c;
}

int putc(int c, FILE* fp) { return fputc(c, fp); }

int fputs(const char* s, FILE* fp)
{
    for (; *s; ++s)
        if (fputc(*s, fp) == EOF) return EOF;
    return 0;
}

size_t fwrite(const void* p, size_t size, size_t n, FILE* fp)
{
    const uint8_t* s = static_cast<const uint8_t*>(p);
    size_t total = size * n;
    for (size_t i = 0; i < total; ++i)
        if (fputc(s[i], fp) == EOF) return size ? i / size : 0;
    return n;
}

int vfprintf(FILE* fp, const char* fmt, va_list ap)
{
    FileSink sink;
    sink.fp = fp;
    int n = format(sink, fmt, ap);
    // The result is -1 whenever the error flag is set afterwards, even if it was set before the
    // call.
    return fp->error ? -1 : n;
}

int fprintf(FILE* fp, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(fp, fmt, ap);
    va_end(ap);
    return n;
}

int printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int feof(FILE* fp) { return fp->eof && fp->pushed == EOF; }
int ferror(FILE* fp) { return fp->error; }
void clearerr(FILE* fp) { fp->eof = fp->error = false; }
int fileno(FILE* fp) { return fp->handle; }

int fseek(FILE* fp, long off, int whence)
{
    if (fp->dirty && !flush_out(fp)) return -1;
    // The handle stands past the unread bytes: with len 512 and pos 100, a move of 0 becomes one
    // of -412.
    if (whence == SEEK_CUR) off -= long(fp->len - fp->pos);  // what was read ahead
    fp->pos = fp->len = 0;
    fp->pushed = EOF;
    fp->eof = false;
    return seek_handle(fp->handle, off, whence) < 0 ? -1 : 0;
}

long ftell(FILE* fp)
{
    long at = seek_handle(fp->handle, 0, SEEK_CUR);
    if (at < 0) return -1;
    if (fp->dirty) return at + fp->len;
    // Handle at 1024, len 512, pos 500: 12 bytes unread give 1012, or 1011 with a character pushed
    // back; in text mode these count CRs too.
    return at - long(fp->len - fp->pos) - (fp->pushed != EOF ? 1 : 0);
}

void rewind(FILE* fp)
{
    fseek(fp, 0, SEEK_SET);
    fp->error = false;
}

int remove(const char* name)
{
    DosRegs r = dos_regs(0x4100);
    name_at(r, name);
    dos_int21(&r);
    return r.carry() ? -1 : 0;
}

}  // extern "C"

// Called by exit before the process ends, so buffered output of opened streams reaches their
// files.
void dos_close_streams()
{
    for (ZFile& f : g_files)
        if (f.used) fclose(&f);
}
