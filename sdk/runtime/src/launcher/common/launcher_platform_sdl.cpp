// The launcher's window, images and textures, gamepads and file dialogs on
// SDL3. Main thread only.
#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>
#include <stb_image.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_platform.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform_ui.h"

namespace {

// While this is false, a failed open and a close both leave the SDL subsystem references in place,
// for a host that goes on using SDL.
bool s_quit_sdl = true;
// The same mask goes to SDL_InitSubSystem and SDL_QuitSubSystem, so the reference counts balance.
constexpr SDL_InitFlags kSubsystems = SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR;

// The few GL entry points the layer itself uses, looked up once a context
// exists.
constexpr unsigned kGlColorBufferBit = 0x4000, kGlTexture2D = 0x0DE1, kGlRgba = 0x1908, kGlRgb = 0x1907,
                   kGlUnsignedByte = 0x1401, kGlLinear = 0x2601, kGlClampToEdge = 0x812F,
                   kGlTexMinFilter = 0x2801, kGlTexMagFilter = 0x2800, kGlTexWrapS = 0x2802,
                   kGlTexWrapT = 0x2803, kGlUnpackAlignment = 0x0CF5, kGlPackAlignment = 0x0D05;
// Filled by gl_load. Callers test s_gl_ready before going through these pointers, since they may
// be null without a context.
struct Gl {
    void(SDLCALL* ClearColor)(float, float, float, float);
    void(SDLCALL* Clear)(unsigned);
    void(SDLCALL* Viewport)(int, int, int, int);
    void(SDLCALL* GenTextures)(int, unsigned*);
    void(SDLCALL* DeleteTextures)(int, const unsigned*);
    void(SDLCALL* BindTexture)(unsigned, unsigned);
    void(SDLCALL* TexParameteri)(unsigned, unsigned, int);
    void(SDLCALL* TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
    void(SDLCALL* PixelStorei)(unsigned, int);
    void(SDLCALL* ReadPixels)(int, int, int, int, unsigned, unsigned, void*);
} s_gl;
// True only when every pointer in s_gl was found. Closing the platform clears it, which turns
// later texture and clear calls into no-ops instead of calls without a context.
bool s_gl_ready = false;

template <typename T>
void gl_get(T& fn, const char* name) {
    fn = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

// Needs a current GL context. One missing entry point is enough to keep s_gl_ready false, so the
// users of s_gl test one flag and not each pointer.
bool gl_load() {
    gl_get(s_gl.ClearColor, "glClearColor");
    gl_get(s_gl.Clear, "glClear");
    gl_get(s_gl.Viewport, "glViewport");
    gl_get(s_gl.GenTextures, "glGenTextures");
    gl_get(s_gl.DeleteTextures, "glDeleteTextures");
    gl_get(s_gl.BindTexture, "glBindTexture");
    gl_get(s_gl.TexParameteri, "glTexParameteri");
    gl_get(s_gl.TexImage2D, "glTexImage2D");
    gl_get(s_gl.PixelStorei, "glPixelStorei");
    gl_get(s_gl.ReadPixels, "glReadPixels");
    s_gl_ready = s_gl.ClearColor && s_gl.Clear && s_gl.Viewport && s_gl.GenTextures && s_gl.DeleteTextures &&
                 s_gl.BindTexture && s_gl.TexParameteri && s_gl.TexImage2D && s_gl.PixelStorei && s_gl.ReadPixels;
    return s_gl_ready;
}

void quit_sdl_if_ours() {
    if (s_quit_sdl) SDL_QuitSubSystem(kSubsystems);
}

// Gives the desktop area a window may cover. A valid forced size wins even when the display is 0,
// and is placed at the origin; otherwise an unknown display or an empty rectangle returns false.
bool usable_area(SDL_DisplayID display, SDL_Rect* r) {
    int w = 0, h = 0;
    if (launcher_platform_parse_bounds(psx_env_text("LNG_FORCE_USABLE_BOUNDS"), &w, &h)) {
        *r = SDL_Rect{0, 0, w, h};
        return true;
    }
    return display && SDL_GetDisplayUsableBounds(display, r) && r->w > 0 && r->h > 0;
}

}  // namespace

// ---- window ----

bool launcher_platform_parse_bounds(const char* text, int* w, int* h) {
    if (!text || !text[0]) return false;
    int a = 0, b = 0, n = -1;
    // %n stores the number of characters read and is not counted in sscanf's result, so n stays -1
    // if the text ends early. For "1280x720" n is 8 and text[8] is the terminator; "1280x720p" is
    // refused because a 'p' follows. The outputs are written only after every check has passed.
    if (std::sscanf(text, "%dx%d%n", &a, &b, &n) != 2 || n < 0 || text[n] != '\0' || a <= 0 || b <= 0) return false;
    *w = a;
    *h = b;
    return true;
}

// Shrinks a request that does not leave 64 units free in each direction, using one factor for both
// sides. A request of 1600x1200 in an area of 1024x664 has 960x600 to use: the factors are 0.6 and
// 0.5, the smaller gives 800x600, and the minimum width then raises it to 820x600.
void launcher_platform_fit(int req_w, int req_h, int area_w, int area_h, int* out_w, int* out_h) {
    int w = req_w, h = req_h;
    // An area of at least 65 keeps the space left after the 64 above zero. Smaller areas leave the
    // request as it is.
    if (area_w >= 65 && area_h >= 65 && (req_w > area_w - 64 || req_h > area_h - 64) && req_w > 0 && req_h > 0) {
        const double fx = (double)(area_w - 64) / req_w, fy = (double)(area_h - 64) / req_h;
        const double f = fx < fy ? fx : fy;
        if (f > 0.0 && f < 1.0) {
            w = (int)(req_w * f);
            h = (int)(req_h * f);
            // The minimum of 820x600 applies to a side only where it fits: 884 - 64 = 820 and 664
            // - 64 = 600. It can change the aspect ratio.
            if (area_w >= 884 && w < 820) w = 820;
            if (area_h >= 664 && h < 600) h = 600;
            if (w > area_w - 64) w = area_w - 64;
            if (h > area_h - 64) h = area_h - 64;
        }
    }
    // A very long, thin request can truncate to 0 on one side, for example 10000x1 in a 100x100
    // area. Both sides then go back to the request, as a window needs a positive size.
    if (w <= 0 || h <= 0) {
        w = req_w;
        h = req_h;
    }
    *out_w = w;
    *out_h = h;
}

// Turns a logical size into window units and centres it within the usable area, borders included.
// With scale 1, an area of 1920x1040 at the origin and a top border of 30, a 1280x1000 request has
// 1888x978 available. It becomes 1280x978 with maximise set, at x = 320 and y = 30 + 16 = 46.
LauncherPlacement launcher_platform_place(int req_w, int req_h, float input_scale, const LauncherPlacementArea* a) {
    const float s = input_scale > 0.0f ? input_scale : 1.0f;
    LauncherPlacement out{};
    out.w = (int)(req_w * s);
    out.h = (int)(req_h * s);
    if (!a || !a->usable) return out;  // centred at the wanted size
    // The 16 units per side are scaled and truncated before doubling, so a scale of 1.25 gives 20
    // per side and 40 in all.
    const int margin = 2 * (int)(16 * s);
    const int avail_w = a->w - margin - a->left - a->right;
    const int avail_h = a->h - margin - a->top - a->bottom;
    // Each side is cut on its own, so the aspect ratio may change. If the borders and margin leave
    // no room at all, the size is left alone and the limits on x and y below still hold.
    if (avail_w > 0 && avail_h > 0 && (out.w > avail_w || out.h > avail_h)) {
        out.w = out.w < avail_w ? out.w : avail_w;
        out.h = out.h < avail_h ? out.h : avail_h;
        out.maximise = true;
    }
    out.position = true;
    int half_x = (a->w - a->left - a->right - out.w) / 2;
    if (half_x < 0) half_x = 0;
    out.x = a->x + a->left + half_x;
    out.y = a->y + a->top + (a->h - a->top - a->bottom - out.h) / 2;
    // A window taller than the area would get a negative offset; this keeps its top border inside
    // the area.
    if (out.y < a->y + a->top) out.y = a->y + a->top;
    return out;
}

// Works out the size the interface is laid out in and the factor from that to window units. It
// makes no SDL calls and writes only the size and scale fields of p.
void launcher_platform_metrics(LauncherPlatform* p, int w, int h, int pixel_w, int pixel_h, float display_scale,
                               const char* force_scale) {
    float scale = display_scale > 0.0f ? display_scale : 1.0f;
    if (force_scale && force_scale[0]) {
        char* end = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so an old value
        // would otherwise reject a good number. Trailing text, values of 1 or less and values
        // above 4 leave the display's own scale in force.
        errno = 0;
        const float v = std::strtof(force_scale, &end);
        if (end != force_scale && *end == '\0' && errno == 0 && v > 1.0f && v <= 4.0f) scale = v;
    }
    p->pixel_w = pixel_w;
    p->pixel_h = pixel_h;
    p->logical_w = w;
    p->logical_h = h;
    p->display_scale = scale;
    p->input_scale = 1.0f;
    // Equal window and pixel widths mean that the window is measured in real pixels, so the scale
    // must be divided out here. At 1920x1080 and scale 1.5 the logical size is 1280x720 and
    // input_scale is 1.5. Where the pixel width is larger, the window size is already logical and
    // input_scale stays 1.
    if (scale > 1.0f && w > 0 && pixel_w == w) {
        p->logical_w = (int)(w / scale);
        p->logical_h = (int)(pixel_h / scale);
        // Computed from the truncated width, not copied from scale, so that logical_w times
        // input_scale gives the window width again: 1000 at 1.5 gives 666 and about 1.5015.
        if (p->logical_w > 0) p->input_scale = (float)w / (float)p->logical_w;
    }
}

// Call this after any change of size or display; clearing uses the pixel size stored here.
void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(p->window, &w, &h);
    SDL_GetWindowSizeInPixels(p->window, &pw, &ph);
    launcher_platform_metrics(p, w, h, pw, ph, SDL_GetWindowDisplayScale(p->window), psx_env_text("LNG_FORCE_SCALE"));
}

// Creates the window, then its context, then the GL pointers, and only then measures and places
// the window, because the scale is read from the window itself. Each failure undoes the earlier
// steps in reverse. *p is reset first, so it must not still hold an open window.
bool launcher_platform_open(LauncherPlatform* p, const char* title, int logical_w, int logical_h) {
    if (!p) return false;
    *p = LauncherPlatform{};
    launcher_boot_timing_mark("hkt:platform_open:begin");
    // With SDL_MAIN_HANDLED the program keeps its own main, and SDL has to be told so before it is
    // initialised.
    SDL_SetMainReady();
    // Set before the gamepad subsystem starts, so that it is in place when the drivers are set up.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    // Reference-counted: a host that opened SDL first keeps it.
    if (!SDL_InitSubSystem(kSubsystems)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // These attributes affect only windows and contexts created afterwards, so they must come
    // before SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    int w = logical_w, h = logical_h;
    SDL_Rect area{};
    if (usable_area(SDL_GetPrimaryDisplay(), &area)) {
        p->usable_w = area.w;
        p->usable_h = area.h;
        // A first size only, fitted without regard to scale. The placement below starts again from
        // the logical size once the window's scale is known.
        if (logical_w > 0 && logical_h > 0) launcher_platform_fit(logical_w, logical_h, area.w, area.h, &w, &h);
    }
    p->window = SDL_CreateWindow(title ? title : "Launcher", w, h,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_if_ours();
        return false;
    }
    p->gl = SDL_GL_CreateContext(p->window);
    if (!p->gl) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_sdl_if_ours();
        return false;
    }
    SDL_GL_MakeCurrent(p->window, p->gl);
    SDL_GL_SetSwapInterval(1);
    gl_load();
    launcher_platform_refresh_metrics(p);

    if (logical_w > 0 && logical_h > 0) {
        LauncherPlacementArea a{};
        SDL_Rect r{};
        // Asked again for the window's own display, which need not be the primary one used for the
        // first size.
        a.usable = usable_area(SDL_GetDisplayForWindow(p->window), &r);
        a.x = r.x, a.y = r.y, a.w = r.w, a.h = r.h;
        if (a.usable) SDL_GetWindowBordersSize(p->window, &a.top, &a.left, &a.bottom, &a.right);
        const LauncherPlacement pl = launcher_platform_place(logical_w, logical_h, p->input_scale, &a);
        if (!a.usable) {
            // Without a usable area the window already has the requested size, so it is resized
            // and centred only when the scale calls for a different one.
            if (p->input_scale != 1.0f) {
                SDL_SetWindowSize(p->window, pl.w, pl.h);
                SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
                launcher_platform_refresh_metrics(p);
            }
        } else {
            SDL_SetWindowSize(p->window, pl.w, pl.h);
            SDL_SetWindowPosition(p->window, pl.x, pl.y);
            // The size and position are set first, so they are what the window returns to when it
            // is no longer maximised.
            if (pl.maximise) SDL_MaximizeWindow(p->window);
            // SDL3 may carry out window changes asynchronously. Waiting here lets the refresh
            // below read the new size and not the old one.
            SDL_SyncWindow(p->window);
            launcher_platform_refresh_metrics(p);
        }
    }
    launcher_boot_timing_mark("hkt:platform_open:window+gl_ready");
    return true;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path) {
    if (!p || !p->window || !image_path || !image_path[0]) return;
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_rgba(image_path, &w, &h);
    if (!px) return;
    // The surface borrows px and does not copy it, so the pixels may be freed only after the
    // surface is destroyed.
    if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, px, w * 4)) {
        SDL_SetWindowIcon(p->window, s);
        SDL_DestroySurface(s);
    }
    launcher_image_free(px);
}

