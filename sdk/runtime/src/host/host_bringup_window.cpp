// The host half of bring-up: the renderer back end before gpu_init and the
// display options after it; then SDL (hints, initialisation, the gamepad
// mapping database), input, audio, the window with its size and icon, the
// hardware context with its fall-back to the SDL software presenter, the
// staging buffer and the registration of the host frame. A headless run
// touches no SDL at all.
#include <SDL3/SDL.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_raster.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/codegen_host/codegen_host.h"
#include "host_session.h"
#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/sio/sio.h"
#include "brevian/host/psx_host.h"

// Brings the host side up in two steps that share the globals below.
// host_select_renderer_and_init_gpu() must run first: it settles the backend, the netplay flags
// and the internal scale. host_setup_display() then builds a window to suit that choice and
// records in g_gl_active and g_vk_active which context really came up. When neither did, the same
// window is served by an SDL renderer and a streaming texture. The display step returns -1 when
// start-up may go on and 1 when it failed.
SDL_Window* sdl_window;
SDL_Renderer* sdl_renderer;
SDL_Texture* sdl_texture;
uint32_t* sdl_pixel_buf;
int g_logical_w;
bool g_gl_active;
bool g_vk_active;
bool g_ws_engaged;
int g_ws_projection_mode = -1;
bool s_netplay_gl_present;
bool s_netplay_sim_native_scale;
bool s_netplay_sw_gpu_locked;
double g_host_refresh_hz;
std::string g_bezel_path;

