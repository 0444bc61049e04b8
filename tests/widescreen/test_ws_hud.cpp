// HUD tagging, the ordering-table prepass and the widescreen transforms:
// packets built in guest RAM, walked by the DMA controller's linked-list
// walker into the GPU, drawn through a recording back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "machine_fixture.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_memory.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "recording_backend.h"
#include "ws_internal.h"
#include "brevian/core/psx_devices.h"

namespace {

using Calls = std::vector<std::string>;

// DMA control register, and the address and control registers of channel 2, which feeds the GPU.
constexpr uint32_t kDpcr = 0x1F8010F0u, kMadr2 = 0x1F8010A0u, kChcr2 = 0x1F8010A8u;

// Packs a vertex the way GP0 expects it, y in the upper half and x in the lower. Masking to 11
// bits turns a negative coordinate into its two's complement form, so -1 becomes 0x7FF.
uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }
uint32_t wh(int w, int h) { return (uint32_t)h << 16 | (uint32_t)w; }

// Fixture that puts a recording back end behind the GPU, so a test can compare drawn primitives as
// text. Packets reach the GPU in three ways: walk runs a list through DMA and the prepass,
// packet_from supplies a source address for tag lookup, and gp0 sends words without naming one. In
// the recorded text colours are 15-bit, so a red of 0xFF appears as 001f.
class WsHud : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        // A value left in the environment could otherwise change how primitives are transformed.
        unsetenv("PSX_WS_FORCE_2D");
        ws_reset_for_tests();
        // Tags expire by frame number, so the counter starts from a known value.
        s_frame_count = 50;
        rec::install_and_reset();
        // Sets up a 320 x 240 picture: 320-pixel mode, a horizontal range of 0xC60 - 0x260 = 2560
        // ticks at 8 per pixel, 256 - 16 = 240 lines, and display on. The drawing area below
        // covers the same 320 x 240 pixels.
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
        gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
        gpu_write_gp1(0x03000000u);
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
        dma_init();
        // Every nibble from 9 to F has its top bit set, which is the enable bit of a channel, so
        // channel 2 can run.
        dma_write(kDpcr, 0x0FEDCBA9u);
        // Forgets whatever the set-up commands recorded, so each test sees only its own drawing.
        rec::clear();
    }
    void TearDown() override {
        ws_reset_for_tests();
        gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
        Machine::TearDown();
    }
    // Words at RAM offset a.
    void put(uint32_t a, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            ram_w(a, w);
            a += 4;
        }
    }
    // Runs the linked list at RAM offset start through DMA channel 2.
    static void walk(uint32_t start) {
        dma_write(kMadr2, start);
        // Linked-list mode from RAM to the device, with the start bit, bit 24, set.
        dma_write(kChcr2, 0x01000401u);
        // The controller clears bit 24 when the list ends. The loop is bounded so that a list
        // without an end fails the assertion below instead of hanging the test run.
        for (int i = 0; i < 100000 && (dma_read(kChcr2) & (1u << 24)); i++) dma_advance(16);
        ASSERT_FALSE(dma_read(kChcr2) & (1u << 24));
    }
    // One packet from guest address src straight into GP0.
    static void packet_from(uint32_t src, std::initializer_list<uint32_t> words) {
        // The source is the address of the command word, one word after the list header. Tags are
        // given the header address, so callers pass the tagged address plus 4.
        gpu_set_gp0_source(src);
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    static void squash_16x9() {
        // The last argument selects the mode: 1 squashes x by 3/4 about an anchor, 2 keeps sizes
        // and uses 53 extra pixels on either side.
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
    }
    static void native_16x9() {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }
};

TEST(WsFingerprint, EmptyAndTwoWords) {
    // Pins the fingerprint to fixed values, including the one for an empty packet, where a null
    // pointer is allowed. Changing the hash breaks these constants even if it still tells packets
    // apart.
    EXPECT_EQ(ws_prepass_packet_fingerprint(nullptr, 0), 0x44BD2BD473CCF799ull);
    const uint32_t w[2] = {0x60FF0000u, 0x00100020u};
    EXPECT_EQ(ws_prepass_packet_fingerprint(w, 2), 0x0E152FC195A926C2ull);
    const uint32_t v[2] = {0x60FF0000u, 0x00100021u};
    EXPECT_NE(ws_prepass_packet_fingerprint(v, 2), 0x0E152FC195A926C2ull);
}

