// psxtool audio-out [--seconds N] [--host-rate HZ] [--legacy]
//
// The host's audio start-up on the real SDL device, then one SPU voice
// looping a 1,575 Hz sine block while the guest clock advances one
// vertical blank (564,480 cycles) per host frame, 60 host frames a second
// of wall-clock time, each ending in the host's per-frame audio step.
// Prints the device and bridge figures at the end:
//   device=1 bridge=1 host_rate=... primed=1 pushed=... pulled=...
//   underruns=0 overflow_drops=0 fill_ms=...
// Exit code 0, or 1 when no device opened (the line still says so).
#include <SDL3/SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/spu/audio_trace.h"
#include "host.h"
#include "brevian/host/psx_audio_out.h"
#include "brevian/core/psx_cycles.h"
#include "psxtool.h"
#include "brevian/spu/spu.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: psxtool audio-out [--seconds N] [--host-rate HZ] [--legacy]\n");
    return 2;
}

// Voice 0 loops one ADPCM block holding one 28-sample period of a sine
// (4-bit samples of round(7 sin(2 pi i / 28))), at pitch 0x1000: 44,100
// samples a second, so 1,575 Hz.
void key_on_tone() {
    static const int8_t kSine[28] = {0,  2,  3,  4,  5,  6,  7,  7,  7,  6,  5,  4,  3,  2,
                                     0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
    spu_init();
    uint8_t* ram = spu_get_ram_ptr();
    uint8_t* b = ram + 0x1000;
    b[0] = 0x00;  // shift 0, filter 0
    b[1] = 0x07;  // loop start, repeat, end: the block loops on itself
    for (int i = 0; i < 14; i++) b[2 + i] = (uint8_t)((kSine[2 * i] & 15) | (kSine[2 * i + 1] & 15) << 4);
    spu_write(0x1F801DAAu, 0xC000);  // on, unmuted
    spu_write(0x1F801D80u, 0x3FFF);
    spu_write(0x1F801D82u, 0x3FFF);
    spu_write(0x1F801C00u, 0x3FFF);
    spu_write(0x1F801C02u, 0x3FFF);
    spu_write(0x1F801C04u, 0x1000);
    spu_write(0x1F801C06u, 0x1000 >> 3);
    spu_write(0x1F801C0Eu, 0x1000 >> 3);
    spu_write(0x1F801C08u, 0x00A7);  // attack at once, decay to sustain level 7
    spu_write(0x1F801C0Au, 0x5FCA);  // sustain held
    spu_write(0x1F801D88u, 1);
}

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

void sleep_until(double t) {
    timespec ts;
    ts.tv_sec = (time_t)t;
    ts.tv_nsec = (long)((t - (double)ts.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

}  // namespace

int cmd_audio_out(int argc, char** argv) {
    uint64_t seconds = 3, rate = 0;
    bool legacy = false;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            if (!psxtool_parse_u64(argv[++i], seconds) || seconds < 1 || seconds > 3600) {
                std::fprintf(stderr, "psxtool audio-out: --seconds takes 1..3600, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--host-rate") && i + 1 < argc) {
            if (!psxtool_parse_u64(argv[++i], rate) || rate < 8000 || rate > 192000) {
                std::fprintf(stderr, "psxtool audio-out: --host-rate takes 8000..192000, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--legacy")) {
            legacy = true;
        } else {
            return usage();
        }
    }
    if (legacy) setenv("BREVIAN_AUDIO_LEGACY", "1", 1);
    if (rate) g_audio_freq = (int)rate;
    g_headless = false;

    key_on_tone();
    psx_cycle_count = 0;
    sdl_audio_startup();

    const uint64_t frames = seconds * 60;
    const double t0 = now_s();
    for (uint64_t f = 0; f < frames; f++) {
        psx_cycle_count += 564480;
        sdl_audio_update(0, 0);
        sleep_until(t0 + (double)(f + 1) / 60.0);
    }

    double fill = 0;
    uint64_t underruns = 0, drops = 0;
    psx_audio_out_stats(&fill, nullptr, &underruns, &drops, nullptr, nullptr, nullptr);
    uint64_t pushed = 0, pulled = 0;
    int primed = 0;
    if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        pushed = s_drc.stats.pushed_frames;
        pulled = s_drc.stats.pulled_frames;
        primed = s_drc.primed;
        psx_sdl_audio_unlock(sdl_audio_device);
    } else if (sdl_audio_device) {
        // The queue: frames handed over, and those the device has taken.
        pushed = audio_trace_tap_total(AUDIO_TAP_HOST);
        const uint64_t queued = psx_sdl_audio_queued_size(sdl_audio_device) / 4u;
        pulled = pushed > queued ? pushed - queued : 0;
        primed = pushed > 0;
    }
    std::printf("device=%d bridge=%d host_rate=%d primed=%d pushed=%llu pulled=%llu underruns=%llu "
                "overflow_drops=%llu fill_ms=%.1f\n",
                sdl_audio_device ? 1 : 0, s_drc_ready ? 1 : 0, g_audio_host_rate, primed,
                (unsigned long long)pushed, (unsigned long long)pulled, (unsigned long long)underruns,
                (unsigned long long)drops, fill);
    const int rc = sdl_audio_device ? 0 : 1;
    sdl_audio_shutdown();
    SDL_Quit();
    return rc;
}
