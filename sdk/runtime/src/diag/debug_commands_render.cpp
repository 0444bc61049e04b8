// Debug commands: the GPU's display and drawing state with the widescreen
// engine's record, the geometry and texture corrections, PGXP, and the
// OpenGL back end's coherence and present rings, frame timing and switches.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "../gpu_gl/gl_diag.h"
#include "debug_commands.h"
#include "debug_text.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/gpu/gpu_raster.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/widescreen/psx_ws_hooks.h"

// Reports and adjusts the state of the graphics side: display registers, geometry and texture
// correction, widescreen settings, and what the OpenGL back end drew and presented. Handlers apply
// optional request members through setters, mostly treating a negative or missing value as no
// change, and then read the state back for the reply. Short replies go straight through the
// formatter, while lists are built in a TextBlock whose allocation is checked first. Two present
// rings share one template that differs only in its callbacks. Commands needing the host's video
// check its function pointers before using them.
void handle_gpu_state(int id, const char*) {
    GpuDisplayInfo di;
    // Cleared before the getter runs, so a field the getter does not fill prints as zero and not
    // as stack contents. The other structures here get the same treatment.
    std::memset(&di, 0, sizeof di);
    gpu_get_display_info(&di);
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    GpuDrawArea da;
    std::memset(&da, 0, sizeof da);
    gpu_get_draw_area(&da);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    uint8_t left_age = 0, right_age = 0;
    const int split = gpu_vertical_split_debug(&left_age, &right_age);
    GpuWsDebug w;
    std::memset(&w, 0, sizeof w);
    gpu_ws_get_debug(&w);
    // The format and its arguments are matched by position alone, so a new member must go into
    // both at the same place. The 64-bit counters are cast because %llu expects unsigned long
    // long. depth is derived from the depth24 flag as 24 or 15, and a null raster note is printed
    // as an empty string.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"display_x\":%u,\"display_y\":%u,\"width\":%u,\"height\":%u,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
        "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
        "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%u,\"right_age\":%u},\"ws\":{\"configured\":%d,\"active\":%d,"
        "\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],"
        "\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,"
        "\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,"
        "\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,"
        "\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
        "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{"
        "\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u}},\"raster\":\"%s\",\"raster_active\":\"%s\","
        "\"raster_note\":\"%s\"}",
        id, di.display_x, di.display_y, di.width, di.height, di.screen_offset_y, di.depth24 ? 24 : 15, di.depth24,
        di.disabled, x1, x2, y1, y2, hres1, hres2, gpu_read_gpustat(), (unsigned long long)gpu_get_gp0_count(),
        (unsigned long long)nop, (unsigned long long)fill, (unsigned long long)draw, (unsigned long long)env,
        (unsigned long long)copy, da.left, da.top, da.right, da.bottom, da.offset_x, da.offset_y, split ? 1 : 0,
        left_age, right_age, w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin,
        w.activation_margin, w.xnum, w.xden, w.mode, w.nw_extra, (unsigned long long)w.cur_frame, w.last_tag_frame,
        w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame, w.auto_ui_squash,
        w.auto_ui_dense, w.auto_ui_ot_rank, (unsigned long long)w.auto_ui_candidates,
        (unsigned long long)w.auto_ui_transforms, (unsigned long long)w.aspect_cone_calls,
        (unsigned long long)w.aspect_cone_43_identity, (unsigned long long)w.aspect_cone_vanilla_keep,
        (unsigned long long)w.aspect_cone_visible_keep, (unsigned long long)w.aspect_cone_guard_keep,
        (unsigned long long)w.aspect_cone_hysteresis_keep, (unsigned long long)w.aspect_cone_outside_reject,
        (unsigned long long)w.aspect_cone_queue_reject, w.aspect_cone_queue_highwater[0],
        w.aspect_cone_queue_highwater[1], w.aspect_cone_queue_highwater[2], (unsigned long long)w.angle_calls,
        (unsigned long long)w.angle_43_identity, w.angle_max_vanilla, w.angle_max_widened,
        gpu_raster_mode_name(gpu_raster_mode()),
        gpu_raster_mode_name(gpu_raster_console_active() ? GPU_RASTER_CONSOLE : GPU_RASTER_SPEC),
        gpu_raster_note() ? gpu_raster_note() : "");
}

