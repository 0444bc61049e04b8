// OpenGL back end on a real context (SDL's offscreen driver with Mesa):
// start-up and its failures, the VRAM round trip at every scale, batching and
// blend passes, the mask stencil, present skipping, screenshots and wide
// surfaces.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gl_diag.h"
#include "gl_internal.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "host_video.h"
#include "brevian/host/psx_host.h"
#include "../../sdk/runtime/src/gpu_gl/gl_internal.h"

void configure_core_gl_context_attributes(void);
extern "C" void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz,
                                               double* target_hz, uint64_t* blended_swaps);

namespace {

SDL_Window* g_window;

// Opens a hidden window and the GL context at scale S on a reset GPU.
// Returns the context result; the printed lines land in *log.
int open_gl(int scale, std::string* log = nullptr, int w = 640, int h = 480) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return -1;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    gr_set_scale(scale);
    configure_core_gl_context_attributes();
    g_window = SDL_CreateWindow("gl test", w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_window) return -1;
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(g_window);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return ok;
}

void close_gl() {
    gl_renderer_test_break(GL_BREAK_NONE);
    gl_renderer_test_copy_blend(0);
    gl_renderer_shutdown();
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

class GlContext : public ::testing::Test {
protected:
    void TearDown() override { close_gl(); }
};

// The two ways a blending draw reads the back pixel: a snapshot of the
// target (every driver), and the target itself where the driver has
// framebuffer fetch (Mesa's llvmpipe does).
enum BlendPath { COPY_PATH, FETCH_PATH };
const char* path_name(int p) { return p == COPY_PATH ? "copy path" : "fetch path"; }

// Opens the context on the blend path; false when the driver lacks it.
bool open_gl_on(int path, int scale) {
    gl_renderer_test_copy_blend(path == COPY_PATH);
    if (open_gl(scale) != 1) return false;
    if (s_fb_fetch == (path == FETCH_PATH)) return true;
    close_gl();
    return false;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(GlContext, ReadyAtScaleFourWithItsShift) {
    std::string log;
    ASSERT_EQ(open_gl(4, &log), 1) << log;
    EXPECT_NE(log.find("brevian: OpenGL context created ("), std::string::npos) << log;
    EXPECT_NE(log.find("brevian: GL GPU pipeline ready (internal scale 4x, mask-bit stencil"), std::string::npos)
        << log;
    EXPECT_EQ(gr_scale(), 4);
    EXPECT_FLOAT_EQ(0.5f / float(s_scale) - 0.015625f, 0.109375f);
    EXPECT_EQ(s_raster_ok, 1);
    // A refused adaptive interval falls back to 1 and stays there.
    gl_renderer_set_swap_interval(-1);
    const int stored = s_swap_interval;
    EXPECT_TRUE(stored == -1 || stored == 1);
    if (!SDL_GL_SetSwapInterval(-1)) EXPECT_EQ(stored, 1);
}

TEST_F(GlContext, EachStartFailureFallsBackOnceAndSoftwareDrawsOn) {
    for (int what : {GL_BREAK_ENTRY_POINT, GL_BREAK_SHADER, GL_BREAK_FRAMEBUFFER}) {
        SCOPED_TRACE(what);
        gl_renderer_test_break(what);
        std::string log;
        EXPECT_EQ(open_gl(1, &log), 0);
        EXPECT_EQ(count_of(log, "brevian: GL pipeline init failed \xE2\x80\x94 falling back to software renderer"), 1u)
            << log;
        EXPECT_EQ(s_ctx, nullptr);
        EXPECT_EQ(s_conv, nullptr) << "the conversion buffer is freed on failure";
        close_gl();
        // The host selects software; it draws as before.
        gpu_init();
        gr_fill_rect(0, 0, 16, 16, 0x1234);
        EXPECT_EQ(gr_vram_read(3, 3), 0x1234);
    }
}

TEST_F(GlContext, EveryFiveBitValueSurvivesUploadPackAndSyncAtEveryScale) {
    std::vector<uint16_t> words;
    for (int stp = 0; stp < 2; stp++)
        for (int v = 0; v < 32; v++)
            words.push_back(uint16_t((stp << 15) | v | ((31 - v) << 5) | (((v * 7) & 31) << 10)));
    for (int s = 1; s <= 4; s++) {
        SCOPED_TRACE(s);
        ASSERT_EQ(open_gl(s), 1);
        gr_vram_transfer_in(100, 50, 64, 1, words.data());
        uint64_t diffs = 99;
        int box[4];
        EXPECT_EQ(gl_renderer_vram_diff(&diffs, box, nullptr, nullptr), 1);
        EXPECT_EQ(diffs, 0u) << "pack of the uploaded words";
        // Copy them on the GPU, then read the copy back through the mirror.
        gr_copy_rect(100, 50, 300, 70, 64, 1);
        std::vector<uint16_t> back(64);
        gr_vram_transfer_out(300, 70, 64, 1, back.data());
        EXPECT_EQ(back, words);
        close_gl();
    }
}

// The peek shows what the GPU holds (a draw not yet read back into the CPU
// copy), the diag reports the pending uploads, and the diff finds the pixels
// where the two copies disagree.
TEST_F(GlContext, PeekDiagAndDiffSeeTheGpuSide) {
    ASSERT_EQ(open_gl(2), 1);
    uint16_t px[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(gl_renderer_fbo_peek(1022, 0, 4, 1, px), 0) << "leaves VRAM";
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, px), 0) << "empty";
    EXPECT_EQ(px[0], 1) << "refused peeks leave out untouched";

    gl_renderer_flush_cpu_uploads();  // the start-up upload of the whole VRAM
    const uint16_t words[2] = {0x1234, 0x0ABC};
    gr_vram_transfer_in(200, 300, 2, 1, words);
    int dirty = -1, pending[5], pack[5];
    gl_renderer_diag(&dirty, pending, pack);
    EXPECT_EQ(pending[0], 1);
    EXPECT_EQ(pending[1], 200);
    EXPECT_EQ(pending[2], 300);
    EXPECT_EQ(pending[3], 201);
    EXPECT_EQ(pending[4], 300);
    ASSERT_EQ(gl_renderer_fbo_peek(200, 300, 2, 1, px), 1);
    EXPECT_EQ(px[0], 0x1234);
    EXPECT_EQ(px[1], 0x0ABC);
    gl_renderer_diag(&dirty, pending, pack);
    EXPECT_EQ(pending[0], 0) << "the peek flushed the uploads";
    EXPECT_EQ(pack[0], 0) << "and packed";

    gr_draw_flat_rect(10, 20, 4, 2, 0x001F);
    ASSERT_EQ(gl_renderer_fbo_peek(10, 20, 4, 2, px), 1);
    for (int i = 0; i < 8; i++) EXPECT_EQ(px[i], 0x001F) << i;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 1) << "the CPU copy has not seen the draw";
    uint64_t n = 0;
    int box[4], pos[16];
    uint16_t pairs[16];
    const int r = gl_renderer_vram_diff(&n, box, pos, pairs);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(r, 2) << "one sample of the eight pixels";
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[1], 20);
    EXPECT_EQ(box[2], 13);
    EXPECT_EQ(box[3], 21);
    EXPECT_EQ(pairs[0], 0x001F);
    GlCohEvent e;
    ASSERT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, 11) << "diff";
}

