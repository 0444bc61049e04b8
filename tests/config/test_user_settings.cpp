// settings.toml: what each value rule accepts, the notes for what it passes
// over, the writer's exact layout, round trips and a failed save.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "config_fixture.h"
#include "tool_run.h"

using namespace cfgtest;
using BrevianV4::UserSettings;

namespace {

UserSettings load_text(const Scratch& s, const std::string& text, fs::path* where = nullptr) {
    const fs::path p = s.write("settings.toml", text);
    if (where) *where = p;
    return BrevianV4::load_user_settings(p);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string joined(const std::vector<std::string>& notes) {
    std::string s;
    for (const std::string& n : notes) s += n + "\n";
    return s;
}

// Makes every write above `bytes` fail (EFBIG) for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace

TEST(UserSettings, ValueRules) {
    struct Case {
        const char* name;
        std::string toml;
        std::function<void(const UserSettings&)> check;
    };
    const std::vector<Case> cases = {
        {"one syntax error: defaults, also for the keys before it", "[video]\nwindow_width = 1920\n[audio\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.parse_error);
             EXPECT_FALSE(u.has_window_width);
             EXPECT_EQ(u.window_width, 1280);
         }},
        {"scanline_strength integer passed over", "[video]\nscanline_strength = 1\n",
         [](const UserSettings& u) {
             EXPECT_FALSE(u.has_scanline_strength);
             EXPECT_EQ(u.scanline_strength, 0.5);
         }},
        {"scanline_strength clamped above", "[video]\nscanline_strength = 1.5\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_scanline_strength);
             EXPECT_EQ(u.scanline_strength, 1.0);
         }},
        {"scanline_strength clamped below", "[video]\nscanline_strength = -0.2\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_scanline_strength);
             EXPECT_EQ(u.scanline_strength, 0.0);
         }},
        {"window_width 3840 taken", "[video]\nwindow_width = 3840\n",
         [](const UserSettings& u) { EXPECT_TRUE(u.has_window_width && u.window_width == 3840); }},
        {"window_width 3841 passed over", "[video]\nwindow_width = 3841\n",
         [](const UserSettings& u) { EXPECT_TRUE(!u.has_window_width && u.window_width == 1280); }},
        {"window_width float passed over", "[video]\nwindow_width = 1920.0\n",
         [](const UserSettings& u) { EXPECT_FALSE(u.has_window_width); }},
        {"fullscreen 7 gives 0, flagged", "[video]\nfullscreen = 7\n",
         [](const UserSettings& u) { EXPECT_TRUE(u.has_fullscreen && u.fullscreen == 0); }},
        {"fullscreen true gives borderless", "[video]\nfullscreen = true\n",
         [](const UserSettings& u) { EXPECT_TRUE(u.has_fullscreen && u.fullscreen == 1); }},
        {"fullscreen 2 kept", "[video]\nfullscreen = 2\n",
         [](const UserSettings& u) { EXPECT_TRUE(u.has_fullscreen && u.fullscreen == 2); }},
        {"rewind steps, the smaller winning a tie",
         "[video]\nrewind_depth = 75\nrewind_interval = 6\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_rewind_depth && u.rewind_depth == 50);
             EXPECT_TRUE(u.has_rewind_interval && u.rewind_interval == 4);
         }},
        {"rewind steps past a tie", "[video]\nrewind_depth = 76\nrewind_interval = 10\n",
         [](const UserSettings& u) {
             EXPECT_EQ(u.rewind_depth, 100);
             EXPECT_EQ(u.rewind_interval, 8);
         }},
        {"rewind steps at the ends", "[video]\nrewind_depth = -9223372036854775808\nrewind_interval = 14\n",
         [](const UserSettings& u) {
             EXPECT_EQ(u.rewind_depth, 50);
             EXPECT_EQ(u.rewind_interval, 15);
         }},
        {"selected below 1", "[disc]\nselected = -3\n",
         [](const UserSettings& u) { EXPECT_TRUE(u.has_disc_index && u.disc_index == 1); }},
        {"frequency 22050 passed over, spu_hq read", "[audio]\nfrequency = 22050\nspu_hq = true\n",
         [](const UserSettings& u) {
             EXPECT_FALSE(u.has_audio_freq);
             EXPECT_TRUE(u.has_spu_hq && u.spu_hq);
         }},
        {"frequency 32040", "[audio]\nfrequency = 32040\n",
         [](const UserSettings& u) { EXPECT_TRUE(u.has_audio_freq && u.audio_freq == 32040); }},
        {"frame_interpolation_fps 60 passed over", "[video]\nframe_interpolation_fps = 60\n",
         [](const UserSettings& u) { EXPECT_FALSE(u.has_frame_interpolation_fps); }},
        {"frame_interpolation_fps 144", "[video]\nframe_interpolation_fps = 144\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_frame_interpolation_fps && u.frame_interpolation_fps == 144);
         }},
        {"timing mode lowered; extra_early range", "[zoravin_timing]\nmode = \"EASY\"\nextra_early = 61\nextra_late = 60\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_zoravin_timing_mode && u.zoravin_timing_mode == "easy");
             EXPECT_FALSE(u.has_zoravin_timing_extra_early);
             EXPECT_TRUE(u.has_zoravin_timing_extra_late && u.zoravin_timing_extra_late == 60);
         }},
        {"timing mode outside the six", "[zoravin_timing]\nmode = \"hard\"\n",
         [](const UserSettings& u) { EXPECT_TRUE(!u.has_zoravin_timing_mode && u.zoravin_timing_mode == "stock"); }},
        {"pad modes: hybrid is analog, pN_mode read after pN_analog",
         "[controller]\np1_analog = false\np1_mode = \"analog\"\np2_mode = \"Hybrid\"\np3_analog = false\n"
         "p4_mode = \"DIGITAL\"\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_p_mode[0] && u.p_mode[0] == BrevianV4::PAD_MODE_ANALOG);
             EXPECT_TRUE(u.has_p_mode[1] && u.p_mode[1] == BrevianV4::PAD_MODE_ANALOG);
             EXPECT_TRUE(u.has_p_mode[2] && u.p_mode[2] == BrevianV4::PAD_MODE_DIGITAL);
             EXPECT_TRUE(u.has_p_mode[3] && u.p_mode[3] == BrevianV4::PAD_MODE_DIGITAL);
             EXPECT_FALSE(u.has_p_mode[4]);
         }},
        {"deadzone copied into players without their own",
         "[controller]\ndeadzone = 4000\np2_deadzone = 100\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_deadzone && u.deadzone == 4000);
             for (int i = 0; i < 5; i++) {
                 EXPECT_TRUE(u.has_p_deadzone[i]) << i;
                 EXPECT_EQ(u.p_deadzone[i], i == 1 ? 100 : 4000) << i;
             }
         }},
        {"empty strings passed over", "[netplay]\nplayer_name = \"\"\nlobby_url = \"l\"\n[bios]\npath = \"\"\n",
         [](const UserSettings& u) {
             EXPECT_FALSE(u.has_netplay_player_name);
             EXPECT_TRUE(u.has_netplay_lobby_url && u.netplay_lobby_url == "l");
             EXPECT_FALSE(u.has_bios_path);
         }},
        {"words", "[video]\nrenderer = \"vulkan\"\nvsync = \"adaptive\"\ncrt_filter = \"trinitron\"\n"
                  "fmv_filter = \"Sharp\"\naspect_ratio = \"16:9\"\nturbo_loads = true\n",
         [](const UserSettings& u) {
             EXPECT_TRUE(u.has_renderer && u.renderer == 2);
             EXPECT_TRUE(u.has_vsync && u.vsync == -1);
             EXPECT_TRUE(u.has_screen_kind && u.screen_kind == 3);
             EXPECT_FALSE(u.has_fmv_filter);  // words are case-sensitive
             EXPECT_TRUE(u.has_aspect_ratio && u.aspect_num == 16 && u.aspect_den == 9);
             EXPECT_TRUE(u.has_turbo_loads && u.turbo_loads);
         }},
        {"a table name holding a value is passed over, the rest is read", "video = 1\n[audio]\nfrequency = 48000\n",
         [](const UserSettings& u) {
             EXPECT_FALSE(u.parse_error);
             EXPECT_TRUE(u.has_audio_freq && u.audio_freq == 48000);
         }},
    };
    Scratch s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(load_text(s, c.toml));
    }
}

