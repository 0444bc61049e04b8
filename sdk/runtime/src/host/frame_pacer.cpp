// Presentation cadence and frame pacing: who owns the rhythm of presents
// (the driver's vsync on a panel within 2 % of the guest rate, else the
// wall-clock deadline pacer), the panel-rate probe, the host's monotonic
// clock and sleeps, and the fast-forward speed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "host_pacing.h"
#include "host_session.h"
#include "host_video.h"
#include "brevian/common/psx_common.h"
#include "brevian/host/psx_host.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/sio/sio.h"
#include "brevian/netplay/psx_netplay.h"

// Probing the display stores the panel's rate, chooses the frame period from it and hands the
// matching swap interval to whichever renderer is active. The pacer then holds its caller to a
// period with absolute deadlines kept in the caller's FramePacer. The cadence queries derive their
// answers from shared globals on each call, so a change to those globals reaches the renderer only
// when the cadence is applied again. The pacer and the probe read clock, sleep and display through
// s_src, which tests can replace.
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
// -2 stands for no display probed yet, so the first probe counts as a change of display.
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms;

namespace {

uint64_t real_counter() { return SDL_GetPerformanceCounter(); }
uint64_t real_frequency() { return SDL_GetPerformanceFrequency(); }
void real_sleep_ms(unsigned ms) { psx_host_sleep_ms(ms); }
uint64_t real_ticks_ms() { return SDL_GetTicks(); }
int real_display() { return sdl_window ? (int)SDL_GetDisplayForWindow(sdl_window) : 0; }
double real_display_hz(int display) {
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode((SDL_DisplayID)display);
    return mode ? (double)mode->refresh_rate : 0.0;
}
int real_have_window() { return sdl_window != nullptr; }

// Positional initialisers: the order must follow the fields of PacingSources.
const PacingSources kReal = {real_counter, real_frequency, real_sleep_ms, real_ticks_ms,
                             real_display, real_display_hz, real_have_window};
PacingSources s_src = kReal;

int s_ff_multiplier = -2;  // -2: not read yet

double guest_hz() { return g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

// At a guest rate of 59.94 Hz the tolerance is about 1.2 Hz, so a 60 Hz panel matches and a 75 Hz
// one does not. An unknown panel rate (0) never matches.
bool panel_matches_guest() {
    if (g_host_refresh_hz <= 0 || g_guest_frame_period_ms <= 0) return false;
    const double g = guest_hz();
    return std::fabs(g_host_refresh_hz - g) <= 0.02 * g;
}

// Accepts digits only: a sign, a blank or a trailing letter fails, and *out is then left
// untouched.
bool strict_decimal(const char* s, unsigned long* out) {
    if (!s || !*s) return false;
    unsigned long v = 0;
    for (const char* p = s; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        // Checked before the multiplication, so v can reach at most 1000000009, which fits a
        // 32-bit unsigned long.
        if (v > 100000000ul) return false;
        v = v * 10 + (unsigned long)(*p - '0');
    }
    *out = v;
    return true;
}

}  // namespace

void pacing_set_sources_for_tests(const PacingSources* sources) {
    // Starting from the real sources means a null field keeps the real function, and a null
    // argument restores them all.
    s_src = kReal;
    if (!sources) return;
    if (sources->counter) s_src.counter = sources->counter;
    if (sources->frequency) s_src.frequency = sources->frequency;
    if (sources->sleep_ms) s_src.sleep_ms = sources->sleep_ms;
    if (sources->ticks_ms) s_src.ticks_ms = sources->ticks_ms;
    if (sources->display) s_src.display = sources->display;
    if (sources->display_hz) s_src.display_hz = sources->display_hz;
    if (sources->have_window) s_src.have_window = sources->have_window;
}

void pacing_reset_for_tests() {
    g_host_refresh_display_idx = -2;
    g_host_refresh_last_probe_ms = 0;
    g_host_refresh_hz = 0;
    s_ff_multiplier = -2;
}

// ---- host time ----

extern "C" uint64_t psx_host_mono_ms(void) { return psx_time_ns() / 1000000ull; }

// ---- the deadline pacer ----

extern "C" uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t period) {
    // The zero-frequency test also guards the division below.
    if (now >= deadline || freq == 0) return 0;
    uint64_t left = deadline - now;
    if (left > period) left = period;
    // left <= period, so the product stays in range for any sane period.
    const uint64_t m = (uint64_t)((unsigned __int128)left * 1000u / freq);
    // Sleeps one millisecond short because a sleep may overrun. With freq 1000000 and 16683 ticks
    // left, m is 16 and the result 15; below 2 ms it is 0 and the caller spins instead.
    return m >= 2 ? (uint32_t)(m - 1) : 0;
}

// Waits until the stored deadline, then moves it one period on. A period of zero or less gives
// zero ticks, so the call returns without waiting.
extern "C" void frame_pacer_wait(FramePacer* p, double period_ms) {
    if (!p) return;
    const uint64_t freq = s_src.frequency();
    const double ticks = period_ms > 0 ? period_ms / 1000.0 * (double)freq : 0.0;
    // Converting a double beyond the uint64_t range is undefined, hence the cap; dividing by 16
    // leaves room for the 12 * period below.
    const uint64_t period = ticks >= 1.8e19 ? UINT64_MAX / 16 : (uint64_t)ticks;
    const uint64_t now = s_src.counter();
    uint64_t base;
    // A zero deadline means a fresh pacer. At 12 periods late (about 200 ms at 59.94 Hz) the grid
    // restarts from now, which avoids a long burst of unpaced catch-up frames.
    if (p->next_deadline == 0 || now >= p->next_deadline + 12 * period) {
        base = now;
    } else if (now >= p->next_deadline) {
        base = p->next_deadline;  // late but within reach: keep the grid
    } else {
        // A deadline more than one period ahead cannot come from this
        // pacer's own arithmetic (the clock stepped back or the record was
        // overwritten): wait at most one period.
        uint64_t target = p->next_deadline;
        if (target - now > period) target = now + period;
        // The counter is read again on each pass, so a sleep that ran short or long is corrected
        // by the next one.
        for (;;) {
            const uint32_t ms = frame_pacing_sleep_ms(s_src.counter(), target, freq, period);
            if (ms == 0) break;
            s_src.sleep_ms(ms);
        }
        // Spins through the last stretch of under 2 ms, finer than the millisecond sleeps can
        // resolve.
        while (s_src.counter() < target) {
        }
        base = target;
    }
    // Built on the grid point, not on the time of waking, so small overruns do not add up to
    // drift.
    p->next_deadline = base + period;
}

