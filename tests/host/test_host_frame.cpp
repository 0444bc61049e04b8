// The host frame driven frame by frame against a real GPU and SDL's
// offscreen video driver: turbo loads, fast-forward, adaptive widescreen, a
// disabled display, the native-wide fallback, 24-bit staging, the
// presenter's geometry and the screenshot handshake.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "host.h"
#include "host_video.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/host/psx_host.h"
#include "scratch_dir.h"

namespace {

// ---- scripted sources ----
int g_frame_no;              // 1-based number of the frame being run
int g_load_first, g_load_last;  // frames with a CD load under way
int g_ff_mult = 4;
int g_win_w, g_win_h;
int g_nw_active, g_nw_extra;
std::vector<double> g_paces;

int scripted_load() { return g_frame_no >= g_load_first && g_frame_no <= g_load_last; }
int started() { return 1; }
int ff_mult() { return g_ff_mult; }
void record_pace(double ms) { g_paces.push_back(ms); }
int win_size(int* w, int* h) {
    *w = g_win_w;
    *h = g_win_h;
    return g_win_w > 0;
}
int nw_active() { return g_nw_active; }
int nw_extra() { return g_nw_extra; }
const HostFrameSources kScripted = {scripted_load, started, ff_mult, record_pace, win_size, nw_active, nw_extra};

struct FrameResult {
    bool presented;
    bool turbo;
    std::vector<double> paces;
};

class HostFrame : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
        setenv("SDL_AUDIO_DRIVER", "dummy", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
        static char xdg[] = "/tmp/brevian_xdg_XXXXXX";
        if (!getenv("XDG_RUNTIME_DIR") && mkdtemp(xdg)) setenv("XDG_RUNTIME_DIR", xdg, 1);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override { open_window(640, 480); }

    void open_window(int w, int h) {
        close_window();
        host_reset_globals_for_tests();
        sdl_window = SDL_CreateWindow("host frame", w, h, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_init();
        gpu_write_gp1(0x08000001u);                          // 320 wide, NTSC
        gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);  // horizontal range
        gpu_write_gp1(0x07000000u | 256u << 10 | 16u);       // 240 lines
        gpu_write_gp1(0x03000000u);                          // display on
        present_session_reset();
        host_frame_trace_reset();
        host_frame_set_sources_for_tests(&kScripted);
        g_frame_no = 0;
        g_load_first = g_load_last = 0;
        g_ff_mult = 4;
        g_win_w = g_win_h = 0;
        g_nw_active = g_nw_extra = 0;
        g_manual_turbo_latched = 0;
        g_ws_engaged = false;
        g_ws_adaptive_view = false;
        g_ws_projection_mode = -1;
        g_ws_native_wide = 1;
        g_vk_active = false;
    }
    void close_window() {
        sw_present_shutdown();
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
    }
    void TearDown() override {
        close_window();
        host_frame_set_sources_for_tests(nullptr);
        host_reset_globals_for_tests();
    }

    static FrameResult frame() {
        g_frame_no++;
        g_paces.clear();
        const HostFrameTrace before = host_frame_trace();
        sdl_vblank_present();
        const HostFrameTrace after = host_frame_trace();
        return {after.presents > before.presents, after.turbo_frames > before.turbo_frames, g_paces};
    }

    static void fill_vram(uint16_t pixel) {
        uint16_t* v = gpu_get_vram_ptr();
        for (int i = 0; i < GPU_VRAM_PIXELS; i++) v[i] = pixel;
    }
};

TEST_F(HostFrame, TurboLoadsStartOnTheFourthLoadingFrameAndPresentOneInThirty) {
    g_turbo_loads_enabled = 1;
    g_load_first = 1;
    g_load_last = 10;
    std::string turbo, shown;
    for (int i = 1; i <= 20; i++) {
        const FrameResult f = frame();
        turbo += f.turbo ? 'T' : '.';
        shown += f.presented ? 'P' : '.';
    }
    // Turbo on frames 4-16 (six release frames after the load); none of
    // them is presented before the 30-frame divider comes round.
    EXPECT_EQ(turbo, "...TTTTTTTTTTTTT....");
    EXPECT_EQ(shown, "PPP.............PPPP");

    // A long load: one frame in 30 is shown while turbo lasts.
    open_window(640, 480);
    g_turbo_loads_enabled = 1;
    g_load_first = 1;
    g_load_last = 90;
    std::vector<int> presented_turbo_frames;
    for (int i = 1; i <= 96; i++) {
        const FrameResult f = frame();
        if (f.turbo && f.presented) presented_turbo_frames.push_back(i);
    }
    EXPECT_EQ(presented_turbo_frames, (std::vector<int>{33, 63, 93}));

    // Turbo loads off: loads change nothing.
    open_window(640, 480);
    g_load_first = 1;
    g_load_last = 10;
    for (int i = 1; i <= 10; i++) EXPECT_FALSE(frame().turbo) << i;
}

TEST_F(HostFrame, FastForwardPacesAtAFractionAndSkipsPresents) {
    const double period = g_frame_period_ms;
    struct Case {
        int mult;
        const char* shown;
        double pace;  // 0: no pacing at all
    } cases[] = {
        {4, ".P.P.P.P", period / 4},
        {2, ".P.P.P.P", period / 2},
        {5, "...P...P", period / 5},
        {-1, "...P...P", 0},  // max: never paced
    };
    for (const Case& c : cases) {
        open_window(640, 480);
        g_ff_mult = c.mult;
        g_manual_turbo_latched = 1;
        std::string shown;
        for (int i = 0; i < 8; i++) {
            const FrameResult f = frame();
            shown += f.presented ? 'P' : '.';
            if (c.pace > 0) {
                ASSERT_EQ(f.paces.size(), 1u) << c.mult << " frame " << i;
                EXPECT_DOUBLE_EQ(f.paces[0], c.pace);
            } else {
                EXPECT_TRUE(f.paces.empty()) << c.mult << " frame " << i;
            }
        }
        EXPECT_EQ(shown, c.shown) << c.mult;
    }

    // Releasing mid-cycle resets the divider: the next frame is shown and
    // paced at the full period.
    open_window(640, 480);
    g_manual_turbo_latched = 1;
    EXPECT_FALSE(frame().presented);
    g_manual_turbo_latched = 0;
    const FrameResult f = frame();
    EXPECT_TRUE(f.presented);
    ASSERT_EQ(f.paces.size(), 1u);
    EXPECT_DOUBLE_EQ(f.paces[0], period);
    g_manual_turbo_latched = 1;
    EXPECT_FALSE(frame().presented);
}

TEST_F(HostFrame, HeadlessStopsAfterTheAudioStep) {
    g_headless = true;
    g_manual_turbo_latched = 1;
    for (int i = 0; i < 5; i++) {
        const FrameResult f = frame();
        EXPECT_FALSE(f.presented);
        EXPECT_TRUE(f.paces.empty());
    }
    EXPECT_EQ(host_frame_trace().frames, 5u);
    EXPECT_EQ(host_frame_trace().blank_presents, 0u);
}

TEST_F(HostFrame, AdaptiveWidescreenFollowsTheWindow) {
    g_ws_adaptive_view = true;
    g_ws_engaged = true;
    frame();  // the presenter exists from here on
    struct Case {
        int w, h, num, den, logical_w, mode;
    } cases[] = {
        {2560, 1080, 16, 9, 853, 2},  // 21:9 window, 16:9 maximum
        {1000, 600, 5, 3, 800, 2},    // wider than 4:3, below the maximum
        {800, 600, 4, 3, 640, 0},     // exactly 4:3
        {640, 960, 4, 3, 640, 0},     // narrower
        {1921, 1080, 16, 9, 853, 2},
    };
    for (const Case& c : cases) {
        g_win_w = c.w;
        g_win_h = c.h;
        frame();
        EXPECT_EQ(g_video_aspect_num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(g_video_aspect_den, c.den) << c.w << "x" << c.h;
        EXPECT_EQ(g_logical_w, c.logical_w) << c.w << "x" << c.h;
        EXPECT_EQ(g_ws_projection_mode, c.mode) << c.w << "x" << c.h;
    }
    // Native wide off: the GTE projection widens instead.
    g_win_w = 2560;
    g_win_h = 1080;
    psx_ws_set_native_wide(0);
    frame();
    EXPECT_EQ(g_ws_projection_mode, 1);
}

TEST_F(HostFrame, DisabledDisplayShowsOneBlackFrame) {
    gpu_write_gp1(0x03000001u);  // display off
    for (int i = 0; i < 4; i++) EXPECT_FALSE(frame().presented);
    EXPECT_EQ(host_frame_trace().blank_presents, 1u);
    s_force_present_after_load = 1;  // a load forces one more
    frame();
    frame();
    EXPECT_EQ(host_frame_trace().blank_presents, 2u);
    gpu_write_gp1(0x03000000u);
    EXPECT_TRUE(frame().presented);
    gpu_write_gp1(0x03000001u);
    frame();
    EXPECT_EQ(host_frame_trace().blank_presents, 3u);
}

TEST_F(HostFrame, NativeWideThatDoesNotFitFallsBackToTheCanonicalWidth) {
    g_ws_engaged = true;
    g_nw_active = 1;
    for (int extra : {106, 400, 100000}) {
        const uint64_t before = host_frame_trace().wide_fellback;
        g_nw_extra = extra;
        EXPECT_TRUE(frame().presented) << extra;
        // No wide surface is configured (106) or the width exceeds the
        // 640-column staging buffer: either way one fallback, same frame.
        EXPECT_EQ(host_frame_trace().wide_fellback, before + 1) << extra;
        SDL_Rect src, dst;
        ASSERT_TRUE(sw_present_held(&src, &dst));
        EXPECT_EQ(src.w, 320) << extra;
        EXPECT_EQ(src.h, 240) << extra;
    }
}

TEST_F(HostFrame, PresentGeometry) {
    ensure_sw_sdl_present();
    struct Case {
        int force, present_h;
        SDL_Rect dst;
    } cases[] = {
        {1, 224, {0, 16, 640, 448}},  // 224 lines scaled as if 240 filled the height
        {1, 240, {0, 0, 640, 480}},
        {1, 1, {0, 239, 640, 2}},
        {1, 480, {0, 0, 640, 480}},   // interlaced: the whole height
        {0, 224, {0, 0, 640, 480}},   // not forced: the logical width, full height
    };
    for (const Case& c : cases) {
        const SDL_Rect d = sw_present_dest_rect(c.force, (uint32_t)c.present_h);
        EXPECT_EQ(d.x, c.dst.x) << c.present_h;
        EXPECT_EQ(d.y, c.dst.y) << c.present_h;
        EXPECT_EQ(d.w, c.dst.w) << c.present_h;
        EXPECT_EQ(d.h, c.dst.h) << c.present_h;
    }
    // A 16:9 logical width centres a forced 4:3 image.
    g_logical_w = 853;
    const SDL_Rect d = sw_present_dest_rect(1, 240);
    EXPECT_EQ(d.x, 106);
    EXPECT_EQ(d.w, 640);

    // The host frame's own present of a 320 x 224 display (forced 4:3 while
    // widescreen is not engaged).
    g_logical_w = 640;
    gpu_write_gp1(0x07000000u | 240u << 10 | 16u);
    ASSERT_TRUE(frame().presented);
    SDL_Rect src, dst;
    ASSERT_TRUE(sw_present_held(&src, &dst));
    EXPECT_EQ(src.w, 320);
    EXPECT_EQ(src.h, 224);
    EXPECT_EQ(dst.y, 16);
    EXPECT_EQ(dst.h, 448);
}

TEST_F(HostFrame, Depth24StagingKeepsABlackMargin) {
    fill_vram(0xFFFF);
    GpuDisplayInfo di = {};
    di.width = 64;
    di.height = 10;
    di.screen_height = 14;
    di.screen_origin_y = 2;
    std::vector<uint32_t> buf(64 * 14, 0x12345678u);
    depth24_stage_scanout(&di, buf.data(), 64);
    for (uint32_t y = 0; y < 14; y++) {
        for (uint32_t x = 0; x < 64; x++) {
            const bool picture = y >= 2 && y < 12 && x < 56;
            const uint32_t p = buf[y * 64 + x];
            if (picture)
                EXPECT_NE(p & 0xFFFFFF, 0u) << x << "," << y;
            else
                EXPECT_EQ(p, 0xFF000000u) << x << "," << y;
        }
    }
    // Nothing staged for an origin below the canvas, and no crash for an
    // empty buffer or canvas.
    di.screen_origin_y = 14;
    depth24_stage_scanout(&di, buf.data(), 64);
    for (uint32_t p : buf) EXPECT_EQ(p, 0xFF000000u);
    depth24_stage_scanout(&di, nullptr, 64);
    di.screen_height = 0;
    depth24_stage_scanout(&di, buf.data(), 64);
}

TEST_F(HostFrame, ScreenshotHandshake) {
    ScratchDir dir;
    // Refusals leave nothing pending.
    const std::string long_path(512, 'a');
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_request(long_path.c_str()), 0);
    g_headless = true;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_headless = false;
    g_vk_active = true;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_vk_active = false;
    char out[600];
    EXPECT_EQ(present_shot_take(out, sizeof out), 0);

    // 511 characters fit; a second request replaces the first; take cuts to n.
    const std::string fits(511, 'b');
    EXPECT_EQ(present_shot_request(fits.c_str()), 1);
    EXPECT_EQ(present_shot_request("second.png"), 1);
    EXPECT_EQ(present_shot_take(out, 4), 1);
    EXPECT_STREQ(out, "sec");
    EXPECT_EQ(present_shot_take(out, sizeof out), 0);

    // A frame skipped by fast-forward leaves the shot pending; the next
    // presented frame takes it.
    const int seq = present_shot_seq();
    const std::string path = dir / "shot.png";
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    g_manual_turbo_latched = 1;
    EXPECT_FALSE(frame().presented);
    EXPECT_EQ(present_shot_seq(), seq);
    EXPECT_TRUE(frame().presented);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shot.png"});

    // A shot that cannot be written completes with 0.
    ASSERT_EQ(present_shot_request((dir / "missing/shot.png").c_str()), 1);
    g_manual_turbo_latched = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(frame().presented);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_NE(err.find("missing/shot.png not written"), std::string::npos) << err;
}

// The pixels of a PNG this writer made (stored blocks only).
bool decode_own_png(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    if (d.size() < 57) return false;
    auto be32 = [&](size_t p) { return (uint32_t)d[p] << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3]; };
    *w = be32(16);
    *h = be32(20);
    std::vector<uint8_t> raw;
    size_t q = 41 + 2;
    for (;;) {
        const uint8_t hdr = d[q];
        const uint32_t len = d[q + 1] | d[q + 2] << 8;
        raw.insert(raw.end(), d.begin() + q + 5, d.begin() + q + 5 + len);
        q += 5 + len;
        if (hdr & 1) break;
    }
    rgb->clear();
    for (uint32_t y = 0; y < *h; y++) {
        const size_t row = (size_t)y * (1 + 3 * *w);
        rgb->insert(rgb->end(), raw.begin() + row + 1, raw.begin() + row + 1 + 3 * *w);
    }
    return raw.size() == (size_t)*h * (1 + 3 * *w);
}

