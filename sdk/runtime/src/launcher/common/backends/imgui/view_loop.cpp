// The launcher's view loop: the Dear ImGui context over the launcher window,
// its pictures and fonts, the event routing (to ImGui, or to the binding
// stores while a capture is armed) and one frame per event or 16 ms.
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_backend.h"
#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_debug.h"
#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher/recomp_launcher.h"
#include "imgui_impl_opengl3.h"
#include "imgui_internal.h"
#include "imgui_impl_opengl3_loader.h"
#include "imgui_impl_sdl3.h"
#include "brevian/launcher/launcher_emoji_sprites.h"
#include "views_internal.h"
#include "views_pages_extra.h"

namespace lv {

// The theme is borrowed, not owned: it points at the caller's theme, or at the static fallback,
// from the start of launcher_backend_run until its teardown sets it back to null.
const LauncherTheme* g_th = nullptr;
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_memcard;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
LauncherTexture g_cart[5];
// Only the first g_pad_count entries count. The loop refreshes them once per pass, and the last
// snapshot is read again after the loop, when a launch is prepared.
LauncherPad g_pads[8];
int g_pad_count = 0;
// Stays false until a gamepad or joystick button press arrives outside a capture; until then the
// pad cannot move the ImGui focus.
bool s_pad_nav_armed = false;
// Negative means that no automap is running; 0 or more makes automap_in_progress true, which turns
// gamepad navigation off.
int s_automap_i = -1;
int s_automap_player = -1;
// Counts the frames that reach the renderer. A first pass that is thrown away to add fonts is not
// counted, so it does not use up a smoke frame.
int g_frames_drawn = 0;
bool g_first_frame_redrawn = false;
// The capture code reads live pad state through these two pointers alone, so replacing them
// redirects the event path and the per-frame polling together.
uint32_t (*g_pad_button_mask)(uint32_t) = launcher_input_gamepad_button_mask;
int (*g_pad_at_rest)(uint32_t) = launcher_input_gamepad_at_rest;

namespace {

ImFont* g_emoji_font = nullptr;

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }
bool is_profile(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
// SDL scancodes 224 to 231 are the left and right Ctrl, Shift, Alt and GUI keys. Hotkey capture
// passes over them, so that Ctrl+F5 is stored as F5 with a modifier and not as Ctrl.
bool is_modifier_scancode(int sc) { return sc >= 224 && sc <= 231; }

// The pad a pad capture listens to (0: any).
uint32_t wanted_pad(const LauncherModel* m) {
    const int p = m->cfg_player < 0 ? 0 : (m->cfg_player > 7 ? 7 : m->cfg_player);
    // An assigned pad id wins. Failing that, a player whose source is 2 is matched by stored GUID
    // against the pads of the last poll; of two pads with the same GUID the first is taken.
    if (m->player_pad_id[p]) return m->player_pad_id[p];
    if (m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0]) {
        for (int i = 0; i < g_pad_count; i++)
            if (std::strcmp(g_pads[i].guid, m->s.player_gamepad_guid[p]) == 0) return g_pads[i].id;
    }
    return 0;
}

// After a stored binding: on to the next input of "Map All", else done.
void after_stored(LauncherModel* m) {
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// SDL_Event is a union, so the type decides which member may be read; other event types give 0.
uint32_t event_pad(const SDL_Event& e) {
    switch (e.type) {
        case SDL_EVENT_GAMEPAD_AXIS_MOTION: return e.gaxis.which;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        case SDL_EVENT_GAMEPAD_BUTTON_UP: return e.gbutton.which;
        default: return 0;
    }
}

// Turns one pad event into a stored binding. Events are filtered by pad, by the release wait and
// by the kind of input the profile accepts; a refused event leaves the capture armed.
void pad_capture(LauncherModel* m, const SDL_Event& e) {
    const bool pad_event = e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION || e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN ||
                           e.type == SDL_EVENT_GAMEPAD_BUTTON_UP;
    if (!pad_event) return;
    const uint32_t want = wanted_pad(m);
    // Without a known pad the psx and n64 profiles store nothing, while other profiles accept the
    // first pad that sends a usable event.
    if (!want && (is_psx(m) || is_profile(m, "n64"))) return;
    const uint32_t from = event_pad(e);
    if (want && from != want) return;
    // Between two inputs of "Map All" the pad must come to rest first, or a button still held or a
    // stick swinging back would fill the next input. The event that finds the pad at rest is
    // dropped as well.
    if (m->map_all_wait_release) {
        if (g_pad_at_rest(from)) m->map_all_wait_release = false;
        return;
    }
    const int player = m->cfg_player + 1;
    if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        const int v = e.gaxis.value;
        // Axis values run from -32768 to 32767, so about 61 percent of the travel is needed: 19999
        // is ignored, 20000 counts. This keeps drift and light touches from being bound.
        if (v > -20000 && v < 20000) return;
        const int axis = e.gaxis.axis;
        // SDL axes 0 to 3 are the two sticks. On psx they may only fill inputs 16 to 23, whereas
        // the trigger axes 4 and 5 can be bound to other inputs too.
        if (is_psx(m) && axis <= 3 && (m->capture_btn < 16 || m->capture_btn > 23)) return;
        // Kind 2 stores an axis with its direction, kind 1 below a button. Axis 0 at -25000 is
        // stored as 2, 0, -1.
        launcher_binds_set_pad_button(m, player, m->capture_btn, 2, axis, v > 0 ? 1 : -1);
        after_stored(m);
    } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        const int b = e.gbutton.button;
        if (is_psx(m)) {
            // SDL numbers the d-pad 11 to 14 as up, down, left, right. On psx, inputs 0 to 3
            // accept just their own direction, so input 2 takes button 13 alone, and other inputs
            // refuse the d-pad altogether.
            if (m->capture_btn >= 0 && m->capture_btn <= 3) {
                if (b != 11 + m->capture_btn) return;
            } else if (b >= 11 && b <= 14) {
                return;
            }
        }
        launcher_binds_set_pad_button(m, player, m->capture_btn, 1, b, 0);
        after_stored(m);
    }
}

}  // namespace

