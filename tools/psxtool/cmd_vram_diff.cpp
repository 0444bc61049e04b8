// psxtool vram-diff A B [--background HEX]
//
// Compares two raw VRAM files (1,048,576 bytes, 16-bit little-endian words,
// row-major, as gpu-replay writes them) word by word and prints
//   differing_words=N
//   max_channel_delta=D      largest difference of one 5-bit channel
//   mask_differences=M       words whose bit 15 differs
//   first_difference=X,Y A=0xAAAA B=0xBBBB   (or "none")
// With --background C (a 16-bit word the scene's primitives never use) it
// also prints how many words either side drew (drawn_words=), how many of
// those differ (differing_drawn_words=) and the largest channel difference
// where both sides drew (max_channel_delta_both_drawn=).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/platform/psx_file_read.h"
#include "psxtool.h"

namespace {

bool read_vram(const char* path, std::vector<uint8_t>& out) {
    std::string err;
    if (!psx::read_regular_file(path, GPU_VRAM_BYTES + 1, out, err)) {
        std::fprintf(stderr, "psxtool vram-diff: %s\n", err.c_str());
        return false;
    }
    if (out.size() != GPU_VRAM_BYTES) {
        std::fprintf(stderr, "psxtool vram-diff: %s: not a VRAM dump (%zu bytes, expected %u)\n", path, out.size(),
                     unsigned(GPU_VRAM_BYTES));
        return false;
    }
    return true;
}

int channel_delta(uint16_t a, uint16_t b) {
    int d = 0;
    for (int sh = 0; sh < 15; sh += 5) {
        const int x = std::abs(int((a >> sh) & 31) - int((b >> sh) & 31));
        if (x > d) d = x;
    }
    return d;
}

}  // namespace

int cmd_vram_diff(int argc, char** argv) {
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0;
    long background = -1;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--background") && i + 1 < argc) {
            char* end = nullptr;
            background = std::strtol(argv[++i], &end, 16);
            if (!end || *end || background < 0 || background > 0xFFFF) {
                std::fprintf(stderr, "psxtool vram-diff: --background wants a 16-bit hex word, got \"%s\"\n",
                             argv[i]);
                return 2;
            }
        } else if (argv[i][0] == '-' || nfiles == 2) {
            std::fprintf(stderr, "usage: psxtool vram-diff A B [--background HEX]\n");
            return 2;
        } else {
            files[nfiles++] = argv[i];
        }
    }
    if (nfiles != 2) {
        std::fprintf(stderr, "usage: psxtool vram-diff A B [--background HEX]\n");
        return 2;
    }
    std::vector<uint8_t> a, b;
    if (!read_vram(files[0], a) || !read_vram(files[1], b)) return 1;
    uint64_t differing = 0, mask = 0, drawn = 0, differing_drawn = 0;
    int max_delta = 0, max_both = 0;
    long first = -1;
    for (size_t i = 0; i < GPU_VRAM_PIXELS; i++) {
        const uint16_t wa = uint16_t(a[2 * i] | a[2 * i + 1] << 8);
        const uint16_t wb = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
        const bool da = background >= 0 && wa != background, db = background >= 0 && wb != background;
        if (da || db) drawn++;
        if (wa == wb) continue;
        differing++;
        if (da || db) differing_drawn++;
        if (first < 0) first = long(i);
        if ((wa ^ wb) & 0x8000) mask++;
        const int d = channel_delta(wa, wb);
        if (d > max_delta) max_delta = d;
        if (da && db && d > max_both) max_both = d;
    }
    std::printf("differing_words=%llu\nmax_channel_delta=%d\nmask_differences=%llu\n", (unsigned long long)differing,
                max_delta, (unsigned long long)mask);
    if (first < 0) {
        std::printf("first_difference=none\n");
    } else {
        const size_t i = size_t(first);
        std::printf("first_difference=%ld,%ld A=0x%04X B=0x%04X\n", first % GPU_VRAM_WIDTH, first / GPU_VRAM_WIDTH,
                    unsigned(a[2 * i] | a[2 * i + 1] << 8), unsigned(b[2 * i] | b[2 * i + 1] << 8));
    }
    if (background >= 0)
        std::printf("drawn_words=%llu\ndiffering_drawn_words=%llu\nmax_channel_delta_both_drawn=%d\n",
                    (unsigned long long)drawn, (unsigned long long)differing_drawn, max_both);
    return 0;
}