TEST(UserSettings, MissingFileGivesDefaultsWithoutNotes) {
    Scratch s;
    const UserSettings u = BrevianV4::load_user_settings(s.dir() / "none.toml");
    EXPECT_FALSE(u.parse_error);
    EXPECT_TRUE(u.notes.empty());
    EXPECT_FALSE(u.has_renderer || u.has_p_device[0] || u.has_deadzone);
    EXPECT_EQ(u.p_device[0], "keyboard");
    EXPECT_EQ(u.p_device[4], "none");
    EXPECT_TRUE(BrevianV4::load_user_settings("").notes.empty());
}

TEST(UserSettings, NotesNameFileTableKeyAndReason) {
    struct Case {
        std::string toml;
        std::string notes;  // "@" is the file; a trailing "*" matches a prefix
    };
    const std::vector<Case> cases = {
        {"[video]\nwindow_width = 5000\n", "@: [video] window_width = 5000 is outside 640..3840; ignored\n"},
        {"[video]\nscanline_strength = 1\n", "@: [video] scanline_strength = 1 is not a float (such as 0.5); ignored\n"},
        {"[video]\nscanline_strength = 2.5\n", "@: [video] scanline_strength = 2.5 is outside 0.0..1.0; 1.0 used\n"},
        {"[video]\nrenderer = \"dx\"\n", "@: [video] renderer = \"dx\" is not one of software, opengl, vulkan; ignored\n"},
        {"[video]\nraster = \"exact\"\n", "@: [video] raster = \"exact\" is not one of spec, console; ignored\n"},
        {"[video]\nantialiasing = \"yes\"\n",
         "@: [video] antialiasing = \"yes\" is not a boolean (true or false); ignored\n"},
        {"[video]\nfullscreen = 7\n", "@: [video] fullscreen = 7 is not 0, 1 or 2; 0 (windowed) used\n"},
        {"[video]\nfullscreen = \"on\"\n", "@: [video] fullscreen = \"on\" is neither an integer nor a boolean; ignored\n"},
        {"[video]\nrewind_depth = 75\n",
         "@: [video] rewind_depth = 75 is not one of 50, 100, 150, 200; the nearest, 50, used\n"},
        {"[video]\nframe_interpolation_fps = 60\n",
         "@: [video] frame_interpolation_fps = 60 is neither 0 nor at least 90; ignored\n"},
        {"[video]\naspect_ratio = \"3:4\"\n", "@: [video] aspect_ratio = \"3:4\" is not W:H between 4:3 and 32:9; ignored\n"},
        {"[audio]\nfrequency = 22050\n", "@: [audio] frequency = 22050 is not one of 32000, 32040, 44100, 48000; ignored\n"},
        {"[disc]\nselected = 0\n", "@: [disc] selected = 0 is below 1; 1 used\n"},
        {"[netplay]\nplayer_name = \"\"\n", "@: [netplay] player_name = \"\" is empty; ignored\n"},
        {"[controller]\np3_mode = \"turbo\"\n", "@: [controller] p3_mode = \"turbo\" is not analog, digital or hybrid; analog used\n"},
        {"[zoravin_timing]\nmode = \"hard\"\n",
         "@: [zoravin_timing] mode = \"hard\" is not one of off, easy, stock, medium, custom, permissive; ignored\n"},
        {"[video]\nzoom = 2\nrenderer = \"opengl\"\n[video.sub]\n",
         "@: [video] sub is not a setting; ignored, and dropped at the next save\n"
         "@: [video] zoom is not a setting; ignored, and dropped at the next save\n"},
        {"top = 1\n[extra]\nx = 1\n",
         "@: [extra] is not a setting; ignored, and dropped at the next save\n"
         "@: top is not a setting; ignored, and dropped at the next save\n"},
        {"video = 1\n", "@: video = 1 is not a table; ignored, and dropped at the next save\n"},
        {"[video\n", "@: not valid TOML; every setting is at its default: [error] *"},
        // Control bytes the notes quote are written as \xNN.
        {"[vid\x1b[2Jeo]\n", "@: not valid TOML; every setting is at its default: [error] *"},
        {"[\"\\u001b[31m\"]\nx = 1\n", "@: [\\x1b[31m] is not a setting; ignored, and dropped at the next save\n"},
        // A file the writer wrote gives no note.
        {"[video]\nrenderer          = \"software\"\nscanline_strength = 1.0\n\n[controller]\np1_mode   = \"hybrid\"\n"
         "deadzone  = 2000\n",
         ""},
    };
    Scratch s;
    for (const Case& c : cases) {
        fs::path p;
        const UserSettings u = load_text(s, c.toml, &p);
        const std::string got = joined(u.notes), want = with_path(c.notes, p);
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << c.toml;
        else
            EXPECT_EQ(got, want) << c.toml;
        for (unsigned char ch : got) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7F)) << got;
    }
}

