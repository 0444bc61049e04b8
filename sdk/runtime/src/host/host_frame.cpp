// The host frame: once per guest vertical blank the GPU calls
// sdl_vblank_present on the main thread, in the middle of guest execution.
// It serves the debug server, samples the pads, decides turbo loads, the FMV
// skip and fast-forward, pumps audio, paces against the wall clock, runs the
// mods' frame hooks, keeps the widescreen projection current and presents the
// displayed VRAM area. Headless runs stop after the audio step.
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "brevian/cdrom/cdrom.h"
#include "host.h"
#include "host_video.h"
#include "brevian/mdec/mdec.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/common/psx_common.h"
#include "brevian/gpu_sw/psx_crt_filter.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/host/psx_host.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/sio/sio.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/gpu/gpu.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/overlay/overlay_capture.h"

// Each vertical blank passes through sdl_vblank_present_body as a chain of early exits: input and
// load detection come first, then the fast-forward, turbo-load and movie gates, and only a frame
// that passes them all is drawn by present_frame. The counters behind those gates live in file
// statics that persist between frames, so present_session_reset has to clear them for a new
// session. Offline frames are paced inside the body. Netplay frames are paced afterwards in
// sdl_vblank_present, which reads the returned epilogue record to decide whether to wait.
bool g_ws_adaptive_view;
// Widest aspect adaptive_widescreen will choose; a window at or beyond this ratio gets exactly
// this pair.
int g_ws_adaptive_max_num = 16;
int g_ws_adaptive_max_den = 9;
// Aspect last applied by refresh_widescreen_projection, kept so that an unchanged aspect and mode
// cost nothing.
int g_ws_projection_num = 4;
int g_ws_projection_den = 3;
int g_manual_turbo_latched;
uint64_t g_turbo_loads_frames;
// Lets one blanked frame through present_frame even though the blank was already shown; the next
// frame that reaches present_frame clears it.
int s_force_present_after_load;

