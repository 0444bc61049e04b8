// Request readers of the debug protocol: the well-formedness check, the
// top-level member lookup, and the text and number readers handlers use;
// and the JSON string escaper of replies.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/diag/psx_debug_server.h"

namespace {

// Bounds the recursion between scan_container and scan_value, so nested input cannot use up the
// stack. The outermost object has depth 0, so 65 nested containers pass and a 66th makes the scan
// fail.
constexpr int kMaxDepth = 64;

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 if invalid.
size_t utf8_seq(const unsigned char* p, size_t n) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned min;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, min = 0x10000;
    else
        return 0;
    if (n < len) return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    unsigned cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte ranges alone still let through overlong forms such as E0 80 80, UTF-16
    // surrogates, and values past the last code point, so the assembled value is tested as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
const char* skip_ws(const char* p, const char* end) {
    while (p < end && is_ws(*p)) p++;
    return p;
}
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each scanner returns the position after what it read, or null when the
// text there is not well-formed JSON.
const char* scan_value(const char* p, const char* end, int depth);

// Only checks the raw text; decode_string does the conversion and relies on the escapes having
// this form. Bytes of 0x80 and up pass unexamined, as debug_request_well_formed tests the UTF-8
// before scanning.
const char* scan_string(const char* p, const char* end) {
    if (p >= end || *p != '"') return nullptr;
    p++;
    while (p < end) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"') return p + 1;
        if (c < 0x20) return nullptr;
        if (c == '\\') {
            if (++p >= end) return nullptr;
            const char e = *p;
            if (e == 'u') {
                // p stands on the "u", so it and its four digits need five characters before end.
                if (end - p < 5) return nullptr;
                for (int i = 1; i <= 4; i++)
                    if (hexval(p[i]) < 0) return nullptr;
                p += 5;
                continue;
            }
            if (!std::strchr("\"\\/bfnrt", e)) return nullptr;
        }
        p++;
    }
    return nullptr;
}

const char* scan_number(const char* p, const char* end) {
    if (p < end && *p == '-') p++;
    if (p >= end) return nullptr;
    // A leading zero ends the integer part. For 012 the scanner returns at the 1, and
    // scan_container then refuses the line because it finds neither a comma nor the closing
    // bracket.
    if (*p == '0') {
        p++;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && *p >= '0' && *p <= '9') p++;
    } else {
        return nullptr;
    }
    if (p < end && *p == '.') {
        p++;
        if (p >= end || *p < '0' || *p > '9') return nullptr;
        while (p < end && *p >= '0' && *p <= '9') p++;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        if (p >= end || *p < '0' || *p > '9') return nullptr;
        while (p < end && *p >= '0' && *p <= '9') p++;
    }
    return p;
}

// p is at the opening bracket, and depth is the level of this container. Objects and arrays share
// the loop; an object just reads a string and a colon before each value.
const char* scan_container(const char* p, const char* end, int depth, bool object) {
    if (depth > kMaxDepth) return nullptr;
    p = skip_ws(p + 1, end);
    const char close = object ? '}' : ']';
    if (p < end && *p == close) return p + 1;
    for (;;) {
        if (object) {
            p = scan_string(p, end);
            if (!p) return nullptr;
            p = skip_ws(p, end);
            if (p >= end || *p != ':') return nullptr;
            p = skip_ws(p + 1, end);
        }
        p = scan_value(p, end, depth + 1);
        if (!p) return nullptr;
        p = skip_ws(p, end);
        if (p >= end) return nullptr;
        if (*p == close) return p + 1;
        if (*p != ',') return nullptr;
        // The loop now demands another element, so a trailing comma fails: neither scan_string nor
        // scan_value accepts a closing bracket.
        p = skip_ws(p + 1, end);
    }
}

const char* scan_literal(const char* p, const char* end, const char* word) {
    const size_t n = std::strlen(word);
    return (size_t)(end - p) >= n && std::memcmp(p, word, n) == 0 ? p + n : nullptr;
}

const char* scan_value(const char* p, const char* end, int depth) {
    if (p >= end) return nullptr;
    switch (*p) {
        case '"': return scan_string(p, end);
        case '{': return scan_container(p, end, depth, true);
        case '[': return scan_container(p, end, depth, false);
        case 't': return scan_literal(p, end, "true");
        case 'f': return scan_literal(p, end, "false");
        case 'n': return scan_literal(p, end, "null");
        default: return scan_number(p, end);
    }
}

bool is_object_line(const char* json) { return json[std::strspn(json, " \t")] == '{'; }