namespace {

// The scale asked for after clamping to 1..4, kept apart because g_video_scale is overwritten with
// what gr_scale() reports.
int s_requested_scale = 1;

const char* backend_name(int r) { return r == 1 ? "opengl" : r == 2 ? "vulkan" : "software"; }

// While this is true, host_setup_display() sizes the SDL texture and the logical picture at 1x,
// whatever g_video_scale says.
bool netplay_flags() { return s_netplay_gl_present || s_netplay_sim_native_scale || s_netplay_sw_gpu_locked; }

void display_options() {
    // The getenv test tells "unset" from "off": an unset variable leaves the configured value
    // alone, a set one may switch it either way.
    if (std::getenv("PSX_GEOMETRY_CORRECTION")) g_video_geometry_correction = host_env_on("PSX_GEOMETRY_CORRECTION");
    if (std::getenv("PSX_PERSPECTIVE_TEXTURING"))
        g_video_perspective_texturing = host_env_on("PSX_PERSPECTIVE_TEXTURING");
    if (std::getenv("PSX_PGXP_CPU_MODE")) g_video_pgxp_cpu_mode = host_env_on("PSX_PGXP_CPU_MODE");
    // The setters come after the environment overrides, so the modules get the final values.
    gte_geometry_correction_set(g_video_geometry_correction);
    gpu_texture_correction_set(g_video_perspective_texturing);
    pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
    pgxp_set_tolerance(g_video_pgxp_tolerance);

    if (std::getenv("PSX_SCANLINES")) g_video_scanlines = host_env_on("PSX_SCANLINES");
    if (const char* s = std::getenv("PSX_SCANLINE_STRENGTH")) {
        char* end = nullptr;
        const double v = std::strtod(s, &end);
        // Text without a leading number, or a value outside 0..1 such as "1.5", leaves the
        // configured strength in place. NaN fails both comparisons and is dropped too.
        if (end != s && v >= 0.0 && v <= 1.0) g_video_scanline_strength = (float)v;
    }
    gl_renderer_set_scanlines(g_video_scanlines ? 1 : 0, g_video_scanline_strength);

    if (g_video_geometry_correction || g_video_perspective_texturing)
        std::printf("%sgeometry correction %s, perspective texturing %s%s\n", PSX_LOG_HOST,
                    g_video_geometry_correction ? "on" : "off", g_video_perspective_texturing ? "on" : "off",
                    g_video_geometry_correction && s_requested_scale < 2
                        ? " (needs [video] supersampling >= 2 to be visible)"
                        : "");
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Cross-multiplying tests for 4:3 without a division: 16:9 gives 48 against 36 and counts as
    // wide, while 8:6 gives 24 against 24 and does not.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        g_ws_engaged = gpu_ws_gte_game_mode_enabled() != 0;
        if (g_ws_engaged) {
            g_ws_projection_mode = -1;
            refresh_widescreen_projection();
        }
        std::printf("%swidescreen %d:%d (%s%s%s; engages at game entry)\n", PSX_LOG_HOST, g_video_aspect_num,
                    g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(g_video_screen);
    if (g_video_scale > 1 || g_video_texfilter)
        std::printf("%ssupersampling %dx (antialiasing %s, texture filter %s)\n", PSX_LOG_HOST, g_video_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen)
        std::printf("%sscreen-colour model %s\n", PSX_LOG_HOST,
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
}

// Runs whenever the GPU calls its vblank callback, with or without a window. The quit signal is
// polled first, ahead of the learning poll and the present.
void host_frame_entry() {
    host_poll_quit_signal();
    codegen_host_learn_poll();
    sdl_vblank_present();
}

// Must run before SDL_Init(), because the joystick hints are read when the gamepad subsystem
// starts.
void set_hints() {
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    // A hint set at normal priority gives way to an environment variable of the same name;
    // override priority makes this one hold regardless.
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
}

// A negative value means "not set": a player falls back to the global deadzone, and that falls
// back to 3277. With a global of -1 and players at -1 and 40000, the results are 3277 and 32767.
void resolve_deadzones(const StartupValues& sv) {
    const int global = sv.resolved_deadzone < 0 ? 3277 : (sv.resolved_deadzone > 32767 ? 32767 : sv.resolved_deadzone);
    for (int i = 0; i < 2; i++) {
        const int own = sv.player_deadzone[i];
        g_players[i].deadzone = own < 0 ? global : (own > 32767 ? 32767 : own);
    }
    controller_deadzone = g_players[0].deadzone;
}

// Needs g_gl_active to be settled, so it is called right after the context attempt. Artwork that
// can't be read or decoded costs a log line, not the start-up.
void bezel_step() {
    if (!g_gl_active || g_bezel_path.empty()) return;
    std::vector<uint8_t> bytes;
    std::string err;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = nullptr;
    if (psx::read_regular_file(g_bezel_path, 64u << 20, bytes, err) && !bytes.empty())
        px = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &n, 4);
    if (px) {
        // The pixels are freed straight after this call, so gl_renderer_set_bezel() must be
        // finished with them when it returns.
        gl_renderer_set_bezel(px, w, h);
        stbi_image_free(px);
        std::printf("%sbezel artwork %dx%d from %s\n", PSX_LOG_HOST, w, h, g_bezel_path.c_str());
    } else {
        std::printf("%sbezel artwork not loaded: %s\n", PSX_LOG_HOST, g_bezel_path.c_str());
    }
}

// Copies the scale really in force back into g_video_scale once a context has come up or fallen
// back. Under any netplay flag the value stays as it was.
void refresh_effective_scale() {
    if (!s_netplay_sw_gpu_locked && !s_netplay_gl_present && !s_netplay_sim_native_scale) g_video_scale = gr_scale();
}

}  // namespace

// The order matters: the backend is requested before gpu_init(), and scale and texture filter are
// set after it. display_options() comes last because its messages use the final scale.
void host_select_renderer_and_init_gpu(const PsxNetplayConfig& net) {
    // Cleared on entry, so a call without netplay doesn't inherit flags from an earlier one.
    s_netplay_gl_present = s_netplay_sim_native_scale = false;
    gl_renderer_set_cpu_auth_dual(0);
    if (net.enabled) {
        s_netplay_sim_native_scale = true;
        if (g_video_renderer == 2) {
            std::printf("%snetplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n",
                        PSX_LOG_HOST);
            // Rewriting the setting itself, not just the backend, also makes host_setup_display()
            // create the window without the Vulkan flag.
            g_video_renderer = 0;
            gr_set_backend(GR_BACKEND_SOFTWARE);
            std::printf("%srenderer backend requested: software (netplay sim)\n", PSX_LOG_HOST);
        } else if (g_video_renderer == 1) {
            // OpenGL netplay sets both flags: simulation stays at native scale while the GL
            // picture may be drawn larger.
            s_netplay_gl_present = true;
            g_gl_fbo_present = 0;
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_backend(GR_BACKEND_OPENGL);
            std::printf("%snetplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n",
                        PSX_LOG_HOST);
            std::printf("%srenderer backend requested: opengl (netplay dual-raster)\n", PSX_LOG_HOST);
        } else {
            gr_set_backend(GR_BACKEND_SOFTWARE);
            std::printf("%srenderer backend requested: software (netplay sim)\n", PSX_LOG_HOST);
        }
    } else {
        // Any value other than 1 or 2 ends up as software.
        const GrBackend b = g_video_renderer == 1   ? GR_BACKEND_OPENGL
                            : g_video_renderer == 2 ? GR_BACKEND_VULKAN
                                                    : GR_BACKEND_SOFTWARE;
        gr_set_backend(b);
        std::printf("%srenderer backend requested: %s\n", PSX_LOG_HOST, backend_name(g_video_renderer));
    }
    std::fflush(stdout);
    gpu_init();
    // Clamps to 1..4, so 0 becomes 1 and 8 becomes 4.
    int scale = g_video_scale < 1 ? 1 : g_video_scale > 4 ? 4 : g_video_scale;
    // Three cases: dual-raster netplay applies the requested scale, other netplay is held at 1x,
    // and offline play gets what it asked for. A request of 3 therefore gives gr_set_scale(3), (1)
    // and (3) in turn.
    if (net.enabled && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(scale);
        if (scale >= 2)
            std::printf("%snetplay GL present supersampling %dx (SW authority stays 1x)\n", PSX_LOG_HOST, scale);
    } else if (net.enabled || s_netplay_sim_native_scale) {
        gr_set_scale(1);
        if (scale >= 2)
            std::printf("%snetplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", PSX_LOG_HOST,
                        scale);
    } else {
        gr_set_scale(scale);
    }
    s_requested_scale = scale;
    // Read back rather than copied from the request, so later sizes follow what the backend
    // reports.
    g_video_scale = gr_scale();
    gr_set_texture_filter(g_video_texfilter);
    display_options();
    std::fflush(stdout);
}

// SDL applies these attributes when it creates an OpenGL window and its context, so this has to be
// called before SDL_CreateWindow().
void configure_core_gl_context_attributes(void) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// Width leads and height is only an output. With 1920x1040 usable, 16:9 and *w = 0, the width
// starts at 1920; its height of 1080 is too tall, so the width becomes 1040 * 16 / 9 = 1848 and
// the height 1039. The long long products keep large sizes from overflowing.
void clamp_window_aspect_in(int* w, int* h, int num, int den, bool have_bounds, int usable_w, int usable_h) {
    // Also keeps the divisions by num and den below from hitting zero.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    int width;
    if (have_bounds && usable_w > 0 && usable_h > 0) {
        width = *w > 0 ? *w : usable_w;
        // The minimum comes before the screen limit, so on a display narrower than 640 the display
        // wins. The height limit may then shrink the width further.
        if (width < 640) width = 640;
        if (width > usable_w) width = usable_w;
        if ((long long)width * den / num > usable_h) width = (int)((long long)usable_h * num / den);
    } else {
        // Without known bounds there is no upper limit: 0 becomes 1280, 300 becomes 640 and 3000
        // stays.
        width = *w <= 0 ? 1280 : (*w < 640 ? 640 : *w);
    }
    *w = width;
    *h = (int)((long long)width * den / num);
}

// Needs the video subsystem running. If the display can't be queried, ok is false and the sizes
// are chosen without a screen limit.
void clamp_window_aspect(int* w, int* h, int num, int den) {
    SDL_Rect r{};
    const bool ok = SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &r) && r.w > 0 && r.h > 0;
    clamp_window_aspect_in(w, h, num, den, ok, r.w, r.h);
}

