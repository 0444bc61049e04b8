// Cull-site hooks: the margin, the widened compares and bounds, angle
// widening, keep sites and the automatic screen-width recognition.
#include <gtest/gtest.h>

#include "mips_asm.h"
#include "brevian/core/psx_dirty_ram.h"
#include "ws_test_config.h"

using namespace mips;
using namespace wstest;

namespace {

// Fixture for the hook tests. Each test then calls configure with the aspect ratio, the mode and,
// where needed, an in-game flag, and asks the hooks for answers directly, without running guest
// code. Aspect, guards, site lists and angle counters are global state, so the exact numbers below
// hold only from a fresh start.
class WsCull : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }
};

// Checks how the cull margin follows from the aspect ratio, the mode, the guard and the override.
// For 16:9 the squash ratio is (4/3) / (16/9) = 3/4, and half of a 320-pixel screen is 160, which
// gives the 53 used in the rest of the tests. An override of -1 means none, so 0 is a real
// override that switches the margin off.
TEST_F(WsCull, Margin) {
    struct Case {
        int num, den, mode, guard, override_px, margin, activation;
    } cases[] = {
        {16, 9, 1, 0, -1, 53, 53},   // 3/4: ((4 - 3) * 160 + 1) / 3
        {16, 9, 1, 7, -1, 60, 60},   // plus the guard
        {4, 3, 1, 0, -1, 0, 0},      // 1/1
        {16, 9, 2, 0, -1, 53, 53},   // native-wide: the configured offset
        {16, 9, 2, 5, -1, 58, 58},
        {4, 3, 2, 5, -1, 0, 0},      // native-wide without a wide aspect: the ratio is 1/1
        {21, 9, 1, 0, -1, 120, 120}, // 4/7: (3 * 160 + 2) / 4
        {16, 9, 1, 0, 10, 10, 10},   // the override wins
        {16, 9, 1, 0, 0, 0, 0},
    };
    // The guard and the override are set again for every row, because both persist and would
    // otherwise leak from one row into the next.
    for (const Case& c : cases) {
        configure(c.num, c.den, c.mode);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_margin_override(c.override_px);
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.num << ":" << c.den << " mode " << c.mode;
        gpu_ws_set_activation_guard_pixels(3);
        // The activation margin adds its own guard on top of the cull margin, but only if there is
        // a margin to extend: 53 becomes 56, while 0 stays 0 rather than becoming 3.
        EXPECT_EQ(psx_ws_activation_margin(), c.margin > 0 ? c.margin + 3 : 0);
        // Back to zero, so the guard does not carry over into the next row.
        gpu_ws_set_activation_guard_pixels(0);
    }
}

// A frame presented 4:3 (here: not in game) turns every hook into identity
// in the x-squash mode; native-wide keeps its margin.
TEST_F(WsCull, FramePresented43) {
    for (int mode : {1, 2}) {
        // The last argument says that the frame is not in game, which is what makes the
        // presentation fall back to 4:3 here.
        configure(16, 9, mode, false);
        ASSERT_EQ(gpu_ws_present_native_43(), 1);
        const bool wide = mode == 2;
        EXPECT_EQ(psx_ws_x_margin(), wide ? 53 : 0) << mode;
        // 340 lies between the game's limit of 320 and the widened limit of 373, so the answer
        // shows directly whether the margin was applied.
        EXPECT_EQ(psx_ws_cull_slti(340, 320), wide ? 1u : 0u) << mode;
        EXPECT_EQ(psx_ws_depth_bound(-3), wide ? -4 : -3) << mode;
        EXPECT_EQ(psx_ws_widen_angle_q12(512, psx_ws_x_margin()), wide ? 604u : 512u) << mode;
        EXPECT_EQ(psx_ws_screen_x_bound(-16), wide ? -69 : -16) << mode;
    }
}

// The cull guard is clamped to 0..256: 1000 counts as 256 and -5 as 0, so a bad setting can
// neither shrink the margin below 53 nor grow it without limit.
TEST_F(WsCull, GuardsClamp) {
    configure(16, 9, 1);
    gpu_ws_set_cull_guard_pixels(1000);
    EXPECT_EQ(psx_ws_x_margin(), 53 + 256);
    gpu_ws_set_cull_guard_pixels(-5);
    EXPECT_EQ(psx_ws_x_margin(), 53);
}

