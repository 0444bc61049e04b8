// Machine bring-up, window sizing, gamepad mapping lines and the exit trace.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "host_session.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_net.h"
#include "brevian/savestate/psx_savestate.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/gpu/gpu.h"
#include "time_scale.h"

namespace {

using fixture::TempDir;

TEST(HostWindow, ClampWindowAspect) {
    struct Case {
        int req, num, den;
        bool bounds;
        int uw, uh, w, h;
    } cases[] = {
        {0, 4, 3, true, 1920, 1040, 1386, 1039},   // the usable height limits the width
        {500, 4, 3, true, 1920, 1040, 640, 480},   // raised to the 640 minimum
        {0, 4, 3, false, 0, 0, 1280, 960},         // no display bounds
        {300, 4, 3, false, 0, 0, 640, 480},        // no bounds, small request
        {4000, 4, 3, true, 1920, 1040, 1386, 1039},
        {1280, 16, 9, true, 1920, 1040, 1280, 720},
    };
    for (const Case& c : cases) {
        int w = c.req, h = 0;
        clamp_window_aspect_in(&w, &h, c.num, c.den, c.bounds, c.uw, c.uh);
        EXPECT_EQ(w, c.w) << "request " << c.req;
        EXPECT_EQ(h, c.h) << "request " << c.req;
    }
}

TEST(HostWindow, MappingPlatformAndRejectedLines) {
    const std::string here = SDL_GetPlatform();
    EXPECT_TRUE(mapping_platform_applies("0300,Pad,a:b0,"));
    EXPECT_TRUE(mapping_platform_applies("0300,Pad,a:b0,platform:" + here + ","));
    EXPECT_TRUE(mapping_platform_applies("0300,Pad,a:b0,platform:" + here));
    EXPECT_FALSE(mapping_platform_applies("0300,Pad,a:b0,platform:Windows,"));
    EXPECT_FALSE(mapping_platform_applies("0300,Pad,platform:" + here + "X,"));
    const std::string builtin = psx_builtin_gamepad_mapping();
    EXPECT_EQ(builtin.rfind("03000000d620000020a7000000000000,", 0), 0u);
    EXPECT_TRUE(mapping_platform_applies(builtin));

    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    TempDir t;
    const std::string db = (t / "db.txt").string();
    fixture::write_text(db, "# comment\n\n  030000005e040000e002000000000000,Pad A,a:b0,b:b1,platform:" + here +
                                "\r\nnot a mapping line\n030000005e040000e002000001000000,Pad B,a:b0,platform:Windows,\n"
                                "030000005e040000ea02000000000000,Pad C,a:b0,b:b1,\n");
    FILE* f = std::fopen(db.c_str(), "r");
    ASSERT_TRUE(f);
    testing::internal::CaptureStderr();
    const int n = psx_gamepad_mappings_from_stream(f, db.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(f);
    EXPECT_EQ(n, 2);  // Pad A and Pad C; the bad line and the other platform's are skipped
    EXPECT_NE(err.find("brevian: gamepad mapping rejected (" + db + " line 4)"), std::string::npos) << err;
    SDL_Quit();
}

// Runs python3 -m json.tool on the file.
bool valid_json(const std::string& path) {
    const std::string cmd = "python3 -m json.tool '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string slurp(const std::string& path) {
    const fixture::Bytes b = fixture::read_file(path);
    return std::string(b.begin(), b.end());
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(HostExitTrace, TailAndStack) {
    std::vector<uint8_t> rom(512 * 1024);
    memory_init_with_image(rom.data(), rom.size());
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 64; i++) {
        const uint32_t v = 0xAB000000u | i;
        std::memcpy(ram + 0x1FFE00 + 4 * i, &v, 4);
    }
    const uint32_t pad = 0x5C5C0001u;
    std::memcpy(memory_get_scratchpad_ptr() + 0x10, &pad, 4);

    struct Case {
        uint64_t seq;
        uint32_t sp;
        int tail;
    } cases[] = {{0, 0x801FFE42u, 0}, {5, 0x801FFE42u, 5}, {200, 0x801FFE42u, 128}};
    TempDir t;
    for (const Case& c : cases) {
        CPUState cpu{};
        cpu.pc = 0x80012340u;
        cpu.gpr[31] = 0x80010008u;
        cpu.gpr[29] = c.sp;
        g_fntrace_seq = c.seq;
        for (uint64_t s = 0; s < c.seq; s++) {
            FntraceEntry& e = g_fntrace_ring[s % PSX_FNTRACE_RING_SIZE];
            e = FntraceEntry{};
            e.frame = (uint32_t)s;
            e.target = 0x80020000u + (uint32_t)s * 4;
        }
        const std::string path = (t / ("trace" + std::to_string(c.seq) + ".json")).string();
        ASSERT_TRUE(write_exit_trace(path.c_str(), &cpu));
        ASSERT_TRUE(valid_json(path)) << path;
        const std::string text = slurp(path);
        EXPECT_EQ(text.rfind("{\n  \"final_pc\": \"0x80012340\",\n  \"final_ra\": \"0x80010008\",\n  \"final_sp\": "
                             "\"0x801FFE42\",\n  \"fntrace_seq\": " +
                                 std::to_string(c.seq) + ",\n  \"tail\": [\n",
                             0),
                  0u);
        EXPECT_EQ(count(text, "{\"seq\":"), c.tail);
        EXPECT_EQ(count(text, "{\"addr\":"), 40);
        if (c.seq == 200) {
            EXPECT_NE(text.find("    {\"seq\":72,\"frame\":72,\"target\":\"0x80020120\""), std::string::npos);
            EXPECT_NE(text.find("{\"seq\":199,"), std::string::npos);
            EXPECT_EQ(text.find("{\"seq\":71,"), std::string::npos);
        }
        // sp & ~3 is 0x801FFE40: the words from 0x801FFE00 to 0x801FFE9C.
        EXPECT_NE(text.find("    {\"addr\":\"0x801FFE00\",\"val\":\"0xAB000000\"},\n"), std::string::npos);
        EXPECT_NE(text.find("    {\"addr\":\"0x801FFE9C\",\"val\":\"0xAB000027\"}\n  ]\n}\n"), std::string::npos);
    }

    // Stacks in the scratchpad are read from it; the I/O window is never read.
    CPUState cpu{};
    cpu.gpr[29] = 0x1F800050u;
    g_fntrace_seq = 0;
    const std::string spad = (t / "spad.json").string();
    ASSERT_TRUE(write_exit_trace(spad.c_str(), &cpu));
    std::string text = slurp(spad);
    EXPECT_NE(text.find("{\"addr\":\"0x1F800010\",\"val\":\"0x5C5C0001\"}"), std::string::npos);
    cpu.gpr[29] = 0x1F801070u;  // I_STAT's neighbourhood
    ASSERT_TRUE(write_exit_trace(spad.c_str(), &cpu));
    text = slurp(spad);
    EXPECT_EQ(count(text, "\"val\":\"0x00000000\""), 40);
    ASSERT_TRUE(valid_json(spad));

    // A file that cannot be made leaves nothing behind.
    EXPECT_FALSE(write_exit_trace((t / "missing" / "x.json").c_str(), &cpu));
    g_fntrace_seq = 0;
}

// ---- bring-up against recording stand-ins ----

// The threads of this process with this name.
int threads_named(const std::string& name) {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r");
        if (!f) continue;
        char comm[64] = {};
        if (std::fgets(comm, sizeof comm, f)) n += std::string(comm) == name + "\n";
        std::fclose(f);
    }
    closedir(d);
    return n;
}

class HostBringUp : public ::testing::Test {
protected:
    void SetUp() override {
        bios = fs::path(BREVIAN_BIN_DIR) / "bios" / "openbios.bin";
        if (!fs::exists(bios)) GTEST_SKIP() << "no bundled BIOS image at " << bios;
        ASSERT_TRUE(validate_bios_for_launch(bios));
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        sv.memcard_dir = t.path / "cards";
        fs::create_directories(sv.memcard_dir);
        sv.game_entry_pc = 0x80010000u;
        // The debug server listens on a free port, never the default one.
        int err = 0, stage = 0;
        const int probe = psx_net_listen_loopback(0, 1, &err, &stage);
        ASSERT_GE(probe, 0);
        sv.debug_port = (uint16_t)psx_net_local_port(probe);
        psx_net_close(probe);
        net = PsxNetplayConfig{};
    }
    void TearDown() override {
        // The interrupt controller and the diagnostics (the heartbeat thread
        // among them) keep pointers into this test's CPU.
        psx_irq_set_cause_ptr(nullptr);
        debug_server_set_cpu(nullptr);
        unsetenv("PSX_LOAD_SLOT");
        g_headless = false;
    }
    int bring_up(const std::string& disc) {
        SessionInputs in;
        in.argv0 = "brevian";
        in.bios = bios;
        in.disc = disc;
        in.sv = &sv;
        in.net = &net;
        testing::internal::CaptureStdout();
        const int r = host_bring_up(in, &cpu);
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    void end_window() {
        shutdown_runtime();
        sw_present_shutdown();
        SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_Quit();
    }
    TempDir t;
    fs::path bios;
    StartupValues sv;
    PsxNetplayConfig net{};
    CPUState cpu{};
    std::string out;
};

TEST_F(HostBringUp, PalTimingBeforeTheWindowAndServicesOncePerProcess) {
    ASSERT_TRUE(fixture::run_mkdisc(t / "pal", {"--exe", std::string(BREVIAN_GUEST_DIR) + "/smoke.exe=SLES_000.01",
                                                "--boot", "SLES_000.01"}));
    g_headless = false;
    g_video_renderer = 0;  // the software presenter
    const int first_session = s_emu_session;
    ASSERT_EQ(bring_up((t / "pal.cue").string()), -1) << out;
    EXPECT_NE(out.find("brevian: disc region PAL (serial SLES-00001)\n"), std::string::npos) << out;
    // The panel probe after the window already paces to PAL's 50 Hz.
    EXPECT_EQ(interrupts_vblank_cycles(), 677376u);
    EXPECT_NE(out.find(" keeping 50.00 Hz pacing\n"), std::string::npos) << out;
    EXPECT_EQ(g_guest_frame_period_ms, 20.0);
    EXPECT_TRUE(sdl_window && sdl_renderer && sdl_texture && sdl_pixel_buf);
    EXPECT_EQ(g_logical_w, 640 * g_video_scale);
    EXPECT_EQ(cpu.pc, 0xBFC00000u);
    EXPECT_EQ(cpu.cop0[12], 0x00400000u);
    EXPECT_EQ(cpu.ld_which_t, 32);
    EXPECT_NE(out.find("brevian: bios_backend="), std::string::npos);
    EXPECT_NE(out.find("  image=OPENBIOS\n"), std::string::npos);
    end_window();
    const std::string listening = "debug server LISTENING on 127.0.0.1:" + std::to_string(sv.debug_port) + "\n";
    EXPECT_EQ(count(out, listening), first_session == 0 ? 1 : 0) << out;

    // A second session: NTSC again, no second debug server or heartbeat.
    g_headless = true;
    ASSERT_EQ(bring_up(""), -1) << out;
    EXPECT_EQ(interrupts_vblank_cycles(), 564480u);
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 59.94, 1e-9);
    EXPECT_EQ(out.find("debug server LISTENING"), std::string::npos) << out;
    EXPECT_EQ(threads_named("psx-heartbeat"), 1) << "one heartbeat for every session of the process";
    EXPECT_EQ(out.find("pacing"), std::string::npos) << out;  // headless: no window, no panel probe
    EXPECT_NE(out.find("brevian: headless frontend enabled\n"), std::string::npos);
}

TEST_F(HostBringUp, LoadSlotSwitch) {
    g_headless = true;
    struct Case {
        const char* value;
        const char* line;  // a line that must be printed, or null
        bool staged;
    } cases[] = {
        {"11", "brevian: PSX_LOAD_SLOT=11 staged\n", true},
        {"0", "brevian: PSX_LOAD_SLOT=0 staged\n", true},
        {"12", nullptr, false},
        {"-1", nullptr, false},
        {"abc", "brevian: PSX_LOAD_SLOT=abc ignored (not a slot number)\n", false},
        {"3x", "brevian: PSX_LOAD_SLOT=3x ignored (not a slot number)\n", false},
    };
    for (const Case& c : cases) {
        savestate_reset_for_tests();
        setenv("PSX_LOAD_SLOT", c.value, 1);
        ASSERT_EQ(bring_up(""), -1) << out;
        EXPECT_EQ(savestate_pending(), c.staged ? 1 : 0) << c.value;
        EXPECT_EQ(out.find("staged") != std::string::npos, c.staged) << out;
        if (c.line) EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // Slots live under the writable-state folder, per BIOS.
    EXPECT_EQ(std::string(savestate_dir()), sv.memcard_dir.string() + "/" + savestate_bios_token());
    EXPECT_NE(std::string(savestate_bios_token()), "");
    // No game entry PC: no save-state configuration at all.
    savestate_reset_for_tests();
    sv.game_entry_pc = 0;
    setenv("PSX_LOAD_SLOT", "3", 1);
    ASSERT_EQ(bring_up(""), -1);
    EXPECT_EQ(savestate_pending(), 0);
    unsetenv("PSX_LOAD_SLOT");
    savestate_reset_for_tests();
}

TEST_F(HostBringUp, PlayerDevicesAndPorts) {
    g_headless = true;
    sv.player_device[0] = "  GamePad ";
    sv.player_device[1] = " 03000000AbCd0000 ";
    sv.player_mode[0] = sv.player_mode[1] = 1;
    ASSERT_EQ(bring_up(""), -1);
    EXPECT_EQ(g_players[0].kind, 2);
    EXPECT_STREQ(g_players[0].guid, "");
    EXPECT_EQ(g_players[1].kind, 2);
    EXPECT_STREQ(g_players[1].guid, "03000000AbCd0000");
    sv.player_device[0] = "NONE";
    sv.player_device[1] = "keyboard";
    ASSERT_EQ(bring_up(""), -1);
    EXPECT_EQ(g_players[0].kind, 0);
    EXPECT_EQ(g_players[1].kind, 1);
    sv.player_device[0] = std::string(60, 'g');
    ASSERT_EQ(bring_up(""), -1);
    EXPECT_EQ(std::strlen(g_players[0].guid), 39u);
}

TEST_F(HostBringUp, UnmountableDiscEndsStartUp) {
    g_headless = true;
    fixture::write_text(t / "broken.cue", "FILE \"absent.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    testing::internal::CaptureStderr();
    const int r = bring_up((t / "broken.cue").string());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 1);
    EXPECT_NE(err.find("Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM drive could "
                       "not mount it"),
              std::string::npos)
        << err;
}

}  // namespace

// ---- the default test disc in a window ----

std::string s_tty;
void tty_collect(uint8_t c) {
    if (c != '\r' && s_tty.size() < (1u << 20)) s_tty.push_back((char)c);
}
int s_frames;
std::string s_shot;
int s_shot_after;  // the shot is taken by the present of the frame after this one
int s_quit_after;
void counting_frame() {
    sdl_vblank_present();
    ++s_frames;
    if (s_frames == s_shot_after) {
        EXPECT_EQ(present_shot_request(s_shot.c_str()), 1);
    }
    if (s_frames == s_quit_after) psx_request_tcp_quit();
}

// The RGB pixels of a PNG (8-bit RGB, filter 0 rows).
bool read_png(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    const fixture::Bytes d = fixture::read_file(path);
    if (d.size() < 33 || std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8)) return false;
    auto be32 = [&](size_t p) { return (uint32_t)d[p] << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3]; };
    *w = be32(16);
    *h = be32(20);
    std::vector<uint8_t> z;
    for (size_t p = 8; p + 12 <= d.size();) {
        const uint32_t len = be32(p);
        if (!std::memcmp(&d[p + 4], "IDAT", 4)) z.insert(z.end(), d.begin() + p + 8, d.begin() + p + 8 + len);
        p += 12 + len;
    }
    std::vector<uint8_t> raw((size_t)*h * (1 + 3 * *w));
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, z.data(), z.size()) != Z_OK || n != raw.size()) return false;
    rgb->clear();
    for (uint32_t y = 0; y < *h; y++) {
        if (raw[(size_t)y * (1 + 3 * *w)] != 0) return false;
        rgb->insert(rgb->end(), raw.begin() + y * (1 + 3 * *w) + 1, raw.begin() + (y + 1) * (1 + 3 * *w));
    }
    return true;
}

