// Title profile and user settings applied to the run: clamps, overrides,
// precedence, the broken-settings rename, the writable-state folder and the
// post-launcher commit of mod choices and command-line values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dirty_ram.h"

namespace {

// Drives the start-up configuration steps on real files: each test gets a fresh temporary folder,
// writes game.toml or settings.toml there, runs the step and checks the globals, the StartupValues
// record and the printed text. Values flow from the profile to the user's settings, and then to
// locks, clamps, environment values or the post-launcher commit, so the order of calls decides
// which source wins. The globals and the environment cache belong to the process; the fixture
// resets them before a test, and a test that applies several configurations resets what would
// carry over.
const char* kProfile =
    "[game]\n"
    "name = \"Test Game\"\n"
    "id = \"SLUS-00001\"\n"
    "exe = \"MAIN.EXE\"\n"
    "load_address = \"0x80020000\"\n"
    "entry_pc = \"0x80020000\"\n"
    "text_size = \"0x1000\"\n"
    "stack_base = \"0x801FFFF0\"\n";
// Kept apart from kProfile because a TOML key belongs to the table opened last: extra [game] keys
// have to come before this header, and extra tables after it.
const char* kRecompiler = "\n[recompiler]\nseeds = \"seeds.txt\"\n";

// Gives the exact bytes, with no newline translation. A missing file reads as an empty string, so
// comparing with non-empty text also proves that the file exists.
std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class HostProfile : public ::testing::Test {
protected:
    // sv and cli start fresh in each test, since gtest builds a new fixture object for each one,
    // but not between the cases of a loop inside a test.
    fs::path dir;
    StartupValues sv;
    CliOptions cli;

    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in
        // them; afterwards the string holds the real folder name.
        std::string tmpl = (fs::temp_directory_path() / "brevian-host-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        // Links in the temporary path are resolved here, so that paths built from dir compare
        // equal as text with paths the host code has resolved.
        dir = fs::canonical(tmpl);
        host_reset_globals_for_tests();
        g_headless = true;
        // This floor and the image start below differ from what kProfile yields (0x21000 and
        // 0x20000), so the values reported after a load cannot be leftovers.
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
        // Variables inherited from the shell would override the files under test. They are removed
        // before the cache is dropped, so later lookups see them as unset.
        for (const char* v : {"PSX_IDLE_SKIP", "PSX_OVERLAY_REGION_FLOOR", "PSX_FRAME_INTERPOLATION_FPS",
                              "PSX_FRAME_INTERPOLATION", "PSX_VSYNC"})
            unsetenv(v);
        psx_env_reset_cache_for_tests();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw if something cannot be removed. TearDown also runs
        // after a failed ASSERT has left the test body early.
        fs::remove_all(dir, ec);
        // Some tests finish with unsetenv alone and rely on this call to drop the values cached
        // while their variables were set.
        psx_env_reset_cache_for_tests();
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir / rel).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the caller goes on. An existing file is replaced, not appended to.
        std::ofstream(dir / rel, std::ios::binary) << text;
    }
    // The profile with extra [game] lines and extra tables, loaded and applied.
    bool profile(const std::string& game_extra = "", const std::string& tables = "") {
        // With game_extra "players = 3\n" the key lands inside [game], ahead of [recompiler]. The
        // call rewrites game.toml but does not clear sv, so a second load works on top of the
        // first.
        write("game.toml", std::string(kProfile) + game_extra + kRecompiler + tables);
        return apply_title_profile((dir / "game.toml").string(), sv);
    }
    // Empty text still creates a file, which is valid TOML without keys; that is a different case
    // from having no settings.toml. cli is passed along because a --disc given there limits what
    // the settings may change.
    void settings(const std::string& text) {
        write("settings.toml", text);
        apply_user_settings(dir, sv, cli);
    }
};

TEST_F(HostProfile, PlayersClampedToOneOrTwo) {
    for (auto [players, want] : std::vector<std::pair<int, int>>{{3, 2}, {0, 1}, {1, 1}, {2, 2}}) {
        host_reset_globals_for_tests();
        sv = StartupValues{};
        ASSERT_TRUE(profile("players = " + std::to_string(players) + "\n")) << players;
        EXPECT_EQ(g_offline_pad_count, want) << players;
        // Settings that do not name the count must leave the profile's clamped value alone:
        // players = 3 gives 2 and stays 2.
        settings("");
        EXPECT_EQ(g_offline_pad_count, want) << players;
    }
    // Without a profile: one player.
    host_reset_globals_for_tests();
    sv = StartupValues{};
    settings("");
    EXPECT_EQ(g_offline_pad_count, 1);
}

