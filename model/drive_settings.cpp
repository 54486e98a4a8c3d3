/*
 * Turns the text of a `--drive N:KEY=VALUE,...` option into a DriveSettings, starting from the
 * struct's defaults and changing only the keys the text names. parse_drive_spec takes the position
 * before the first colon, then walks the comma-separated items; each value is checked by parse_u32
 * (whole string, one base, an upper bound) or by the helpers for padded texts, sense triples and
 * "N@K" counts. The first bad item ends the parse with a message that quotes the whole spec. A
 * later item overwrites an earlier one of the same key, except check=, which adds one more fault
 * each time.
 */
#include "drive_settings.h"

#include <charconv>

namespace model {

namespace {

// Succeeds only when from_chars takes every character and the value is at most `max`, so "12x",
// "+5", "-1", "0x1F" and values too large for 32 bits all fail; `out` is written only on success.
// Example: "1F" in base 16 with max 0xF gives 31, which is refused.
bool parse_u32(const std::string& s, int base, uint32_t max, uint32_t* out)
{
    if (s.empty()) return false;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || p != s.data() + s.size() || v > max) return false;
    *out = v;
    return true;
}

// "SK/ASC/ASCQ" in hexadecimal.
bool parse_sense(const std::string& s, CheckFault* f)
{
    size_t a = s.find('/');
    // When the first slash is missing, `b` is npos too, so one test covers both missing slashes; a
    // fourth part such as "5/24/00/1" fails later, because "00/1" does not parse.
    size_t b = a == std::string::npos ? a : s.find('/', a + 1);
    if (b == std::string::npos) return false;
    uint32_t sk, asc, ascq;
    // The key is bounded to one hex digit and ASC and ASCQ to two. Example: "5/24/00" gives key 5,
    // ASC 0x24 and ASCQ 0.
    if (!parse_u32(s.substr(0, a), 16, 0xF, &sk) || !parse_u32(s.substr(a + 1, b - a - 1), 16, 0xFF, &asc) ||
        !parse_u32(s.substr(b + 1), 16, 0xFF, &ascq))
        return false;
    f->sk = uint8_t(sk);
    f->asc = uint8_t(asc);
    f->ascq = uint8_t(ascq);
    return true;
}

// "WHAT:SK/ASC/ASCQ"
bool parse_check(const std::string& v, CheckFault* f)
{
    // Only the first colon splits WHAT from the sense; everything after it must be a valid sense
    // triple.
    size_t colon = v.find(':');
    if (colon == std::string::npos) return false;
    std::string what = v.substr(0, colon);
    if (what == "inquiry") {
        f->what = FaultTarget::Inquiry;
    } else if (what == "sense") {
        f->what = FaultTarget::RequestSense;
    } else if (what == "update-mode") {
        f->what = FaultTarget::UpdateMode;
    } else if (what == "flash") {
        f->what = FaultTarget::Flash;
    } else if (what.rfind("read@", 0) == 0) {
        f->what = FaultTarget::Read;
        if (!parse_u32(what.substr(5), 16, 0xFFFFFF, &f->at)) return false;
    } else if (what.rfind("command@", 0) == 0) {
        f->what = FaultTarget::Command;
        // Command counts are 1-based, so 0 is refused.
        if (!parse_u32(what.substr(8), 10, 0xFFFFFFFFu, &f->at) || f->at == 0) return false;
    } else if (what.rfind("write@", 0) == 0) {
        f->what = FaultTarget::Write;
        if (!parse_u32(what.substr(6), 10, 0x1FF, &f->at)) return false;
    } else {
        return false;
    }
    return parse_sense(v.substr(colon + 1), f);
}

// "N[@K]": N from `min` to `max`, K (a command count) from 1.
bool value_at(const std::string& v, uint32_t min, uint32_t max, uint32_t* n, uint32_t* from)
{
    // Without '@', `at` is npos: the whole string is N, and `from` is left as it was, keeping the
    // field's default of 1. Example: "16@3" gives N 16 from the third command on.
    size_t at = v.find('@');
    return parse_u32(v.substr(0, at), 10, max, n) && *n >= min &&
           (at == std::string::npos || (parse_u32(v.substr(at + 1), 10, 0xFFFFFFFFu, from) && *from > 0));
}

}  // namespace