TEST_F(HostFrame, ScreenshotIsTheLetterboxedWindow) {
    open_window(400, 240);
    fill_vram(0x001F);  // full red: 31 shows as 0xF8
    ScratchDir dir;
    const std::string path = dir / "red.png";
    // SDL places the letterbox once the window has been presented.
    ASSERT_TRUE(frame().presented);
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    ASSERT_TRUE(frame().presented);
    ASSERT_EQ(present_shot_ok(), 1);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decode_own_png(path, &w, &h, &rgb));
    ASSERT_EQ(w, 400u);
    ASSERT_EQ(h, 240u);
    auto px = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
        return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    };
    // 640 x 480 logical units letterboxed into 400 x 240: 320 x 240 at x 40.
    EXPECT_EQ(px(10, 120), 0x000000u);
    EXPECT_EQ(px(390, 120), 0x000000u);
    EXPECT_EQ(px(200, 120), 0xF80000u);
    EXPECT_EQ(px(45, 5), 0xF80000u);
    EXPECT_EQ(px(354, 234), 0xF80000u);
}

// The debug server's turbo switch and present_shot against the real host
// frame: turbo frames are neither paced nor presented, so a staged shot
// waits for the first frame after turbo ends, which the file then holds.
TEST_F(HostFrame, DebugTurboAndPresentShot) {
    ScratchDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    auto ask = [](const std::string& line) {
        debug_server_run_request(line.c_str());
        size_t n = 0;
        const char* r = debug_server_last_reply(&n);
        std::string out;
        for (size_t i = 0; i < n; i++)
            if (r[i] != '\n') out += r[i];
        return out;
    };
    fill_vram(0x03E0);  // full green: 31 shows as 0xF8
    const double period = g_frame_period_ms;
    FrameResult f = frame();
    EXPECT_TRUE(f.presented);
    ASSERT_EQ(f.paces.size(), 1u);
    EXPECT_DOUBLE_EQ(f.paces[0], period);

    EXPECT_EQ(ask(R"({"cmd":"turbo","id":1,"enabled":1})"), R"({"id":1,"ok":true,"enabled":1})");
    const int seq = present_shot_seq();
    EXPECT_EQ(ask(R"({"cmd":"present_shot","id":2,"path":"shots_p.png"})"),
              R"({"id":2,"ok":true,"path":"shots_p.png","staged":true,"seq":)" + std::to_string(seq) + "}");
    for (int i = 0; i < 5; i++) {
        f = frame();
        EXPECT_FALSE(f.presented) << i;
        EXPECT_TRUE(f.paces.empty()) << i;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
    EXPECT_EQ(ask(R"({"cmd":"present_shot_seq","id":3})"),
              R"({"id":3,"ok":true,"seq":)" + std::to_string(seq) + R"(,"wrote":)" +
                  std::to_string(present_shot_ok()) + "}");

    EXPECT_EQ(ask(R"({"cmd":"turbo","id":4,"enabled":0})"), R"({"id":4,"ok":true,"enabled":0})");
    f = frame();
    EXPECT_TRUE(f.presented);
    ASSERT_EQ(f.paces.size(), 1u);
    EXPECT_DOUBLE_EQ(f.paces[0], period);
    EXPECT_EQ(ask(R"({"cmd":"present_shot_seq","id":5})"),
              R"({"id":5,"ok":true,"seq":)" + std::to_string(seq + 1) + R"(,"wrote":1})");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decode_own_png(dir / "shots_p.png", &w, &h, &rgb));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    for (const uint32_t at : {0u, (w * h / 2 + w / 2) * 3, (w * h - 1) * 3}) {
        EXPECT_EQ(rgb[at], 0x00) << at;
        EXPECT_EQ(rgb[at + 1], 0xF8) << at;
        EXPECT_EQ(rgb[at + 2], 0x00) << at;
    }
    // Headless, the request is refused and nothing is staged.
    g_headless = true;
    EXPECT_EQ(ask(R"({"cmd":"present_shot","id":6,"path":"h.png"})"),
              R"x({"id":6,"ok":false,"error":"present_shot unavailable (headless, or the Vulkan backend which has no present readback)"})x");
    g_headless = false;
    EXPECT_TRUE(frame().presented);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shots_p.png"});
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