// While this is true, handle_event keeps events away from ImGui and the loop switches gamepad
// navigation off.
bool any_capture(const LauncherModel* m) { return m->capturing || m->hk_capturing || m->camera_capturing; }
bool automap_in_progress(void) { return s_automap_i >= 0; }

// Packs a pad event into one number, with 0 for nothing usable. A single button gives b + 1, an
// axis 100 + 2 * axis plus 1 for the positive side, and several held buttons their mask + 1000.
// Axis 1 pushed negative gives 102; buttons 0 and 1 together give mask 3, hence 1003.
int assist_pad_code(const SDL_Event& e) {
    if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        const int v = e.gaxis.value;
        if (v > -20000 && v < 20000) return 0;
        return 100 + 2 * e.gaxis.axis + (v > 0 ? 1 : 0);
    }
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        const int b = e.gbutton.button;
        uint32_t mask = g_pad_button_mask(e.gbutton.which);
        // The button of this event is added in case the polled mask does not show it yet. The
        // bound matters, because shifting a 32-bit value by 32 or more is undefined.
        if (b < 32) mask |= 1u << b;
        int bits = 0;
        // Each round clears the lowest set bit, so the loop runs once per held button.
        for (uint32_t x = mask; x; x &= x - 1) bits++;
        if (bits > 1) return static_cast<int>(mask) + 1000;
        // Select pressed alone gives no code, which leaves the capture open; if it is held while
        // another button goes down, both bits are in the mask and the combination is returned.
        if (std::strcmp(settings_pad_button_label(b), "select") == 0) return 0;
        return b + 1;
    }
    return 0;
}

