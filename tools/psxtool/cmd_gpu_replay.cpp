// psxtool gpu-replay SCRIPT [--vram FILE] [--png FILE] [--stats] [--cosim]
//                    [--save-gpu FILE] [--load-gpu FILE]
//                    [--renderer NAME] [--scale S] [--hires-png FILE]
//
// Runs a script of GPU port writes through the real GP0/GP1 intake into the
// software back end, then writes raw VRAM (1,048,576 bytes, 16-bit
// little-endian pixels, row-major) and a PNG of the displayed area.
// Script lines are "GP0 xxxxxxxx" or "GP1 xxxxxxxx" (hexadecimal, an optional
// 0x prefix); blank lines and lines starting with '#' are skipped. The files
// default to SCRIPT.vram and SCRIPT.png.
//
// --stats prints the GP0 counters, --cosim the co-simulation text of the GPU
// state after the script. --save-gpu writes the GPU state (the 288-byte
// snapshot body, then the 1,048,576 VRAM bytes) atomically; --load-gpu
// starts the script from such a file instead of a reset GPU.
//
// --renderer picks the back end (software by default; a hardware one draws in
// a hidden window of its own and its CPU copy is synchronised before anything
// is written), --scale its internal scale 1..4, and --hires-png writes the
// displayed area as the back end holds it at that scale.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/core/psx_boot_state.h"
#include "gpu_script.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_hash.h"
#include "brevian/platform/psx_platform.h"
#include "psxtool.h"
#include "replay_renderer.h"
#include "stb_image_write.h"

namespace {

// A script is a list of port writes: 64 MiB is far more than any capture.
constexpr uint64_t kMaxScriptBytes = 64ull << 20;

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool gpu-replay SCRIPT [--vram FILE] [--png FILE] [--stats] [--cosim] [--save-gpu FILE] "
                 "[--load-gpu FILE] [--renderer NAME] [--scale S] [--hires-png FILE] [--profile FILE] [--aspect W:H]\n");
    return 2;
}

std::vector<unsigned char> vram_bytes() {
    std::vector<uint16_t> px(GPU_VRAM_PIXELS);
    gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, px.data());
    std::vector<unsigned char> bytes(GPU_VRAM_BYTES);
    for (size_t i = 0; i < px.size(); i++) {
        bytes[2 * i] = (unsigned char)(px[i] & 0xFF);
        bytes[2 * i + 1] = (unsigned char)(px[i] >> 8);
    }
    return bytes;
}

