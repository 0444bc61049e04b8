// The mod-facing setters in one table: the line each prints (acceptance on
// standard output, refusal on standard error) and the host globals after it.
// A refusal leaves every global as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "host.h"
#include "host_session.h"
#include "host_video.h"
#include "brevian/host/psx_mod_setters.h"
#include "scratch_dir.h"
#include "brevian/host/psx_host.h"

namespace {

// Checks a family of setters by snapshotting a group of host globals into one comparable value.
// For each table row the loop resets the globals, takes a snapshot, applies the row's expected
// edits to that copy, calls the setter with both output streams captured, and compares a fresh
// snapshot with the edited copy. An unexpected side effect on a captured global therefore fails
// the row just as a missing change does. State outside the snapshot, such as the controller
// presentation policy, needs its own checks after the loop.
struct Globals {
    int aspect_num, aspect_den, adaptive, max_num, max_den;
    // Both are milliseconds per frame, 1000 divided by the rate: 61 FPS gives about 16.3934, and
    // the uncapped rate 0 is held as 0 rather than divided.
    double guest_ms, frame_ms;
    int vsync, renderer, interp, interp_fps, blend, skip;
    std::string bezel;
    int load_mult, load_release, disc_div, disc_rate, mode0, mode1;
    // Compares member by member, doubles exactly, so a setter must arrive at the same value as the
    // table's own 1000.0 / 61, not a rounded one. A field added above joins the comparison by
    // itself but still has to be filled in read_globals.
    bool operator==(const Globals&) const = default;
};

// Fills the struct by position, so this list must keep the declaration order of Globals. Most
// neighbours are ints, and swapping two of them would still compile while the rows blamed the
// wrong field.
Globals read_globals() {
    return {g_video_aspect_num, g_video_aspect_den, g_ws_adaptive_view ? 1 : 0, g_ws_adaptive_max_num,
            g_ws_adaptive_max_den, g_guest_frame_period_ms, g_frame_period_ms, g_video_vsync, g_video_renderer,
            g_frame_interpolation, g_frame_interpolation_fps, g_frame_interpolation_blend, g_auto_skip_fmv,
            g_bezel_path, g_mod_load_wall_multiplier, g_mod_load_release_frames, g_mod_disc_speed_divisor,
            g_mod_disc_instant_rate, g_mod_controller_mode_override[0], g_mod_controller_mode_override[1]};
}

// Gives every row the same starting point. The values written here are picked up by the next
// snapshot, so they must differ from what a row sets for its change to be seen: the 16:9 limit
// against 21:9, for example.
void reset_globals() {
    host_reset_globals_for_tests();
    g_ws_adaptive_view = false;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    // About 16.6834 ms, which differs from the 16.6667 ms of the 60 FPS row, so that row proves
    // the setter really wrote both periods.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    g_bezel_path.clear();
}

// Stands in as a policy callback; the test compares only its address, and its return value plays
// no part in the checks.
uint32_t present_digital(const ROVAviControllerInput*) { return 2; }

TEST(ModSetters, AcceptOrRefuseWithTheirLines) {
    ScratchDir dir;
    const std::string art = dir / "bezel.png";
    std::FILE* f = std::fopen(art.c_str(), "w");
    ASSERT_TRUE(f);
    // Three bytes of text, not a decodable image. The bezel row still expects acceptance, so the
    // setter is held to the file's existence and not to its contents. The file must be written
    // before the loop runs.
    std::fputs("png", f);
    std::fclose(f);
    // Many rows sit on either side of a limit: 32:9 is accepted and 33:9 refused, rate 60 accepted
    // and 59 refused. 100:75 equals 4:3 as a ratio yet is refused, so the numbers themselves
    // matter too. Rates 60 and 61 differ in one more way: only 61 is expected to turn vsync to 0.
    struct Case {
        const char* name;
        // The bezel rows capture the path and the folder by reference, so the table must not
        // outlive the test body.
        std::function<int()> call;
        int result;
        std::string line;  // on stdout when accepted, stderr when refused
        // Edits the expected snapshot, starting from the reset state. Null goes with a refusal; an
        // empty function marks an acceptance that moves no captured field, as with 4:3 or the
        // reverb fade. Expected values may differ from the arguments: disc speed (4, 99) must
        // store a rate of -1.
        std::function<void(Globals&)> change;
    } cases[] = {
        {"4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "brevian: mod selected fixed display aspect 4:3\n", [](Globals&) {}},
        {"32:9", [] { return psx_mod_set_fixed_display_aspect(32, 9); }, 1,
         "brevian: mod selected fixed display aspect 32:9\n", [](Globals& g) { g.aspect_num = 32, g.aspect_den = 9; }},
        {"5:4", [] { return psx_mod_set_fixed_display_aspect(5, 4); }, 0,
         "brevian: mod rejected invalid display aspect 5:4\n", nullptr},
        {"33:9", [] { return psx_mod_set_fixed_display_aspect(33, 9); }, 0,
         "brevian: mod rejected invalid display aspect 33:9\n", nullptr},
        {"100:75", [] { return psx_mod_set_fixed_display_aspect(100, 75); }, 0,
         "brevian: mod rejected invalid display aspect 100:75\n", nullptr},
        {"16:0", [] { return psx_mod_set_fixed_display_aspect(16, 0); }, 0,
         "brevian: mod rejected invalid display aspect 16:0\n", nullptr},
        {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
         "brevian: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n",
         [](Globals& g) { g.adaptive = 1, g.max_num = 21, g.max_den = 9; }},
        {"adaptive 1:1", [] { return psx_mod_set_adaptive_display_aspect(1, 1); }, 0,
         "brevian: mod rejected invalid adaptive display aspect 1:1\n", nullptr},
        {"rate 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0,
         "brevian: mod rejected invalid native VBlank rate 59 FPS\n", nullptr},
        {"rate 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "brevian: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n",
         [](Globals& g) { g.guest_ms = g.frame_ms = 1000.0 / 60; }},
        {"rate 61", [] { return psx_mod_set_native_vblank_rate(61); }, 1,
         "brevian: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n",
         [](Globals& g) { g.guest_ms = g.frame_ms = 1000.0 / 61, g.vsync = 0; }},
        {"rate 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "brevian: mod selected uncapped native guest VBlank pacing\n",
         [](Globals& g) { g.guest_ms = g.frame_ms = 0, g.vsync = 0; }},
        {"rate 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0,
         "brevian: mod rejected invalid native VBlank rate 1001 FPS\n", nullptr},
        {"interpolation 0 from Vulkan",
         [] {
             // Set inside the call because the loop resets the globals before each row. The
             // expected snapshot is already taken by then, so the row's renderer = 1 shows that
             // the setter itself moved it away from 2.
             g_video_renderer = 2;
             return psx_mod_set_frame_interpolation(0);
         },
         1,
         "brevian: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
         "motion vectors)\n",
         [](Globals& g) { g.renderer = 1, g.vsync = 0, g.interp = 1, g.interp_fps = 0; }},
        {"interpolation 120", [] { return psx_mod_set_frame_interpolation(120); }, 1,
         "brevian: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock (no "
         "motion vectors)\n",
         [](Globals& g) { g.vsync = 0, g.interp = 1, g.interp_fps = 120; }},
        {"interpolation 30", [] { return psx_mod_set_frame_interpolation(30); }, 0,
         "brevian: mod rejected invalid interpolated frame rate 30 FPS\n", nullptr},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "brevian: frame-interpolation blend = motion-adaptive clarity\n", [](Globals& g) { g.blend = 1; }},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 0,
         "brevian: mod rejected invalid frame-interpolation blend 2\n", nullptr},
        {"skip 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "brevian: mod enabled automatic FMV skipping\n",
         [](Globals& g) { g.skip = 1; }},
        {"skip -1", [] { return psx_mod_set_auto_skip_fmv(-1); }, 0,
         "brevian: mod rejected invalid auto-skip-FMV value -1\n", nullptr},
        {"bezel", [&] { return psx_mod_set_bezel_artwork(art.c_str()); }, 1,
         "brevian: mod selected bezel artwork " + art + "\n", [&](Globals& g) { g.bezel = art, g.renderer = 1; }},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0,
         "brevian: mod rejected empty bezel artwork path\n", nullptr},
        {"bezel folder", [&] { return psx_mod_set_bezel_artwork(dir.path.c_str()); }, 0,
         "brevian: mod rejected bezel artwork " + dir.path + ": not an existing regular file\n", nullptr},
        {"reverb 120", [] { return psx_mod_set_reverb_tail_fade(120); }, 1, "brevian: reverb-tail cleanup = 120 ms\n",
         [](Globals&) {}},
        {"reverb 5001", [] { return psx_mod_set_reverb_tail_fade(5001); }, 0,
         "brevian: mod rejected reverb-tail fade 5001 ms\n", nullptr},
        {"load 0 0", [] { return psx_mod_set_load_acceleration(0, 0); }, 1, "",
         [](Globals& g) { g.load_mult = 0, g.load_release = 0; }},
        {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 6); }, 0,
         "brevian: mod rejected load acceleration (multiplier 1025, release frames 6)\n", nullptr},
        {"disc 4 99", [] { return psx_mod_set_disc_speed(4, 99); }, 1, "",
         [](Globals& g) { g.disc_div = 4, g.disc_rate = -1; }},
        {"disc 0 32", [] { return psx_mod_set_disc_speed(0, 32); }, 1, "",
         [](Globals& g) { g.disc_div = 0, g.disc_rate = 32; }},
        {"disc 0 0", [] { return psx_mod_set_disc_speed(0, 0); }, 0,
         "brevian: mod rejected disc speed (divisor 0, instant budget 0)\n", nullptr},
        {"disc 1025", [] { return psx_mod_set_disc_speed(1025, 0); }, 0,
         "brevian: mod rejected disc speed (divisor 1025, instant budget 0)\n", nullptr},
        {"mode 1 2", [] { return psx_mod_set_controller_mode_override(1, 2); }, 1, "",
         [](Globals& g) { g.mode1 = 2; }},
        {"mode 2 1", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0,
         "brevian: mod rejected controller-mode override (player 2, mode 1)\n", nullptr},
        {"policy null", [] { return psx_mod_set_controller_presentation_policy(0, nullptr, 1, 1); }, 0,
         "brevian: mod rejected controller-presentation policy (player 0, initial mode 1)\n", nullptr},
    };
    for (const Case& c : cases) {
        reset_globals();
        // Must follow the reset and precede the call; taken later, it would already contain the
        // setter's changes and the comparison would prove nothing.
        Globals want = read_globals();
        if (c.change) c.change(want);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int r = c.call();
        // Both captures end here, before any check, so failure messages reach the real output.
        // Each must be closed before the next row, since GoogleTest allows one capture per stream
        // at a time.
        const std::string err = testing::internal::GetCapturedStderr(), out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.name;
        // The result picks the stream to compare, and the whole text must match, so an additional
        // line fails as well.
        EXPECT_EQ(r ? out : err, c.line) << c.name;
        EXPECT_EQ(r ? err : out, "") << c.name;
        // A failure names the row but not the differing field, because the snapshots are compared
        // as one boolean.
        EXPECT_TRUE(read_globals() == want) << c.name;
    }
    // The presentation policy is stored as given, config_capable as 0/1.
    reset_globals();
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(1, present_digital, 2, 7), 1);
    EXPECT_EQ(g_mod_controller_policy[1].callback, present_digital);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 2u);
    // The argument was 7, so this shows that a nonzero value is reduced to 1.
    EXPECT_EQ(g_mod_controller_policy[1].config_capable, 1);
    // The policy was given to player 1 only; player 0 must still have the callback it had after
    // the reset.
    EXPECT_EQ(g_mod_controller_policy[0].callback, nullptr);
    reset_globals();
}

}  // namespace
