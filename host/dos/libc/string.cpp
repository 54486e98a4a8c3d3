// Memory and string functions of the DOS build's C library.
#include <cstring>

extern "C" {

// The compiler turns loops into calls of these, so they are written with
// the string instructions themselves. ES is DS throughout the program.
void* memcpy(void* d, const void* s, size_t n)
{
    void* dd = d;
    // rep movsb copies ECX bytes from DS:ESI to ES:EDI upward after cld; the "+" operands tell the
    // compiler those registers change, and the memory clobber that memory changes too.
    asm volatile("cld\n\trep movsb (%%esi), %%es:(%%edi)" : "+D"(dd), "+S"(s), "+c"(n) : : "memory");
    return d;
}

void* memmove(void* d, const void* s, size_t n)
{
    unsigned char* dp = static_cast<unsigned char*>(d);
    const unsigned char* sp = static_cast<const unsigned char*>(s);
    // A forward copy is only right when d is at or before s or past the end of s; otherwise bytes
    // go from the last down, so d = s + 1 with n 3 reads each byte before it is overwritten.
    if (dp <= sp || dp >= sp + n) return memcpy(d, s, n);
    while (n--) dp[n] = sp[n];
    return d;
}

void* memset(void* d, int c, size_t n)
{
    void* dd = d;
    // stosb stores AL, the low byte of c, n times.
    asm volatile("cld\n\trep stosb %%al, %%es:(%%edi)" : "+D"(dd), "+c"(n) : "a"(c) : "memory");
    return d;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

void* memchr(const void* s, int c, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n; ++i)
        if (p[i] == (unsigned char)c) return const_cast<unsigned char*>(p + i);
    return nullptr;
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

char* strcpy(char* d, const char* s)
{
    char* r = d;
    while ((*d++ = *s++)) {
    }
    return r;
}

char* strncpy(char* d, const char* s, size_t n)
{
    size_t i = 0;
    for (; i < n && s[i]; ++i) d[i] = s[i];
    for (; i < n; ++i) d[i] = '\0';
    return d;
}

char* strcat(char* d, const char* s)
{
    strcpy(d + strlen(d), s);
    return d;
}

int strcmp(const char* a, const char* b)
{
    while (*a && *a == *b) ++a, ++b;
    // Bytes compare as unsigned, so 0x80 and up sort after ASCII.
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char* a, const char* b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (unsigned char)*a - (unsigned char)*b;
        if (!*a) break;
    }
    return 0;
}

char* strchr(const char* s, int c)
{
    for (;; ++s) {
        // The match is tested before the end, so strchr(s, 0) finds the terminating zero.
        if (*s == char(c)) return const_cast<char*>(s);
        if (!*s) return nullptr;
    }
}

char* strrchr(const char* s, int c)
{
    const char* last = nullptr;
    for (;; ++s) {
        if (*s == char(c)) last = s;
        if (!*s) return const_cast<char*>(last);
    }
}

int abs(int v) { return v < 0 ? -v : v; }
long labs(long v) { return v < 0 ? -v : v; }

unsigned long strtoul(const char* s, char** end, int base)
{
    while (*s == ' ' || *s == '\t') ++s;
    // A 0x prefix is taken only in base 0 or 16, and base 0 with a leading 0 means octal: "0x1F"
    // gives 31 and "017" gives 15.
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = s[0] == '0' ? 8 : 10;
    }
    unsigned long v = 0;
    for (;; ++s) {
        int d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (*s >= 'a' && *s <= 'z') d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'Z') d = *s - 'A' + 10;
        else break;
        // Any letter counts as a digit up to 35, and the first character not below base ends the
        // number, so "19" in base 8 gives 1.
        if (d >= base) break;
        v = v * unsigned(base) + unsigned(d);
    }
    if (end) *end = const_cast<char*>(s);
    return v;
}

long strtol(const char* s, char** end, int base)
{
    while (*s == ' ' || *s == '\t') ++s;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    unsigned long v = strtoul(s, end, base);
    // The sign is applied after the unsigned conversion.
    return neg ? -long(v) : long(v);
}

int atoi(const char* s) { return int(strtol(s, nullptr, 10)); }

// No environment is kept: every name is not found.
char* getenv(const char*) { return nullptr; }

}  // extern "C"