void launcher_platform_clear(LauncherPlatform* p, float r, float g, float b, float a) {
    if (!p || !p->gl || !s_gl_ready) return;
    s_gl.Viewport(0, 0, p->pixel_w, p->pixel_h);
    s_gl.ClearColor(r, g, b, a);
    s_gl.Clear(kGlColorBufferBit);
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// Gamepads are closed while SDL is still running, and the context goes before its window. Call
// this once for each successful open: it gives back one subsystem reference, and a failed open has
// already given back its own.
void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    launcher_input_shutdown();
    if (p->gl) SDL_GL_DestroyContext(p->gl);
    if (p->window) SDL_DestroyWindow(p->window);
    *p = LauncherPlatform{};
    s_gl_ready = false;
    quit_sdl_if_ours();
}

void launcher_platform_set_quit_sdl(bool quit) { s_quit_sdl = quit; }

// Reads the current read buffer for the capture (bottom row first).
bool launcher_platform_read_rgb(int w, int h, unsigned char* out) {
    if (!s_gl_ready || w <= 0 || h <= 0 || !out) return false;
    // Rows are packed without padding, so out must hold w * h * 3 bytes. With GL's default
    // alignment of 4, a row 5 pixels wide would take 16 bytes instead of 15.
    s_gl.PixelStorei(kGlPackAlignment, 1);
    s_gl.ReadPixels(0, 0, w, h, kGlRgb, kGlUnsignedByte, out);
    return true;
}