TEST_F(HostProfile, MissingProfileEndsWithTheLoadersMessage) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apply_title_profile("/nonexistent/game.toml", sv));
    // The whole of stderr is compared, so nothing else may be printed. The path appears twice,
    // first in the --game prefix and then in the loader's own message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brevian: failed to load --game /nonexistent/game.toml: game config not found: /nonexistent/game.toml\n");
}

// The profile's card folder is the project's: one that leaves it ends the
// run before anything is written; the user's own settings may name any.
TEST_F(HostProfile, ProfileCardFolderStaysInTheProject) {
    for (const char* v : {"/", "../cards"}) {
        SCOPED_TRACE(v);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(profile("", std::string("\n[runtime]\nmemcard_dir = '") + v + "'\n"));
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The wording after "must" is left open. The later prefix checks work the same way.
        EXPECT_EQ(err.rfind("brevian: failed to load --game " + (dir / "game.toml").string() + ": runtime.memcard_dir must ",
                            0),
                  0u)
            << err;
        EXPECT_TRUE(sv.memcard_dir.empty());
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(profile("", "\n[runtime]\nmemcard_dir = 'cards'\n"));
    testing::internal::GetCapturedStdout();
    // A relative folder in the profile is taken from the profile's own location, not from the
    // current directory.
    EXPECT_EQ(sv.memcard_dir, dir / "cards");
    settings("[memcard]\ndir = \"/var/cards\"\n");
    EXPECT_EQ(sv.memcard_dir, fs::path("/var/cards"));
}

TEST_F(HostProfile, HotkeyCodes) {
    // The pairs sit on the edges of the ranges: 1 to 26 and 100 to 111 are kept, as are 0 and
    // 1001, while 27, 99, 112, 1000 and a negative code return the second argument.
    const std::pair<int, int> cases[] = {{0, 0},       {1, 1},       {26, 26},     {27, 1272}, {99, 1272},
                                         {100, 100},   {111, 111},   {112, 1272},  {1000, 1272},
                                         {1001, 1001}, {-5, 1272}};
    for (auto [code, want] : cases) EXPECT_EQ(normalize_hotkey_pad_binding(code, 1272), want) << code;
    settings("[hotkeys]\nrewind_pad = 27\nsave_state_menu_pad = 1001\nfast_forward_pad = 1000\n");
    EXPECT_EQ(g_hotkey_pad_rewind, 1272);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 1001);
    // Each hotkey has its own fallback: the refused 1000 becomes 1528 here, while the refused 27
    // for rewind becomes 1272. The toggle is not named in the file and stays 0.
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1528);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 0);
}

