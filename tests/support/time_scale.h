// Time limits in tests: every wall-clock limit a test sets is a guard against
// a hang, not a claim about speed, and is multiplied by
// BREVIAN_TEST_TIME_SCALE (a positive decimal, default 1) so a slow or
// shared machine can stretch them all at once.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

// The factor from BREVIAN_TEST_TIME_SCALE; a value that is not a positive
// decimal ends the test with a message naming the variable.
inline double test_time_scale() {
    static const double scale = [] {
        const char* v = std::getenv("BREVIAN_TEST_TIME_SCALE");
        if (!v || !*v) return 1.0;
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        if (end == v || *end || !std::isfinite(d) || !(d > 0)) {
            std::fprintf(stderr, "BREVIAN_TEST_TIME_SCALE=\"%s\": not a positive decimal\n", v);
            std::exit(2);
        }
        return d;
    }();
    return scale;
}

// A limit of `seconds` on an idle machine, stretched by the factor.
inline double scaled_seconds(double seconds) { return seconds * test_time_scale(); }

inline std::chrono::steady_clock::duration scaled_duration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(scaled_seconds(seconds)));
}

// alarm() with a scaled limit, rounded up to whole seconds.
inline void scaled_alarm(double seconds) { alarm((unsigned)std::ceil(scaled_seconds(seconds))); }

// Polls `done` every `poll_us` until it holds or the scaled deadline passes;
// true when it held.
inline bool wait_for_condition(const std::function<bool()>& done, double seconds, unsigned poll_us = 1000) {
    const auto until = std::chrono::steady_clock::now() + scaled_duration(seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return done();
        usleep(poll_us);
    }
}
