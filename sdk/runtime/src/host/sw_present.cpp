// The SDL software presenter: the staged ARGB frame is uploaded into a
// streaming texture and drawn letterboxed into the window with the on-screen
// display; screenshots are read back from the render target just before the
// present. Also the 24-bit (movie) scan-out staging and its cut-over.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host.h"
#include "host_video.h"
#include "brevian/mdec/mdec.h"
#include "brevian/common/psx_common.h"
#include "brevian/host/psx_host.h"
#include "brevian/sio/sio.h"
#include "brevian/osd/psx_osd.h"

// Puts a finished ARGB frame on screen through an SDL renderer. The frame is written into the
// buffer from sw_staging_ensure; sw_present_frame uploads it, draws it, serves a waiting
// screenshot and presents, with ensure_sw_sdl_present making the renderer, texture and buffer on
// demand. Buffer and texture have to be of one scale, which note_staging records for the buffer.
// The depth24 functions fill a buffer from 24-bit scan-out and keep the state that blacks the
// first frames of a movie. The present_shot functions pass a path from the requester to the
// presenter under a mutex and report back through two atomics.
uint32_t g_present_slow_count;
int g_present_vsync_disabled;

namespace {

int s_staging_scale;          // tex_scale the staging buffer was made for
uint32_t* s_staging_for;      // the buffer s_staging_scale describes
// One row at the largest scale: 4 x 640 = 2560 pixels.
uint32_t s_black_pad[2560];
// -1 while no texture mode is known, else 0 for linear and 1 for nearest; sw_present_frame sets
// the mode only when this differs.
int s_sw_scale_nearest = -1;
bool s_sw_hold_valid;
SDL_Rect s_sw_hold_src, s_sw_hold_dst;

// 24-bit cut-over.
int s_d24_prev_mdec;
// True once decoding has been quiet for long enough, or 24-bit mode was left, so that the next
// activity counts as a new movie.
bool s_d24_saw_gap = true;
int s_d24_cutover_blank;

// Screenshot handshake.
std::mutex s_present_shot_mtx;
char s_present_shot_path[512];
bool s_present_shot_pending;
// A requester can note this count and wait for it to move before it reads the result.
std::atomic<int> s_present_shot_seq{0};
std::atomic<int> s_present_shot_ok{0};

int tex_scale_now() {
    // No netplay presentation lock exists in this program.
    const int s = g_video_scale;
    // Keeps the scale in 1 to 4, which also bounds the staging size: 0 gives 1 and 7 gives 4.
    return s < 1 ? 1 : s > 4 ? 4 : s;
}

// A buffer the window set-up made is taken to be for the scale in effect
// when it is first seen.
void note_staging() {
    // Only a changed pointer takes a new scale. A later change of g_video_scale leaves an existing
    // buffer at the scale it was allocated for.
    if (sdl_pixel_buf != s_staging_for) {
        s_staging_for = sdl_pixel_buf;
        s_staging_scale = sdl_pixel_buf ? tex_scale_now() : 0;
    }
}

}  // namespace

int sw_present_tex_scale() {
    note_staging();
    return s_staging_scale ? s_staging_scale : tex_scale_now();
}

// Gives 0 when there is no buffer, where sw_present_tex_scale falls back to the current setting.
int sw_staging_scale() {
    note_staging();
    return s_staging_scale;
}

uint32_t* sw_staging_ensure() {
    note_staging();
    if (sdl_pixel_buf) return sdl_pixel_buf;
    const int ts = tex_scale_now();
    // Both sides grow with the scale: at 2 the buffer holds 1280 x 1152 pixels. The result is null
    // when memory runs out, and callers have to test for it.
    sdl_pixel_buf = (uint32_t*)std::calloc((size_t)ts * ts * kStageW * kStageH, sizeof(uint32_t));
    note_staging();
    return sdl_pixel_buf;
}

