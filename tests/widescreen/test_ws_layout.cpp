// Widescreen configuration: the X-squash ratio, native-wide offset and
// presented width, engagement (gate, full 2D, environment switch, tags),
// 4:3 presentation (sustained overhang, MDEC activity), the split-screen
// layout, framebuffer bases, the back end's wide target and the
// ordering-table rank through the DMA linked-list walker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "machine_fixture.h"
#include "brevian/mdec/mdec.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_memory.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "recording_backend.h"

namespace {

std::vector<std::string> wide_calls;
GpuRenderBackend s_table;

class WsLayout : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        unsetenv("PSX_WS_FORCE_2D");
        ws_reset_for_tests();
        mdec_init();
        s_frame_count = 100;
        s_table = *rec::table();
        s_table.wide_configure = [](int w, int off) { wide_calls.push_back("configure " + std::to_string(w) + " " + std::to_string(off)); };
        s_table.wide_set_target = [](int b) { wide_calls.push_back("target " + std::to_string(b)); };
        s_table.wide_disable_target = [] { wide_calls.push_back("disable"); };
        rec::install_and_reset();
        gr_set_backend_table_for_tests(&s_table, GR_BACKEND_SOFTWARE);
        display_320x240();
        wide_calls.clear();
    }
    void TearDown() override {
        ws_reset_for_tests();
        mdec_init();
        unsetenv("PSX_WS_FORCE_2D");
        gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
        Machine::TearDown();
    }
    static void display_320x240() {
        gpu_write_gp1(0x08000001u);                        // 320 wide
        gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
        gpu_write_gp1(0x07000000u | 256u << 10 | 16u);    // 240 lines
        gpu_write_gp1(0x03000000u);                        // display on
    }
    static void draw_area(uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
        gpu_write_gp0(0xE3000000u | t << 10 | l);
        gpu_write_gp0(0xE4000000u | b << 10 | r);
    }
    // n polygons reaching past the right edge in the current frame.
    static void overhangs(int n) {
        for (int i = 0; i < n; i++) ws_note_polygon_overhang(0, 400);
    }
};

TEST_F(WsLayout, ConfigurationGeometryTable) {
    struct Case {
        int num, den, mode;
        int32_t xnum, xden;
        int offset, present_width;
    } cases[] = {
        {16, 9, 1, 3, 4, 0, 320},    // X-squash: 4*9 : 3*16 over the gcd
        {16, 9, 2, 1, 1, 53, 426},   // native-wide at W 320
        {4, 3, 2, 1, 1, 0, 320},     // nothing to widen
        {21, 9, 1, 4, 7, 0, 320},    // 36 : 63
        {0, 0, 1, 1, 1, 0, 320},     // missing aspect: 4:3
        {16, 10, 2, 1, 1, 32, 384},  // (40 + (48 - 40) * 320) / 80, truncated
    };
    ws_full_2d = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << ":" << c.den << " mode " << c.mode);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum);
        EXPECT_EQ(ws_xden, c.xden);
        EXPECT_EQ(ws_nw_configured_offset(), c.offset);
        EXPECT_EQ(ws_nw_present_width(), c.present_width);
    }
    // 4:3 in native-wide still configures the wide target at the display width.
    wide_calls.clear();
    draw_area(0, 0, 319, 239);
    gpu_ws_configure(4, 3, 0, 0, 2);
    ASSERT_GE(wide_calls.size(), 2u);
    EXPECT_EQ(wide_calls[wide_calls.size() - 2], "configure 320 0");
    EXPECT_EQ(wide_calls.back(), "target 0");
    // Off: the target goes away.
    gpu_ws_configure(16, 9, 0, 0, 0);
    EXPECT_EQ(wide_calls.back(), "disable");
}

TEST_F(WsLayout, EngagementRules) {
    gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
    CPUState cpu{};
    cpu.gpr[4] = 0x80020000u;
    struct Case {
        const char* what;
        bool gate, gate_holds, full_2d, tag;
        const char* env;
        int expect;
    } cases[] = {
        {"nothing", false, false, false, false, nullptr, 0},
        {"full 2D", false, false, true, false, nullptr, 1},
        {"sprite tag", false, false, false, true, nullptr, 1},
        {"gate holding another value blocks full 2D", true, false, true, false, nullptr, 0},
        {"gate holding another value blocks tags", true, false, false, true, nullptr, 0},
        {"gate holding a listed value", true, true, false, false, nullptr, 1},
        {"PSX_WS_FORCE_2D=1", false, false, false, false, "1", 1},
        {"PSX_WS_FORCE_2D=yes", false, false, false, false, "yes", 0},
    };
    const uint32_t values[2] = {5, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ws_reset_for_tests();
        gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
        if (c.env) setenv("PSX_WS_FORCE_2D", c.env, 1);
        else unsetenv("PSX_WS_FORCE_2D");
        ram_w(0x30000, c.gate_holds ? 7u : 6u);
        if (c.gate) gpu_ws_set_gameplay_state_gate(0x80030000u, values, 2);
        gpu_ws_set_full_2d(c.full_2d);
        if (c.tag) psx_ws_sprite_tag(&cpu);
        EXPECT_EQ(ws_game_mode(), c.expect);
    }
    // A tag is evidence for three frames.
    ws_reset_for_tests();
    unsetenv("PSX_WS_FORCE_2D");
    gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
    psx_ws_sprite_tag(&cpu);
    s_frame_count += 2;
    EXPECT_EQ(ws_game_mode(), 1);
    s_frame_count += 1;
    EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WsLayout, GateOutsideRamIsIgnored) {
    psx_set_headless(1);
    const uint32_t values[1] = {0};
    gpu_ws_set_gameplay_state_gate(0x1F801070u, values, 1);  // an I/O register
    EXPECT_EQ(ws_gameplay_state_addr, 0u);
    gpu_ws_configure(16, 9, 0xBFC00000u, 0, 1);  // BIOS: not a place for the anchor
    EXPECT_EQ(ws_anchor_addr, 0u);
    gpu_ws_set_gameplay_state_gate(0x1F800010u, values, 1);  // scratchpad is fine
    EXPECT_EQ(ws_gameplay_state_addr, 0x1F800010u);
}

