// psxtool gpu-replay SCRIPT [--vram FILE] [--png FILE]
//
// Runs a script of GPU port writes through the real GP0/GP1 intake into the
// software back end, then writes raw VRAM (1,048,576 bytes, 16-bit
// little-endian pixels, row-major) and a PNG of the displayed area.
// Script lines are "GP0 xxxxxxxx" or "GP1 xxxxxxxx" (hexadecimal, an optional
// 0x prefix); blank lines and lines starting with '#' are skipped. The files
// default to SCRIPT.vram and SCRIPT.png.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu.h"
#include "gpu_script.h"
#include "psx_file_read.h"
#include "psx_hash.h"
#include "psx_platform.h"
#include "psxtool.h"

namespace {

// A script is a list of port writes: 64 MiB is far more than any capture.
constexpr uint64_t kMaxScriptBytes = 64ull << 20;

int usage() {
    std::fprintf(stderr, "usage: psxtool gpu-replay SCRIPT [--vram FILE] [--png FILE]\n");
    return 2;
}

}  // namespace

int cmd_gpu_replay(int argc, char** argv) {
    const char* script = nullptr;
    std::string vram_path, png_path;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--vram") && i + 1 < argc) vram_path = argv[++i];
        else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) png_path = argv[++i];
        else if (argv[i][0] == '-' || script) return usage();
        else script = argv[i];
    }
    if (!script) return usage();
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

    play_gpu_script(writes);

    // VRAM as the active back end holds it, little-endian.
    std::vector<uint16_t> px(GPU_VRAM_PIXELS);
    gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, px.data());
    std::vector<unsigned char> bytes(GPU_VRAM_BYTES);
    for (size_t i = 0; i < px.size(); i++) {
        bytes[2 * i] = (unsigned char)(px[i] & 0xFF);
        bytes[2 * i + 1] = (unsigned char)(px[i] >> 8);
    }
    if (!psx_atomic_write_file(vram_path.c_str(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "psxtool: %s: cannot write: %s\n", vram_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("writes=%zu\nvram=%s\nvram_crc32=0x%08X\n", writes.size(), vram_path.c_str(),
                crc32_compute(bytes.data(), bytes.size()));
    if (!psxtool_write_display_png(png_path.c_str())) return 1;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    std::printf("png=%s\ndisplay=%ux%u at %u,%u%s%s\n", png_path.c_str(), di.width, di.height, di.display_x,
                di.display_y, di.depth24 ? " 24-bit" : "", di.disabled ? " (display off)" : "");
    return 0;
}
