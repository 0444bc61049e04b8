// settings.toml: the reader, which passes a bad value over and says so, and
// the writer, which writes a fresh file in one fixed layout.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <system_error>

#include "config_internal.h"
#include "brevian/platform/psx_platform.h"

namespace BrevianV4 {

using namespace detail;

namespace {

// Real settings files are a few hundred bytes.
constexpr size_t kMaxSettingsBytes = 1u << 20;

// Index 0 is player 1. The reader and the writer share these four arrays and loop up to
// UserSettings::kMaxControllerPlayers, so that constant must not exceed 5 unless names are added
// to all of them.
const char* const kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char* const kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

// ---- values as text: the writer's forms, also used to quote values in notes

std::string toml_string(const std::string& s) {
    // Builds a quoted TOML basic string, so that a value with quotes, backslashes or line breaks
    // reads back as the same text.
    std::string out = "\"";
    // unsigned char matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative, pass
    // the c < 0x20 test and be escaped as a control character. As it is, such bytes are copied
    // unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string toml_float(double v) {
    char buf[32];
    // %g keeps six significant digits: 0.25 is written exactly, 0.123456789 as 0.123457.
    std::snprintf(buf, sizeof buf, "%g", v);
    std::string s = buf;
    // 1 must stay a float (1.0); inf and nan are floats as written.
    if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
    return s;
}

std::string toml_path(const fs::path& p) {
    std::string s = p.string();
    // Backslashes become slashes, so a Windows path is written as "C:/Games/disc.cue" and needs no
    // escapes when edited by hand.
    std::replace(s.begin(), s.end(), '\\', '/');
    return toml_string(s);
}

std::string quote_value(const TomlDocument& v) {
    // Arrays and tables are shortened to a mark, so a note stays short however much the value
    // holds.
    switch (v.type()) {
        case toml::value_t::boolean: return v.as_boolean() ? "true" : "false";
        case toml::value_t::integer: return std::to_string(v.as_integer());
        case toml::value_t::floating: return toml_float(v.as_floating());
        case toml::value_t::string: return toml_string(v.as_string().str);
        case toml::value_t::array: return "[...]";
        case toml::value_t::table: return "{...}";
        default: return "a date or time";
    }
}

// Names the type a key should have had, for the note in TableReader::get. The named cases are the
// four types that the rules ask for; the default completes the switch.
const char* kind_name(toml::value_t t) {
    switch (t) {
        case toml::value_t::boolean: return "a boolean (true or false)";
        case toml::value_t::integer: return "an integer";
        case toml::value_t::floating: return "a float (such as 0.5)";
        case toml::value_t::string: return "a string";
        default: return "a value";
    }
}

// ---- reading one table: typed gets that note what they pass over

class TableReader {
public:
    // Keeps references to the table, the file name and the notes, so all three must outlive the
    // reader. read_user_settings makes one reader per table and passes the notes of the settings
    // being filled.
    TableReader(const TomlDocument& t, std::string table, const std::string& file, std::vector<std::string>& notes)
        : t_(t), table_(std::move(table)), file_(file), notes_(notes) {}

    // The value of key when it has the wanted type; a note and null when it
    // has another; null when absent.
    const TomlDocument* get(const char* key, toml::value_t want) {
        // Marked before the lookup, so a key with the wrong type gets its one note here and is not
        // reported again by unknown_keys.
        seen_.insert(key);
        if (!t_.contains(key)) return nullptr;
        const TomlDocument& v = t_.as_table().at(key);
        // The type must match exactly, with no conversion: scanline_strength = 1 is an integer,
        // not a float, and is passed over with a note.
        if (v.type() == want) return &v;
        note(key, v, std::string("is not ") + kind_name(want) + "; ignored");
        return nullptr;
    }
    // For a key that may have more than one type. It marks the key as seen but makes no notes, so
    // the caller has to report a value it cannot use.
    const TomlDocument* any(const char* key) {
        seen_.insert(key);
        return t_.contains(key) ? &t_.as_table().at(key) : nullptr;
    }

