// The host's picture: the per-vertical-blank host frame, the SDL software
// presenter with its staging buffer, the screenshot handshake and the PNG
// writer every screenshot goes through. Main thread only, except the
// screenshot request, which any thread may make.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "brevian/gpu/gpu.h"

// ---- window, renderer and staging buffer ----
// The window (made by the window set-up; null when headless), the SDL
// renderer, its streaming ARGB8888 texture (tex_scale x 640 by tex_scale x 576
// texels) and the CPU staging buffer of tex_scale^2 x 640 x 576 pixels
// (0xAARRGGBB, alpha 0xFF, rows packed).
extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern uint32_t* sdl_pixel_buf;
extern int g_logical_w;  // logical presentation width; height tex_scale x 480
extern bool g_gl_active;  // an OpenGL context presents
extern bool g_vk_active;  // a Vulkan context presents
extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;

constexpr int kStageW = 640;
constexpr int kStageH = 576;

// The scale the texture and staging buffer are (or will be) made for: 1
// while a netplay presentation lock is set, else the internal scale (1..4).
int sw_present_tex_scale();
// The staging buffer for the current tex_scale, allocated on first use
// (null when the allocation fails). Its scale never changes afterwards.
uint32_t* sw_staging_ensure();
// The scale the staging buffer was made for (0 before it exists).
int sw_staging_scale();
// 0 when renderer, texture and staging buffer exist (creating what is
// missing), -1 on failure (with its line on stderr).
int ensure_sw_sdl_present();
int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst);
// The logical destination of a present of present_h display lines.
SDL_Rect sw_present_dest_rect(int force_4_3, uint32_t present_h);
// Presents w x h staged pixels (takes a pending screenshot); 1 when a frame
// was presented.
int sw_present_frame(uint32_t w, uint32_t h, uint32_t present_h, int force_4_3, int depth24);
// Black clear, on-screen display, present (a disabled display).
int sw_present_blank();
// The rectangles of the last software present; false before the first.
bool sw_present_held(SDL_Rect* src, SDL_Rect* dst);
void sw_present_forget_held();
// Frees renderer, texture and staging buffer (shutdown).
void sw_present_shutdown();

// ---- 24-bit scan-out ----
void depth24_stage_scanout(const GpuDisplayInfo* di, uint32_t* buf, uint32_t w);
void depth24_cutover_tick(int depth24);
void depth24_reset();
// After a state load: the cut-over blank ends; with media (a movie or its
// audio under way, or always after a slot load) the scan-out restarts with
// the given previous movie state.
void depth24_after_state_load(int prev_mdec, bool media);

// ---- screenshots ----
// Queue a shot of the next present: 1 accepted, 0 refused (no path, a path
// over 511 characters, headless or Vulkan presenting).
extern "C" int present_shot_request(const char* path);
extern "C" int present_shot_take(char* out, int n);
extern "C" void present_shot_done(int ok);
extern "C" int present_shot_seq(void);
extern "C" int present_shot_ok(void);
// Reads the renderer's target back and writes it as PNG to path (presenter
// side of the handshake; the caller has taken the path).
int sw_present_write_shot(SDL_Renderer* renderer, const char* path);

#include "brevian/common/png_write.h"

// ---- the host frame ----
struct NetplayVblankEpilogue {
    int do_epilogue;
    int skip_pace;
    int override_word;
};
using ModFrameHook = void (*)(void);

NetplayVblankEpilogue sdl_vblank_present_body();
extern "C" void mod_register_frame_hook(ModFrameHook hook);
extern "C" void psx_ws_set_native_wide(int on);
extern "C" int psx_ws_get_native_wide(void);
extern "C" void psx_video_set_scanlines(int on, float strength);
extern "C" int psx_video_get_scanlines(float* strength);
extern "C" void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                                     const char** cfg_path);

extern bool g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;
extern bool g_ws_engaged;
extern int g_ws_projection_mode;
extern int g_ws_projection_num;
extern int g_ws_projection_den;
extern int g_manual_turbo_latched;
extern uint64_t g_turbo_loads_frames;
extern int s_force_present_after_load;

// Where the host frame's outside questions are answered; tests replace them
// (null restores the real ones).
struct HostFrameSources {
    int (*logical_load)(void);            // a CD load or a save-state CD wait is under way
    int (*game_started)(void);            // the game proper runs
    int (*fast_forward_multiplier)(void);  // 2..16, or -1 unpaced
    void (*pacer_wait)(double period_ms);
    int (*window_size)(int* w, int* h);   // 0 without a window
    int (*native_wide_active)(void);
    int (*native_wide_extra)(void);       // extra native-wide columns
};
// Present state after a save-state load (forced present, new pacing grid)
// and after a self-check restore (forced present).
void present_after_state_load();
// The host's side of save states: the on-screen result of a save or load
// attempt, the reset after a load, and after a self-check restore.
extern "C" void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
extern "C" void psx_frontend_on_savestate_loaded(void);
extern "C" void psx_frontend_on_rb_snap_loaded(void);
void present_force_after_restore();
void host_frame_set_sources_for_tests(const HostFrameSources* sources);

// What the frames did since the last reset (tests and the benchmark).
struct HostFrameTrace {
    uint64_t frames;
    uint64_t presents;        // frames shown through a presenter
    uint64_t blank_presents;  // black frames of a disabled display
    uint64_t paces;           // pacer waits
    double last_pace_ms;
    uint64_t wide_fellback;   // wide presents that fell back to the canonical width
    uint64_t turbo_frames;    // frames with turbo loads (or boot turbo) active
};
HostFrameTrace host_frame_trace();
void host_frame_trace_reset();
