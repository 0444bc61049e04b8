// game_options.toml: the declarations of the values the runtime carries over
// from one run to the next.
#include <system_error>

#include "config_internal.h"

namespace BrevianV4 {

using namespace detail;

namespace {
// Passed to read_config_text as the size limit; 1u << 20 is 1,048,576 bytes.
constexpr size_t kMaxOptionsBytes = 1u << 20;
}  // namespace

static GameOptions read_game_options(const fs::path& path) {
    GameOptions out;
    if (path.empty()) return out;
    std::error_code ec;
    // A file that is not there means no options. Other status results, such as a denied
    // permission, go on to read_config_text so that the failure gets reported.
    if (fs::status(path, ec).type() == fs::file_type::not_found) return out;

    std::string text, why;
    if (!read_config_text(path, kMaxOptionsBytes, text, why)) {
        // Callers name the file themselves.
        const std::string prefix = path.string() + ": ";
        // If why starts with the path and ": ", that part is cut so the path is not named twice;
        // other messages pass unchanged.
        fail(why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why);
    }
    const TomlDocument root = parse_toml_text(text, path.string());
    if (!root.contains("option")) return out;

    for (const TomlDocument& e : toml::find(root, "option").as_array()) {
        GameOption o;
        o.name = str_at(e, "name");
        o.addr = hex_at(e, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
        const int64_t size = int_at(e, "size");
        // Tested on the 64-bit value, so the cast below loses nothing.
        if (size != 1 && size != 2) fail(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = static_cast<int>(size);
        opt_hex(e, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name), o.init_store_pc);
        if (has(e, "max")) {
            o.vmax = int_at(e, "max");
            // min counts only beside max: max = 5 alone gives 0..5, and max = -1 alone fails
            // because min is then 0.
            o.vmin = has(e, "min") ? int_at(e, "min") : 0;
            if (o.vmax < o.vmin) fail(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.vmax, o.vmin));
            o.has_range = true;
        }
        out.options.push_back(std::move(o));
    }
    return out;
}

GameOptions load_game_options(const fs::path& path) {
    return detail::with_printable_errors([&] { return read_game_options(path); });
}

}  // namespace BrevianV4