namespace {

// ---- outside questions ----

int real_logical_load() { return cdrom_load_in_progress() || cdrom_savestate_cd_wait_active(); }
int real_game_started() { return fntrace_is_game_started(); }
int real_ff_multiplier() { return manual_fast_forward_multiplier(); }
FramePacer s_frame_pacer;
void real_pacer_wait(double ms) { frame_pacer_wait(&s_frame_pacer, ms); }
int real_window_size(int* w, int* h) {
    if (!sdl_window) return 0;
    return SDL_GetWindowSize(sdl_window, w, h) ? 1 : 0;
}
int real_native_wide_active() { return ws_native_wide_active(); }
int real_native_wide_extra() { return ws_nw_extra(); }

// The initialiser is positional, so this order has to follow the member order of HostFrameSources.
const HostFrameSources kRealSources = {real_logical_load,   real_game_started,      real_ff_multiplier,
                                       real_pacer_wait,     real_window_size,       real_native_wide_active,
                                       real_native_wide_extra};
HostFrameSources s_src = kRealSources;

HostFrameTrace s_trace;

// ---- frame-persistent state ----
uint32_t load_run, release_run;
// Frame counter for manual fast-forward, masked to 1 or 3; the frame is presented when it wraps to
// 0.
uint32_t turbo_skip;
int turbo_was_down;
uint32_t s_turbo_present_skip, s_fmv_skip_present_skip, s_netplay_depth24_present_skip;
uint32_t s_fmv_skip_last_mdec;
// Frames for which the skip keeps acting after the last detected movie decode.
int s_fmv_skip_hold;
// -1 means PSX_NET_FMV_PRESENT_DIV has not been read yet.
int s_fmv_present_div = -1;
int blend_cfg = -1;
std::vector<uint32_t> prev_buf;
size_t prev_px;
int s_disabled_frame_presented;

// The list is built on first use, so a hook may register during static initialisation, and it is
// never deleted, so no exit-time destructor can pull it away.
std::vector<ModFrameHook>& frame_hooks() {
    static std::vector<ModFrameHook>* hooks = new std::vector<ModFrameHook>();
    return *hooks;
}

// Waits through the replaceable pacer source and charges the time spent to the pacer's share of
// the performance figures, so waiting is not mistaken for work.
void pace(double period_ms) {
    s_trace.paces++;
    s_trace.last_pace_ms = period_ms;
    const uint64_t t0 = runtime_perf_counter();
    s_src.pacer_wait(period_ms);
    runtime_perf_add_pacer_ticks(runtime_perf_counter() - t0);
    latency_ring_mark(LAT_PACED);
}

// Reports the frame's post-load probe and closes the performance scope on
// every path that ends the frame.
struct FrameScope {
    // Both stay 0 on frames that return early; probe_reached is set only just before the display
    // is read for presenting.
    int probe_turbo = 0, probe_reached = 0;
    ~FrameScope() {
        runtime_perf_frame_end();
        present_post_load_probe_report(probe_turbo, probe_reached);
    }
};

// Turbo loads: on from the fourth consecutive loading frame, for the
// release frames after the load.
bool turbo_loads_step(bool logical_load) {
    bool active = false;
    uint32_t run_value = 0;
    // Netplay and re-simulation clear both runs, so no half-counted load carries over once turbo
    // is allowed again.
    if (!g_turbo_loads_enabled || psx_netplay_active() || psx_selfcheck_resim_active()) {
        load_run = release_run = 0;
    } else if (logical_load) {
        // The run stops counting here, so a very long load cannot wrap to 0 and lose its turbo.
        if (load_run >= 0x100000) {
            release_run = (uint32_t)g_turbo_load_release_frames;
            active = true;
        } else {
            // The old value is tested: frames one to three see 0, 1 and 2 and stay at normal
            // speed, and the fourth sees 3. A load that starts while the release is still running
            // skips this warm-up.
            const uint32_t old = load_run++;
            if (old > 2 || release_run > 0) {
                release_run = (uint32_t)g_turbo_load_release_frames;
                active = true;
            }
        }
        run_value = load_run;
    } else {
        // Each non-loading frame uses up one release frame, so a setting of 10 keeps turbo on for
        // 10 frames after the load and bridges short gaps between reads.
        load_run = 0;
        if (release_run > 0) {
            release_run--;
            active = true;
        }
    }
    load_transition_note(cdrom_data_read_active(), logical_load ? 1 : 0, active ? 1 : 0,
                         run_value < 0xFFFF ? run_value : 0xFFFF);
    return active;
}

// The FMV auto-skip; true when it acted this frame.
bool fmv_skip_step() {
    if (!g_auto_skip_fmv || psx_netplay_active() || psx_selfcheck_resim_active()) return false;
    const uint32_t count = mdec_get_decode_count();
    const bool xa = cdrom_xa_stream_active() != 0;
    // A movie counts as playing when the decode count moved since the last frame while XA audio
    // streams, or without XA if the configuration allows it.
    const bool detected = count != s_fmv_skip_last_mdec && (xa || g_fmv_skip_no_xa);
    s_fmv_skip_last_mdec = count;
    // Movies do not decode on every frame, so the hold bridges the gaps. With 4, the skip acts on
    // the detecting frame and on up to three more without a decode, as the hold falls to 3, 2 and
    // 1.
    if (detected && xa)
        s_fmv_skip_hold = 4;
    else if (detected)
        s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
    else if (s_fmv_skip_hold > 0)
        s_fmv_skip_hold--;
    // Without the no-XA option, the end of the XA stream stops the skip at once, even with hold
    // frames left.
    if (s_fmv_skip_hold <= 0 || !(xa || g_fmv_skip_no_xa)) return false;
    if (g_fmv_skip_total_table) {
        // The table holds 16-bit totals indexed by the movie number, so movie 5 is patched at
        // table + 10. The game then sees the end total as that movie's length.
        const uint32_t id = psx_read_byte(g_fmv_skip_movie_id);
        psx_write_half(g_fmv_skip_total_table + 2 * id, (uint16_t)g_fmv_skip_end_total);
    } else {
        // Pad bits are active low, so only bit 3 is down. This runs after the frame's pad sampling
        // and replaces what was sampled for slot 0.
        sio_set_pad_state_slot(0, 0xFFF7);  // Start pressed, this frame only
    }
    return true;
}

// Switches the multitap on once the game has started with three or more offline pads. The check on
// sio_get_multitap makes later frames return at once.
void multitap_promotion() {
    if (g_offline_pad_count < 3 || !fntrace_is_game_started() || sio_get_multitap()) return;
    sio_set_multitap(1);
    for (int slot = 0; slot < 2; slot++) {
        // Without analog support on the multitap, these pads are made digital and their sticks are
        // centred at 0x80, so no old stick position remains.
        if (sio_pad_on_multitap(slot) && !sio_get_multitap_analog()) {
            sio_set_pad_config_capable(slot, 0);
            sio_set_pad_analog(slot, 0, 0x80, 0x80, 0x80, 0x80);
        }
    }
}

bool fast_forward_key_down() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    // The focus test applies only when there is a window; keys typed into another program must not
    // speed up the game.
    if (sdl_window && !(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS)) return false;
    return host_keymap_down(HOST_KEYMAP_TURBO, SDL_GetKeyboardState(nullptr), (uint16_t)SDL_GetModState()) != 0;
}

