// Float shadow mix: re-mixes the voice taps of each render call with cubic
// interpolation in float, follows the canonical mix with a slow level
// envelope, calibrates a gain once, and replaces the canonical frames only
// while the float mix has proven to follow them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/spu/spu.h"

namespace {

// Rebuilds each frame in float from the voice taps, then lets a verifier compare its loudness
// envelope with the canonical mix before any output is replaced. spu_shadow_process drives this:
// it mixes all frames, judges them against the untouched canonical samples, and overwrites those
// only if the verifier ends the call in the proven state. Gain, proof and strikes persist from
// call to call in `s_verifier`, so spu_shadow_reset has to run before the first call to give them
// their starting values. `s_info` is a copy for readers.
int s_cfg;
// -1 means undecided, so the next decide() reads the environment again; 0 and 1 are settled
// answers.
int s_enabled = -1;
ShadowVerifier s_verifier;
SpuShadowInfo s_info;
float s_shadow_l[SPU_MAX_RENDER_FRAMES], s_shadow_r[SPU_MAX_RENDER_FRAMES];

void decide() {
    if (s_enabled != -1) return;
    // Read live (not through the cached switch helper): the host may change
    // it between runs in one process, and its on-values differ.
    const char* v = std::getenv("PSX_AUDIO_SHADOW");
    // The variable overrides the configured value, and only its first character counts. The test
    // for an empty string is needed because strchr also finds the terminator, which would turn the
    // shadow on.
    if (v) s_enabled = v[0] != '\0' && std::strchr("1yYtToO", v[0]) != nullptr;
    else s_enabled = s_cfg;
}

// Best envelope correlation of a window over lags 0, 2, .., 56.
float window_correlation(const ShadowSelfCheck& c) {
    double var = 0;
    for (int s = 0; s < 2; s++) {
        double m = 0;
        for (int i = 0; i < 1024; i++) m += c.ex[i][s];
        m /= 1024;
        for (int i = 0; i < 1024; i++) var += (c.ex[i][s] - m) * (c.ex[i][s] - m);
    }
    // A flat canonical envelope has no shape to correlate, so it counts as a full match and the
    // level ratio alone decides.
    if (var / 1024 <= 1e-10) return 1.0f;
    bool any = false;
    double best = 0;
    for (int k = 0; k <= 56; k += 2) {
        double sum = 0;
        int counted = 0;
        for (int s = 0; s < 2; s++) {
            double mx = 0, my = 0;
            // Starting at 56 keeps i - k inside the window at the largest lag, and each lag is
            // scored over the same 968 entries. An entry stands for 64 frames, so the search lets
            // the canonical mix trail the shadow by up to 3584 frames.
            for (int i = 56; i < 1024; i++) {
                mx += c.ex[i][s];
                my += c.ey[i - k][s];
            }
            mx /= 968;
            my /= 968;
            double sxy = 0, sxx = 0, syy = 0;
            for (int i = 56; i < 1024; i++) {
                const double dx = c.ex[i][s] - mx, dy = c.ey[i - k][s] - my;
                sxy += dx * dy;
                sxx += dx * dx;
                syy += dy * dy;
            }
            // A side with a flat envelope is left out of the average, which also avoids dividing
            // by zero. If no lag has a usable side, the result is 0.
            if (sxx > 1e-12 && syy > 1e-12) {
                sum += sxy / std::sqrt(sxx * syy);
                counted++;
            }
        }
        if (!counted) continue;
        const double val = sum / counted;
        if (!any || val > best) best = val;
        any = true;
    }
    return any ? (float)best : 0.0f;
}

}  // namespace

