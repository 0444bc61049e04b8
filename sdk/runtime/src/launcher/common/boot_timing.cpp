// Boot-timing marks and the label translation hook.
#include <cstdio>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/platform/psx_platform.h"

namespace {
int s_on = -1;  // -1 not decided, 0 off, 1 on
uint64_t s_t0, s_prev;

bool decide() {
    const char* v = psx_env_text("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !v[0]) v = psx_env_text("LNG_BOOT_TIMING");
    return v && v[0] && v[0] != '0';
}
}  // namespace

extern "C" void launcher_boot_timing_mark(const char* phase) {
    uint64_t now = 0;
    if (s_on < 0) {
        s_on = decide() ? 1 : 0;
        // The first mark starts the clock and prints zero for both times.
        if (s_on) s_t0 = s_prev = now = psx_time_ns();
    } else if (s_on) {
        now = psx_time_ns();
    }
    if (!s_on) return;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", (double)(now - s_prev) / 1e6,
                 (double)(now - s_t0) / 1e6, phase && phase[0] ? phase : "?");
    s_prev = now;
    std::fflush(stderr);
}

extern "C" void launcher_boot_timing_reset_for_tests(void) {
    s_on = -1;
    s_t0 = s_prev = 0;
}

extern "C" const char* launcher_i18n_text(const char* english) { return english ? english : ""; }

extern "C" const char* launcher_i18n_language(void) { return "en"; }
