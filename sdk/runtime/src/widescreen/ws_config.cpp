// Widescreen engine: configuration record and setters, per-frame engagement
// and 4:3 presentation, native-wide geometry (offset, presented width,
// split-screen layout), the back end's wide target, the ordering-table rank
// and the debug snapshot.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_state.h"
#include "brevian/gpu/gpu_widescreen.h"
#include "brevian/gpu/gpu_render.h"
#include "ws_gpu_hooks.h"
#include "brevian/mdec/mdec.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"
#include "ws_internal.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"

extern "C" {
// Turns the title's settings and the evidence gathered while drawing into one decision per frame,
// wide or 4:3, and into the geometry that follows from it. The setters store the configuration;
// the note functions stamp frame numbers into g_ws_ev. ws_game_mode and gpu_ws_present_native_43
// read both, and the native-wide functions derive offset, width and target from that answer.
// ws_nw_sync_target passes the result to the back end, so it has to run again after a change that
// affects any of these.
int ws_cfg_num = 4, ws_cfg_den = 3;
int ws_full_2d = 0;
int ws_auto_ui_squash = 0;
int ws_gte_game_mode_cfg = 0;
int ws_precise_nclip_cfg = 0;
uint32_t ws_gameplay_state_addr = 0;
uint32_t ws_gameplay_state_values[16];
int ws_gameplay_state_value_count = 0;
int ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0;
// Negative means no override. Zero or more replaces the whole computed margin in psx_ws_x_margin,
// so 0 turns the widened compares off.
int ws_margin_override = -1;
int ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, g_ws_tex_edge_pct = 0, ws_nw_hud_corners = 0,
    ws_nw_hud_tag_rects = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
int ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_native_wide = 1;
}

WsEvidence g_ws_ev;

namespace {

// Starts one below zero in 16 bits, so the first empty list node brings the rank to 0.
uint16_t gp0_ot_rank = 0xFFFF;
// -1 means not read yet. A later change of the environment variable has no effect until
// ws_reset_for_tests.
int force_2d_cached = -1;  // PSX_WS_FORCE_2D, read once
uint32_t fmv_frame_cache = 0xFFFFFFFFu;
int fmv_cached = 0;

int32_t gcd32(int32_t a, int32_t b) {
    while (b) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// On only when the value begins with '1' ("yes" counts as off).
bool force_2d() {
    if (force_2d_cached < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        force_2d_cached = (v && v[0] == '1') ? 1 : 0;
    }
    return force_2d_cached != 0;
}

bool full_2d() { return ws_full_2d || force_2d(); }

}  // namespace

// Compares the aspect with 4:3 without dividing: 16:9 gives 36 < 48, while 4:3 itself gives 12 <
// 12 and counts as not wider.
bool ws_aspect_wider() { return 4 * ws_cfg_den < 3 * ws_cfg_num; }

namespace {

struct Layout {
    bool applies;
    int32_t base_x, source_w, wide_w, offset, extra;
};

// Describes one player's half of a vertical split screen, widened to the configured aspect. It
// stays all zero unless both halves were seen within the last 8 frames and the display is enabled,
// not 24-bit and of even width, so that it divides into equal halves.
Layout layout() {
    Layout l{};
    if (!ws_local_viewport_cfg || ws_mode != 2 || !ws_aspect_wider()) return l;
    uint8_t la = 255, ra = 255;
    gpu_split_screen_ages(&la, &ra);
    if (la > 8 || ra > 8) return l;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.depth24 || di.disabled || di.height == 0 || di.width < 2 || (di.width & 1)) return l;
    const int32_t half = (int32_t)di.width / 2;
    // The width that gives one half the full aspect, rounded to nearest. A 320x240 display at 16:9
    // gives (3840 + 4) / 9 = 427, so extra is 267, offset 133 and wide_w 426; the odd pixel is
    // dropped to keep both sides equal.
    const int32_t target = (ws_cfg_num * (int32_t)di.height + ws_cfg_den / 2) / ws_cfg_den;
    l.applies = true;
    l.extra = (target > half ? target : half) - half;
    l.base_x = (int32_t)di.display_x + (ws_local_viewport_slot == 1 ? half : 0);
    l.source_w = half;
    l.wide_w = half + (l.extra / 2) * 2;
    l.offset = l.extra / 2;
    return l;
}

// Draw-area bounds are inclusive.
bool draw_area_intersects(int32_t x, int32_t y, int32_t w, int32_t h) {
    return w > 0 && h > 0 && (int32_t)g_gpu.draw_area_right >= x && (int32_t)g_gpu.draw_area_left < x + w &&
           (int32_t)g_gpu.draw_area_bottom >= y && (int32_t)g_gpu.draw_area_top < y + h;
}

// The wide surface the current draw area targets: the local viewport's base,
// the display start, or a recorded framebuffer base. The display and base
// tests run only without a configured local viewport unless always is set.
}  // namespace