// Walks each compare hook across its widened edge. A right-hand limit of 320 becomes 373 and a
// left-hand limit of 0 becomes -53. The compares stay strict, so 372 passes and 373 fails.
TEST_F(WsCull, ComparesAndBounds) {
    configure(16, 9, 1);  // m = 53
    EXPECT_EQ(psx_ws_cull_slti(300, 320), 1u);
    EXPECT_EQ(psx_ws_cull_slti(372, 320), 1u);
    EXPECT_EQ(psx_ws_cull_slti(373, 320), 0u);
    EXPECT_EQ(psx_ws_cull_slti(380, 320), 0u);
    EXPECT_EQ(psx_ws_cull_slti((uint32_t)-1000, 320), 1u);  // signed
    // The sign test becomes x < -53: -40 is inside the left margin and no longer counts as
    // negative, while -54 still does.
    EXPECT_EQ(psx_ws_cull_bltz((uint32_t)-40), 0u);
    EXPECT_EQ(psx_ws_cull_bltz((uint32_t)-54), 1u);
    // The lower-bound hook takes the whole instruction word and reads the limit from its
    // immediate. The margin is subtracted here, so a limit of 0 becomes -53, and -60 lies below it
    // while -50 does not.
    EXPECT_EQ(psx_ws_cull_slti_lower((uint32_t)-60, slti(v0, a0, 0)), 1u);
    EXPECT_EQ(psx_ws_cull_slti_lower((uint32_t)-50, slti(v0, a0, 0)), 0u);
    // The limit is -8 - 53 = -61, and the strict compare puts -62 below it but not -61 itself.
    EXPECT_EQ(psx_ws_cull_slti_lower((uint32_t)-62, slti(v0, a0, -8)), 1u);  // the immediate is signed
    EXPECT_EQ(psx_ws_cull_slti_lower((uint32_t)-61, slti(v0, a0, -8)), 0u);
    // SLTIU: the half-word x moved by m against the widened span.
    EXPECT_EQ(psx_ws_cull_sltiu((uint32_t)-40, 320), 1u);   // -40 + 53 = 13 < 426
    EXPECT_EQ(psx_ws_cull_sltiu((uint32_t)-60, 320), 0u);   // -7: huge unsigned
    // A single unsigned compare covers both edges, so x moves by one margin and the span grows by
    // two: 320 + 2 * 53 = 426. At 372 the sum is 425, still inside; at 373 it is 426 and outside.
    EXPECT_EQ(psx_ws_cull_sltiu(372, 320), 1u);
    EXPECT_EQ(psx_ws_cull_sltiu(373, 320), 0u);
    // The low half is 10, and 10 + 53 = 63 is below 426. A compare of the full word would have
    // failed.
    EXPECT_EQ(psx_ws_cull_sltiu(0x10000 + 10, 320), 1u);     // only the low half counts
    // Vertex-x range: (x + m) as a half-word.
    EXPECT_EQ(psx_ws_cull_vxrange((uint32_t)-50, sltiu(v0, a0, 320)), 1u);
    EXPECT_EQ(psx_ws_cull_vxrange(373, sltiu(v0, a0, 320)), 0u);

    // A bound moves away from the screen by its sign: negative ones go left by 53, positive ones
    // go right by 53, and 0 stays where it is.
    EXPECT_EQ(psx_ws_screen_x_bound(0), 0);
    EXPECT_EQ(psx_ws_screen_x_bound(-16), -69);
    EXPECT_EQ(psx_ws_screen_x_bound(336), 389);
    // This bound is scaled by 426 / 320 instead of shifted, so it also works on 16.16 fixed-point
    // values. The product of 320 << 16 and 426 is about 8.9 billion, so it has to be formed in
    // more than 32 bits.
    EXPECT_EQ(psx_ws_player_x_bound(320 << 16), 426 << 16);
    EXPECT_EQ(psx_ws_player_x_bound(-7), -9);  // -7 * 426 / 320 = -9.3: toward zero
    // The largest signed value replaces the game's clip limit, so no signed x can lie beyond it.
    EXPECT_EQ(psx_ws_xclip_bound(0x140), 0x7FFFFFFFu);
    // The first argument is the game's own result and the second the configured one. With a margin
    // in force the configured result is returned in both directions.
    EXPECT_EQ(psx_ws_cull_keep_result(0, 1), 1u);
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 0u);
}