// A path that is no regular file within the limit is a read error, never a
// syntax error (that one is kept for regular files that are not TOML).
TEST(UserSettings, FilesThatAreNotReadSetReadError) {
    Scratch s;
    fs::create_directories(s.dir() / "folder.toml");
    const fs::path big = s.write("big.toml", "");
    fs::resize_file(big, (1u << 20) + 1);
    ASSERT_EQ(mkfifo((s.dir() / "fifo.toml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", s.dir() / "zero.toml");
    fs::create_symlink("loop.toml", s.dir() / "loop.toml");
    for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
             {"folder.toml", "not a regular file"}, {"big.toml", "too large (1048577 bytes; the limit is 1048576 bytes)"},
             {"fifo.toml", "not a regular file"}, {"zero.toml", "not a regular file"},
             {"loop.toml", "Too many levels of symbolic links"}}) {
        const fs::path p = s.dir() / name;
        const UserSettings u = BrevianV4::load_user_settings(p);
        EXPECT_TRUE(u.read_error) << name;
        EXPECT_FALSE(u.parse_error) << name;
        EXPECT_EQ(joined(u.notes),
                  p.string() + ": " + why + "; the file was not read and every setting is at its default\n");
    }
}

// Every configuration reader parses through the nesting and line guard, so a
// hostile file is refused instead of overflowing the parser's stack.
TEST(ConfigGuard, DeepNestingIsRefusedByEveryReader) {
    Scratch s;
    const std::string deep = "x = " + std::string(20000, '[') + std::string(20000, ']') + "\n";
    const std::string deep_settings = "[video]\n" + deep;
    const UserSettings u = load_text(s, deep_settings);
    EXPECT_TRUE(u.parse_error);
    EXPECT_NE(joined(u.notes).find("settings.toml:2:"), std::string::npos) << joined(u.notes);

    const fs::path game = s.write("game.toml", "[controller]\n" + deep);
    const std::string before = read_all(game);
    std::string upsert_err;
    EXPECT_FALSE(BrevianV4::upsert_game_toml_controller_bool(game, "multitap_analog", true, upsert_err));
    EXPECT_EQ(read_all(game), before);

    const fs::path bios = s.write("bios.toml", deep);
    EXPECT_THROW(BrevianV4::load_bios_config(bios), std::runtime_error);
    const fs::path opts = s.write("game_options.toml", deep);
    EXPECT_THROW(BrevianV4::load_game_options(opts), std::runtime_error);
}