// Writes *base only when it returns true. The order of the tests matters: the local half has to
// win over the full display, which it overlaps.
bool ws_wide_target(int32_t* base, bool always) {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    const Layout l = layout();
    if (l.applies && l.source_w > 0 && di.height > 0 &&
        draw_area_intersects(l.base_x, (int32_t)di.display_y, l.source_w, (int32_t)di.height)) {
        *base = l.base_x;
        return true;
    }
    if (ws_local_viewport_cfg && !always) return false;
    if (!di.depth24 && !di.disabled && di.width > 0 && di.height > 0 &&
        draw_area_intersects((int32_t)di.display_x, (int32_t)di.display_y, (int32_t)di.width, (int32_t)di.height)) {
        *base = (int32_t)di.display_x;
        return true;
    }
    // Reached when the draw area misses the display, as with a back buffer, or when the display is
    // off or 24-bit. The left edge must equal a recorded base exactly.
    for (int i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == g_gpu.draw_area_left) {
            *base = (int32_t)ws_fb_base[i];
            return true;
        }
    return false;
}

namespace {

// Accepts word-aligned addresses whose four bytes fit in main RAM or the 1 KB scratchpad,
// whichever segment they are written in: 0x80012344 is tested as 0x00012344.
bool addr_readable(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    return (p & 3) == 0 && (p <= 0x1FFFFCu || (p >= 0x1F800000u && p <= 0x1F8003FCu));
}

void warn_address(const char* what, uint32_t a) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "The title profile's %s 0x%08X is outside RAM and the scratchpad; it is ignored.",
                  what, a);
    psx_user_warning("Widescreen", msg);
}

}  // namespace

uint32_t ws_cur_frame() { return (uint32_t)s_frame_count; }
// Unsigned subtraction keeps the age right when the frame counter wraps: a stamp of 0xFFFFFFFF at
// frame 2 is 3 frames old. A stamp ahead of the current frame gives a huge age and fails.
bool ws_stamp_age_below(uint32_t stamp, uint32_t n) { return ws_cur_frame() - stamp < n; }
bool ws_squash_active() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

void ws_evidence_reset() { g_ws_ev = WsEvidence{}; }

extern "C" {

// ---- setters ----

void gpu_ws_configure(int aspect_num, int aspect_den, uint32_t sprite_anchor_addr, int hud_sprt_squash, int mode) {
    ws_cfg_num = aspect_num > 0 ? aspect_num : 4;
    ws_cfg_den = aspect_den > 0 ? aspect_den : 3;
    ws_mode = mode;
    if (mode == 1) {
        // The horizontal squash is 4:3 divided by the aspect, in lowest terms: 16:9 gives 36/48,
        // reduced by 12 to 3/4. Equal terms, as at 4:3 or in the other modes, mean no squash.
        const int32_t a = 4 * ws_cfg_den, b = 3 * ws_cfg_num, g = gcd32(a, b);
        ws_xnum = a / g;
        ws_xden = b / g;
    } else {
        ws_xnum = ws_xden = 1;
    }
    if (sprite_anchor_addr != 0 && !addr_readable(sprite_anchor_addr)) {
        warn_address("sprite anchor address", sprite_anchor_addr);
        sprite_anchor_addr = 0;
    }
    ws_anchor_addr = sprite_anchor_addr;
    ws_hud_sprt = hud_sprt_squash;
    // Comes last because it reads the mode and aspect stored above.
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on) { ws_full_2d = on != 0; }
void gpu_ws_set_auto_ui_squash(int on) {
    ws_auto_ui_squash = on;
    ws_prepass_reset_all();
}
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = on; }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on; }
int gpu_ws_gte_game_mode_enabled(void) { return ws_gte_game_mode_cfg; }
void gpu_ws_set_precise_nclip(int on) {
    // Stored before PGXP's enable is derived again, since ws_wants_pgxp answers from this field.
    ws_precise_nclip_cfg = on;
    gpu_pgxp_rederive_enable();
}

