// audio_bench [SECONDS]: pushes SECONDS (default 600) of simulated 44,100 Hz
// stereo guest audio through the rate bridge in 735-frame bursts while a
// device pulls 1,024-frame blocks at 48,000 Hz (and again at 44,100 Hz),
// and prints the thread CPU time per output frame and the multiple of real
// time (one simulated hour in under 36 s is 100x).
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brevian/host/recomp_audio_drc.h"

namespace {

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

void run(double host_rate, double seconds) {
    rab_config c;
    rab_config_defaults(&c);
    c.source_rate = 44100.0;
    c.host_rate = host_rate;
    rab_bridge b;
    if (rab_init(&b, &c) != 0) {
        std::fprintf(stderr, "audio_bench: rab_init failed\n");
        std::exit(1);
    }
    std::vector<int16_t> in(2 * 735), out(2 * 1024);
    for (int i = 0; i < 735; i++) in[2 * i] = in[2 * i + 1] = (int16_t)(12000.0 * std::sin(2 * M_PI * i / 105.0));
    uint64_t pushes = 0, pulls = 0;
    long long checksum = 0;
    const double t0 = cpu_seconds();
    for (;;) {
        const double tp = (double)pushes / 60.0, tq = (double)pulls * 1024.0 / host_rate;
        if ((tp < tq ? tp : tq) >= seconds) break;
        if (tp <= tq) {
            rab_push(&b, in.data(), 735);
            pushes++;
        } else {
            rab_pull(&b, out.data(), 1024);
            checksum += out[2 * 1023];
            pulls++;
        }
    }
    const double el = cpu_seconds() - t0;
    rab_stats s;
    rab_get_stats(&b, &s);
    std::printf("audio bridge 44100 -> %.0f Hz: %.0f s of audio in %.3f s CPU = %.0fx real time, "
                "%.1f ns per output frame (one hour: %.1f s; underruns %llu, drops %llu, check %lld)\n",
                host_rate, seconds, el, seconds / el, el * 1e9 / (double)s.pulled_frames, el * 3600.0 / seconds,
                (unsigned long long)s.underrun_events, (unsigned long long)s.overflow_drops, checksum);
    rab_free(&b);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: audio_bench [SECONDS]\n");
        return 2;
    }
    run(48000.0, seconds);
    run(44100.0, seconds);
    return 0;
}