// ---- images and textures ----

namespace {
// Also keeps the byte count well within the int that stb_image takes.
constexpr uint64_t kImageMaxBytes = 64ull << 20;
// Limits a decoded image to 8192 * 8192 * 4 bytes, which is 256 MiB.
constexpr int kImageMaxSide = 8192;
}  // namespace

// Returns RGBA pixels that the caller must release with launcher_image_free. On failure it returns
// null, and whichever of w and h were given are 0.
unsigned char* launcher_image_load_rgba(const char* path, int* w, int* h) {
    if (w) *w = 0;
    if (h) *h = 0;
    if (!path || !path[0] || !w || !h) return nullptr;
    std::vector<uint8_t> bytes;
    std::string err;
    if (!psx::read_regular_file(path, kImageMaxBytes, bytes, err) || bytes.empty()) return nullptr;
    int iw = 0, ih = 0, comp = 0;
    // Reads only the header, so an image with oversized sides is turned away before memory for its
    // pixels is allocated.
    if (!stbi_info_from_memory(bytes.data(), (int)bytes.size(), &iw, &ih, &comp)) return nullptr;
    if (iw <= 0 || ih <= 0 || iw > kImageMaxSide || ih > kImageMaxSide) return nullptr;
    unsigned char* px = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &iw, &ih, &comp, 4);
    if (!px) return nullptr;
    if (iw <= 0 || ih <= 0) {
        stbi_image_free(px);
        return nullptr;
    }
    *w = iw;
    *h = ih;
    return px;
}

