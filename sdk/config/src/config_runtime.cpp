// The runtime tables of the title profile ([localization], [runtime],
// [zoravin_timing], [video], [audio], [controller]) and the pad-mode and
// aspect-ratio conversions shared with the settings reader.
#include <cstdio>
#include <cstring>

#include "config_internal.h"

namespace BrevianV4 {

using namespace detail;

namespace {

// An integer key that must lie in [lo, hi]; msg gets the value as read.
template <typename Fmt>
int64_t ranged(const TomlDocument& t, const char* key, int64_t lo, int64_t hi, Fmt msg) {
    // The test runs on the full 64-bit value, before a caller narrows it, so 65536 for a 16-bit
    // port fails here instead of wrapping to 0.
    const int64_t v = int_at(t, key);
    if (v < lo || v > hi) fail(msg(v));
    return v;
}

// A string key that must be one of the names; returns its index.
int choice(const TomlDocument& t, const char* key, std::initializer_list<const char*> names,
           const std::string& msg_prefix) {
    const std::string v = str_at(t, key);
    // The index becomes the stored setting, so the order of the names at a call is part of the
    // meaning: with {"nearest", "bilinear"}, "bilinear" gives 1. The comparison is exact, case
    // included.
    int i = 0;
    for (const char* n : names) {
        if (v == n) return i;
        i++;
    }
    // Reached when no name matched. This relies on fail not returning, as there is no index to
    // give back.
    fail(msg_prefix + v);
}

void read_localization(const TomlDocument& root, RuntimeConfig& rc) {
    if (!root.contains("localization")) return;
    const TomlDocument& loc = table_at(root, "localization");
    // Both keys fill the same field, so default wins when both are present. read_runtime runs
    // later and its own language key can replace either.
    opt_str(loc, "language", rc.language);
    opt_str(loc, "default", rc.language);
    // A missing languages key, or one that is not an array, leaves the list empty without an
    // error.
    if (!has(loc, "languages") || !toml::find(loc, "languages").is_array()) return;
    for (const TomlDocument& e : toml::find(loc, "languages").as_array()) {
        (void)e.as_table();
        // An entry without a code is skipped, and one with an empty code is dropped below. The
        // label falls back on the code, so { code = "fr" } is shown as "fr".
        if (!has(e, "code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = str_at(e, "code");
        opt.label = has(e, "label") ? str_at(e, "label") : opt.code;
        if (!opt.code.empty()) rc.languages.push_back(std::move(opt));
    }
}

// Reads one route for both the single-table and the array form; label names the source in the
// error messages. The route is built apart and appended at the end, so rc.warm_cd_routes holds
// only routes that passed all the checks.
void read_route(const TomlDocument& v, const std::string& label, RuntimeConfig& rc) {
    (void)v.as_table();
    if (!has(v, "arm_lba") || !has(v, "lbas")) fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = int_at(v, "arm_lba");
    // 2147483647 is the largest 32-bit signed value, so the cast below keeps the number as read.
    if (arm < 0 || arm > 2147483647) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = static_cast<int>(arm);
    const auto& lbas = toml::find(v, "lbas").as_array();
    // The lower bound matters beyond the message: the duplicate check below calls front() on the
    // lbas of this route and of the stored ones, which needs at least one entry.
    if (lbas.empty() || lbas.size() > 64) fail(label + " lbas must contain 1..64 entries");
    for (const TomlDocument& e : lbas) {
        const int64_t lba = toml::get<std::int64_t>(e);
        if (lba < 0 || lba > 2147483647) fail(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(static_cast<int>(lba));
    }
    // Optional: without the key the route keeps the default of WarmCdRoute.
    if (has(v, "instant_max_per_frame")) {
        const int64_t n = int_at(v, "instant_max_per_frame");
        if (n < 1 || n > 4096) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, n));
        route.instant_max_per_frame = static_cast<int>(n);
    }
    // A route is identified by its arm LBA and its first LBA together. Arm 100 with lbas {200,
    // 201} clashes with arm 100 and {200}, but not with arm 100 and {300}. Both route forms share
    // this list, so a clash between them is found too.
    for (const RuntimeConfig::WarmCdRoute& r : rc.warm_cd_routes)
        if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba, route.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_region_floor(const TomlDocument& rt, RuntimeConfig& rc) {
    const char* kMsg = "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix "
                       "allowed): ";
    const TomlDocument& v = toml::find(rt, "overlay_region_floor");
    uint32_t floor;
    // The floor can be written as a TOML integer or as a hex string. Both forms end in the same
    // 32-bit value and meet the same page test below.
    if (v.is_integer()) {
        const int64_t n = v.as_integer();
        // Without this test the cast would drop the high bits: 0x100010000 would turn into 0x10000
        // and pass as a valid floor.
        if (n < 0 || n > 0xFFFFFFFFll) fail(fmt::format("{}{}", kMsg, n));
        floor = static_cast<uint32_t>(n);
    } else {
        floor = parse_hex(toml::get<std::string>(v), "runtime.overlay_region_floor");
    }
    // The test looks at the 64 KiB page of the physical address. 0x80012345 is physical
    // 0x00012345, page 0x10000, the lowest one allowed; 0x1FFFFF falls in page 0x1F0000, the
    // highest. 0xFFFF falls in page 0 and is refused.
    const uint32_t page = physical(floor) & ~0xFFFFu;
    if (page < 0x10000u || page > 0x1F0000u) fail(fmt::format("{}0x{:08X}", kMsg, floor));
    // The value is kept as written, with its segment prefix and low bits; page served the check
    // alone. A user of this field has to convert it again.
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
}

// Copies [runtime] into rc key by key; a missing key leaves the field's default. The has_ flags
// are set after the value was read and checked, so a set flag stands for an accepted value from
// the profile.
void read_runtime(const TomlDocument& root, const fs::path& project_root, RuntimeConfig& rc) {
    if (!root.contains("runtime")) return;
    const TomlDocument& rt = table_at(root, "runtime");
    // Runs after read_localization, so a language given here replaces the one from [localization].
    opt_str(rt, "language", rc.language);
    if (has(rt, "debug_port")) {
        // The bounds are exactly those of uint16_t, so the cast cannot wrap.
        rc.debug_port = static_cast<uint16_t>(ranged(rt, "debug_port", 0, 65535, [](int64_t v) {
            return fmt::format("[runtime] debug_port out of range (0..65535): {}", v);
        }));
        rc.has_debug_port = true;
    }
    if (has(rt, "window_title")) {
        rc.window_title = str_at(rt, "window_title");
        rc.has_window_title = true;
    }
    if (has(rt, "controller")) {
        // Lowercased before the comparison and stored that way, so "DualShock" is accepted and
        // later code sees "dualshock".
        rc.controller = lower(str_at(rt, "controller"));
        if (rc.controller != "digital" && rc.controller != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
        rc.has_controller = true;
    }
    if (has(rt, "memcard_dir")) {
        // The folder that project_folder returns is what gets stored, not the text of the key.
        rc.memcard_dir = project_folder(project_root, str_at(rt, "memcard_dir"), "runtime.memcard_dir");
        rc.has_memcard_dir = true;
    }
    if (has(rt, "disc_speed")) {
        rc.disc_speed = str_at(rt, "disc_speed");
        rc.has_disc_speed = true;
    }
    if (has(rt, "instant_max_per_frame")) {
        // The same 1..4096 bounds apply to a route's own instant_max_per_frame in read_route;
        // change them together.
        rc.instant_max_per_frame = static_cast<int>(ranged(rt, "instant_max_per_frame", 1, 4096, [](int64_t v) {
            return fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", v);
        }));
        rc.has_instant_max_per_frame = true;
    }
    if (has(rt, "warm_cd_route")) {
        std::fputs("brevian: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
        // The single-table form goes through the same checks as the array and is read first, so
        // its route stands ahead of the array's in the list.
        read_route(toml::find(rt, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (has(rt, "warm_cd_routes")) {
        const TomlDocument& v = toml::find(rt, "warm_cd_routes");
        // is_array must be tested first, because as_array throws toml11's own type error on
        // another kind of value and the message below would not be used.
        if (!v.is_array() || v.as_array().empty() || v.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        const auto& arr = v.as_array();
        for (size_t i = 0; i < arr.size(); i++) {
            if (!arr[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            // The index in the label counts from 0, so the second route in the file is reported as
            // entry 1.
            read_route(arr[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
        }
    }
    // No has_ flag goes with these switches, so rc by itself does not show whether a value came
    // from the profile or is the field's default.
    opt_bool(rt, "fast_boot", rc.fast_boot);
    opt_bool(rt, "openbios", rc.openbios);
    opt_bool(rt, "bios_hle", rc.bios_hle);
    opt_bool(rt, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    opt_bool(rt, "hle_scheduler", rc.hle_scheduler);
    opt_bool(rt, "overlay_cache", rc.overlay_cache);
    opt_bool(rt, "overlay_capture_history", rc.overlay_capture_history);
    if (has(rt, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = str_at(rt, "overlay_capture_persist_dir");
        // The result is dropped here: rc keeps the text as the profile has it, unlike memcard_dir
        // above, which keeps the returned folder.
        project_folder(project_root, rc.overlay_capture_persist_dir, "runtime.overlay_capture_persist_dir");
    }
    if (has(rt, "turbo_loads")) {
        rc.turbo_loads = bool_at(rt, "turbo_loads");
        rc.has_turbo_loads = true;
    }
    if (has(rt, "offer_turbo_loads")) {
        rc.offer_turbo_loads = bool_at(rt, "offer_turbo_loads");
        rc.has_offer_turbo_loads = true;
    }
    opt_bool(rt, "turbo_audio_sink", rc.turbo_audio_sink);
    opt_bool(rt, "idle_skip", rc.idle_skip);
    opt_str(rt, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd);
    // The flag follows the text and not the presence of the key, so a command set to "" counts as
    // not given. The tcc variant below works the same way.
    rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    opt_str(rt, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc);
    rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    opt_str(rt, "overlay_backend", rc.overlay_backend);
    if (has(rt, "overlay_region_floor")) read_region_floor(rt, rc);
    hex_list(rt, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

void read_timing(const TomlDocument& root, RuntimeConfig& rc) {
    if (!root.contains("zoravin_timing")) return;
    const TomlDocument& zt = table_at(root, "zoravin_timing");
    // Set as soon as the section exists, even if it holds no keys.
    rc.has_zoravin_timing = true;
    if (has(zt, "mode")) rc.zoravin_timing_mode = lower(str_at(zt, "mode"));
    // Both keys share one range and one message. The lambda captures key so that the message names
    // the right one, and the strcmp below picks the field to fill.
    for (const char* key : {"extra_early", "extra_late"}) {
        if (!has(zt, key)) continue;
        const int v = static_cast<int>(ranged(zt, key, 0, 60, [key](int64_t n) {
            return fmt::format("[zoravin_timing] {} out of range (0..60): {}", key, n);
        }));
        (std::strcmp(key, "extra_early") == 0 ? rc.zoravin_timing_extra_early : rc.zoravin_timing_extra_late) = v;
    }
}

// Fills the video fields. The word settings are stored as indexes from choice, and the settings
// reader stores the same numbers for renderer, texture_filtering, fmv_filter and crt_filter:
// "opengl" is 1 in both. Reordering a list here means changing read_video and save_user_settings
// as well.
void read_video_section(const TomlDocument& root, RuntimeConfig& rc) {
    if (!root.contains("video")) return;
    const TomlDocument& v = table_at(root, "video");
    if (has(v, "supersampling"))
        rc.video_supersampling = static_cast<int>(ranged(v, "supersampling", 1, 4, [](int64_t n) {
            return fmt::format("[video] supersampling out of range (1..4): {}", n);
        }));
    if (has(v, "window_width"))
        rc.video_window_width = static_cast<int>(ranged(v, "window_width", 640, 7680, [](int64_t n) {
            return fmt::format("[video] window_width out of range (640..7680): {}", n);
        }));
    opt_bool(v, "antialiasing", rc.video_antialiasing);
    if (has(v, "texture_filtering"))
        rc.video_texture_filter =
            choice(v, "texture_filtering", {"nearest", "bilinear"}, "[video] texture_filtering must be \"nearest\" or "
                                                                    "\"bilinear\": ");
    if (has(v, "fmv_filter"))
        rc.video_fmv_filter = choice(v, "fmv_filter", {"nearest", "bilinear", "sharp", "bicubic"},
                                     "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": ");
    if (has(v, "renderer"))
        rc.video_renderer = choice(v, "renderer", {"software", "opengl", "vulkan"},
                                   "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": ");
    opt_bool(v, "offer_vulkan", rc.video_offer_vulkan);
    opt_bool(v, "geometry_correction", rc.video_geometry_correction);
    opt_bool(v, "perspective_texturing", rc.video_perspective_texturing);
    opt_bool(v, "pgxp_cpu_mode", rc.video_pgxp_cpu_mode);
    if (has(v, "pgxp_tolerance")) rc.video_pgxp_tolerance = float_at(v, "pgxp_tolerance");
    if (has(v, "crt_filter"))
        rc.video_screen_kind = choice(v, "crt_filter", {"raw", "crt", "composite", "trinitron"},
                                      "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": ");
    opt_bool(v, "scanlines", rc.video_scanlines);
    if (has(v, "scanline_strength")) {
        // A strength outside 0..1 is clamped instead of refused: 1.7 becomes 1.0, 0.4 stays, -2.0
        // becomes 0.0.
        double s = float_at(v, "scanline_strength");
        // NaN is not inside 0..1 either: it becomes 0.
        rc.video_scanline_strength = s >= 1.0 ? 1.0 : s > 0.0 ? s : 0.0;
    }
    opt_bool(v, "auto_skip_fmv", rc.video_auto_skip_fmv);
    opt_bool(v, "offer_skip_fmv", rc.video_offer_skip_fmv);
    if (has(v, "fmv_skip_total_table")) rc.video_fmv_skip_total_table = u32_key(v, "fmv_skip_total_table", "[video]");
    if (has(v, "fmv_skip_movie_id")) rc.video_fmv_skip_movie_id = u32_key(v, "fmv_skip_movie_id", "[video]");
    if (has(v, "fmv_skip_end_total")) rc.video_fmv_skip_end_total = int_key(v, "fmv_skip_end_total", "[video]");
    opt_bool(v, "fmv_skip_no_xa", rc.video_fmv_skip_no_xa);
    if (has(v, "fmv_skip_no_xa_hold"))
        rc.video_fmv_skip_no_xa_hold = static_cast<int>(ranged(v, "fmv_skip_no_xa_hold", 4, 3600, [](int64_t) {
            return std::string("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        }));
    opt_bool(v, "low_latency_input", rc.video_low_latency_input);
    if (has(v, "vsync")) {
        // Turns the index from choice into the stored number: "on" and "vsync" give 1, "off" and
        // "immediate" 0, "adaptive" (index 4) -1. The table must keep the length and order of the
        // names below, or a word would pick the wrong number.
        static const int kVsync[] = {1, 1, 0, 0, -1};
        rc.video_vsync = kVsync[choice(v, "vsync", {"on", "vsync", "off", "immediate", "adaptive"},
                                       "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": ")];
    }
    opt_bool(v, "frame_interpolation", rc.video_frame_interpolation);
    if (has(v, "frame_interpolation_fps")) {
        const int64_t fps = int_at(v, "frame_interpolation_fps");
        // 0 passes, 1..89 and negative values fail. The upper bound is the largest 32-bit signed
        // value, which keeps the cast below exact.
        if (fps != 0 && (fps < 90 || fps > 0x7FFFFFFF))
            fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.video_frame_interpolation_fps = static_cast<int>(fps);
    }
    opt_bool(v, "offer_frame_interpolation", rc.video_offer_frame_interpolation);
    if (has(v, "aspect_ratio")) {
        const std::string s = str_at(v, "aspect_ratio");
        // Writes the numerator and denominator straight into rc, which is fine because
        // parse_aspect_ratio changes them only when it succeeds.
        if (!parse_aspect_ratio(s, rc.video_aspect_num, rc.video_aspect_den))
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                             "\"4:3\", \"16:9\"): {}",
                             s));
    }
}

void read_audio_section(const TomlDocument& root, RuntimeConfig& rc) {
    if (!root.contains("audio")) return;
    const TomlDocument& a = table_at(root, "audio");
    if (has(a, "buffer_ms"))
        rc.audio_buffer_ms = static_cast<int>(ranged(a, "buffer_ms", 30, 500, [](int64_t n) {
            return fmt::format("[audio] buffer_ms out of range (30..500): {}", n);
        }));
    opt_bool(a, "spu_hq", rc.audio_spu_hq);
}

void read_controller_section(const TomlDocument& root, RuntimeConfig& rc) {
    if (!root.contains("controller")) return;
    const TomlDocument& c = table_at(root, "controller");
    // Sets one mode, or two when b is not null; the per-player calls pass null for b. Either way
    // the one has_default_mode flag is set, which does not tell which player was configured.
    auto analog_flag = [&](const char* key, int* a, int* b) {
        if (!has(c, key)) return;
        const int mode = bool_at(c, key) ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
        *a = mode;
        if (b) *b = mode;
        rc.has_default_mode = true;
    };
    auto mode_word = [&](const char* key, int* a, int* b) {
        if (!has(c, key)) return;
        // A word that is neither "digital" nor "analog" gives analog, except "hybrid", which
        // pad_mode_from_string refuses with an error.
        const int mode = pad_mode_from_string(str_at(c, key), PAD_MODE_ANALOG);
        *a = mode;
        if (b) *b = mode;
        rc.has_default_mode = true;
    };
    // The order of these six calls is the precedence: a later key overwrites an earlier one.
    // default_analog = true with p2_analog = false gives player 1 analog and player 2 digital;
    // adding default_mode = "analog" sets both to analog again, since the mode words come after
    // the flags.
    analog_flag("default_analog", &rc.default_p1_mode, &rc.default_p2_mode);
    analog_flag("p1_analog", &rc.default_p1_mode, nullptr);
    analog_flag("p2_analog", &rc.default_p2_mode, nullptr);
    mode_word("default_mode", &rc.default_p1_mode, &rc.default_p2_mode);
    mode_word("p1_mode", &rc.default_p1_mode, nullptr);
    mode_word("p2_mode", &rc.default_p2_mode, nullptr);
    opt_str(c, "p1_device", rc.default_p1_device);
    // An empty device name counts as not given.
    rc.has_default_p1_device = !rc.default_p1_device.empty();
    opt_str(c, "p2_device", rc.default_p2_device);
    rc.has_default_p2_device = !rc.default_p2_device.empty();
    opt_bool(c, "lock_mode", rc.controller_lock_mode);
    opt_bool(c, "lock_device", rc.controller_lock_device);
    if (has(c, "deadzone")) {
        rc.deadzone = static_cast<int>(ranged(c, "deadzone", 0, 32767, [](int64_t n) {
            return fmt::format("[controller] deadzone out of range (0..32767): {}", n);
        }));
        rc.has_deadzone = true;
    }
    if (has(c, "multitap_port")) {
        rc.multitap_port = static_cast<int>(ranged(c, "multitap_port", 1, 2, [](int64_t n) {
            return fmt::format("[controller] multitap_port must be 1 or 2, got {}", n);
        }));
        rc.has_multitap_port = true;
    }
    if (has(c, "multitap_analog")) {
        rc.multitap_analog = bool_at(c, "multitap_analog");
        rc.has_multitap_analog = true;
    }
    opt_bool(c, "legacy_pad_config", rc.legacy_pad_config);
    if (has(c, "anti_deadzone")) {
        rc.anti_deadzone = static_cast<int>(ranged(c, "anti_deadzone", 0, 32767, [](int64_t n) {
            return fmt::format("[controller] anti_deadzone out of range (0..32767): {}", n);
        }));
        rc.has_anti_deadzone = true;
    }
}

}  // namespace

// Builds the whole runtime config from one parsed document. Sections are optional and independent,
// with one exception: read_localization must come before read_runtime, because both write
// rc.language and the [runtime] value is meant to land last.
RuntimeConfig parse_runtime_block(const TomlDocument& root, const fs::path& project_root) {
    RuntimeConfig rc;
    read_localization(root, rc);
    read_runtime(root, project_root, rc);
    read_timing(root, rc);
    read_video_section(root, rc);
    read_audio_section(root, rc);
    read_controller_section(root, rc);
    return rc;
}

namespace {
// Shared by the two public readers below, which differ in how they take "hybrid". The word is
// matched without regard to case, and an unknown one gives the fallback without an error, so a
// caller that wants to report it has to compare the word itself, as read_controller does.
int pad_mode_common(const std::string& s, int fallback, bool hybrid_is_analog) {
    const std::string v = lower(s);
    if (v == "digital") return PAD_MODE_DIGITAL;
    if (v == "analog") return PAD_MODE_ANALOG;
    if (v == "hybrid") {
        if (hybrid_is_analog) return PAD_MODE_ANALOG;
        fail("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
             "value. Use \"analog\" or \"digital\" here.");
    }
    return fallback;
}
}  // namespace

// For the title profile: "hybrid" is an error.
int pad_mode_from_string(const std::string& s, int fallback) { return pad_mode_common(s, fallback, false); }
// For settings.toml: "hybrid" is read as analog, so an odd settings value does not stop the load.
int pad_mode_from_settings_string(const std::string& s, int fallback) { return pad_mode_common(s, fallback, true); }
// Any mode other than PAD_MODE_DIGITAL is written as "analog".
const char* pad_mode_to_string(int mode) { return mode == PAD_MODE_DIGITAL ? "digital" : "analog"; }

// Accepts "W:H" and writes width and height only at the end, so on false the caller's values are
// unchanged. Both callers pass config fields directly and depend on that.
bool parse_aspect_ratio(const std::string& s, int& width, int& height) {
    const size_t colon = s.find(':');
    // Both sides need text: ":9" and "16:" are refused here.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size()) return false;
    auto to_int = [](const std::string& text, int& out) {
        try {
            size_t used = 0;
            // stoi stops at the first character that is not a digit, so used shows whether the
            // whole text was a number. For "16:9:1" the right side is "9:1", used is 1 of 3, and
            // the ratio is refused. Text without digits or too large for int makes stoi throw.
            out = std::stoi(text, &used, 10);
            return used == text.size();
        } catch (const std::exception&) {
            return false;
        }
    };
    int w = 0, h = 0;
    if (!to_int(s.substr(0, colon), w) || !to_int(s.substr(colon + 1), h)) return false;
    // Besides ruling out zero and negative sides, this keeps the products below small, at most 32
    // * 99 = 3168.
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied so that no rounding occurs. 4:3 gives 12 < 12, false, and passes; 5:4 gives
    // 15 < 16 and is too narrow. 32:9 gives 288 > 288, false, and passes; 33:9 gives 297 > 288 and
    // is too wide.
    if (3 * w < 4 * h || 9 * w > 32 * h) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace BrevianV4