TEST(UserSettings, WriterLayout) {
    Scratch s;
    const fs::path p = s.dir() / "sub" / "dir" / "settings.toml";  // folders are made
    UserSettings u;
    ASSERT_TRUE(BrevianV4::save_user_settings(p, u));
    EXPECT_EQ(read_all(p),
              "# brevian user settings - written by the launcher. Safe to hand-edit.\n"
              "# Overrides the bundled game.toml; the command line overrides this file.\n\n[video]\n\n[audio]\n");

    // Every flag set: the whole layout.
    u.has_renderer = u.has_supersampling = u.has_window_width = u.has_antialiasing = u.has_texture_filter = true;
    u.has_fmv_filter = u.has_geometry_correction = u.has_perspective_texturing = u.has_screen_kind = true;
    u.has_scanlines = u.has_scanline_strength = u.has_auto_skip_fmv = u.has_turbo_loads = u.has_fast_boot = true;
    u.has_bios_hle = u.has_fullscreen = u.has_low_latency_input = u.has_vsync = u.has_frame_interpolation = true;
    u.has_frame_interpolation_fps = u.has_skip_launcher = u.has_netplay_player_name = u.has_netplay_lobby_url = true;
    u.has_aspect_ratio = u.has_adaptive_view = u.has_rewind = u.has_rewind_depth = u.has_rewind_interval = true;
    u.has_hotkey_pad_rewind = u.has_hotkey_pad_save_state_menu = u.has_hotkey_pad_fast_forward = true;
    u.has_hotkey_pad_fast_forward_toggle = u.has_spu_hq = u.has_audio_freq = u.has_bios_path = true;
    u.has_disc_path = u.has_disc_index = u.has_memcard_dir = u.has_memcard1_path = u.has_memcard2_path = true;
    u.has_memcard1_enabled = u.has_memcard2_enabled = u.has_deadzone = u.has_multitap_enabled = true;
    u.has_multitap_analog = u.has_language = u.has_zoravin_timing_mode = u.has_zoravin_timing_extra_early = true;
    u.has_zoravin_timing_extra_late = true;
    u.renderer = 0;
    u.texture_filter = 1;
    u.has_raster = true;
    u.raster = 1;
    u.fmv_filter = 9;
    u.screen_kind = 2;
    u.scanline_strength = 0.25;
    u.turbo_loads = true;
    u.vsync = 0;
    u.fullscreen = 2;
    u.frame_interpolation_fps = 120;
    u.netplay_player_name = "a\"b\\c\td\x01";
    u.netplay_lobby_url = "ws://l";
    u.aspect_num = 21;
    u.aspect_den = 9;
    u.bios_path = "C:\\Games\\bios.bin";
    u.disc_path = "/d/disc.cue";
    u.disc_index = 2;
    u.memcard_dir = "cards";
    u.memcard1_path = "D:\\cards\\c1.mcd";
    u.memcard2_path = "c2.mcd";
    u.memcard2_enabled = false;
    for (int i = 0; i < 5; i++) u.has_p_device[i] = u.has_p_mode[i] = u.has_p_deadzone[i] = true;
    u.p_device[1] = "Xbox Controller";
    u.p_mode[1] = BrevianV4::PAD_MODE_DIGITAL;
    u.p_deadzone[0] = 2500;
    u.p_deadzone[4] = 123;
    u.deadzone = 3000;  // player 1's value is written
    u.language = "ja";
    u.zoravin_timing_mode = "custom";
    u.zoravin_timing_extra_early = 5;
    ASSERT_TRUE(BrevianV4::save_user_settings(p, u));
    const std::string full =
        "# brevian user settings - written by the launcher. Safe to hand-edit.\n"
        "# Overrides the bundled game.toml; the command line overrides this file.\n"
        "\n"
        "[video]\n"
        "renderer          = \"software\"\n"
        "supersampling     = 1\n"
        "window_width      = 1280\n"
        "antialiasing      = true\n"
        "texture_filtering = \"bilinear\"\n"
        "raster            = \"console\"\n"
        "fmv_filter        = \"bicubic\"\n"
        "geometry_correction   = false\n"
        "perspective_texturing = false\n"
        "crt_filter        = \"composite\"\n"
        "scanlines         = false\n"
        "scanline_strength = 0.25\n"
        "auto_skip_fmv     = false\n"
        "fast_boot         = false\n"
        "bios_hle          = false\n"
        "fullscreen        = 2\n"
        "low_latency_input = true\n"
        "vsync             = \"immediate\"\n"
        "frame_interpolation = false\n"
        "frame_interpolation_fps = 120\n"
        "aspect_ratio      = \"21:9\"\n"
        "adaptive_view     = false\n"
        "rewind            = false\n"
        "rewind_depth      = 50\n"
        "rewind_interval   = 15\n"
        "\n"
        "[audio]\n"
        "frequency = 44100\n"
        "spu_hq = false\n"
        "\n"
        "[hotkeys]\n"
        "rewind_pad = 1272\n"
        "save_state_menu_pad = 2040\n"
        "fast_forward_pad = 1528\n"
        "fast_forward_toggle_pad = 0\n"
        "\n"
        "[launcher]\n"
        "skip_launcher = false\n"
        "\n"
        "[netplay]\n"
        "player_name = \"a\\\"b\\\\c\\td\\u0001\"\n"
        "lobby_url = \"ws://l\"\n"
        "\n"
        "[bios]\n"
        "path = \"C:/Games/bios.bin\"\n"
        "\n"
        "[disc]\n"
        "path = \"/d/disc.cue\"\n"
        "selected = 2\n"
        "\n"
        "[memcard]\n"
        "dir     = \"cards\"\n"
        "card1   = \"D:/cards/c1.mcd\"\n"
        "card2   = \"c2.mcd\"\n"
        "enable1 = true\n"
        "enable2 = false\n"
        "\n"
        "[controller]\n"
        "p1_device = \"keyboard\"\n"
        "p1_mode   = \"analog\"\n"
        "p1_deadzone = 2500\n"
        "p2_device = \"Xbox Controller\"\n"
        "p2_mode   = \"digital\"\n"
        "p2_deadzone = 3277\n"
        "p3_device = \"none\"\n"
        "p3_mode   = \"analog\"\n"
        "p3_deadzone = 3277\n"
        "p4_device = \"none\"\n"
        "p4_mode   = \"analog\"\n"
        "p4_deadzone = 3277\n"
        "p5_device = \"none\"\n"
        "p5_mode   = \"analog\"\n"
        "p5_deadzone = 123\n"
        "multitap  = true\n"
        "multitap_analog = true\n"
        "deadzone  = 2500\n"
        "\n"
        "[localization]\n"
        "language = \"ja\"\n"
        "\n"
        "[zoravin_timing]\n"
        "mode = \"custom\"\n"
        "extra_early = 5\n"
        "extra_late = 0\n";
    EXPECT_EQ(read_all(p), full);

    // Loaded and saved again: the same bytes (turbo_loads is never written).
    const UserSettings back = BrevianV4::load_user_settings(p);
    EXPECT_EQ(joined(back.notes), "");
    EXPECT_EQ(back.netplay_player_name, u.netplay_player_name);
    EXPECT_EQ(back.bios_path, fs::path("C:/Games/bios.bin"));
    EXPECT_FALSE(back.has_turbo_loads);
    ASSERT_TRUE(BrevianV4::save_user_settings(p, back));
    EXPECT_EQ(read_all(p), full);
}