// A tagged sprite is squashed about the anchor read from guest memory. With anchor 320 and x 300
// the distance -20 becomes (-20 * 3 - 2) / 4 = -15, so it lands on 305, and the width shrinks from
// 16 to 12.
TEST_F(WsHud, SpriteTagLivesThreeFramesAndSquashesAboutItsAnchor) {
    squash_16x9();
    ws_anchor_addr = 0x80010000u;
    // The upper half holds unrelated bits, which must not affect the anchor.
    ram_w(0x10000, 0xABCD0000u | 320u);  // anchor x 320 in the low half
    CPUState cpu{};
    // Register 4 is a0, the first argument of the guest function being hooked.
    cpu.gpr[4] = 0x80040000u;  // header address; the command word follows
    psx_ws_sprite_tag(&cpu);
    const uint32_t t = (uint32_t)s_frame_count;
    struct Case {
        uint32_t frame;
        const char* draw;
    } cases[] = {
        {t, "flat_rect 305 60 12 16 c=001f"},
        {t + 2, "flat_rect 305 60 12 16 c=001f"},
        {t + 3, "flat_rect 300 60 16 16 c=001f"},  // the tag is gone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame - t);
        s_frame_count = c.frame;
        rec::clear();
        packet_from(0x80040004u, {0x780000FFu, xy(300, 60)});
        EXPECT_EQ(rec::draws(), Calls({c.draw}));
    }
    // A negative anchor word is sign-extended from its low half.
    ram_w(0x10000, 0x1234FFF0u);
    // The frame counter still stands at t + 3 and the first tag has run out, so the sprite has to
    // be tagged again.
    psx_ws_sprite_tag(&cpu);
    rec::clear();
    packet_from(0x80040004u, {0x780000FFu, xy(0, 60)});
    // about -16: 0 -> -16 + (16 * 3 + 2) / 4 = -4
    EXPECT_EQ(rec::draws(), Calls({"flat_rect -4 60 12 16 c=001f"}));
}

// Without a tag the anchor comes from the third of the screen the sprite lies in: 0, 160 or 320.
// The edge or centre it belongs to therefore stays put while the sprite shrinks towards it.
TEST_F(WsHud, UntaggedSpriteSquashesAboutItsThird) {
    squash_16x9();
    ws_hud_sprt = 1;
    struct Case {
        int x;
        const char* draw;
    } cases[] = {
        {300, "flat_rect 305 60 12 16 c=001f"},  // right: 320 + (-20 * 3 - 2) / 4
        {8, "flat_rect 6 60 12 16 c=001f"},      // left: (8 * 3 + 2) / 4
        {152, "flat_rect 154 60 12 16 c=001f"},  // centre: 160 + (-8 * 3 - 2) / 4
    };
    for (const Case& c : cases) {
        rec::clear();
        gp0({0x780000FFu, xy(c.x, 60)});
        EXPECT_EQ(rec::draws(), Calls({c.draw})) << c.x;
    }
}

// In the native-wide mode a tag moves a packet by whole margins and leaves its size alone: 100 +
// 53 = 153 with width 32. The tag belongs to the address and the contents together, because guest
// code reuses packet memory for other primitives.
TEST_F(WsHud, AnchorTagShiftsOnlyItsOwnPacket) {
    native_16x9();
    // The packet must be in RAM before it is tagged, since the tag checks the command word there.
    put(0x2000, {0x00FFFFFFu, 0x600000FFu, xy(100, 20), wh(32, 16)});
    gpu_ws_tag_hud_prim(0x80002000u, 5);  // clamped to +1
    rec::clear();
    packet_from(0x80002004u, {0x600000FFu, xy(100, 20), wh(32, 16)});
    EXPECT_EQ(rec::draws(), Calls({"flat_rect 153 20 32 16 c=001f"}));
    // Same address, other vertex: not the tagged packet any more.
    rec::clear();
    packet_from(0x80002004u, {0x600000FFu, xy(101, 20), wh(32, 16)});
    EXPECT_EQ(rec::draws(), Calls({"flat_rect 101 20 32 16 c=001f"}));
    // Tags refuse misaligned, non-primitive and out-of-RAM packets.
    put(0x3000, {0x00FFFFFFu, 0xE1000000u});
    // E1h sets the drawing mode and draws nothing, so there is no primitive to tag.
    gpu_ws_tag_hud_prim(0x80003000u, 1);
    gpu_ws_tag_hud_prim(0x80002002u, 1);
    gpu_ws_tag_hud_prim(0x801FFFFCu, 1);  // command word beyond RAM
    rec::clear();
    packet_from(0x80003004u, {0xE1000000u});
    packet_from(0x80002004u, {0x600000FFu, xy(101, 20), wh(32, 16)});
    // The one recorded rectangle is unshifted, so neither the refused tags nor the earlier one for
    // x 100 affected it. The E1h packet leaves no drawing entry.
    EXPECT_EQ(rec::draws(), Calls({"flat_rect 101 20 32 16 c=001f"}));
}