// Routes an event to the one capture it belongs to: Escape first, then camera, hotkey, and last
// the button capture for keyboard, mouse or pad. Each branch returns, so an event can fill one
// binding at most.
void try_capture(LauncherModel* m, const SDL_Event& e) {
    const bool key_down = e.type == SDL_EVENT_KEY_DOWN;
    // Because Escape is tested before the captures, it ends whichever one is armed and cannot
    // itself be bound here.
    if (key_down && e.key.key == SDLK_ESCAPE) {
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (m->camera_capturing) {
        if (key_down) {
            launcher_binds_set_camera(m, m->capture_camera, static_cast<int>(e.key.scancode));
            launcher_model_cancel_camera_capture(m);
        }
        return;
    }
    // A button capture takes precedence if both flags are set. Hotkeys store the keycode and
    // modifier state, unlike the camera and button bindings, which store the scancode, the
    // physical key position.
    if (m->hk_capturing && !m->capturing) {
        if (key_down && !is_modifier_scancode(static_cast<int>(e.key.scancode))) {
            launcher_binds_set_hotkey(m, static_cast<int>(m->capture_hk), static_cast<int32_t>(e.key.key),
                                      static_cast<uint16_t>(e.key.mod));
            launcher_model_cancel_hk_capture(m);
        }
        return;
    }
    if (!m->capturing) return;
    const int player = m->cfg_player + 1;
    const int per_input = m->profile ? m->profile->controller.binds_per_input : 1;
    if (!m->capture_pad) {
        if (key_down) {
            // A held key keeps sending key-down events; without this test one long press would run
            // through several inputs of "Map All".
            if (m->map_all_active && e.key.repeat) return;
            const int sc = static_cast<int>(e.key.scancode);
            // In assist mode the key goes to the model instead of the binding store, and
            // after_stored is not called.
            if (m->capture_assist) {
                launcher_model_set_captured_key(m, sc);
                return;
            }
            if (per_input >= 2) {
                if (is_psx(m))
                    launcher_binds_set_button_slot(m, player, m->capture_btn, m->capture_slot, sc);
                else
                    launcher_binds_set_field(m, player, m->capture_btn, m->capture_slot, 1, sc);
            } else {
                launcher_binds_set_button(m, player, m->capture_btn, sc);
            }
            after_stored(m);
        } else if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
            // Mouse buttons can be bound only in profiles with two or more binds per input, and
            // clicks are dropped until capture_mouse_armed is set.
            if (per_input < 2 || !m->capture_mouse_armed) return;
            const int b = e.button.button;
            if (b < 1 || b > 5) return;
            // Mouse buttons share the number space of the keys. SDL scancodes lie below 512, so
            // left to X2 become 513 to 517 without clashing with a key.
            launcher_binds_set_button_slot(m, player, m->capture_btn, m->capture_slot, 512 + b);
            after_stored(m);
        }
        return;
    }
    if (m->capture_assist) {
        // A zero code, such as a small stick movement or a button release, leaves the capture
        // armed for the next event.
        const int code = assist_pad_code(e);
        if (code) {
            launcher_model_set_captured_pad(m, code);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    pad_capture(m, e);
}

// A null path becomes an empty string, and backslashes become slashes so that later tests need to
// know one separator.
std::string normalized_path(const char* path) {
    std::string s = path ? path : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string asset(const char* rel) {
    std::string p = normalized_path(rel);
    // Setting bit 0x20 lowers an ASCII letter, so one range covers both cases. "C:\img\a.tga"
    // arrives here as "C:/img/a.tga" and is absolute; "C:a.tga" has no slash after the colon and
    // is joined to the base path.
    const bool absolute = (!p.empty() && p[0] == '/') ||
                          (p.size() >= 3 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' && p[2] == '/');
    if (absolute) return p;
    // SDL_GetBasePath can return null; the base is then empty, no slash is added, and the path
    // stays relative to the working directory.
    std::string base = normalized_path(SDL_GetBasePath());
    if (!base.empty() && base.back() != '/') base += '/';
    return base + p;
}

// Tells whether the video driver reports a desktop-wide mouse position that can be turned into a
// window position. Names are compared by prefix and case; Wayland is not listed, so it gives
// false.
bool global_mouse_driver(const char* name) {
    static const char* const k[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};
    if (!name) return false;
    for (const char* d : k)
        if (std::strncmp(name, d, std::strlen(d)) == 0) return true;
    return false;
}

// Starts from a fresh dark style and replaces the whole ImGui style, so repeated calls do not add
// up. Style changes made elsewhere are lost whenever apply_scale runs.
void apply_style(const LauncherTheme& th) {
    ImGuiStyle st;
    ImGui::StyleColorsDark(&st);
    st.WindowPadding = ImVec2(th.spacing_lg, th.spacing_lg);
    st.WindowRounding = st.ChildRounding = th.radius_lg;
    st.FrameRounding = st.GrabRounding = th.radius_sm;
    st.FramePadding = ImVec2(th.spacing_md, th.spacing_sm);
    st.ItemSpacing = ImVec2(th.spacing_md, th.spacing_sm);
    st.ChildBorderSize = st.FrameBorderSize = 1.0f;
    ImVec4* c = st.Colors;
    c[ImGuiCol_Text] = col(th.text);
    c[ImGuiCol_TextDisabled] = col(th.text_muted);
    c[ImGuiCol_WindowBg] = col(th.background);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(th.panel);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = col(th.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(th.control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = col(th.control_hovered);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = col(th.accent);
    c[ImGuiCol_TextLink] = col(th.accent2);
    c[ImGuiCol_NavCursor] = col(th.focus_ring);
    // A modal dims the frame behind it towards the background, not towards
    // grey: the launcher is dark throughout.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(th.background.r, th.background.g, th.background.b, 0.7f);
    ImGui::GetStyle() = st;
}

// Searches the lookup tables of the baked fonts for a character that was requested and not found.
// The tables fill as text is laid out, so the answer is meaningful only after the frame has been
// drawn and before the atlas is cleared.
bool glyph_missing(void) {
    const ImFontAtlasBuilder* b = ImGui::GetIO().Fonts->Builder;
    if (!b) return false;
    constexpr ImU16 kNotFound = 0xFFFE;  // the atlas's "not found" index
    for (int i = 0; i < b->BakedPool.Size; i++)
        for (const ImU16 v : b->BakedPool[i].IndexLookup)
            if (v == kNotFound) return true;
    return false;
}

namespace {

// The first of the shipped file and the Debian package's file that opens.
std::string font_path(const char* shipped, const char* system) {
    const std::string a = asset(shipped);
    struct stat st {};
    if (stat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return a;
    if (stat(system, &st) == 0 && S_ISREG(st.st_mode)) return system;
    // An empty result is a valid outcome: apply_scale then uses ImGui's built-in font for the
    // body, or leaves the fallback out.
    return std::string();
}

// Merge mode adds the glyphs to the font added last, so the body font must already be in the
// atlas.
void merge_font_if_present(const std::string& path, float size, float density, const ImWchar* ranges) {
    if (path.empty() || !ranges) return;
    ImFontConfig cfg;
    cfg.MergeMode = true;
    cfg.PixelSnapH = true;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.RasterizerDensity = density > 0 ? density : 1.0f;
    ImGui::GetIO().Fonts->AddFontFromFileTTF(path.c_str(), size, &cfg, ranges);
}

struct Fonts {
    std::string body, jp, symbols, emoji;
};

// Builds the fonts for a display scale: the body font, then (with merged)
// the Japanese, symbol and emoji fallback fonts merged into it, then the
// colour-emoji sprites.
void apply_scale(const Fonts& f, const LauncherTheme& th, float display_scale, bool before_first_present,
                 bool merged) {
    ImGuiIO& io = ImGui::GetIO();
    // Clearing destroys the existing fonts, so ImFont pointers from an earlier build are invalid
    // afterwards. This must run outside the span from NewFrame to the use of the draw data.
    io.Fonts->Clear();
    const float density = display_scale > 0 ? display_scale : 1.0f;
    // Ranges are inclusive pairs ended by 0. The arrays are static because the atlas keeps the
    // pointer after this function returns.
    static const ImWchar body_ranges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    // Density sharpens the glyph bitmaps without changing the layout: a 16-unit font at scale 2
    // still measures 16 units but is rasterised at 32 pixels.
    cfg.RasterizerDensity = density;
    ImFont* body = nullptr;
    if (!f.body.empty()) body = io.Fonts->AddFontFromFileTTF(f.body.c_str(), th.font_body, &cfg, body_ranges);
    // A missing or unreadable file falls back to the built-in font, so there is a font for the
    // merges and the emoji sprites below.
    if (!body) {
        ImFontConfig d = cfg;
        d.SizePixels = th.font_body;
        body = io.Fonts->AddFontDefault(&d);
    }
    // When several merged fonts have the same character the earlier one supplies it, so the order
    // is body, Japanese, symbols, emoji.
    if (merged && !f.jp.empty()) {
        ImFontConfig j = cfg;
        j.MergeMode = true;
        io.Fonts->AddFontFromFileTTF(f.jp.c_str(), th.font_body, &j, io.Fonts->GetGlyphRangesJapanese());
    }
    static const ImWchar sym_ranges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                         0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    // These code points lie above 0xFFFF, so the table compiles only with ImGui's 32-bit ImWchar.
    static const ImWchar emoji_ranges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
    if (merged) {
        merge_font_if_present(f.symbols, th.font_body, density, sym_ranges);
        merge_font_if_present(f.emoji, th.font_body, density, emoji_ranges);
    }
    g_emoji_font = body;
    // Has to follow each rebuild, since the clear above discarded the old atlas contents and body
    // is a new pointer.
    emoji_atlas_reserve(body, th.font_body);
    apply_style(th);
    if (before_first_present) launcher_boot_timing_mark("hkt:fonts_built");
}

// Byte 16 of the 18-byte TGA header is the pixel depth. A 32-bit picture has its own alpha and is
// loaded as it is; other depths, and files too short or missing, go to the colour-key loader. The
// byte count is tested first because hdr is otherwise uninitialised.
LauncherTexture load_pad_picture(const std::string& path) {
    unsigned char hdr[18];
    size_t got = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(hdr, 1, sizeof hdr, f);
        std::fclose(f);
    }
    if (got == sizeof hdr && hdr[16] == 32) return launcher_texture_load(path.c_str());
    return launcher_texture_load_colorkey(path.c_str(), 24);
}

std::string img(const char* name) { return asset((std::string("assets/img/") + name).c_str()); }

void load_textures(const LauncherModel* m) {
    const SystemProfile* pr = m->profile;
    // The temporary strings from asset live until the end of the full expression, so the c_str
    // pointer stays valid during the load.
    g_boxart = launcher_texture_load(
        m->boxart_path && m->boxart_path[0] ? asset(m->boxart_path).c_str() : asset("assets/img/boxart.tga").c_str());
    g_pad = load_pad_picture(img(pr && pr->controller.image ? pr->controller.image : "pad.tga"));
    if (pr && pr->controller.image_analog) g_pad_analog = load_pad_picture(img(pr->controller.image_analog));
    if (pr && pr->controller.image_digital) g_pad_digital = load_pad_picture(img(pr->controller.image_digital));
    // Three cases: no profile or a null brand loads the default mark, an empty brand loads none,
    // and other names load that picture.
    const char* brand = pr ? pr->brand : nullptr;
    if (!brand)
        g_brand = launcher_texture_load(img("brand_mark.tga").c_str());
    else if (brand[0])
        g_brand = launcher_texture_load(img(brand).c_str());
    if (pr && pr->wordmark_image && pr->wordmark_image[0]) g_wordmark = launcher_texture_load(img(pr->wordmark_image).c_str());
    if (m->tpak_slots > 0) {
        static const char* const carts[] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                            "cart_green.tga"};
        for (int i = 0; i < 5; i++) g_cart[i] = launcher_texture_load(img(carts[i]).c_str());
    }
    g_verdict_ok = launcher_texture_load(img("verdict_ok.tga").c_str());
    g_verdict_warn = launcher_texture_load(img("verdict_warn.tga").c_str());
    g_verdict_bad = launcher_texture_load(img("verdict_bad.tga").c_str());
    g_verdict_none = launcher_texture_load(img("verdict_none.tga").c_str());
    g_memcard = launcher_texture_load(img("memcard.tga").c_str());
    emoji_load_flag_sheet();
}

// A texture global added to load_textures must be added to this list too, or it leaks. Resetting
// each entry lets a later run start without stale ids, and the GL context must still be current
// here.
void free_textures(void) {
    LauncherTexture* all[] = {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_verdict_ok, &g_verdict_warn,
                              &g_verdict_bad, &g_verdict_none, &g_memcard, &g_wordmark, &g_cart[0], &g_cart[1],
                              &g_cart[2], &g_cart[3], &g_cart[4]};
    for (LauncherTexture* t : all) {
        if (t->id) launcher_texture_free(t);
        *t = LauncherTexture{};
    }
}

// Converts window coordinates to the logical units of the layout: at scale 1.5, x 300 becomes 200.
// For the wheel just the pointer position changes, not the scroll amount. A scale of 0 or less is
// left alone, which avoids a division by zero.
void scale_mouse_event(const LauncherPlatform* p, SDL_Event* e) {
    const float s = p->input_scale;
    if (s == 1.0f || s <= 0.0f) return;
    switch (e->type) {
        case SDL_EVENT_MOUSE_MOTION:
            e->motion.x /= s;
            e->motion.y /= s;
            e->motion.xrel /= s;
            e->motion.yrel /= s;
            break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
            e->button.x /= s;
            e->button.y /= s;
            break;
        case SDL_EVENT_MOUSE_WHEEL:
            e->wheel.mouse_x /= s;
            e->wheel.mouse_y /= s;
            break;
        default: break;
    }
}

// Closing the window works even during a capture, because the quit test comes before the capture
// takes the event.
void handle_event(LauncherPlatform* p, LauncherModel* m, SDL_Event* e) {
    scale_mouse_event(p, e);
    if (e->type == SDL_EVENT_QUIT || e->type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) p->should_quit = true;
    if (any_capture(m)) {
        try_capture(m, *e);
        return;
    }
    if (e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e->type == SDL_EVENT_JOYSTICK_BUTTON_DOWN) s_pad_nav_armed = true;
    ImGui_ImplSDL3_ProcessEvent(e);
}

// Completes what pad_capture cannot do from events alone. A psx d-pad direction already held when
// its capture opens sends no new press, so the button state is polled each frame and bound from
// there.
void held_dpad_completion(LauncherModel* m) {
    if (!m->capturing || !m->capture_pad) return;
    const int p = m->cfg_player < 0 ? 0 : (m->cfg_player > 7 ? 7 : m->cfg_player);
    const uint32_t pad = m->player_pad_id[p];
    // A pad at rest may send no further events, so the release wait is ended here as well. The
    // return delays the next binding until a later event or frame.
    if (m->map_all_wait_release) {
        if (pad && g_pad_at_rest(pad)) m->map_all_wait_release = false;
        return;
    }
    if (!is_psx(m) || !pad || m->capture_btn < 0 || m->capture_btn > 3 || m->capture_assist) return;
    static const int kDpad[4] = {11, 12, 13, 14};
    const int want = kDpad[m->capture_btn];
    if (g_pad_button_mask(pad) & (1u << want)) {
        launcher_binds_set_pad_button(m, m->cfg_player + 1, m->capture_btn, 1, want, 0);
        after_stored(m);
    }
}

// Must run after ImGui_ImplSDL3_NewFrame, which writes the display size in window units, and
// before ImGui::NewFrame, which reads it.
void apply_logical_display(const LauncherPlatform* p) {
    if (!p->window || p->input_scale == 1.0f || p->logical_w <= 0 || p->logical_h <= 0) return;
    ImGuiIO& io = ImGui::GetIO();
    // The SDL3 back end also reports a zero size for a minimised window; without this case the
    // logical size would overwrite it.
    if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0, 0);
        return;
    }
    io.DisplaySize = ImVec2(static_cast<float>(p->logical_w), static_cast<float>(p->logical_h));
    io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
    // The back end may have queued an unscaled global mouse position this frame, so the scaled one
    // is queued after it and wins. With the pointer at 900, the window at 300 and scale 1.5, x
    // becomes 400.
    if (global_mouse_driver(SDL_GetCurrentVideoDriver()) && SDL_GetKeyboardFocus() == p->window) {
        float gx = 0, gy = 0;
        int wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(p->window, &wx, &wy);
        io.AddMousePosEvent((gx - wx) / p->input_scale, (gy - wy) / p->input_scale);
    }
}

}  // namespace
}  // namespace lv

using namespace lv;

bool launcher_backend_wants_window(void) {
    // A run without a screen never waits in a window nobody can see or use:
    // the headless switch, or a video driver that shows nothing with no
    // script or frame limit to end the run.
    if (psx_env_text("PSX_HEADLESS")) return false;
    const char* drv = psx_env_text("SDL_VIDEO_DRIVER");
    const bool invisible = drv && (std::strcmp(drv, "offscreen") == 0 || std::strcmp(drv, "dummy") == 0);
    if (!invisible) return true;
    const char* script = psx_env_text("LNG_SCRIPT");
    const char* smoke = psx_env_text("LNG_SMOKE_FRAMES");
    // A limit of 0 or text that is not a number does not count, since atoi gives 0 and the loop
    // treats that as no limit.
    return (script && script[0]) || (smoke && std::atoi(smoke) > 0);
}

const char* launcher_backend_name(void) { return "Dear ImGui"; }

// Runs the launcher until an action is chosen or the platform asks to quit, and creates and
// destroys the ImGui context within the call. The platform must be non-null with its window and GL
// context ready; a null model returns quit before anything is created, and a null theme selects
// the fallback.
LngAction launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* th) {
    if (!m) return LNG_ACTION_QUIT;
    static const LauncherTheme kFallback = launcher_theme_by_name(nullptr);
    const LauncherTheme& theme = th ? *th : kFallback;
    launcher_boot_timing_mark("hkt:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Without a file name ImGui neither reads nor writes its ini file.
    io.IniFilename = nullptr;
    // These are globals, so a second run would otherwise inherit the values of the first.
    s_pad_nav_armed = false;
    g_frames_drawn = 0;
    g_first_frame_redrawn = false;
    if (const char* nav = psx_env_text("LNG_NAV_ALWAYS"); nav && nav[0] == '1') io.ConfigNavCursorVisibleAlways = true;
    g_th = &theme;
    ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl);
    // The GL entry points come from SDL, which knows whether the context is
    // EGL or GLX; the back end's own guess can pick the other one.
    imgl3wInit2(reinterpret_cast<GL3WGetProcAddressProc>(SDL_GL_GetProcAddress));
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("hkt:imgui_gl_ready");
    load_textures(m);
    launcher_boot_timing_mark("hkt:textures_loaded");
    Fonts fonts;
    fonts.body = font_path("assets/fonts/LatoLatin-Regular.ttf", "/usr/share/fonts/truetype/lato/Lato-Regular.ttf");
    fonts.jp = font_path("assets/fonts/NotoSansJP-Subset.ttf", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
    fonts.symbols = font_path("assets/fonts/NotoSansSymbols2-Regular.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    fonts.emoji = font_path("assets/fonts/OpenMoji-black-glyf.ttf", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf");
    launcher_debug_init();
    layout_dump_register();
    m->screen_usable_w = p->usable_w;
    m->screen_usable_h = p->usable_h;
    const char* smoke_text = psx_env_text("LNG_SMOKE_FRAMES");
    const int smoke = smoke_text ? std::atoi(smoke_text) : 0;

    // No real scale is negative, so the first pass builds the fonts before a frame begins.
    float applied_scale = -1.0f;
    bool presented = false;
    // The first frame is drawn with the body font alone: the merged fonts
    // are large files, read once the window is showing. A first frame that
    // asked for a character the body font lacks is drawn again with them
    // before it is shown, so the window never shows a missing character.
    bool fonts_merged = false;
    // A model that arrives with an action already set skips the loop, but the teardown below still
    // runs.
    if (m->action == LNG_ACTION_NONE) {
        while (!p->should_quit) {
            if (recomp_launcher_quit_requested()) {
                p->should_quit = true;
                break;
            }
            // Tested before drawing: with a limit of 3, the pass after the third frame ends the
            // run.
            if (smoke > 0 && g_frames_drawn >= smoke) {
                m->action = LNG_ACTION_QUIT;
                break;
            }
            SDL_Event e;
            // The first frame is drawn at once; after it the loop waits up
            // to 16 ms for input.
            if (presented ? SDL_WaitEventTimeout(&e, 16) : SDL_PollEvent(&e)) {
                // The rest of the queue is drained too, so a burst of mouse motion costs one frame
                // and not one per event.
                handle_event(p, m, &e);
                while (SDL_PollEvent(&e)) handle_event(p, m, &e);
            }
            launcher_platform_refresh_metrics(p);
            // Fonts are rebuilt when the scale changes, when the emoji atlas asks for it, or on
            // the pass after the first present, when the merged fonts are still absent. Metrics
            // are refreshed just before, so a scale change takes effect in this frame.
            if (p->display_scale != applied_scale || emoji_atlas_dirty() || (presented && !fonts_merged)) {
                apply_scale(fonts, theme, p->display_scale, !presented, presented);
                applied_scale = p->display_scale;
                fonts_merged = presented;
            }
            // The limit of 8 is the length of g_pads. Polling comes before the binding calls and
            // held_dpad_completion, which rely on current pads.
            g_pad_count = launcher_input_poll(g_pads, 8, m->has_gyro_controls ? 1 : 0);
            launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
            launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
            held_dpad_completion(m);

            ImGui_ImplOpenGL3_NewFrame();
            // Decided anew each frame and before ImGui::NewFrame reads the flag, so that a press
            // meant for a binding does not also move the focus.
            if (!any_capture(m) && !automap_in_progress() && s_pad_nav_armed)
                io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
            else
                io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
            ImGui_ImplSDL3_NewFrame();
            apply_logical_display(p);
            layout_dump_frame_begin();
            ImGui::NewFrame();
            draw_ui(m, theme, p->logical_w, p->logical_h);
            ImGui::Render();
            // Render has finished, so the atlas may be rebuilt. The continue throws this draw data
            // away before anything is cleared or presented, and the next pass draws at once
            // because presented is still false.
            if (!presented && !fonts_merged && glyph_missing()) {
                apply_scale(fonts, theme, p->display_scale, false, true);
                fonts_merged = true;
                g_first_frame_redrawn = true;
                launcher_boot_timing_mark("hkt:first_frame_again_with_merged_fonts");
                continue;
            }
            launcher_platform_clear(p, theme.background.r, theme.background.g, theme.background.b, 1.0f);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            g_frames_drawn++;
            // Runs between drawing and presenting, while the finished frame is still in the back
            // buffer.
            launcher_debug_step(p, m);
            launcher_platform_present(p);
            if (!presented) {
                presented = true;
                launcher_boot_timing_mark("hkt:first_swap");
                emoji_log_backend_once();
            }
            // Tested after presenting, so the frame in which the action was chosen still appears.
            if (m->action != LNG_ACTION_NONE) break;
        }
    }

    launcher_input_shutdown();
    // Textures go first, while GL is still in use, and both back ends shut down before the context
    // that holds their state is destroyed.
    free_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    g_th = nullptr;
    // A loop ended by should_quit leaves no action, so the caller is given quit instead of none.
    if (m->action == LNG_ACTION_NONE) m->action = LNG_ACTION_QUIT;
    // Uses the pad snapshot of the last poll, which remains in g_pads although the input system
    // has already been shut down.
    if (m->action == LNG_ACTION_LAUNCH || m->action == LNG_ACTION_RELAUNCH)
        launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    return m->action;
}