// The committed table of host_demo's points and colours (tests/host/demo/
// scene.tsv, which the headless debug-port run checks as well). The shot
// holds the display at `scale` window pixels a display pixel; `off` picks
// the pixel inside each such block.
void expect_demo_scene(const std::vector<uint8_t>& rgb, uint32_t w, int scale, int off) {
    FILE* f = std::fopen(BREVIAN_DEMO_SCENE, "r");
    ASSERT_NE(f, nullptr) << BREVIAN_DEMO_SCENE;
    char line[256];
    int points = 0;
    while (std::fgets(line, sizeof line, f)) {
        int x, y, r, g, b, used = 0;
        if (line[0] == '#' || std::sscanf(line, "%d\t%d\t%d\t%d\t%d\t%n", &x, &y, &r, &g, &b, &used) != 5) continue;
        std::string what = line + used;
        while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
        const size_t at = ((size_t)(scale * y + off) * w + scale * x + off) * 3;
        ASSERT_LT(at + 2, rgb.size()) << what;
        EXPECT_NEAR(rgb[at], r, 12) << what;
        EXPECT_NEAR(rgb[at + 1], g, 12) << what;
        EXPECT_NEAR(rgb[at + 2], b, 12) << what;
        points++;
    }
    std::fclose(f);
    EXPECT_GE(points, 7);
}