// Of the flags only bit 2 has an effect: it asks for vsync. The driver index is ignored, and a
// null result is left to the caller.
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int driver_index, uint32_t flags) {
    (void)driver_index;
    SDL_Renderer* r = SDL_CreateRenderer(window, nullptr);
    if (r && (flags & 2u)) SDL_SetRenderVSync(r, 1);
    return r;
}

// Tries one source after another for the program's folder and stops at the first that gives one.
// The answer is cached, even an empty one, so later calls return it whatever argv0 they pass. The
// pointer refers to a static string and stays valid.
const char* psx_window_icon_path(const char* argv0) {
    static bool s_done;
    static std::string s_path;
    if (s_done) return s_path.c_str();
    s_done = true;
    std::error_code ec;
    fs::path base;
    {
        // Where this link can't be read, base stays empty and the next source is tried.
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec && !self.empty()) base = self.parent_path();
    }
    if (base.empty()) {
        const char* app = std::getenv("APPIMAGE");
        if (app && *app) {
            const fs::path p = fs::absolute(app, ec);
            if (!ec) base = p.parent_path();
        }
    }
    if (base.empty() && argv0 && *argv0) {
        const fs::path p = fs::absolute(argv0, ec);
        if (!ec) base = p.parent_path();
    }
    if (base.empty()) {
        if (const char* b = SDL_GetBasePath()) base = b;
    }
    if (base.empty()) base = ".";
    // The first existing file wins. If none exists the path stays empty, which
    // psx_apply_window_icon() takes as "no icon".
    for (const fs::path& c : {base / "assets" / "brevian.png", base / "brevian.png", base / ".." / "assets" / "brevian.png"}) {
        if (fs::is_regular_file(c, ec)) {
            s_path = c.string();
            break;
        }
    }
    return s_path.c_str();
}

