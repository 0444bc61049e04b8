/*
 * Turns arbitrary bytes into text fit to print: valid UTF-8 passes through, while control
 * characters and malformed bytes become \xNN escapes. The text is walked one sequence at a time,
 * each non-ASCII one being decoded and checked before it is copied. The line-wise variant cuts the
 * text at newlines and sends each line through the same filter, so only the newlines survive
 * unescaped. A backslash already in the text is not escaped, so the result cannot be reversed
 * reliably.
 */
#include "brevian/common/psx_printable.h"

#include <cstdint>
#include <cstdio>

namespace psx {

namespace {

void escape(std::string& out, uint8_t b) {
    // Backslash, x, two hex digits and the NUL.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", b);
    out += buf;
}

// Length of the valid UTF-8 sequence starting at s[i] (0 when invalid).
size_t utf8_length(std::string_view s, size_t i, uint32_t* cp) {
    const uint8_t b = (uint8_t)s[i];
    size_t n;
    uint32_t c, min;
    // Rejects stray continuation bytes (80 to BF) and the leads C0 and C1, which could only start
    // overlong forms.
    if (b < 0xC2) return 0;
    if (b < 0xE0) n = 2, c = b & 0x1F, min = 0x80;
    else if (b < 0xF0) n = 3, c = b & 0x0F, min = 0x800;
    else if (b < 0xF5) n = 4, c = b & 0x07, min = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        const uint8_t t = (uint8_t)s[i + k];
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes must
    // reach. Surrogates and values past U+10FFFF are refused too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return n;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = (uint8_t)text[i];
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) escape(out, b);
            else out += (char)b;
            i++;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = utf8_length(text, i, &cp);
        // An invalid lead uses up one byte only, so decoding resumes at the next; a C1 control
        // uses its whole sequence, U+0085 becoming \xc2\x85.
        if (n == 0 || (cp >= 0x80 && cp < 0xA0)) {
            // Invalid, or a C1 control: each byte escaped.
            const size_t m = n ? n : 1;
            for (size_t k = 0; k < m; k++) escape(out, (uint8_t)text[i + k]);
            i += m;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string printable_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        out += printable(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // The last piece has no newline after it, so a trailing newline in the input is kept and
        // none is added.
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

}  // namespace psx
