// Setting one boolean key of game.toml's [controller] table by editing the
// file's text, so comments, order and every other line stay as written.
#include <cerrno>
#include <cstring>

#include "config_internal.h"
#include "brevian/platform/psx_platform.h"

namespace BrevianV4 {

using namespace detail;

namespace {

// Title profiles are kilobytes; this bounds what is read into memory.
constexpr size_t kMaxProfileBytes = 16u << 20;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The line without its leading blanks.
std::string trim_front(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && blank(line[i])) i++;
    return line.substr(i);
}

bool opens_table(const std::string& line) {
    const std::string t = trim_front(line);
    return !t.empty() && t[0] == '[';
}

bool is_controller_header(const std::string& line) {
    if (!opens_table(line)) return false;
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (close == std::string::npos || close < open) return false;
    return line.compare(open + 1, close - open - 1, "controller") == 0;
}

bool is_blank_line(const std::string& line) { return trim_front(line).empty(); }

// The edited text, by the line rules.
std::string edited(const std::string& text, const std::string& key, const std::string& assignment) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(start, nl - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        start = nl + 1;
    }
    size_t header = 0;
    while (header < lines.size() && !is_controller_header(lines[header])) header++;
    if (header == lines.size()) {
        std::string out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        return out + "\n[controller]\n" + assignment + "\n";
    }

    size_t end = header + 1;  // one past the body
    while (end < lines.size() && !opens_table(lines[end])) end++;
    bool replaced = false;
    size_t last_filled = header;
    for (size_t i = header + 1; i < end && !replaced; i++) {
        if (is_blank_line(lines[i])) continue;
        last_filled = i;
        const std::string t = trim_front(lines[i]);
        if (t[0] == '#') continue;
        if (t.compare(0, key.size(), key) == 0 &&
            (t.compare(key.size(), 2, " =") == 0 || t.compare(key.size(), 1, "=") == 0)) {
            lines[i] = assignment;
            replaced = true;
        }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), assignment);

    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        out += lines[i];
        if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n')) out += '\n';
    }
    return out;
}

// The edit must leave a profile that reads, with [controller] key = value.
bool gives(const std::string& text, const fs::path& path, const std::string& key, bool value) {
    try {
        const TomlDocument root = parse_toml_text(text, path.string());
        if (!root.contains("controller")) return false;
        const TomlDocument& c = root.as_table().at("controller");
        if (!c.is_table() || !c.contains(key)) return false;
        const TomlDocument& v = c.as_table().at(key);
        return v.is_boolean() && v.as_boolean() == value;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path& path, const char* key_in, bool value, std::string& error) {
    error.clear();
    if (!key_in || !*key_in) {
        error = "no key given";
        return false;
    }
    const std::string key = key_in;

    // The profile must be there and read whole: a missing or unreadable one
    // is not replaced by a lone [controller] table.
    std::string text;
    if (!read_config_text(path, kMaxProfileBytes, text, error)) return false;

    const std::string out = edited(text, key, key + " = " + (value ? "true" : "false"));
    if (!gives(out, path, key, value)) {
        error = path.string() + ": the edit would not give a valid profile with [controller] " + key + " = " +
                (value ? "true" : "false");
        return false;
    }
    if (psx_atomic_write_file(path.c_str(), out.data(), out.size()) != 1) {
        error = path.string() + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace BrevianV4
