// The hooks around the projection: widescreen squash with far vertices, the
// dome expansion and dome call sites, the geometry-correction cache, the
// precise NCLIP sign, speculative sections and the replay sandbox.
#include <gtest/gtest.h>

#include "gte_fixture.h"

using namespace gtetest;

extern "C" {
extern int ws_precise_nclip_cfg;
extern int32_t ws_xnum, ws_xden;
}

namespace {

// n for H = SZ3 is exactly 1.0 (0x10000), so SX = 160 + x (times the factor).
constexpr int32_t OFX = 160 << 16, OFY = 120 << 16;

int project_at(int32_t sz, int x, uint32_t ra = 0) {
    CPUState c = fresh();
    c.gpr[31] = ra;
    projection_setup(&c, sz, (uint16_t)sz, OFX, OFY);
    return project(&c, x, 0).sx - 160;
}

struct WsReset {
    ~WsReset() {
        gte_set_display_aspect(4, 3);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 0, 0);
        gte_ws_configure_dome_sites(nullptr, 0);
    }
};

TEST(GteWidescreen, AspectGivesTheSquashFactor) {
    WsReset reset;
    struct Row {
        int num, den, want;  // SX offset of x = 400
    };
    const Row rows[] = {{16, 9, 300}, {4, 3, 400}, {0, 9, 400}, {-16, 9, 400}, {16, 0, 400}, {21, 9, 228}};
    for (const Row& r : rows) {
        gte_set_display_aspect(r.num, r.den);
        EXPECT_EQ(project_at(500, 400), r.want) << r.num << ":" << r.den;
    }
}

TEST(GteWidescreen, ExtremeAspectsNeitherTrapNorOverflow) {
    WsReset reset;
    // Terms whose 4:3 products pass 32 bits, a ratio whose lowest terms do,
    // and the largest int: the factor is the nearest one that fits, and a
    // huge one saturates the screen coordinate (1023 - 160) instead of
    // wrapping.
    struct Row {
        int num, den, want;  // SX offset of x = 400
    };
    const Row rows[] = {{1431655765, 536870912, 200}, {2147483647, 2147483647, 533}, {2147483647, 1, 0},
                        {16, 1073741824, 863}, {1, 2147483647, 863}};
    for (const Row& r : rows) {
        gte_set_display_aspect(r.num, r.den);
        EXPECT_EQ(project_at(500, 400), r.want) << r.num << ":" << r.den;
    }
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_set_dome_expand(1, 2147483647, 1073741824);
    EXPECT_EQ(project_at(900, 300), 450);  // far times (3 * 2^31) / (4 * 2^30), rounded
    gte_ws_set_dome_expand(1, 2147483647, 1);
    EXPECT_EQ(project_at(900, 300), 863);
}

TEST(GteWidescreen, FarVerticesKeepTheirWidthAndTheDomeWidensThem) {
    WsReset reset;
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(project_at(899, 300), 225);  // near: squashed by 3/4
    EXPECT_EQ(project_at(900, 300), 300);  // far: kept
    int mn, mx;
    uint32_t n, far_n;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far_n);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(far_n, 1u);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far_n);
    EXPECT_EQ(mn | mx | (int)n | (int)far_n, 0);

    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(project_at(900, 300), 400);  // far times 4/3
    EXPECT_EQ(project_at(899, 300), 225);
}

TEST(GteWidescreen, DomeCallSitesAreNeverSquashed) {
    WsReset reset;
    gte_set_display_aspect(16, 9);
    const uint32_t sites[] = {0x80045670u};
    gte_ws_configure_dome_sites(sites, 1);
    // The caller's return address is the call site + 8, in any segment.
    EXPECT_EQ(project_at(200, 400, 0x80045678u), 400);
    EXPECT_EQ(project_at(200, 400, 0xA0045678u), 400);
    EXPECT_EQ(project_at(200, 400, 0x80045680u), 300);
}

TEST(GteWidescreen, DomeProbeCountsFarProjectionsPerCaller) {
    gte_dome_probe(1, 1000);
    project_at(1500, 0, 0x80011118u);
    project_at(2000, 0, 0x80011118u);
    project_at(999, 0, 0x80022228u);  // below the threshold
    project_at(1200, 0, 0x80033338u);
    uint32_t f[4], n[4];
    int32_t z[4];
    ASSERT_EQ(gte_dome_probe_dump(f, n, z, 4), 2);
    EXPECT_EQ(f[0], 0x80011118u);
    EXPECT_EQ(n[0], 2u);
    EXPECT_EQ(z[0], 2000);
    EXPECT_EQ(f[1], 0x80033338u);
    gte_dome_probe(0, 0);
}

// A vertex projected with the offset's fraction frac lands on integer x.
uint32_t project_fraction(int sx, int sy, int32_t frac) {
    CPUState c = fresh();
    projection_setup(&c, 500, 500, (sx << 16) + frac, sy << 16);
    project(&c, 0, 0);
    return gte_read_data(&c, D_SXY2);
}