// With corner placement on, untagged primitives move outwards by the third they lie in: 8 - 53 =
// -45 on the left, 280 + 53 = 333 on the right, no change in the centre. A rectangle covering the
// whole screen is stretched instead, from -53 with width 320 + 2 * 53 = 426.
TEST_F(WsHud, NativeWideCornersAndFullScreen) {
    native_16x9();
    gpu_ws_set_nw_hud_corners(1);
    struct Case {
        std::initializer_list<uint32_t> words;
        const char* draw;
    } cases[] = {
        {{0x600000FFu, xy(8, 8), wh(32, 16)}, "flat_rect -45 8 32 16 c=001f"},
        {{0x600000FFu, xy(280, 8), wh(32, 16)}, "flat_rect 333 8 32 16 c=001f"},
        {{0x600000FFu, xy(144, 200), wh(32, 16)}, "flat_rect 144 200 32 16 c=001f"},
        {{0x60FF0000u, xy(0, 0), wh(320, 240)}, "flat_rect -53 0 426 240 c=7c00"},  // grows both ways
        {{0x780000FFu, xy(300, 60)}, "flat_rect 353 60 16 16 c=001f"},
    };
    for (const Case& c : cases) {
        rec::clear();
        gp0(c.words);
        EXPECT_EQ(rec::draws(), Calls({c.draw})) << c.draw;
    }
    EXPECT_EQ(draw_area_wide_x_margin(), 53);
}

TEST_F(WsHud, RevealAndRepeatTagsOnTexturedRectangles) {
    native_16x9();
    gpu_write_gp1(0x05000000u);  // the displayed buffer at x 0 is the wide target
    // GP0(64h) at (100, 30), 16 x 8, u 0: a reveal tag clears both margins
    // over its rows; a repeat tag of period 32 copies it into the margins.
    const std::initializer_list<uint32_t> rect = {0x64808080u, xy(100, 30), 0x00000000u, wh(16, 8)};
    put(0x4000, {0x04FFFFFFu});
    put(0x4004, rect);
    gpu_ws_tag_black_reveal_rect(0x80004000u);
    rec::clear();
    packet_from(0x80004004u, rect);
    Calls d = rec::draws();
    // The margins are cleared first and the rectangle itself is drawn after that.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], "wide_clear_margins 0 30 8 c=0000 3");
    put(0x5000, {0x04FFFFFFu});
    put(0x5004, rect);
    // Another address is used, so the reveal tag set above does not apply to this packet.
    gpu_ws_tag_repeat_rect(0x80005000u, 32);
    rec::clear();
    packet_from(0x80005004u, rect);
    d = rec::draws();
    // The rectangle itself, then spans in the left band [-53, 0) and the
    // right band [320, 373): copies at 100 - 32k.
    ASSERT_EQ(d.size(), 5u);
    // The copy at 100 - 160 = -60 sticks out of the band, which starts at -53. Its first 7 pixels
    // are cut, so u starts at 7 and 16 - 7 = 9 pixels remain.
    EXPECT_EQ(d[1], "textured_rect -53 30 9 8 uv=7,0 clut=0,0 page=000");
    EXPECT_EQ(d[2], "textured_rect -28 30 16 8 uv=0,0 clut=0,0 page=000");
    // To the right the copies fall at 100 + 224 = 324 and 100 + 256 = 356, and the last one ends
    // at 372, just inside 373. The copies in between lie within the normal screen and are not
    // drawn.
    EXPECT_EQ(d[3], "textured_rect 324 30 16 8 uv=0,0 clut=0,0 page=000");
    EXPECT_EQ(d[4], "textured_rect 356 30 16 8 uv=0,0 clut=0,0 page=000");
    // A repeat tag with a period outside 1..4096 is refused.
    put(0x6000, {0x04FFFFFFu});
    put(0x6004, rect);
    gpu_ws_tag_repeat_rect(0x80006000u, 0);
    rec::clear();
    packet_from(0x80006004u, rect);
    EXPECT_EQ(rec::draws().size(), 1u);
}