bool save_gpu_state(const char* path) {
    std::vector<unsigned char> out(288);
    if (gpu_snapshot_bytes() != 288 || gpu_snapshot_write_checked(out.data(), 288) != 288) {
        std::fprintf(stderr, "psxtool gpu-replay: %s: the GPU state came out short\n", path);
        return false;
    }
    const std::vector<unsigned char> v = vram_bytes();
    out.insert(out.end(), v.begin(), v.end());
    if (!psx_atomic_write_file(path, out.data(), out.size())) {
        std::fprintf(stderr, "psxtool gpu-replay: %s: cannot write: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

void append_png(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

extern "C" int vk_diag_read_hires(uint32_t* out, int pitch, int x, int y, int w, int h);

// The displayed area at the internal scale, as the back end holds it (the
// Vulkan renderer's own image at its scale, read for tools only).
bool write_hires_png(const char* path) {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    const int s = gr_scale();
    const int w = int(di.width) * s, h = int(di.height) * s;
    if (w <= 0 || h <= 0) {
        std::fprintf(stderr, "psxtool: %s: the display shows nothing (%d x %d)\n", path, w, h);
        return false;
    }
    std::vector<uint32_t> px(size_t(w) * size_t(h), 0xFF000000u);
    const int got = gr_backend() == GR_BACKEND_VULKAN
                        ? vk_diag_read_hires(px.data(), w * 4, int(di.display_x), int(di.display_y), int(di.width),
                                             int(di.height))
                        : gr_render_display_hires(px.data(), w * 4, int(di.display_x), int(di.display_y),
                                                  int(di.width), int(di.height));
    if (got <= 0) {
        std::fprintf(stderr, "psxtool: %s: the back end returned no hi-res picture\n", path);
        return false;
    }
    std::vector<unsigned char> rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); i++) {
        rgb[3 * i] = (unsigned char)(px[i] >> 16);
        rgb[3 * i + 1] = (unsigned char)(px[i] >> 8);
        rgb[3 * i + 2] = (unsigned char)px[i];
    }
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(append_png, &png, w, h, 3, rgb.data(), w * 3)) {
        std::fprintf(stderr, "psxtool: %s: PNG encoding failed\n", path);
        return false;
    }
    if (!psx_atomic_write_file(path, png.data(), png.size())) {
        std::fprintf(stderr, "psxtool: %s: cannot write: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

int finish_replay(const std::vector<GpuScriptWrite>& writes, const std::string& vram_path,
                  const std::string& png_path, const char* hires_png, const char* save_gpu, bool stats, bool cosim,
                  const PsxtoolWidescreen& ws_opts);

}  // namespace

int cmd_gpu_replay(int argc, char** argv) {
    const char* script = nullptr;
    std::string vram_path, png_path;
    const char* save_gpu = nullptr;
    const char* load_gpu = nullptr;
    const char* hires_png = nullptr;
    const char* renderer_name = "software";
    int scale = 1;
    bool stats = false, cosim = false;
    PsxtoolWidescreen ws_opts;
    for (int i = 0; i < argc; i++) {
        const int ws_opt = psxtool_widescreen_option(argc, argv, i, ws_opts);
        if (ws_opt < 0) return 2;
        if (ws_opt > 0) continue;
        if (!std::strcmp(argv[i], "--vram") && i + 1 < argc) vram_path = argv[++i];
        else if (!std::strcmp(argv[i], "--save-gpu") && i + 1 < argc) save_gpu = argv[++i];
        else if (!std::strcmp(argv[i], "--load-gpu") && i + 1 < argc) load_gpu = argv[++i];
        else if (!std::strcmp(argv[i], "--renderer") && i + 1 < argc) renderer_name = argv[++i];
        else if (!std::strcmp(argv[i], "--hires-png") && i + 1 < argc) hires_png = argv[++i];
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end || v < 1 || v > 4) {
                std::fprintf(stderr, "psxtool gpu-replay: --scale wants 1 to 4, got \"%s\"\n", argv[i]);
                return 2;
            }
            scale = int(v);
        } else if (!std::strcmp(argv[i], "--stats")) stats = true;
        else if (!std::strcmp(argv[i], "--cosim")) cosim = true;
        else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) png_path = argv[++i];
        else if (argv[i][0] == '-' || script) return usage();
        else script = argv[i];
    }
    if (!script) return usage();
    std::string rerr;
    const ReplayRenderer* renderer = replay_renderer_find(renderer_name, rerr);
    if (!renderer) {
        std::fprintf(stderr, "psxtool gpu-replay: %s\n", rerr.c_str());
        return 2;
    }
    if (vram_path.empty()) vram_path = std::string(script) + ".vram";
    if (png_path.empty()) png_path = std::string(script) + ".png";

    // Read and check the whole script before running any of it.
    std::string text, err;
    if (!psx::read_regular_text(script, kMaxScriptBytes, text, err)) {
        std::fprintf(stderr, "psxtool: %s\n", err.c_str());
        return 1;
    }
    std::vector<GpuScriptWrite> writes;
    if (!parse_gpu_script(text, script, writes, err)) {
        std::fprintf(stderr, "psxtool: %s\n", err.c_str());
        return 1;
    }

    if (!psxtool_widescreen_apply(ws_opts)) return 1;
    if (!replay_renderer_start(renderer, scale)) {
        replay_renderer_stop(renderer);
        return 1;
    }
    std::printf("renderer=%s scale=%d\n", replay_renderer_name(renderer), gr_scale());
    std::string load_err;
    if (load_gpu && !load_gpu_state(load_gpu, load_err)) {
        std::fprintf(stderr, "psxtool gpu-replay: %s\n", load_err.c_str());
        replay_renderer_stop(renderer);
        return 1;
    }
    play_gpu_writes(writes);
    replay_renderer_sync(renderer);
    const int rc = finish_replay(writes, vram_path, png_path, hires_png, save_gpu, stats, cosim, ws_opts);
    replay_renderer_stop(renderer);
    return rc;
}

namespace {

int finish_replay(const std::vector<GpuScriptWrite>& writes, const std::string& vram_path,
                  const std::string& png_path, const char* hires_png, const char* save_gpu, bool stats, bool cosim,
                  const PsxtoolWidescreen& ws_opts) {
    if (save_gpu && !save_gpu_state(save_gpu)) return 1;

    // VRAM as the active back end holds it, little-endian.
    const std::vector<unsigned char> bytes = vram_bytes();
    if (!psx_atomic_write_file(vram_path.c_str(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "psxtool: %s: cannot write: %s\n", vram_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("writes=%zu\nvram=%s\nvram_crc32=0x%08X\n", writes.size(), vram_path.c_str(),
                crc32_compute(bytes.data(), bytes.size()));
    if (stats) {
        uint64_t nop, fill, draw, env, copy;
        gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
        std::printf("gp0_words=%llu\nnop=%llu\nfill=%llu\ndraw=%llu\ncopy=%llu\nenv=%llu\nring_total=%llu\n",
                    (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop, (unsigned long long)fill,
                    (unsigned long long)draw, (unsigned long long)copy, (unsigned long long)env,
                    (unsigned long long)gpu_gp0_ring_total());
    }
    if (cosim) {
        std::vector<char> text(8192);
        gpu_cosim_dump(text.data(), (int)text.size());
        std::printf("cosim=%s\n", text.data());
    }
    psxtool_widescreen_report(ws_opts);
    if (!psxtool_write_display_png(png_path.c_str())) return 1;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    std::printf("png=%s\ndisplay=%ux%u at %u,%u%s%s\n", png_path.c_str(), di.width, di.height, di.display_x,
                di.display_y, di.depth24 ? " 24-bit" : "", di.disabled ? " (display off)" : "");
    if (hires_png) {
        if (!write_hires_png(hires_png)) return 1;
        std::printf("hires_png=%s\n", hires_png);
    }
    return 0;
}

}  // namespace
