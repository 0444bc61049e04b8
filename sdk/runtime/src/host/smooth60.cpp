// Presentation-only smoothing. 60 FPS smoothing blends the first new frame
// after a repeated one with its predecessor, so a game drawing at 30 frames
// per second on a 60 Hz display shows A, A, mix(A, B), B, mix(B, C), C; scene
// cuts are shown whole. The interpolation schedule is the timing arithmetic
// of the OpenGL back end's blended presents above the guest rate.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/host/psx_host.h"

namespace {

struct Smooth60State {
    std::vector<uint32_t> previous_source;  // the last source frame, unblended
    uint64_t source_hash = 0;
    uint32_t width = 0, height = 0;
    bool have_source = false;
    bool previous_was_duplicate = false;
    bool announced = false;
};
Smooth60State g_smooth_60_state;

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

void clear_state() {
    Smooth60State& s = g_smooth_60_state;
    s.previous_source.clear();
    s.source_hash = 0;
    s.width = s.height = 0;
    s.have_source = false;
    s.previous_was_duplicate = false;
}

uint64_t sampled_hash(const uint32_t* px, uint32_t count, uint32_t step) {
    uint64_t h = kFnvBasis;
    for (uint32_t i = 0; i < count; i += step) h = (h ^ px[i]) * kFnvPrime;
    return (h ^ count) * kFnvPrime;
}

inline int channel_diff(uint32_t a, uint32_t b, int shift) {
    const int x = (int)((a >> shift) & 0xFF), y = (int)((b >> shift) & 0xFF);
    return x > y ? x - y : y - x;
}

}  // namespace

extern "C" void psx_smooth_60fps_set(int enabled) { g_smooth_60fps = enabled != 0; }

extern "C" void smooth_60_reset(void) { clear_state(); }

extern "C" void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool eligible) {
    Smooth60State& s = g_smooth_60_state;
    if (!eligible || !pixels || !g_smooth_60fps) {
        if (s.have_source) clear_state();
        return;
    }
    const uint64_t count64 = (uint64_t)width * height;
    if (count64 == 0 || count64 > 0xFFFFFFFFull) {
        clear_state();
        return;
    }
    const uint32_t count = (uint32_t)count64;
    const uint32_t step = count / 4096 > 1 ? count / 4096 : 1;
    const uint64_t h = sampled_hash(pixels, count, step);

    if (!s.have_source || width != s.width || height != s.height) {
        s.previous_source.assign(pixels, pixels + count);
        s.source_hash = h;
        s.width = width;
        s.height = height;
        s.have_source = true;
        s.previous_was_duplicate = false;
        return;
    }
    if (h == s.source_hash && std::memcmp(pixels, s.previous_source.data(), (size_t)count * 4) == 0) {
        s.previous_was_duplicate = true;
        return;
    }
    if (!s.previous_was_duplicate) {
        s.source_hash = h;
        s.previous_source.assign(pixels, pixels + count);
        return;
    }

    // The first new frame after a duplicate: blend unless the scene cut.
    uint64_t sum = 0, samples = 0, large = 0;
    for (uint32_t i = 0; i < count; i += step) {
        const uint32_t a = pixels[i], b = s.previous_source[i];
        const int d = channel_diff(a, b, 0) + channel_diff(a, b, 8) + channel_diff(a, b, 16);
        sum += (uint64_t)d;
        samples++;
        if (d > 320) large++;
    }
    s.previous_was_duplicate = false;
    s.source_hash = h;
    if (samples > 0 && 4 * large > 3 * samples && sum > 360 * samples) {
        s.previous_source.assign(pixels, pixels + count);
        return;
    }
    if (!s.announced) {
        std::printf("%s60 FPS smoothing active (guest timing preserved)\n", PSX_LOG_HOST);
        std::fflush(stdout);
        s.announced = true;
    }
    uint32_t* prev = s.previous_source.data();
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t cur = pixels[i];
        const uint32_t old = prev[i];
        prev[i] = cur;
        pixels[i] = 0xFF000000u | (((cur >> 1) & 0x7F7F7Fu) + ((old >> 1) & 0x7F7F7Fu));
    }
}

void smooth_60_reset_for_tests() {
    clear_state();
    g_smooth_60_state.announced = false;
}