void launcher_image_free(unsigned char* pixels) {
    if (pixels) stbi_image_free(pixels);
}

// Makes every pixel close to the top left one transparent, wherever it lies in the image. Each
// channel is compared separately: with a key of 255,0,255 and a tolerance of 8, the colour
// 250,5,255 is cleared but 240,0,255 is kept. Only alpha changes, so the colour values remain.
void launcher_image_colorkey(unsigned char* px, int w, int h, int tolerance) {
    if (!px || w <= 0 || h <= 0) return;
    if (tolerance < 0) tolerance = 0;
    const int kr = px[0], kg = px[1], kb = px[2];
    const size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; i++) {
        unsigned char* q = px + 4 * i;
        if (std::abs(q[0] - kr) <= tolerance && std::abs(q[1] - kg) <= tolerance && std::abs(q[2] - kb) <= tolerance)
            q[3] = 0;
    }
}

namespace {
// Returns an empty texture with id 0 on failure. The pixels still belong to the caller, who may
// free them on return because TexImage2D copies them.
LauncherTexture upload(unsigned char* px, int w, int h) {
    LauncherTexture t{};
    if (!s_gl_ready) return t;
    unsigned id = 0;
    s_gl.GenTextures(1, &id);
    if (!id) return t;
    s_gl.BindTexture(kGlTexture2D, id);
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete.
    s_gl.TexParameteri(kGlTexture2D, kGlTexMinFilter, (int)kGlLinear);
    s_gl.TexParameteri(kGlTexture2D, kGlTexMagFilter, (int)kGlLinear);
    s_gl.TexParameteri(kGlTexture2D, kGlTexWrapS, (int)kGlClampToEdge);
    s_gl.TexParameteri(kGlTexture2D, kGlTexWrapT, (int)kGlClampToEdge);
    // Pixel store settings last as long as the context, so the value is set here and not assumed.
    // An alignment of 8 left by other code would skew images with an odd width.
    s_gl.PixelStorei(kGlUnpackAlignment, 1);
    s_gl.TexImage2D(kGlTexture2D, 0, (int)kGlRgba, w, h, 0, kGlRgba, kGlUnsignedByte, px);
    s_gl.BindTexture(kGlTexture2D, 0);
    return LauncherTexture{id, w, h};
}

LauncherTexture load_texture(const char* path, bool key, int tolerance) {
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return LauncherTexture{};
    if (key) launcher_image_colorkey(px, w, h, tolerance);
    const LauncherTexture t = upload(px, w, h);
    launcher_image_free(px);
    return t;
}
}  // namespace

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, false, 0); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    return load_texture(path, true, tolerance);
}

