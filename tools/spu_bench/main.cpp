// spu_bench [SECONDS]: renders the SPU with 24 voices looping through
// Gaussian interpolation and envelopes, reverb on over the whole work area
// (all of sound RAM above the samples) and CD audio fed, in calls of 735 frames (one 60 Hz video frame), and
// prints frames per second and the multiple of real time (44,100 frames a
// second of CPU time on this thread). Run once with the float shadow off and once with it on.
#include <ctime>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brevian/spu/spu.h"

namespace {

void setup() {
    spu_init();
    uint8_t* ram = spu_get_ram_ptr();
    // 64 blocks of varied ADPCM from 0x1000, the last looping to the first.
    uint32_t seed = 12345;
    for (int b = 0; b < 64; b++) {
        uint8_t* p = ram + 0x1000 + 16 * b;
        p[0] = (uint8_t)(0x14 + (b % 3) * 0x10);
        p[1] = b == 0 ? 0x04 : (b == 63 ? 0x03 : 0x00);
        for (int i = 2; i < 16; i++) {
            seed = seed * 1103515245u + 12345u;
            p[i] = (uint8_t)(seed >> 16);
        }
    }
    for (int v = 0; v < SPU_VOICES; v++) {
        const uint32_t base = 0x1F801C00u + 16u * (uint32_t)v;
        spu_write(base + 0, 0x1800);
        spu_write(base + 2, v & 1 ? 0x8010 : 0x1800);  // half the right sides sweep
        spu_write(base + 4, 0x0A00u + 0x0040u * (uint32_t)v);  // 0.6 to 1.2 samples a frame
        spu_write(base + 6, 0x1000 >> 3);
        spu_write(base + 8, 0x8A3F);
        spu_write(base + 0xA, 0x5FC8);
    }
    spu_write(0x1F801D80u, 0x3FFF);
    spu_write(0x1F801D82u, 0x3FFF);
    spu_write(0x1F801D84u, 0x2000);
    spu_write(0x1F801D86u, 0x2000);
    spu_write(0x1F801D98u, 0xFFFF);
    spu_write(0x1F801D9Au, 0x00FF);
    spu_write(0x1F801DB0u, 0x4000);
    spu_write(0x1F801DB2u, 0x4000);
    // A room preset; the work area is all of sound RAM above the samples
    // (0x4000..0x7FFFF), so its writes never reach the voices' blocks.
    const uint16_t rev[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300,
                              0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000,
                              0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C,
                              0x8000, 0x8000};
    for (int i = 0; i < 32; i++) spu_write(0x1F801DC0u + 2u * i, rev[i]);
    spu_write(0x1F801DA2u, 0x4000 >> 3);
    spu_write(0x1F801DAAu, 0xC085);
    spu_write(0x1F801D88u, 0xFFFF);
    spu_write(0x1F801D8Au, 0x00FF);
}

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

double run(double seconds, uint64_t* digest) {
    setup();
    std::vector<int16_t> cd(2 * 735), out(2 * 735);
    for (int i = 0; i < 735; i++) cd[2 * i] = cd[2 * i + 1] = (int16_t)((i * 97) % 20000 - 10000);
    // The output of the first 100 calls, hashed: a faster mix must give the same.
    uint64_t h = 0xCBF29CE484222325ull;
    for (int k = 0; k < 100; k++) {
        spu_cd_audio_push(cd.data(), 735);
        spu_render(out.data(), 735);
        for (int16_t s : out) h = (h ^ (uint16_t)s) * 0x100000001B3ull;
    }
    *digest = h;
    uint64_t frames = 0;
    // Thread CPU time: the figure stays meaningful on a busy machine.
    const double t0 = cpu_seconds();
    double el = 0;
    do {
        for (int k = 0; k < 60; k++) {
            spu_cd_audio_push(cd.data(), 735);
            spu_render(out.data(), 735);
            frames += 735;
        }
        el = cpu_seconds() - t0;
    } while (el < seconds);
    SpuDebugInfo d;
    spu_debug_info(&d);
    if (d.active_mask != 0xFFFFFFu) std::fprintf(stderr, "spu_bench: voices stopped (0x%06X)\n", d.active_mask);
    return (double)frames / el;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    spu_shadow_set_enabled(0);
    uint64_t d_off = 0, d_on = 0;
    const double off = run(seconds, &d_off);
    std::printf("spu mix, float shadow off: %.0f frames/s = %.1fx real time\n", off, off / 44100.0);
    spu_shadow_set_enabled(1);
    const double on = run(seconds, &d_on);
    std::printf("spu mix, float shadow on:  %.0f frames/s = %.1fx real time\n", on, on / 44100.0);
    // The digests this scenario has always given: a faster mix that sounds
    // any different fails here.
    const uint64_t want_off = 0x8BFD6946BDADA5A8ull, want_on = 0x4EBD32D88982806Eull;
    // PSX_AUDIO_SHADOW overrides the switch for both runs: nothing to compare.
    const bool forced = std::getenv("PSX_AUDIO_SHADOW") != nullptr;
    const bool same = d_off == want_off && d_on == want_on;
    std::printf("mix digest (first 100 calls): off=0x%016" PRIX64 " on=0x%016" PRIX64 " %s\n", d_off, d_on,
                forced ? "(PSX_AUDIO_SHADOW set: not compared)"
                       : (same ? "(as recorded)" : "(DIFFERS from the recorded mix)"));
    return forced || same ? 0 : 1;
}
