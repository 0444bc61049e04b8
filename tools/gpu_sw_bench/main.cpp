// gpu_sw_bench: draws full-screen 320 x 240 triangle pairs (or screens of
// 16 x 16 sprites, or the host_heavy disc's scene) with the software rasteriser and prints the pixels per second of each kind of primitive with
// the span kernels in use (SSE2 unless the start-up check refused them), the
// same with the scalar reference kernels, the ratio of the two, and how many
// such screens the rate fills in one 60 Hz console frame; then the rate under
// the console's rules ([video] raster = "console", dither on) and its ratio
// to the rate under the renderer's own rules ([video] raster = "spec").
//
// usage: gpu_sw_bench [SECONDS_PER_CASE]
//        gpu_sw_bench --frames N [CASE [sse2|scalar|console]]
// The second form draws N frames of every case (or of the case named CASE)
// with both kernel sets or the one named (console: the console's rules), a fixed amount of work for
// counting host instructions (valgrind --tool=callgrind).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/gpu/gpu_raster.h"
#include "brevian/gpu/gpu_state.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/platform/psx_platform.h"

namespace {

constexpr int kW = 320, kH = 240;

struct Case {
    const char* name;
    void (*setup)();
    void (*draw)();
};

void plain_state() {
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_set_texture_filter(0);
}

void draw_flat() {
    sw_draw_flat_triangle(0, 0, kW, 0, 0, kH, 0x1234);
    sw_draw_flat_triangle(kW, 0, 0, kH, kW, kH, 0x4321);
}

void draw_gouraud() {
    sw_draw_gouraud_triangle(0, 0, 0x001F, kW, 0, 0x03E0, 0, kH, 0x7C00);
    sw_draw_gouraud_triangle(kW, 0, 0x03E0, 0, kH, 0x7C00, kW, kH, 0x7FFF);
}

// 4-bit CLUT page at x 640 (texpage 10), CLUT at (0, 480).
constexpr uint16_t kPage4 = 10, kPage15 = (2 << 7) | 12;

void draw_textured4() {
    sw_draw_textured_triangle(0, 0, 0, 0, kW, 0, 255, 0, 0, kH, 0, 255, 0, 480, kPage4);
    sw_draw_textured_triangle(kW, 0, 255, 0, 0, kH, 0, 255, kW, kH, 255, 255, 0, 480, kPage4);
}

void draw_textured15() {
    sw_draw_textured_triangle(0, 0, 0, 0, kW, 0, 255, 0, 0, kH, 0, 255, 0, 0, kPage15);
    sw_draw_textured_triangle(kW, 0, 255, 0, 0, kH, 0, 255, kW, kH, 255, 255, 0, 0, kPage15);
}

void draw_shaded_textured() {
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x2060A0, kW, 0, 255, 0, 0x808080, 0, kH, 0, 255, 0xFFFFFF, 0,
                                     480, kPage4, 0);
    sw_draw_shaded_textured_triangle(kW, 0, 255, 0, 0x808080, 0, kH, 0, 255, 0xFFFFFF, kW, kH, 255, 255,
                                     0x404040, 0, 480, kPage4, 0);
}

// 16 x 16 sprites tiling the screen. 8-bit page at x 512 (texpage 8), its
// CLUT at (0, 481).
constexpr uint16_t kPage8 = (1 << 7) | 8;

void draw_sprites(uint16_t page, uint16_t clut_y) {
    for (int y = 0; y < kH; y += 16)
        for (int x = 0; x < kW; x += 16) sw_draw_textured_rect(x, y, 16, 16, (x * 3) & 0xF0, y & 0xF0, 0, clut_y, page);
}

void draw_textured8() {
    sw_draw_textured_triangle(0, 0, 0, 0, kW, 0, 255, 0, 0, kH, 0, 255, 0, 481, kPage8);
    sw_draw_textured_triangle(kW, 0, 255, 0, 0, kH, 0, 255, kW, kH, 255, 255, 0, 481, kPage8);
}

// The texture turned a quarter: u runs down the screen and v across it, so
// v changes along every span.
void draw_turned(uint16_t page, uint16_t clut_y) {
    sw_draw_textured_triangle(0, 0, 0, 0, kW, 0, 0, 255, 0, kH, 255, 0, 0, clut_y, page);
    sw_draw_textured_triangle(kW, 0, 0, 255, 0, kH, 255, 0, kW, kH, 255, 255, 0, clut_y, page);
}

