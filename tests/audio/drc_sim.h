// Simulated time for the rate bridge: a producer pushes bursts at a fixed
// rate and a device pulls fixed-size blocks at its own rate, interleaved in
// the order their times come. Wall time plays no part.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "brevian/host/recomp_audio_drc.h"

namespace drcsim {

inline rab_config host_config(double host_rate, double target_ms = 180.0) {
    rab_config c;
    rab_config_defaults(&c);
    c.channels = 2;
    c.source_rate = 44100.0;
    c.host_rate = host_rate;
    c.target_ms = target_ms;
    return c;
}

// A stereo sine of `hz` at 44,100 Hz, amplitude `amp`, continuing across calls.
struct Sine {
    double hz, amp;
    uint64_t n = 0;
    void fill(int16_t* out, int frames) {
        for (int i = 0; i < frames; i++, n++) {
            const double v = amp * std::sin(2.0 * M_PI * hz * (double)n / 44100.0);
            out[2 * i] = out[2 * i + 1] = (int16_t)std::lrint(v);
        }
    }
};

struct Sim {
    Sim(rab_bridge* bridge, double rate) : b(bridge), device_rate(rate) {}
    rab_bridge* b;
    double device_rate;      // frames the device really takes per second
    int burst = 735;         // frames per push
    double push_hz = 60.0;   // pushes per second
    int pull_frames = 1024;  // frames per device callback
    uint64_t pushes = 0, pulls = 0;
    std::vector<int16_t> in, out;
    // Frames of the next push (the default repeats one burst of silence).
    std::function<void(int16_t*, int)> source;

    // Runs until `seconds` of simulated time have passed; on_pull sees the
    // time of each pull (seconds) and the frames it produced.
    void run(double seconds, const std::function<void(double, const int16_t*, int)>& on_pull) {
        in.resize((size_t)burst * 2);
        out.resize((size_t)pull_frames * 2);
        for (;;) {
            const double tp = (double)pushes / push_hz;
            const double tq = (double)pulls * (double)pull_frames / device_rate;
            const double t = tp <= tq ? tp : tq;
            if (t >= seconds) return;
            if (tp <= tq) {
                if (source) source(in.data(), burst);
                rab_push(b, in.data(), burst);
                pushes++;
            } else {
                rab_pull(b, out.data(), pull_frames);
                pulls++;
                if (on_pull) on_pull(tq, out.data(), pull_frames);
            }
        }
    }
};

}  // namespace drcsim