// A BIOS without a service the program calls ends the process, so the
// product is asked first: the lines of a headless run up to its 60th frame
// when one is missing, else empty.
std::string demo_bios_gap(const fs::path& dir, const fs::path& disc) {
    const std::string probe = (dir / "probe.txt").string();
    const std::string cmd = "cd '" + dir.string() + "' && timeout -s TERM " + std::to_string((int)std::ceil(scaled_seconds(30))) + " '" BREVIAN_BIN_DIR
                            "/brevian' --headless --disc '" + disc.string() + "' --memcard-dir '" +
                            (dir / "cards").string() + "' 2>&1 | grep -m1 -e 'host_demo: frame 60' -e ' is not available' >'" +
                            probe + "'";
    if (std::system(cmd.c_str()) < 0) return "cannot run the product";
    const std::string text = slurp(probe);
    return text.find(" is not available") != std::string::npos ? text : std::string();
}

fs::path demo_disc() { return fs::path(BREVIAN_BIN_DIR).parent_path() / "discs" / "host_demo.cue"; }

TEST_F(HostBringUp, DemoDiscWindowedShot) {
    const fs::path disc = demo_disc();
    ASSERT_TRUE(fs::exists(disc)) << disc;
    g_headless = false;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    sv.game_entry_pc = 0;  // no title profile: the disc's program runs interpreted
    ASSERT_EQ(bring_up(disc.string()), -1) << out;
    s_shot = (t / "shot.png").string();
    const std::string gap = demo_bios_gap(t.path, disc);
    if (!gap.empty()) GTEST_SKIP() << "the BIOS lacks a service host_demo calls:\n" << gap;
    s_tty.clear();
    s_frames = 0;
    s_shot_after = 700;
    s_quit_after = 703;
    gpu_set_vblank_callback(counting_frame);
    memory_set_tty_sink(tty_collect);
    psx_scheduler_run(&cpu);
    memory_set_tty_sink(nullptr);
    end_window();
    const std::string& tty = s_tty;
    EXPECT_GE(s_frames, 703);
    EXPECT_NE(tty.find("host_demo: frame 60\n"), std::string::npos) << tty;
    EXPECT_EQ(tty.find("host_demo: cannot"), std::string::npos) << tty;
    EXPECT_EQ(tty.find("host_demo: TEX.TIM"), std::string::npos) << tty;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png(s_shot, &w, &h, &rgb)) << s_shot;
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 480u);
    // Each display pixel is 2 x 2 window pixels: the lower right one of each.
    expect_demo_scene(rgb, w, 2, 1);
}

