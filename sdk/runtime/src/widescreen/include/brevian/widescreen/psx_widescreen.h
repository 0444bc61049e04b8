/* The widescreen engine's configuration and queries.
 *
 * Two modes widen the 4:3 game to the display aspect: the X-squash (mode 1)
 * narrows projected geometry by ws_xnum / ws_xden and squashes HUD elements
 * about their anchors; native-wide (mode 2) draws into wider surfaces whose
 * margins show more of the scene and moves HUD elements outward.
 *
 * The host sets the configuration from the title profile (setters below);
 * the GPU core and the GTE ask the queries through their tables, the DMA
 * linked-list walker through the machine's.
 * Everything runs on the emulation thread; the debug server reads the
 * counters without locks. Frame numbers are the low 32 bits of the debug
 * frame counter, compared by unsigned difference. */
#ifndef PSX_WIDESCREEN_H
#define PSX_WIDESCREEN_H

#include <stdint.h>

#include "brevian/gpu/gpu_widescreen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- configuration (initial values in brackets) ----
 * The mode, the X-squash factor, the sprite-tag anchor word, the fixed-size
 * sprite squash and the margin clear are the GPU core's, in
 * brevian/gpu/gpu_widescreen.h; the setters below write them. */
extern int ws_cfg_num, ws_cfg_den;   /* [4, 3] display aspect */
extern int ws_full_2d;               /* [0] the whole game is widescreen-capable 2D */
extern int ws_auto_ui_squash;        /* [0] automatic HUD grouping and squash */
extern int ws_gte_game_mode_cfg;     /* [0] GTE projections are evidence of gameplay */
extern int ws_precise_nclip_cfg;     /* [0] precise NCLIP while widened */
extern uint32_t ws_gameplay_state_addr;
extern uint32_t ws_gameplay_state_values[16];
extern int ws_gameplay_state_value_count;
extern int ws_local_viewport_cfg, ws_local_viewport_slot; /* [0, 0] slot 1: right half */
extern int ws_margin_override;       /* [-1] per-side margin forced by the debug server */
extern int ws_nw_phase_backdrop, ws_nw_textured_edges, g_ws_tex_edge_pct, ws_nw_hud_corners, ws_nw_hud_tag_rects;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi; /* physical, hi exclusive */
extern int ws_nw_backdrop, ws_nw_flat_backdrop;

/* The title profile's widescreen descriptors, set from the profile at
 * start-up and read by the host's projection: the guest word that anchors
 * sprite tagging (0: none), the HUD-sprite squash, and native-wide
 * presentation (on until a profile or the debug server says otherwise). */
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_native_wide;

/* ---- setters ---- */
/* aspect num:den (<= 0: 4:3), sprite-tag anchor word, hud_sprt_squash, mode.
 * Mode 1 sets the X-squash to 4*den : 3*num over their gcd. */
void gpu_ws_configure(int aspect_num, int aspect_den, uint32_t sprite_anchor_addr, int hud_sprt_squash, int mode);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
int gpu_ws_gte_game_mode_enabled(void);
void gpu_ws_set_precise_nclip(int on);
/* At most 16 values; an address outside RAM and the scratchpad turns the
 * gate off with a warning. */
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int n);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale_pct);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled(void);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_margin_override(int v);
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);

