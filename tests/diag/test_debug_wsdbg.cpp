// The backdrop-stretch debug selection: packets from known guest addresses
// drawn by the software rasteriser into a native-wide surface, selected by
// the ws_dbg_stretch command and counted at each present.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "../core/machine_fixture.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/widescreen/psx_widescreen.h"

extern "C" int g_ws_bd_stretch_on, g_ws_bd_phase_mode, g_ws_bd_stretch_pct;

namespace {

uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

// The value of an integer member of a one-line reply.
int member(const std::string& r, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t p = r.find(k);
    return p == std::string::npos ? -999 : std::stoi(r.substr(p + k.size()));
}

class WsDbgStretch : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_tests();
        ws_reset_for_tests();
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_init();
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_nw_phase_backdrop(1);
        for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}) gpu_write_gp0(w);
        sw_wide_configure(426, 53);
        sw_wide_set_target(0);
        g_ws_bd_stretch_on = 0;  // the command switches it on
        g_ws_bd_phase_mode = 0;
        s_frame_count = 10;
    }
    void TearDown() override {
        sw_wide_configure(0, 0);
        ws_reset_for_tests();
        g_ws_bd_stretch_on = g_ws_bd_phase_mode = 1;
        g_ws_bd_stretch_pct = 0;
        s_frame_count = 0;
        Machine::TearDown();
    }
    static void packet_from(uint32_t src, std::initializer_list<uint32_t> words) {
        gpu_set_gp0_source(src);
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    // One frame's display list: a flat quad (two triangles) and a flat
    // rectangle from the list at 0x80100000, a textured rectangle with CLUT
    // 0x7F20 and a textured quad with CLUT 0x7F00 from the list at
    // 0x80180000, and a rectangle written by the CPU (no source). The
    // textured rectangle carries a sprite tag.
    void frame() {
        ram_w(0x180000, 0x64808080u);
        ws_anchor_addr = 0x80010000u;
        CPUState c{};
        c.gpr[4] = 0x8017FFFCu;  // header address; the command word follows
        psx_ws_sprite_tag(&c);
        packet_from(0x80100010u, {0x28202020u, xy(0, 0), xy(100, 0), xy(0, 80), xy(100, 80)});
        packet_from(0x80100030u, {0x60404040u, xy(10, 10), xy(20, 20)});
        packet_from(0x80180000u, {0x64808080u, xy(30, 30), 0x7F200000u, xy(16, 16)});
        packet_from(0x80180020u, {0x2C808080u, xy(0, 100), 0x7F000000u, xy(64, 100), 0x00000040u, xy(0, 164),
                                  0x00004000u, xy(64, 164), 0x00004040u});
        packet_from(0xFFFFFFFFu, {0x60FFFFFFu, xy(100, 100), xy(8, 8)});
        psx_ws_dbg_gate_frame_snapshot();  // the present
        s_frame_count++;
    }
};

TEST_F(WsDbgStretch, CountsExactlyTheSelectedDrawsOfThePresentedFrame) {
    const std::string r0 = run(R"({"cmd":"ws_dbg_stretch","id":4,"mode":1,"pct":120,"lo":"80100000","hi":"801000FF"})");
    EXPECT_EQ(r0, "{\"id\":4,\"ok\":true,\"mode\":1,\"on\":1,\"pct\":120,\"lo\":\"00100000\",\"hi\":\"001000ff\","
                  "\"clut\":\"0000\",\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n");
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
    struct Case {
        const char* sel;
        int matched, tagged;
    } cases[] = {
        {R"("lo":"80100000","hi":"801000FF","clut":"0")", 2, 0},    // the quad once, the rectangle
        {R"("lo":"00100030","hi":"00100030","clut":"0")", 1, 0},    // one address, either segment
        {R"("lo":"0","hi":"0","clut":"7f20")", 1, 1},               // the textured rectangle
        {R"("lo":"80180000","hi":"801800FF","clut":"7F00")", 1, 0},  // the textured quad once
        {R"("lo":"80100000","hi":"801000FF","clut":"7f20")", 0, 0},  // range and CLUT disagree
        {R"("lo":"80200000","hi":"802FFFFF","clut":"0")", 0, 0},     // nothing there
        {R"("lo":"0","hi":"0","clut":"0")", 5, 1},                  // everything drawn
    };
    for (const Case& c : cases) {
        run(std::string(R"({"cmd":"ws_dbg_stretch","id":1,"mode":1,)") + c.sel + "}");
        frame();
        const std::string r = run(R"({"cmd":"ws_dbg_stretch","id":2})");
        EXPECT_EQ(member(r, "matched"), c.matched) << c.sel << " -> " << r;
        EXPECT_EQ(member(r, "matched_tagged"), c.tagged) << c.sel;
    }
    // The counts are the last presented frame's, not a running total.
    frame();
    EXPECT_EQ(member(run(R"({"cmd":"ws_dbg_stretch","id":2})"), "matched"), 5);
}

TEST_F(WsDbgStretch, NewSelectionClearsAndModeZeroCountsNothing) {
    run(R"({"cmd":"ws_dbg_stretch","id":1,"mode":1})");
    frame();
    EXPECT_EQ(member(run(R"({"cmd":"ws_dbg_stretch","id":2})"), "matched"), 5);
    // Giving a selection again clears the latched counts at once.
    EXPECT_EQ(member(run(R"({"cmd":"ws_dbg_stretch","id":3,"clut":"7f20"})"), "matched"), 0);
    EXPECT_EQ(g_dbg_mode, 1);
    // A half-drawn frame's matches do not survive a new selection either.
    packet_from(0x80180000u, {0x64808080u, xy(30, 30), 0x7F200000u, xy(16, 16)});
    run(R"({"cmd":"ws_dbg_stretch","id":3,"mode":0})");
    frame();
    EXPECT_EQ(member(run(R"({"cmd":"ws_dbg_stretch","id":2})"), "matched"), 0);
}

TEST_F(WsDbgStretch, ModeTwoMakesExactlyTheSelectionBackdrop) {
    run(R"({"cmd":"ws_dbg_stretch","id":1,"mode":2,"lo":"80180000","hi":"801800FF"})");
    packet_from(0x80100030u, {0x60404040u, xy(10, 10), xy(20, 20)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);  // in the background phase, yet not selected
    packet_from(0x80180000u, {0x64808080u, xy(30, 30), 0x7F200000u, xy(16, 16)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    run(R"({"cmd":"ws_dbg_stretch","id":1,"mode":1})");
    packet_from(0x80100030u, {0x60404040u, xy(10, 10), xy(20, 20)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);  // counting leaves the classification alone
}

}  // namespace