// Keeps at most 16 values. A null list or an unreadable address leaves no gate, and ws_game_mode
// then falls back to its other tests.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int n) {
    if (n < 0 || !values) n = 0;
    if (n > 16) n = 16;
    if (addr != 0 && !addr_readable(addr)) {
        warn_address("gameplay-state address", addr);
        addr = 0;
        n = 0;
    }
    ws_gameplay_state_addr = addr;
    ws_gameplay_state_value_count = n;
    for (int i = 0; i < n; i++) ws_gameplay_state_values[i] = values[i];
}

void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on; }
void gpu_ws_set_nw_textured_edges(int on, int scale_pct) {
    ws_nw_textured_edges = on;
    g_ws_tex_edge_pct = scale_pct;
}
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = on; }
void gpu_ws_set_margin_override(int v) { ws_margin_override = v; }
void gpu_ws_set_netplay_local_viewport(int enabled, int slot) {
    ws_local_viewport_cfg = enabled != 0;
    ws_local_viewport_slot = slot == 1;
    ws_nw_sync_target();
}

// ---- engagement ----

int ws_game_mode(void) {
    // A configured gate decides alone: when the word matches none of the values the answer is 0,
    // whatever the other evidence says.
    if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count > 0) {
        const uint32_t v = debug_read_guest_word(ws_gameplay_state_addr);
        for (int i = 0; i < ws_gameplay_state_value_count; i++)
            if (ws_gameplay_state_values[i] == v) return 1;
        return 0;
    }
    if (full_2d()) return 1;
    // GTE activity counts for 45 frames after its stamp, so short pauses do not drop out of game
    // mode; a tag counts for 2.
    if (ws_gte_game_mode_cfg && ws_stamp_age_below(g_ws_ev.last_gte_stamp, 46)) return 1;
    return ws_stamp_age_below(g_ws_ev.last_tag_stamp, 3) ? 1 : 0;
}

// Mode 0 answers 0 because there is no wide view to leave. Otherwise 4:3 is chosen outside game
// mode, during video, and, when neither full 2D nor the GTE test is set, after 7 frames without
// sustained overhang.
int gpu_ws_present_native_43(void) {
    if (ws_mode == 0) return 0;
    if (!ws_game_mode()) return 1;
    if (!full_2d() && !ws_gte_game_mode_cfg && !ws_stamp_age_below(g_ws_ev.sust_ovh_stamp, 7)) return 1;
    const uint32_t cur = ws_cur_frame();
    // The video test runs once per frame number. Video that starts later in that frame is noticed
    // in the next one, or after ws_fmv_cache_invalidate.
    if (fmv_frame_cache != cur) {
        fmv_frame_cache = cur;
        fmv_cached = gpu_display_is_depth24() || mdec_recently_active(30);
    }
    return fmv_cached ? 1 : 0;
}

void ws_fmv_cache_invalidate(void) { fmv_frame_cache = 0xFFFFFFFFu; }

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

int gpu_ws_precise_nclip_enabled(void) {
    return ws_precise_nclip_cfg && ws_xnum != ws_xden && !gpu_ws_present_native_43();
}

// Unlike gpu_ws_precise_nclip_enabled this ignores the current presentation, so the answer does
// not change as the picture switches between 4:3 and wide.
int ws_wants_pgxp(void) { return ws_precise_nclip_cfg; }