// Collects counters from three sources into one reply. The outer lookups and the two miss counts
// belong to the geometry correction, while the lookups inside pgxp come from PGXP's own
// statistics, so the two numbers are not expected to agree.
void handle_geom_correction(int id, const char*) {
    uint32_t lookups = 0, hits = 0, miss_unrec = 0, miss_amb = 0;
    gte_geometry_correction_stats(&lookups, &hits, &miss_unrec, &miss_amb);
    uint64_t attempts = 0, armed = 0, no_corr = 0, no_src = 0, no_depth = 0;
    gpu_texture_correction_stats(&attempts, &armed, &no_corr, &no_src, &no_depth);
    PGXPStats p;
    std::memset(&p, 0, sizeof p);
    pgxp_get_stats(&p);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,\"perspective_triangles\":%u,"
        "\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},"
        "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,"
        "\"tolerance\":%.3f,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,"
        "\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
        "\"swc2_stores\":%llu}}",
        id, gte_geometry_correction_enabled(), hits, sw_perspective_triangle_count(), (unsigned long long)attempts,
        (unsigned long long)armed, (unsigned long long)no_corr, (unsigned long long)no_src,
        (unsigned long long)no_depth, lookups, miss_unrec, miss_amb, pgxp_enabled(), pgxp_cpu_mode(),
        (double)pgxp_tolerance(), (unsigned long long)p.lookups, (unsigned long long)p.dataflow_hit,
        (unsigned long long)p.fallback_hit, (unsigned long long)p.native, (unsigned long long)p.value_mismatch,
        (unsigned long long)p.trunc_reject, (unsigned long long)p.tolerance_reject, (unsigned long long)p.w_valid,
        (unsigned long long)p.produced, (unsigned long long)p.swc2_stores);
}

// Changes the correction switches the request names and reports PGXP's state afterwards. Negative
// or missing numbers leave a switch as it is, and any positive value counts as on.
void handle_pgxp(int id, const char* json) {
    const int geometry = json_get_int(json, "geometry", -1);
    if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
    const int texture = json_get_int(json, "texture", -1);
    // An explicit texture value wins. With geometry alone, the texture switch is set again to the
    // value it already has, so its setter runs after the geometry switch has changed. Keep this
    // step behind the geometry call.
    if (texture >= 0)
        gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0)
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    const int cpu_mode = json_get_int(json, "cpu_mode", -1);
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    // tolerance: a decimal number, quoted or not.
    if (const char* k = std::strstr(json, "\"tolerance\"")) {
        // 11 is the length of the key including its two quotes. The loop below then passes the
        // colon, spaces and an opening quote, so both 0.5 and a quoted 0.5 leave p on the 0.
        const char* p = k + 11;
        while (*p == ' ' || *p == ':' || *p == '"') p++;
        // Text that cannot start a number, such as null or true, leaves the tolerance alone.
        // strtof stops by itself at the closing quote, comma or brace.
        if (*p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) pgxp_set_tolerance(std::strtof(p, nullptr));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%u,\"active\":%d}",
                          id, pgxp_enabled(), pgxp_cpu_mode(), (double)pgxp_tolerance(), pgxp_test_suppress_depth(),
                          pgxp_test_active());
}

// ---- OpenGL back end ----

// Milliseconds since the host's media library started (the clock of the
// present ring's t_ms).
extern "C" uint64_t SDL_GetTicks(void);
// Functions with C linkage are matched by name only, so the linker will not notice if this
// parameter list drifts from the definition. Change both together.
extern "C" void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz,
                                               double* target_hz, uint64_t* blended_swaps);

