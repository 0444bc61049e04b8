/* Widescreen guest-code hooks: the compares, bounds and angles at the game's
 * own 4:3 cull sites, the backdrop x stores and column windows, the view-cone
 * test, and the column streaming of a 2D tile background. The host sets the
 * site lists once from the title profile; the fallback interpreter consults
 * the hooks at the listed instruction addresses; native overlay libraries
 * and generated game code call the same functions.
 *
 * Site addresses are compared physical (address & 0x1FFFFFFF). Every hook
 * answers the game's own value while the margin psx_ws_x_margin is 0 or
 * below. Main thread only. */
#ifndef PSX_WS_HOOKS_H
#define PSX_WS_HOOKS_H

#include <stdint.h>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- cull sites: setters (counts clamped to 64, guards to 0..256) ---- */
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                    const uint32_t* range, int nrange);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int nsites);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int nsites);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int nsites);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int nsites);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int nsites);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int nsites);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int nsites);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int nsites);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
/* A list replaces the current one only when non-null with a count > 0; at
 * most 8 kept. Defaults {320, 321} and {224, 241}. */
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh);
void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on);

/* ---- cull sites: predicates ---- */
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instr);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_auto_cull_on(void);

/* ---- margins and replacement values ---- */
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);
int32_t psx_ws_depth_bound(int32_t imm);
int32_t psx_ws_plane_nx(int32_t nx);
uint32_t psx_ws_xclip_bound(uint32_t v);
int32_t psx_ws_player_x_bound(int32_t v);
int32_t psx_ws_screen_x_bound(int32_t v);
uint32_t psx_ws_cull_sltiu(uint32_t sx, uint32_t imm);
uint32_t psx_ws_cull_slti(uint32_t sx, uint32_t imm);
uint32_t psx_ws_cull_slti_lower(uint32_t sx, uint32_t imm);
uint32_t psx_ws_cull_bltz(uint32_t v);
uint32_t psx_ws_cull_vxrange(uint32_t x, uint32_t imm);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t forced);
/* 1 when pc is a keep site whose expected word is instr; *out (optional) =
 * the forced result while widened, else vanilla. */
int psx_ws_cull_keep_site(uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out);
/* 1 when pc is an angle site whose expected word is instr; *out (optional) =
 * the widened immediate. */
int psx_ws_angle_site(uint32_t pc, uint32_t instr, uint32_t* out);
uint32_t psx_ws_angle_widen(uint32_t vanilla);
/* Angles are 4,096 units per turn; results are clamped to 1..1023. */
uint32_t psx_ws_widen_angle_q12(uint32_t vanilla, int extent_pixels);

/* ---- automatic screen-x cull detection ---- */
int psx_ws_func_has_screen_cull(const uint32_t* words, int n);
int psx_ws_cull_bltz_at(const uint32_t* words, int n, int idx);
/* Cached per pc, code generation and RAM word; pcs outside RAM are no site. */
int ws_cull_site(uint32_t pc);
int ws_cull_bltz_site(uint32_t pc);

/* Angle counters. */
void psx_ws_angle_counters(uint64_t* calls, uint64_t* identity_43, uint32_t* max_vanilla, uint32_t* max_widened);

/* g_ws_hooks_on, the interpreter's first test: brevian/core/core_observers.h. */
/* Non-zero when some configured site may sit at pc (a filter: a 1 must be
 * confirmed with the predicates). */
int psx_ws_maybe_site(uint32_t pc);

/* ---- backdrop ---- */
extern int g_ws_bd_margin;
extern int g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
void psx_ws_set_backdrop_sites(const uint32_t* pcs, int n);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_backdrop_x(int x);
int psx_ws_backdrop_preload(void);
uint32_t psx_ws_backdrop_value(uint32_t orig, int is_end, int window_cols);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wcols, uint32_t orig, uint32_t finalv, int extent, int camx,
                               int count, uint32_t base, uint32_t dl);
int psx_ws_backdrop_ring_json(char* buf, int cap);