// ---- evidence ----

void psx_ws_note_gte_project(int nverts) {
    WsEvidence& e = g_ws_ev;
    const uint32_t cur = ws_cur_frame();
    uint32_t& verts = e.gte_verts.at(cur);
    verts += (uint32_t)(nverts > 0 ? nverts : 0);
    if (ws_gte_game_mode_cfg && verts >= 3) e.last_gte_stamp = cur;
    if (verts >= 48 && e.last_world3d_stamp != cur) {
        // Has to look at the old stamp before the next line replaces it. Frames 10 and 11 both
        // reaching 48 vertices mark 11 as sustained; frame 13 alone does not count.
        if (e.last_world3d_stamp == cur - 1) e.sust_world3d_stamp = cur;
        e.last_world3d_stamp = cur;
    }
}

void ws_note_polygon_overhang(int32_t min_x, int32_t max_x) {
    if (ws_mode == 0) return;
    WsEvidence& e = g_ws_ev;
    const uint32_t cur = ws_cur_frame();
    uint32_t& prims = e.ovh_prims.at(cur);
    // Up to 24 pixels past either edge is not overhang: at width 320 a max_x of 344 is ignored and
    // 345 counts.
    if (min_x >= -24 && max_x <= ws_disp_w() + 24) return;
    // Testing for exactly 4 lets the stamps below change once per frame, at the fourth overhanging
    // polygon.
    if (++prims != 4) return;
    if (e.last_ovh_stamp == cur - 1) e.sust_ovh_stamp = cur;
    e.last_ovh_stamp = cur;
}

// ---- native-wide geometry ----

int ws_local_viewport_layout(int32_t* base_x, int32_t* source_w, int32_t* wide_w, int32_t* offset) {
    const Layout l = layout();
    if (base_x) *base_x = l.base_x;
    if (source_w) *source_w = l.source_w;
    if (wide_w) *wide_w = l.wide_w;
    if (offset) *offset = l.offset;
    // An extra of 1 would leave an offset of 0 per side, so it is reported as not engaged although
    // the outputs are filled.
    return l.applies && l.extra > 1;
}

int32_t ws_disp_w(void) {
    const Layout l = layout();
    if (l.applies && l.extra > 1) return l.source_w;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return di.width ? (int32_t)di.width : 320;
}

// Ignores the per-frame 4:3 decision, so it holds steady while the presentation switches;
// ws_nw_offset is the version that drops to 0.
int ws_nw_configured_offset(void) {
    if (ws_mode != 2 || !ws_aspect_wider()) return 0;
    const Layout l = layout();
    if (l.applies && l.extra > 1) return l.extra / 2;
    const int32_t a = 4 * ws_cfg_den;
    // Half the added width, rounded to nearest. At 16:9 and width 320 this is (36 + 12 * 320) / 72
    // = 53, which makes the presented width 426.
    return (int)((a + (3 * ws_cfg_num - a) * ws_disp_w()) / (8 * ws_cfg_den));
}

int ws_nw_offset(void) { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }
int ws_nw_extra(void) { return 2 * ws_nw_offset(); }

int ws_nw_present_width(void) {
    const Layout l = layout();
    if (l.applies && l.extra > 1) return l.wide_w;
    const int32_t w = ws_disp_w();
    if (ws_mode != 2 || gpu_ws_present_native_43()) return w;
    return w + 2 * ws_nw_configured_offset();
}

int32_t gpu_ws_netplay_local_viewport_base_x(void) {
    const Layout l = layout();
    return l.applies ? l.base_x : 0;
}
int32_t gpu_ws_netplay_local_viewport_width(void) {
    const Layout l = layout();
    return l.applies ? l.wide_w : 0;
}

// Size and offset are configured before a target is chosen. Without a matching draw area the
// target is turned off, so drawing elsewhere in VRAM is not sent to the wide surface.
void ws_nw_sync_target(void) {
    if (!ws_native_wide_active()) {
        gr_wide_disable_target();
        return;
    }
    gr_wide_configure(ws_nw_present_width(), ws_nw_offset());
    int32_t base = 0;
    if (ws_wide_target(&base, false))
        gr_wide_set_target(base);
    else
        gr_wide_disable_target();
}