// Semi-transparent texels blend in the shader with the back pixel: the
// console's integer blend of the 5-bit channels in every mode, on both
// paths. The copy path snapshots the target for each blending draw; the
// fetch path copies nothing, and primitives of different modes stacked on
// the same pixels share one draw and still blend one after the other.
TEST_F(GlContext, SemiTransparentTexturedBlendOnBothPaths) {
    const uint16_t back = (17 << 10) | (30 << 5) | 7, front = (9 << 10) | (21 << 5) | 3;
    // B/2 + F/2, B + F, B - F, B + F/4 per channel, clamped.
    auto blend = [](uint16_t b, uint16_t f, int mode) {
        uint16_t out = 0;
        for (int k = 0; k < 3; k++) {
            const int B = (b >> (5 * k)) & 31, F = (f >> (5 * k)) & 31;
            const int v = mode == 0 ? (B + F) >> 1 : mode == 1 ? std::min(B + F, 31)
                        : mode == 2 ? std::max(B - F, 0) : std::min(B + (F >> 2), 31);
            out = uint16_t(out | (v << (5 * k)));
        }
        return out;
    };
    ASSERT_EQ(blend(back, front, 0), (13 << 10) | (25 << 5) | 5);
    ASSERT_EQ(blend(back, front, 3), (19 << 10) | (31 << 5) | 7);
    for (int path : {COPY_PATH, FETCH_PATH}) {
        SCOPED_TRACE(path_name(path));
        if (!open_gl_on(path, 1)) {
            ASSERT_EQ(path, FETCH_PATH) << "the copy path opens everywhere";
            continue;
        }
        std::vector<uint16_t> tex(16 * 16, 0x8000 | front);
        gr_vram_transfer_in(640, 0, 16, 16, tex.data());
        const uint16_t page = uint16_t(640 / 64) | (2 << 7);
        gr_set_color_modulation(128, 128, 128, 1);
        for (int mode = 0; mode < 4; mode++) {
            SCOPED_TRACE(mode);
            gr_fill_rect(0, 0, 64, 64, back);
            gl_renderer_flush_cpu_uploads();
            gr_set_semi_transparency(1, mode);
            const uint64_t before = s_counters.draws, copies = s_counters.dst_copies;
            gr_draw_textured_triangle(10, 10, 0, 0, 40, 10, 15, 0, 10, 40, 0, 15, 0, 0, page);
            gl_renderer_flush_cpu_uploads();
            EXPECT_EQ(s_counters.draws - before, 1u);
            EXPECT_EQ(s_counters.dst_copies - copies, path == COPY_PATH ? 1u : 0u);
            EXPECT_EQ(gr_vram_read(12, 12), uint16_t(0x8000 | blend(back, front, mode)));
            EXPECT_EQ(gr_vram_read(50, 50), back) << "outside the triangle";
        }
        // The four modes stacked on one pixel, then an opaque one over half.
        gr_fill_rect(0, 0, 64, 64, back);
        gl_renderer_flush_cpu_uploads();
        const uint64_t before = s_counters.draws;
        uint16_t want = back;
        for (int mode : {1, 2, 0, 3}) {
            gr_set_semi_transparency(1, mode);
            gr_draw_textured_triangle(10, 10, 0, 0, 40, 10, 15, 0, 10, 40, 0, 15, 0, 0, page);
            want = blend(want, front, mode);
        }
        gr_set_semi_transparency(0, 0);
        gr_draw_textured_rect(20, 10, 8, 8, 0, 0, 0, 0, page);
        gl_renderer_flush_cpu_uploads();
        EXPECT_EQ(s_counters.draws - before, path == FETCH_PATH ? 2u : 5u) << "the sprite draws on its own";
        EXPECT_EQ(gr_vram_read(12, 12), uint16_t(0x8000 | want)) << "blended in turn";
        EXPECT_EQ(gr_vram_read(21, 11), uint16_t(0x8000 | front)) << "the opaque sprite over them";
        close_gl();
    }
}