void draw_shaded_turned() {
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x2060A0, kW, 0, 0, 255, 0x808080, 0, kH, 255, 0, 0xFFFFFF, 0, 0,
                                     kPage15, 0);
    sw_draw_shaded_textured_triangle(kW, 0, 0, 255, 0x808080, 0, kH, 255, 0, 0xFFFFFF, kW, kH, 255, 255, 0x404040,
                                     0, 0, kPage15, 0);
}

// A frame of the host_heavy benchmark disc's scene: the 320 x 240 screen
// filled, then its 96 triangles of every size (vertices within +-700 and
// 300..1300 deep, projected onto a plane 512 away through a camera 1024
// back), a quarter each Gouraud, Gouraud additive, 4-bit CLUT textured and
// modulated, and shaded 15-bit textured averaged where the texel says so;
// its texture corners as the disc draws them. Counted as one screen.
struct SceneTri {
    int x[3], y[3];
};

const SceneTri* scene_tris() {
    static SceneTri tris[96];
    static bool made = false;
    if (made) return tris;
    uint32_t x = 0x2545F491u;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (SceneTri& t : tris)
        for (int k = 0; k < 3; ++k) {
            const int vx = int(next() % 1400u) - 700, vy = int(next() % 1400u) - 700, vz = 300 + int(next() % 1000u);
            t.x[k] = 160 + vx * 512 / (vz + 1024);
            t.y[k] = 120 + vy * 512 / (vz + 1024);
        }
    made = true;
    return tris;
}

uint16_t color15(uint32_t c) { return uint16_t(((c >> 3) & 31) | (((c >> 11) & 31) << 5) | (((c >> 19) & 31) << 10)); }

void draw_scene() {
    const SceneTri* tris = scene_tris();
    sw_set_semi_transparency(0, 0);
    sw_fill_rect(0, 0, kW, kH, 0x0004);
    for (uint32_t t = 0; t < 96; ++t) {
        const SceneTri& q = tris[t];
        const uint32_t c0 = (0x0000FFu + t * 0x020304u) & 0xFFFFFFu, c1 = 0x00FF00u + 0x010101u,
                       c2 = 0xFF0000u ^ t;
        switch (t & 3) {
            case 0:
            case 1:
                sw_set_semi_transparency(int(t & 1), 1);
                sw_draw_gouraud_triangle(q.x[0], q.y[0], color15(c0), q.x[1], q.y[1], color15(c1), q.x[2], q.y[2],
                                         color15(c2));
                break;
            case 2:
                sw_set_semi_transparency(0, 1);
                sw_set_color_modulation(int(c1 & 0xFF), int((c1 >> 8) & 0xFF), int(c1 >> 16), 0);
                sw_draw_textured_triangle(q.x[0], q.y[0], 0, 0, q.x[1], q.y[1], 63, 0, q.x[2], q.y[2], 0, 63, 0, 480,
                                          kPage4);
                break;
            default:
                sw_set_semi_transparency(1, 0);
                sw_draw_shaded_textured_triangle(q.x[0], q.y[0], 0, 0, c0, q.x[1], q.y[1], 63, 0, c2, q.x[2], q.y[2],
                                                 63, 63, c1, 0, 0, kPage15, 0);
                break;
        }
    }
}

