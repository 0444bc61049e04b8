// OpenGL back end: the bookkeeping that needs no context (upload queue,
// wrapped pieces, letterbox and frame geometry, event rings, setters).
#include <gtest/gtest.h>

#include <cstring>

#include "gl_diag.h"
#include "gl_internal.h"
#include "brevian/gpu/gpu_render.h"

namespace {

// Feeds rectangles to the upload queue through up_add and up_add_transfer and compares s_up_rects,
// in queue order, with an expected list. The queue is global state, so the GlQueue fixture empties
// it before each test. The remaining tests pass fixed numbers to the geometry functions, read the
// event ring by absolute event number, and check that a requested scale is stored without changing
// the one in use. Rectangle corners are inclusive.
struct R {
    int x0, y0, x1, y1;
};

// A wrong count ends this helper at once, before entries beyond the valid ones are read; the
// calling test still goes on.
void expect_queue(std::initializer_list<R> want) {
    ASSERT_EQ(s_up_nrects, int(want.size()));
    int i = 0;
    for (const R& r : want) {
        const DirtyRect& q = s_up_rects[i++];
        EXPECT_EQ(q.x0, r.x0) << "rect " << i - 1;
        EXPECT_EQ(q.y0, r.y0) << "rect " << i - 1;
        EXPECT_EQ(q.x1, r.x1) << "rect " << i - 1;
        EXPECT_EQ(q.y1, r.y1) << "rect " << i - 1;
    }
}

class GlQueue : public ::testing::Test {
protected:
    void SetUp() override {
        s_raster_ok = 0;
        s_up_nrects = 0;
    }
};

TEST_F(GlQueue, TransferPastBothEdgesQueuesFourPieces) {
    // Columns 1020 to 1035 split into 1020..1023 and 0..11, rows 508 to 523 into 508..511 and
    // 0..11.
    up_add_transfer(1020, 508, 16, 16);
    expect_queue({{1020, 508, 1023, 511}, {0, 508, 11, 511}, {1020, 0, 1023, 11}, {0, 0, 11, 11}});
}

TEST_F(GlQueue, MergeRules) {
    // Touching pixels on one row widen one rectangle; a pixel inside adds
    // nothing; touching rows of the same columns lengthen it.
    up_add(10, 5, 10, 5);
    up_add(11, 5, 11, 5);
    up_add(9, 5, 9, 5);
    expect_queue({{9, 5, 11, 5}});
    up_add(10, 5, 10, 5);
    expect_queue({{9, 5, 11, 5}});
    up_add(9, 6, 11, 8);
    expect_queue({{9, 5, 11, 8}});
    // Far corners are clamped to VRAM; an empty rectangle is dropped.
    up_add(1000, 500, 2000, 900);
    up_add(5, 5, 4, 5);
    expect_queue({{9, 5, 11, 8}, {1000, 500, 1023, 511}});
}

TEST_F(GlQueue, ContainingRectangleAbsorbsEveryContainedEntry) {
    for (int i = 0; i < 40; i++) up_add(i * 25, (i * 37) % 512, i * 25, (i * 37) % 512);
    up_add(0, 0, 1023, 511);
    expect_queue({{0, 0, 1023, 511}});
    s_up_nrects = 0;
    // Fifteen entries stay below the limit of 16, so this time the big rectangle has to absorb
    // separate entries, not a queue that has already collapsed.
    for (int i = 0; i < 15; i++) up_add(i * 60, i * 30, i * 60, i * 30);
    ASSERT_EQ(s_up_nrects, 15);
    up_add(0, 0, 1023, 511);
    expect_queue({{0, 0, 1023, 511}});
}

TEST_F(GlQueue, SeventeenthRectangleCollapsesWithoutPipeline) {
    for (int i = 0; i < 16; i++) up_add(i * 50, i * 20, i * 50 + 2, i * 20 + 2);
    ASSERT_EQ(s_up_nrects, 16);
    // The sixteen squares reach x 752 and y 302; the union with this one reaches x 1012 and keeps
    // y 302.
    up_add(1010, 3, 1012, 4);
    expect_queue({{0, 0, 1012, 302}});
}

TEST(GlGeometry, FillWrapsIntoFourSegments) {
    DirtyRect p[4];
    ASSERT_EQ(wrap_pieces(1000, 500, 48, 24, p), 4);
    const R want[4] = {{1000, 500, 1023, 511}, {0, 500, 23, 511}, {1000, 0, 1023, 11}, {0, 0, 23, 11}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p[i].x0, want[i].x0);
        EXPECT_EQ(p[i].y0, want[i].y0);
        EXPECT_EQ(p[i].x1, want[i].x1);
        EXPECT_EQ(p[i].y1, want[i].y1);
    }
    EXPECT_EQ(wrap_pieces(5, 5, 0, 3, p), 0);
    // -3 wraps to column 1021 and 600 to row 88; the 1024 columns then split into 3 and 1021.
    ASSERT_EQ(wrap_pieces(-3, 600, 2000, 10, p), 2) << "x and y wrap, the width is cut to 1024";
    EXPECT_TRUE(p[0].x0 == 1021 && p[0].y0 == 88 && p[0].x1 == 1023 && p[0].y1 == 97);
    EXPECT_TRUE(p[1].x0 == 0 && p[1].y0 == 88 && p[1].x1 == 1020 && p[1].y1 == 97);
}

