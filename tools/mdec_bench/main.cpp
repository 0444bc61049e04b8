// mdec_bench [FRAMES]: decodes a seeded synthetic movie frame (320x240 at
// 15 bits, 300 macroblocks, about 16 nonzero coefficients per block) and
// drains it through the DMA read port, with the vector and then the
// scalar kernels; prints macroblocks per second and the multiple of the
// console's 9,000 per second (30 frames of 300 macroblocks).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brevian/mdec/mdec.h"

namespace {

// One generator feeds both load_tables and frame_stream, so their call order in main decides which
// values each one gets.
uint32_t rng_state = 0x2501u;
uint32_t next() {
    rng_state = rng_state * 1664525u + 1013904223u;
    // The shift drops the low 8 bits, which repeat with short periods in a generator modulo 2^32,
    // and leaves 24 bits.
    return rng_state >> 8;
}

std::vector<uint32_t> frame_stream() {
    std::vector<uint16_t> h;
    for (int mb = 0; mb < 300; mb++) {
        for (int b = 0; b < 6; b++) {
            h.push_back((uint16_t)(2u << 10 | (next() % 200)));  // q_scale 2, DC
            int k = 0;
            for (int n = 0; n < 15; n++) {
                const int run = (int)(next() % 3);
                // k is the index of the last coefficient placed. Fifteen steps of at most 3 reach
                // 45, so this bound matters only if the counts are raised.
                if (k + run + 1 > 63) break;
                k += run + 1;
                int v = (int)(next() % 61) - 30;
                // A zero becomes 1 so that each pair carries a nonzero coefficient.
                if (!v) v = 1;
                // The mask keeps a 10-bit two's complement level below the run: run 2 with v -30
                // gives 0x800 | 0x3E2 = 0xBE2.
                h.push_back((uint16_t)(run << 10 | (v & 0x3FF)));
            }
            h.push_back(0xFE00);
        }
    }
    // The loop below reads halfwords in pairs, so an odd count would make it read past the end.
    if (h.size() & 1) h.push_back(0xFE00);
    std::vector<uint32_t> w;
    // The low bits count the words that follow: 1,800 blocks of 17 halfwords make 15,300.
    w.push_back(0x20000000u | 3u << 27 | (uint32_t)(h.size() / 2));
    for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | (uint32_t)h[i + 1] << 16);
    return w;
}

void load_tables() {
    std::vector<uint32_t> q = {0x40000001u};
    // All four bytes of word i are 0x10 + i, at most 0x2F, so no carry crosses into the next byte.
    for (int i = 0; i < 32; i++) q.push_back(0x10101010u + (uint32_t)i * 0x01010101u);
    mdec_dma_write_words(q.data(), (uint32_t)q.size());
    std::vector<uint32_t> s = {0x60000000u};
    for (int i = 0; i < 32; i++) {
        // The subtraction wraps in unsigned arithmetic, and the cast leaves a 16-bit signed value
        // from -23170 to 23170.
        const uint16_t a = (uint16_t)((next() % 46341) - 23170), b = (uint16_t)((next() % 46341) - 23170);
        s.push_back(a | (uint32_t)b << 16);
    }
    mdec_dma_write_words(s.data(), (uint32_t)s.size());
}

double run(const std::vector<uint32_t>& stream, int frames, uint32_t* crc_like) {
    // A macroblock of 256 pixels at 2 bytes each fills 128 words.
    static uint32_t out[300 * 128];
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t acc = 0;
    for (int f = 0; f < frames; f++) {
        mdec_dma_write_words(stream.data(), (uint32_t)stream.size());
        uint32_t n = 0;
        while (mdec_dma_read_ready()) n += mdec_dma_read_words(out + n, 300 * 128 - n);
        // Mixes one word from the middle of the frame with the word count, so main can compare the
        // two paths cheaply.
        acc += out[n / 2] ^ n;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *crc_like = acc;
    return frames * 300.0 / s;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: mdec_bench [FRAMES]\n");
        return 2;
    }
    mdec_init();
    load_tables();
    const std::vector<uint32_t> stream = frame_stream();
    uint32_t a = 0, b = 0;
    mdec_force_scalar(0);
    const char* path = mdec_idct_path();
    // Ten untimed frames warm up the path. The timed run overwrites a, so a and b cover the same
    // number of frames.
    run(stream, 10, &a);
    const double vec = run(stream, frames, &a);
    mdec_force_scalar(1);
    run(stream, 10, &b);
    const double sca = run(stream, frames, &b);
    mdec_force_scalar(0);
    std::printf("frames=%d macroblocks_per_frame=300\n", frames);
    std::printf("%s: %.0f macroblocks/s (%.1fx the console's 9000; %.3f ms per frame)\n", path, vec, vec / 9000.0,
                300000.0 / vec);
    std::printf("scalar: %.0f macroblocks/s (%.1fx the console's 9000; %.3f ms per frame)\n", sca, sca / 9000.0,
                300000.0 / sca);
    if (a != b) {
        std::fprintf(stderr, "mdec_bench: the vector and scalar kernels gave different pixels\n");
        return 1;
    }
    return 0;
}