const Case kCases[] = {
    {"flat", plain_state, draw_flat},
    {"gouraud", plain_state, draw_gouraud},
    {"textured (4-bit CLUT)", plain_state, draw_textured4},
    {"textured (15-bit, modulated)", [] {
         plain_state();
         sw_set_color_modulation(200, 100, 150, 0);
     },
     draw_textured15},
    {"shaded textured (4-bit CLUT)", plain_state, draw_shaded_textured},
    {"flat, semi-transparent (mode 0)", [] {
         plain_state();
         sw_set_semi_transparency(1, 0);
     },
     draw_flat},
    {"textured (8-bit, semi mode 1)", [] {
         plain_state();
         sw_set_semi_transparency(1, 1);
     },
     draw_textured8},
    {"sprites 16x16 (4-bit CLUT)", plain_state, [] { draw_sprites(kPage4, 480); }},
    {"sprites 16x16 (8-bit, semi mode 1)", [] {
         plain_state();
         sw_set_semi_transparency(1, 1);
     },
     [] { draw_sprites(kPage8, 481); }},
    {"sprites 16x16 (15-bit, modulated)", [] {
         plain_state();
         sw_set_color_modulation(200, 100, 150, 0);
     },
     [] { draw_sprites(kPage15, 0); }},
    {"textured (8-bit CLUT), turned", plain_state, [] { draw_turned(kPage8, 481); }},
    {"textured (15-bit, modulated), turned", [] {
         plain_state();
         sw_set_color_modulation(200, 100, 150, 0);
     },
     [] { draw_turned(kPage15, 0); }},
    {"shaded textured (15-bit), turned", plain_state, draw_shaded_turned},
    {"textured (4-bit CLUT), bilinear", [] {
         plain_state();
         sw_set_texture_filter(1);
     },
     draw_textured4},
    {"host_heavy frame (96 triangles)", [] {
         plain_state();
         sw_set_draw_area(0, 0, kW - 1, kH - 1);
     },
     draw_scene},
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    long fixed_frames = 0;
    const char* only = nullptr;
    const char* one_path = nullptr;
    if (argc > 1 && std::string(argv[1]) == "--frames") {
        fixed_frames = argc > 2 ? std::atol(argv[2]) : 0;
        only = argc > 3 ? argv[3] : nullptr;
        one_path = argc > 4 ? argv[4] : nullptr;
        if (fixed_frames <= 0 || argc > 5 ||
            (one_path && std::strcmp(one_path, "sse2") && std::strcmp(one_path, "scalar") &&
             std::strcmp(one_path, "console"))) {
            std::fprintf(stderr, "usage: gpu_sw_bench --frames N [CASE [sse2|scalar|console]]\n");
            return 2;
        }
    } else {
        seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
        if (!(seconds > 0) || argc > 2) {
            std::fprintf(stderr, "usage: gpu_sw_bench [SECONDS_PER_CASE]\n");
            return 2;
        }
    }
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t((i * 2654435761u) >> 17) | 1;
    sw_renderer_init(vram.data());
    sw_renderer_set_scale(1);
    std::printf("software rasteriser, one core, full-screen %d x %d triangle pairs\n", kW, kH);
    const std::string path = sw_span_path();
    std::printf("%-34s %10s %10s %6s %7s %10s %6s\n", "Mpixels/s", path.c_str(), "scalar", "ratio", "screens",
                "console", "c/spec");
    auto rate = [&](const Case& c) {
        c.setup();
        c.draw();  // warm up
        const uint64_t t0 = psx_time_ns();
        const uint64_t budget = uint64_t(seconds * 1e9);
        uint64_t frames = 0, t1;
        if (fixed_frames > 0) {
            for (long k = 0; k < fixed_frames; ++k) c.draw();
            frames = uint64_t(fixed_frames);
            t1 = psx_time_ns();
        } else {
            do {
                for (int k = 0; k < 16; ++k) c.draw();
                frames += 16;
                t1 = psx_time_ns();
            } while (t1 - t0 < budget);
        }
        if (t1 == t0) t1 = t0 + 1;
        return double(frames) * kW * kH / (double(t1 - t0) * 1e-9);
    };
    for (const Case& c : kCases) {
        if (only && std::strcmp(c.name, only)) continue;
        if (one_path && !std::strcmp(one_path, "console")) {
            gpu_set_raster_mode(GPU_RASTER_CONSOLE);
            g_gpu.dither_enabled = 1;
            std::printf("%-34s %10.1f (console)\n", c.name, rate(c) / 1e6);
            g_gpu.dither_enabled = 0;
            gpu_set_raster_mode(GPU_RASTER_SPEC);
            continue;
        }
        const bool run_fast = !one_path || !std::strcmp(one_path, "sse2");
        const bool run_ref = !one_path || !std::strcmp(one_path, "scalar");
        sw_force_scalar_spans(0);
        const double fast = run_fast ? rate(c) : 0.0;
        sw_force_scalar_spans(1);
        const double ref = run_ref ? rate(c) : 0.0;
        sw_force_scalar_spans(0);
        if (!run_fast || !run_ref) {
            std::printf("%-34s %10.1f %10.1f\n", c.name, fast / 1e6, ref / 1e6);
            continue;
        }
        gpu_set_raster_mode(GPU_RASTER_CONSOLE);
        g_gpu.dither_enabled = 1;
        const double con = rate(c);
        g_gpu.dither_enabled = 0;
        gpu_set_raster_mode(GPU_RASTER_SPEC);
        std::printf("%-34s %10.1f %10.1f %5.2fx %7.1f %10.1f %5.2fx\n", c.name, fast / 1e6, ref / 1e6, fast / ref,
                    fast / (double(kW) * kH * 60.0), con / 1e6, con / fast);
    }
    sw_renderer_init(nullptr);
    return 0;
}