// Depth bounds grow by 48/36 and plane normals shrink by 36/48, the two directions of the same 3/4
// ratio. Results are rounded to the nearest integer, and halves move away from zero, so x and -x
// give mirrored answers.
TEST_F(WsCull, DepthAndPlaneRoundHalvesAwayFromZero) {
    configure(16, 9, 1);
    struct Case {
        int32_t in, depth, plane;
    } cases[] = {
        {-3, -4, -2},          // -144 / 36 = -4; -3 * 36 / 48 = -2.25
        {3, 4, 2},
        {1, 1, 1},             // 48 / 36 = 1.33; 36 / 48 = 0.75
        {2, 3, 2},             // 96 / 36 = 2.67; 72 / 48 = 1.5 -> 2
        {-2, -3, -2},          // halves away from zero on both sides
        {0x7FFFFFFF, 0x7FFFFFFF, 0x60000000},  // 64-bit: 2^31 * 4/3 clips at int32
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.in == 0x7FFFFFFF) {
            // The product with 36 does not fit in 32 bits, hence the 64-bit arithmetic. Adding 24,
            // half of the divisor, before the truncating division rounds a positive value to
            // nearest.
            EXPECT_EQ(psx_ws_plane_nx(c.in), (int32_t)(((int64_t)c.in * 36 + 24) / 48));
            continue;
        }
        EXPECT_EQ(psx_ws_depth_bound(c.in), c.depth) << c.in;
        EXPECT_EQ(psx_ws_plane_nx(c.in), c.plane) << c.in;
    }
}

// At 4:3 the margin is 0 and the hooks must answer exactly as the game's instruction would. The
// inputs are chosen so that a hook that still widened at 16:9 strength would mostly give something
// else.
TEST_F(WsCull, EveryHookIsIdentityWithoutMargin) {
    configure(4, 3, 1);
    ASSERT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_cull_slti(330, 320), 0u);
    // With a margin only the low half, 0, would count and the answer would be 1. Without one the
    // full 0x10000 is compared with 320 and fails.
    EXPECT_EQ(psx_ws_cull_sltiu(0x10000, 320), 0u);  // the game's full-word compare
    EXPECT_EQ(psx_ws_cull_bltz((uint32_t)-1), 1u);
    EXPECT_EQ(psx_ws_cull_vxrange((uint32_t)-1, sltiu(v0, a0, 320)), 0u);
    EXPECT_EQ(psx_ws_depth_bound(-3), -3);
    EXPECT_EQ(psx_ws_plane_nx(7), 7);
    EXPECT_EQ(psx_ws_xclip_bound(0x140), 0x140u);
    EXPECT_EQ(psx_ws_player_x_bound(320), 320);
    EXPECT_EQ(psx_ws_screen_x_bound(-16), -16);
    // The game's result 1 comes back and the configured 0 is ignored, the opposite of the widened
    // case.
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 1u);
    EXPECT_EQ(psx_ws_angle_widen(512), 512u);
    uint64_t calls = 0, ident = 0;
    // A call that returns its input unchanged is still counted, once as a call and once as an
    // identity. The two maxima are not wanted here, and null is accepted for them.
    psx_ws_angle_counters(&calls, &ident, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(ident, 1u);
}

TEST_F(WsCull, AngleWidening) {
    struct Case {
        uint32_t in;
        int extent;
        uint32_t out;
    } cases[] = {
        {512, 53, 604}, {0, 53, 0}, {1024, 53, 1023}, {4000, 53, 1023}, {1, 53, 1},
        {1023, 53, 1023}, {512, 0, 512}, {512, -4, 512}, {256, 160, 451},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_widen_angle_q12(c.in, c.extent), c.out) << c.in << " " << c.extent;

    configure(16, 9, 1);
    EXPECT_EQ(psx_ws_angle_widen(512), 604u);
    // The site hook must agree with the plain function when that is given the current margin as
    // its extent.
    EXPECT_EQ(psx_ws_angle_widen(300), psx_ws_widen_angle_q12(300, 53));
    uint64_t calls = 0, ident = 0;
    uint32_t maxv = 0, maxw = 0;
    psx_ws_angle_counters(&calls, &ident, &maxv, &maxw);
    // Only the two calls of psx_ws_angle_widen are counted; the direct calls of
    // psx_ws_widen_angle_q12 in the table and in the comparison above leave the counters alone.
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(ident, 0u);
    // The two maxima hold the largest angle passed in and the largest one returned, so the later
    // call with 300 does not lower them.
    EXPECT_EQ(maxv, 512u);
    EXPECT_EQ(maxw, 604u);
}