// Derives the display aspect from the window's shape, between 4:3 and the configured maximum. An
// unknown or empty window size leaves the current aspect alone.
void adaptive_widescreen() {
    if (!g_ws_adaptive_view) return;
    int w = 0, h = 0;
    if (!s_src.window_size(&w, &h) || w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    // One pixel of slack keeps rounded 4:3 windows at 4:3: at 480 lines a width of 641 gives 1920
    // against 1920 and stays, while 642 gives 1923 and counts as wide. The 64-bit products cannot
    // overflow.
    if (3ll * (w - 1) > 4ll * h) {
        // With a 16:9 maximum, 1920x1080 gives 17280 on both sides and takes the maximum.
        // 1600x1000 gives 14400 against 16000 and is reduced by its divisor 200 to 8:5.
        if ((long long)w * g_ws_adaptive_max_den >= (long long)h * g_ws_adaptive_max_num) {
            num = g_ws_adaptive_max_num;
            den = g_ws_adaptive_max_den;
        } else {
            const int g = std::gcd(w, h);
            num = w / g;
            den = h / g;
        }
    }
    if (num != g_video_aspect_num || den != g_video_aspect_den) {
        g_video_aspect_num = num;
        g_video_aspect_den = den;
        gl_renderer_set_display_aspect(num, den);
        vk_renderer_set_display_aspect(num, den);
        if (sdl_renderer) {
            // The logical size keeps 480 lines times the texture scale; 16:9 at scale 1 gives a
            // width of 853.
            const int lh = sw_present_tex_scale() * 480;
            g_logical_w = num * lh / den;
            SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, lh, SDL_LOGICAL_PRESENTATION_LETTERBOX);
        }
    }
    refresh_widescreen_projection();
}

// PSX_FRAME_BLEND: every staged pixel averaged with the previous frame's.
void frame_blend(uint32_t* buf, size_t n) {
    if (blend_cfg < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        blend_cfg = (v && v[0] == '1') ? 1 : 0;
    }
    // 327680 pixels is the size of the history buffer; a larger frame is shown unblended rather
    // than overrunning it.
    if (!blend_cfg || n > 327680) return;
    if (prev_buf.size() < 327680) prev_buf.assign(327680, 0);
    // After a size change the stored pixels no longer line up with the new ones, so this frame is
    // only remembered and blending resumes with the next.
    if (n != prev_px) {
        std::memcpy(prev_buf.data(), buf, n * 4);
        prev_px = n;
        return;
    }
    for (size_t i = 0; i < n; i++) {
        const uint32_t cur = buf[i];
        // Halving before adding keeps each channel within its byte, and the mask drops the bit
        // shifted in from the channel above. Two 0xFF channels give 0x7F + 0x7F = 0xFE.
        buf[i] = 0xFF000000u | (((cur >> 1) & 0x7F7F7F) + ((prev_buf[i] >> 1) & 0x7F7F7F));
        // The unblended pixel is stored, so a frame affects only its successor and trails do not
        // build up.
        prev_buf[i] = cur;
    }
}