TEST(GteGeometryCache, RecordsLookupsAmbiguityAndGenerations) {
    gte_geometry_correction_set(1);
    ASSERT_TRUE(gte_geometry_correction_enabled());
    int32_t x16 = 0, y16 = 0;

    const uint32_t w = project_fraction(100, 50, 0x4000);
    EXPECT_EQ(w, xy(100, 50));
    ASSERT_EQ(gte_geometry_correction_lookup(w, &x16, &y16), 1);
    EXPECT_EQ(x16, (100 << 16) + 0x4000);
    EXPECT_EQ(y16, 50 << 16);

    // The same position again keeps it; a second position makes it ambiguous.
    project_fraction(100, 50, 0x4000);
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 1);
    project_fraction(100, 50, 0x8000);
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 0);

    // Edge values: 1023 (where clamps land) is not recorded, -1023 is.
    const uint32_t edge = project_fraction(1023, 0, 0);
    EXPECT_EQ(edge, xy(1023, 0));
    EXPECT_EQ(gte_geometry_correction_lookup(edge, nullptr, nullptr), 0);
    const uint32_t low = project_fraction(-1023, 0, 0x100);
    EXPECT_EQ(gte_geometry_correction_lookup(low, &x16, nullptr), 1);
    EXPECT_EQ(x16, (-1023 << 16) + 0x100);
    // Outside -1024..1023 is not even counted.
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(1024, 0), nullptr, nullptr), 0);
    uint32_t lookups2;
    gte_geometry_correction_stats(&lookups2, nullptr, nullptr, nullptr);
    EXPECT_EQ(lookups2, lookups);
    EXPECT_EQ(hits, 3u);
    EXPECT_EQ(unrec, 1u);
    EXPECT_EQ(ambig, 1u);

    // A loaded CPU state makes every earlier entry a miss.
    CPUState c = fresh();
    gte_canonicalize_cpu_state(&c);
    EXPECT_EQ(gte_geometry_correction_lookup(low, nullptr, nullptr), 0);

    // Inside a speculative section nothing is recorded or found.
    const uint32_t fresh_w = project_fraction(10, 10, 0x1000);
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup(fresh_w, nullptr, nullptr), 0);
    EXPECT_EQ(gte_precision_load_word(0x80001000u, fresh_w, nullptr, nullptr, nullptr), 0);
    const uint32_t during = project_fraction(20, 20, 0x1000);
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();  // deferred to the outermost end
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(during, nullptr, nullptr), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(fresh_w, nullptr, nullptr), 0);  // the generation advanced

    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_lookup(project_fraction(30, 30, 0), nullptr, nullptr), 0);
}

TEST(GteNclip, PreciseSignBesideTheIntegerWinding) {
    ws_precise_nclip_cfg = 1;
    ws_xnum = 3;
    ws_xden = 4;
    CPUState c = fresh();
    // Three integer vertices on a line: MAC0 = 0. Their precise positions
    // turn clockwise (negative cross product).
    const uint32_t p0 = xy(0, 0), p1 = xy(10, 10), p2 = xy(20, 20);
    gte_write_data(&c, D_SXY0, p0);
    gte_write_data(&c, D_SXY1, p1);
    gte_write_data(&c, D_SXY2, p2);
    pgxp_test_seed_gte_sxy(0, p0, 0, 0, 0, 1);
    pgxp_test_seed_gte_sxy(1, p1, 10 << 16, (10 << 16) + 0x8000, 0, 1);
    pgxp_test_seed_gte_sxy(2, p2, 20 << 16, 20 << 16, 0, 1);
    uint64_t h0, f0, d0, h1, f1, d1;
    gte_nclip_precise_stats(&h0, &f0, &d0);
    gte_execute(&c, NCLIP);
    EXPECT_EQ(gte_read_data(&c, D_MAC0), 0u);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 1);   // the precise sign decides
    EXPECT_EQ(gte_nclip_precise_bltz(-5), 1);  // another MAC0: the integer test
    EXPECT_EQ(gte_nclip_precise_bltz(5), 0);
    gte_nclip_precise_stats(&h1, &f1, &d1);
    EXPECT_EQ(h1, h0 + 1);
    EXPECT_EQ(d1, d0 + 1);

    // A stage whose shadow no longer matches its register falls back.
    gte_write_data(&c, D_SXY0, xy(0, 1));
    gte_execute(&c, NCLIP);
    gte_nclip_precise_stats(nullptr, &f1, nullptr);
    EXPECT_EQ(f1, f0 + 1);
    EXPECT_EQ(gte_nclip_precise_bltz((int32_t)gte_read_data(&c, D_MAC0)), (int32_t)gte_read_data(&c, D_MAC0) < 0);
    ws_precise_nclip_cfg = 0;
    ws_xnum = ws_xden = 1;
}

TEST(GteSandbox, DoesNotNestAndTurnsOffTheSideEffects) {
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    const uint64_t count = gte_get_exec_count(), rtp = gte_rtp_ring_total();
    CPUState c = fresh();
    const uint32_t w = project_fraction(40, 40, 0x2000);
    gte_execute(&c, 0x11);  // INTPL
    EXPECT_EQ(gte_get_exec_count(), count);
    EXPECT_EQ(gte_rtp_ring_total(), rtp);
    EXPECT_NE(c.gte_ts_done, 0u);  // the latency still applies
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 0);  // not recorded
    project_fraction(40, 40, 0x2000);
    EXPECT_EQ(gte_get_exec_count(), count + 1);
    EXPECT_EQ(gte_rtp_ring_total(), rtp + 1);
    EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), 1);
    gte_geometry_correction_set(0);
}

}  // namespace

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// With the address space nearly full, the 64 MiB cache and the 10 MiB PGXP
// RAM shadow cannot be allocated: each feature stays off, nothing crashes,
// and a projection still runs.
[[noreturn]] void run_out_of_memory() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = (rlim_t)pages * 4096u + (4u << 20);  // 4 MiB of headroom
    const struct rlimit lim = {cap, cap};
    setrlimit(RLIMIT_AS, &lim);
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    CPUState c = fresh();
    projection_setup(&c, 500, 500, 0, 0);
    project(&c, 10, 10);
    std::exit(gte_geometry_correction_enabled() || pgxp_enabled() ? 2 : 0);
}

TEST(GteMemoryDeathTest, FailedAllocationsLeaveTheFeaturesOff) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
    EXPECT_EXIT(run_out_of_memory(), testing::ExitedWithCode(0), "geometry correction off: no memory");
#endif
}

}  // namespace