    // Returns true when the value was stored. Otherwise field and flag keep what they had, so a
    // default or an earlier value survives a bad key.
    bool boolean(const char* key, bool& field, bool& flag) {
        const TomlDocument* v = get(key, toml::value_t::boolean);
        if (!v) return false;
        field = v->as_boolean();
        flag = true;
        return true;
    }
    // An integer in [lo, hi].
    void integer(const char* key, int64_t lo, int64_t hi, int32_t& field, bool& flag) {
        const TomlDocument* v = get(key, toml::value_t::integer);
        if (!v) return;
        const int64_t n = v->as_integer();
        // Tested as a 64-bit value before the cast, so a huge number is noted and does not wrap
        // into the range.
        if (n < lo || n > hi) {
            note(key, *v, fmt::format("is outside {}..{}; ignored", lo, hi));
            return;
        }
        field = static_cast<int32_t>(n);
        flag = true;
    }
    // A non-empty string.
    bool text(const char* key, std::string& field, bool& flag) {
        const TomlDocument* v = get(key, toml::value_t::string);
        if (!v) return false;
        // An empty string is treated as no setting: the flag stays as it was and a note says so.
        if (v->as_string().str.empty()) {
            note(key, *v, "is empty; ignored");
            return false;
        }
        field = v->as_string().str;
        flag = true;
        return true;
    }
    void path(const char* key, fs::path& field, bool& flag) {
        // Read into a local string first, so field changes only when text accepted the value.
        std::string s;
        if (text(key, s, flag)) field = fs::path(s);
    }
    // One of the words, stored as its number.
    void word(const char* key, std::initializer_list<std::pair<const char*, int32_t>> words, int32_t& field,
              bool& flag) {
        // Compares exactly, case included. Two words may share a number, as "on" and "vsync" do.
        const TomlDocument* v = get(key, toml::value_t::string);
        if (!v) return;
        const std::string& s = v->as_string().str;
        std::string list;
        for (const auto& [w, n] : words) {
            if (s == w) {
                field = n;
                flag = true;
                return;
            }
            // Collects the words tried so far; if none matches, the list is complete by the time
            // the note needs it.
            list += (list.empty() ? "" : ", ") + std::string(w);
        }
        note(key, *v, "is not one of " + list + "; ignored");
    }

    void note(const char* key, const TomlDocument& v, const std::string& what) {
        // Gives a line such as: settings.toml: [video] renderer = "metal" is not one of software,
        // opengl, vulkan; ignored.
        notes_.push_back(fmt::format("{}: [{}] {} = {} {}", file_, table_, key, quote_value(v), what));
    }