// The present of an enabled display, through the CPU path unless a
// hardware context shows VRAM itself.
void present_enabled(const GpuDisplayInfo& di) {
    // A 24-bit picture may be shown at the screen height, which can differ from the height of the
    // display area.
    const uint32_t present_h = (di.depth24 && di.screen_height) ? di.screen_height : di.height;
    // Movies, displays before widescreen engages and screens the GPU code reports as native 4:3
    // are not widened.
    const bool pin_43 = di.depth24 || !g_ws_engaged || gpu_ws_present_native_43();
    if (g_gl_active) gl_renderer_set_interpolation_suspended(pin_43 ? 1 : (mdec_recently_active(2) != 0));
    const int slot = netplay_local_viewport_slot();
    const bool nw_active = s_src.native_wide_active() != 0;
    bool local_wide = slot >= 0 && g_ws_engaged && nw_active && gr_wide_supported() &&
                      gpu_ws_netplay_local_viewport_width() > 0;
    const bool wide = !pin_43 && !di.depth24 && g_ws_engaged && nw_active && gr_wide_supported() &&
                      (slot < 0 || local_wide);
    // Path codes for the present ring: 1 is pinned 4:3, 2 is native wide and 3 is the ordinary
    // picture.
    int path = 3;
    uint32_t present_w = di.width;
    if (wide) {
        path = 2;
        const int extra = s_src.native_wide_extra();
        present_w = local_wide ? (uint32_t)gpu_ws_netplay_local_viewport_width()
                               : di.width + (uint32_t)(extra > 0 ? extra : 0);
    }
    const bool nw_pin = g_ws_native_wide && g_ws_engaged;
    // The entry is committed before drawing; the pointer is kept so that a failed wide render can
    // correct it below.
    PresRingEntry* rec = present_ring_commit((uint8_t)(pin_43 ? 1 : path), (uint16_t)di.width, (uint16_t)present_h,
                                             (uint16_t)present_w);
    const uint32_t crt = psx_crt_filter_current_preset();

    // The OpenGL back end shows VRAM from its own target.
    if (slot < 0 && g_gl_active && !g_gl_fbo_present && !di.depth24) {
        if (wide) {
            // When the wide present reports failure, nothing returns here and the frame goes on to
            // the CPU path.
            if (gl_renderer_present_wide_fbo(di.display_x, di.display_y, di.height, g_video_aa)) {
                netplay_note_present();
                s_trace.presents++;
                return;
            }
        } else {
            gl_renderer_present_vram(di.display_x, di.display_y, present_w, di.height, g_video_aa,
                                     (pin_43 || nw_pin) ? 1 : 0);
            netplay_note_present();
            s_trace.presents++;
            return;
        }
    }
    if (g_gl_active && !di.depth24) gl_renderer_sync_cpu();
    if (g_vk_active && crt && !di.depth24) vk_renderer_sync_cpu();
    // Vulkan presents directly only without a CRT preset and without a local viewport, because
    // both of those work on staged pixels.
    if (g_vk_active && !crt && slot < 0) {
        uint32_t* buf = sw_staging_ensure();
        if (di.depth24) {
            if (!buf) return;
            depth24_stage_scanout(&di, buf, present_w);
            vk_renderer_present_cpu(buf, (int)present_w, (int)present_h, 0, pin_43 ? 1 : 0);
        } else if (!wide || !vk_renderer_present_wide(di.display_x, di.display_y, di.height, g_video_aa)) {
            vk_renderer_present_vram(di.display_x, di.display_y, present_w, di.height, g_video_aa,
                                     (pin_43 || nw_pin) ? 1 : 0);
        }
        netplay_note_present();
        s_trace.presents++;
        return;
    }

    // CPU path: the frame is staged into the staging buffer.
    uint32_t* buf = sw_staging_ensure();
    if (!buf) return;
    const int cap = sw_staging_scale();
    const uint32_t cap_w = (uint32_t)cap * kStageW, cap_h = (uint32_t)cap * kStageH;
    // 24-bit pictures are staged at scale 1 whatever the configured video scale.
    int scale = (di.depth24 || g_video_scale < 2) ? 1 : g_video_scale;
    // The staging buffer keeps the scale it was made for.
    if (scale > cap || gr_scale() != scale) scale = 1;
    bool wide_ok = false;
    if (wide) {
        const int gs = gr_scale() < 1 ? 1 : gr_scale();
        const int base_x = local_wide ? gpu_ws_netplay_local_viewport_base_x() : (int)di.display_x;
        // A native-wide width the staging buffer or texture cannot hold
        // falls back before anything is drawn.
        const bool fits = (uint64_t)present_w * gs <= cap_w && (uint64_t)di.height * gs <= cap_h;
        // The row pitch is in bytes: a width of 426 at render scale 2 is 852 pixels, or 3408
        // bytes.
        const int r = fits ? gr_render_wide_display(buf, (int)(present_w * gs * 4), base_x, (int)di.display_y,
                                                    (int)di.height)
                           : 0;
        if (r >= 1) {
            wide_ok = true;
        } else {
            // Falling back rewrites the ring entry and restores the plain width, since the code
            // below uses present_w as its row pitch. Clearing local_wide allows the viewport crop
            // to run instead.
            rec->path = 3;
            rec->wide_fellback = 1;
            rec->present_w = (uint16_t)di.width;
            s_trace.wide_fellback++;
            local_wide = false;
            present_w = di.width;
        }
    }
    if (!wide_ok) {
        if (scale >= 2) {
            gr_render_display_hires(buf, (int)(present_w * scale * 4), (int)di.display_x, (int)di.display_y,
                                    (int)present_w, (int)di.height);
        } else if (di.depth24) {
            depth24_stage_scanout(&di, buf, present_w);
        } else {
            for (uint32_t y = 0; y < di.height; y++) {
                // Rows are packed at present_w pixels with no padding, the layout the later steps
                // expect from w and h.
                uint32_t* row = buf + (size_t)y * present_w;
                for (uint32_t x = 0; x < present_w; x++) row[x] = gpu_display_pixel_argb(&di, x, y);
            }
        }
    }
    int force_4_3 = (di.depth24 || pin_43 || (nw_pin && !wide_ok)) ? 1 : 0;
    int w = (int)present_w * scale, h = (int)present_h * scale;
    bool cropped = false;
    // A wide local render already holds only the local viewport, so it is not cropped again. The
    // crop may change w, and its result is no longer forced to 4:3.
    if (!local_wide && crop_present_to_netplay_local_viewport(buf, &w, h)) {
        cropped = true;
        force_4_3 = 0;
    }
    const bool hw = g_gl_active || g_vk_active;
    smooth_60_present(buf, w, h, (!di.depth24 && !pin_43 && !hw) ? 1 : 0);
    if (!hw && !wide_ok && !di.depth24 && scale == 1 && !g_smooth_60fps)
        frame_blend(buf, cropped ? (size_t)w * h : (size_t)present_w * di.height);
    // The filter may change w and h, so it runs after blending and before any back end is given
    // the size.
    if (crt && !g_gl_active) psx_crt_filter_stage_and_apply(buf, (int)cap_w, (int)cap_h, &w, &h, scale);

    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_video_fmv_filter);
        if (scale < 2)
            gl_renderer_set_next_present_native_grid(w, h);
        else
            gl_renderer_set_next_present_native_grid(w / scale > 1 ? w / scale : 1, h / scale > 1 ? h / scale : 1);
        gl_renderer_present(buf, w, h, g_video_aa, force_4_3, 0);
        netplay_note_present();
        s_trace.presents++;
    } else if (g_vk_active) {
        vk_renderer_present_cpu(buf, w, h, g_video_aa, force_4_3);
        netplay_note_present();
        s_trace.presents++;
    } else if (sw_present_frame((uint32_t)w, (uint32_t)h, present_h, force_4_3, di.depth24)) {
        s_trace.presents++;
    }
}

