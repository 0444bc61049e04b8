// The entry file's configuration globals, the executable's folder, runtime
// path lookup and the user-message routines.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_platform_ui.h"
#include "brevian/platform/psx_user_dirs.h"

// The host's plain settings and flags with their start values, defined from
// this one list and put back to those values for each test.
#define HOST_PLAIN_GLOBALS(X) \
    X(bool, g_headless, false) \
    X(bool, g_hidden_window, false) \
    X(std::string, g_active_config_path, "") \
    X(std::string, s_picker_game_name, "Brevian") \
    X(std::string, s_bundled_bios_rel, "bios/openbios.bin") \
    X(const char*, g_lnch_argv0, nullptr) \
    X(bool, s_openbios_allowed, true) \
    X(int, g_video_scale, 1) \
    X(int, g_video_win_w, 0) \
    X(bool, g_video_win_w_explicit, false) \
    X(bool, g_video_aa, true) \
    X(int, g_video_texfilter, 0) \
    X(int, g_video_raster, 0) \
    X(int, g_video_fmv_filter, 0) \
    X(int, g_video_geometry_correction, 0) \
    X(int, g_video_perspective_texturing, 0) \
    X(int, g_video_pgxp_cpu_mode, 0) \
    X(float, g_video_pgxp_tolerance, 0.5f) \
    X(int, g_video_renderer, 1) \
    X(int, g_video_screen, 0) \
    X(bool, g_video_scanlines, false) \
    X(float, g_video_scanline_strength, 0.5f) \
    X(int, g_video_aspect_num, 4) \
    X(int, g_video_aspect_den, 3) \
    X(int, g_low_latency_input, 1) \
    X(int, g_video_vsync, 1) \
    X(int, g_frame_interpolation, 0) \
    X(int, g_frame_interpolation_fps, 0) \
    X(int, g_fullscreen, 0) \
    X(uint32_t, g_fmv_skip_total_table, 0) \
    X(uint32_t, g_fmv_skip_movie_id, 0) \
    X(int, g_fmv_skip_end_total, 3) \
    X(int, g_fmv_skip_no_xa, 0) \
    X(int, g_fmv_skip_no_xa_hold, 4) \
    X(int, g_auto_skip_fmv, 0) \
    X(bool, g_audio_spu_hq, false) \
    X(int, g_audio_buffer_ms, 180) \
    X(int, g_audio_freq, 44100) \
    X(int, g_rewind_enabled, 0) \
    X(int, g_rewind_depth, 50) \
    X(int, g_rewind_interval, 15) \
    X(int, g_hotkey_pad_rewind, 1272) \
    X(int, g_hotkey_pad_save_state_menu, 2040) \
    X(int, g_hotkey_pad_fast_forward, 1528) \
    X(int, g_hotkey_pad_fast_forward_toggle, 0) \
    X(int, g_offline_pad_count, 2) \
    X(int, controller_anti_deadzone, 0) \
    X(int, g_gl_fbo_present, 0) \
    X(int, g_turbo_audio_sink_config_enabled, 0) \
    X(int, g_turbo_audio_sink_enabled, 0) \
    X(int, g_netplay_local_viewport, 0) \
    X(int, g_netplay_local_viewport_aspect, 0)
// Expands one row into one definition: X(int, g_video_scale, 1) becomes int g_video_scale = 1. The
// reset macro below reads the same row, so a start value is changed in the list and nowhere else.
#define HOST_DEFINE_GLOBAL(type, name, value) type name = value;
HOST_PLAIN_GLOBALS(HOST_DEFINE_GLOBAL)
#undef HOST_DEFINE_GLOBAL
std::atomic<int> g_smooth_60fps{0};
// These objects stay out of the list and are cleared or reassigned by name in the reset, so a new
// one added here needs its own line there.
std::map<std::string, std::string> g_disc_serials;
std::map<std::string, std::string> g_disc_netplay_fps;
BrevianV4::NetplayDiscExpect g_netplay_disc_expect;
std::string g_lnch_lobby_url;

// Below zero means no override for that player. A value of 0 or more replaces both the launcher's
// pad mode and a locked mode when the launcher's answer is written back.
int g_mod_controller_mode_override[2] = {-1, -1};
ModControllerPresentationPolicy g_mod_controller_policy[2];
// From here to g_frame_interpolation_blend nothing is in the plain list; the test reset assigns
// none of them itself and leaves them to reset_mod_driven_settings.
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
int g_turbo_loads_enabled = 0;
int g_frame_interpolation_blend = 0;

// Assigning the strings can move their text, so a c_str() pointer taken from one of these globals
// before the call must not be used after it.
void host_reset_globals_for_tests() {
#define HOST_RESET_GLOBAL(type, name, value) name = value;
    HOST_PLAIN_GLOBALS(HOST_RESET_GLOBAL)
#undef HOST_RESET_GLOBAL
    g_smooth_60fps = 0;
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    g_netplay_disc_expect = {};
    g_lnch_lobby_url.clear();
    reset_mod_driven_settings();
    // Set again after reset_mod_driven_settings, so that it ends at 0 whatever that call did with
    // it.
    g_turbo_audio_sink_enabled = 0;
}

// ---- paths ----

bool host_path_is_absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// fs::absolute works from the current folder and does not follow links: "bin/game" started in
// /opt/x gives /opt/x/bin. An error gives an empty path.
static fs::path parent_of_absolute(const char* p) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(p), ec);
    if (ec) return {};
    return abs.parent_path();
}