TEST_F(GlContext, FlatBatchHolds8188Vertices) {
    ASSERT_EQ(open_gl(1), 1);
    const uint64_t flat_before = s_counters.flushes[7];
    for (int i = 0; i < 2731; i++) gr_draw_flat_triangle(0, 0, 5, 0, 0, 5, 0x001F);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_counters.flushes[7] - flat_before, 2u) << "8,188 vertices per batch";
}

// Overlapping semi-transparent triangles and lines blend one after the
// other, as the console draws them. On the copy path the two halves of a
// rectangle, and separate sprites, share one draw; the fetch path batches
// overlapping ones too.
TEST_F(GlContext, OverlappingSemiTransparentPrimitivesBlendInTurn) {
    for (int path : {COPY_PATH, FETCH_PATH}) {
        SCOPED_TRACE(path_name(path));
        if (!open_gl_on(path, 2)) continue;
        const bool fetch = path == FETCH_PATH;
        gr_fill_rect(0, 0, 64, 64, 0x0000);
        gr_set_semi_transparency(1, 1);
        gr_draw_flat_triangle(0, 0, 30, 0, 0, 30, 0x0003);
        gr_draw_flat_triangle(0, 0, 30, 0, 0, 30, 0x0003);
        EXPECT_EQ(gr_vram_read(2, 2), 0x0006) << "both additions";
        const uint64_t flushes = s_counters.flushes[7];
        gr_draw_flat_rect(40, 40, 8, 8, 0x0400);
        gl_renderer_flush_cpu_uploads();
        EXPECT_EQ(s_counters.flushes[7] - flushes, 1u) << "the rectangle's halves in one batch";
        for (int y = 40; y < 48; y++)
            for (int x = 40; x < 48; x++) ASSERT_EQ(gr_vram_read(x, y), 0x0400) << x << "," << y;
        // Two semi-transparent lines crossing at (20, 20), and a third on top
        // of the first.
        gr_fill_rect(0, 0, 64, 64, 0x0000);
        gl_renderer_flush_cpu_uploads();
        uint64_t draws = s_counters.draws;
        gr_draw_line(10, 20, 30, 20, 0x0001);
        gr_draw_line(20, 10, 20, 30, 0x0020);
        gr_draw_line(10, 20, 30, 20, 0x0001);
        gl_renderer_flush_cpu_uploads();
        EXPECT_EQ(s_counters.draws - draws, fetch ? 1u : 3u);
        EXPECT_EQ(gr_vram_read(20, 20), 0x0022);
        EXPECT_EQ(gr_vram_read(12, 20), 0x0002);
        EXPECT_EQ(gr_vram_read(20, 12), 0x0020);
        // Textured: two apart sprites in one draw, then one over the first.
        std::vector<uint16_t> tex(16 * 16, 0x8000 | 2);
        gr_vram_transfer_in(640, 0, 16, 16, tex.data());
        const uint16_t page = uint16_t(640 / 64) | (2 << 7);
        gr_set_color_modulation(128, 128, 128, 1);
        gr_fill_rect(0, 96, 64, 16, 0x0000);
        gl_renderer_flush_cpu_uploads();
        draws = s_counters.draws;
        gr_draw_textured_rect(0, 100, 8, 8, 0, 0, 0, 0, page);
        gr_draw_textured_rect(20, 100, 8, 8, 0, 0, 0, 0, page);
        gr_draw_textured_rect(4, 100, 8, 8, 0, 0, 0, 0, page);
        gl_renderer_flush_cpu_uploads();
        EXPECT_EQ(s_counters.draws - draws, fetch ? 1u : 2u) << "apart ones share a draw";
        EXPECT_EQ(gr_vram_read(2, 102), 0x8002) << "one sprite";
        EXPECT_EQ(gr_vram_read(6, 102), 0x8004) << "two sprites added in turn";
        EXPECT_EQ(gr_vram_read(22, 102), 0x8002);
        gr_set_semi_transparency(0, 0);
        close_gl();
    }
}