TEST(UserSettings, RoundTrips) {
    Scratch s;
    const fs::path p = s.dir() / "settings.toml";
    UserSettings u;
    u.has_netplay_player_name = true;
    u.netplay_player_name = "Ann \"Ace\" O'Neil";
    u.has_scanline_strength = true;
    u.scanline_strength = 1.0;
    u.has_p_deadzone[0] = true;
    u.p_deadzone[0] = 2000;
    u.has_deadzone = true;
    u.deadzone = 3000;
    ASSERT_TRUE(BrevianV4::save_user_settings(p, u));
    const std::string text = read_all(p);
    EXPECT_NE(text.find("\nscanline_strength = 1.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\np1_deadzone = 2000\ndeadzone  = 2000\n"), std::string::npos) << text;
    const UserSettings back = BrevianV4::load_user_settings(p);
    EXPECT_TRUE(back.has_netplay_player_name);
    EXPECT_EQ(back.netplay_player_name, u.netplay_player_name);
    EXPECT_TRUE(back.has_scanline_strength);
    EXPECT_EQ(back.scanline_strength, 1.0);
    EXPECT_EQ(back.p_deadzone[0], 2000);
    EXPECT_EQ(back.deadzone, 2000);
}

TEST(UserSettings, FailedSaveLeavesTheOldFile) {
    Scratch s;
    const fs::path p = s.write("settings.toml", "[video]\nrenderer = \"vulkan\"\n");
    UserSettings u;
    u.has_language = true;
    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(BrevianV4::save_user_settings(p, u));
    }
    EXPECT_EQ(read_all(p), "[video]\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir()), fs::directory_iterator()), 1) << "no temporary left";
    // A path whose folder cannot be made.
    s.write("file", "x");
    EXPECT_FALSE(BrevianV4::save_user_settings(s.dir() / "file" / "settings.toml", u));
}