TEST_F(WsLayout, SustainedOverhangAndMovies) {
    gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
    CPUState cpu{};
    cpu.gpr[4] = 0x80020000u;
    auto frame = [&](int ovh) {
        s_frame_count++;
        psx_ws_sprite_tag(&cpu);  // in game through a fresh tag
        overhangs(ovh);
        return gpu_ws_present_native_43();
    };
    EXPECT_EQ(frame(3), 1);  // three overhangs are not enough
    EXPECT_EQ(frame(4), 1);  // one frame of four
    EXPECT_EQ(frame(0), 1);  // not consecutive
    EXPECT_EQ(frame(4), 1);
    EXPECT_EQ(frame(4), 0);  // the second consecutive frame of four: widened
    for (int k = 1; k <= 6; k++) EXPECT_EQ(frame(0), 0) << k;
    EXPECT_EQ(frame(0), 1);  // 7th frame after: 4:3 again

    // MDEC activity shows every frame 4:3, even in full 2D.
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(frame(0), 0);
    mdec_init();
    mdec_write(0x1F801820u, 0x20000000u | 3u << 27 | 1u);  // 15-bit colour decode of one word
    mdec_write(0x1F801820u, 0xFE000000u);
    ASSERT_TRUE(mdec_recently_active(30));
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // cached for this frame
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsLayout, SplitScreenLayoutAndFramebufferBases) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_netplay_local_viewport(1, 1);
    // Both halves drawn in the last frame.
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    gpu_vblank_tick();
    int32_t base = -1, source = -1, wide = -1, off = -1;
    ASSERT_EQ(ws_local_viewport_layout(&base, &source, &wide, &off), 1);
    EXPECT_EQ(base, 160);
    EXPECT_EQ(source, 160);
    EXPECT_EQ(2 * off + 1, 267);  // extra 267, halves truncated
    EXPECT_EQ(off, 133);
    EXPECT_EQ(wide, 426);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    // Nine frames without the split: the layout lapses.
    for (int i = 0; i < 9; i++) gpu_vblank_tick();
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ws_disp_w(), 320);

    // Display start x values A..E keep the last four.
    const uint32_t xs[5] = {0, 320, 640, 16, 336};
    for (uint32_t x : xs) gpu_write_gp1(0x05000000u | x);
    uint32_t got[4];
    ASSERT_EQ(gpu_display_bases(got), 4);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 4), std::vector<uint32_t>({320, 640, 16, 336}));
}

TEST_F(WsLayout, DrawAreaMarginFollowsTheTarget) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_write_gp1(0x05000000u | 0);
    gpu_write_gp1(0x05000000u | 512);  // a second buffer at x 512
    gpu_write_gp1(0x05000000u | 0);
    struct Case {
        uint32_t l, r;
        int margin;
        const char* target;
    } cases[] = {
        {0, 319, 53, "target 0"},      // the displayed buffer
        {512, 831, 53, "target 512"},  // a recorded base
        {700, 900, 0, "disable"},      // neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        wide_calls.clear();
        draw_area(c.l, 0, c.r, 239);
        EXPECT_EQ(draw_area_wide_x_margin(), c.margin);
        ASSERT_FALSE(wide_calls.empty());
        EXPECT_EQ(wide_calls.back(), c.target);
    }
}

// GP0 linked list in RAM: ordering-table entries (empty nodes) and one node
// with a packet. The walker gives the first empty node rank 0.
TEST_F(WsLayout, OrderingTableRankThroughTheWalker) {
    ram_w(0x1000, 0x01001010u);  // node with one packet before any empty node
    ram_w(0x1004, 0xE1000000u);
    ram_w(0x1010, 0x00001020u);  // empty: rank 0
    ram_w(0x1020, 0x01001030u);  // one-word node at rank 0
    ram_w(0x1024, 0xE1000001u);
    ram_w(0x1030, 0x00001040u);  // empty: rank 1
    ram_w(0x1040, 0x01FFFFFFu);  // last node, rank 1
    ram_w(0x1044, 0xE1000002u);
    std::vector<uint16_t> ranks;
    static std::vector<uint16_t>* sink;
    sink = &ranks;
    DMAGPULinkedList ll{};
    DMAGPULinkedListOps ops{};
    ops.read_word = [](void*, uint32_t a) { return psx_read_word(a); };
    ops.begin_node = [](void*, uint32_t a, uint32_t n) {
        gpu_set_gp0_linked_list_node(a, n);
        return 1;
    };
    ops.emit_word = [](void*, uint32_t, uint32_t) { sink->push_back(ws_gp0_ot_rank()); };
    ops.complete = [](void*, int) { gpu_ws_end_linked_list(); };
    gpu_ws_begin_linked_list();
    dma_gpu_ll_start(&ll, 0x1000, 100);
    dma_gpu_ll_advance(&ll, 1000, &ops, nullptr);
    EXPECT_EQ(ranks, std::vector<uint16_t>({0xFFFF, 0, 1}));
    EXPECT_EQ(ws_gp0_ot_rank(), 0xFFFF);  // the end forgets it
    gpu_ws_restore_linked_list_rank(7);
    EXPECT_EQ(ws_gp0_ot_rank(), 7);
}

}  // namespace
