// The on-screen display: one timed message (newest wins), one status line
// the message hides while it shows, and a timed volume bar. Images are
// rendered on the CPU only when their content changed; the SDL path keeps
// one streaming texture per overlay, remade on a size or renderer change.
#include <SDL3/SDL.h>

#include <cstring>

#include "brevian/osd/psx_osd.h"

// Keeps a message, a status line and a volume bar as state plus CPU-rendered images, and hands
// them to presenters. Setters only store content, an expiry time where there is one, and a dirty
// flag; a request for an image first expires what has run out, then renders if needed. Message and
// status share one buffer, so a content tag says whose pixels it holds. When something disappears,
// s_needs_clear asks for a further present that wipes it. Overlays from the callback table are
// drawn after these.
OsdOverlaySources g_osd_overlay_sources = {};

namespace {

constexpr int kDefaultMs = 2000;
constexpr int kMaxText = 63;
// Room for 64 glyphs of 16 pixels plus a 4-pixel border on both sides: 64 * 16 + 8 = 1032. The
// height is likewise 4 + 16 + 4.
constexpr int kImgMaxW = 1032;
constexpr int kImgH = 24;
constexpr int kVolW = 32;
constexpr int kVolH = 240;
constexpr uint32_t kBack = 0xFF202020u;
constexpr uint32_t kInk = 0xFFFFFFFFu;
constexpr uint32_t kFrame = 0xFFE0E0E0u;

uint32_t sdl_now() { return (uint32_t)SDL_GetTicks(); }
uint32_t (*s_now)(void) = sdl_now;

// Message and status line.
char s_msg[64];
uint32_t s_expire_ms;
bool s_active;
char s_status_msg[64];
bool s_status_active;

// The text image and what it holds.
enum class ImgContent { None, Message, Status };
uint32_t s_img[kImgMaxW * kImgH];
int s_img_w, s_img_h;
ImgContent s_img_content = ImgContent::None;
bool s_img_dirty = true;     // the message must be rendered again
bool s_status_dirty = true;  // the status line must be rendered again

// Volume.
int s_volume = 100;
int s_vol_pct = 100;
uint32_t s_vol_expire_ms;
bool s_vol_active;
uint32_t s_vol_img[kVolW * kVolH];
bool s_vol_dirty = true;  // the bar image must be rendered again

bool s_needs_clear;

// SDL textures, one per overlay.
struct SdlOverlay {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    SDL_Renderer* ren = nullptr;
};
SdlOverlay s_sdl_tex, s_sdl_vol_tex, s_sdl_rw_tex, s_sdl_ssm_tex;
SDL_Renderer* s_sdl_ren;

int clamp_pct(long long v) { return v < 0 ? 0 : v > 100 ? 100 : (int)v; }

// The signed difference keeps working when the 32-bit millisecond clock wraps: with now at
// 0xFFFFFFF0 and expiry at 100 it is -116, so the overlay still shows. At the expiry itself the
// difference is 0 and it is hidden.
bool visible(bool active, uint32_t expiry) { return active && (int32_t)(s_now() - expiry) < 0; }

// Expires the message once its time has passed; true while it shows.
bool msg_visible() {
    if (!s_active) return false;
    if (visible(true, s_expire_ms)) return true;
    s_active = false;
    s_msg[0] = 0;
    s_needs_clear = true;
    s_img_dirty = true;
    // The buffer still holds the old message's pixels; dropping the tag makes a waiting status
    // line be rendered again even if its text did not change.
    if (s_img_content == ImgContent::Message) s_img_content = ImgContent::None;
    return false;
}

bool vol_visible() {
    if (!s_vol_active) return false;
    if (visible(true, s_vol_expire_ms)) return true;
    s_vol_active = false;
    s_needs_clear = true;
    s_vol_dirty = true;
    return false;
}

// Rows are packed at the current width w, not at kImgMaxW, so readers must step by s_img_w.
void rasterize_text(const char* text) {
    size_t n = std::strlen(text);
    if (n > 64) n = 64;
    int w = 16 * (int)n + 8;
    if (w < 1) w = 1;
    if (w > kImgMaxW) w = kImgMaxW;
    s_img_w = w;
    s_img_h = kImgH;
    for (int i = 0; i < w * kImgH; i++) s_img[i] = kBack;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* g = osd_glyph((unsigned char)text[i]);
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                if (!(g[r] >> c & 1)) continue;
                const int x0 = 4 + 16 * (int)i + 2 * c, y0 = 4 + 2 * r;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        if (x0 + dx < w) s_img[(y0 + dy) * w + x0 + dx] = kInk;
            }
    }
}