// Returns 0 when renderer, texture and staging buffer all exist, else -1. Each step is skipped if
// its object is there, so a call after a failure goes on where the last one stopped.
int ensure_sw_sdl_present() {
    if (!sdl_window) return -1;
    const int ts = sw_present_tex_scale();
    if (!sdl_renderer) {
        // SDL reads this hint while it creates the renderer, so it has to be set first.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (sdl_renderer && present_effective_swap_interval() != 0) SDL_SetRenderVSync(sdl_renderer, 1);
        if (!sdl_renderer) {
            // Once more with the default driver and no vsync: another SDL
            // renderer serves where OpenGL is unavailable.
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
            sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        }
        if (!sdl_renderer) {
            std::fprintf(stderr, "%snetplay SW present: SDL_CreateRenderer failed: %s\n", PSX_LOG_HOST,
                         SDL_GetError());
            std::fflush(stderr);
            return -1;
        }
        const int lh = ts * 480;
        // Multiplies before dividing to keep the integer result exact to a pixel: 4:3 at scale 2
        // gives 4 * 960 / 3 = 1280.
        g_logical_w = g_video_aspect_den > 0 ? g_video_aspect_num * lh / g_video_aspect_den : 0;
        if (g_logical_w <= 0) g_logical_w = 640;
        SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, lh, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    }
    if (!sdl_texture) {
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        ts * kStageW, ts * kStageH);
        if (!sdl_texture) {
            std::fprintf(stderr, "%snetplay SW present: SDL_CreateTexture failed: %s\n", PSX_LOG_HOST,
                         SDL_GetError());
            std::fflush(stderr);
            return -1;
        }
        SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
        s_sw_scale_nearest = g_video_aa ? 0 : 1;
    }
    if (!sw_staging_ensure()) {
        std::fprintf(stderr, "%snetplay SW present: staging alloc failed\n", PSX_LOG_HOST);
        std::fflush(stderr);
        return -1;
    }
    return 0;
}

int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst) {
    SDL_FRect fs, fd;
    if (src) SDL_RectToFRect(src, &fs);
    if (dst) SDL_RectToFRect(dst, &fd);
    return SDL_RenderTexture(renderer, texture, src ? &fs : nullptr, dst ? &fd : nullptr) ? 1 : 0;
}

// The rectangle is in logical units. Forced 4:3 centres the picture: with a logical width of 854
// at scale 1, x is (854 - 640) / 2 = 107.
SDL_Rect sw_present_dest_rect(int force_4_3, uint32_t present_h) {
    const int ts = sw_present_tex_scale();
    const int lh = ts * 480;
    SDL_Rect d;
    d.w = force_4_3 ? ts * 640 : g_logical_w;
    d.x = (g_logical_w - d.w) / 2;
    d.y = 0;
    d.h = lh;
    // A short picture keeps its line height and is centred, not stretched: 200 lines at scale 1
    // give 200 * 480 / 240 = 400, with y at 40. A height of 0, or of 240 and more, fills the
    // canvas.
    if (force_4_3 && present_h >= 1 && present_h <= 239) {
        int content = (int)present_h * lh / 240;
        if (content < 1) content = 1;
        d.y = (lh - content) / 2;
        d.h = content;
    }
    return d;
}

int sw_present_write_shot(SDL_Renderer* renderer, const char* path) {
    int wrote = 0;
    // The whole target, letterbox bars included: the logical presentation
    // is set aside while the pixels are read.
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    SDL_GetRenderLogicalPresentation(renderer, &lw, &lh, &mode);
    if (mode != SDL_LOGICAL_PRESENTATION_DISABLED) {
        // SDL batches its drawing, so what is queued is carried out before the presentation
        // changes.
        SDL_FlushRenderer(renderer);
        SDL_SetRenderLogicalPresentation(renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    }
    SDL_Surface* surface = SDL_RenderReadPixels(renderer, nullptr);
    if (mode != SDL_LOGICAL_PRESENTATION_DISABLED) SDL_SetRenderLogicalPresentation(renderer, lw, lh, mode);
    SDL_Surface* conv = nullptr;
    if (surface) {
        conv = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGB24);
        SDL_DestroySurface(surface);
    }
    if (!conv) {
        std::fprintf(stderr, "%sscreenshot %s not written: read-back failed: %s\n", PSX_LOG_HOST, path,
                     SDL_GetError());
        std::fflush(stderr);
        return 0;
    }
    const int w = conv->w, h = conv->h;
    std::vector<uint8_t> packed;
    if (w > 0 && h > 0) {
        packed.resize((size_t)w * 3 * h);
        const uint8_t* src = (const uint8_t*)conv->pixels;
        // Copied row by row, since a surface's pitch may be larger than w * 3 while the PNG data
        // is packed without gaps.
        for (int y = 0; y < h; y++) std::memcpy(&packed[(size_t)y * w * 3], src + (size_t)y * conv->pitch, (size_t)w * 3);
    }
    SDL_DestroySurface(conv);
    if (!packed.empty()) wrote = png_write_file(path, packed.data(), (uint32_t)w, (uint32_t)h);
    return wrote;
}

