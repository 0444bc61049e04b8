// The text rules of the mod code: identifiers, versions, option values,
// hex guards, value encodings and the ordered-integer constraint.
#include <cctype>
#include <charconv>
#include <limits>

#include "brevian/mods/mod_packages.h"

namespace BrevianV4 {

const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
    case ModChannel::Experimental: return "experimental";
    case ModChannel::Developer: return "developer";
    default: return "stable";
    }
}

// Accepts the exact lower-case names that mod_channel_name produces. On an unknown name out keeps
// its old value, so a caller can preset a default.
bool mod_channel_from_name(const std::string& name, ModChannel& out) {
    if (name == "stable") out = ModChannel::Stable;
    else if (name == "experimental") out = ModChannel::Experimental;
    else if (name == "developer") out = ModChannel::Developer;
    else return false;
    return true;
}

bool valid_web_url(const std::string& text) { return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0; }

// With no slash allowed and no dot at either end, "." and ".." fail and an accepted id forms a
// single path component. Upper case is refused, so two ids cannot differ by case alone.
bool valid_id(const std::string& text) {
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    for (const unsigned char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

// Upper-case digits are refused, which leaves one spelling per digest, so accepted digests can be
// compared as plain strings.
bool valid_sha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (const unsigned char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

// A non-empty run of ASCII digits that fits a signed 64-bit number.
bool digits_int64(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    // from_chars would accept a leading minus, so the digits are checked first. Numbers too large
    // for 64 bits are caught by its error code below.
    for (const unsigned char c : text)
        if (c < '0' || c > '9') return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

SemVer parse_semver(const std::string& text_in) {
    SemVer v;
    std::string text = text_in;
    // The suffix is cut off at the first dash before the dots are counted, so it may contain dots
    // and dashes itself: "1.2.3-rc.1" gives 1, 2, 3 and the suffix "rc.1".
    const size_t dash = text.find('-');
    if (dash != std::string::npos) {
        v.suffix = text.substr(dash + 1);
        text.resize(dash);
    }
    int64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    size_t pos = 0;
    for (int i = 0; i < 3; i++) {
        const size_t dot = text.find('.', pos);
        const bool last = i == 2;
        // The third part runs to the end: a '.' after it (1.2.3.) is as
        // invalid as a fourth part.
        if ((dot == std::string::npos) != last) return SemVer{};
        const std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (!digits_int64(part, *parts[i])) return SemVer{};
        pos = dot == std::string::npos ? text.size() : dot + 1;
    }
    v.valid = pos == text.size();
    if (!v.valid) return SemVer{};
    return v;
}

// Numbers are compared as numbers, so 1.10.0 ranks above 1.9.0. If either text is not a valid
// version, both are compared as plain text instead.
int compare_semver(const std::string& a, const std::string& b) {
    const SemVer x = parse_semver(a);
    const SemVer y = parse_semver(b);
    if (!x.valid || !y.valid) return sign(a.compare(b));
    if (x.major != y.major) return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
    // With equal numbers, the version without a suffix is the newer one: 1.2.0-rc ranks below
    // 1.2.0. Two suffixes are compared as text.
    if (x.suffix.empty() != y.suffix.empty()) return x.suffix.empty() ? 1 : -1;
    return sign(x.suffix.compare(y.suffix));
}

bool parse_canonical_int64(const std::string& text, int64_t& out) {
    int64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // Writing the number back must give the same text, which rejects "007" and "-0". Each value
    // thus has one accepted spelling, and stored values can be compared as strings. out is set
    // only on success.
    if (std::to_string(v) != text) return false;
    out = v;
    return true;
}

bool integer_step_aligned(int64_t value, int64_t min, int64_t step) {
    if (step < 1) return false;
    // The subtraction is unsigned because the distance between two signed values can exceed the
    // signed range. With min -10 and step 5, the value 5 is 15 away and fits, while 6 is 16 away
    // and does not. The value must not lie below min, so valid_option_value checks the range
    // first.
    const uint64_t distance = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
    return distance % static_cast<uint64_t>(step) == 0;
}

// On overflow out still receives the wrapped sum, so it may be used only when the result is true.
bool checked_add_int64(int64_t a, int64_t b, int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
    for (const ModOption& o : package.options)
        if (o.feature_id == feature_id && o.id == option_id) return &o;
    return nullptr;
}

bool valid_option_value(const ModOption& option, const std::string& value) {
    switch (option.type) {
    case ModOptionType::Boolean: return value == "true" || value == "false";
    case ModOptionType::Choice:
        for (const ModChoice& c : option.choices)
            if (c.value == value) return true;
        return false;
    case ModOptionType::Integer: {
        int64_t v = 0;
        if (!parse_canonical_int64(value, v)) return false;
        if (v < option.min_value || v > option.max_value) return false;
        return integer_step_aligned(v, option.min_value, option.step);
    }
    }
    return false;
}

// Compares each option with its neighbour in the listed order, which is enough to order the whole
// list. Equal values pass in both directions, and a list with fewer than two options holds
// trivially. Other constraint kinds return false without setting a reason.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_for, std::string* reason) {
    if (constraint.kind != ModConstraintKind::OrderedInteger) return false;
    const auto name_of = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature_id, id);
        return o ? o->label : id;
    };
    for (size_t i = 1; i < constraint.options.size(); i++) {
        int64_t prev = 0, cur = 0;
        if (!parse_canonical_int64(value_for(constraint.options[i - 1]), prev) ||
            !parse_canonical_int64(value_for(constraint.options[i]), cur)) {
            if (reason) *reason = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModConstraintDirection::Nondecreasing;
        if (up ? prev > cur : prev < cur) {
            if (reason)
                *reason = name_of(constraint.options[i - 1]) +
                          (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                          name_of(constraint.options[i]);
            return false;
        }
    }
    return true;
}

// Spaces and underscores are dropped before digits are paired, so "A1_b2 C3" gives A1, B2, C3.
// Empty text succeeds with no bytes. An odd digit count leaves out untouched, but a bad digit can
// leave it partly filled, so it must be ignored on failure.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (const unsigned char c : text)
        if (!std::isspace(c) && c != '_') digits.push_back(static_cast<char>(c));
    if (digits.size() % 2) return false;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool parse_value_encoding(const std::string& text, ModValueEncoding& out) {
    if (text == "u8") out = ModValueEncoding::U8;
    else if (text == "u16le") out = ModValueEncoding::U16LE;
    else if (text == "u32le") out = ModValueEncoding::U32LE;
    else if (text == "mips_lui_ori_u32") out = ModValueEncoding::MipsLuiOriU32;
    else return false;
    return true;
}

size_t value_encoding_size(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::U8: return 1;
    case ModValueEncoding::U16LE: return 2;
    case ModValueEncoding::U32LE: return 4;
    // Two 4-byte instructions that together load one 32-bit value, which is why this size is 8
    // while the largest value is the same as for U32LE.
    case ModValueEncoding::MipsLuiOriU32: return 8;
    }
    return 0;
}

uint64_t value_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::U8: return 0xFF;
    case ModValueEncoding::U16LE: return 0xFFFF;
    case ModValueEncoding::U32LE:
    case ModValueEncoding::MipsLuiOriU32: return 0xFFFFFFFFull;
    }
    return 0;
}