bool decode_escapes(const std::string& text, std::string* out)
{
    // `out` is cleared first and filled as the text is read, so on a failure it holds a partial
    // result.
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        // A backslash at the very end is refused.
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case 'r': out->push_back('\r'); break;
        case 'n': out->push_back('\n'); break;
        case 'e': out->push_back('\x1b'); break;
        case '\\': out->push_back('\\'); break;
        case 'x': {
            uint32_t v;
            // Exactly two hex digits must follow the x, in either case; `i += 2` skips them, and
            // the loop's ++i moves past the second. Example: "\x00" yields a single NUL byte.
            if (i + 2 >= text.size() || !parse_u32(text.substr(i + 1, 2), 16, 0xFF, &v)) return false;
            out->push_back(char(v));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool pad_field(const std::string& in, size_t width, std::string* out)
{
    std::string raw;
    // The width is measured after decoding, so "TALVORN\x00" counts as 8 bytes and fits vendor=.
    // `out` is left untouched on failure.
    if (!decode_escapes(in, &raw) || raw.size() > width) return false;
    *out = raw + std::string(width - raw.size(), ' ');
    return true;
}

std::optional<DriveSettings> parse_drive_spec(const std::string& spec, std::string* error)
{
    // Each error returns an empty optional and prefixes the message with the option as typed.
    auto fail = [&](const std::string& msg) {
        *error = "--drive " + spec + ": " + msg;
        return std::optional<DriveSettings>();
    };
    DriveSettings d;
    size_t colon = spec.find(':');
    uint32_t pos;
    // Position is decimal 0 to 7; a spec without a colon, or with "8" or nothing before it, is
    // refused.
    if (colon == std::string::npos || !parse_u32(spec.substr(0, colon), 10, 7, &pos))
        return fail("wants N:KEY=VALUE[,KEY=VALUE...] with N from 0 to 7");
    d.position = int(pos);

    std::string rest = spec.substr(colon + 1);
    size_t start = 0;
    // An empty rest ("3:") parses no items and keeps every default. After the last item, `start`
    // goes to size+1 to end the loop. A trailing or doubled comma yields an empty item, which
    // reaches the unknown-setting branch with an empty key.
    while (start <= rest.size() && !rest.empty()) {
        size_t comma = rest.find(',', start);
        std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? rest.size() + 1 : comma + 1;

        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        bool has_value = eq != std::string::npos;
        std::string value = has_value ? item.substr(eq + 1) : "";
        // A bare key means "from the first command on"; an explicit count must be at least 1.
        auto count = [&](uint32_t* field, uint32_t dflt) {
            if (!has_value) {
                *field = dflt;
                return true;
            }
            return parse_u32(value, 10, 0xFFFFFFFFu, field) && *field > 0;
        };

        if (key == "vendor") {
            if (!has_value || !pad_field(value, 8, &d.vendor)) return fail("vendor= takes at most 8 characters");
        } else if (key == "product") {
            if (!has_value || !pad_field(value, 16, &d.product)) return fail("product= takes at most 16 characters");
        } else if (key == "revision") {
            if (!has_value || !pad_field(value, 4, &d.revision)) return fail("revision= takes at most 4 characters");
        } else if (key == "rom") {
            if (!has_value || value.empty()) return fail("rom= wants a file name");
            d.rom_file = value;
        } else if (key == "rom-out") {
            if (!has_value || value.empty()) return fail("rom-out= wants a file name");
            d.rom_out = value;
        } else if (key == "cpu") {
            uint32_t c;
            if (!has_value || !parse_u32(value, 10, 3, &c)) return fail("cpu= takes 0 to 3");
            d.cpu = int(c);
        } else if (key == "flash-ms") {
            if (!has_value || !parse_u32(value, 10, 600000, &d.flash_ms)) return fail("flash-ms= takes 0 to 600000");
        } else if (key == "flash-end") {
            // A bare flash-end has an empty value and so is refused.
            if (value == "ok")
                d.flash_end_ok = true;
            else if (value == "unit-attention")
                d.flash_end_ok = false;
            else
                return fail("flash-end= takes ok or unit-attention");
        } else if (key == "instant") {
            if (has_value) return fail("instant takes no value");
            d.instant = true;
        } else if (key == "busy") {
            if (!count(&d.busy_from, 1)) return fail("busy takes no value or a command count from 1");
        } else if (key == "refuse") {
            if (!count(&d.refuse_from, 1)) return fail("refuse takes no value or a command count from 1");
        } else if (key == "vanish") {
            if (!has_value || !parse_u32(value, 10, 0xFFFFFFFFu, &d.vanish_after) || d.vanish_after == 0)
                return fail("vanish= takes a command count from 1");
        } else if (key == "chunk") {
            // A chunk size of 0 cannot be given; it appears only as the default.
            if (!has_value || !parse_u32(value, 10, 0xFFFF, &d.chunk) || d.chunk == 0)
                return fail("chunk= takes 1 to 65535");
        } else if (key == "overrun") {
            // overrun needs at least 1 byte, while drq-us accepts 0; both take an optional @K
            // start.
            if (!has_value || !value_at(value, 1, 0xFFFF, &d.overrun, &d.overrun_from))
                return fail("overrun= takes 1 to 65535, optionally @K: from the K-th command on");
        } else if (key == "drq-us") {
            if (!has_value || !value_at(value, 0, 10000000, &d.drq_us, &d.drq_from))
                return fail("drq-us= takes 0 to 10000000 (microseconds), optionally @K: from the K-th command on");
        } else if (key == "inquiry-len") {
            if (!has_value || !parse_u32(value, 10, 96, &d.inquiry_len)) return fail("inquiry-len= takes 0 to 96");
        } else if (key == "short") {
            if (!has_value || !value_at(value, 1, 0xFFFF, &d.short_by, &d.short_from))
                return fail("short= takes 1 to 65535, optionally @K: from the K-th command on");
        } else if (key == "ua-after-flash") {
            if (has_value) return fail("ua-after-flash takes no value");
            d.ua_after_flash = true;
        } else if (key == "err-bits") {
            uint32_t bits;
            // The value is one hex digit, the low nibble only.
            if (!has_value || !parse_u32(value, 16, 0xF, &bits)) return fail("err-bits= takes 0 to F (hex)");
            d.err_bits = uint8_t(bits);
        } else if (key == "check") {
            CheckFault f;
            if (!has_value || !parse_check(value, &f))
                return fail("check= wants WHAT:SK/ASC/ASCQ (WHAT: inquiry, sense, read@HEXOFFSET, update-mode, "
                            "write@K, flash, command@N)");
            // Faults accumulate in the order given; nothing rejects two faults on the same target.
            d.checks.push_back(f);
        } else {
            return fail("unknown setting '" + key + "'");
        }
    }
    return d;
}

}  // namespace model