// Clearing the id makes a second call harmless. After the platform is closed only the id is reset,
// since the texture went with its context.
void launcher_texture_free(LauncherTexture* t) {
    if (!t || !t->id) return;
    if (s_gl_ready) s_gl.DeleteTextures(1, &t->id);
    t->id = 0;
}

// ---- gamepads ----

namespace {
constexpr int kMaxPads = 8;
// Must not exceed 32, because each button takes one bit of the 32-bit mask.
constexpr int kButtons = 26;
constexpr int kAxes = 6;
// A non-null handle marks the slot as taken. has_gyro records that the sensor was switched on here
// and must be switched off again.
struct OpenPad {
    uint32_t id;
    SDL_Gamepad* handle;
    int has_gyro;
};
OpenPad s_open[kMaxPads];

void close_slot(OpenPad& s) {
    if (s.handle) {
        if (s.has_gyro) SDL_SetGamepadSensorEnabled(s.handle, SDL_SENSOR_GYRO, false);
        SDL_CloseGamepad(s.handle);
    }
    s = OpenPad{};
}

// Finds only pads that a poll has opened; id 0 is SDL's invalid id and never matches.
OpenPad* slot_of(uint32_t id) {
    if (!id) return nullptr;
    for (OpenPad& s : s_open)
        if (s.handle && s.id == id) return &s;
    return nullptr;
}
}  // namespace

