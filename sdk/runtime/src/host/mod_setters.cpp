// The mod-facing host setters: each checks its arguments, stores the value
// in the host global the host frame, pacing, the presenters or the start-up
// sequence read, and says what it did. A refusal changes nothing.
#include <sys/stat.h>

#include <cstdio>

#include "host.h"
#include "host_session.h"
#include "host_video.h"
#include "brevian/host/psx_mod_setters.h"
#include "brevian/spu/spu.h"
#include "brevian/host/psx_host.h"

namespace {

// Both terms 1..99 and the ratio within 4:3 .. 32:9.
bool aspect_ok(uint32_t num, uint32_t den) {
    if (num < 1 || num > 99 || den < 1 || den > 99) return false;
    // Cross-multiplied to stay exact in integers, with both limits included. 16:9 passes with 48
    // >= 36 and 144 <= 288, while 5:4 fails with 15 < 16. The bounds on the terms keep the
    // products far from overflow.
    return 3 * num >= 4 * den && 9 * num <= 32 * den;
}

// Zero passes as a special value whose meaning the caller sets: uncapped for the VBlank rate, the
// display's refresh for interpolation.
bool rate_ok(uint32_t fps) { return fps == 0 || (fps >= 60 && fps <= 1000); }

}  // namespace

extern "C" int psx_mod_set_fixed_display_aspect(uint32_t numerator, uint32_t denominator) {
    if (!aspect_ok(numerator, denominator)) {
        std::fprintf(stderr, "brevian: mod rejected invalid display aspect %u:%u\n", numerator, denominator);
        return 0;
    }
    g_video_aspect_num = (int)numerator;
    g_video_aspect_den = (int)denominator;
    // Fixed and adaptive aspect exclude each other, so whichever setter runs last wins.
    g_ws_adaptive_view = false;
    std::printf("brevian: mod selected fixed display aspect %u:%u\n", numerator, denominator);
    return 1;
}

extern "C" int psx_mod_set_adaptive_display_aspect(uint32_t max_numerator, uint32_t max_denominator) {
    if (!aspect_ok(max_numerator, max_denominator)) {
        std::fprintf(stderr, "brevian: mod rejected invalid adaptive display aspect %u:%u\n", max_numerator,
                     max_denominator);
        return 0;
    }
    // Only the upper limit is stored. The current g_video_aspect values stay as they are and serve
    // as the initial aspect reported below.
    g_ws_adaptive_view = true;
    g_ws_adaptive_max_num = (int)max_numerator;
    g_ws_adaptive_max_den = (int)max_denominator;
    std::printf("brevian: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, max_numerator, max_denominator);
    return 1;
}

extern "C" int psx_mod_set_native_vblank_rate(uint32_t frames_per_second) {
    if (!rate_ok(frames_per_second)) {
        std::fprintf(stderr, "brevian: mod rejected invalid native VBlank rate %u FPS\n", frames_per_second);
        return 0;
    }
    // The test avoids a division by zero and lets a period of 0.0 stand for uncapped. 144 FPS
    // gives about 6.9444 ms.
    const double ms = frames_per_second ? 1000.0 / frames_per_second : 0.0;
    // Guest and host frame periods are set together, so this changes the pace of the guest itself,
    // unlike psx_mod_set_frame_interpolation, which leaves both alone.
    g_guest_frame_period_ms = g_frame_period_ms = ms;
    // Exactly 60 keeps the current vsync setting; uncapped and faster rates turn it off.
    if (frames_per_second == 0 || frames_per_second > 60) g_video_vsync = 0;
    if (frames_per_second)
        std::printf("brevian: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", frames_per_second, ms);
    else
        std::printf("brevian: mod selected uncapped native guest VBlank pacing\n");
    return 1;
}

extern "C" int psx_mod_set_frame_interpolation(uint32_t frames_per_second) {
    if (!rate_ok(frames_per_second)) {
        std::fprintf(stderr, "brevian: mod rejected invalid interpolated frame rate %u FPS\n", frames_per_second);
        return 0;
    }
    // Interpolation brings its own renderer and vsync choice, replacing whatever was set before
    // this call. A later setter can still change either one.
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    // A 0 is stored as it is and stands for presenting at the display's refresh rate.
    g_frame_interpolation_fps = (int)frames_per_second;
    if (frames_per_second)
        std::printf("brevian: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                    "stock (no motion vectors)\n",
                    frames_per_second);
    else
        std::printf("brevian: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                    "stock (no motion vectors)\n");
    return 1;
}

extern "C" int psx_mod_set_frame_interpolation_blend(uint32_t blend_mode) {
    // The argument is unsigned, so this one test leaves just 0, linear crossfade, and 1,
    // motion-adaptive.
    if (blend_mode > 1) {
        std::fprintf(stderr, "brevian: mod rejected invalid frame-interpolation blend %u\n", blend_mode);
        return 0;
    }
    g_frame_interpolation_blend = (int)blend_mode;
    std::printf("brevian: frame-interpolation blend = %s\n", blend_mode ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

extern "C" int psx_mod_set_auto_skip_fmv(int enabled) {
    // Strictly 0 or 1; other nonzero values are refused rather than taken as true.
    if (enabled != 0 && enabled != 1) {
        std::fprintf(stderr, "brevian: mod rejected invalid auto-skip-FMV value %d\n", enabled);
        return 0;
    }
    g_auto_skip_fmv = enabled;
    std::printf("brevian: mod %s automatic FMV skipping\n", enabled ? "enabled" : "disabled");
    return 1;
}

extern "C" int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "brevian: mod rejected empty bezel artwork path\n");
        return 0;
    }
    // Only an existing regular file; its size and dimensions are checked
    // when the presenter decodes it.
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted, while a directory, a
    // missing file or one that cannot be reached is refused.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "brevian: mod rejected bezel artwork %s: not an existing regular file\n", path);
        return 0;
    }
    g_bezel_path = path;
    // Artwork selects the same renderer as frame interpolation does, so the two can be used
    // together.
    g_video_renderer = 1;
    std::printf("brevian: mod selected bezel artwork %s\n", path);
    return 1;
}