namespace {
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

using diag::TextBlock;

// The newest n (request "n", default 300, 1 to 4,096) events of a present
// ring of total: the reply's members after ok written by head, then each
// event get(seq, &event) finds written by row while the block keeps slack
// bytes of its 112 a row free.
template <class Event, class Head, class Get, class Row>
void send_present_ring(int id, const char* json, uint64_t total, size_t slack, Head head, Get get, Row row) {
    const int n = clamp(json_get_int(json, "n", 300), 1, 4096);
    // Sized by the requested count, not by what the ring holds: the default of 300 rows asks for
    // 33,696 bytes.
    TextBlock out((size_t)n * 112 + 96);
    if (!out.p) {
        send_err(id, "alloc failed");
        return;
    }
    out.addf("{\"id\":%d,\"ok\":true", id);
    // head has to finish by opening the events array, because the rows follow directly and the
    // closing text below supplies the matching bracket and brace.
    head(out, total);
    int listed = 0;
    // The comparison comes before the subtraction so that a ring with fewer than n events starts
    // at 0 and the unsigned difference cannot wrap. With a total of 1,000 and n at 300, sequences
    // 700 to 999 are visited.
    for (uint64_t seq = total > (uint64_t)n ? total - (uint64_t)n : 0; seq < total; seq++) {
        // Checked before a row is written, so the remainder of the block must hold one full row
        // and the closing text. For 300 rows and a slack of 64 the listing stops at 33,536 bytes,
        // 160 short of the block's size. A longer row format needs a larger slack.
        if (out.len >= (size_t)n * 112 - slack) break;
        Event e;
        // An event that is no longer available is skipped and not replaced by an older one, so the
        // reply can hold fewer than n rows.
        if (!get(seq, &e)) continue;
        // The separator depends on rows already written, not on seq, so skipped events leave no
        // leading or doubled comma.
        row(out, listed ? "," : "", seq, e);
        listed++;
    }
    out.addf("]}");
    debug_server_send_line(out.p);
}

// Translates the event's numeric kind by its position in the table, so the order must follow the
// numbering used by the ring's writer. Kind 0 and anything past the last name give a question
// mark.
const char* coh_kind_name(unsigned k) {
    static const char* const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                        "pack", "ensure", "present", "upload",   "peek", "diff"};
    return k < sizeof names / sizeof names[0] ? names[k] : "?";
}
// These numbers belong to the OpenGL ring only; host_path_name uses a different order for the
// host's ring, so the two tables are not interchangeable.
const char* gl_path_name(unsigned p) {
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp"};
    return p < 5 ? names[p] : "?";
}
}  // namespace