// The icon is optional: each failure returns quietly and leaves the window as it is.
void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const char* path = psx_window_icon_path(argv0);
    if (!path || !*path) return;
    std::vector<uint8_t> bytes;
    std::string err;
    if (!psx::read_regular_file(path, 16u << 20, bytes, err) || bytes.empty()) return;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &n, 4);
    if (!px) return;
    if (w > 0 && h > 0) {
        // The surface borrows px instead of copying it, so the pixels may be freed only after the
        // surface is destroyed. On a little-endian machine this format is the R, G, B, A byte
        // order that stb_image delivers, with 4 * w bytes to a row.
        if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, px, 4 * w)) {
            SDL_SetWindowIcon(window, s);
            SDL_DestroySurface(s);
        }
    }
    stbi_image_free(px);
}

// A mapping without a platform field applies everywhere; otherwise the name must match SDL's
// exactly, including case. "...,platform:Linux," yields "Linux", and a missing final comma makes
// the value run to the end of the line.
bool mapping_platform_applies(const std::string& mapping) {
    const size_t at = mapping.find("platform:");
    if (at == std::string::npos) return true;
    const size_t from = at + 9;
    const size_t end = mapping.find(',', from);
    const std::string value = mapping.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return value == SDL_GetPlatform();
}

// Built on the first call and held in a static, so the returned pointer stays valid for later
// callers.
const char* psx_builtin_gamepad_mapping(void) {
    // Elements in alphabetical order; the platform is the one this build runs on.
    static std::string s_line;
    if (s_line.empty())
        s_line = std::string("03000000d620000020a7000000000000,Horipad USB Controller,a:b1,b:b2,back:b8,"
                             "dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,guide:b12,leftshoulder:b4,"
                             "leftstick:b10,lefttrigger:b6,leftx:a0,lefty:a1,misc1:b13,misc2:b16,"
                             "rightshoulder:b5,rightstick:b11,righttrigger:b7,rightx:a2,righty:a3,start:b9,"
                             "x:b0,y:b3,platform:") +
                 SDL_GetPlatform() + ",";
    return s_line.c_str();
}