// Each row gives two items as key, x, width, y and height, followed by two more fields, and asks
// whether they end up in one group and where the first is anchored. Items with the same key join
// across a horizontal gap of 20 even when 100 lines apart, but not across 30. Items with different
// keys must also be close vertically.
TEST_F(WsHud, GroupingTable) {
    struct Case {
        const char* what;
        WsUiGroupItem a, b;
        // Width of the screen that is split into thirds. With 300, a centre of 90 + 10 = 100
        // already belongs to the middle third, while 99 still belongs to the left one.
        int32_t w;
        bool joined;
        int32_t anchor_a;
    } cases[] = {
        {"same key, gap 20", {7, 0, 40, 0, 8, 0, 0}, {7, 60, 40, 100, 8, 0, 1}, 320, true, 0},
        {"same key, gap 30", {7, 0, 40, 0, 8, 0, 0}, {7, 70, 40, 100, 8, 0, 1}, 320, false, 0},
        {"other key, gap 20, far apart", {7, 0, 40, 0, 8, 0, 0}, {8, 60, 40, 100, 8, 0, 1}, 320, false, 0},
        {"other key, stacked", {7, 0, 40, 0, 8, 0, 0}, {8, 10, 40, 12, 8, 0, 1}, 320, true, 0},
        {"centre at W/3 is centred", {7, 90, 20, 0, 8, 0, 0}, {8, 290, 10, 100, 8, 0, 1}, 300, false, 150},
        {"just left of W/3", {7, 89, 20, 0, 8, 0, 0}, {8, 290, 10, 100, 8, 0, 1}, 300, false, 0},
        {"right third", {7, 250, 20, 0, 8, 0, 0}, {8, 0, 10, 100, 8, 0, 1}, 300, false, 300},
    };
    for (const Case& c : cases) {
        WsUiGroupItem it[2] = {c.a, c.b};
        // Fills in root and anchor in place, so the loop works on a copy of the row.
        ws_ui_group_assign(it, 2, c.w, 0);
        EXPECT_EQ(it[0].root == it[1].root, c.joined) << c.what;
        EXPECT_EQ(it[0].anchor, c.anchor_a) << c.what;
    }
}

// Arguments are x, u, width and period of the source, the screen edges, the margin, and the output
// array with its capacity. Copies lie at multiples of 32. The one at -64 covers -64 to -48, so
// only the 5 pixels from -53 on are kept, starting at u 11.
TEST_F(WsHud, RepeatSpansFillOnlyTheMargins) {
    WsRepeatSpan s[128];
    const int n = ws_repeat_rect_spans(0, 0, 16, 32, 0, 320, 53, s, 128);
    ASSERT_EQ(n, 4);
    const int32_t want[4][3] = {{-53, 11, 5}, {-32, 0, 16}, {320, 0, 16}, {352, 0, 16}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s[i].x, want[i][0]) << i;
        EXPECT_EQ(s[i].u, want[i][1]) << i;
        EXPECT_EQ(s[i].w, want[i][2]) << i;
    }
    for (int i = 0; i < n; i++) EXPECT_TRUE(s[i].x + s[i].w <= 0 || s[i].x >= 320) << i;
    // A period of 1 and margins of 200 need 400 copies. The call returns -1 in that case instead
    // of a partly filled list.
    EXPECT_EQ(ws_repeat_rect_spans(0, 0, 1, 1, 0, 320, 200, s, 128), -1);  // more than 128 copies
    // 250 + 16 = 266 runs past the 256 texels of a page, so the source rectangle is refused.
    EXPECT_EQ(ws_repeat_rect_spans(0, 250, 16, 32, 0, 320, 53, s, 128), -1);  // u + w past the page
}