// ---- cadence ----

extern "C" int psx_present_vsync_owns_cadence(void) {
    return g_video_vsync != 0 && !g_present_vsync_disabled && g_frame_period_ms > 0 && !g_frame_interpolation &&
           !g_netplay_vsync_forced_off && !psx_netplay_active() && panel_matches_guest();
}

extern "C" int present_effective_swap_interval(void) {
    if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation || g_frame_period_ms <= 0)
        return 0;
    return psx_present_vsync_owns_cadence() ? g_video_vsync : 0;
}

extern "C" void apply_present_cadence(void) {
    // The configured vsync value reaches OpenGL and Vulkan unchanged, while the SDL renderer gets
    // only 0 or 1.
    const int interval = present_effective_swap_interval();
    if (g_gl_active)
        gl_renderer_set_swap_interval(interval);
    else if (g_vk_active)
        vk_renderer_set_present_mode(interval);
    else if (sdl_renderer)
        SDL_SetRenderVSync(sdl_renderer, interval != 0 ? 1 : 0);
    latency_ring_set_present_mode(interval);
}

extern "C" void refresh_host_display_cadence(int force_log, int force_probe) {
    if (!s_src.have_window()) return;
    const uint64_t now = s_src.ticks_ms();
    const int display = s_src.display();
    // An unchanged display is probed at most once a second; a new display or force_probe skips the
    // limit.
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        now - g_host_refresh_last_probe_ms < 1000)
        return;
    // Kept at 1 or more because 0 means never probed.
    g_host_refresh_last_probe_ms = now > 1 ? now : 1;
    double hz = 0;
    // SDL answers display 0 when it cannot tell: an unknown rate.
    if (display > 0) {
        hz = s_src.display_hz(display);
        // Written as a negation so that NaN also becomes unknown.
        if (!(hz > 0)) hz = 0;
    }
    // A changed guest period alone does not pass this return; it needs force_log to take effect.
    if (!force_log && display == g_host_refresh_display_idx && std::fabs(hz - g_host_refresh_hz) <= 0.05) return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = hz;
    // The match test below reads the rate just stored. A 60 Hz panel then turns the guest's
    // 16.6834 ms into 16.6667 ms, so that deadlines follow the panel.
    g_frame_period_ms = g_guest_frame_period_ms;
    if (panel_matches_guest()) {
        g_frame_period_ms = 1000.0 / hz;
        std::printf("%ssync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", PSX_LOG_HOST, hz,
                    g_frame_period_ms);
    } else if (hz > 0) {
        std::printf("%shost panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", PSX_LOG_HOST, hz,
                    guest_hz());
    } else {
        std::printf("%shost refresh unknown; keeping %.2f Hz pacing\n", PSX_LOG_HOST, guest_hz());
    }
    std::fflush(stdout);
    apply_present_cadence();
}

extern "C" void log_present_cadence(void) {
    const bool vsync_requested = g_video_vsync != 0 && !g_frame_interpolation && !g_netplay_vsync_forced_off;
    if (psx_present_vsync_owns_cadence()) {
        std::printf("%spresent cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n", PSX_LOG_HOST,
                    g_host_refresh_hz, g_frame_period_ms);
    } else if (g_frame_period_ms > 0 && vsync_requested && g_host_refresh_hz > 0) {
        std::printf("%spresent cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    PSX_LOG_HOST, g_frame_period_ms, g_host_refresh_hz);
    } else if (g_frame_period_ms > 0 && vsync_requested) {
        std::printf("%spresent cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
                    PSX_LOG_HOST, g_frame_period_ms);
    } else if (g_frame_period_ms > 0) {
        std::printf("%spresent cadence: wall-clock pacer (%.4f ms/frame)\n", PSX_LOG_HOST, g_frame_period_ms);
    } else {
        std::printf("%spresent cadence: uncapped (no pacer, no vsync)\n", PSX_LOG_HOST);
    }
    std::fflush(stdout);
}

extern "C" int present_should_wall_pace(void) {
    // The interpolating renderer times the presents itself here, and a second wait would disturb
    // it. Driver vsync, by contrast, leaves the wall pacer on as a cap.
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
    return g_frame_period_ms > 0 ? 1 : 0;
}

extern "C" int manual_fast_forward_multiplier(void) {
    // The variable is read once; later changes to it have no effect. "8" gives 8, "max" or "0"
    // gives -1, and "1", "17" or "4x" fall back to 4.
    if (s_ff_multiplier != -2) return s_ff_multiplier;
    const char* v = psx_env_text("PSX_FAST_FORWARD_SPEED");
    unsigned long n = 0;
    if (!v || !*v)
        s_ff_multiplier = 4;
    else if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0"))
        s_ff_multiplier = -1;
    else if (strict_decimal(v, &n) && n >= 2 && n <= 16)
        s_ff_multiplier = (int)n;
    else
        s_ff_multiplier = 4;
    return s_ff_multiplier;
}
