// psxtool png-diff A B [--bits N] [--background R,G,B]
//
// Compares two PNG pictures of the same size on the top N bits (1..8,
// default 8) of each colour channel and prints
//   size=WxH
//   differing_pixels=N
//   max_channel_delta=D      in units of the compared bits
//   first_difference=X,Y A=RRGGBB B=RRGGBB   (or "none")
// --bits 5 compares what a 15-bit VRAM word can hold, so a back end that
// expands 31 to 248 and one that expands it to 255 agree. With --background
// (8-bit channels, compared on the same top bits) it also prints the pixels
// either picture drew (drawn_pixels=) and how many of those differ
// (differing_drawn_pixels=).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/platform/psx_file_read.h"
#include "psxtool.h"
#include "stb_image.h"

namespace {

// Pictures of the replay tools are at most 4096 x 2048 RGB.
constexpr uint64_t kMaxPngBytes = 256ull << 20;

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
};

bool read_png(const char* path, Picture& out) {
    std::vector<uint8_t> data;
    std::string err;
    if (!psx::read_regular_file(path, kMaxPngBytes, data, err)) {
        std::fprintf(stderr, "psxtool png-diff: %s\n", err.c_str());
        return false;
    }
    int n = 0;
    unsigned char* px = stbi_load_from_memory(data.data(), int(data.size()), &out.w, &out.h, &n, 3);
    if (!px) {
        std::fprintf(stderr, "psxtool png-diff: %s: not a readable PNG (%s)\n", path, stbi_failure_reason());
        return false;
    }
    out.rgb.assign(px, px + size_t(out.w) * size_t(out.h) * 3);
    stbi_image_free(px);
    return true;
}

}  // namespace

int cmd_png_diff(int argc, char** argv) {
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0, bits = 8;
    int bg[3] = {-1, -1, -1};
    const char* use = "usage: psxtool png-diff A B [--bits N] [--background R,G,B]\n";
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--bits") && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end || v < 1 || v > 8) {
                std::fprintf(stderr, "psxtool png-diff: --bits wants 1 to 8, got \"%s\"\n", argv[i]);
                return 2;
            }
            bits = int(v);
        } else if (!std::strcmp(argv[i], "--background") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%d,%d,%d", &bg[0], &bg[1], &bg[2]) != 3 || bg[0] < 0 || bg[0] > 255 ||
                bg[1] < 0 || bg[1] > 255 || bg[2] < 0 || bg[2] > 255) {
                std::fprintf(stderr, "psxtool png-diff: --background wants R,G,B (0..255), got \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (argv[i][0] == '-' || nfiles == 2) {
            std::fputs(use, stderr);
            return 2;
        } else {
            files[nfiles++] = argv[i];
        }
    }
    if (nfiles != 2) {
        std::fputs(use, stderr);
        return 2;
    }
    Picture a, b;
    if (!read_png(files[0], a) || !read_png(files[1], b)) return 1;
    if (a.w != b.w || a.h != b.h) {
        std::fprintf(stderr, "psxtool png-diff: the sizes differ: %s is %dx%d, %s is %dx%d\n", files[0], a.w, a.h,
                     files[1], b.w, b.h);
        return 1;
    }
    const int sh = 8 - bits;
    const bool have_bg = bg[0] >= 0;
    uint64_t differing = 0, drawn = 0, differing_drawn = 0;
    int max_delta = 0;
    long first = -1;
    const size_t n = size_t(a.w) * size_t(a.h);
    for (size_t i = 0; i < n; i++) {
        const unsigned char* pa = &a.rgb[3 * i];
        const unsigned char* pb = &b.rgb[3 * i];
        bool diff = false, da = false, db = false;
        for (int c = 0; c < 3; c++) {
            const int ca = pa[c] >> sh, cb = pb[c] >> sh;
            if (ca != cb) diff = true;
            const int d = std::abs(ca - cb);
            if (d > max_delta) max_delta = d;
            if (have_bg && ca != (bg[c] >> sh)) da = true;
            if (have_bg && cb != (bg[c] >> sh)) db = true;
        }
        if (da || db) drawn++;
        if (!diff) continue;
        differing++;
        if (da || db) differing_drawn++;
        if (first < 0) first = long(i);
    }
    std::printf("size=%dx%d\ndiffering_pixels=%llu\nmax_channel_delta=%d\n", a.w, a.h, (unsigned long long)differing,
                max_delta);
    if (first < 0) {
        std::printf("first_difference=none\n");
    } else {
        const unsigned char* pa = &a.rgb[3 * size_t(first)];
        const unsigned char* pb = &b.rgb[3 * size_t(first)];
        std::printf("first_difference=%ld,%ld A=%02X%02X%02X B=%02X%02X%02X\n", first % a.w, first / a.w, pa[0],
                    pa[1], pa[2], pb[0], pb[1], pb[2]);
    }
    if (have_bg)
        std::printf("drawn_pixels=%llu\ndiffering_drawn_pixels=%llu\n", (unsigned long long)drawn,
                    (unsigned long long)differing_drawn);
    return 0;
}