void no_pacing(double) {}

// Headless bring-up, then the host frame of a 320 x 240 window for 600
// frames, unpaced, with SDL's software renderer: the shot of the 600th
// present is the display pixel for pixel.
TEST_F(HostBringUp, DemoDiscShotAtDisplaySize) {
    const fs::path disc = demo_disc();
    ASSERT_TRUE(fs::exists(disc)) << disc;
    g_headless = true;
    g_video_renderer = 0;
    g_video_scale = 1;
    sv.game_entry_pc = 0;
    ASSERT_EQ(bring_up(disc.string()), -1) << out;
    const std::string gap = demo_bios_gap(t.path, disc);
    if (!gap.empty()) GTEST_SKIP() << "the BIOS lacks a service host_demo calls:\n" << gap;

    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_OVERRIDE);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    sdl_window = SDL_CreateWindow("host_demo", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    g_headless = false;
    HostFrameSources src{};
    src.pacer_wait = no_pacing;
    host_frame_set_sources_for_tests(&src);
    host_frame_trace_reset();

    s_shot = (t / "shot.png").string();
    s_tty.clear();
    s_frames = 0;
    s_shot_after = 599;
    s_quit_after = 600;
    const int seq = present_shot_seq();
    gpu_set_vblank_callback(counting_frame);
    memory_set_tty_sink(tty_collect);
    psx_scheduler_run(&cpu);
    memory_set_tty_sink(nullptr);
    const HostFrameTrace trace = host_frame_trace();
    host_frame_set_sources_for_tests(nullptr);
    end_window();
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);

    EXPECT_GE(s_frames, 600);
    // Every frame is shown but those of the boot with the display off.
    EXPECT_GE(trace.frames, 600u);
    EXPECT_GE(trace.presents, 580u);
    EXPECT_NE(s_tty.find("host_demo: frame 540\n"), std::string::npos) << s_tty;
    EXPECT_EQ(s_tty.find("host_demo: TEX.TIM"), std::string::npos) << s_tty;
    ASSERT_EQ(present_shot_seq(), seq + 1);
    ASSERT_EQ(present_shot_ok(), 1);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png(s_shot, &w, &h, &rgb)) << s_shot;
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    expect_demo_scene(rgb, w, 1, 0);
}