// Runs the whole chain: the prepass scans the list and picks the items, the walker confirms them
// as it reaches them, and the GPU applies the anchors while drawing. An empty node opens a new
// rank, and only primitives of the highest rank are treated as user interface.
TEST_F(WsHud, PrepassAnchorsTopRankItemsThroughTheWalker) {
    squash_16x9();
    gpu_ws_set_auto_ui_squash(1);
    // OT: a node before any empty entry, entry 0 with a rectangle, entry 1
    // with two HUD rectangles and a corner-broken textured quad.
    put(0x1000, {0x03001100u, 0x600000FFu, xy(10, 10), wh(16, 8)});  // before rank 0: ignored
    put(0x1100, {0x00001200u});                                      // rank 0
    put(0x1200, {0x03001300u, 0x6000FF00u, xy(0, 100), wh(16, 8)});
    put(0x1300, {0x00001400u});  // rank 1
    put(0x1400, {0x06001500u, 0x600000FFu, xy(300, 10), wh(16, 8), 0x600000FFu, xy(4, 10), wh(16, 8)});
    put(0x1500, {0x09FFFFFFu, 0x2C808080u, xy(0, 50), 0, xy(20, 50), 0, xy(0, 70), 0, xy(21, 70), 0});
    // Starting the DMA transfer is enough; the test never calls the prepass itself.
    walk(0x1000);
    WsUiRejects r{};
    uint32_t items = 0, nodes = 0;
    gpu_ws_get_ui_rejects(&r, &items, &nodes);
    EXPECT_EQ(items, 2u);
    // All six nodes are counted, including the two empty ones and the one ahead of the first rank.
    EXPECT_EQ(nodes, 6u);
    // The textured quad has its lower right corner at x 21 and its upper right at 20, so it is not
    // an upright rectangle.
    EXPECT_EQ(r.not_axis, 1u);
    // The rectangle at 0x1200 belongs to rank 0, below the top rank 1. The one in the first node
    // is not counted as a reject.
    EXPECT_EQ(r.rank, 1u);
    EXPECT_EQ(r.stale, 0u);
    int32_t a = -1;
    // Items are looked up by the physical address of their command word. The second rectangle in
    // the node starts three words after the first, at 0x1404 + 12 = 0x1410.
    ASSERT_TRUE(gpu_ws_ui_item_anchor(0x1404, &a));
    EXPECT_EQ(a, 320);
    ASSERT_TRUE(gpu_ws_ui_item_anchor(0x1410, &a));
    EXPECT_EQ(a, 0);
    const Calls d = rec::draws();
    ASSERT_GE(d.size(), 4u);
    EXPECT_EQ(d[0], "flat_rect 10 10 16 8 c=001f");  // not examined
    EXPECT_EQ(d[1], "flat_rect 0 100 16 8 c=03e0");  // lower rank: kept as drawn
    // 320 + (-20 * 3 - 2) / 4 = 305 for the right-hand item, and (4 * 3 + 2) / 4 = 3 for the
    // left-hand one.
    EXPECT_EQ(d[2], "flat_rect 305 10 12 8 c=001f");
    EXPECT_EQ(d[3], "flat_rect 3 10 12 8 c=001f");
    GpuWsDebug dbg;
    gpu_ws_get_debug(&dbg);
    EXPECT_EQ(dbg.auto_ui_ot_rank, 1);
    EXPECT_EQ(dbg.auto_ui_candidates, 2u);
    EXPECT_EQ(dbg.auto_ui_transforms, 2u);
}