extern "C" int psx_mod_set_reverb_tail_fade(uint32_t milliseconds) {
    // Zero is accepted. This value goes straight to the SPU instead of into a host global.
    if (milliseconds > 5000) {
        std::fprintf(stderr, "brevian: mod rejected reverb-tail fade %u ms\n", milliseconds);
        return 0;
    }
    spu_set_reverb_tail_fade_ms(milliseconds);
    std::printf("brevian: reverb-tail cleanup = %u ms\n", milliseconds);
    return 1;
}

extern "C" int psx_mod_set_load_acceleration(uint32_t wall_clock_multiplier, uint32_t release_frames) {
    // Zero is valid for both arguments; the built-in fast-loading plugin passes 0 as the
    // multiplier for its uncapped option. The upper bounds also make the casts to int below
    // lossless.
    if (wall_clock_multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "brevian: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     wall_clock_multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = (int)wall_clock_multiplier;
    g_mod_load_release_frames = (int)release_frames;
    return 1;
}

extern "C" int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_max_per_frame) {
    // A divisor from 1 to 1024 decides alone and the instant budget is ignored, even when it is
    // out of range. The call (4, 0) stores divisor 4 and rate -1.
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = (int)divisor;
        // The -1 clears a budget left by an earlier instant setting, so that only one of the two
        // modes is active.
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    // Divisor 0 selects instant mode, which needs a budget of 1 to 256: (0, 32) stores 0 and 32,
    // while (0, 0) falls through to the refusal.
    if (divisor == 0 && instant_max_per_frame >= 1 && instant_max_per_frame <= 256) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = (int)instant_max_per_frame;
        return 1;
    }
    std::fprintf(stderr, "brevian: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_max_per_frame);
    return 0;
}

extern "C" int psx_mod_set_controller_mode_override(uint32_t player, uint32_t controller_mode) {
    // player is a zero-based index into a per-player array, so it has to be checked before the
    // store below.
    if (player > 1 || (controller_mode != 1 && controller_mode != 2)) {
        std::fprintf(stderr, "brevian: mod rejected controller-mode override (player %u, mode %u)\n", player,
                     controller_mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = (int)controller_mode;
    return 1;
}

extern "C" int psx_mod_set_controller_presentation_policy(uint32_t player, ROVAviControllerPresentationCallback callback,
                                                          uint32_t initial_mode, int config_capable) {
    // All arguments are checked before the first store, so a refused call cannot leave a policy
    // half replaced.
    if (player > 1 || !callback || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "brevian: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // The function pointer is kept after this call returns, so it must stay callable for as long
    // as the policy is in place.
    g_mod_controller_policy[player].callback = callback;
    g_mod_controller_policy[player].initial_mode = initial_mode;
    // Any nonzero value counts as capable and is stored as 1.
    g_mod_controller_policy[player].config_capable = config_capable ? 1 : 0;
    return 1;
}