int sw_present_frame(uint32_t w, uint32_t h, uint32_t present_h, int force_4_3, int depth24) {
    if ((!sdl_renderer || !sdl_texture) && ensure_sw_sdl_present() != 0) return 0;
    // The test above does not look at the staging buffer, so it is checked here before the upload.
    if (!sdl_renderer || !sdl_texture || !sdl_pixel_buf) return 0;
    const int ts = sw_present_tex_scale();
    // The staging buffer and the texture hold tex_scale x 640 by 576.
    if (w > (uint32_t)(ts * kStageW)) w = (uint32_t)(ts * kStageW);
    if (h > (uint32_t)(ts * kStageH)) h = (uint32_t)(ts * kStageH);
    const SDL_Rect src = {0, 0, (int)w, (int)h};
    // Rows lie w pixels apart in the buffer, whatever the texture's width. An empty frame uploads
    // nothing but is still cleared and presented.
    if (w && h) SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, (int)w * 4);
    if (w > 0 && h > 0 && h < (uint32_t)(ts * kStageH)) {
        // The row below the image stays black so linear filtering never
        // samples stale texels.
        const int n = w < 2560 ? (int)w : 2560;
        for (int i = 0; i < n; i++) s_black_pad[i] = 0xFF000000u;
        const SDL_Rect pad = {0, (int)h, n, 1};
        SDL_UpdateTexture(sdl_texture, &pad, s_black_pad, n * 4);
    }
    const SDL_Rect dst = sw_present_dest_rect(force_4_3, present_h);
    const int nearest = (!g_video_aa || depth24) ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);

    char shot[512];
    // Has to come before SDL_RenderPresent, after which the back buffer's contents are undefined.
    // The on-screen display is already drawn and so is in the picture.
    if (present_shot_take(shot, (int)sizeof shot)) present_shot_done(sw_present_write_shot(sdl_renderer, shot));

    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = true;

    latency_ring_mark(LAT_SWAP_BEGIN);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    SDL_RenderPresent(sdl_renderer);
    const uint64_t t1 = SDL_GetPerformanceCounter();
    latency_ring_mark(LAT_SWAP_END);
    netplay_note_present();

    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Whole milliseconds are compared, so 250.9 ms does not count. The third slow present, not
    // necessarily in a row, turns vsync off; if SDL refuses, the next slow one tries again.
    if (t1 >= t0 && freq && !g_present_vsync_disabled && (t1 - t0) * 1000 / freq >= 251) {
        g_present_slow_count++;
        if (g_present_slow_count >= 3 && SDL_SetRenderVSync(sdl_renderer, 0)) g_present_vsync_disabled = 1;
    }
    return 1;
}

// Takes no screenshot and leaves the held rectangles alone, so a pending request waits for the
// next full frame.
int sw_present_blank() {
    if (ensure_sw_sdl_present() != 0) return 0;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
    return 1;
}

bool sw_present_held(SDL_Rect* src, SDL_Rect* dst) {
    if (!s_sw_hold_valid) return false;
    if (src) *src = s_sw_hold_src;
    if (dst) *dst = s_sw_hold_dst;
    return true;
}

void sw_present_forget_held() { s_sw_hold_valid = false; }

void sw_present_shutdown() {
    // Goes before the renderer, because destroying a renderer frees its textures too.
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    // Resets the recorded scale. Without it a later buffer that landed on the same address would
    // inherit the old one.
    note_staging();
    s_sw_scale_nearest = -1;
    s_sw_hold_valid = false;
}