void rasterize_volume() {
    for (int i = 0; i < kVolW * kVolH; i++) s_vol_img[i] = kBack;
    for (int y = 0; y < kVolH; y++)
        for (int x = 0; x < kVolW; x++)
            if (x < 4 || x >= 28 || y < 4 || y >= 236) s_vol_img[y * kVolW + x] = kFrame;
    const int v = clamp_pct(s_vol_pct);
    // Adding 50 rounds to the nearest of the 232 inner rows: 50 percent gives 11650 / 100 = 116,
    // filling rows 120 to 235. At 0 the loop below starts at 236 and draws nothing.
    const int fill = (v * 232 + 50) / 100;
    for (int y = 236 - fill; y <= 235; y++)
        for (int x = 4; x <= 27; x++) s_vol_img[y * kVolW + x] = kInk;
    s_vol_dirty = false;
}

// Brings the text image up to date; false when there is nothing to show.
bool text_image_current() {
    if (msg_visible()) {
        if (s_img_content != ImgContent::Message || s_img_dirty) {
            rasterize_text(s_msg);
            s_img_content = ImgContent::Message;
            s_img_dirty = false;
        }
        return true;
    }
    if (s_status_active) {
        // A status set while a message covers it keeps s_status_dirty, so the new text is rendered
        // here once the message has gone.
        if (s_img_content != ImgContent::Status || s_status_dirty) {
            rasterize_text(s_status_msg);
            s_img_content = ImgContent::Status;
            s_status_dirty = false;
        }
        return true;
    }
    return false;
}

void set_out(const uint32_t** pixels, int* w, int* h, const uint32_t* p, int pw, int ph) {
    if (pixels) *pixels = p;
    if (w) *w = pw;
    if (h) *h = ph;
}

// Uploads an image into the overlay's texture (remade when missing, of
// another size or made on another renderer) and draws it into dst.
void sdl_blit_argb(SDL_Renderer* ren, SdlOverlay& o, const uint32_t* px, int w, int h, int dx, int dy, int dw, int dh,
                   bool nearest) {
    if (!ren || !px || w <= 0 || h <= 0) return;
    if (o.tex && (o.w != w || o.h != h || o.ren != ren)) {
        // A texture of a destroyed renderer went with it: only forget it.
        if (o.ren == ren || SDL_GetRendererFromTexture(o.tex) == o.ren) SDL_DestroyTexture(o.tex);
        o.tex = nullptr;
    }
    if (!o.tex) {
        o.tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!o.tex) return;
        SDL_SetTextureBlendMode(o.tex, SDL_BLENDMODE_BLEND);
        if (nearest) SDL_SetTextureScaleMode(o.tex, SDL_SCALEMODE_NEAREST);
        o.w = w;
        o.h = h;
        o.ren = ren;
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(o.tex, nullptr, &dst, &pitch)) {
        // Copied row by row because the locked texture's pitch may be larger than w * 4 bytes.
        for (int y = 0; y < h; y++) std::memcpy((uint8_t*)dst + (size_t)y * pitch, px + (size_t)y * w, (size_t)w * 4);
        SDL_UnlockTexture(o.tex);
    }
    const SDL_FRect r = {(float)dx, (float)dy, (float)(dw > 0 ? dw : w), (float)(dh > 0 ? dh : h)};
    SDL_RenderTexture(ren, o.tex, nullptr, &r);
}

}  // namespace

extern "C" void host_osd_push(const char* msg, int duration_ms) {
    if (!msg || !*msg) return;
    std::strncpy(s_msg, msg, kMaxText);
    s_msg[kMaxText] = 0;
    s_expire_ms = s_now() + (uint32_t)(duration_ms > 0 ? duration_ms : kDefaultMs);
    s_active = true;
    s_img_dirty = true;
    s_needs_clear = false;
}

extern "C" void host_osd_set_status(const char* msg) {
    if (!msg || !*msg) {
        if (s_status_active) s_needs_clear = true;
        s_status_active = false;
        s_status_msg[0] = 0;
        if (s_img_content == ImgContent::Status) s_img_content = ImgContent::None;
        return;
    }
    std::strncpy(s_status_msg, msg, kMaxText);
    s_status_msg[kMaxText] = 0;
    s_status_active = true;
    s_status_dirty = true;
    s_needs_clear = false;
}

extern "C" void host_osd_show_volume(int percent, int duration_ms) {
    s_vol_pct = clamp_pct(percent);
    s_vol_expire_ms = s_now() + (uint32_t)(duration_ms > 0 ? duration_ms : kDefaultMs);
    s_vol_active = true;
    s_vol_dirty = true;
    s_needs_clear = false;
}

extern "C" int host_volume_get(void) { return s_volume; }

extern "C" void host_volume_set(int percent) { s_volume = clamp_pct(percent); }

extern "C" int host_volume_adjust(int delta) {
    // Added in 64 bits, so a delta near the int limits cannot overflow before the clamp; 95 plus
    // 10 ends at 100.
    s_volume = clamp_pct((long long)s_volume + delta);
    host_osd_show_volume(s_volume, kDefaultMs);
    return s_volume;
}

extern "C" int host_osd_needs_present(void) {
    const OsdOverlaySources& src = g_osd_overlay_sources;
    if ((src.rewind_needs_present && src.rewind_needs_present()) ||
        (src.menu_needs_present && src.menu_needs_present()))
        return 1;
    // Runs before the flag is read below, so the call that expires a message also returns 1 for
    // the present that clears it.
    if (msg_visible()) return 1;
    if (s_status_active) return 1;
    if (s_vol_active) {
        vol_visible();
        return 1;  // while shown, and once more at the call that expires it
    }
    return s_needs_clear ? 1 : 0;
}