// Returns how many mappings were new. The caller opens and closes f; name is used only in the
// rejection message.
int psx_gamepad_mappings_from_stream(FILE* f, const char* name) {
    int count = 0, line_no = 0;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        line_no++;
        std::string line = buf;
        size_t a = 0;
        while (a < line.size() && (line[a] == ' ' || line[a] == '\t' || line[a] == '\r')) a++;
        line.erase(0, a);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                                 line.back() == '\n'))
            line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Lines for other platforms are dropped before SDL sees them, so they are neither counted
        // nor reported.
        if (!mapping_platform_applies(line)) continue;
        const int r = SDL_AddGamepadMapping(line.c_str());
        if (r < 0) {
            // One bad line costs that mapping, not the start-up.
            std::fprintf(stderr, "%sgamepad mapping rejected (%s line %d)\n", PSX_LOG_HOST, name, line_no);
            continue;
        }
        // SDL returns 1 for a new mapping and 0 for an update of a known one; only the former
        // counts.
        if (r > 0) count++;
    }
    return count;
}

// Tries three sources in turn: what SDL already knows, the database file beside the program, then
// the built-in line. Returns 0 if nothing was needed, -1 if even the built-in line was refused,
// and otherwise the number of mappings added.
int psx_sdl_install_builtin_gamepad_mappings(void) {
    static const char* const kGuids[2] = {"03000000d620000020a7000000000000", "03007bbfd620000020a7000000000000"};
    auto have = [] {
        for (const char* g : kGuids) {
            // SDL hands over an allocated string, which is freed on both outcomes; SDL_free()
            // accepts null.
            char* m = SDL_GetGamepadMappingForGUID(SDL_StringToGUID(g));
            const bool ok = m && *m;
            SDL_free(m);
            if (ok) return true;
        }
        return false;
    };
    if (have()) return 0;
    int count = 0;
    if (const char* base = SDL_GetBasePath()) {
        std::string path = base;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += "assets/gamecontrollerdb.txt";
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) {
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                count = psx_gamepad_mappings_from_stream(f, path.c_str());
                std::fclose(f);
            }
        }
    }
    // Asked again because the file may be missing or may lack this pad; only then is the built-in
    // line added.
    if (have()) return count;
    const int r = SDL_AddGamepadMapping(psx_builtin_gamepad_mapping());
    if (r < 0) return -1;
    return count + r;
}