TEST_F(GlContext, MaskedPixelSurvivesDrawsAndCopiesButNotFills) {
    ASSERT_EQ(open_gl(2), 1);
    gr_fill_rect(0, 0, 64, 64, 0x0000);
    const uint16_t masked = 0x8000 | 0x03E0;
    gr_vram_transfer_in(10, 10, 1, 1, &masked);
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(0, 0, 32, 32, 0x001F);
    uint16_t src[4] = {0x7C00, 0x7C00, 0x7C00, 0x7C00};
    gr_vram_transfer_in(100, 100, 2, 2, src);
    gr_copy_rect(100, 100, 10, 10, 2, 2);
    EXPECT_EQ(gr_vram_read(10, 10), masked);
    EXPECT_EQ(gr_vram_read(11, 10), 0x7C00) << "unmasked neighbour took the copy";
    EXPECT_EQ(gr_vram_read(12, 12), 0x001F) << "unmasked pixel took the rectangle";
    gr_fill_rect(0, 0, 16, 16, 0x0010);
    EXPECT_EQ(gr_vram_read(10, 10), 0x0010) << "fills ignore the mask";
    gr_draw_flat_rect(0, 0, 32, 32, 0x001F);
    EXPECT_EQ(gr_vram_read(10, 10), 0x001F) << "the fill cleared the mask bit";
    gr_set_mask_bits(0, 0);
}