extern "C" int host_osd_image(const uint32_t** pixels, int* w, int* h) {
    if (!text_image_current()) {
        set_out(pixels, w, h, nullptr, 0, 0);
        return 0;
    }
    // The caller gets a pointer into the shared buffer, not a copy; its pixels change when another
    // text is rendered.
    set_out(pixels, w, h, s_img, s_img_w, s_img_h);
    return 1;
}

extern "C" int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) {
    if (!vol_visible()) {
        set_out(pixels, w, h, nullptr, 0, 0);
        return 0;
    }
    if (s_vol_dirty) rasterize_volume();
    set_out(pixels, w, h, s_vol_img, kVolW, kVolH);
    return 1;
}

extern "C" void host_osd_present_done(void) {
    const bool msg = msg_visible(), vol = vol_visible();
    if (!msg && !s_status_active && !vol) s_needs_clear = false;
}

extern "C" void host_osd_draw_sdl(SDL_Renderer* renderer) {
    s_sdl_ren = renderer;
    if (!renderer) return;
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    // Overlay positions use the logical size when one is set, since SDL scales the drawing from
    // it; otherwise the output size in pixels counts, with 640 x 480 as the last resort.
    if (!SDL_GetRenderLogicalPresentation(renderer, &lw, &lh, &mode) || lw <= 0 || lh <= 0) {
        lw = lh = 0;
        SDL_GetRenderOutputSize(renderer, &lw, &lh);
    }
    if (lw <= 0) lw = 640;
    if (lh <= 0) lh = 480;
    // One step per 480 rows, kept within 1 to 8 so the pixel font scales by whole numbers: 1080
    // rows give 2 and a margin of 16, 240 rows give 1.
    int ui = lh / 480;
    ui = ui < 1 ? 1 : ui > 8 ? 8 : ui;
    const int margin = 8 * ui;

    if (text_image_current())
        sdl_blit_argb(renderer, s_sdl_tex, s_img, s_img_w, s_img_h, margin, margin, s_img_w * ui, kImgH * ui, true);
    const bool bar = vol_visible();
    if (bar) {
        if (s_vol_dirty) rasterize_volume();
        int x = lw - 5 * margin;
        if (x <= 0) x = margin;
        const int y = lh > kVolH * ui ? (lh - kVolH * ui) / 2 : margin;
        sdl_blit_argb(renderer, s_sdl_vol_tex, s_vol_img, kVolW, kVolH, x, y, kVolW * ui, kVolH * ui, true);
    }
    // Uses s_active and bar as the drawing above left them rather than reading the clock again, so
    // a message that runs out after it was drawn does not count as gone yet.
    if (!s_active && !s_status_active && !bar) s_needs_clear = false;

    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    const OsdOverlaySources& src = g_osd_overlay_sources;
    if (src.rewind_image && src.rewind_image(&px, &w, &h) && px && w > 0 && h > 0) {
        // Strip heights are scaled from a 480-row display: 96 rows become 192 on 960. A result
        // under 8 rows (3840 / 480) falls back to the unscaled height.
        const int drawn = (long long)h * lh < 3840 ? h : (int)((long long)h * lh / 480);
        const float slide = src.rewind_slide ? src.rewind_slide() : 1.0f;
        // A slide of 0 puts the strip just below the bottom edge and 1 shows it whole; with 192
        // rows on 960, 0.5 gives a top of 864.
        const int top = lh - (int)(drawn * slide + 0.5f);
        sdl_blit_argb(renderer, s_sdl_rw_tex, px, w, h, 0, top, lw, drawn, false);
    }
    // Drawn last, so the panel lies over the text, the bar and the strip, stretched to the whole
    // area.
    if (src.menu_image && src.menu_image(&px, &w, &h) && px && w > 0 && h > 0)
        sdl_blit_argb(renderer, s_sdl_ssm_tex, px, w, h, 0, 0, lw, lh, false);
}

extern "C" void host_osd_set_clock_for_tests(uint32_t (*now_ms)(void)) { s_now = now_ms ? now_ms : sdl_now; }

extern "C" void host_osd_reset_for_tests(void) {
    s_msg[0] = s_status_msg[0] = 0;
    s_active = s_status_active = s_vol_active = false;
    s_expire_ms = s_vol_expire_ms = 0;
    s_img_content = ImgContent::None;
    s_img_dirty = s_status_dirty = s_vol_dirty = true;
    s_img_w = s_img_h = 0;
    s_volume = s_vol_pct = 100;
    s_needs_clear = false;
    // Textures of the test's renderers go with those renderers.
    s_sdl_tex = s_sdl_vol_tex = s_sdl_rw_tex = s_sdl_ssm_tex = SdlOverlay();
    s_sdl_ren = nullptr;
}