// Covers the rules shared by the site tables: addresses match whichever segment they are given in,
// a list holds at most 64 entries, and tables with instruction words need both the address and the
// word to match.
TEST_F(WsCull, SiteListsMaskClampAndMatchExactly) {
    configure(16, 9, 1);
    uint32_t many[70];
    for (int i = 0; i < 70; i++) many[i] = 0x80100000u + 4u * (uint32_t)i;
    gpu_ws_set_slti_lower_cull_sites(many, 70);
    EXPECT_TRUE(psx_ws_is_cull_slti_lower_site(0x00100000u));  // compared physical
    // Entry 63 sits at offset 4 * 63 = 0xFC. It is asked for through the uncached segment and
    // still matches the cached address it was stored with.
    EXPECT_TRUE(psx_ws_is_cull_slti_lower_site(0xA01000FCu));  // the 64th
    EXPECT_FALSE(psx_ws_is_cull_slti_lower_site(0x80100100u)); // the 65th is dropped
    // A negative count empties this list, unlike the immediates further down, where an empty list
    // changes nothing.
    gpu_ws_set_slti_lower_cull_sites(many, -1);
    EXPECT_FALSE(psx_ws_is_cull_slti_lower_site(0x80100000u));

    const uint32_t a[] = {0x80100010u}, w[] = {slti(v0, a0, 320)}, r[] = {7};
    gpu_ws_set_cull_keep_sites(a, w, r, 1);
    // 99 is a value the hook cannot return, so it shows whether the output was written. On a
    // mismatch it must stay untouched.
    uint32_t out = 99;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80100010u, w[0], 0, &out), 1);
    EXPECT_EQ(out, 1u);  // stored as 0/1
    out = 99;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80100010u, slti(v0, a0, 321), 0, &out), 0);  // another word: ignored
    EXPECT_EQ(out, 99u);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80100014u, w[0], 0, nullptr), 0);

    const uint32_t sb[] = {0x80100020u}, sbw[] = {addiu(t0, zero, -16)};
    gpu_ws_set_signed_x_bound_sites(sb, sbw, 1);
    EXPECT_TRUE(psx_ws_is_signed_x_bound_site(0x80100020u, sbw[0]));
    // The address matches but the immediate does not. Other code loaded at the same address must
    // not inherit the site.
    EXPECT_FALSE(psx_ws_is_signed_x_bound_site(0x80100020u, addiu(t0, zero, -15)));

    // Immediates: an empty or null list keeps the current one; at most 8.
    EXPECT_TRUE(psx_ws_is_cull_w_imm(320));
    EXPECT_TRUE(psx_ws_is_cull_w_imm(321));
    // Nine widths for eight places: 256 and 1 to 7 are kept and the trailing 8 is dropped. The new
    // list replaces the defaults, which is why 320 is no longer recognised afterwards.
    const uint32_t wi[] = {256, 1, 2, 3, 4, 5, 6, 7, 8};
    gpu_ws_set_cull_imms(wi, 9, nullptr, 3);
    EXPECT_TRUE(psx_ws_is_cull_w_imm(256));
    EXPECT_TRUE(psx_ws_is_cull_w_imm(7));
    EXPECT_FALSE(psx_ws_is_cull_w_imm(8));
    EXPECT_FALSE(psx_ws_is_cull_w_imm(320));
    // The widths are null and the heights have a count of 0, so both lists stay as they are and
    // 256 is still known.
    gpu_ws_set_cull_imms(nullptr, 0, wi, 0);
    EXPECT_TRUE(psx_ws_is_cull_w_imm(256));
}

