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
#include "psx_file_read.h"
#include "psx_hash.h"
#include "psx_printable.h"
#include "psx_platform.h"
#include "psxtool.h"

namespace {

// A script is a list of port writes: 64 MiB is far more than any capture.
constexpr uint64_t kMaxScriptBytes = 64ull << 20;

int usage() {
    std::fprintf(stderr, "usage: psxtool gpu-replay SCRIPT [--vram FILE] [--png FILE]\n");
    return 2;
}

struct Write {
    int port;  // 0 or 1
    uint32_t value;
};

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) a++;
    while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
    return s.substr(a, b - a);
}

// Parses one line; false with a reason for anything but a port write.
bool parse_line(const std::string& raw, Write* out, bool* skip, const char** why) {
    const std::string line = trim(raw);
    *skip = line.empty() || line[0] == '#';
    if (*skip) return true;
    if (line.size() < 5 || (line.compare(0, 3, "GP0") != 0 && line.compare(0, 3, "GP1") != 0) ||
        !std::isspace((unsigned char)line[3])) {
        *why = "expected \"GP0 xxxxxxxx\" or \"GP1 xxxxxxxx\"";
        return false;
    }
    std::string hex = trim(line.substr(4));
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    if (hex.empty() || hex.size() > 8) {
        *why = "the value must be 1 to 8 hexadecimal digits";
        return false;
    }
    for (char c : hex)
        if (!std::isxdigit((unsigned char)c)) {
            *why = "the value must be 1 to 8 hexadecimal digits";
            return false;
        }
    out->port = line[2] - '0';
    out->value = (uint32_t)std::strtoul(hex.c_str(), nullptr, 16);
    return true;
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
    std::vector<Write> writes;
    size_t pos = 0;
    for (int lineno = 1; pos < text.size(); lineno++) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.find('\0') != std::string::npos) {
            std::fprintf(stderr, "psxtool: %s:%d: the line holds a NUL byte\n", script, lineno);
            return 1;
        }
        Write w{};
        bool skip = false;
        const char* why = nullptr;
        if (!parse_line(line, &w, &skip, &why)) {
            std::string shown = trim(line);
            if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
            std::fprintf(stderr, "psxtool: %s:%d: %s, got \"%s\"\n", script, lineno, why,
                         psx::printable(shown).c_str());
            return 1;
        }
        if (!skip) writes.push_back(w);
    }

    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    for (const Write& w : writes) {
        if (w.port == 0) {
            gpu_set_gp0_source(0x1F801810u);
            gpu_write_gp0(w.value);
        } else {
            gpu_write_gp1(w.value);
        }
    }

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