// ---- 24-bit scan-out ----

void depth24_stage_scanout(const GpuDisplayInfo* di, uint32_t* buf, uint32_t w) {
    if (!di || !buf || w == 0 || di->screen_height == 0) return;
    const size_t n = (size_t)w * di->screen_height;
    for (size_t i = 0; i < n; i++) buf[i] = 0xFF000000u;
    if (di->screen_origin_y >= di->screen_height) return;
    const uint32_t room = di->screen_height - di->screen_origin_y;
    // Cuts the picture to the room below its origin: 240 lines at origin 16 on a 240-line screen
    // leave 224 rows.
    const uint32_t rows = di->height < room ? di->height : room;
    if (rows == 0) return;
    uint32_t* out = buf + (size_t)di->screen_origin_y * w;
    for (uint32_t y = 0; y < rows; y++) gpu_depth24_present_row(di, di->screen_source_skip_y + y, out + (size_t)y * w, w);
    // Below 8 the unsigned w - 8 further down would wrap round.
    if (w < 8) return;
    if (s_d24_cutover_blank > 0) {
        s_d24_cutover_blank--;
        for (size_t i = 0; i < (size_t)w * rows; i++) out[i] = 0xFF000000u;
        return;
    }
    const uint32_t limit = gpu_depth24_rgb_limit(di->display_x, w);
    // Blacks the right edge from the limit on, and at least the last 8 columns. At w = 320 a limit
    // of 300 starts there, while 0 or 316 starts at 312.
    const uint32_t start = (limit > 0 && limit < w - 8) ? limit : w - 8;
    for (uint32_t y = 0; y < rows; y++)
        for (uint32_t x = start; x < w; x++) out[(size_t)y * w + x] = 0xFF000000u;
}

void depth24_cutover_tick(int depth24) {
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = true;
        return;
    }
    const int on = mdec_recently_active(3) ? 1 : 0;
    int trigger;
    if (!mdec_recently_active(30)) {
        s_d24_saw_gap = true;
        trigger = on;
    } else {
        // A short stall in a movie lets s_d24_prev_mdec fall to 0, but without a long gap the
        // return of activity must not blank the picture again.
        trigger = on && s_d24_saw_gap;
    }
    if (trigger && !s_d24_prev_mdec) {
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = false;
    }
    s_d24_prev_mdec = on;
}

// With media set, the loaded movie counts as already under way, so it is not blanked as if it had
// just begun.
void depth24_after_state_load(int prev_mdec, bool media) {
    s_d24_cutover_blank = 0;
    if (!media) return;
    s_d24_saw_gap = false;
    s_d24_prev_mdec = prev_mdec ? 1 : 0;
}

void depth24_reset() {
    s_d24_prev_mdec = 0;
    s_d24_saw_gap = true;
    s_d24_cutover_blank = 0;
}

// ---- screenshot handshake ----

extern "C" int present_shot_request(const char* path) {
    if (!path || !*path || g_headless || g_vk_active) return 0;
    // A path that does not fit is refused rather than cut to another name.
    if (std::strlen(path) > sizeof s_present_shot_path - 1) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::strcpy(s_present_shot_path, path);
    s_present_shot_pending = true;
    return 1;
}

extern "C" int present_shot_take(char* out, int n) {
    if (!out || n <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    // The buffer in sw_present_frame is as large as the stored path, so the name arrives whole; a
    // smaller one would get it cut short.
    std::snprintf(out, (size_t)n, "%s", s_present_shot_path);
    s_present_shot_pending = false;
    return 1;
}

extern "C" void present_shot_done(int ok) {
    // Stored before the count moves, so whoever sees the new count reads the result that belongs
    // to it.
    s_present_shot_ok.store(ok != 0 ? 1 : 0);
    s_present_shot_seq.fetch_add(1);
}

extern "C" int present_shot_seq(void) { return s_present_shot_seq.load(); }

extern "C" int present_shot_ok(void) { return s_present_shot_ok.load(); }