// The first usable source wins: the module name, then APPIMAGE, then argv0, then the current
// folder. The name is built from its length, so it needs no ending zero.
fs::path exe_dir_from_module(const char* module_name, long module_len, const char* argv0) {
    // The module name counts only when it fitted the 1040-character buffer.
    if (module_name && module_len >= 1 && module_len <= 1039) return fs::path(std::string(module_name, module_len)).parent_path();
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage) return parent_of_absolute(appimage);
    if (argv0 && *argv0) return parent_of_absolute(argv0);
    return fs::path(".");
}

fs::path exe_dir_from_argv(const char* argv0) {
    char buf[1040];
    // readlink writes no ending zero and returns -1 on failure. A result of 1040 filled the buffer
    // and may be cut short, so it is refused like a failure and the fallbacks decide.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n >= 1 && n <= 1039) return exe_dir_from_module(buf, (long)n, argv0);
    return exe_dir_from_module(nullptr, 0, argv0);
}

// Without a user configuration folder the settings live beside the executable.
fs::path host_config_dir(const char* argv0) {
    const std::string dir = psx::user_config_dir();
    return dir.empty() ? exe_dir_from_argv(argv0) : fs::path(dir);
}

// False is not fatal: the run can go on without saved settings, and the launcher stage ignores the
// result.
bool host_make_config_dir(const fs::path& dir) {
    std::string err;
    if (psx::make_dir_tree(dir.string(), err)) return true;
    std::fprintf(stderr, "%scannot create the settings folder %s; nothing is remembered this run\n", PSX_LOG_HOST,
                 err.c_str());
    std::fflush(stderr);
    return false;
}

static bool path_exists(const fs::path& p) {
    std::error_code ec;
    // status follows links, so a dangling link counts as missing, and so does a path whose status
    // cannot be read (type none).
    fs::file_status st = fs::status(p, ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

static fs::path absolute_or(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Returns the folder that holds the marker, not the marker itself: from /opt/app/bin, with the
// file at /opt/app/tools/x.py and the marker tools/x.py, the result is /opt/app. The start folder
// is tried first, and a start that is no directory is replaced by its parent. Empty when no level
// has the marker.
fs::path find_upward(const fs::path& start, const fs::path& marker) {
    std::error_code ec;
    fs::path cur = fs::absolute(start, ec);
    if (ec) cur = fs::current_path(ec);
    if (!fs::is_directory(cur, ec)) cur = cur.parent_path();
    while (!cur.empty()) {
        if (path_exists(cur / marker)) return cur;
        fs::path parent = cur.parent_path();
        // The parent of the root is the root itself, so without this test the walk would not end.
        if (parent.empty() || parent == cur) break;
        cur = parent;
    }
    return {};
}

// A relative path is tried against the current folder, then the executable's folder, then the
// folders above that. Empty means nothing was found, so a non-empty result existed when it was
// looked up.
fs::path resolve_existing_runtime_path(const char* requested, const char* argv0) {
    if (!requested || !*requested) return {};
    const fs::path req(requested);
    if (path_exists(req)) return absolute_or(req);
    // Joining an absolute path to a folder gives the absolute path back, so the later tries would
    // look at the same missing file.
    if (host_path_is_absolute(requested)) return {};
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (path_exists(exe_dir / req)) return absolute_or(exe_dir / req);
    fs::path up = find_upward(exe_dir, req);
    if (!up.empty()) return absolute_or(up / req);
    return {};
}

// ---- messages ----

static void platform_box(int warning, const char* title, const char* text) {
    psx_platform_message_box(warning ? PSX_MSGBOX_WARNING : PSX_MSGBOX_INFO, title, text);
}
static HostMessageBoxFn s_box = platform_box;

// Null puts the platform's own box back, so s_box is not null after this call.
void host_set_message_box(HostMessageBoxFn fn) { s_box = fn ? fn : platform_box; }

// The text goes to stderr in both modes; a headless run gets that alone.
static void user_message(int warning, const char* title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title ? title : "", text.c_str());
    std::fflush(stderr);
    if (!g_headless && s_box) s_box(warning, title ? title : "", text.c_str());
}

void launcher_warning(const char* title, const std::string& text) { user_message(1, title, text); }
void launcher_info(const char* title, const std::string& text) { user_message(0, title, text); }

std::string host_refusal_text(const fs::path& path, const std::string& problem_in, const std::string& remedy) {
    std::string problem = problem_in;
    // Trailing stops, blanks and newlines are dropped, so "no header.\n" enters the sentence as
    // "no header".
    while (!problem.empty() && (problem.back() == '.' || problem.back() == ' ' || problem.back() == '\n'))
        problem.pop_back();
    // Sized from the three parts plus 64 bytes for what the call adds around them. The string is
    // then cut at its first zero, or the unused zeros would stay part of the returned text.
    std::string out(path.string().size() + problem.size() + remedy.size() + 64, '\0');
    psx_file_refusal_text(path.c_str(), problem.c_str(), remedy.c_str(), out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The same line goes to stderr and to the box; the title is shown in the box alone.
void host_refuse_file(const char* title, const fs::path& path, const std::string& problem,
                      const std::string& remedy) {
    const std::string line = host_refusal_text(path, problem, remedy);
    std::fprintf(stderr, "%s%s\n", PSX_LOG_HOST, line.c_str());
    std::fflush(stderr);
    if (!g_headless && s_box) s_box(1, title ? title : "", line.c_str());
}

bool host_env_on(const char* name) { return psx_env_on(name) != 0; }