/* ---- queries ---- */
/* 1 while the packet being executed carries a HUD tag. */
int psx_ws_prim_is_tagged(void);
/* The frame counts as gameplay (gate, full 2D, GTE evidence, sprite tags). */
int ws_game_mode(void);
/* 1: show this frame without widescreen. */
int gpu_ws_present_native_43(void);
/* ws_mode 2 and not presenting 4:3. */
int ws_native_wide_active(void);
int gpu_ws_precise_nclip_enabled(void);
/* Per-side native-wide offset as configured (53 at 16:9 with W 320). */
int ws_nw_configured_offset(void);
/* The configured offset while native-wide is active, else 0; extra is twice it. */
int ws_nw_offset(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
/* W of all widescreen maths: the display width (320 when it reports 0), or
 * the half width of an applying split-screen layout. */
int32_t ws_disp_w(void);
/* Half-screen layout of a vertical split screen; every output optional.
 * Returns 1 when it applies with extra > 1. */
int ws_local_viewport_layout(int32_t* base_x, int32_t* source_w, int32_t* wide_w, int32_t* offset);
int32_t gpu_ws_netplay_local_viewport_base_x(void);
int32_t gpu_ws_netplay_local_viewport_width(void);
/* Per-side margin of the draw area while it targets a wide surface, else 0. */
int32_t draw_area_wide_x_margin(void);
/* Points the back end's wide target at the framebuffer being drawn. */
void ws_nw_sync_target(void);
int gpu_last_frame_vertical_split_screen(void);
int gpu_vertical_split_debug(uint8_t* left_age, uint8_t* right_age);

/* ---- evidence ---- */
void psx_ws_note_gte_project(int nverts);
/* Fills the GPU core's widescreen table and the GTE's widescreen slots with
 * the transforms, queries and evidence above (run before main in every
 * binary that links the engine). */
void brevian_widescreen_register(void);
void ws_note_polygon_overhang(int32_t min_x, int32_t max_x);
void ws_fmv_cache_invalidate(void);

/* ---- DMA linked-list walker ---- */
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t num_words);
void gpu_ws_restore_linked_list_rank(uint32_t rank);
void gpu_ws_prepass_linked_list(uint32_t start_addr);
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t num_words);
/* Ordering-table rank of the packet being executed (0xFFFF: none). */
uint16_t ws_gp0_ot_rank(void);

/* ---- HUD and packet tags ---- */
struct CPUState;
/* Sprite tag from recompiled game code: a0 holds the packet header address. */
void psx_ws_sprite_tag(struct CPUState* cpu);
void gpu_ws_tag_hud_prim(uint32_t prim, int anchor);
void gpu_ws_tag_black_reveal_rect(uint32_t prim);
void gpu_ws_tag_repeat_rect(uint32_t prim, int period);
/* Backdrop classification of the packet being executed: 0 no, 1 backdrop,
 * 2 textured edge. */
int psx_ws_prim_in_backdrop(void);
/* Debug selection of backdrop draws. A draw is selected when its packet
 * source (physical) lies in [g_dbg_lo, g_dbg_hi] (any source while hi is 0)
 * and, with g_dbg_clut nonzero, it is textured with that CLUT. Mode 0 is off;
 * 1 counts the selected draws; 2 and above also make exactly the selected
 * draws backdrop. Each GP0 command counts once per frame in g_dbg_match_n
 * (and in g_dbg_match_tagged when it carries a HUD tag), latched at present
 * by psx_ws_dbg_gate_frame_snapshot. psx_ws_dbg_select stores a selection and
 * clears both counters. */
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern int g_dbg_match_n, g_dbg_match_tagged;
void psx_ws_dbg_select(int mode, uint32_t lo, uint32_t hi, uint16_t clut);
void psx_ws_dbg_gate_frame_snapshot(void);
/* Packet fingerprint: FNV-1a-64 of the words, finished with their count. */
uint64_t ws_prepass_packet_fingerprint(const uint32_t* words, uint32_t n);

/* ---- debug snapshot ---- */
typedef struct GpuWsDebug {
    int configured, active, game_mode, present_native_43;
    int x_margin, activation_margin;
    int32_t xnum, xden;
    int mode, nw_extra;
    uint64_t cur_frame;
    uint32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    int auto_ui_squash, auto_ui_dense, auto_ui_ot_rank;
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t aspect_cone_calls, aspect_cone_43_identity, aspect_cone_vanilla_keep, aspect_cone_visible_keep,
        aspect_cone_guard_keep, aspect_cone_hysteresis_keep, aspect_cone_outside_reject, aspect_cone_queue_reject;
    uint32_t aspect_cone_queue_highwater[3];
    uint64_t angle_calls, angle_43_identity;
    uint32_t angle_max_vanilla, angle_max_widened;
} GpuWsDebug;
void gpu_ws_get_debug(GpuWsDebug* out);

/* Prepass reject counters, in order: opcode, not_axis, degenerate, too_big,
 * cap, rank, stale. */
typedef struct WsUiRejects {
    uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale;
} WsUiRejects;
void gpu_ws_get_ui_rejects(WsUiRejects* out, uint32_t* items, uint32_t* nodes);
/* Anchor x of the prepass item at packet address addr (& 0x1FFFFC); 0 when none. */
int gpu_ws_ui_item_anchor(uint32_t addr, int32_t* anchor);

/* Tests: every setting, stamp, cache and table back to its initial value. */
void ws_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
