// gpu_hw_bench: replays the committed heavy frame (about 3,000 sprites, 1,500
// Gouraud and 500 semi-transparent textured triangles, 200 lines, two 64 x 64
// uploads) and presents it, N times, on one renderer.
//
// usage: gpu_hw_bench [--renderer software|opengl|vulkan] [--scale S] [--frames N] [--script FILE]
//                     [--vk-back-read copy|barrier|order]
//
// Prints fps=, cpu_ms_per_frame= (process CPU time), and for the OpenGL back end draws_per_frame=,
// flushes_by_reason= (textured batches by reason 0..6, then flat batches)
// and readbacks_per_frame=; for the Vulkan back end draws_per_frame=,
// flushes_by_reason= (textured batches by reason, then untextured ones, each
// as key or draw area, room, blended overlap, sampled drawn pixels, the
// other batch, outside work), back_read=, sync_per_frame=,
// readbacks_per_frame= and the last frame's performance record. Run OpenGL
// headless with SDL_VIDEO_DRIVER=offscreen, Vulkan under xvfb-run.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl_internal.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "gpu_script.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/host/psx_host.h"
#include "replay_renderer.h"
#include "vk_internal.h"

extern "C" int vk_perf_json(char* out, int cap, int count);
extern "C" void vk_diag_force_back_read(int mode);
extern "C" int vk_diag_back_read(void);

int main(int argc, char** argv) {
    const char* renderer_name = "software";
    const char* script = BREVIAN_HEAVY_FRAME;
    int scale = 1, frames = 60;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--renderer") && i + 1 < argc) renderer_name = argv[++i];
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--script") && i + 1 < argc) script = argv[++i];
        else if (!std::strcmp(argv[i], "--vk-back-read") && i + 1 < argc) {
            // How the Vulkan back end's blended passes read the target.
            const char* m = argv[++i];
            const int mode = !std::strcmp(m, "copy") ? 0 : !std::strcmp(m, "barrier") ? 1 : !std::strcmp(m, "order") ? 2 : -2;
            if (mode < 0) {
                std::fprintf(stderr, "gpu_hw_bench: --vk-back-read wants copy, barrier or order\n");
                return 2;
            }
            vk_diag_force_back_read(mode);
        } else {
            std::fprintf(stderr,
                         "usage: gpu_hw_bench [--renderer software|opengl|vulkan] [--scale S] [--frames N] [--script FILE]\n"
                         "                    [--vk-back-read copy|barrier|order]\n");
            return 2;
        }
    }
    if (scale < 1 || scale > 4 || frames < 1) {
        std::fprintf(stderr, "gpu_hw_bench: --scale wants 1..4 and --frames at least 1\n");
        return 2;
    }
    std::string err, text;
    const ReplayRenderer* r = replay_renderer_find(renderer_name, err);
    if (!r) {
        std::fprintf(stderr, "gpu_hw_bench: %s\n", err.c_str());
        return 2;
    }
    std::vector<GpuScriptWrite> writes;
    if (!psx::read_regular_text(script, 64ull << 20, text, err) || !parse_gpu_script(text, script, writes, err)) {
        std::fprintf(stderr, "gpu_hw_bench: %s\n", err.c_str());
        return 1;
    }
    gl_renderer_set_swap_interval(0);
    if (!replay_renderer_start(r, scale)) {
        replay_renderer_stop(r);
        return 1;
    }
    const bool gl = gr_backend() == GR_BACKEND_OPENGL;
    const bool vk = gr_backend() == GR_BACKEND_VULKAN;
    std::vector<uint32_t> frame(320 * 240);
    auto present = [&] {
        if (gl) {
            gl_renderer_flush_cpu_uploads();
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        } else if (vk) {
            vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
        } else {
            gr_render_display(frame.data(), 320 * 4, 0, 0, 320, 240);
        }
    };
    play_gpu_writes(writes);  // warm-up frame
    present();
    const GlCounters before = s_counters;
    const uint32_t vk_head = vkr::s_perf_head;
    const uint64_t vk_readbacks = vkr::s_readbacks, vk_draws = vkr::s_draws;
    uint64_t vk_flushes[2][vkr::kFlushReasons];
    std::memcpy(vk_flushes, vkr::s_flush_counts, sizeof vk_flushes);
    // CPU time of the whole process (the driver's rasteriser threads
    // included): on a loaded machine the wall clock also counts waiting.
    auto cpu_now = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    const double c0 = cpu_now();
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        play_gpu_writes(writes);
        present();
    }
    if (gl) glFinish();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_now() - c0;
    std::printf("renderer=%s scale=%d frames=%d\nfps=%.2f\ncpu_ms_per_frame=%.2f\n", renderer_name, gr_scale(),
                frames, frames / secs, cpu * 1000.0 / frames);
    if (gl) {
        const GlCounters& c = s_counters;
        std::printf("draws_per_frame=%.1f\nflushes_by_reason=", double(c.draws - before.draws) / frames);
        for (int i = 0; i < 8; i++)
            std::printf("%s%.1f", i ? "," : "", double(c.flushes[i] - before.flushes[i]) / frames);
        std::printf("\nreadbacks_per_frame=%.2f\n", double(c.readbacks - before.readbacks) / frames);
        std::printf("packs_per_frame=%.1f\nupload_flushes_per_frame=%.1f\ntarget_snapshots_per_frame=%.1f\n",
                    double(c.packs - before.packs) / frames, double(c.uploads - before.uploads) / frames,
                    double(c.dst_copies - before.dst_copies) / frames);
    }
    if (vk) {
        // Frames past the ring's 256 records are counted from the ones kept.
        const uint32_t shown = vkr::s_perf_head - vk_head, kept = shown < 256 ? shown : 256;
        uint64_t syncs = 0;
        for (uint32_t i = 0; i < kept; i++) syncs += vkr::s_perf_ring[(vkr::s_perf_head - 1 - i) & 255].syncs;
        std::printf("draws_per_frame=%.1f\nflushes_by_reason=", double(vkr::s_draws - vk_draws) / frames);
        for (int k = 0; k < 2; k++)
            for (int i = 0; i < vkr::kFlushReasons; i++)
                std::printf("%s%.1f", k || i ? "," : "", double(vkr::s_flush_counts[k][i] - vk_flushes[k][i]) / frames);
        std::printf("\n");
        static const char* const kBackRead[3] = {"copy", "barrier", "order"};
        const int br = vk_diag_back_read();
        std::printf("back_read=%s\n", kBackRead[br >= 0 && br <= 2 ? br : 0]);
        std::printf("sync_per_frame=%.2f\nreadbacks_per_frame=%.2f\n", kept ? double(syncs) / kept : 0.0,
                    double(vkr::s_readbacks - vk_readbacks) / frames);
        char rec[1024];
        vk_perf_json(rec, sizeof rec, 1);
        std::printf("vk_perf=%s\n", rec);
    }
    replay_renderer_stop(r);
    return 0;
}