extern "C" {

void shadow_verifier_init(ShadowVerifier* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->prove_need = 1;
}

// Takes one stereo frame and gives a verdict only when a window fills: 64 frames per entry times
// 1024 entries is 65536 frames. Other calls return SHADOW_JUDGE_NONE.
ShadowJudgement shadow_verifier_judge(ShadowVerifier* v, float cl, float cr, float yl, float yr) {
    ShadowSelfCheck& c = v->check;
    // A one-pole follower of the absolute level, with a time constant of about 133 frames.
    c.lp_x[0] += (std::fabs(cl) - c.lp_x[0]) * 0.0075f;
    c.lp_x[1] += (std::fabs(cr) - c.lp_x[1]) * 0.0075f;
    c.lp_y[0] += (std::fabs(yl) - c.lp_y[0]) * 0.0075f;
    c.lp_y[1] += (std::fabs(yr) - c.lp_y[1]) * 0.0075f;
    if (++c.phase <= 63) return SHADOW_JUDGE_NONE;
    c.phase = 0;
    c.ex[c.count][0] = c.lp_x[0];
    c.ex[c.count][1] = c.lp_x[1];
    c.ey[c.count][0] = c.lp_y[0];
    c.ey[c.count][1] = c.lp_y[1];
    if (++c.count < 1024) return SHADOW_JUDGE_NONE;
    c.count = 0;
    double mx[2] = {0, 0}, my[2] = {0, 0};
    for (int i = 0; i < 1024; i++)
        for (int s = 0; s < 2; s++) {
            mx[s] += c.ex[i][s];
            my[s] += c.ey[i][s];
        }
    for (int s = 0; s < 2; s++) {
        mx[s] /= 1024;
        my[s] /= 1024;
    }
    const double level = (mx[0] + mx[1]) / 2;
    // A nearly silent window proves nothing, so it neither earns a pass nor adds a strike.
    if (level < 0.002) return SHADOW_JUDGE_NONE;
    const float ratio = (float)(((my[0] + my[1]) / 2) / level);
    const float r = window_correlation(c);
    v->last_r = r;
    v->last_ratio = ratio;
    // Calibration uses windows that match in shape but are off in level. At most six are tried,
    // and they return no verdict, so a wrong gain isn't counted as failure.
    if (!v->calibrated && r >= 0.7f && ratio >= 0.2f && ratio <= 5.0f && (ratio < 0.85f || ratio > 1.15f) &&
        v->ratio_n <= 5) {
        v->ratio_hist[v->ratio_n % 3] = ratio;
        v->ratio_n++;
        if (v->ratio_n >= 3) {
            const float m = (v->ratio_hist[0] + v->ratio_hist[1] + v->ratio_hist[2]) / 3.0f;
            bool agree = true;
            // The last three ratios must lie within 10% of their mean. Ratios 1.9, 2.0 and 2.1
            // average 2.0, so a gain of 1 becomes 0.5.
            for (float h : v->ratio_hist) agree &= std::fabs(h / m - 1.0f) < 0.1f;
            if (agree) {
                v->gain = std::clamp(v->gain / m, 0.25f, 4.0f);
                v->calibrated = true;
                c.strikes = 0;
            }
        }
        return SHADOW_JUDGE_NONE;
    }
    const bool ratio_ok = ratio >= 0.55f && ratio <= 1.6f;
    const bool pass = ratio_ok && r >= 0.5f;
    if (v->proven) {
        // A pass takes back one strike, so isolated failures fade. Fail, fail, pass, fail, fail
        // counts 1, 2, 1, 2, 3 and reverts.
        if (!pass) c.strikes++;
        else if (c.strikes) c.strikes--;
        if (c.strikes >= 3) {
            std::snprintf(v->reverted, sizeof v->reverted,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", r,
                          ratio);
            v->proven = false;
            v->consec_pass = 0;
            c.strikes = 0;
            // Each revert doubles the passes needed in a row to return: 2, 4, 8, then 16 at most.
            v->prove_need = std::min<uint32_t>(2 * v->prove_need, 16);
            v->pauses++;
        }
    } else if (!pass) {
        v->consec_pass = 0;
    } else if (++v->consec_pass >= v->prove_need) {
        v->proven = true;
        c.strikes = 0;
    }
    // Marks a window whose level fits but whose shape doesn't, which a gain change couldn't cure.
    v->fail_structural = ratio_ok && r < 0.5f;
    return pass ? SHADOW_JUDGE_PASS : SHADOW_JUDGE_FAIL;
}

void spu_shadow_set_enabled(int on) {
    s_cfg = on != 0;
    s_enabled = -1;
}

bool spu_shadow_enabled(void) {
    decide();
    return s_enabled == 1;
}

void spu_shadow_reset(void) {
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof s_info);
    decide();
    s_info.enabled = s_enabled == 1;
    s_info.gain = 1.0f;
}