TEST_F(HostProfile, DiscIndexAndRoster) {
    write("discs/Disc1.cue", "");
    const std::string roster = "discs = [\"discs/DISC1.bin\", \"discs/DISC2.bin\", \"discs/DISC3.bin\"]\n"
                               "disc_serials = [\"SLUS-00001\", \"\", \"SLUS-00003\"]\n";
    struct Case {
        std::string settings;
        bool disc_flag;
        int want_index;
        std::string want_disc_name;  // file name of resolved_disc
    };
    // Indexes count from 1 and are clamped to the roster of three: 0 gives 1 and 9 gives 3.
    const Case cases[] = {
        {"[disc]\nselected = 0\n", false, 1, "DISC1.bin"},
        {"[disc]\nselected = 9\n", false, 3, "DISC3.bin"},
        {"[disc]\nselected = 2\n", false, 2, "DISC2.bin"},
        // The user's own copy of the selected disc (same stem, any case) stays.
        {"[disc]\nselected = 1\npath = \"" + (dir / "mine/disc1.iso").string() + "\"\n", false, 1, "disc1.iso"},
        // Without an index, the path picks the roster entry by stem.
        {"[disc]\npath = \"" + (dir / "mine/disc3.iso").string() + "\"\n", false, 3, "disc3.iso"},
        // --disc: the resolved disc is left alone, the index still clamped.
        {"[disc]\nselected = 9\npath = \"" + (dir / "mine/disc2.iso").string() + "\"\n", true, 3, "DISC1.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Globals, sv and cli outlive a case, so all three are reset; otherwise the index or path
        // chosen by one case would show up in the next.
        host_reset_globals_for_tests();
        sv = StartupValues{};
        cli = CliOptions{};
        // Only the presence of the override matters to this step: resolved_disc stays the
        // profile's DISC1.bin and does not become other.cue.
        if (c.disc_flag) cli.disc_override_path = "other.cue";
        ASSERT_TRUE(profile(roster));
        settings(c.settings);
        EXPECT_EQ(sv.selected_disc_index, c.want_index);
        EXPECT_EQ(sv.resolved_disc.filename().string(), c.want_disc_name);
    }
    // Serials keyed by the upper-case stem; empty serials are not entered.
    EXPECT_EQ(g_disc_serials.size(), 2u);
    EXPECT_EQ(expected_serial_for_disc("/x/disc3.CUE", "FALLBACK"), "SLUS-00003");
    // disc2 is in the roster with an empty serial, so it has no entry, yet the answer is an empty
    // string and not the fallback.
    EXPECT_EQ(expected_serial_for_disc("/x/disc2.cue", "FALLBACK"), "");
}

TEST_F(HostProfile, ControllerLockDigitalForcesMultitapAnalogOff) {
    ASSERT_TRUE(profile("", "\n[controller]\nlock_mode = true\ndefault_mode = \"digital\"\n"));
    settings("[controller]\nmultitap_analog = true\np1_mode = \"analog\"\n");
    EXPECT_TRUE(sv.multitap_analog);
    // The lock has to run after the settings, which have just put analog for player 1 and multitap
    // analog into sv. It then overrules both, and sets player 2 although the settings never named
    // that player.
    apply_controller_lock(sv);
    EXPECT_EQ(sv.player_mode[0], 2);
    EXPECT_EQ(sv.player_mode[1], 2);
    EXPECT_FALSE(sv.multitap_analog);
    EXPECT_TRUE(sv.multitap_analog_forced_off);

    // Locked to analog: the settings' modes lose, multitap analog is untouched.
    host_reset_globals_for_tests();
    sv = StartupValues{};
    ASSERT_TRUE(profile("", "\n[controller]\nlock_mode = true\ndefault_mode = \"analog\"\n"));
    settings("[controller]\np1_mode = \"digital\"\n");
    apply_controller_lock(sv);
    EXPECT_EQ(sv.player_mode[0], 1);
    EXPECT_TRUE(sv.multitap_analog);
}

TEST_F(HostProfile, ModOwnedClampsThenEnvironment) {
    ASSERT_TRUE(profile("", "\n[video]\naspect_ratio = \"16:9\"\nframe_interpolation_fps = 120\n"));
    testing::internal::CaptureStdout();
    // The profile asked for 16:9 and 120 fps; the clamp turns these into 4:3 and 0. Environment
    // values are applied afterwards, so they can switch interpolation on again.
    apply_mod_owned_clamps();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("brevian: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
              std::string::npos);
    EXPECT_NE(out.find("brevian: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                       "value\n"),
              std::string::npos);
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_video_aspect_den, 3);
    EXPECT_EQ(g_frame_interpolation_fps, 0);

    for (auto [value, want] : std::vector<std::pair<const char*, int>>{{"60", 0}, {"120", 120}, {"90", 90}, {"0", 0}}) {
        // Starting from 0 keeps the previous case's rate from showing through. Of the values
        // tried, 90 and 120 are taken over, while 60 leaves interpolation off.
        g_frame_interpolation_fps = 0;
        setenv("PSX_FRAME_INTERPOLATION_FPS", value, 1);
        psx_env_reset_cache_for_tests();
        apply_video_env_overrides();
        EXPECT_EQ(g_frame_interpolation_fps, want) << value;
    }
    unsetenv("PSX_FRAME_INTERPOLATION_FPS");
}

TEST_F(HostProfile, VulkanOnlyWhenOffered) {
    ASSERT_TRUE(profile());
    testing::internal::CaptureStdout();
    settings("[video]\nrenderer = \"vulkan\"\n");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("settings requested Vulkan, but this game does not offer"),
              std::string::npos);
    EXPECT_EQ(g_video_renderer, 1);

    host_reset_globals_for_tests();
    sv = StartupValues{};
    // The offer comes from the profile, so it has to be loaded before the settings ask for Vulkan.
    // The same settings text that ended at 1 above now gives 2.
    ASSERT_TRUE(profile("", "\n[video]\noffer_vulkan = true\n"));
    settings("[video]\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(g_video_renderer, 2);
}

TEST_F(HostProfile, OverlayRegionAndIdleSkip) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(profile());
    std::string out = testing::internal::GetCapturedStdout();
    // The load address 0x80020000 is reported without its top bit as 0x20000; adding the text size
    // 0x1000 gives the floor 0x21000.
    EXPECT_NE(out.find("brevian: overlay_region_floor = 0x21000 (game text end), text_image_lo = 0x20000\n"),
              std::string::npos);
    EXPECT_NE(out.find("brevian: idle_skip disabled\n"), std::string::npos);
    EXPECT_NE(out.find("brevian: loaded game config "), std::string::npos);

    setenv("PSX_OVERLAY_REGION_FLOOR", "0x80030000", 1);
    setenv("PSX_IDLE_SKIP", "yes", 1);  // only a leading '1' enables
    psx_env_reset_cache_for_tests();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(profile());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("overlay_region_floor = 0x30000"), std::string::npos);
    // A variable that is set counts as an override even when its value does not enable the
    // feature, hence the longer message than in the first load.
    EXPECT_NE(out.find("brevian: idle_skip disabled (environment override)\n"), std::string::npos);
    EXPECT_EQ(g_idle_skip_enabled, 0);
    unsetenv("PSX_OVERLAY_REGION_FLOOR");
    unsetenv("PSX_IDLE_SKIP");
}