// Lists recent coherence events as unnamed arrays: sequence, frame, kind and the rectangle's x0,
// y0, x1, y1. Readers depend on that order.
void handle_gl_coh_ring(int id, const char* json) {
    const int n = clamp(json_get_int(json, "n", 200), 1, 8192);
    const int frame_min = json_get_int(json, "frame_min", -1);
    TextBlock out((size_t)n * 64 + 64);
    if (!out.p) {
        send_err(id, "alloc failed");
        return;
    }
    const uint64_t total = gl_renderer_coh_total();
    out.addf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    int listed = 0;
    for (uint64_t seq = total > (uint64_t)n ? total - (uint64_t)n : 0; seq < total; seq++) {
        // Leaves 128 bytes of the requested block for the last row and the closing text. With n at
        // 200 the block is 12,864 bytes and the listing stops at 12,736.
        if (out.len >= (size_t)n * 64 - 64) break;
        GlCohEvent e;
        if (!gl_renderer_coh_get(seq, &e)) continue;
        // Filters within the newest n events and does not search further back, so a high frame_min
        // shortens the reply. The cast happens only after the sign check, since -1 as unsigned
        // would exclude nearly every frame.
        if (frame_min >= 0 && e.frame < (uint32_t)frame_min) continue;
        out.addf("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", listed ? "," : "", (unsigned long long)seq, e.frame,
                 coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
        listed++;
    }
    out.addf("]}");
    debug_server_send_line(out.p);
}

void handle_gl_present_ring(int id, const char* json) {
    send_present_ring<GlPresEvent>(
        id, json, gl_renderer_pres_total(), 64,
        [](TextBlock& out, uint64_t total) {
            // now_ms comes from the clock that stamped the rows, so a reader can get an event's
            // age by subtraction: 5000 here and 4984 in a row means 16 ms ago.
            out.addf(",\"total\":%llu,\"now_ms\":%llu,\"events\":[", (unsigned long long)total,
                     (unsigned long long)SDL_GetTicks());
        },
        gl_renderer_pres_get,
        [](TextBlock& out, const char* sep, uint64_t seq, const GlPresEvent& e) {
            // The values carry no names, so their order is the reply's format. Adding a column in
            // the middle shifts the rest for every reader, and a longer row also eats into the
            // slack passed above.
            out.addf("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", sep,
                     (unsigned long long)seq, e.frame, gl_path_name(e.path), e.t_ms, e.dx, e.dy, e.w, e.h, e.lx, e.ly,
                     e.lw, e.lh, e.px_r, e.px_g, e.px_b, e.glerr, e.src_r, e.src_g, e.src_b, e.src_valid);
        });
}

// Reports average frame costs three times over: for all frames, for wide frames and for 4:3
// frames. The three arrays share one slot layout, with the frame count in slot 0, scene GPU time
// in 5 and primitives in 9.
void handle_frame_perf(int id, const char*) {
    double all[18] = {0}, wide[18] = {0}, a43[18] = {0};
    // The selector -1 takes all frames, 1 the wide ones and 0 the 4:3 ones. Only this call's
    // result decides between error and reply, so one of the two subsets may be empty, and the
    // arrays start at zero for that case.
    const int samples = gl_renderer_perf_aggregate(-1, all);
    if (samples <= 0) {
        send_err(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
        return;
    }
    gl_renderer_perf_aggregate(1, wide);
    gl_renderer_perf_aggregate(0, a43);
    double tex_frac = 0;
    gl_renderer_perf_prim_split(&tex_frac);
    uint64_t bd[8] = {0};
    gl_renderer_batch_diag(bd);
    // Scene time in milliseconds over primitives, turned into microseconds: 4 ms for 2,000
    // primitives gives 2.0. No primitives gives 0 instead of a division by zero.
    auto per_prim = [](const double* a) { return a[9] > 0 ? 1000.0 * a[5] / a[9] : 0.0; };
    // The scene time of wide frames without the mirror part, held at 0 if the mirror average
    // exceeds the scene average. A scene of 6.0 ms with 2.5 ms of mirror leaves 3.5.
    const double canon = wide[5] - wide[10] > 0 ? wide[5] - wide[10] : 0.0;
    // Mirror time spread over the average number of mirror passes, in microseconds: 2.5 ms over 5
    // passes is 500.
    const double mirror_pass_us = wide[12] > 0 ? 1000.0 * wide[10] / wide[12] : 0.0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
        "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,"
        "\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
        "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},\"wide_16_9\":{\"n\":%d,"
        "\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
        "\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,\"mirror_gpu_ms_avg\":%.3f,"
        "\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,"
        "\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,"
        "\"fbo_creates_avg\":%.2f},\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,"
        "\"per_prim_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        id, samples, (int)wide[0], (int)a43[0], tex_frac, gl_renderer_get_ws_ablate(), (unsigned long long)bd[0],
        (unsigned long long)bd[1], (unsigned long long)bd[2], (unsigned long long)bd[3], (unsigned long long)bd[4],
        (unsigned long long)bd[5], (unsigned long long)bd[6], (unsigned long long)bd[7], all[1], all[2], all[3], all[4],
        all[5], all[6], all[7], all[8], all[9], (int)wide[0], wide[1], wide[3], wide[5], wide[6], wide[7], wide[9],
        per_prim(wide), wide[10], wide[11], canon, wide[12], mirror_pass_us, wide[13], wide[14], wide[15], wide[16],
        wide[17], (int)a43[0], a43[1], a43[3], a43[5], a43[6], a43[7], a43[9], per_prim(a43), a43[13], a43[15]);
}

void handle_gl_ws_ablate(int id, const char* json) {
    const int mode = json_get_int(json, "mode", -1);
    // Without a mode the command only reports. The reply asks the renderer for its value, so it
    // shows what was really stored and not merely what was requested.
    if (mode >= 0) gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

// Takes no settings: it fetches the interpolation state in one call and prints it. The locals
// start at zero so the reply is defined even for a value the call leaves out.
void handle_gl_interp(int id, const char*) {
    int enabled = 0, suspended = 0, history = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
        "\"swaps\":%llu}",
        id, enabled, suspended, history, host_hz, target_hz, (unsigned long long)swaps);
}

void handle_gl_wide_fast(int id, const char* json) {
    const int on = json_get_int(json, "on", -1);
    // Negative or missing means query only, as in handle_gl_ws_ablate.
    if (on >= 0) gl_renderer_set_wide_fast(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

// ---- widescreen engine ----

namespace {
// Needed because -1 is a real value for some commands: handle_ws_margin takes it as clear, and
// handle_ws_backdrop_margin takes any negative number as a mode.
constexpr int kAbsent = -123456789;  // a value field treated as missing
}

void handle_ws_aspect_cone_site(int id, const char* json) {
    char text[32];
    // The address is read as text and parsed as hexadecimal, so it has to be sent as a string. A
    // missing and an empty one get the same error, which keeps an empty string from being looked
    // up as an address.
    if (!json_get_str(json, "address", text, sizeof text) || !text[0]) {
        send_err(id, "missing address");
        return;
    }
    const uint32_t addr = hex_to_u32(text);
    GpuWsAspectConeSiteDebug d;
    std::memset(&d, 0, sizeof d);
    // Distinguishes an address that has no configured site from a site whose counters are still
    // zero.
    if (!gpu_ws_get_aspect_cone_site_debug(addr, &d)) {
        send_err(id, "aspect-cone site not configured");
        return;
    }
    const WsAspectConeCounters& c = d.counters;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu}",
        id, d.address, (unsigned long long)c.calls, (unsigned long long)c.identity_43,
        (unsigned long long)c.vanilla_keep, (unsigned long long)c.visible_keep, (unsigned long long)c.guard_keep,
        (unsigned long long)c.hysteresis_keep, (unsigned long long)c.outside_reject,
        (unsigned long long)c.queue_reject);
}

void handle_ws_margin(int id, const char* json) {
    const int v = json_get_int(json, "value", kAbsent);
    // Rejects the missing marker and every other value below -1 with one test. What passes is -1,
    // which clears the override, or a margin of 0 or more, which forces it.
    if (v < -1) {
        send_err(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(v);
    GpuWsDebug w;
    std::memset(&w, 0, sizeof w);
    // Read after the override is set, so x_margin, activation_margin and active come from the
    // engine's state following the change, while override simply repeats the request.
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                          id, v, w.x_margin, w.activation_margin, w.active);
}

void handle_ws_hud_mode(int id, const char* json) {
    const int v = json_get_int(json, "tag_rects", -1);
    // The member is required here: unlike the plain switches, this command has no query form and
    // answers a missing or negative value with an error.
    if (v < 0) {
        send_err(id, "missing tag_rects (0|1)");
        return;
    }
    gpu_ws_set_nw_hud_tag_rects(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v ? 1 : 0);
}

namespace {
// {"id":N,"ok":true,<the writer's members>} in a block of `block` bytes.
void send_members(int id, size_t block, int (*writer)(char*, int)) {
    TextBlock out(block);
    if (!out.p) {
        send_err(id, "alloc failed");
        return;
    }
    out.addf("{\"id\":%d,\"ok\":true,", id);
    const size_t head = out.len;
    // What the writer may use: the block minus the text already there and 4 bytes kept for the
    // closing brace and terminator. For id 7 the opening text is 18 characters, so a block of
    // 65,536 leaves 65,514.
    const int room = (int)(block - 4 - head);
    // An empty string is set up first, so a writer that produces nothing is read as having no
    // members and not as leftover memory.
    out.p[head] = 0;
    writer(out.p + head, room);
    // Forces a terminator at the end of the writer's room, which bounds the strlen below even if
    // the writer filled it all.
    out.p[head + (size_t)room - 1] = 0;
    // The writer wrote past the block's own bookkeeping, so the length has to be set by hand
    // before addf can append in the right place.
    out.len = head + std::strlen(out.p + head);
    if (out.len == head) out.len--;  // no members: drop the comma
    out.p[out.len] = 0;
    out.addf("}");
    debug_server_send_line(out.p);
}
}  // namespace

void handle_ws_backdrop_ring(int id, const char*) { send_members(id, 65536, psx_ws_backdrop_ring_json); }
void handle_ws_ui_groups(int id, const char*) { send_members(id, 524288, psx_ws_ui_groups_json); }

void handle_ws_backdrop_margin(int id, const char* json) {
    const int m = json_get_int(json, "m", kAbsent);
    // Compared with kAbsent and not with 0, because negative values are valid and select
    // whole-row.
    if (m != kAbsent) g_ws_bd_margin = m;
    // Copied once so that the number and the mode name in the reply describe the same value.
    // Negative is whole-row, 0 is off and positive is widen-cols.
    const int cur = g_ws_bd_margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, cur,
                          cur < 0 ? "whole-row" : cur == 0 ? "off" : "widen-cols");
}

// The OpenGL back end's backdrop-stretch settings and its last frame's pass.
extern "C" int g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode;
// Variables with C linkage are matched by name alone, so a type changed at the definition must be
// changed here as well; the linker will not report the difference.
extern "C" int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
extern "C" uint32_t g_bdg_src_lo, g_bdg_src_hi;

void handle_ws_backdrop_stretch(int id, const char* json) {
    const int on = json_get_int(json, "on", -1), pct = json_get_int(json, "pct", -1);
    const int thresh = json_get_int(json, "thresh", -1), mode = json_get_int(json, "mode", -1);
    // Each setting is written only if its own member is present and not negative, so one can be
    // tuned while the others stay. The dbg part describes the last frame's pass and can therefore
    // still reflect the old settings right after a change.
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{"
                          "\"applied\":%d,\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,"
                          "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_far_threshold(int id, const char* json) {
    const int t = json_get_int(json, "t", kAbsent);
    // Any number other than the marker reaches the setter, negative ones included. The depth
    // statistics are fetched afterwards, so they are read with the new threshold in place.
    if (t != kAbsent) gte_ws_set_far_threshold(t);
    int mn = 0, mx = 0;
    uint32_t n = 0, far_n = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far_n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), mn, mx, n, far_n);
}