// Lists the connected pads, opens new ones and closes those that have gone, keeping handles open
// between calls. The result counts listed pads, including any that could not be opened. No events
// are pumped here, so sensor values are only as recent as SDL's last update.
int launcher_input_poll(LauncherPad* out, int max, int enable_gyro) {
    if (!out || max <= 0) return 0;
    if (max > kMaxPads) max = kMaxPads;
    for (int i = 0; i < max; i++) out[i] = LauncherPad{};
    int count = 0;
    // The array must be freed by the caller. A null result counts as no pads, so every open slot
    // is then closed.
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    bool listed[kMaxPads] = {};
    int n = 0;
    for (int i = 0; ids && i < count && n < max; i++) {
        const SDL_JoystickID id = ids[i];
        LauncherPad& pad = out[n++];
        pad.id = id;
        const char* name = SDL_GetGamepadNameForID(id);
        SDL_strlcpy(pad.name, name && name[0] ? name : "Gamepad", sizeof pad.name);
        SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), pad.guid, (int)sizeof pad.guid);
        OpenPad* s = slot_of(id);
        // Tries the first free slot once; a pad that fails to open is tried again on the next
        // poll. Slots of departed pads are released only after this loop, so with all slots taken
        // a new pad waits for a later poll.
        if (!s) {
            for (OpenPad& f : s_open)
                if (!f.handle) {
                    if (SDL_Gamepad* g = SDL_OpenGamepad(id)) {
                        f = OpenPad{id, g, 0};
                        s = &f;
                    }
                    break;
                }
        }
        if (!s) continue;  // listed, not opened (all slots taken or SDL refused)
        // Indexed by slot, not by place in the output, because the closing loop below walks the
        // slots.
        listed[s - s_open] = true;
        if (enable_gyro) {
            if (!s->has_gyro && SDL_GamepadHasSensor(s->handle, SDL_SENSOR_GYRO) &&
                SDL_SetGamepadSensorEnabled(s->handle, SDL_SENSOR_GYRO, true))
                s->has_gyro = 1;
            float g[3];
            // The pad reports a gyro only when a reading was obtained in this poll, not merely
            // when the sensor is on.
            if (s->has_gyro && SDL_GetGamepadSensorData(s->handle, SDL_SENSOR_GYRO, g, 3)) {
                pad.has_gyro = 1;
                pad.gyro_z = g[2];
            }
        } else if (s->has_gyro) {
            SDL_SetGamepadSensorEnabled(s->handle, SDL_SENSOR_GYRO, false);
            s->has_gyro = 0;
        }
    }
    // Every open pad not listed now is gone (or past the caller's max).
    for (int i = 0; i < kMaxPads; i++)
        if (s_open[i].handle && !listed[i]) close_slot(s_open[i]);
    SDL_free(ids);
    return n;
}

