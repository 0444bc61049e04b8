// 2D background column streaming: the widened counts and edges, the packet
// budget, the once-per-frame refill from a small map, validation, and the
// configurations the refill refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "ws_test_config.h"

using namespace wstest;

namespace {

constexpr uint32_t kLayers = 0x80030000u, kRing = 0x80040000u, kMapSize = 0x80050000u, kStride = 0x80050004u;
constexpr uint32_t kMap = 0x80060000u, kTiles = 0x80070000u;

uint8_t* ram(uint32_t a) { return memory_get_ram_ptr() + (a & 0x1FFFFF); }
void put16(uint32_t a, uint16_t v) { std::memcpy(ram(a), &v, 2); }
uint16_t get16(uint32_t a) {
    uint16_t v;
    std::memcpy(&v, ram(a), 2);
    return v;
}
uint16_t cell(uint32_t col, uint32_t row) { return get16(kRing + (col + row * 64) * 2); }

class WsBg2d : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        configure(16, 9, 2);  // native-wide, offset 53: e = 4, r16 = 64
    }
    // One layer scrolled to x 8, y 0 over a 4 x 2 map of meta-tile 1, whose
    // tile words are 0x1000 + row * 16 + column.
    static void scene() {
        gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, 64, 1, 84, 1000);
        put16(kLayers + 10, 8);
        put16(kLayers + 14, 0);
        *ram(kLayers + 77) = 0;
        *ram(kLayers + 78) = 3;
        *ram(kLayers + 82) = 0xFF;  // no parent
        *ram(kMapSize) = 4;
        put16(kStride, 0);
        const uint32_t map = kMap, tiles = kTiles;
        std::memcpy(memory_get_scratchpad_ptr() + 4, &map, 4);
        std::memcpy(memory_get_scratchpad_ptr() + 8, &tiles, 4);
        std::memset(ram(kMap), 1, 8);
        for (uint32_t r = 0; r < 16; r++)
            for (uint32_t c = 0; c < 16; c++) put16(kTiles + 512 + r * 32 + c * 2, (uint16_t)(0x1000 + r * 16 + c));
        for (uint32_t i = 0; i < 64 * 32; i++) put16(kRing + 2 * i, 0xFFFF);
        gpu_ws_zelk_set_freshfix(1);
    }
};

TEST_F(WsBg2d, WidenedHooks) {
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
    EXPECT_EQ(psx_ws_bg2d_startcol(10, 63), 6);
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 63), 62);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
    EXPECT_EQ(psx_ws_bg2d_stream_left(100), 36);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
    EXPECT_EQ(psx_ws_zelk_bg_startcol(2), 62);
    EXPECT_EQ(psx_ws_zelk_bg_cols(21), 29);
    EXPECT_EQ(psx_ws_zelk_bg_bufbase(0x1234), 0x1234);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), 1);  // the configured budget while widened
    EXPECT_EQ(psx_ws_bg2d_undercap(1000, 5000), 0);

    // Identity: a display wider than 384, 4:3, or another mode.
    struct Off {
        const char* what;
        int num, den, mode;
        uint32_t hrange_end;
    } offs[] = {{"400 wide", 16, 9, 2, 0x260 + 3200}, {"4:3", 4, 3, 2, 0xC60}, {"x-squash", 16, 9, 1, 0xC60}};
    for (const Off& o : offs) {
        configure(o.num, o.den, o.mode);
        gpu_write_gp1(0x06000000u | (o.hrange_end << 12) | 0x260u);
        if (o.hrange_end != 0xC60) ASSERT_EQ(ws_disp_w(), 400) << o.what;
        EXPECT_EQ(psx_ws_bg2d_cols(21), 21) << o.what;
        EXPECT_EQ(psx_ws_bg2d_startcol(66, 63), 2) << o.what;
        EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100) << o.what;
        EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100) << o.what;
        EXPECT_EQ(psx_ws_bg2d_undercap(499, 500), 1) << o.what;
        EXPECT_EQ(psx_ws_bg2d_undercap(500, 500), 0) << o.what;
    }
}

TEST_F(WsBg2d, ZelkUndercapIs1000WhenInactive) {
    gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, 64, 1, 84, 5000);
    EXPECT_EQ(psx_ws_zelk_bg_undercap(4999), 1);
    configure(4, 3, 0);
    EXPECT_EQ(psx_ws_zelk_bg_undercap(999), 1);
    EXPECT_EQ(psx_ws_zelk_bg_undercap(1000), 0);
}