// Optionally switches the probe, then lists the recorded return addresses by how often each was
// seen. thr is passed on only together with on, and as -1 when the request leaves it out.
void handle_ws_dome_probe(int id, const char* json) {
    const int on = json_get_int(json, "on", -1), thr = json_get_int(json, "thr", -1);
    if (on >= 0) gte_dome_probe(on, thr);
    uint32_t funcs[48], counts[48];
    int32_t maxsz[48];
    int n = gte_dome_probe_dump(funcs, counts, maxsz, 48);
    // The returned count is forced into 0 to 48, the size of the three arrays, before it is used
    // as a loop bound.
    if (n < 0) n = 0;
    if (n > 48) n = 48;
    // The sort moves indexes, not data, so funcs, counts and maxsz stay aligned and one index
    // reads all three. Counts of 3, 9 and 5 give the order 1, 2, 0.
    int order[48];
    for (int i = 0; i < n; i++) order[i] = i;
    // Highest count first; equal counts keep their order (insertion sort is stable).
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && counts[order[j]] > counts[order[j - 1]]; j--) std::swap(order[j], order[j - 1]);
    TextBlock out(4096);
    if (!out.p) {
        send_err(id, "alloc failed");
        return;
    }
    out.addf("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // A row is at most 56 characters, so 48 rows come to 2,688 and fit with the opening text. The
    // limit would leave room for a further row and the closing text if the row format grew.
    for (int i = 0; i < n && out.len < 4016; i++) {
        const int k = order[i];
        out.addf("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", funcs[k], counts[k], maxsz[k]);
    }
    out.addf("]}");
    debug_server_send_line(out.p);
}

