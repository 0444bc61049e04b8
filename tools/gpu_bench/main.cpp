// Cost of the GP0 port path per word: CPU-to-VRAM transfer data, and drawing
// packets decoded by the executor with the back end's drawing slots doing
// nothing (so the figure is the intake and executor alone) and with the
// software rasteriser (small primitives). Release build; prints one line per
// case.
#include <cstdio>
#include <cstring>

#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/gpu_sw/gpu_sw.h"

namespace {

GpuRenderBackend g_null;

volatile uint32_t g_sink;

template <typename F>
void run(const char* name, uint64_t words, F&& body) {
    body();  // warm up
    const uint64_t t0 = psx_time_ns();
    body();
    const uint64_t t1 = psx_time_ns();
    const double ns = double(t1 - t0) / double(words);
    std::printf("%-44s %8.2f ns/word  %7.1f Mwords/s\n", name, ns, 1000.0 / ns);
}

void setup(const GpuRenderBackend* table) {
    gr_set_backend_table_for_tests(table, GR_BACKEND_SOFTWARE);
    gpu_init();
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE407FFFFu);
}

void triangles(int n) {
    for (int i = 0; i < n; i++) {
        const uint32_t x = (uint32_t)(i * 7) & 0x1FF, y = (uint32_t)(i * 3) & 0xFF;
        gpu_write_gp0(0x30000000u | (uint32_t)i);
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(0x0000FF00u);
        gpu_write_gp0(y << 16 | (x + 8));
        gpu_write_gp0(0x00FF0000u);
        gpu_write_gp0((y + 8) << 16 | x);
    }
}

void sprites(int n) {
    for (int i = 0; i < n; i++) {
        const uint32_t x = (uint32_t)(i * 5) & 0x1FF, y = (uint32_t)(i * 11) & 0xFF;
        gpu_write_gp0(0x7C808080u);
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(0x00000000u);
    }
}

// An ordering table in RAM: one empty entry, then 2047 nodes of one HUD
// rectangle each, spread over the screen so that the grouping does real work.
void build_hud_ot() {
    uint8_t* ram = memory_get_ram_ptr();
    auto put = [ram](uint32_t a, uint32_t v) { std::memcpy(ram + a, &v, 4); };
    const uint32_t base = 0x10000;
    put(base, base + 16);
    for (uint32_t i = 0; i < 2047; i++) {
        const uint32_t a = base + 16 * (i + 1);
        const uint32_t x = (i * 37) % 300, y = (i * 13) % 220;
        put(a, (3u << 24) | (i == 2046 ? 0xFFFFFFu : a + 16));
        put(a + 4, 0x60000000u | i);
        put(a + 8, y << 16 | x);
        put(a + 12, (4u << 16) | 6u);
    }
}

}  // namespace

int main() {
    // A table whose drawing slots do nothing; VRAM access stays real.
    g_null = SW_BACKEND;
    g_null.name = "null";
    g_null.draw_flat_triangle = [](int, int, int, int, int, int, uint16_t) {};
    g_null.draw_gouraud_triangle = [](int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {};
    g_null.draw_flat_rect = [](int, int, int, int, uint16_t) {};
    g_null.draw_textured_rect = [](int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {};
    g_null.vram_transfer_in = [](int, int, int, int, const uint16_t*) {};

    const int kTransfers = 32;
    setup(&g_null);
    run("CPU-to-VRAM data (1024x512, 32 times)", (uint64_t)kTransfers * 262144, [&] {
        for (int t = 0; t < kTransfers; t++) {
            gpu_write_gp0(0xA0000000u);
            gpu_write_gp0(0);
            gpu_write_gp0(0);
            for (uint32_t i = 0; i < 262144; i++) gpu_write_gp0(i * 0x00010001u);
        }
    });
    const int kPackets = 2000000;
    setup(&g_null);
    run("shaded triangles, drawing slots off", (uint64_t)kPackets * 6, [&] { triangles(kPackets); });
    setup(&g_null);
    run("16x16 sprites, drawing slots off", (uint64_t)kPackets * 3, [&] { sprites(kPackets); });
    setup(nullptr);
    run("shaded 8-pixel triangles, software back end", (uint64_t)kPackets / 4 * 6, [&] { triangles(kPackets / 4); });
    setup(nullptr);
    run("16x16 sprites, software back end", (uint64_t)kPackets / 4 * 3, [&] { sprites(kPackets / 4); });

    // The widescreen prepass over a full HUD list (X-squash at 16:9, grouping
    // by position rather than the dense-menu shortcut).
    memory_init_with_image(nullptr, 0);
    setup(nullptr);
    build_hud_ot();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_prepass_linked_list(0x10000);
    const int kPrepasses = 20;
    const uint64_t p0 = psx_time_ns();
    for (int i = 0; i < kPrepasses; i++) gpu_ws_prepass_linked_list(0x10000);
    const uint64_t p1 = psx_time_ns();
    uint32_t items = 0;
    gpu_ws_get_ui_rejects(nullptr, &items, nullptr);
    std::printf("%-44s %8.3f ms/list  (%u items kept)\n", "widescreen prepass, 2047-item ordering table",
                double(p1 - p0) / 1e6 / kPrepasses, items);
    g_sink = gpu_read_gpustat();
    return 0;
}