TEST_F(WsBg2d, RefillOncePerFrame) {
    scene();
    s_frame_count = 5;
    psx_ws_bg2d_cols(21);
    // Columns left of world 0 (ring columns 60..63) are cleared, 17 rows.
    for (uint32_t c = 60; c < 64; c++) {
        for (uint32_t r = 0; r < 17; r++) EXPECT_EQ(cell(c, r), 0u) << c << "," << r;
        EXPECT_EQ(cell(c, 17), 0xFFFFu);
    }
    // The others come from the map: column 0 holds the tile column 0 of the
    // meta-tile from row 0, column 24 (x 392) tile column 8.
    EXPECT_EQ(cell(0, 0), 0x1000u);
    EXPECT_EQ(cell(0, 3), 0x1030u);
    EXPECT_EQ(cell(24, 15), 0x10F8u);
    EXPECT_EQ(cell(24, 16), 0x1008u);  // next meta-row starts again at tile row 0
    EXPECT_EQ(cell(25, 0), 0xFFFFu);   // beyond the widened view
    EXPECT_EQ(gpu_ws_zelk_refill_cols(), 25);
    int bad = -1;
    EXPECT_EQ(gpu_ws_zelk_validate(&bad), 21 * 17);
    EXPECT_EQ(bad, 0);
    put16(kRing + (3 + 64 * 2) * 2, 0x7777);
    gpu_ws_zelk_validate(&bad);
    EXPECT_EQ(bad, 1);

    // Once per frame.
    put16(kRing + 60 * 2, 0xFFFF);
    psx_ws_bg2d_startcol(10, 63);
    psx_ws_bg2d_cols(21);
    EXPECT_EQ(cell(60, 0), 0xFFFFu);
    s_frame_count = 6;
    psx_ws_bg2d_startcol(10, 63);
    EXPECT_EQ(cell(60, 0), 0u);

    // Off without the switch.
    gpu_ws_zelk_set_freshfix(0);
    EXPECT_EQ(gpu_ws_zelk_freshfix_get(), 0);
    put16(kRing + 60 * 2, 0xFFFF);
    s_frame_count = 7;
    psx_ws_bg2d_cols(21);
    EXPECT_EQ(cell(60, 0), 0xFFFFu);
}

TEST_F(WsBg2d, ParentScrollIsAdded) {
    scene();
    gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, 64, 2, 84, 1000);
    // Layer 1 is a child of layer 0: its scroll 8 plus the parent's 8.
    put16(kLayers + 84 + 10, 8);
    *ram(kLayers + 84 + 77) = 0;
    *ram(kLayers + 84 + 78) = 3;
    *ram(kLayers + 84 + 82) = 0;
    for (uint32_t i = 0; i < 64 * 32; i++) put16(kRing + 64 * 64 + 2 * i, 0xFFFF);
    s_frame_count = 1;
    psx_ws_bg2d_cols(21);
    const uint32_t l1 = kRing + 64 * 64;
    EXPECT_EQ(get16(l1 + 1 * 2), 0x1001u);  // x 16: ring column 1 = tile column 1
    EXPECT_EQ(get16(l1 + 0 * 2), 0x1000u);  // x 0
    for (uint32_t c = 61; c < 64; c++) EXPECT_EQ(get16(l1 + c * 2), 0u) << c;  // left of world 0
    EXPECT_EQ(get16(l1 + 60 * 2), 0xFFFFu);
}

TEST_F(WsBg2d, RefusedConfigurations) {
    struct Case {
        const char* what;
        uint32_t layers, ring, cols, count;
    } cases[] = {
        {"ring in the kernel area", kLayers, 0x80000000u, 64, 1},
        {"ring past the end of RAM", kLayers, 0x801FF000u, 64, 3},
        {"ring in the scratchpad", kLayers, 0x1F800000u, 64, 1},
        {"ring_cols not a power of two", kLayers, kRing, 48, 1},
        {"ring_cols 0", kLayers, kRing, 0, 1},
        {"layer records outside RAM", 0x1F000000u, kRing, 64, 1},
    };
    for (const Case& c : cases) {
        scene();
        gpu_ws_bg2d_configure(c.layers, c.ring, kMapSize, kStride, c.cols, c.count, 84, 1000);
        EXPECT_EQ(gpu_ws_bg2d_refill_allowed(), 0) << c.what;
        s_frame_count++;
        EXPECT_EQ(psx_ws_bg2d_cols(21), 29) << c.what;  // the arithmetic still works
        EXPECT_EQ(cell(60, 0), 0xFFFFu) << c.what;      // nothing written
        EXPECT_EQ(get16(0x80000000u + 60 * 2), 0u) << c.what;
    }
    scene();
    EXPECT_EQ(gpu_ws_bg2d_refill_allowed(), 1);
}

}  // namespace

namespace {

TEST_F(WsBg2d, StageInitOncePerFrameWhileClearRevealIsOn) {
    s_frame_count = 3;
    psx_ws_zelk_bg_stage_init();
    EXPECT_EQ(g_zelk_void_generation, 0u);  // clear reveal off
    gpu_ws_set_clear_reveal(1);
    psx_ws_zelk_bg_stage_init();
    psx_ws_zelk_bg_stage_init();
    EXPECT_EQ(g_zelk_void_generation, 1u);
    s_frame_count = 4;
    psx_ws_zelk_bg_stage_init();
    EXPECT_EQ(g_zelk_void_generation, 2u);
    configure(16, 9, 1);  // not native-wide
    s_frame_count = 5;
    psx_ws_zelk_bg_stage_init();
    EXPECT_EQ(g_zelk_void_generation, 2u);
}

}  // namespace
