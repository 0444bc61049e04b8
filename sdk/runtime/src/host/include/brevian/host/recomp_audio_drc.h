/* The audio rate bridge: carries interleaved 16-bit frames from the thread
 * that produces them to the thread that plays them at the device's rate.
 * A polyphase Blackman-windowed sinc resampler reads a ring of float
 * frames; a slow controller bends the resampling ratio (at most 0.5 % by
 * default) so that the buffered duration stays near a target instead of
 * draining or overflowing, and the output fades over 3 ms around start-up
 * and starvation. Plain C over one record: no locks of its own (the caller
 * serialises push and pull) and no allocation after rab_init. */
#ifndef RECOMP_AUDIO_DRC_H
#define RECOMP_AUDIO_DRC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rab_config {
    int channels;          /* 1 or 2 interleaved channels */
    double source_rate;    /* input frames per second */
    double host_rate;      /* output frames per second */
    int taps;              /* filter length per phase: even, at least 4 */
    int phases;            /* fractional positions of the table: at least 16 */
    double target_ms;      /* buffered duration steered to; also the priming level */
    double ring_ms;        /* minimum ring duration */
    double kp;             /* ratio change per unit of relative fill error */
    double ki_per_s;       /* integral gain per second */
    double max_correction; /* limit of the ratio correction */
    double err_lp_ms;      /* time constant of the error low-pass */
    double slew_pp_per_s;  /* largest move of the correction, percentage points per second */
    double deadband_ms;    /* fill error below which the error counts as zero */
    double em_low_ms;      /* carried only */
    double em_high_ms;     /* carried only */
} rab_config;

typedef struct rab_stats {
    uint64_t pushed_frames;
    uint64_t pulled_frames;
    uint64_t underrun_events; /* starved output frames after priming */
    uint64_t overflow_drops;  /* input frames dropped because the ring was full */
    double last_fill_ms;      /* buffered duration seen by the latest pull */
    double last_correction;   /* correction in force after the latest pull */
} rab_stats;

typedef struct rab_bridge {
    rab_config cfg;
    int half;          /* taps / 2 */
    float* coeffs;     /* phases rows of taps coefficients */
    float* ring;       /* cap frames of channels samples, -1..1 */
    int64_t cap;       /* ring capacity in frames */
    uint64_t in_count; /* frames ever pushed: the absolute write position */
    double out_pos;    /* absolute read position in input frames */
    double cur_step;   /* input frames consumed per output frame */
    double err_lp;     /* low-passed relative fill error */
    double corr;       /* correction in force */
    double corr_i;     /* integral term */
    double gain;       /* output fade gain 0..1 */
    int primed;        /* the fill reached target_ms once; never cleared */
    float last_out[2]; /* last filtered frame, held while starved */
    rab_stats stats;
} rab_bridge;

void rab_config_defaults(rab_config* cfg);
/* 0 ready; 1 null bridge or configuration; 2 channels not 1 or 2; 3 taps
 * odd or below 4; 4 phases below 16; 5 a rate not positive; 6 no memory
 * for the coefficients; 7 no memory for the ring. Checks come first:
 * a refused call writes nothing. */
int rab_init(rab_bridge* b, const rab_config* cfg);
void rab_free(rab_bridge* b);
double rab_fill_ms(const rab_bridge* b);
void rab_push(rab_bridge* b, const int16_t* in, int frames);
void rab_pull(rab_bridge* b, int16_t* out, int frames);
void rab_get_stats(const rab_bridge* b, rab_stats* out);

#ifdef __cplusplus
}
#endif

#endif