// Shows a disabled or empty display as one blank and then leaves it alone until an enabled frame,
// a state load or a session reset asks for a new present.
void present_frame(const GpuDisplayInfo& di) {
    if (di.disabled || di.width == 0 || di.height == 0) {
        smooth_60_reset();
        present_ring_commit(0, (uint16_t)di.width, (uint16_t)di.height, 0);
        if (s_disabled_frame_presented && !s_force_present_after_load) return;
        // Set before the attempt and taken back below if the software path had nothing to draw
        // with.
        s_disabled_frame_presented = 1;
        s_force_present_after_load = 0;
        bool shown = true;
        if (g_gl_active)
            gl_renderer_present_blank();
        else if (g_vk_active)
            vk_renderer_present_blank();
        else
            shown = sw_present_blank() != 0;
        // Without a renderer the next frame tries again.
        if (!shown) s_disabled_frame_presented = 0;
        if (shown) s_trace.blank_presents++;
        return;
    }
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    present_enabled(di);
}

}  // namespace

NetplayVblankEpilogue sdl_vblank_present_body() {
    NetplayVblankEpilogue r = {0, 0, -1};
    s_trace.frames++;
    psx_scheduler_top_level_resume_clear();
    // Its destructor closes the frame's performance scope on every return below, so it must stay
    // ahead of the first one.
    FrameScope scope;

    debug_server_set_fmv_quiet(mdec_recently_active(2));
    debug_server_wait_if_paused();
    debug_server_poll();
    debug_server_record_frame();
    debug_server_check_watchpoints();
    // Read once, so that the normal sampling, the low-latency resampling and the netplay epilogue
    // all use the same override.
    const int override_word = debug_server_get_input_override();

    runtime_perf_frame_begin();  // a flag test unless PSX_RUNTIME_PERF_DIAG is on
    if (!psx_netplay_in_load_barrier()) host_fps_telemetry_tick();
    stack_profile_sample();

    uint64_t t0 = runtime_perf_counter();
    overlay_autocapture_tick();
    runtime_perf_add_autocapture_ticks(runtime_perf_counter() - t0);
    if (const CodeProvider* cp = code_provider_active()) {
        if (cp->poll_main) {
            t0 = runtime_perf_counter();
            cp->poll_main();
            runtime_perf_add_provider_poll_ticks(runtime_perf_counter() - t0);
        }
    }

    if (!g_headless) {
        host_frame_events();
        psx_rewind_note_frame();
        psx_rewind_present_tick(SDL_GetTicks());
        host_frame_pause_loops();
    }

    // Taken before psx_netplay_finish_frame, so the epilogue follows the session state at this
    // point of the frame.
    r.do_epilogue = psx_netplay_active();
    r.override_word = override_word;

    if (psx_netplay_active()) {
        psx_netplay_finish_frame();
    } else {
        // Promotion comes before sampling so that this frame's input already goes to pads in their
        // new mode.
        multitap_promotion();
        if (!psx_selfcheck_replay_input()) {
            if (g_headless)
                sample_headless_pad_into_sio(override_word);
            else
                sample_pad_into_sio(override_word);
        }
        psx_selfcheck_finish_frame((g_offline_pad_count >= 3 && !sio_get_multitap()) ? 1 : 0);
    }
    if (!g_headless) update_controller_rumble();

    // Re-simulated frames repeat frames already run, so they must not feed audio or advance the CD
    // boost a second time.
    const bool resim = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
    latency_ring_frame_begin();
    if (!resim) cdrom_savestate_boost_vblank();

    // Loads before the game has started do not count as turbo loads.
    const bool logical_load = s_src.game_started() && s_src.logical_load();
    // turbo_loads_step stands first because || would otherwise skip it during BIOS turbo and its
    // run counters would miss frames.
    const bool turbo = turbo_loads_step(logical_load) || psx_bios_hle_boot_turbo_active();
    scope.probe_turbo = turbo ? 1 : 0;
    if (turbo) s_trace.turbo_frames++;

    const bool fmv_acted = fmv_skip_step();

    if (!resim) sdl_audio_update(fmv_acted ? 1 : 0, (g_turbo_audio_sink_enabled && turbo) ? 1 : 0);

    if (g_headless) {
        r.skip_pace = 1;
        return r;
    }

    refresh_host_display_cadence(0, 0);

    if (debug_server_turbo_enabled()) {
        r.skip_pace = 1;
        return r;
    }

    // Manual fast-forward.
    bool paced = false;
    const bool held = fast_forward_key_down() || g_manual_turbo_latched ||
                      hotkey_pad_binding_down(g_hotkey_pad_fast_forward);
    if (!held) {
        turbo_skip = 0;
        turbo_was_down = 0;
    } else {
        const int mult = s_src.fast_forward_multiplier();
        // The message appears once per press, and not when the latch is what keeps fast-forward
        // on.
        if (!turbo_was_down && !g_manual_turbo_latched) {
            char msg[48];
            if (mult < 0)
                std::snprintf(msg, sizeof msg, "Fast forward: max");
            else
                std::snprintf(msg, sizeof msg, "Fast forward: %dx", mult);
            host_osd_push(msg, 900);
        }
        turbo_was_down = 1;
        // Every fast-forwarded frame waits its shortened period, including those not shown; a
        // negative multiplier means no limit and no wait.
        if (mult >= 2 && g_frame_period_ms > 0) pace(g_frame_period_ms / mult);
        // Multipliers of 5 or more, and unlimited, show one frame in four; lower ones show every
        // second frame.
        const uint32_t mask = (mult >= 5 || mult < 0) ? 3 : 1;
        turbo_skip = (turbo_skip + 1) & mask;
        if (turbo_skip) {
            r.skip_pace = 1;
            return r;
        }
        paced = true;
    }

    // Turbo-load pacing: one frame in 30 is presented.
    if (turbo) {
        g_turbo_loads_frames++;
        if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0) {
            pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
            paced = true;
        }
        // The counter runs 1 to 29 with nothing shown and presents when it wraps to 0.
        s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
        if (s_turbo_present_skip) {
            r.skip_pace = 1;
            return r;
        }
    }

    if (fmv_acted) {
        s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
        if (s_fmv_skip_present_skip) {
            r.skip_pace = 1;
            return r;
        }
    }

    if (psx_netplay_active() && gpu_display_is_depth24() && mdec_recently_active(8)) {
        if (s_fmv_present_div < 0) {
            s_fmv_present_div = 2;
            unsigned v = 0;
            const char* e = std::getenv("PSX_NET_FMV_PRESENT_DIV");
            // Only 1 to 8 is accepted, anything else leaves the default of 2, and 1 turns the
            // thinning off.
            if (e && std::sscanf(e, "%u", &v) == 1 && v >= 1 && v <= 8) s_fmv_present_div = (int)v;
        }
        if (s_fmv_present_div >= 2) {
            // With a divisor of 4, one frame is shown and the next three return here. skip_pace
            // stays as it was, so the epilogue still paces these frames.
            if (s_netplay_depth24_present_skip > 0) {
                s_netplay_depth24_present_skip--;
                return r;
            }
            s_netplay_depth24_present_skip = (uint32_t)s_fmv_present_div - 1;
        }
    } else {
        // Cleared outside such movies, so the next one shows its first frame.
        s_netplay_depth24_present_skip = 0;
    }

    if (!psx_netplay_active() && !psx_selfcheck_resim_active()) {
        // Skipped when fast-forward or turbo has already handled this frame's timing, which would
        // otherwise be slowed to normal speed.
        if (!paced && present_should_wall_pace()) pace(g_frame_period_ms);
        // Sampling again after the wait hands the game the newest input. SDL has to be pumped
        // first, or the same key and pad states would be read again.
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            if (SDL_WasInit(SDL_INIT_GAMEPAD)) SDL_UpdateGamepads();
            if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
            sample_pad_into_sio(override_word);
            latency_ring_restamp_input();
        }
    }

    // Hooks run in registration order, and only on frames that passed the skip gates above.
    for (ModFrameHook hook : frame_hooks()) hook();

    adaptive_widescreen();

    if (gpu_depth24_present_hold_tick()) return r;

    if (g_ws_engaged) {
        refresh_widescreen_projection();
    } else if (fntrace_is_game_started()) {
        g_ws_engaged = true;
        // -1 matches no real mode, so the refresh cannot take its unchanged shortcut when
        // widescreen first engages.
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }

    // A rollback re-simulation shows the held frame.
    if (psx_netplay_active() && psx_netplay_is_resimulating()) {
        netplay_hold_last_present_tick();
        return r;
    }

    scope.probe_reached = 1;
    // Uploads still queued after a state load have to reach the renderer before the display is
    // drawn from it.
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();

    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    depth24_cutover_tick(di.depth24 != 0);
    present_frame(di);
    return r;
}