// Texels with bit 15 set the mask bit of the pixels they write; once
// check-mask is on, later draws keep off those pixels, whether the texels
// were drawn before check-mask turned on (the stencil is rebuilt from the
// target) or in the same batch as the draw over them.
TEST_F(GlContext, MaskBitsFromTexelsHoldUnderCheckMask) {
    ASSERT_EQ(open_gl(2), 1);
    std::vector<uint16_t> tex(16 * 16, 0x8000 | 0x0015);
    for (int i = 0; i < 16; i++) tex[size_t(i)] = 0x0300;  // row 0 without bit 15
    gr_vram_transfer_in(640, 0, 16, 16, tex.data());
    const uint16_t page = uint16_t(640 / 64) | (2 << 7);
    gr_set_color_modulation(128, 128, 128, 1);
    gr_fill_rect(0, 0, 128, 64, 0x0000);
    gr_draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, page);
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(0, 0, 16, 16, 0x7C00);
    EXPECT_EQ(gr_vram_read(2, 2), 0x8015) << "drawn before check-mask";
    EXPECT_EQ(gr_vram_read(2, 0), 0x7C00) << "texel row without bit 15";
    EXPECT_EQ(gr_vram_read(12, 12), 0x7C00);
    // Two overlapping sprites in one batch: the second keeps off the
    // first's masked pixels.
    std::vector<uint16_t> tex2(16 * 16, 0x0007);
    gr_vram_transfer_in(656, 0, 16, 16, tex2.data());
    gr_draw_textured_rect(40, 0, 8, 8, 0, 0, 0, 0, page);
    gr_draw_textured_rect(44, 0, 8, 8, 16, 0, 0, 0, page);
    EXPECT_EQ(gr_vram_read(45, 2), 0x8015) << "masked by the sprite before it";
    EXPECT_EQ(gr_vram_read(45, 0), 0x0007) << "its unmasked row took the second";
    EXPECT_EQ(gr_vram_read(50, 2), 0x0007);
    gr_set_mask_bits(0, 0);
}

TEST_F(GlContext, UnchangedPresentIsSkippedAndInvalidateForcesEight) {
    ASSERT_EQ(open_gl(1), 1);
    gr_fill_rect(0, 0, 320, 240, 0x1111);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const uint64_t swaps = s_counters.swaps, skips = s_counters.skips;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_counters.swaps, swaps);
    EXPECT_EQ(s_counters.skips, skips + 1);
    gr_draw_flat_rect(5, 5, 2, 2, 0x001F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_counters.swaps, swaps + 1) << "a dirty tile presents";
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_counters.swaps, swaps + 9) << "8 forced presents, then the skip again";
}

TEST_F(GlContext, ScreenshotIsTheWindowSize) {
    ASSERT_EQ(open_gl(1, nullptr, 400, 300), 1);
    const std::string path = testing::TempDir() + "gl_shot.png";
    std::remove(path.c_str());
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    gr_fill_rect(0, 0, 320, 240, 0x7C00);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f.good());
    std::vector<unsigned char> head(24);
    f.read(reinterpret_cast<char*>(head.data()), 24);
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(g_window, &ww, &wh);
    const uint32_t w = uint32_t(head[16]) << 24 | head[17] << 16 | head[18] << 8 | head[19];
    const uint32_t h = uint32_t(head[20]) << 24 | head[21] << 16 | head[22] << 8 | head[23];
    EXPECT_EQ(int(w), ww);
    EXPECT_EQ(int(h), wh);
}

// Temporal blending: each guest frame is captured, the presents between two
// guest frames blend the last two captures, and the held image is the
// source region, shown again until a new frame.
TEST_F(GlContext, TemporalBlendingBlendsCapturesAndHoldsTheSource) {
    ASSERT_EQ(open_gl(2), 1);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 120.0, 120, 60.0, 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("GL temporal frame blending enabled: 120.0 presents/s from 60.000 guest frames/s"),
              std::string::npos)
        << log;
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gr_fill_rect(0, 0, 320, 240, 0x7C00);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    int enabled = 0, history = 0;
    uint64_t blended = 0;
    gl_renderer_interpolation_diag(&enabled, nullptr, &history, nullptr, nullptr, &blended);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(history, 2);
    EXPECT_GE(blended, 2u) << "at least one blended present per guest frame";
    const uint64_t swaps = s_counters.swaps;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_counters.swaps, swaps + 1) << "blending never skips an unchanged frame";
    EXPECT_EQ(gl_renderer_present_hold_last(), 1) << "the held source region";
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 0) << "suspending resets the history";
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
    testing::internal::GetCapturedStdout();
}