// A pad that is not open counts as at rest, so a caller waiting for release does not hang on one
// that was unplugged.
int launcher_input_gamepad_at_rest(uint32_t id) {
    OpenPad* s = slot_of(id);
    if (!s) return 1;
    for (int b = 0; b < kButtons; b++)
        if (SDL_GetGamepadButton(s->handle, (SDL_GamepadButton)b)) return 0;
    for (int a = 0; a < kAxes; a++) {
        const int v = SDL_GetGamepadAxis(s->handle, (SDL_GamepadAxis)a);
        // Leaves room for stick drift: values up to 7999 either way, about 24% of full travel,
        // count as rest, and 8000 does not.
        if (v < -7999 || v > 7999) return 0;
    }
    return 1;
}

// Bit b stands for SDL button number b, so south (0) and start (6) held together give 0x41. A pad
// that is not open gives 0, the same as one with nothing pressed.
uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
    OpenPad* s = slot_of(id);
    if (!s) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < kButtons; b++)
        if (SDL_GetGamepadButton(s->handle, (SDL_GamepadButton)b)) mask |= 1u << b;
    return mask;
}

// Safe to repeat, as empty slots are skipped; a later poll opens the pads again.
void launcher_input_shutdown(void) {
    for (OpenPad& s : s_open) close_slot(s);
}

// ---- file dialogs ----