// A save, then a load some frames later, on the running test disc through
// the host's save-state slots: the machine at each of the first vertical
// blanks after the load is the machine at the same blank after the save
// (RAM, scratchpad, VRAM and the CPU's registers).
CPUState* s_ss_cpu;
int s_ss_phase;  // 0 running, 1 save asked, 2 saved, 3 load asked, 4 loaded
int s_ss_since;  // frames since the last change of phase
std::vector<uint64_t> s_after_save, s_after_load;
uint64_t s_before_load;
constexpr int kSsFrames = 4;

uint64_t machine_digest(const CPUState& c) {
    uint64_t h = psx_fnv1a64(memory_get_ram_ptr(), 2u << 20);
    h = psx_fnv1a64_update(h, memory_get_scratchpad_ptr(), 1024);
    h = psx_fnv1a64_update(h, gpu_get_vram(), gpu_get_vram_bytes());
    h = psx_fnv1a64_update(h, c.gpr, sizeof c.gpr);
    h = psx_fnv1a64_update(h, &c.hi, sizeof c.hi);
    h = psx_fnv1a64_update(h, &c.lo, sizeof c.lo);
    return psx_fnv1a64_update(h, c.cop0, sizeof c.cop0);
}

void savestate_frame() {
    sdl_vblank_present();
    ++s_frames;
    ++s_ss_since;
    auto next = [](int phase) {
        s_ss_phase = phase;
        s_ss_since = 0;
    };
    switch (s_ss_phase) {
    case 0:
        if (s_frames == 300) {
            EXPECT_EQ(savestate_request_save(0), 1);
            next(1);
        }
        break;
    case 1:
        if (!savestate_pending()) next(2);
        break;
    case 3:
        if (!savestate_pending()) next(4);
        break;
    default:
        break;
    }
    if (s_ss_phase == 2 && (int)s_after_save.size() < kSsFrames) s_after_save.push_back(machine_digest(*s_ss_cpu));
    if (s_ss_phase == 4 && (int)s_after_load.size() < kSsFrames) s_after_load.push_back(machine_digest(*s_ss_cpu));
    if (s_ss_phase == 2 && s_ss_since == 30) {
        s_before_load = machine_digest(*s_ss_cpu);
        EXPECT_EQ(savestate_request_load(0), 1);
        next(3);
    }
    const bool done = s_ss_phase == 4 && (int)s_after_load.size() == kSsFrames;
    if (done || s_frames == 1200 || (s_ss_since > 120 && (s_ss_phase == 1 || s_ss_phase == 3))) psx_request_tcp_quit();
}