TEST(GlGeometry, LetterboxCpuFrameAndOsdScale) {
    GlRect r = letterbox_rect_aspect(1920, 1080, 4, 3);
    EXPECT_EQ(r.x, 240);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 1440);
    EXPECT_EQ(r.h, 1080);
    r = letterbox_rect_aspect(1920, 1080, 16, 9);
    EXPECT_TRUE(r.x == 0 && r.y == 0 && r.w == 1920 && r.h == 1080);
    r = letterbox_rect_aspect(800, 1000, 0, 0);
    EXPECT_TRUE(r.w == 800 && r.h == 600 && r.y == 200) << "non-positive aspect gives 4:3";
    // 160 of 240 lines take two thirds of 960, while 224 lines already get the full height; 1 line
    // of 100 would round to 0 and still gets 1.
    EXPECT_EQ(cpu_frame_content_h(160, 960), 640);
    EXPECT_EQ(cpu_frame_content_h(224, 960), 960);
    EXPECT_EQ(cpu_frame_content_h(1, 100), 1);
    EXPECT_EQ(osd_scale_for(400), 1);
    EXPECT_EQ(osd_scale_for(2160), 4);
    EXPECT_EQ(osd_scale_for(100000), 8);
}

TEST(GlDiag, CoherenceRingHoldsTheNewest65536) {
    const uint64_t base = gl_renderer_coh_total();
    for (int i = 0; i < 70000; i++) coh_record(GL_COH_DRAW, i & 1023, 0, 0, 0);
    const uint64_t total = gl_renderer_coh_total();
    ASSERT_EQ(total, base + 70000);
    GlCohEvent e;
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0) << "the future";
    EXPECT_EQ(gl_renderer_coh_get(0, &e), 0) << "overwritten";
    EXPECT_EQ(gl_renderer_coh_get(total - 65536 - 1, &e), 0);
    ASSERT_EQ(gl_renderer_coh_get(total - 65536, &e), 1) << "the oldest survivor";
    EXPECT_EQ(e.kind, GL_COH_DRAW);
    // The oldest survivor was written at i = 70000 - 65536 = 4464, whose low ten bits are 368;
    // base cancels out, so events recorded by earlier tests do not matter.
    EXPECT_EQ(e.x0, int((total - 65536 - base) & 1023));
    if (base == 0) EXPECT_EQ(total - 65536, 4464u);
}

TEST(GlSetters, ScaleClampsAndWaitsForTheNextContext) {
    const GpuRenderBackend* gl = gl_backend_get();
    ASSERT_NE(gl, nullptr);
    EXPECT_STREQ(gl->name, "opengl");
    const int before = gl->scale();
    gl->set_scale(0);
    EXPECT_EQ(s_req_scale, 1);
    gl->set_scale(7);
    EXPECT_EQ(s_req_scale, 4);
    gl->set_scale(-3);
    EXPECT_EQ(s_req_scale, 1);
    EXPECT_EQ(gl->scale(), before) << "applies at the next context";
    EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
    EXPECT_EQ(gl_renderer_set_ws_ablate(2), 2);
    // The setting is global, so it goes back to 0 for tests that run later.
    gl_renderer_set_ws_ablate(0);
}

}  // namespace