// The automatic detection around a function that compares x with 320 and y
// with 241.
TEST_F(WsCull, AutoDetectionFindsAndForgetsAWindow) {
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    const uint32_t base = 0x80120000u;
    const uint32_t code[] = {
        lh(a0, 0, a2), lh(a1, 2, a2), slti(v0, a0, 320), beq(v0, zero, 4), slti(v1, a1, 241), jr(ra), nop(),
    };
    put_words(base, code, 7);
    // The third word, the compare with 320, is the one under test. The compare with 241 two words
    // later is the evidence that this function really tests against the screen.
    const uint32_t site = base + 8;
    EXPECT_EQ(ws_cull_site(site), 1);

    // A width compare alone is not enough, since 100 is not a screen height.
    const uint32_t words_only_w[] = {slti(v0, a0, 320), slti(v1, a1, 100)};
    EXPECT_EQ(psx_ws_func_has_screen_cull(words_only_w, 2), 0);
    const uint32_t both_one_word[] = {sltiu(v0, a0, 320)};  // a width word is not also a height word
    EXPECT_EQ(psx_ws_func_has_screen_cull(both_one_word, 1), 0);

    // The height compare is rewritten by newly loaded code: the site is
    // forgotten.
    const uint32_t patched = slti(v1, a1, 100);
    put_words(base + 16, &patched, 1);
    // The verdict about a function is remembered, so code written over it has to be announced as
    // newly loaded; the range is physical and covers the patched words.
    dirty_ram_mark_executable_range(0x120000u, 4096);
    EXPECT_EQ(ws_cull_site(site), 0);
    // The compare at the site itself rewritten: the word check sees it.
    const uint32_t back = slti(v1, a1, 241);
    put_words(base + 16, &back, 1);
    dirty_ram_mark_executable_range(0x120000u, 4096);
    EXPECT_EQ(ws_cull_site(site), 1);
    const uint32_t other = slti(v0, a0, 100);
    // No range is marked this time. The site is dropped because its own word is looked at on every
    // query and no longer compares with 320.
    put_words(site, &other, 1);
    EXPECT_EQ(ws_cull_site(site), 0);

    // Outside RAM there are no sites.
    EXPECT_EQ(ws_cull_site(0xBFC00100u), 0);
    EXPECT_EQ(ws_cull_site(0x1F800000u), 0);
    EXPECT_EQ(ws_cull_site(0x801FFFFCu), 0);  // window clamped at the end of RAM
}

// Checks when a bltz counts as the left-edge half of a screen test. Either the tested register is
// itself compared with the width, or the code adds a half-width for the sign test and subtracts
// the same half-width for the width compare.
TEST_F(WsCull, BltzPatterns) {
    // Every row contains the height compare, so a refused row is refused because of its bltz
    // pattern and not for lack of a screen height.
    const uint32_t height = slti(t1, a1, 241);
    struct Case {
        const char* what;
        uint32_t w[8];
        // n is the number of words visible to the matcher and idx the position of the bltz among
        // them. In the accepted subu row the compare comes two words after the subu; in the
        // refused one it comes three words after.
        int n, idx, expect;
    } cases[] = {
        {"bltz then slti 320", {bltz(a0, 3), slti(v0, a0, 320), height}, 3, 0, 1},
        {"bltz then sltiu 321", {bltz(a0, 3), sltiu(v0, a0, 321), height}, 3, 0, 1},
        {"not a bltz", {bgez(a0, 3), slti(v0, a0, 320), height}, 3, 0, 0},
        {"addu, bltz, subu, slti",
         {addu(t0, a0, a1), bltz(t0, 5), nop(), subu(t2, a0, a1), nop(), slti(v0, t2, 320), height}, 7, 1, 1},
        {"subu with other registers",
         {addu(t0, a0, a1), bltz(t0, 5), nop(), subu(t2, a0, a2), slti(v0, t2, 320), height}, 6, 1, 0},
        {"addu into another register",
         {addu(t1, a0, a1), bltz(t0, 5), subu(t2, a0, a1), slti(v0, t2, 320), height}, 4, 1, 0},
        {"compare too far after the subu",
         {addu(t0, a0, a1), bltz(t0, 5), subu(t2, a0, a1), nop(), nop(), slti(v0, t2, 320), height}, 7, 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_ws_cull_bltz_at(c.w, c.n, c.idx), c.expect) << c.what;
    EXPECT_EQ(psx_ws_cull_bltz_at(cases[0].w, 3, 5), 0);  // index outside the words
}

}  // namespace