TEST_F(HostBringUp, DemoDiscSaveThenLoadComesBack) {
    const fs::path disc = demo_disc();
    ASSERT_TRUE(fs::exists(disc)) << disc;
    g_headless = true;
    g_video_renderer = 0;
    sv.game_entry_pc = 0;  // no title profile: the disc's program runs interpreted
    savestate_reset_for_tests();
    ASSERT_EQ(bring_up(disc.string()), -1) << out;
    const std::string gap = demo_bios_gap(t.path, disc);
    if (!gap.empty()) GTEST_SKIP() << "the BIOS lacks a service host_demo calls:\n" << gap;
    // Bring-up configures the slots for a title profile's program; this one
    // has none, so the slots are set up as a profile with host_demo's entry
    // would have them.
    savestate_configure(sv.memcard_dir.c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
    s_ss_cpu = &cpu;
    s_ss_phase = 0;
    s_ss_since = 0;
    s_after_save.clear();
    s_after_load.clear();
    s_frames = 0;
    s_tty.clear();
    gpu_set_vblank_callback(savestate_frame);
    memory_set_tty_sink(tty_collect);
    testing::internal::CaptureStdout();
    psx_scheduler_run(&cpu);
    const std::string log = testing::internal::GetCapturedStdout();
    memory_set_tty_sink(nullptr);
    shutdown_runtime();
    s_ss_cpu = nullptr;

    ASSERT_EQ(s_ss_phase, 4) << log;
    EXPECT_NE(log.find("savestate: SAVED slot 0 @ pc=0x"), std::string::npos) << log;
    EXPECT_NE(log.find("savestate: LOADED slot 0 -> resuming pc=0x"), std::string::npos) << log;
    ASSERT_EQ(s_after_save.size(), (size_t)kSsFrames);
    EXPECT_EQ(s_after_load, s_after_save);
    // The machine moved on between the save and the load, and from frame
    // to frame: equal digests are not the same picture over and over.
    EXPECT_NE(s_before_load, s_after_save[0]);
    EXPECT_NE(s_after_save[0], s_after_save[kSsFrames - 1]);
    EXPECT_NE(s_tty.find("host_demo: frame 60\n"), std::string::npos) << s_tty;
    savestate_reset_for_tests();
}