TEST_F(HostProfile, BrokenSettingsMovedAsideKeepingOlderCopies) {
    write("settings.toml.bad", "older copy\n");
    testing::internal::CaptureStderr();
    settings("[video\nrenderer = \"opengl\"\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // One line: the file, what is wrong (with the parser's line), what to do.
    const std::string p = (dir / "settings.toml").string();
    EXPECT_EQ(err.rfind("brevian: " + p + ": not valid TOML (line 1: ", 0), 0u) << err;
    EXPECT_NE(err.find("the broken file was kept as " + (dir / "settings.toml.bad.1").string() +
                       ", and every setting is at its default this run; fix the file, or set your options again in "
                       "the launcher\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_text(dir / "settings.toml.bad"), "older copy\n");
    EXPECT_EQ(read_text(dir / "settings.toml.bad.1"), "[video\nrenderer = \"opengl\"\n");
    EXPECT_FALSE(fs::exists(dir / "settings.toml"));
}

// A file read well is kept as settings.toml.last-good; a later broken edit
// falls back to it: its values are used and it is put back in place.
TEST_F(HostProfile, BrokenSettingsFallBackToTheLastGoodOnes) {
    settings("[video]\nrenderer = \"software\"\n");
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(read_text(dir / "settings.toml.last-good"), "[video]\nrenderer = \"software\"\n");
    host_reset_globals_for_tests();
    // 7 is neither the last good value nor a renderer the settings text selects, so reading 0
    // below proves that the fallback file was really applied.
    g_video_renderer = 7;
    testing::internal::CaptureStderr();
    settings("[video]\nrenderer = \n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": not valid TOML (line 2: "), std::string::npos) << err;
    EXPECT_NE(err.find(", and the last good settings (" + (dir / "settings.toml.last-good").string() + ") are used;"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_video_renderer, 0);  // the last good value, not the default
    EXPECT_EQ(read_text(dir / "settings.toml"), "[video]\nrenderer = \"software\"\n");
    EXPECT_EQ(read_text(dir / "settings.toml.bad"), "[video]\nrenderer = \n");
}

// What is not a regular file within the size limit is no syntax error: it is
// reported as what it is, naming the file, left where it is, and the run goes
// on with the defaults.
TEST_F(HostProfile, UnreadableSettingsReportedAndLeftInPlace) {
    const fs::path p = dir / "settings.toml";
    struct Case {
        const char* name;
        std::function<void()> make;
        fs::file_type type;  // of the path itself afterwards
        std::string why;
    };
    // The type and size have to be checked before reading: a fifo can block its reader until a
    // writer appears, and /dev/zero never ends. Links are followed for the check, so the one to
    // /dev/zero is reported by its target.
    const std::vector<Case> cases = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo, "not a regular file"},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink,
         "not a regular file"},
        {"folder", [&] { fs::create_directory(p); }, fs::file_type::directory, "not a regular file"},
        {"3 GiB file",
         [&] {
             write("settings.toml", "");
             // Growing the file this way sets its length without writing the data. The ull suffix
             // matters, since 3 << 30 does not fit a 32-bit int; the result is the 3221225472
             // bytes named in the message.
             fs::resize_file(p, 3ull << 30);
         },
         fs::file_type::regular, "too large (3221225472 bytes; the limit is 1048576 bytes)"},
        {"link loop", [&] { fs::create_symlink("settings.toml", p); }, fs::file_type::symlink,
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a link this removes the link itself, not its target.
        fs::remove_all(p);
        c.make();
        host_reset_globals_for_tests();
        g_video_renderer = 7;  // the settings would set it; they are not read
        testing::internal::CaptureStderr();
        // Called directly because settings() would first write to the path, which would go through
        // a link or wait on the fifo instead of leaving the prepared object in place.
        apply_user_settings(dir, sv, cli);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("brevian: " + p.string() + ": " + c.why, 0), 0u) << err;
        EXPECT_NE(err.find("; the file was left as it is and every setting is at its default this run; "),
                  std::string::npos)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.find("syntax"), std::string::npos) << err;
        EXPECT_EQ(fs::symlink_status(p).type(), c.type);
        // symlink_status does not follow links. A link moved to this name could be dangling, and a
        // plain exists() on the path would then miss it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "settings.toml.bad")));
        EXPECT_EQ(g_video_renderer, 7);
    }
    fs::remove_all(p);
}

TEST_F(HostProfile, MemcardDirRelativeToExecutableFolder) {
    char buf[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the fixture deletes the folder the test moved into.
    const std::string cwd = getcwd(buf, sizeof buf);
    fs::create_directories(dir / "elsewhere");
    ASSERT_EQ(chdir((dir / "elsewhere").c_str()), 0);
    cli.cli_memcard_dir = "saves/../cards";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(choose_state_dir(sv, cli, dir / "exe"));
    // The path is joined to the executable's folder and normalised: "saves/../cards" becomes
    // exe/cards, although no saves folder exists.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "brevian: CLI writable-state directory = " + (dir / "exe/cards").string() + "\n");
    EXPECT_TRUE(fs::is_directory(dir / "exe/cards"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/cards"));

    // A file in the way: reported, the run ends.
    write("exe/blocked", "x");
    cli.cli_memcard_dir = "blocked/sub";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(choose_state_dir(sv, cli, dir / "exe"));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "brevian: cannot create --memcard-dir " + (dir / "exe/blocked/sub").string() + ": ", 0),
              0u);
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    // Without any choice: the executable's folder.
    StartupValues fresh;
    CliOptions none;
    EXPECT_TRUE(choose_state_dir(fresh, none, dir / "exe"));
    EXPECT_EQ(fresh.memcard_dir, dir / "exe");
}

TEST_F(HostProfile, GameOptionsStateName) {
    // Path separators and spaces are dropped, not replaced: "../../etc/x" loses three slashes and
    // becomes "....etcx". An id that is empty or just ".." gives the name "game".
    const std::pair<const char*, const char*> cases[] = {
        {"SLUS-00001", "SLUS-00001.options"}, {"", "game.options"},          {"../../etc/x", "....etcx.options"},
        {"a/b\\c d", "abcd.options"},         {"..", "game.options"},         {"Ab_1.2", "Ab_1.2.options"},
    };
    for (auto [id, want] : cases) EXPECT_EQ(game_options_state_name(id), want) << id;
}

TEST_F(HostProfile, CommitAppliesModLoadAccelerationAndCliOverrides) {
    struct Case {
        int multiplier;
        int want_sink;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, "brevian: mod selected uncapped load acceleration (6 release frames)\n"},
        {1, 0, "brevian: mod selected 1x load acceleration (6 release frames)\n"},
        {4, 1, "brevian: mod selected 4x load acceleration (6 release frames)\n"},
    };
    for (const Case& c : cases) {
        // Clears the previous case's outcome first, so the sink flag comes from this multiplier
        // alone: of these cases 4x turns it on, while uncapped and 1x leave it at 0.
        reset_mod_driven_settings();
        g_mod_load_wall_multiplier = c.multiplier;
        g_mod_load_release_frames = 6;
        testing::internal::CaptureStdout();
        apply_mod_load_acceleration();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(g_turbo_loads_enabled, 1);
        EXPECT_EQ(g_turbo_audio_sink_enabled, c.want_sink) << c.multiplier;
    }
    // No mod choice: off, 6 release frames, whatever was set before.
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 99;
    PsxNetplayConfig net{};
    // 0 is a real choice here, not a sign for "not given": the commit must turn renderer 2 into 0.
    cli.cli_renderer = 0;
    cli.cli_debug_port = 5000;
    cli.cli_window_title = "T";
    cli.cli_memcard_dir = "cards";
    sv.memcard1_path = "/launcher/card1.mcd";
    sv.memcard2_path = "/launcher/card2.mcd";
    g_video_renderer = 2;
    ASSERT_TRUE(commit_after_launcher(sv, cli, net, dir));
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(sv.debug_port, 5000);
    EXPECT_EQ(sv.window_title, "T");
    EXPECT_EQ(sv.memcard_dir, dir / "cards");
    // A card folder from the command line outranks the card files picked in the launcher, so both
    // paths are emptied. The relative "cards" was resolved against the folder passed to the
    // commit.
    EXPECT_TRUE(sv.memcard1_path.empty());
    EXPECT_TRUE(sv.memcard2_path.empty());
}

}  // namespace