// Serves two purposes: action on or off switches the census and returns at once, ignoring the
// other members. Any other action, or none, goes on to write the rows between start and end to a
// file.
void handle_ws_census(int id, const char* json) {
    char action[16] = "";
    json_get_str(json, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // The text is known to be on or off at this point, so its second letter is enough to tell
        // them apart.
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    const int start = json_get_int(json, "start", -1), end = json_get_int(json, "end", -1);
    if (start < 0 || end < 0) {
        send_err(id, "missing start/end (or action on|off)");
        return;
    }
    char path[256];
    // A non-null result is the error text to send back; only on null may path be used. The
    // request's out member is optional, and psx_census.csv is the default name.
    if (const char* err = debug_request_path(json, "out", "psx_census.csv", 1, DEBUG_PATH_DIAG, path, sizeof path)) {
        send_err(id, err);
        return;
    }
    const int rows = gpu_ws_census_dump((uint32_t)start, (uint32_t)end, path);
    if (rows < 0) {
        // errno is read directly after the failed dump. Any call placed in between could overwrite
        // it and make the reply name the wrong cause.
        send_err(id, debug_write_error(errno, "census dump: cannot open file"));
        return;
    }
    char esc[512];
    // A path may contain backslashes or quotes, which would break the reply's JSON if copied raw.
    // The buffer is twice the path's size, enough for a backslash before every character.
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, esc,
                          (unsigned long long)gpu_ws_census_seq());
}

