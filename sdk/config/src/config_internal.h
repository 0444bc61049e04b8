// Helpers shared by the table readers of the title-profile loader.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_toml.h"
#include "brevian/common/psx_printable.h"
#include "brevian/platform/psx_file_read.h"

namespace BrevianV4::detail {

namespace fs = std::filesystem;

// Messages quote names and lines of the file: their control bytes (ESC,
// BEL...) never reach a terminal or the window raw.
[[noreturn]] inline void fail(const std::string& msg) { throw std::runtime_error(psx::printable_lines(msg)); }

// f(), with every error it throws (the TOML library's own too, which quote
// the file's lines) turned into a std::runtime_error of printable text.
template <class F>
auto with_printable_errors(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        throw std::runtime_error(psx::printable_lines(e.what()));
    }
}

// The value of a name that must be a table; the TOML library's type error when
// it is another kind of value.
inline const TomlDocument& table_at(const TomlDocument& t, const std::string& key) {
    const TomlDocument& v = toml::find(t, key);
    (void)v.as_table();
    return v;
}

inline bool has(const TomlDocument& t, const std::string& key) { return t.contains(key); }

inline std::string str_at(const TomlDocument& t, const std::string& key) { return toml::find<std::string>(t, key); }
inline bool bool_at(const TomlDocument& t, const std::string& key) { return toml::find<bool>(t, key); }
inline int64_t int_at(const TomlDocument& t, const std::string& key) { return toml::find<std::int64_t>(t, key); }
// An integer key that must lie in [lo, hi] (by default the range of the
// member it fills): refused with the key's name, never wrapped. The TOML
// library clamps literals past 64 bits to the 64-bit limits, which lie
// outside every narrower range.
inline int64_t int_in(const TomlDocument& t, const std::string& key, const std::string& where, int64_t lo,
                      int64_t hi) {
    const int64_t v = int_at(t, key);
    if (v < lo || v > hi) fail(fmt::format("{} {} must be an integer in [{}, {}]", where, key, lo, hi));
    return v;
}
inline int int_key(const TomlDocument& t, const std::string& key, const std::string& where) {
    return static_cast<int>(int_in(t, key, where, INT32_MIN, INT32_MAX));
}
inline uint32_t u32_key(const TomlDocument& t, const std::string& key, const std::string& where) {
    return static_cast<uint32_t>(int_in(t, key, where, 0, UINT32_MAX));
}
inline double float_at(const TomlDocument& t, const std::string& key) { return toml::find<double>(t, key); }

inline uint32_t hex_at(const TomlDocument& t, const std::string& key, const std::string& field) {
    return parse_hex(str_at(t, key), field);
}

// Optional reads: an absent key leaves the member as it is.
inline void opt_str(const TomlDocument& t, const std::string& key, std::string& out) {
    if (has(t, key)) out = str_at(t, key);
}
inline void opt_bool(const TomlDocument& t, const std::string& key, bool& out) {
    if (has(t, key)) out = bool_at(t, key);
}
inline void opt_hex(const TomlDocument& t, const std::string& key, const std::string& field, uint32_t& out) {
    if (has(t, key)) out = hex_at(t, key, field);
}

// An array of hexadecimal strings, appended in file order.
inline void hex_list(const TomlDocument& t, const std::string& key, const std::string& field,
                     std::vector<uint32_t>& out) {
    if (!has(t, key)) return;
    for (const TomlDocument& e : toml::find(t, key).as_array()) out.push_back(parse_hex(toml::get<std::string>(e), field));
}

// Lower-cases byte by byte with the C library's tolower.
std::string lower(std::string s);

// Physical address: the top three (segment) bits cleared.
inline uint32_t physical(uint32_t a) { return a & 0x1FFFFFFFu; }

// A project-relative path value: joined to the root (an absolute value stays
// as written), then made absolute.
fs::path project_path(const fs::path& root, const std::string& value);

// The [recompiler] table both profile kinds must have, and its required seeds
// file resolved against root. Refused when either is missing.
const TomlDocument& recompiler_table(const TomlDocument& root, const std::string& path_text,
                                     const fs::path& project_root, fs::path& seeds_path);

// A folder a title profile names (name is the key, "runtime.memcard_dir"):
// relative to the project root and inside it, the absolute path returned.
// Refused (std::runtime_error) when the value holds a NUL byte, is absolute
// in either separator style or names a drive, has a ".." component, or leads
// out of the root through a link that exists. Absolute folders come only from
// the user's own settings and command line.
fs::path project_folder(const fs::path& root, const std::string& value, const char* name);

// Reads the widescreen tables into cfg.
void read_widescreen(const TomlDocument& root, const std::string& path_text, GameConfig& cfg);

// Reads a configuration file whole: regular files of at most max_bytes only.
// False with the reason in error otherwise (the text begins with the path).
inline bool read_config_text(const fs::path& p, size_t max_bytes, std::string& text, std::string& error) {
    return psx::read_regular_text(p.string(), max_bytes, text, error);
}

// Parses text as TOML; the library's messages name the file as path_text.
// The guard comes first: text nested too deep or with too long a line is
// refused with std::runtime_error ("PATH:LINE: problem") before the library,
// which recurses once per level, sees it.
inline TomlDocument parse_toml_text(const std::string& text, const std::string& path_text) {
    const std::string guard = toml_prescan(text, path_text);
    if (!guard.empty()) throw std::runtime_error(guard);
    std::istringstream in(text, std::ios::binary);
    return toml::parse<toml::discard_comments>(in, path_text);
}

}  // namespace BrevianV4::detail
