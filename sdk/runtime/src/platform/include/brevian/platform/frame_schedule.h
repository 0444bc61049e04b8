/* The host's sleeps and the interpolation schedule: the timing that the
 * frame pacer and the OpenGL presenter's temporal blending share.
 * C-compatible. */
#ifndef BREVIAN_FRAME_SCHEDULE_H
#define BREVIAN_FRAME_SCHEDULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_host_sleep_micros(unsigned usec);
/* Sleeps ms milliseconds, at most 1,000,000. */
void psx_host_sleep_ms(unsigned ms);

/* The interpolation schedule of blended presents above the guest rate, in
 * performance-counter ticks; all zero is idle. */
typedef struct FrameInterpolationSchedule {
    double source_deadline;       /* when the next guest frame is due */
    double next_present_deadline; /* when the next interpolated present is due */
    double frame_start, frame_end; /* the interval the current pair spans */
    double target_period;         /* ticks between presents */
} FrameInterpolationSchedule;
void frame_interpolation_schedule_reset(FrameInterpolationSchedule* schedule);
/* 1 when the schedule runs for the new source frame; 0 when the rates are
 * refused (the schedule is then reset). */
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* schedule, uint64_t now, uint64_t frequency,
                                       double source_hz, double target_hz);
/* 1 with the next present's deadline and blend weight; 0 when this source
 * frame needs no more presents. */
int frame_interpolation_schedule_next(FrameInterpolationSchedule* schedule, uint64_t now, uint64_t* deadline,
                                      float* alpha);
/* The end of the current interval in ticks; 0 when idle. */
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* schedule);

#ifdef __cplusplus
}
#endif

#endif