    // Notes for the keys of the table that no rule read, in name order.
    void unknown_keys() {
        // Must run after the table's rules, because a key counts as known once a rule has asked
        // for it. The sort makes the notes independent of the order in which the table hands out
        // its keys.
        std::vector<std::string> keys;
        for (const auto& [k, v] : t_.as_table())
            if (!seen_.count(k)) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (const std::string& k : keys)
            notes_.push_back(
                fmt::format("{}: [{}] {} is not a setting; ignored, and dropped at the next save", file_, table_, k));
    }

private:
    // Not owned; belongs to the parsed document.
    const TomlDocument& t_;
    std::string table_;
    const std::string& file_;
    // Not owned; the notes of all tables gather in this one list.
    std::vector<std::string>& notes_;
    // The keys asked for so far, found or not.
    std::set<std::string> seen_;
};

// The nearest of the steps (ascending); the smaller on a tie.
int32_t snap(int64_t v, std::initializer_list<int32_t> steps) {
    // Starts at the first step, which is also the answer for anything at or below it. steps must
    // not be empty.
    int32_t best = *steps.begin();
    if (v <= best) return best;
    for (int32_t s : steps) {
        // With steps 50, 100, 150, 200: 75 lies 25 from both 50 and 100 and gives 50, while 76
        // gives 100. Here v is above best and not above s, so neither difference is negative or
        // can overflow.
        if (v <= s) {
            // v lies between best and s (or below the first step).
            return (v - best <= s - v) ? best : s;
        }
        best = s;
    }
    // Above the last step: 900 gives 200.
    return best;
}

// Reads [video]. The numbers paired with the words are what save_user_settings turns back into
// words, so a new word needs a change in both places. A bad value is either passed over, leaving
// the default, or replaced by a usable one; the note says which.
void read_video(TableReader& r, UserSettings& u) {
    r.word("renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}, u.renderer, u.has_renderer);
    r.integer("supersampling", 1, 4, u.supersampling, u.has_supersampling);
    r.integer("window_width", 640, 3840, u.window_width, u.has_window_width);
    r.boolean("antialiasing", u.antialiasing, u.has_antialiasing);
    r.word("texture_filtering", {{"nearest", 0}, {"bilinear", 1}}, u.texture_filter, u.has_texture_filter);
    r.word("raster", {{"spec", 0}, {"console", 1}}, u.raster, u.has_raster);
    r.word("fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}}, u.fmv_filter,
           u.has_fmv_filter);
    r.boolean("geometry_correction", u.geometry_correction, u.has_geometry_correction);
    r.boolean("perspective_texturing", u.perspective_texturing, u.has_perspective_texturing);
    r.word("crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}, u.screen_kind,
           u.has_screen_kind);
    r.boolean("scanlines", u.scanlines, u.has_scanlines);
    if (const TomlDocument* v = r.get("scanline_strength", toml::value_t::floating)) {
        const double d = v->as_floating();
        // Checked before the clamp, because comparisons with NaN are false and std::clamp would
        // hand it through.
        if (std::isnan(d)) {
            r.note("scanline_strength", *v, "is not a number; ignored");
        } else {
            u.scanline_strength = std::clamp(d, 0.0, 1.0);
            u.has_scanline_strength = true;
            // The note appears only if clamping changed the value: 1.5 gives 1.0 and a note, 0.5
            // gives none.
            if (u.scanline_strength != d)
                r.note("scanline_strength", *v, "is outside 0.0..1.0; " + toml_float(u.scanline_strength) + " used");
        }
    }
    r.boolean("auto_skip_fmv", u.auto_skip_fmv, u.has_auto_skip_fmv);
    r.boolean("turbo_loads", u.turbo_loads, u.has_turbo_loads);
    r.boolean("fast_boot", u.fast_boot, u.has_fast_boot);
    r.boolean("bios_hle", u.bios_hle, u.has_bios_hle);
    // Taken through any because both an integer and a boolean are valid: true is stored as 1 and
    // false as 0.
    if (const TomlDocument* v = r.any("fullscreen")) {
        if (v->is_integer()) {
            const int64_t n = v->as_integer();
            // A number outside 0..2 is replaced by 0 and still counts as set, so the next save
            // writes fullscreen = 0. A value of another type, below, is passed over instead.
            u.fullscreen = (n >= 0 && n <= 2) ? static_cast<int32_t>(n) : 0;
            u.has_fullscreen = true;
            if (n != u.fullscreen) r.note("fullscreen", *v, "is not 0, 1 or 2; 0 (windowed) used");
        } else if (v->is_boolean()) {
            u.fullscreen = v->as_boolean() ? 1 : 0;
            u.has_fullscreen = true;
        } else {
            r.note("fullscreen", *v, "is neither an integer nor a boolean; ignored");
        }
    }
    r.boolean("low_latency_input", u.low_latency_input, u.has_low_latency_input);
    // Five words but three numbers, so a save can change the word and keep the meaning: "off"
    // comes back as "immediate" and "vsync" as "on".
    r.word("vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}}, u.vsync, u.has_vsync);
    r.boolean("frame_interpolation", u.frame_interpolation, u.has_frame_interpolation);
    if (const TomlDocument* v = r.get("frame_interpolation_fps", toml::value_t::integer)) {
        const int64_t n = v->as_integer();
        // 0 or at least 90, the same rule as in the title profile; there a bad value is an error,
        // here it is a note.
        if (n == 0 || (n >= 90 && n <= INT32_MAX)) {
            u.frame_interpolation_fps = static_cast<int32_t>(n);
            u.has_frame_interpolation_fps = true;
        } else {
            r.note("frame_interpolation_fps", *v, "is neither 0 nor at least 90; ignored");
        }
    }
    if (const TomlDocument* v = r.get("aspect_ratio", toml::value_t::string)) {
        // On failure aspect_num and aspect_den are unchanged, so the default ratio stays in force.
        if (parse_aspect_ratio(v->as_string().str, u.aspect_num, u.aspect_den))
            u.has_aspect_ratio = true;
        else
            r.note("aspect_ratio", *v, "is not W:H between 4:3 and 32:9; ignored");
    }
    r.boolean("adaptive_view", u.adaptive_view, u.has_adaptive_view);
    r.boolean("rewind", u.rewind, u.has_rewind);
    // Rounds to the nearest allowed step and counts the result as set, with a note if it differs
    // from the file. steps must ascend for snap to work, and list repeats the same steps as text
    // for the note, so the two have to be edited together.
    auto snapped = [&](const char* key, std::initializer_list<int32_t> steps, int32_t& field, bool& flag,
                       const char* list) {
        const TomlDocument* v = r.get(key, toml::value_t::integer);
        if (!v) return;
        field = snap(v->as_integer(), steps);
        flag = true;
        if (field != v->as_integer())
            r.note(key, *v, fmt::format("is not one of {}; the nearest, {}, used", list, field));
    };
    snapped("rewind_depth", {50, 100, 150, 200}, u.rewind_depth, u.has_rewind_depth, "50, 100, 150, 200");
    snapped("rewind_interval", {1, 4, 8, 12, 15}, u.rewind_interval, u.has_rewind_interval, "1, 4, 8, 12, 15");
}

void read_audio(TableReader& r, UserSettings& u) {
    if (const TomlDocument* v = r.get("frequency", toml::value_t::integer)) {
        const int64_t n = v->as_integer();
        // An exact match is required; a frequency in between is passed over and not rounded,
        // unlike the rewind steps.
        if (n == 32000 || n == 32040 || n == 44100 || n == 48000) {
            u.audio_freq = static_cast<int32_t>(n);
            u.has_audio_freq = true;
        } else {
            r.note("frequency", *v, "is not one of 32000, 32040, 44100, 48000; ignored");
        }
    }
    r.boolean("spu_hq", u.spu_hq, u.has_spu_hq);
}

void read_hotkeys(TableReader& r, UserSettings& u) {
    // Works out to 1000 + 2097152 - 1 = 2098151, which fits the int32_t fields.
    constexpr int64_t kMax = 1000 + (1 << 21) - 1;
    r.integer("rewind_pad", 0, kMax, u.hotkey_pad_rewind, u.has_hotkey_pad_rewind);
    r.integer("save_state_menu_pad", 0, kMax, u.hotkey_pad_save_state_menu, u.has_hotkey_pad_save_state_menu);
    r.integer("fast_forward_pad", 0, kMax, u.hotkey_pad_fast_forward, u.has_hotkey_pad_fast_forward);
    r.integer("fast_forward_toggle_pad", 0, kMax, u.hotkey_pad_fast_forward_toggle,
              u.has_hotkey_pad_fast_forward_toggle);
}

void read_disc(TableReader& r, UserSettings& u) {
    // The path is stored as written; nothing here checks that the file exists.
    r.path("path", u.disc_path, u.has_disc_path);
    if (const TomlDocument* v = r.get("selected", toml::value_t::integer)) {
        const int64_t n = v->as_integer();
        // The two ends differ: a number too large for int32_t is passed over, while 0 or -3 is
        // raised to 1 and counts as set.
        if (n > INT32_MAX) {
            r.note("selected", *v, "is too large; ignored");
        } else {
            u.disc_index = n < 1 ? 1 : static_cast<int32_t>(n);
            u.has_disc_index = true;
            if (n < 1) r.note("selected", *v, "is below 1; 1 used");
        }
    }
}

void read_memcard(TableReader& r, UserSettings& u) {
    r.path("dir", u.memcard_dir, u.has_memcard_dir);
    r.path("card1", u.memcard1_path, u.has_memcard1_path);
    r.path("card2", u.memcard2_path, u.has_memcard2_path);
    r.boolean("enable1", u.memcard1_enabled, u.has_memcard1_enabled);
    r.boolean("enable2", u.memcard2_enabled, u.has_memcard2_enabled);
}

void read_zoravin_timing(TableReader& r, UserSettings& u) {
    if (const TomlDocument* v = r.get("mode", toml::value_t::string)) {
        // A copy is lowercased, ASCII letters only, so "Easy" matches "easy" while the note below
        // can still quote the value as the file has it.
        std::string m = v->as_string().str;
        for (char& c : m)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        static const char* const kModes[] = {"off", "easy", "stock", "medium", "custom", "permissive"};
        if (std::find_if(std::begin(kModes), std::end(kModes), [&](const char* w) { return m == w; }) !=
            std::end(kModes)) {
            // The lowercase form is stored, so a save writes "easy" even if the file had "Easy".
            u.zoravin_timing_mode = m;
            u.has_zoravin_timing_mode = true;
        } else {
            r.note("mode", *v, "is not one of off, easy, stock, medium, custom, permissive; ignored");
        }
    }
    r.integer("extra_early", 0, 60, u.zoravin_timing_extra_early, u.has_zoravin_timing_extra_early);
    r.integer("extra_late", 0, 60, u.zoravin_timing_extra_late, u.has_zoravin_timing_extra_late);
}

void read_controller(TableReader& r, UserSettings& u) {
    // kMaxControllerPlayers bounds both the per-player fields and the key names taken from the
    // arrays at the top.
    for (int i = 0; i < UserSettings::kMaxControllerPlayers; i++) {
        r.text(kDevKeys[i], u.p_device[i], u.has_p_device[i]);
        // has_analog is there because boolean needs a flag to set; the return value decides, and
        // the real flag is has_p_mode.
        bool analog = false, has_analog = false;
        if (r.boolean(kAnalogKeys[i], analog, has_analog)) {
            u.p_mode[i] = analog ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
            u.has_p_mode[i] = true;
        }
        // Read after the analog flag so that the mode word wins: p1_analog = false with p1_mode =
        // "analog" gives analog.
        if (const TomlDocument* v = r.get(kModeKeys[i], toml::value_t::string)) {
            const std::string& s = v->as_string().str;
            // An unknown word still gives analog and counts as set. "hybrid" becomes analog too,
            // but without a note, and a later save writes "analog".
            u.p_mode[i] = pad_mode_from_settings_string(s, PAD_MODE_ANALOG);
            u.has_p_mode[i] = true;
            const std::string l = lower(s);
            if (l != "analog" && l != "digital" && l != "hybrid")
                r.note(kModeKeys[i], *v, "is not analog, digital or hybrid; analog used");
        }
        r.integer(kDzKeys[i], 0, 32767, u.p_deadzone[i], u.has_p_deadzone[i]);
    }
    r.boolean("multitap", u.multitap_enabled, u.has_multitap_enabled);
    r.boolean("multitap_analog", u.multitap_analog, u.has_multitap_analog);
    r.integer("deadzone", 0, 32767, u.deadzone, u.has_deadzone);
    // Spreads the shared deadzone to the players without one of their own. It has to follow the
    // loop above, which sets the flags it tests: deadzone = 8000 with p2_deadzone = 4000 leaves
    // player 2 at 4000 and gives the others 8000.
    if (u.has_deadzone)
        for (int i = 0; i < UserSettings::kMaxControllerPlayers; i++)
            if (!u.has_p_deadzone[i]) {
                u.p_deadzone[i] = u.deadzone;
                u.has_p_deadzone[i] = true;
            }
}

}  // namespace

// Problems are reported in the result, not by an exception: an empty path or a missing file gives
// plain defaults, an unreadable file sets read_error, invalid TOML sets parse_error, and a single
// bad value adds a note while the rest of the file still counts.
static UserSettings read_user_settings(const fs::path& path) {
    UserSettings u;
    if (path.empty()) return u;
    std::error_code ec;
    // Only a missing file (or a link to one) means "no settings"; anything
    // else that cannot be looked at (a link loop) goes to the reader, which
    // says what it is.
    if (fs::status(path, ec).type() == fs::file_type::not_found) return u;
    const std::string file = path.string();

    std::string text, why;
    if (!read_config_text(path, kMaxSettingsBytes, text, why)) {
        // Nothing has been stored in u yet, so returning it means defaults plus this flag and
        // note.
        u.read_error = true;
        u.notes.push_back(fmt::format("{}; the file was not read and every setting is at its default", why));
        return u;
    }
    TomlDocument root;
    try {
        root = parse_toml_text(text, file);
    } catch (const std::exception& e) {
        UserSettings fresh;  // nothing of a partly valid file is used
        fresh.parse_error = true;
        fresh.notes.push_back(
            fmt::format("{}: not valid TOML; every setting is at its default: {}", file, e.what()));
        return fresh;
    }

    // Ties a table name to its rules. std::function lets the plain functions and the short lambdas
    // below stand in one array.
    struct Table {
        const char* name;
        std::function<void(TableReader&, UserSettings&)> read;
    };
    const Table tables[] = {
        {"video", read_video},
        {"audio", read_audio},
        {"hotkeys", read_hotkeys},
        {"launcher", [](TableReader& r, UserSettings& s) { r.boolean("skip_launcher", s.skip_launcher, s.has_skip_launcher); }},
        {"netplay",
         [](TableReader& r, UserSettings& s) {
             r.text("player_name", s.netplay_player_name, s.has_netplay_player_name);
             r.text("lobby_url", s.netplay_lobby_url, s.has_netplay_lobby_url);
         }},
        {"bios", [](TableReader& r, UserSettings& s) { r.path("path", s.bios_path, s.has_bios_path); }},
        {"disc", read_disc},
        {"memcard", read_memcard},
        {"localization", [](TableReader& r, UserSettings& s) { r.text("language", s.language, s.has_language); }},
        {"zoravin_timing", read_zoravin_timing},
        {"controller", read_controller},
    };
    // Gathers the names of all the tables below, present in the file or not, for the check of
    // top-level keys after the loop.
    std::set<std::string> known;
    for (const Table& t : tables) {
        known.insert(t.name);
        if (!root.contains(t.name)) continue;
        const TomlDocument& v = root.as_table().at(t.name);
        // Must come before the reader is made, because TableReader calls as_table, which throws on
        // another type. The name is already in known, so this entry is not reported a second time
        // below.
        if (!v.is_table()) {
            u.notes.push_back(fmt::format("{}: {} = {} is not a table; ignored, and dropped at the next save", file,
                                          t.name, quote_value(v)));
            continue;
        }
        // A fresh reader for each table, so the set of seen keys starts empty: "path" in [bios]
        // does not hide a stray "path" in [audio].
        TableReader r(v, t.name, file, u.notes);
        t.read(r, u);
        // Runs after the rules, once the reader has seen the keys they ask for.
        r.unknown_keys();
    }
    // Top-level names that belong to no table above. Tables are shown in brackets, which also
    // affects the order, as "[" sorts before lowercase letters: "[foo]" comes ahead of "abc".
    std::vector<std::string> unknown;
    for (const auto& [k, v] : root.as_table())
        if (!known.count(k)) unknown.push_back(v.is_table() ? "[" + k + "]" : k);
    std::sort(unknown.begin(), unknown.end());
    for (const std::string& k : unknown)
        u.notes.push_back(fmt::format("{}: {} is not a setting; ignored, and dropped at the next save", file, k));
    return u;
}

// Notes quote values and lines of the file: printable text only.
UserSettings load_user_settings(const fs::path& path) {
    UserSettings u = read_user_settings(path);
    // Done once on the finished notes, which covers quoted values, key names, the path and the
    // parser's message together. The settings themselves keep their original text.
    for (std::string& note : u.notes) note = psx::printable_lines(note);
    return u;
}

// Writes the settings whose has_ flag is set, so defaults stay out of the file and can still come
// from game.toml. The text is built in memory and handed over in one call. Keys the reader did not
// know are not in u and so disappear, as its notes announce.
bool save_user_settings(const fs::path& path, const UserSettings& u) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\n"; };
    // The leading line break leaves a blank line before each heading.
    auto section = [&](const char* name) { out += std::string("\n") + name + "\n"; };
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto i = [](int64_t v) { return std::to_string(v); };

    line("# brevian user settings - written by the launcher. Safe to hand-edit.");
    line("# Overrides the bundled game.toml; the command line overrides this file.");
    // [video] and [audio] are written even with nothing under them. The other headings depend on
    // having at least one key to write.
    section("[video]");
    // Numbers other than 1 and 2 are written as "software", so a valid word is written for any
    // value.
    if (u.has_renderer)
        line("renderer          = " +
             toml_string(u.renderer == 2 ? "vulkan" : u.renderer == 1 ? "opengl" : "software"));
    if (u.has_supersampling) line("supersampling     = " + i(u.supersampling));
    if (u.has_window_width) line("window_width      = " + i(u.window_width));
    if (u.has_antialiasing) line("antialiasing      = " + b(u.antialiasing));
    if (u.has_texture_filter) line("texture_filtering = " + toml_string(u.texture_filter ? "bilinear" : "nearest"));
    if (u.has_raster) line("raster            = " + toml_string(u.raster == 1 ? "console" : "spec"));
    if (u.has_fmv_filter) {
        // Three names are enough: 3, like any number outside 0..2, takes the "bicubic" branch, and
        // the array is not read out of bounds.
        static const char* const kFmv[] = {"nearest", "bilinear", "sharp"};
        line("fmv_filter        = " +
             toml_string(u.fmv_filter >= 0 && u.fmv_filter <= 2 ? kFmv[u.fmv_filter] : "bicubic"));
    }
    if (u.has_geometry_correction) line("geometry_correction   = " + b(u.geometry_correction));
    if (u.has_perspective_texturing) line("perspective_texturing = " + b(u.perspective_texturing));
    if (u.has_screen_kind) {
        static const char* const kKinds[] = {"raw", "crt", "composite", "trinitron"};
        line("crt_filter        = " +
             toml_string(u.screen_kind >= 1 && u.screen_kind <= 3 ? kKinds[u.screen_kind] : "raw"));
    }
    if (u.has_scanlines) line("scanlines         = " + b(u.scanlines));
    // toml_float writes 1 as 1.0. Without the ".0" the next load would see an integer and pass the
    // setting over.
    if (u.has_scanline_strength) line("scanline_strength = " + toml_float(u.scanline_strength));
    if (u.has_auto_skip_fmv) line("auto_skip_fmv     = " + b(u.auto_skip_fmv));
    if (u.has_fast_boot) line("fast_boot         = " + b(u.fast_boot));
    if (u.has_bios_hle) line("bios_hle          = " + b(u.bios_hle));
    if (u.has_fullscreen) line("fullscreen        = " + i(u.fullscreen));
    if (u.has_low_latency_input) line("low_latency_input = " + b(u.low_latency_input));
    // One word for each sign of the number: negative is "adaptive", 0 "immediate", positive "on".
    // The reader maps these back to -1, 0 and 1.
    if (u.has_vsync)
        line("vsync             = " + toml_string(u.vsync < 0 ? "adaptive" : u.vsync == 0 ? "immediate" : "on"));
    if (u.has_frame_interpolation) line("frame_interpolation = " + b(u.frame_interpolation));
    if (u.has_frame_interpolation_fps) line("frame_interpolation_fps = " + i(u.frame_interpolation_fps));
    // Written as one string such as "16:9", the form parse_aspect_ratio takes.
    if (u.has_aspect_ratio) line("aspect_ratio      = " + toml_string(i(u.aspect_num) + ":" + i(u.aspect_den)));
    if (u.has_adaptive_view) line("adaptive_view     = " + b(u.adaptive_view));
    if (u.has_rewind) line("rewind            = " + b(u.rewind));
    if (u.has_rewind_depth) line("rewind_depth      = " + i(u.rewind_depth));
    if (u.has_rewind_interval) line("rewind_interval   = " + i(u.rewind_interval));

    section("[audio]");
    if (u.has_audio_freq) line("frequency = " + i(u.audio_freq));
    if (u.has_spu_hq) line("spu_hq = " + b(u.spu_hq));

    // The condition must list each key written below; one left out would be lost when it is the
    // only one set.
    if (u.has_hotkey_pad_rewind || u.has_hotkey_pad_save_state_menu || u.has_hotkey_pad_fast_forward ||
        u.has_hotkey_pad_fast_forward_toggle) {
        section("[hotkeys]");
        if (u.has_hotkey_pad_rewind) line("rewind_pad = " + i(u.hotkey_pad_rewind));
        if (u.has_hotkey_pad_save_state_menu) line("save_state_menu_pad = " + i(u.hotkey_pad_save_state_menu));
        if (u.has_hotkey_pad_fast_forward) line("fast_forward_pad = " + i(u.hotkey_pad_fast_forward));
        if (u.has_hotkey_pad_fast_forward_toggle)
            line("fast_forward_toggle_pad = " + i(u.hotkey_pad_fast_forward_toggle));
    }
    if (u.has_skip_launcher) {
        section("[launcher]");
        line("skip_launcher = " + b(u.skip_launcher));
    }
    // An empty name or address is left out even if its flag is set, because the reader would pass
    // it over with a note at each load.
    const bool name = u.has_netplay_player_name && !u.netplay_player_name.empty();
    const bool lobby = u.has_netplay_lobby_url && !u.netplay_lobby_url.empty();
    if (name || lobby) {
        section("[netplay]");
        if (name) line("player_name = " + toml_string(u.netplay_player_name));
        if (lobby) line("lobby_url = " + toml_string(u.netplay_lobby_url));
    }
    if (u.has_bios_path) {
        section("[bios]");
        line("path = " + toml_path(u.bios_path));
    }
    if (u.has_disc_path || u.has_disc_index) {
        section("[disc]");
        if (u.has_disc_path) line("path = " + toml_path(u.disc_path));
        if (u.has_disc_index) line("selected = " + i(u.disc_index));
    }
    // As with the hotkeys, a key added to this section has to be added to the condition too.
    if (u.has_memcard_dir || u.has_memcard1_path || u.has_memcard2_path || u.has_memcard1_enabled ||
        u.has_memcard2_enabled) {
        section("[memcard]");
        if (u.has_memcard_dir) line("dir     = " + toml_path(u.memcard_dir));
        if (u.has_memcard1_path) line("card1   = " + toml_path(u.memcard1_path));
        if (u.has_memcard2_path) line("card2   = " + toml_path(u.memcard2_path));
        if (u.has_memcard1_enabled) line("enable1 = " + b(u.memcard1_enabled));
        if (u.has_memcard2_enabled) line("enable2 = " + b(u.memcard2_enabled));
    }
    // True if any player has a device, a mode or a deadzone, so the heading is written even for a
    // single setting of a later player.
    bool any_player = false;
    for (int n = 0; n < UserSettings::kMaxControllerPlayers; n++)
        any_player |= u.has_p_device[n] || u.has_p_mode[n] || u.has_p_deadzone[n];
    if (any_player || u.has_deadzone || u.has_multitap_enabled || u.has_multitap_analog) {
        section("[controller]");
        for (int n = 0; n < UserSettings::kMaxControllerPlayers; n++) {
            if (u.has_p_device[n]) line(std::string(kDevKeys[n]) + " = " + toml_string(u.p_device[n]));
            // The mode is written under the pN_mode key even if it was read from pN_analog, so a
            // saved file has one form and no conflict between the two.
            if (u.has_p_mode[n])
                line(std::string(kModeKeys[n]) + "   = " + toml_string(pad_mode_to_string(u.p_mode[n])));
            if (u.has_p_deadzone[n]) line(std::string(kDzKeys[n]) + " = " + i(u.p_deadzone[n]));
        }
        if (u.has_multitap_enabled) line("multitap  = " + b(u.multitap_enabled));
        if (u.has_multitap_analog) line("multitap_analog = " + b(u.multitap_analog));
        if (u.has_deadzone || u.has_p_deadzone[0])
            line("deadzone  = " + i(u.has_p_deadzone[0] ? u.p_deadzone[0] : u.deadzone));
    }
    if (u.has_language) {
        section("[localization]");
        line("language = " + toml_string(u.language));
    }
    // The three values are independent: extra_early alone is enough for the section, and mode is
    // then left out.
    if (u.has_zoravin_timing_mode || u.has_zoravin_timing_extra_early || u.has_zoravin_timing_extra_late) {
        section("[zoravin_timing]");
        if (u.has_zoravin_timing_mode) line("mode = " + toml_string(u.zoravin_timing_mode));
        if (u.has_zoravin_timing_extra_early) line("extra_early = " + i(u.zoravin_timing_extra_early));
        if (u.has_zoravin_timing_extra_late) line("extra_late = " + i(u.zoravin_timing_extra_late));
    }

    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);  // a failure shows at the write
    // True only when the write reports 1. The result of create_directories is not looked at, so
    // this value is the caller's one sign of failure.
    return psx_atomic_write_file(path.c_str(), out.data(), out.size()) == 1;
}

}  // namespace BrevianV4
