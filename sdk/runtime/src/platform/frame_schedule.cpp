// The host's sleeps and the interpolation schedule: the timing that the
// frame pacer and the OpenGL presenter's temporal blending share.
#include <cmath>
#include <cstdint>

#include "brevian/platform/frame_schedule.h"
#include "brevian/platform/psx_platform.h"

// Sleeps for microseconds or milliseconds and spreads interpolated presents over each source
// frame. For a new source frame, begin sets the interval and then next is called until it returns
// 0, each call giving one deadline and blend weight. The present deadline carries over between
// frames, so the cadence survives rates that don't divide evenly.
extern "C" void psx_host_sleep_micros(unsigned usec) {
    if (usec == 0) return;
    psx_sleep_ns((uint64_t)usec * 1000ull);
}

extern "C" void psx_host_sleep_ms(unsigned ms) {
    if (ms == 0) return;
    // The cap keeps the product at 1,000,000,000 or less, which fits a 32-bit unsigned.
    psx_host_sleep_micros((ms < 1000000u ? ms : 1000000u) * 1000u);
}

// ---- the interpolation schedule ----

extern "C" void frame_interpolation_schedule_reset(FrameInterpolationSchedule* schedule) {
    if (!schedule) return;
    *schedule = FrameInterpolationSchedule{};
}

extern "C" int frame_interpolation_schedule_begin(FrameInterpolationSchedule* schedule, uint64_t now,
                                                  uint64_t frequency, double source_hz, double target_hz) {
    if (!schedule) return 0;
    // NaN needs its own test because it passes every comparison here; an infinite source rate
    // fails the 1000 limit.
    if (frequency == 0 || std::isnan(source_hz) || !std::isfinite(target_hz) || source_hz < 1 ||
        target_hz > 1000 || source_hz > 1000 || source_hz > target_hz) {
        frame_interpolation_schedule_reset(schedule);
        return 0;
    }
    const double source_period = (double)frequency / source_hz;
    const double target_period = (double)frequency / target_hz;
    if (source_period < 1 || target_period < 1) {
        frame_interpolation_schedule_reset(schedule);
        return 0;
    }
    FrameInterpolationSchedule& s = *schedule;
    const double t = (double)now;
    // Restarts at now when idle, more than one period early or over four late; otherwise intervals
    // join end to end, so call jitter adds no drift.
    if (s.source_deadline <= 0 || s.source_deadline > t + source_period || t > s.source_deadline + 4 * source_period) {
        s.frame_start = t;
        s.source_deadline = s.frame_end = t + source_period;
        s.next_present_deadline = t + target_period;
    } else {
        s.frame_start = s.source_deadline;
        s.source_deadline = s.frame_end = s.source_deadline + source_period;
    }
    s.target_period = target_period;
    // Skips missed presents in whole periods to keep the phase: period 10, due 100, now 135 gives
    // 130.
    if (t >= s.next_present_deadline + target_period)
        s.next_present_deadline += std::floor((t - s.next_present_deadline) / target_period) * target_period;
    return 1;
}

extern "C" int frame_interpolation_schedule_next(FrameInterpolationSchedule* schedule, uint64_t now,
                                                 uint64_t* deadline, float* alpha) {
    if (!schedule || schedule->target_period <= 0) return 0;
    FrameInterpolationSchedule& s = *schedule;
    const double d = s.next_present_deadline;
    // Half a tick absorbs rounding, so a present due at the interval's end isn't lost.
    if (d > s.frame_end + 0.5) return 0;
    s.next_present_deadline = d + s.target_period;
    // A late present is weighted for now: interval 0 to 100, due 25, now 40 gives 0.4.
    const double p = std::fmin(s.frame_end, std::fmax(d, (double)now));
    const double span = s.frame_end - s.frame_start;
    double a = span > 0 ? (p - s.frame_start) / span : 1.0;
    a = a < 0 ? 0 : a > 1 ? 1 : a;
    if (alpha) *alpha = (float)a;
    if (deadline) *deadline = (uint64_t)(p + 0.5);
    return 1;
}

extern "C" uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* schedule) {
    if (!schedule || schedule->frame_end <= 0) return 0;
    return (uint64_t)(schedule->frame_end + 0.5);
}