// Runs the body, then the netplay work that has to follow it: admitting the next frame, resuming
// after a rollback and pacing. Offline frames return early because the body already paced them.
extern "C" void sdl_vblank_present(void) {
    const NetplayVblankEpilogue e = sdl_vblank_present_body();
    psx_selfcheck_flush_load();
    if (!e.do_epilogue) return;
    if (!psx_return_to_lobby_requested()) netplay_barrier_admit(e.override_word);
    psx_netplay_rb_flush_resume();
    if (e.skip_pace || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
        psx_netplay_rb_tip_holding())
        return;
    // A session that is behind spends one frame of its catch-up budget instead of waiting; 24-bit
    // movie frames keep their normal pace.
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (present_should_wall_pace()) pace(g_frame_period_ms);
}

extern "C" void mod_register_frame_hook(ModFrameHook hook) {
    // A null hook is ignored, but registering the same hook twice makes it run twice per frame.
    if (hook) frame_hooks().push_back(hook);
}

// Chooses how the picture fills the aspect: mode 0 is plain 4:3, mode 1 squeezes through the GTE
// and mode 2 renders extra width. It does nothing until widescreen is engaged.
extern "C" void refresh_widescreen_projection(void) {
    if (!g_ws_engaged) return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    int mode = 0;
    // Cross-multiplying accepts unreduced ratios, so 8:6 gives 24 on both sides and counts as 4:3.
    if (num * 3 != den * 4) {
        const bool native_requested = g_netplay_local_viewport == 1
                                          ? (psx_netplay_active() && gpu_last_frame_vertical_split_screen())
                                          : g_ws_native_wide != 0;
        mode = native_requested ? 2 : 1;
    }
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only mode 1 changes the GTE's projection; native wide keeps it at 4:3, since the width comes
    // from the GPU side.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

extern "C" void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on ? 1 : 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

extern "C" int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

extern "C" void psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0;
    // A strength outside 0 to 1 keeps the previous one, so a caller can pass a negative value to
    // change only the switch.
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(on != 0, g_video_scanline_strength);
}