// Every failure path prints its reason or has a callee's negative result, and returns 1. Both the
// headless and the windowed path return -1 to let start-up continue.
int host_setup_display(const SessionInputs& in) {
    const StartupValues& sv = *in.sv;
    const bool netplay = in.net->enabled != 0;
    if (g_headless) {
        sdl_audio_startup();
        std::printf("%sheadless frontend enabled\n", PSX_LOG_HOST);
        std::fflush(stdout);
        // Needed without a window as well, since quit polling and the learning poll run from this
        // callback.
        gpu_set_vblank_callback(host_frame_entry);
        return -1;
    }
    set_hints();
    if (!(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) & (SDL_INIT_VIDEO | SDL_INIT_GAMEPAD))) {
        if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
            std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
            return 1;
        }
    }
    if (psx_sdl_install_builtin_gamepad_mappings() < 0) {
        SDL_Quit();
        return 1;
    }
    load_input_config(in.argv0);
    resolve_deadzones(sv);
    refresh_player_devices();
    sdl_audio_startup();
    {
        // SDL returns null when a subsystem has no driver, hence the "(none)" fallback.
        const char* vd = SDL_GetCurrentVideoDriver();
        const char* ad = SDL_GetCurrentAudioDriver();
        std::printf("%sSDL video driver %s, audio driver %s\n", PSX_LOG_HOST, vd ? vd : "(none)",
                    ad ? ad : "(none)");
    }

    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
    if (g_hidden_window) flags |= SDL_WINDOW_HIDDEN;
    if (g_video_renderer == 1) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
    } else if (g_video_renderer == 2) {
        flags |= SDL_WINDOW_VULKAN;
    }
    if (g_fullscreen == 1 || g_fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
    // Only the width is a setting; the height is worked out from the aspect ratio.
    int w = g_video_win_w, h = 0;
    clamp_window_aspect(&w, &h, g_video_aspect_num, g_video_aspect_den);
    sdl_window = SDL_CreateWindow(sv.window_title.c_str(), w, h, flags);
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    psx_apply_window_icon(sdl_window, in.argv0);
    // A window is maximised only if it isn't fullscreen and no width was asked for explicitly.
    if (g_fullscreen == 0 && !g_video_win_w_explicit) SDL_MaximizeWindow(sdl_window);
    refresh_host_display_cadence(1, 1);

    if (g_video_renderer == 1) {
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        g_gl_active = gl_renderer_init_context(sdl_window) != 0;
        bezel_step();
        // Undoes the whole OpenGL choice, not just the backend: dual raster goes off, the FBO
        // present flag is set again, and netplay drops to 1x because no GL picture is left to
        // enlarge.
        if (!g_gl_active) {
            gr_set_backend(GR_BACKEND_SOFTWARE);
            gl_renderer_set_cpu_auth_dual(0);
            g_gl_fbo_present = 1;
            s_netplay_gl_present = false;
            if (netplay) {
                gr_set_scale(1);
                s_netplay_sim_native_scale = true;
            }
        } else if (netplay || s_netplay_gl_present) {
            gl_renderer_set_cpu_auth_dual(1);
            g_gl_fbo_present = 0;
            s_netplay_gl_present = s_netplay_sim_native_scale = true;
        }
        refresh_effective_scale();
        // The fourth argument turns the frame period into a rate: 20 ms gives 50 per second, and
        // an unset period gives 59.94.
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                      g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94,
                                      g_frame_interpolation_blend);
    } else if (g_video_renderer == 2) {
        vk_renderer_set_present_mode(present_effective_swap_interval());
        g_vk_active = vk_renderer_init_context(sdl_window) != 0;
        if (!g_vk_active) gr_set_backend(GR_BACKEND_SOFTWARE);
        refresh_effective_scale();
    }
    latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    gpu_set_raster_mode(g_video_raster);
    latency_ring_set_present_mode(present_effective_swap_interval());

    // Judged by which context came up, not by the setting, so a failed OpenGL or Vulkan attempt
    // lands here as well.
    const bool software = !g_gl_active && !g_vk_active;
    if (software) {
        // SDL's OpenGL driver is tried first. If that gives no renderer, the hint is withdrawn and
        // SDL picks a driver itself.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = psx_sdl_create_renderer(sdl_window, -1, 1u | (present_effective_swap_interval() ? 2u : 0u));
        if (!sdl_renderer) {
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
            sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        }
        if (!sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return 1;
        }
        // At 16:9 and scale 2 the logical picture is 960 high and 16 * 960 / 9 = 1706 wide; under
        // a netplay flag it is 480 high and 853 wide. Letterboxing fits it into a window of
        // another shape.
        const int lh = netplay_flags() ? 480 : 480 * g_video_scale;
        g_logical_w = g_video_aspect_num * lh / (g_video_aspect_den > 0 ? g_video_aspect_den : 3);
        SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, lh, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    }
    const int s = netplay_flags() ? 1 : g_video_scale;
    // Runs for hardware backends too, unlike the texture below.
    if (!sw_staging_ensure()) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return 1;
    }
    if (software) {
        // With s = 2 the texture is 1280x1152. Streaming access suits pixels that the CPU rewrites
        // frame by frame.
        sdl_texture =
            SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640 * s, 576 * s);
        if (!sdl_texture) {
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
            return 1;
        }
        SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    }
    std::fflush(stdout);
    log_present_cadence();
    // Registered last, so a frame can't be presented before the window, renderer and buffers
    // exist.
    gpu_set_vblank_callback(host_frame_entry);
    return -1;
}
