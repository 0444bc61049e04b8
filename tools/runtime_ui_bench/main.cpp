// runtime_ui_bench: milliseconds per software render of an open standard
// in-game menu (every standard item, a section open, a status showing) into
// a 1920 x 1080 ARGB frame, and how many such renders fit in one 60 Hz
// console frame.
//
// usage: runtime_ui_bench [FRAMES]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brevian/platform/psx_platform.h"
#include "brevian/runtime_ui/recomp_runtime_ui.h"

namespace {

int get_value(void*, const RecompRuntimeUiItem* item, int* out) {
    *out = item->minimum;
    return 1;
}
int set_value(void*, const RecompRuntimeUiItem*, int) { return 1; }

// This thread's CPU time: on a loaded machine the wall-clock figure also
// counts the time the thread waited for a core.
uint64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    if (frames < 1) {
        std::fprintf(stderr, "usage: runtime_ui_bench [FRAMES]\n");
        return 2;
    }
    constexpr int kW = 1920, kH = 1080;
    RecompRuntimeUiStandardConfig cfg{};
    cfg.features = 0x1FFFF;
    cfg.view_modes = 6;
    cfg.menu.title = "Settings";
    cfg.menu.subtitle = "Benchmark";
    cfg.menu.theme = "psx";
    cfg.menu.callbacks.get_value = get_value;
    cfg.menu.callbacks.set_value = set_value;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
    recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_TOGGLE, 1, 0);
    recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 0);    // Graphics
    recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);  // its seven items
    recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0);   // "Saved"

    std::vector<uint32_t> frame((size_t)kW * kH, 0xFF336699u);
    for (int i = 0; i < 10; i++) recomp_runtime_ui_render_argb8888(ui, frame.data(), kW, kH, kW * 4);
    uint32_t sum = 0;
    const uint64_t t0 = psx_time_ns(), c0 = thread_cpu_ns();
    for (int i = 0; i < frames; i++) {
        frame[(size_t)i % frame.size()] ^= 0x10101u;  // a frame that changes under the menu
        recomp_runtime_ui_render_argb8888(ui, frame.data(), kW, kH, kW * 4);
        sum += frame[(size_t)(i * 7919) % frame.size()];
    }
    const double ms = (double)(psx_time_ns() - t0) / 1e6 / frames;
    const double cpu_ms = (double)(thread_cpu_ns() - c0) / 1e6 / frames;
    std::printf("runtime-ui software render %dx%d: %.3f ms per frame (%.3f ms of CPU time; %d frames), %.1f renders "
                "per 60 Hz frame [%08x]\n",
                kW, kH, ms, cpu_ms, frames, (1000.0 / 60.0) / ms, sum);
    recomp_runtime_ui_destroy(ui);
    return 0;
}