/* A column window found by the backdrop scan: kind 1 start, 2 end. */
typedef struct WsBdRecord {
    uint32_t addr; /* physical */
    int kind;
    int cols;
} WsBdRecord;
/* Scans n words that start at physical address base; returns the records
 * found (at most max, one per address). */
int psx_ws_backdrop_scan(const uint32_t* words, int n, uint32_t base, WsBdRecord* out, int max);
/* The detected kind (0 none) and columns at pc, cached like the cull scans. */
int psx_ws_backdrop_auto_site(uint32_t pc, int* cols);
/* The interpreter at an ADDU/OR/ADDI/ADDIU while the preload holds: 1 when
 * pc is a detected window site; *out = the widened value of orig (the
 * instruction's own result), and the ring gets the entry with its context. */
int psx_ws_backdrop_interp(CPUState* cpu, uint32_t pc, uint32_t orig, uint32_t* out);

/* ---- aspect cone ---- */
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosine_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int nsites, uint32_t forward_addr,
                            uint32_t object_type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                            const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks);
int psx_ws_aspect_cone_site(CPUState* cpu, uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out);
uint32_t psx_ws_aspect_cone_result(uint32_t site_address, uint32_t vanilla, uint32_t object, int32_t x, int32_t z,
                                   int32_t y);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                uint32_t threshold, int extent_pixels);

/* Counters of the cone (global, or one site's). */
typedef struct WsAspectConeCounters {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
} WsAspectConeCounters;
void psx_ws_aspect_cone_counters(WsAspectConeCounters* out, uint32_t highwater[3]);
/* The counters of the site at address & 0x1FFFFFFF; 0 when there is none. */
int psx_ws_aspect_cone_site_counters(uint32_t address, WsAspectConeCounters* out);

/* One cone site's configuration and counters for the debug server. */
typedef struct GpuWsAspectConeSiteDebug {
    uint32_t address; /* | 0x80000000 */
    uint32_t expected, cosine_threshold, object_reg, x_reg, z_reg, y_reg, queue_guard;
    WsAspectConeCounters counters;
} GpuWsAspectConeSiteDebug;
/* The site whose address equals address & 0x1FFFFFFF; 0 when there is none
 * or out is null. */
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out);
/* The margins and the cone and angle counters of the widescreen debug
 * snapshot (a GpuWsDebug). */
struct GpuWsDebug;
void ws_hooks_fill_debug(struct GpuWsDebug* out);

/* The auto-UI grouping state as JSON members (no braces); returns the length. */
int psx_ws_ui_groups_json(char* buf, int cap);

/* ---- 2D background column streaming ---- */
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_bg2d_set_parent_links(int on);
/* 1 while the refill may run: the last configuration was accepted. */
int gpu_ws_bg2d_refill_allowed(void);
int psx_ws_bg2d_cols(int base);
int psx_ws_bg2d_startcol(int col, unsigned mask);
int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_bg2d_undercap(int counter, int native_cap);
int psx_ws_zelk_bg_cols(int base);
int psx_ws_zelk_bg_startcol(int col);
int psx_ws_zelk_bg_startx(int x);
int psx_ws_zelk_bg_stream_left(int x);
int psx_ws_zelk_bg_stream_right(int x);
int psx_ws_zelk_bg_bufbase(int addr);
int psx_ws_zelk_bg_undercap(int counter);
void psx_ws_zelk_bg_stage_init(void);
void psx_ws_zelk_bg_refill_all(void);
void gpu_ws_zelk_set_freshfix(int on);
int gpu_ws_zelk_freshfix_get(void);
long gpu_ws_zelk_refill_cols(void);
int gpu_ws_zelk_validate(int* bad_out);
/* One column of a layer from the map into the ring (write = 1) or compared
 * with it (write = 0, counters optional). 0 nothing to do, 1 filled or
 * compared, 2 outside the map. */
int bg2d_fill_column(int layer, int world_x, int world_y, int scroll_x, int write, int* cmp_total, int* cmp_bad);
extern uint32_t g_zelk_void_generation;

/* Tests: every site list, cache, ring, counter and the bg2d state back to
 * their start values. */
void psx_ws_hooks_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