extern "C" int g_ws_bd_phase_mode, g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

// Each present latches the frame's mirrored draws and how many of them the
// backdrop stretch widened, then starts counting the next frame from zero.
TEST_F(GlContext, PresentLatchesTheBackdropStretchCounts) {
    ASSERT_EQ(open_gl(1), 1);
    const int phase = g_ws_bd_phase_mode;
    g_ws_bd_phase_mode = 0;  // judge backdrop draws by their x extent
    std::vector<uint16_t> tex(16 * 16, 0x7FFF);
    gr_vram_transfer_in(640, 0, 16, 16, tex.data());
    const uint16_t page = uint16_t(640 / 64) | (2 << 7);
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_textured_triangle(10, 10, 0, 0, 100, 10, 15, 0, 10, 100, 0, 15, 0, 0, page);  // backdrop: stretched
    gr_draw_textured_triangle(500, 10, 0, 0, 600, 10, 15, 0, 500, 100, 0, 15, 0, 0, page);  // outside: mirrored only
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_bdg_prims, 2);
    EXPECT_EQ(g_bdg_applied, 1);
    EXPECT_EQ(g_bdg_cur, (int)s_wide_fbo[0]);
    EXPECT_EQ(g_bdg_base, 0);
    EXPECT_EQ(g_bdg_w, 400);
    EXPECT_EQ(g_bdg_off, 40);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_bdg_prims, 0);
    EXPECT_EQ(g_bdg_applied, 0);
    g_ws_bd_phase_mode = phase;
    gr_wide_configure(0, 0);
}

// Each mirrored draw is bracketed by a timestamp pair; the frame's sample,
// read three frames late, counts them and their GPU time.
TEST_F(GlContext, PerfSamplesCountTheMirrorPasses) {
    ASSERT_EQ(open_gl(1), 1);
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    for (int f = 0; f < 8; f++) {
        gr_draw_flat_rect(300, 10 + f, 40, 4, 0x001F);  // crosses the 4:3 edge: mirrored
        gr_draw_line(330, 50, 350, 60, 0x03E0);         // outside the centre: mirrored
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
    double out[18];
    const int n = gl_renderer_perf_aggregate(-1, out);
    ASSERT_GT(n, 0);
    EXPECT_DOUBLE_EQ(out[12], 2.0) << "two mirrored draws a frame";
    EXPECT_GE(out[9], 0.0);
    EXPECT_GT(out[14], 0.0) << "time spent in wide-surface work";
    gr_wide_configure(0, 0);
}

TEST_F(GlContext, FifthWideBaseGetsNoSurface) {
    ASSERT_EQ(open_gl(1), 1);
    gr_wide_configure(400, 40);
    for (int b = 0; b < 4; b++) EXPECT_NE(wide_fbo_for(b * 320), 0u) << b;
    EXPECT_EQ(wide_fbo_for(900), 0u);
    EXPECT_EQ(wide_fbo_for(320), s_wide_fbo[1]) << "an existing base keeps its surface";
    std::vector<uint32_t> out(400 * 240);
    EXPECT_EQ(gr_render_wide_display(out.data(), 400 * 4, 700, 0, 240), 0) << "no surface, none made";
    EXPECT_EQ(wide_index_of(700), -1);
    EXPECT_EQ(gr_render_wide_display(out.data(), 399 * 4, 0, 0, 240), 0) << "a pitch below the width is refused";
    EXPECT_EQ(gr_render_wide_display(out.data(), 400 * 4, 0, 0, 240), 400 * 240);
    gr_wide_configure(400, 40);
    EXPECT_NE(s_wide_fbo[0], 0u) << "the same width keeps the surfaces";
    gr_wide_configure(480, 80);
    EXPECT_EQ(s_wide_fbo[0], 0u) << "a new width frees them";
    gr_wide_configure(0, 0);
}

}  // namespace