uint64_t sector_size(ModPatchTarget target) {
    switch (target) {
    // A raw CD sector is 2352 bytes, of which 2048 are user data in the common data format.
    // Targets that are not divided into sectors give 0, so a caller must test for that before
    // dividing.
    case ModPatchTarget::DiscRaw: return 2352;
    case ModPatchTarget::DiscUser: return 2048;
    default: return 0;
    }
}

// Checks the two ends of the option's range after the addend, so that no permitted choice can
// overflow the field. A range of 0 to 255 fits U8 with addend 0, but addend 1 makes the top 256
// and fails. Only the high end is held against the maximum, which relies on min_value not
// exceeding max_value.
bool option_range_fits_encoding(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
    int64_t lo = 0, hi = 0;
    if (!checked_add_int64(option.min_value, addend, lo) || !checked_add_int64(option.max_value, addend, hi)) return false;
    return lo >= 0 && hi >= 0 && static_cast<uint64_t>(hi) <= value_encoding_max(encoding);
}

// Returns pairs of offset and length for the bytes a patch changes. Fixed replacement bytes take
// precedence over an encoding. For the instruction pair, only the 16-bit immediates count, at
// offsets 0 and 4 of the little-endian words; the opcode and register bytes between them are left
// out.
std::vector<std::pair<uint64_t, uint64_t>> patch_field_ranges(const ModPatchField& field) {
    if (!field.replacement.empty()) return {{field.offset, field.replacement.size()}};
    if (field.replace_encoding == ModValueEncoding::MipsLuiOriU32) return {{field.offset, 2}, {field.offset + 4, 2}};
    return {{field.offset, value_encoding_size(field.replace_encoding)}};
}

// Reads eight bytes, so the caller must have that many available. They are two little-endian
// instruction words, which puts each opcode in the last byte of its word.
bool valid_mips_lui_ori_guard(const uint8_t* b) {
    // lui rt, imm: opcode 0x0F, rs 0.
    if (b[3] != 0x3C || b[2] >= 32) return false;
    const unsigned rt = b[2] & 31;
    // Register 0 is hard-wired to zero on MIPS, so a value loaded into it would be lost.
    if (rt == 0) return false;
    // ori rt, rt, imm: opcode 0x0D.
    if (b[7] < 0x34 || b[7] > 0x37) return false;
    // The source register's number is split across two bytes: its top two bits are the low bits of
    // b[7], its lower three the high bits of b[6]. For register 4, b[7] is 0x34 and b[6] is 0x84,
    // which gives 4 for both source and target. Both must equal the lui register, or the two
    // halves would not build one value.
    const unsigned rs = ((b[7] & 3u) << 3) | (b[6] >> 5);
    return rs == rt && (b[6] & 31u) == rt;
}

}  // namespace BrevianV4