void handle_zelk_freshfix(int id, const char* json) {
    const int on = json_get_int(json, "on", -1);
    if (on >= 0) gpu_ws_zelk_set_freshfix(on);
    // These values stand when no validation was asked for. A validate_total of 0 with validate_bad
    // at -1 therefore does not show that a check ran and passed.
    int total = 0, bad = -1;
    if (json_get_int(json, "validate", 0) > 0) total = gpu_ws_zelk_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_zelk_freshfix_get(), gpu_ws_zelk_refill_cols(), total, bad);
}

// ---- host presentation ----

// The host frontend's; null in binaries without it, where these commands
// answer with an empty ring or an error.

namespace {
// Numbering of the host's ring. Index 0 is blank here but vram in gl_path_name.
const char* host_path_name(unsigned p) {
    static const char* const names[] = {"blank", "native43", "wide", "canonical"};
    return p < 4 ? names[p] : "?";
}
}  // namespace

void handle_present_ring(int id, const char* json) {
    const DiagHostServices& host = g_diag_host_services;
    send_present_ring<PresRingEntry>(
        id, json, host.present_ring_total ? host.present_ring_total() : 0, 32,
        [](TextBlock& out, uint64_t total) {
            out.addf(",\"total\":%llu,\"events\":[", (unsigned long long)total);
        },
        [&host](uint64_t seq, PresRingEntry* e) { return host.present_ring_get && host.present_ring_get(seq, e); },
        [](TextBlock& out, const char* sep, uint64_t seq, const PresRingEntry& e) {
            out.addf("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u]", sep, (unsigned long long)seq, e.frame,
                     host_path_name(e.path), e.present_w, e.disp_w, e.disp_h, e.game_mode, e.native_43, e.wide_fellback,
                     e.tag_delta, e.nw_extra, e.gte_verts, e.ovh_prims);
        });
}

void handle_ws_nw(int id, const char* json) {
    const DiagHostServices& host = g_diag_host_services;
    // Both functions are required up front, because the reply calls the getter even when the
    // request sets nothing.
    if (!host.ws_set_native_wide || !host.ws_get_native_wide) {
        send_err(id, "no host video");
        return;
    }
    const int on = json_get_int(json, "on", -1);
    if (on >= 0) host.ws_set_native_wide(on);
    GpuWsDebug w;
    std::memset(&w, 0, sizeof w);
    // Fetched after the switch, so mode and nw_extra come from the widescreen engine following the
    // change, while native_wide comes from the host.
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          host.ws_get_native_wide(), w.mode, w.nw_extra);
}