// Decodes the JSON string at p (its opening quote) into out, at most
// out_sz - 1 bytes, stopping at the closing quote.
// Returns the length of the whole decoded text, also when out was too small.
size_t decode_string(const char* p, char* out, int out_sz) {
    int o = 0;
    size_t full = 0;
    p++;
    auto put = [&](unsigned char c) {
        full++;
        if (o < out_sz - 1) out[o++] = (char)c;
    };
    while (*p && *p != '"') {
        if (*p != '\\') {
            put((unsigned char)*p++);
            continue;
        }
        p++;
        const char e = *p++;
        switch (e) {
            case 'b': put('\b'); break;
            case 'f': put('\f'); break;
            case 'n': put('\n'); break;
            case 'r': put('\r'); break;
            case 't': put('\t'); break;
            case 'u': {
                unsigned cp = 0;
                for (int i = 0; i < 4; i++) cp = cp * 16 + (unsigned)hexval(*p++);
                // A high surrogate counts only together with a low one in the next escape. If that
                // escape is something else, p stays before it and the loop decodes it on its own.
                if (cp >= 0xD800 && cp <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
                    unsigned lo = 0;
                    bool ok = true;
                    for (int i = 0; i < 4; i++) {
                        const int h = hexval(p[2 + i]);
                        if (h < 0) ok = false;
                        lo = lo * 16 + (unsigned)(h < 0 ? 0 : h);
                    }
                    if (ok && lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        p += 6;
                    }
                }
                // A surrogate left without its partner has no UTF-8 form, so the replacement
                // character is stored instead.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                if (cp < 0x80) {
                    put((unsigned char)cp);
                } else if (cp < 0x800) {
                    put((unsigned char)(0xC0 | (cp >> 6)));
                    put((unsigned char)(0x80 | (cp & 0x3F)));
                } else if (cp < 0x10000) {
                    put((unsigned char)(0xE0 | (cp >> 12)));
                    put((unsigned char)(0x80 | ((cp >> 6) & 0x3F)));
                    put((unsigned char)(0x80 | (cp & 0x3F)));
                } else {
                    put((unsigned char)(0xF0 | (cp >> 18)));
                    put((unsigned char)(0x80 | ((cp >> 12) & 0x3F)));
                    put((unsigned char)(0x80 | ((cp >> 6) & 0x3F)));
                    put((unsigned char)(0x80 | (cp & 0x3F)));
                }
                break;
            }
            default: put((unsigned char)e); break;  // " \ /
        }
    }
    out[o] = 0;    return full;
}

// The value of the top-level member key of a well-formed JSON object line,
// or null (also for a line that is no object).
const char* find_member(const char* json, const char* key) {
    if (!json || !is_object_line(json)) return nullptr;
    const char* end = json + std::strlen(json);
    const char* p = skip_ws(json + std::strspn(json, " \t") + 1, end);
    char name[128];
    while (p < end && *p == '"') {
        const char* after = scan_string(p, end);
        if (!after) return nullptr;
        decode_string(p, name, sizeof name);
        // after - p - 2 is the raw length between the quotes. Decoding never lengthens text, so a
        // raw length below 128 guarantees that name was not cut; longer names never match, which
        // keeps a cut name from equalling key.
        const bool match = (size_t)(after - p - 2) < sizeof name && std::strcmp(name, key) == 0;
        p = skip_ws(after, end);
        if (p >= end || *p != ':') return nullptr;
        p = skip_ws(p + 1, end);
        if (match) return p;
        // Stepping over the whole value keeps members of nested objects from being taken for
        // top-level ones. Depth 1 is what the value had in the full check.
        p = scan_value(p, end, 1);
        if (!p) return nullptr;
        p = skip_ws(p, end);
        if (p >= end || *p != ',') return nullptr;
        p = skip_ws(p + 1, end);
    }
    return nullptr;
}

// ok separates a real 0 from a value that is no number, such as true or null.
long long read_number(const char* v, bool* ok) {
    if (*v == '"') v++;
    *ok = *v == '-' || (*v >= '0' && *v <= '9');
    if (!*ok) return 0;
    // Base 0 lets a quoted "0x1F" give 31, while a quoted "010" is octal and gives 8. Reading
    // stops at the first character that does not fit, so 1.5 gives 1.
    return std::strtoll(v, nullptr, 0);
}

}  // namespace

extern "C" int debug_request_well_formed(const char* line, size_t len) {
    const unsigned char* u = (const unsigned char*)line;
    for (size_t i = 0; i < len;) {
        // The member readers find the end of the line with strlen, so a zero byte inside it would
        // hide the rest from them.
        if (u[i] == 0) return 0;
        const size_t n = utf8_seq(u + i, len - i);
        if (!n) return 0;
        i += n;
    }
    const char* end = line + len;
    const char* p = skip_ws(line, end);
    if (p >= end || *p != '{') return 1;  // a bare command line
    p = scan_container(p, end, 0, true);
    // Only whitespace may follow the object.
    return p && skip_ws(p, end) == end;
}

