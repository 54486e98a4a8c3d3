// The formatter of the DOS build's C library: the conversions d i u x X o
// c s p and %, the flags - 0 + blank #, width and precision (also as *), and
// the lengths h, hh, l and ll.
#include <cstdarg>
#include <cstdint>

#include "format.h"

namespace {

// Prec -1 means no precision was given; a precision turns off zero padding, and a precision of 0
// lets the value 0 print no digits.
struct Spec {
    bool left = false, zero = false, plus = false, blank = false, alt = false;
    int width = 0;
    int prec = -1;
};

void pad(FormatSink& out, char c, int n)
{
    while (n-- > 0) out.emit(c);
}

// v / base, leaving the remainder in *rem: two 64-by-32 divisions of the
// CPU, so that no 64-bit division routine is needed.
unsigned long long divide(unsigned long long v, uint32_t base, uint32_t* rem)
{
    uint32_t hi = uint32_t(v >> 32), lo = uint32_t(v);
    // Since r = hi % base is below base, the 64-by-32 divl cannot overflow. For example, with v =
    // 0x100000005 and base 10: qhi = 0 and r = 1, and divl divides 4294967301 to give qlo =
    // 429496730 and remainder 1.
    uint32_t qhi = hi / base, r = hi % base, qlo;
    asm("divl %[b]" : "=a"(qlo), "=d"(r) : "a"(lo), "d"(r), [b] "rm"(base) : "cc");
    *rem = r;
    return ((unsigned long long)qhi << 32) | qlo;
}

void emit_number(FormatSink& out, const Spec& sp, bool neg, unsigned long long v, unsigned base, bool upper,
                 bool is_signed)
{
    // A 64-bit value needs at most 22 octal digits. They are stored lowest digit first and emitted
    // in reverse.
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (v) {
        uint32_t r;
        v = divide(v, base, &r);
        digits[n++] = set[r];
    }
    // Worked example: %+06d with -42 gives n = 2, sign '-' and len 3. Zero padding then adds 3
    // zeros, so the output is -00042.
    int zeros = sp.prec > n ? sp.prec - n : 0;
    if (sp.prec < 0 && n == 0) zeros = 1;  // the value 0
    char sign = neg ? '-' : (is_signed && sp.plus) ? '+' : (is_signed && sp.blank) ? ' ' : 0;
    const char* prefix = "";
    if (sp.alt && base == 16 && n > 0) prefix = upper ? "0X" : "0x";
    // With #, octal always starts with a zero digit: %#o of 8 prints 010, and of 0 prints 0.
    if (sp.alt && base == 8 && zeros == 0) zeros = 1;
    int prefix_len = prefix[0] ? 2 : 0;
    int len = (sign ? 1 : 0) + prefix_len + zeros + n;
    if (sp.zero && !sp.left && sp.prec < 0 && sp.width > len) {
        zeros += sp.width - len;
        len = sp.width;
    }
    if (!sp.left) pad(out, ' ', sp.width - len);
    if (sign) out.emit(sign);
    for (const char* p = prefix; *p; ++p) out.emit(*p);
    pad(out, '0', zeros);
    while (n) out.emit(digits[--n]);
    if (sp.left) pad(out, ' ', sp.width - len);
}

}  // namespace

int format(FormatSink& out, const char* fmt, va_list ap)
{
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            out.emit(*fmt);
            continue;
        }
        Spec sp;
        // The loop looks at fmt[1], so fmt stays on the last flag or on the '%'. The ++fmt that
        // follows moves it to the width.
        for (;; ++fmt) {
            char f = fmt[1];
            if (f == '-') sp.left = true;
            else if (f == '0') sp.zero = true;
            else if (f == '+') sp.plus = true;
            else if (f == ' ') sp.blank = true;
            else if (f == '#') sp.alt = true;
            else break;
        }
        ++fmt;
        if (*fmt == '*') {
            sp.width = va_arg(ap, int);
            // A negative * width means left-justify with its absolute value.
            if (sp.width < 0) {
                sp.left = true;
                sp.width = -sp.width;
            }
            ++fmt;
        } else {
            while (*fmt >= '0' && *fmt <= '9') sp.width = sp.width * 10 + (*fmt++ - '0');
        }
        if (*fmt == '.') {
            ++fmt;
            sp.prec = 0;
            if (*fmt == '*') {
                // A negative * precision stays below 0, so it is treated as if no precision was
                // given.
                sp.prec = va_arg(ap, int);
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9') sp.prec = sp.prec * 10 + (*fmt++ - '0');
            }
        }
        int longs = 0, shorts = 0;
        // The l and h letters are counted: two or more l means long long, and two or more h means
        // char. The letters z, t and j are read as one l.
        for (;; ++fmt) {
            if (*fmt == 'l') ++longs;
            else if (*fmt == 'h') ++shorts;
            else if (*fmt == 'z' || *fmt == 't' || *fmt == 'j') longs = 1;
            else break;
        }
        char c = *fmt;
        // A format that ends inside a conversion stops output, and nothing is printed for that
        // conversion.
        if (c == '\0') break;
        switch (c) {
        case 'd':
        case 'i': {
            long long v = longs >= 2 ? va_arg(ap, long long) : longs ? va_arg(ap, long) : va_arg(ap, int);
            // An h or hh length cuts v down to the narrower type and sign-extends it again. For
            // example, hh with 200 prints -56.
            if (shorts == 1) v = short(v);
            else if (shorts >= 2) v = (signed char)v;
            // The sign is removed in unsigned arithmetic, so the most negative long long gives its
            // true magnitude of 2^63.
            unsigned long long m = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
            emit_number(out, sp, v < 0, m, 10, false, true);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v = longs >= 2 ? va_arg(ap, unsigned long long)
                                   : longs   ? va_arg(ap, unsigned long)
                                             : va_arg(ap, unsigned);
            if (shorts == 1) v = (unsigned short)v;
            else if (shorts >= 2) v = (unsigned char)v;
            unsigned base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
            emit_number(out, sp, false, v, base, c == 'X', false);
            break;
        }
        case 'p': {
            // %p uses a fresh Spec, so flags, width and precision given with it are ignored. A
            // non-null pointer gets 0x, while a null one prints 0.
            Spec ps;
            ps.alt = true;
            emit_number(out, ps, false, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), 16, false, false);
            break;
        }
        case 'c': {
            char ch = char(va_arg(ap, int));
            if (!sp.left) pad(out, ' ', sp.width - 1);
            out.emit(ch);
            if (sp.left) pad(out, ' ', sp.width - 1);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            // A precision limits how far s is read, so an unterminated array fits if it is at
            // least prec long.
            if (!s) s = "(null)";
            int n = 0;
            while ((sp.prec < 0 || n < sp.prec) && s[n]) ++n;
            if (!sp.left) pad(out, ' ', sp.width - n);
            for (int i = 0; i < n; ++i) out.emit(s[i]);
            if (sp.left) pad(out, ' ', sp.width - n);
            break;
        }
        case '%':
            out.emit('%');
            break;
        default:  // unknown: shown as written
            // Flags and width given with an unknown conversion are not printed, and no argument is
            // taken.
            out.emit('%');
            out.emit(c);
            break;
        }
    }
    // This is the sink's running total, which equals this call's output only if the sink started
    // at zero.
    return int(out.count);
}