namespace {
constexpr const char* kRefusal =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

// Runs a dialog into a large buffer, then hands the path on when it fits the
// caller's; a longer one is refused with a line (a cut path names another
// file). 1 picked, 0 cancelled or refused, -1 no dialog.
int pick_into(int result, const std::string& path, char* out, size_t cap) {
    if (result != 1) return result;
    if (path.empty()) return 0;
    // The extra 1 is the terminator, so a cap of 260 takes paths of up to 259 bytes. A refusal
    // leaves out untouched, which is why the callers empty it first.
    if (path.size() + 1 > cap) {
        std::fprintf(stderr, "[launcher] picked path longer than %zu characters refused: %s\n", cap - 1, path.c_str());
        return 0;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

// Builds one filter string, skipping null and empty entries: "*.cue", "" and "*.bin" become
// "*.cue;*.bin".
std::string join_patterns(const char* const* patterns, int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
        if (!patterns[i] || !patterns[i][0]) continue;
        if (!s.empty()) s += ';';
        s += patterns[i];
    }
    return s;
}

int file_dialog(bool save, const char* title, const char* const* patterns, int num_patterns, const char* desc,
                char* out_path, size_t out_cap) {
    std::vector<char> buf(8192);
    char err[256] = "";
    // Kept in a named string because pat holds a pointer into it while the dialog is open.
    const std::string pats = patterns && num_patterns > 0 ? join_patterns(patterns, num_patterns) : std::string();
    const char* labels[1] = {desc && desc[0] ? desc : "Files"};
    const char* pat[1] = {pats.c_str()};
    const int n = pats.empty() ? 0 : 1;
    const int r = save ? psx_platform_save_file_dialog(title, labels, pat, n, buf.data(), buf.size(), err, sizeof err)
                       : psx_platform_open_file_dialog(title, labels, pat, n, buf.data(), buf.size(), err, sizeof err);
    if (r < 0) std::fprintf(stderr, "[launcher] no file dialog: %s\n", err);
    return pick_into(r, r == 1 ? std::string(buf.data()) : std::string(), out_path, out_cap);
}
}  // namespace

// Rules out only the drivers that show nothing on screen. A true result does not promise a dialog;
// that failure appears as -1 from the launcher_try_ calls.
bool launcher_native_file_picker_available(void) {
    const char* drv = SDL_GetCurrentVideoDriver();
    if (!drv) drv = std::getenv("SDL_VIDEO_DRIVER");  // the driver SDL would pick, read now
    return !(drv && (SDL_strcasecmp(drv, "offscreen") == 0 || SDL_strcasecmp(drv, "dummy") == 0));
}

// No patterns means that any path is accepted. Otherwise only "*", "*.*" and "*.ext" are
// understood, and an entry of another form never matches.
bool launcher_pick_matches(const char* path, const char* const* patterns, int num_patterns) {
    if (!patterns || num_patterns <= 0) return true;
    if (!path) return false;
    // Only the part after the last separator is searched for a dot, so "games.v2/disc" has no
    // extension.
    const char* name = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\') name = c + 1;
    const char* dot = std::strrchr(name, '.');
    for (int i = 0; i < num_patterns; i++) {
        const char* p = patterns[i];
        if (!p) continue;
        if (!std::strcmp(p, "*") || !std::strcmp(p, "*.*")) return true;
        // Compares the text after the last dot without regard to case: "DISC.CUE" matches "*.cue",
        // while "a.tar.gz" matches "*.gz" but not "*.tar.gz".
        if (p[0] == '*' && p[1] == '.' && p[2] && dot && SDL_strcasecmp(dot + 1, p + 2) == 0) return true;
    }
    return false;
}

// No patterns are passed, so the type of file is not checked here. False covers both a cancelled
// and an unavailable dialog.
bool launcher_pick_rom(char* out_path, size_t out_cap) {
    if (!out_path || out_cap == 0) return false;
    out_path[0] = '\0';
    return file_dialog(false, "Select game file", nullptr, 0, nullptr, out_path, out_cap) == 1;
}

// Returns 1 for a pick, 0 when cancelled or refused, and -1 when there is no dialog or no output
// buffer.
int launcher_try_pick_folder(const char* title, char* out_path, size_t out_cap) {
    if (!out_path || out_cap == 0) return -1;
    out_path[0] = '\0';
    std::vector<char> buf(8192);
    char err[256] = "";
    const int r = psx_platform_folder_dialog(title ? title : "Select folder", buf.data(), buf.size(), err, sizeof err);
    if (r < 0) std::fprintf(stderr, "[launcher] no folder dialog: %s\n", err);
    return pick_into(r, r == 1 ? std::string(buf.data()) : std::string(), out_path, out_cap);
}

bool launcher_pick_folder(const char* title, char* out_path, size_t out_cap) {
    return launcher_try_pick_folder(title, out_path, out_cap) == 1;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                           char* out_path, size_t out_cap) {
    if (!out_path || out_cap == 0) return -1;
    out_path[0] = '\0';
    const char* t = title ? title : "Select file";
    const int r = file_dialog(false, t, patterns, num_patterns, desc, out_path, out_cap);
    if (r != 1) return r;
    // The dialog's filter is a hint only: the pick is judged here.
    if (!launcher_pick_matches(out_path, patterns, num_patterns)) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, t, kRefusal, nullptr);
        // The dialog had already written the path, so it is wiped to keep a refused file from
        // being used.
        out_path[0] = '\0';
        return 0;
    }
    return 1;
}

bool launcher_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                        char* out_path, size_t out_cap) {
    return launcher_try_pick_file(title, patterns, num_patterns, desc, out_path, out_cap) == 1;
}

// Unlike opening, the chosen name is not checked against the patterns, and no extension is added
// here.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                                char* out_path, size_t out_cap) {
    if (!out_path || out_cap == 0) return -1;
    out_path[0] = '\0';
    return file_dialog(true, title ? title : "Save file", patterns, num_patterns, desc, out_path, out_cap);
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                             char* out_path, size_t out_cap) {
    return launcher_try_pick_save_file(title, patterns, num_patterns, desc, out_path, out_cap) == 1;
}