// Returns null and leaves out untouched when the member is missing; an empty string value returns
// out holding "".
extern "C" const char* json_get_str(const char* json, const char* key, char* out, int out_sz) {
    if (!out || out_sz < 1) return nullptr;
    const char* v = find_member(json, key);
    if (!v) return nullptr;
    if (*v == '"') {
        decode_string(v, out, out_sz);
        return out;
    }
    int o = 0;
    while (v[o] && v[o] != ' ' && v[o] != ',' && v[o] != '}' && o < out_sz - 1) {
        out[o] = v[o];
        o++;
    }
    out[o] = 0;
    // Unquoted decimal digits are rewritten as hex so that hex_to_u32 yields the same number: 16
    // becomes "0x10", which reads back as 16. A quoted "16" stays as it is and reads as 0x16.
    if (o > 0 && std::strspn(out, "0123456789") == (size_t)o) {
        const unsigned long long n = std::strtoull(out, nullptr, 10);
        std::snprintf(out, (size_t)out_sz, "0x%llX", n);
    }
    return out;
}

extern "C" const char* json_get_str_full(const char* json, const char* key, char* out, int out_sz, size_t* full) {
    if (full) *full = 0;
    if (!out || out_sz < 1) return nullptr;
    const char* v = find_member(json, key);
    if (!v) return nullptr;
    if (*v != '"') {  // a bare value ends at a blank, comma or "}"
        json_get_str(json, key, out, out_sz);
        // The hex form can be longer than the source text: 10 has two characters, but "0xA" has
        // three.
        if (full) *full = std::max(std::strlen(out), std::strcspn(v, " ,}"));
        return out;
    }
    const size_t n = decode_string(v, out, out_sz);
    if (full) *full = n;
    return out;
}

extern "C" int json_get_int(const char* json, const char* key, int def) {
    const char* v = find_member(json, key);
    if (!v) return def;
    bool ok = false;
    const long long n = read_number(v, &ok);
    if (!ok) return def;
    // Clamps instead of wrapping: "0x80000000" gives INT_MAX, not a negative number.
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
}

extern "C" int debug_request_id(const char* json) { return json_get_int(json, "id", 0); }

// Stops at the first character that is no hex digit, and gives 0 if there is none. Past eight
// digits the upper ones shift out, so the low 32 bits remain.
extern "C" uint32_t hex_to_u32(const char* text) {
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint32_t v = 0;
    for (int h; (h = hexval(*text)) >= 0; text++) v = (v << 4) | (uint32_t)h;
    return v;
}

// Writes no surrounding quotes, and a null src gives an empty string.
extern "C" void json_escape_string(char* dst, size_t dst_size, const char* src) {
    if (!dst || dst_size == 0) return;
    size_t o = 0;
    if (src) {
        const unsigned char* s = (const unsigned char*)src;
        const size_t n = std::strlen(src);
        for (size_t i = 0; i < n;) {
            char piece[8];
            size_t plen, used = 1;
            const unsigned char c = s[i];
            if (c == '"' || c == '\\') {
                piece[0] = '\\';
                piece[1] = (char)c;
                plen = 2;
            } else if (c < 0x20) {
                std::snprintf(piece, sizeof piece, "\\u%04X", c);
                plen = 6;
            } else if (c < 0x80) {
                piece[0] = (char)c;
                plen = 1;
            } else if (size_t k = utf8_seq(s + i, n - i)) {
                std::memcpy(piece, s + i, k);
                plen = used = k;
            } else {  // not UTF-8: the byte as a code point of its own
                std::snprintf(piece, sizeof piece, "\\u%04X", c);
                plen = 6;
            }
            // Pieces go in whole or not at all, with one byte kept for the terminator, so a cut
            // never splits an escape or a UTF-8 sequence.
            if (o + plen + 1 > dst_size) break;
            std::memcpy(dst + o, piece, plen);
            o += plen;
            i += used;
        }
    }
    dst[o] = 0;
}

int debug_relative_path_ok(const char* path) {
    if (!path || !path[0] || path[0] == '/' || std::strlen(path) >= 512 || std::strchr(path, '\\')) return 0;
    for (const char* p = path; *p;) {
        const char* slash = std::strchr(p, '/');
        const size_t n = slash ? (size_t)(slash - p) : std::strlen(p);
        // Only a component that is exactly ".." is refused; "a..b" passes.
        if (n == 2 && p[0] == '.' && p[1] == '.') return 0;
        if (n > 255) return 0;
        if (!slash) break;
        p = slash + 1;
    }
    return 1;
}

int debug_output_path_ok(const char* path) {
    // The first test also refuses null and empty paths, so it must run before the last character
    // is indexed. It accepts "logs/", which is refused here because no file name follows the
    // slash.
    return debug_relative_path_ok(path) && path[std::strlen(path) - 1] != '/';
}
