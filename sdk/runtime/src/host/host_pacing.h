// The host's pacing, presentation smoothing, present diagnostics and
// interactive steps: what the host frame and the tests reach beyond the
// neighbours' header.
#pragma once

#include <cstdint>

#include "brevian/host/psx_host.h"

// ---- presentation cadence and frame pacing ----
extern int g_host_refresh_display_idx;       // -2: never probed
extern uint64_t g_host_refresh_last_probe_ms;  // 0: never

extern "C" uint64_t psx_host_mono_ms(void);
// The whole milliseconds that may be slept before spinning to the deadline.
extern "C" uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t period);

// Where the pacer and the panel probe get their time and display facts;
// tests install fakes (null members keep the real ones, null restores all).
struct PacingSources {
    uint64_t (*counter)(void);    // performance counter
    uint64_t (*frequency)(void);  // its ticks per second
    void (*sleep_ms)(unsigned ms);
    uint64_t (*ticks_ms)(void);   // SDL_GetTicks
    int (*display)(void);         // display of the window; 0 unknown
    double (*display_hz)(int display);
    int (*have_window)(void);
};
void pacing_set_sources_for_tests(const PacingSources* sources);
// The probe state and the fast-forward cache back to "never read".
void pacing_reset_for_tests();