// The prepass reads the list before the GPU does, so an item must be dropped if its packet has
// changed in the meantime. The test plays the walker's part by hand to change memory between the
// two steps.
TEST_F(WsHud, PrepassDropsOnChangeAndCapsNodes) {
    squash_16x9();
    gpu_ws_set_auto_ui_squash(1);
    put(0x1000, {0x00001100u});
    put(0x1100, {0x03FFFFFFu, 0x600000FFu, xy(300, 10), wh(16, 8)});
    gpu_ws_prepass_linked_list(0x1000);
    uint32_t items = 0;
    gpu_ws_get_ui_rejects(nullptr, &items, nullptr);
    ASSERT_EQ(items, 1u);
    // The guest rewrites the packet before the walker reaches it.
    ram_w(0x1108, xy(200, 10));
    // For each node the header is checked first and then its words, in list order, with the number
    // of words taken from the top byte of the header.
    gpu_ws_validate_linked_list_header(0x1000, 0x00001100u);
    gpu_ws_validate_linked_list_node(0x1000, 0);
    gpu_ws_validate_linked_list_header(0x1100, 0x03FFFFFFu);
    gpu_ws_validate_linked_list_node(0x1100, 3);
    WsUiRejects r{};
    gpu_ws_get_ui_rejects(&r, &items, nullptr);
    EXPECT_EQ(items, 0u);
    EXPECT_EQ(r.stale, 1u);

    // 8193 empty nodes: the prepass gives up.
    for (uint32_t i = 0; i < 8193; i++) ram_w(0x10000 + 16 * i, i == 8192 ? 0x00FFFFFFu : 0x10000 + 16 * (i + 1));
    gpu_ws_prepass_linked_list(0x10000);
    gpu_ws_get_ui_rejects(&r, &items, nullptr);
    EXPECT_EQ(r.cap, 1u);
    // 8192 are fine.
    ram_w(0x10000 + 16 * 8191, 0x00FFFFFFu);
    gpu_ws_prepass_linked_list(0x10000);
    gpu_ws_get_ui_rejects(&r, &items, nullptr);
    EXPECT_EQ(r.cap, 0u);
}

// A list of 32 small rectangles in one column is taken for a menu. Every item gets the centre,
// 160, although x 4 alone would have placed it at the left edge; the menu is thus squashed as a
// whole.
TEST_F(WsHud, DenseMenuCentresEveryItem) {
    squash_16x9();
    gpu_ws_set_auto_ui_squash(1);
    put(0x1000, {0x00001100u});
    uint32_t a = 0x1100;
    for (int i = 0; i < 32; i++, a += 16)
        put(a, {(i == 31 ? 0x03FFFFFFu : 0x03000000u | (a + 16)), 0x600000FFu, xy(4, 4 + 6 * i), wh(8, 4)});
    gpu_ws_prepass_linked_list(0x1000);
    GpuWsDebug dbg;
    gpu_ws_get_debug(&dbg);
    EXPECT_EQ(dbg.auto_ui_dense, 1);
    for (int i = 0; i < 32; i++) {
        int32_t anchor = -1;
        // A node is four words long, so the command words lie 16 bytes apart, starting at 0x1104.
        ASSERT_TRUE(gpu_ws_ui_item_anchor(0x1104 + 16 * i, &anchor));
        EXPECT_EQ(anchor, 160) << i;
    }
    // With the GTE game mode the same items group by position instead.
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_prepass_linked_list(0x1000);
    gpu_ws_get_debug(&dbg);
    EXPECT_EQ(dbg.auto_ui_dense, 0);
}

// At the start of a frame primitives count as backdrop, and the first Gouraud-shaded polygon ends
// that phase for the rest of the frame. The answer always concerns the primitive sent last.
TEST_F(WsHud, BackgroundPhaseEndsAtTheFirstGouraudPolygon) {
    native_16x9();
    gpu_ws_set_nw_phase_backdrop(1);
    gp0({0x600000FFu, xy(0, 0), wh(16, 16)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    // 30h is a Gouraud triangle, with a colour word ahead of each further vertex.
    gp0({0x300000FFu, xy(0, 0), 0x0000FF00u, xy(10, 0), 0x00FF0000u, xy(0, 10)});
    gp0({0x600000FFu, xy(0, 0), wh(16, 16)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    s_frame_count++;  // a new frame reopens it
    gp0({0x600000FFu, xy(0, 0), wh(16, 16)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    // With this setting on, a textured triangle during the backdrop phase is reported as 2 instead
    // of 1.
    gpu_ws_set_nw_textured_edges(1, 100);
    gp0({0x24808080u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
}

}  // namespace