extern "C" int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines ? 1 : 0;
}

extern "C" void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                                     const char** cfg_path) {
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (total_table) *total_table = g_fmv_skip_total_table;
    if (movie_id) *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    // The path points into the live configuration string, so it must not be kept after that string
    // changes.
    if (cfg_path) *cfg_path = g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str();
}

// After a save-state load: the next vertical blank presents even an
// unchanged or blanked display, and pacing starts a new deadline grid.
void present_after_state_load() {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
    // A deadline from before the load would be out of step with the time the load took.
    s_frame_pacer.next_deadline = 0;
}

// After the self-check restored a snapshot while a movie plays.
void present_force_after_restore() {
    // Unlike present_after_state_load, this leaves the pacing deadline alone.
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
}

// Clears everything one session could hand to the next: held pictures, skip counters, load runs,
// the movie hold, the audio fade and the pacing deadline.
extern "C" void present_session_reset(void) {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    sw_present_forget_held();
    s_frame_pacer.next_deadline = 0;
    turbo_skip = 0;
    turbo_was_down = 0;
    load_run = release_run = 0;
    s_turbo_present_skip = 0;
    s_fmv_skip_present_skip = 0;
    s_netplay_depth24_present_skip = 0;
    s_fmv_skip_hold = 0;
    s_fmv_skip_last_mdec = 0;
    depth24_reset();
    sdl_audio_fadein_left = 0;
    gpu_vblank_clear_deferred_present();
    smooth_60_reset();
}

void host_frame_set_sources_for_tests(const HostFrameSources* sources) {
    // Starting from the real sources means a null member, or a null argument, restores the real
    // one instead of keeping an earlier override.
    s_src = kRealSources;
    if (!sources) return;
    if (sources->logical_load) s_src.logical_load = sources->logical_load;
    if (sources->game_started) s_src.game_started = sources->game_started;
    if (sources->fast_forward_multiplier) s_src.fast_forward_multiplier = sources->fast_forward_multiplier;
    if (sources->pacer_wait) s_src.pacer_wait = sources->pacer_wait;
    if (sources->window_size) s_src.window_size = sources->window_size;
    if (sources->native_wide_active) s_src.native_wide_active = sources->native_wide_active;
    if (sources->native_wide_extra) s_src.native_wide_extra = sources->native_wide_extra;
}

HostFrameTrace host_frame_trace() { return s_trace; }

void host_frame_trace_reset() { s_trace = HostFrameTrace{}; }