void spu_shadow_process(int16_t* canon, int frames) {
    decide();
    if (frames < 1 || !canon || s_enabled != 1) return;
    const auto* taps = static_cast<const SpuShadowFrameTap*>(spu_shadow_tap_buffer());
    const int count = spu_shadow_tap_count();
    if (!taps || count <= 0) return;
    // Frames without a tap are neither judged nor replaced.
    const int n = std::min(frames, count);
    ShadowVerifier& v = s_verifier;
    for (int f = 0; f < n; f++) {
        const SpuShadowFrameTap& t = taps[f];
        float L = 0, R = 0;
        if (t.enabled) {
            for (const SpuShadowVoiceTap& vt : t.voice) {
                if (!vt.active) continue;
                // A Catmull-Rom cubic: x = 0 gives p1 and x = 1 gives p2, while p0 and p3 shape
                // the slopes.
                const float p0 = vt.s[0], p1 = vt.s[1], p2 = vt.s[2], p3 = vt.s[3], x = vt.frac;
                const float y = (((0.5f * p3 - 1.5f * p2 + 1.5f * p1 - 0.5f * p0) * x +
                                  (-0.5f * p3 + 2.0f * p2 - 2.5f * p1 + p0)) *
                                     x +
                                 (0.5f * p2 - 0.5f * p0)) *
                                    x +
                                p1;
                const float s = (y / 32768.0f) * (vt.env / 32768.0f);
                L += s * vt.vol_l / 16384.0f;
                R += s * vt.vol_r / 16384.0f;
            }
            L *= t.main_l / 16384.0f;
            R *= t.main_r / 16384.0f;
        }
        // The gain is applied before judging, so the verifier measures the signal that would be
        // heard. A gain calibrated in this call takes effect in the next.
        s_shadow_l[f] = v.gain * L;
        s_shadow_r[f] = v.gain * R;
    }
    const bool was_proven = v.proven;
    // Must finish before the copy below, which destroys the canonical samples used as reference.
    for (int f = 0; f < n; f++)
        shadow_verifier_judge(&v, canon[2 * f] / 32768.0f, canon[2 * f + 1] / 32768.0f, s_shadow_l[f], s_shadow_r[f]);
    s_info.enabled = 1;
    s_info.proven = v.proven;
    s_info.pauses = v.pauses;
    s_info.last_r = v.last_r;
    s_info.last_ratio = v.last_ratio;
    s_info.gain = v.gain;
    // Reports the change from proven to reverted once; clearing the text marks it as delivered.
    if (was_proven && !v.proven && v.reverted[0]) {
        std::memcpy(s_info.last_revert, v.reverted, sizeof s_info.last_revert);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", v.reverted);
        v.reverted[0] = '\0';
    }
    if (!v.proven) return;
    for (int f = 0; f < n; f++) {
        // Clamping comes before the cast because a float outside the int16_t range has no defined
        // conversion.
        const float l = std::clamp(s_shadow_l[f] * 32768.0f, -32768.0f, 32767.0f);
        const float r = std::clamp(s_shadow_r[f] * 32768.0f, -32768.0f, 32767.0f);
        canon[2 * f] = (int16_t)l;
        canon[2 * f + 1] = (int16_t)r;
    }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_info;
}

}  // extern "C"