int32_t draw_area_wide_x_margin(void) {
    if (ws_mode != 2 || !ws_native_wide_active()) return 0;
    int32_t base = 0;
    // Passing true lets the display and framebuffer tests run even with a local viewport
    // configured, unlike the call in ws_nw_sync_target.
    return ws_wide_target(&base, true) ? ws_nw_offset() : 0;
}

int gpu_last_frame_vertical_split_screen(void) {
    uint8_t la = 255, ra = 255;
    gpu_split_screen_ages(&la, &ra);
    return la < 9 && ra < 9;
}

int gpu_vertical_split_debug(uint8_t* left_age, uint8_t* right_age) {
    uint8_t la = 255, ra = 255;
    gpu_split_screen_ages(&la, &ra);
    if (left_age) *left_age = la;
    if (right_age) *right_age = ra;
    return la < 9 && ra < 9;
}

// ---- ordering-table rank ----

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t num_words) {
    // Packets share the rank of the last empty node before them: empty, packet, packet, empty
    // gives ranks 0, 0, 0, 1. Packets ahead of the first empty node keep 0xFFFF.
    if (num_words == 0) gp0_ot_rank = (uint16_t)(gp0_ot_rank + 1);
}
void gpu_ws_restore_linked_list_rank(uint32_t rank) { gp0_ot_rank = (uint16_t)rank; }
uint16_t ws_gp0_ot_rank(void) { return gp0_ot_rank; }

// ---- debug snapshot ----

void gpu_ws_get_debug(GpuWsDebug* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->configured = ws_xnum != ws_xden;
    out->present_native_43 = gpu_ws_present_native_43();
    out->active = out->configured && !out->present_native_43;
    out->game_mode = ws_game_mode();
    out->xnum = ws_xnum;
    out->xden = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_nw_extra();
    out->cur_frame = s_frame_count;
    out->last_tag_frame = g_ws_ev.last_tag_stamp;
    out->last_3d_frame = g_ws_ev.last_3d_stamp;
    out->gte_verts = g_ws_ev.gte_verts.prev;
    // Reports the sustained stamp, which needs two frames in a row, and not the last single hit;
    // last_ovh_frame does the same.
    out->last_world3d_frame = g_ws_ev.sust_world3d_stamp;
    out->ovh_prims = g_ws_ev.ovh_prims.prev;
    out->last_ovh_frame = g_ws_ev.sust_ovh_stamp;
    out->auto_ui_squash = ws_auto_ui_squash;
    ws_prepass_debug(&out->auto_ui_dense, &out->auto_ui_ot_rank, &out->auto_ui_candidates,
                     &out->auto_ui_transforms);
    ws_hooks_fill_debug(out);
}

void ws_reset_for_tests(void) {
    ws_mode = 0;
    ws_cfg_num = 4;
    ws_cfg_den = 3;
    ws_xnum = ws_xden = 1;
    ws_anchor_addr = 0;
    ws_hud_sprt = ws_full_2d = ws_auto_ui_squash = ws_clear_reveal = 0;
    ws_gte_game_mode_cfg = ws_precise_nclip_cfg = 0;
    ws_gameplay_state_addr = 0;
    ws_gameplay_state_value_count = 0;
    ws_local_viewport_cfg = ws_local_viewport_slot = 0;
    ws_margin_override = -1;
    ws_nw_phase_backdrop = ws_nw_textured_edges = g_ws_tex_edge_pct = ws_nw_hud_corners = ws_nw_hud_tag_rects = 0;
    ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
    ws_nw_backdrop = ws_nw_flat_backdrop = 0;
    ws_evidence_reset();
    gp0_ot_rank = 0xFFFF;
    force_2d_cached = -1;
    fmv_frame_cache = 0xFFFFFFFFu;
    fmv_cached = 0;
    ws_hud_reset_all();
}

}  // extern "C"