TEST(PsxtoolSettings, PrintsFlaggedValuesAndSaves) {
    Scratch s;
    const fs::path in = s.write("in.toml", "[video]\nwindow_width = 5000\nrenderer = \"vulkan\"\nraster = \"console\"\n"
                                           "[controller]\ndeadzone = 4000\np2_deadzone = 100\n");
    const fs::path out = s.dir() / "out.toml";
    ToolRun r = run_tool(std::string(PSXTOOL_PATH) + " settings '" + in.string() + "' --save '" + out.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, in.string() + ": [video] window_width = 5000 is outside 640..3840; ignored\n"
                                   "parse_error=0\nrenderer=2\nraster=1\n"
                                   "p_deadzone[0]=4000\np_deadzone[1]=100\np_deadzone[2]=4000\np_deadzone[3]=4000\n"
                                   "p_deadzone[4]=4000\ndeadzone=4000\n");
    EXPECT_NE(read_all(out).find("\n[controller]\np1_deadzone = 4000\np2_deadzone = 100\n"), std::string::npos);
    EXPECT_NE(read_all(out).find("\nraster            = \"console\"\n"), std::string::npos);

    // No file: the defaults, and --save writes the 161-byte empty layout.
    const fs::path empty = s.dir() / "empty.toml";
    r = run_tool(std::string(PSXTOOL_PATH) + " settings '" + (s.dir() / "missing.toml").string() + "' --save '" +
                 empty.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "parse_error=0\n");
    const std::string text = read_all(empty);
    EXPECT_EQ(text.size(), 161u);
    EXPECT_EQ(text.substr(0, text.find('\n')), "# brevian user settings - written by the launcher. Safe to hand-edit.");

    r = run_tool(std::string(PSXTOOL_PATH) + " settings '" + in.string() + "' --save '" + in.string() + "/x'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("psxtool: " + in.string() + "/x: could not be written: "), std::string::npos) << r.out;
}