void handle_scanline(int id, const char* json) {
    const DiagHostServices& host = g_diag_host_services;
    if (!host.video_set_scanlines || !host.video_get_scanlines) {
        send_err(id, "no host video");
        return;
    }
    const int on = json_get_int(json, "on", -1), pct = json_get_int(json, "pct", -1);
    float strength = 0;
    // The setter takes the switch and the strength together, so the current pair is read first and
    // supplies whichever one the request leaves out.
    const int cur = host.video_get_scanlines(&strength);
    // A percentage outside 0 to 100, including the -1 of a missing member, keeps the present
    // strength. A request with neither member writes back what was just read.
    host.video_set_scanlines(on < 0 ? cur : on != 0, pct >= 0 && pct <= 100 ? (float)pct / 100.0f : strength);
    const int now = host.video_get_scanlines(&strength);
    // Adding 0.5 rounds to the nearest percent, where the cast alone would cut off: 0.296 becomes
    // 30.1 and then 30, not 29.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
                          (int)(strength * 100.0f + 0.5f));
}

// gl_fbo_peek: raw VRAM words as the OpenGL back end holds them, with its
// coherence state.
void handle_gl_fbo_peek(int id, const char* json) {
    const int x = json_get_int(json, "x", 0), y = json_get_int(json, "y", 0);
    // Limits the rectangle to 128 by 128, or 16,384 words. x and y are not clamped, and a
    // rectangle that does not fit is turned down by the peek below.
    const int w = clamp(json_get_int(json, "w", 8), 1, 128), h = clamp(json_get_int(json, "h", 1), 1, 128);
    uint16_t* px = (uint16_t*)std::malloc(sizeof(uint16_t) * (size_t)w * (size_t)h);
    // Four hex digits a word plus 256 bytes for the opening members and the end: the largest
    // request asks for 65,792 bytes.
    TextBlock out((size_t)w * (size_t)h * 4 + 256);
    if (!px || !out.p) {
        // Either allocation may be the one that failed. free accepts null, so this covers both
        // cases; px is a plain malloc block and must be freed on each way out.
        std::free(px);
        send_err(id, "alloc failed");
        return;
    }
    if (!gl_renderer_fbo_peek(x, y, w, h, px)) {
        std::free(px);
        send_err(id, "GL pipeline inactive or rect out of range");
        return;
    }
    int dirty = 0, pending[5], pack[5];
    gl_renderer_diag(&dirty, pending, pack);
    out.addf("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
             "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
             id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1], pack[2],
             pack[3], pack[4]);
    // Words are written as four zero-padded digits with no separators, so word i starts at
    // character 4 * i of the string.
    for (int i = 0; i < w * h; i++) out.addf("%04x", px[i]);
    out.addf("\"}");
    std::free(px);
    debug_server_send_line(out.p);
}

// gl_vram_diff: where the back end's VRAM and the CPU copy disagree.
void handle_gl_vram_diff(int id, const char*) {
    uint64_t count = 0;
    // Room for 8 samples: two coordinates and two values each. The call must not report more than
    // 8, since the loop below trusts its result.
    int bbox[4] = {0, 0, 0, 0}, pos[16];
    uint16_t pairs[16];
    const int r = gl_renderer_vram_diff(&count, bbox, pos, pairs);
    // The result is one more than the number of samples, so 0 is free to mean that the pipeline is
    // inactive and 1 means it ran without giving any. A result of 4 lists three samples, from
    // pos[0] to pos[5].
    if (r == 0) {
        send_err(id, "GL pipeline inactive");
        return;
    }
    int dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    char samples[512];
    size_t len = 0;
    samples[0] = 0;
    for (int i = 0; i < r - 1; i++) {
        char one[64];
        const int n = std::snprintf(one, sizeof one, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", pos[i * 2],
                                    pos[i * 2 + 1], pairs[i * 2], pairs[i * 2 + 1]);
        if (n < 0 || len + (size_t)n >= sizeof samples) break;  // whole samples only
        // Copies the terminator along with the text, so samples is a complete string after every
        // step and the loop can stop at any point.
        std::memcpy(samples + len, one, (size_t)n + 1);
        len += (size_t)n;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%llu,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                          "\"samples_xy_fbo_cpu\":[%s]}",
                          id, (unsigned long long)count, bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples);
}
