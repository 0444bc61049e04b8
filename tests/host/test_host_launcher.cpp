// The launcher stage through its runner seam: what the host puts into the
// launcher's records, what it takes back after Play (the running values,
// bios.cfg, disc.cfg, settings.toml, the profile), quit and relaunch, and the
// two callbacks the host adds (memory-card summary, dump conversion).
//
// bios.cfg, disc.cfg and settings.toml are files of the configuration
// folder, a scratch folder of this test program (user_dirs_guard.h).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "user_dirs_guard.h"
#include "host.h"
#include "brevian/common/psx_hash.h"
#include "brevian/host/psx_input.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/sio/memcard.h"
#include "brevian/sio/sio.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so a check that a
// file is absent has to use fs::exists. Binary mode keeps the bytes unchanged for the
// byte-for-byte comparisons.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// What the fake launcher window saw and what it answers.
struct Window {
    // Adds up over several runs until the Window is replaced, so one check for 0 can cover more
    // than one run.
    int calls = 0;
    // A copy taken before the answer edits the record: checks on it concern what the stage sent,
    // not what the window changed.
    RecompLauncherCSettings seen{};
    RecompLauncherCGameInfo seen_gi{};  // its texts are the stage's: read them here only when static
    std::string title, initial;
    // Keeps a null region apart from an empty text, which both end up as "" in the string below.
    bool has_region = false;
    std::string region;
    bool had_prepare = false;
    // Plays the user: it may edit the settings, fill the output path, and return the window's
    // result. The tests use 0 for Play, 1 for quit, 2 for no window and 3 for relaunch.
    std::function<int(RecompLauncherCSettings&, char* out, size_t cap)> answer;
};
// The runner is called without a context argument, so the fake finds its Window through this
// pointer. Assigning a new Window{} to the fixture's member keeps the address, so the pointer
// stays good between runs of one test.
Window* g_win = nullptr;
std::vector<std::string> g_relaunches;
int g_joins = 0;

// Takes its snapshot first and calls the answer last, because the answer edits the same record in
// place. Null texts are stored as empty strings so that the checks can compare them directly.
int fake_window(const char* title, RecompLauncherCSettings* io, const RecompLauncherCGameInfo* gi, const char*,
                const char* initial, char* out, size_t cap) {
    Window& w = *g_win;
    w.calls++;
    w.seen = *io;
    w.seen_gi = *gi;
    w.title = title ? title : "";
    w.initial = initial ? initial : "";
    w.has_region = gi->region != nullptr;
    w.region = gi->region ? gi->region : "";
    w.had_prepare = gi->prepare_disc != nullptr;
    // With no answer set the fake reports 2, after which the stage takes nothing back. Tests that
    // only look at the records rely on this.
    return w.answer ? w.answer(*io, out, cap) : 2;
}
// A null disc is recorded as "", so the number of entries still equals the number of relaunch
// calls.
void fake_relaunch(const char* disc) { g_relaunches.push_back(disc ? disc : ""); }

// GoogleTest builds a fresh fixture for each test, but the host's globals, the environment and the
// folders on disk outlive it. SetUp and TearDown therefore clean both, and a new test that touches
// another global or folder has to add it there.
class HostLauncher : public ::testing::Test {
protected:
    fixture::TempDir tmp;
    fs::path exe_dir;
    fs::path config_dir;  // bios.cfg, disc.cfg, settings.toml, keybinds.ini, config.ini
    // run() passes these by pointer, so what the stage takes back after Play can be read here
    // directly.
    StartupValues sv;
    CliOptions cli;
    PsxNetplayConfig net{};
    std::string profile;
    Window win;

    void SetUp() override {
        host_reset_globals_for_tests();
        g_headless = false;
        host_bios_registry_set_for_tests(nullptr, 0);  // a BIOS file may be chosen; OpenBIOS comes with a rebuild
        exe_dir = exe_dir_from_argv(nullptr);
        // Asked for with the same null argv0 that run() hands to the stage, so that both sides
        // look in the same folder.
        config_dir = host_config_dir(nullptr);
        // Whether bios.cfg exists at all changes what the stage does, so a leftover from an
        // earlier run must go before the folder is made again.
        fs::remove_all(config_dir);
        fs::create_directories(config_dir);
        fs::remove_all(exe_dir / "tools");
        fs::remove_all(exe_dir / "vesk");
        fs::remove_all(exe_dir / "bios");
        // An inherited variable could close the gate in a test that turns force_launcher off;
        // GateAndHeadless sets it on its own.
        unsetenv("PSX_NO_LAUNCHER");
        cli.force_launcher = true;
        // Must be set before any run, since fake_window dereferences it without a check.
        g_win = &win;
        g_relaunches.clear();
        g_joins = 0;
        host_set_launcher_runner(fake_window, fake_relaunch);
    }
    void TearDown() override {
        // The fakes go out before g_win is cleared; a later call to fake_window would otherwise
        // dereference null.
        host_set_launcher_runner(nullptr, nullptr);
        host_bios_registry_restore();
        fs::remove_all(config_dir);
        fs::remove_all(exe_dir / "tools");
        fs::remove_all(exe_dir / "vesk");
        fs::remove_all(exe_dir / "bios");
        // The retail BIOS test sets this to the checksum of its made-up image; cleared here so
        // that later tests recognise no such image.
        g_known_retail_bios_crc = 0;
        g_win = nullptr;
    }
    // Returns the stage's own code: -1 means start-up goes on, whether after Play, without a
    // window or with the gate closed, while quitting gives 0, the exit code of the program.
    int run() {
        LauncherStageIo io;
        io.argv0 = nullptr;
        io.exe_dir = exe_dir;
        io.game_config_path = &profile;
        io.sv = &sv;
        io.cli = &cli;
        io.net = &net;
        // Only counts the calls, as there is no worker thread here. Quit and relaunch have to join
        // it before the program ends; Play and a missing window leave it alone.
        io.join_worker = [] { g_joins++; };
        return run_launcher_stage(io);
    }
    // A disc that opens with a readable header.
    fs::path make_disc(const std::string& name) {
        // The smallest image the tests need: a SYSTEM.CNF that names MAIN.EXE, and 4096 zero bytes
        // under that name. It only has to open and be read, as nothing boots it.
        fixture::IsoSpec spec;
        const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\n";
        spec.files.push_back({"SYSTEM.CNF", fixture::Bytes(cnf.begin(), cnf.end()), ""});
        spec.files.push_back({"MAIN.EXE", fixture::Bytes(4096, 0), ""});
        const fs::path p = tmp / name;
        fixture::write_file(p, fixture::build_iso(spec));
        return p;
    }
    void stub_script(const std::string& body) {
        fs::create_directories(exe_dir / "tools");
        // The temporary stream is destroyed at the end of this statement, so the script is flushed
        // and closed before anything can start it.
        std::ofstream(exe_dir / "tools" / "prepare_disc.py") << body;
    }
};

// Rows of one shape: start-up values before, the window's answer, what
// must hold after.
struct Row {
    const char* name;
    // May be left empty, as may answer; check is called without a test and has to be set.
    std::function<void(StartupValues&)> before;
    std::function<int(RecompLauncherCSettings&, char*, size_t)> answer;
    std::function<void(const Window&, const StartupValues&)> check;
};

// Every row has to return -1, because the answers used are either Play or the default 2. The check
// then compares what the window was shown with what the running values became.
TEST_F(HostLauncher, RecordsAndWriteBackTable) {
    auto play = [](RecompLauncherCSettings&, char*, size_t) { return 0; };
    // The first three rows pin the window scale as whole multiples of 320 pixels, rounded down:
    // 1279 gives 3, 1280 gives 4, and 600 gives 1.
    const std::vector<Row> rows = {
        {"width 1279", [](StartupValues&) { g_video_win_w = 1279; }, nullptr,
         [](const Window& w, const StartupValues&) { EXPECT_EQ(w.seen.window_scale, 3); }},
        {"width 1280", [](StartupValues&) { g_video_win_w = 1280; }, nullptr,
         [](const Window& w, const StartupValues&) { EXPECT_EQ(w.seen.window_scale, 4); }},
        {"width 600", [](StartupValues&) { g_video_win_w = 600; }, nullptr,
         [](const Window& w, const StartupValues&) { EXPECT_EQ(w.seen.window_scale, 1); }},
        {"dead zone round trip",
         [](StartupValues& s) {
             // 3277 of 32767 is 10.001 percent and is shown as 10.
             s.player_deadzone[0] = 3277;
             s.player_deadzone[1] = 16383;  // 49.998 %: shown rounded
         },
         play,
         [](const Window& w, const StartupValues& s) {
             EXPECT_EQ(w.seen.deadzone[0], 10);
             EXPECT_EQ(w.seen.deadzone[1], 50);
             // The window holds whole percents, so the way back is not exact: 10 percent of 32767
             // is 3276.7, cut to 3276, one less than the value that went in.
             EXPECT_EQ(s.player_deadzone[0], 3276);
             EXPECT_EQ(s.resolved_deadzone, 3276);
         }},
        {"Vulkan not offered", [](StartupValues&) { g_video_renderer = 2; }, nullptr,
         [](const Window& w, const StartupValues&) {
             // Two renderers are listed, so the saved value 2 would point past the end of the
             // list; it is shown as 1 instead.
             EXPECT_EQ(w.seen.renderer, 1);
             EXPECT_EQ(w.seen_gi.num_renderers, 2);
         }},
        {"Vulkan offered",
         [](StartupValues& s) {
             g_video_renderer = 2;
             s.vulkan_offered = true;
         },
         nullptr,
         [](const Window& w, const StartupValues&) {
             EXPECT_EQ(w.seen.renderer, 2);
             EXPECT_EQ(w.seen_gi.num_renderers, 3);
         }},
        {"software without a user setting", [](StartupValues&) { g_video_renderer = 0; }, nullptr,
         [](const Window& w, const StartupValues&) { EXPECT_EQ(w.seen.renderer, 1); }},
        {"software from the user's settings",
         [](StartupValues& s) {
             g_video_renderer = 0;
             // This flag is all that differs from the row above: the same renderer value 0 is
             // shown as 0 only when the user's own settings chose it, and as 1 otherwise.
             s.user_settings_has_renderer = true;
         },
         nullptr, [](const Window& w, const StartupValues&) { EXPECT_EQ(w.seen.renderer, 0); }},
        {"keyboard player picks a gamepad", [](StartupValues& s) { s.player_device[0] = "keyboard"; },
         [](RecompLauncherCSettings& ls, char*, size_t) {
             // Source 1 is the keyboard and 2 a gamepad. Changing from keyboard to gamepad with no
             // GUID given stores the plain word "gamepad".
             ls.player_src[0] = 2;
             return 0;
         },
         [](const Window& w, const StartupValues& s) {
             EXPECT_EQ(w.seen.player_src[0], 1);
             EXPECT_EQ(s.player_device[0], "gamepad");
         }},
        {"a GUID is shown and kept", [](StartupValues& s) { s.player_device[1] = "03000000d620000020a7000000000000"; },
         play,
         [](const Window& w, const StartupValues& s) {
             EXPECT_EQ(w.seen.player_src[1], 2);
             EXPECT_STREQ(w.seen.player_gamepad_guid[1], "03000000d620000020a7000000000000");
             EXPECT_EQ(s.player_device[1], "03000000d620000020a7000000000000");
         }},
        {"\"auto\" is a gamepad without a GUID", [](StartupValues& s) { s.player_device[0] = "auto"; }, play,
         [](const Window& w, const StartupValues& s) {
             EXPECT_EQ(w.seen.player_src[0], 2);
             EXPECT_STREQ(w.seen.player_gamepad_guid[0], "");
             // Source 2 without a GUID also came back in the keyboard row and gave "gamepad"
             // there. Here the window changed nothing, so the more exact "auto" must not be
             // overwritten.
             EXPECT_EQ(s.player_device[0], "auto");
         }},
        {"controller lock wins over the window's mode",
         [](StartupValues& s) {
             s.ctrl_lock_mode = true;
             // Mode 2 is digital for both players. The answer below asks for another mode and for
             // analog multitap, and the lock has to undo both.
             s.ctrl_locked_mode[0] = s.ctrl_locked_mode[1] = 2;
         },
         [](RecompLauncherCSettings& ls, char*, size_t) {
             ls.pad_mode[0] = 1;
             ls.multitap_analog = 1;
             return 0;
         },
         [](const Window& w, const StartupValues& s) {
             EXPECT_EQ(w.seen_gi.pad_mode_selectable, 0);
             EXPECT_EQ(s.player_mode[0], 2);
             EXPECT_FALSE(s.multitap_analog);  // both players digital
         }},
        {"memory cards and filters",
         [](StartupValues& s) {
             s.memcard_dir = "/cards";
             s.memcard2_enabled = false;
             g_video_fmv_filter = 3;
             g_video_aspect_num = 21, g_video_aspect_den = 9;
         },
         [](RecompLauncherCSettings& ls, char*, size_t) {
             ls.memcard_enabled[0] = 0;  // 0 is not "in use" on the way back
             ls.fmv_filter = 2;
             return 0;
         },
         [](const Window& w, const StartupValues& s) {
             EXPECT_STREQ(w.seen.memcard_path[0], "/cards/card1.mcd");
             EXPECT_EQ(w.seen.memcard_enabled[0], 1);
             // On the way to the window a card in use is 1 and an unused one is -1; on the way
             // back 0 counts as unused too.
             EXPECT_EQ(w.seen.memcard_enabled[1], -1);
             // The window's filter number is one higher than the host's: 3 is shown as 4, and the
             // 2 chosen above comes back as 1.
             EXPECT_EQ(w.seen.fmv_filter, 4);
             EXPECT_EQ(w.seen.aspect_index, 2);
             EXPECT_FALSE(s.memcard1_enabled);
             EXPECT_EQ(g_video_fmv_filter, 1);
             // The answer leaves aspect_index at 2, so 21:9 has to come through the trip to the
             // window and back unchanged.
             EXPECT_EQ(g_video_aspect_num, 21);
         }},
        {"raster rules shown and chosen", [](StartupValues&) { g_video_raster = 0; },
         [](RecompLauncherCSettings& ls, char*, size_t) {
             ls.raster = 1;
             return 0;
         },
         [](const Window& w, const StartupValues&) {
             EXPECT_EQ(w.seen_gi.has_raster, 1);
             EXPECT_EQ(w.seen.raster, 0);
             EXPECT_EQ(g_video_raster, 1);
         }},
        {"console rules shown, spec chosen", [](StartupValues&) { g_video_raster = 1; },
         [](RecompLauncherCSettings& ls, char*, size_t) {
             ls.raster = 0;
             return 0;
         },
         [](const Window& w, const StartupValues&) {
             EXPECT_EQ(w.seen.raster, 1);
             EXPECT_EQ(g_video_raster, 0);
         }},
        {"region from the serial and the title",
         [](StartupValues& s) {
             // Lower case on purpose: the region has to be found whatever the case of the serial.
             s.game_id = "slus_123.45";
             s.game_name = "Demo";
         },
         nullptr,
         [](const Window& w, const StartupValues&) {
             EXPECT_EQ(w.region, "(USA)");
             EXPECT_EQ(w.title, "Demo - Launcher");
             EXPECT_STREQ(w.seen_gi.platform, "PLAYSTATION");
             // The callbacks are compared by address; the MemcardInspect test below calls the
             // second one directly.
             EXPECT_EQ(w.seen_gi.bios_verify, &ae_bios_verify);
             EXPECT_EQ(w.seen_gi.memcard_inspect, &ae_memcard_inspect);
             EXPECT_FALSE(w.had_prepare);  // no tools/prepare_disc.py near the program
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one fixture, so globals, start-up values and Window are all reset before each
        // row's own set-up runs. cli is not reset and carries over from row to row.
        host_reset_globals_for_tests();
        g_headless = false;
        sv = StartupValues{};
        win = Window{};
        if (row.before) row.before(sv);
        win.answer = row.answer;
        EXPECT_EQ(run(), -1);
        ASSERT_EQ(win.calls, 1);
        row.check(win, sv);
        // A Play row writes its choices to files here; left in place, they could feed the next
        // row.
        fs::remove_all(config_dir);
    }
}

TEST_F(HostLauncher, RegionLabels) {
    // "lsp12345" covers lower case and a serial without an underscore. "SL" is too short and
    // "ABCD_1" matches no region; both must give a null label rather than an empty text.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"SCUS_941.00", "(USA)"}, {"lsp12345", "(USA)"},   {"SLES_000.01", "(Europe)"}, {"SLPM_800.00", "(Japan)"},
        {"SL", nullptr},          {"ABCD_1", nullptr}};
    for (const auto& [id, label] : rows) {
        SCOPED_TRACE(id);
        sv.game_id = id;
        win = Window{};
        EXPECT_EQ(run(), -1);
        EXPECT_EQ(win.has_region, label != nullptr);
        EXPECT_EQ(win.region, label ? label : "");
    }
}

TEST_F(HostLauncher, QuitPrintsTheLineJoinsAndEnds) {
    win.answer = [](RecompLauncherCSettings&, char*, size_t) { return 1; };
    // The capture is closed before the first check, so that failure messages reach the real
    // output.
    testing::internal::CaptureStdout();
    const int code = run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("brevian: launcher closed; exiting.\n"), std::string::npos) << out;
    EXPECT_EQ(g_joins, 1);
    EXPECT_FALSE(fs::exists(config_dir / "settings.toml"));  // nothing written back
}

TEST_F(HostLauncher, RendererFromTheCommandLineIsShown) {
    // --renderer software over a saved OpenGL: Settings shows Software;
    // kept, it runs this time and OpenGL stays saved.
    g_video_renderer = 1;
    // 0 is Software given on the command line; -1 means that the command line names no renderer.
    cli.cli_renderer = 0;
    win.answer = [](RecompLauncherCSettings&, char*, size_t) { return 0; };
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(win.seen.renderer, 0);
    EXPECT_EQ(cli.cli_renderer, 0) << "the command line still picks this run's renderer";
    EXPECT_EQ(g_video_renderer, 1) << "the saved choice is kept";
    // Changed in Settings, the launcher's choice runs and is saved.
    g_video_renderer = 1;
    cli.cli_renderer = 0;
    win.answer = [](RecompLauncherCSettings& ls, char*, size_t) {
        ls.renderer = 1;
        return 0;
    };
    // The first run left 0 in this field, so the marker makes sure that the 0 checked below comes
    // from the second run.
    win.seen.renderer = -1;
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(win.seen.renderer, 0);
    // The command line's value has to be dropped once the user picks something else, or it would
    // go on overriding the new choice for this run.
    EXPECT_EQ(cli.cli_renderer, -1);
    EXPECT_EQ(g_video_renderer, 1);
}

TEST_F(HostLauncher, SettingsShowTheHostsOwnKeys) {
    // The window's Settings take their default keys from the host's table.
    std::vector<std::string> shown;
    win.answer = [&shown](RecompLauncherCSettings&, char*, size_t) {
        // Read from inside the answer, while the stage is running and the host's table is in
        // place. The texts are copied into strings, so they outlast the table.
        for (int h = 0; h < 16; h++) shown.push_back(launcher_hotkey_default(h));
        return 1;
    };
    testing::internal::CaptureStdout();
    run();
    testing::internal::GetCapturedStdout();
    // Takes the host's table out again, as the table is global state that SetUp does not touch by
    // name.
    launcher_hotkeys_set_table(nullptr);
    ASSERT_EQ(shown.size(), 16u);
    // Looks a key up by name, so the checks do not depend on the order of the table. An unknown
    // name gives "?", which cannot be mistaken for "", a known key that is not bound.
    auto at = [&shown](const char* key) {
        for (int h = 0; h < 16; h++)
            if (!std::strcmp(launcher_hotkey_key(h), key)) return shown[h];
        return std::string("?");
    };
    EXPECT_EQ(at("Fullscreen"), "Alt+Return");
    EXPECT_EQ(at("VolumeUp"), "Keypad +");
    EXPECT_EQ(at("DisplayPerf"), "F");
    EXPECT_EQ(at("Turbo"), "Tab");
    EXPECT_EQ(at("SaveStateMenu"), "F7");
    EXPECT_EQ(at("Rewind"), "") << "the host binds no rewind key";
    EXPECT_EQ(at("Reset"), "Ctrl+R") << "not a host hotkey: the launcher's own";
}

TEST_F(HostLauncher, NoWindowLeavesEverything) {
    g_video_renderer = 2;
    sv.vulkan_offered = true;
    // The answer edits the record and then reports 2, which proves that the edit is dropped and
    // not merely absent.
    win.answer = [](RecompLauncherCSettings& ls, char*, size_t) {
        ls.renderer = 0;
        return 2;
    };
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(g_video_renderer, 2);
    EXPECT_EQ(g_joins, 0);  // start-up joins it on its own way on
    EXPECT_FALSE(fs::exists(config_dir / "settings.toml"));
    EXPECT_FALSE(fs::exists(config_dir / "bios.cfg"));
}

TEST_F(HostLauncher, RelaunchTakesTheOutputElseTheInitialDisc) {
    const fs::path disc = make_disc("game.iso");
    sv.resolved_disc = disc;
    // First round: the window names no disc, so the relaunch gets the one it was opened with.
    // Second round: the window's path wins and is passed on exactly as written.
    for (const std::string& out : {std::string(), std::string("/picked/other.cue")}) {
        SCOPED_TRACE(out);
        g_relaunches.clear();
        g_joins = 0;
        win = Window{};
        win.answer = [out](RecompLauncherCSettings&, char* o, size_t cap) {
            std::snprintf(o, cap, "%s", out.c_str());
            return 3;
        };
        testing::internal::CaptureStdout();
        run();
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE(text.find("brevian: relaunch after generate/rebuild\n"), std::string::npos);
        EXPECT_EQ(win.initial, disc.string());
        ASSERT_EQ(g_relaunches.size(), 1u);
        EXPECT_EQ(g_relaunches[0], out.empty() ? disc.string() : out);
        EXPECT_EQ(g_joins, 1);
        EXPECT_TRUE(fs::exists(config_dir / "settings.toml")) << "the window's choices are kept for the product";
        // Removed so that the second round has to write the file itself for its check to pass.
        fs::remove(config_dir / "settings.toml");
    }
}

TEST_F(HostLauncher, SetupChecksClearWhatCannotBeUsed) {
    // A disc that does not open and a BIOS file that is not one: both cleared,
    // the window asks for the set-up.
    fixture::write_text(tmp / "junk.bin", "not a disc");
    fixture::write_text(tmp / "bios.bin", "not a BIOS");
    sv.resolved_disc = tmp / "junk.bin";
    // cli.bios_path is a plain pointer, so this string must live as long as the runs that read it.
    const std::string bios_text = (tmp / "bios.bin").string();
    cli.bios_path = bios_text.c_str();
    cli.bios_explicit = true;
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(win.initial, "");
    EXPECT_STREQ(win.seen.bios_path, "");
    EXPECT_EQ(win.seen_gi.needs_setup, 1);

    // A disc that opens: ready (the empty BIOS field is OpenBIOS, which a
    // rebuild brings).
    win = Window{};
    sv.resolved_disc = make_disc("good.iso");
    cli.bios_explicit = false;
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(win.initial, sv.resolved_disc.string());
}

TEST_F(HostLauncher, SeedBiosFromTheSidecarOrARetailImageNearby) {
    // A retail image beside the program is adopted only while bios.cfg does
    // not exist at all.
    std::vector<uint8_t> image(524288);
    // A repeating pattern, 5, 18, 31 and so on modulo 256. The content does not matter: the image
    // counts as retail only because its checksum is entered as the known one below.
    for (size_t i = 0; i < image.size(); i++) image[i] = (uint8_t)(i * 13 + 5);
    g_known_retail_bios_crc = crc32_compute(image.data(), image.size());
    const fs::path retail = exe_dir / "bios" / "SCPH1001.BIN";
    fs::create_directories(retail.parent_path());
    fixture::write_file(retail, image);
    // The stage reports and stores the resolved path, so the expected text is resolved the same
    // way; otherwise a symbolic link in the folder's path would make them differ.
    const std::string canon = fs::weakly_canonical(retail).string();

    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("brevian: setup adopted retail BIOS " + canon + "\n"), std::string::npos) << err;
    EXPECT_EQ(slurp(config_dir / "bios.cfg"), canon + "\n");
    EXPECT_EQ(std::string(win.seen.bios_path), canon);

    // bios.cfg names it: shown again, nothing adopted.
    win = Window{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("adopted"), std::string::npos) << err;
    EXPECT_EQ(std::string(win.seen.bios_path), canon);

    // An empty bios.cfg (the built-in image chosen) or one naming a file
    // that is gone: no BIOS shown, and the retail image is not adopted.
    for (const std::string& line : {std::string(), (tmp / "gone.bin").string()}) {
        SCOPED_TRACE(line);
        fixture::write_text(config_dir / "bios.cfg", line + "\n");
        win = Window{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(), -1);
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("adopted"), std::string::npos) << err;
        EXPECT_STREQ(win.seen.bios_path, "");
        EXPECT_EQ(slurp(config_dir / "bios.cfg"), line + "\n");
    }
}

TEST_F(HostLauncher, PlayWritesTheSidecarsAndSettings) {
    const fs::path disc = make_disc("pick.iso");
    // A key the launcher does not show stays in settings.toml.
    fixture::write_text(config_dir / "settings.toml", "[video]\nvsync = \"off\"\nlow_latency_input = false\n");
    sv.game_discs = {disc, make_disc("disc2.iso")};
    win.answer = [disc](RecompLauncherCSettings& ls, char* out, size_t cap) {
        // An empty BIOS field stands for the built-in image: bios.cfg becomes a bare newline, and
        // the command-line value turns into the built-in path, not marked explicit.
        ls.bios_path[0] = '\0';
        ls.renderer = 1;
        ls.volume = 40;
        // The index is taken back as given. The path returned below names the first disc of the
        // list, so the test also shows that the two are not derived from each other.
        ls.disc_index = 2;
        std::snprintf(out, cap, "%s", disc.c_str());
        return 0;
    };
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(win.seen_gi.num_discs, 2);
    EXPECT_EQ(slurp(config_dir / "bios.cfg"), "\n");
    EXPECT_STREQ(cli.bios_path, "bios/openbios.bin");
    EXPECT_FALSE(cli.bios_explicit);
    EXPECT_EQ(slurp(config_dir / "disc.cfg"), normalize_disc_path_for_launch(disc).string() + "\n");
    EXPECT_EQ(sv.resolved_disc, normalize_disc_path_for_launch(disc));
    EXPECT_EQ(sv.selected_disc_index, 2);
    // Loaded through the host's own reader, so the check covers the meaning of the file and not
    // its layout. The has_ flags tell a key that was written from a default value.
    const BrevianV4::UserSettings saved = BrevianV4::load_user_settings(config_dir / "settings.toml");
    EXPECT_FALSE(saved.parse_error);
    EXPECT_TRUE(saved.has_renderer);
    EXPECT_EQ(saved.renderer, 1);
    EXPECT_TRUE(saved.has_vsync);
    EXPECT_EQ(saved.vsync, 0);
    EXPECT_TRUE(saved.has_low_latency_input);
    EXPECT_FALSE(saved.low_latency_input);
    // The BIOS choice is kept in bios.cfg alone; a second copy in settings.toml could disagree
    // with it.
    EXPECT_FALSE(saved.has_bios_path);
    EXPECT_EQ(host_volume_get(), 40);
}

// The raster choice made in the window is written to settings.toml, read
// at the next start and shown to the window again.
TEST_F(HostLauncher, RasterChoiceSurvivesTheNextStart) {
    win.answer = [](RecompLauncherCSettings& ls, char*, size_t) {
        ls.raster = 1;
        return 0;
    };
    EXPECT_EQ(run(), -1);
    const std::string text = slurp(config_dir / "settings.toml");
    // The match includes the padding before the equals sign, so changing the column alignment of
    // the written file breaks this check.
    EXPECT_NE(text.find("raster            = \"console\"\n"), std::string::npos) << text;
    const size_t at = text.find("raster ");
    ASSERT_NE(at, std::string::npos);
    // Searches back from the key to the nearest opening bracket. If another section began between
    // [video] and the key, the two positions would differ.
    EXPECT_EQ(text.rfind('[', at), text.find("[video]")) << "the key is in [video]";

    // The next start: the file's value is the running one and the window's.
    host_reset_globals_for_tests();
    g_headless = false;
    sv = StartupValues{};
    cli = CliOptions{};
    cli.force_launcher = true;
    apply_user_settings(config_dir, sv, cli);
    EXPECT_EQ(g_video_raster, 1);
    win = Window{};
    // Plays without touching the setting: the loaded value has to survive a window that changes
    // nothing.
    win.answer = [](RecompLauncherCSettings&, char*, size_t) { return 0; };
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(win.seen.raster, 1);
    EXPECT_EQ(g_video_raster, 1);

    // Back to the renderer's own rules: written as such.
    win = Window{};
    win.answer = [](RecompLauncherCSettings& ls, char*, size_t) {
        ls.raster = 0;
        return 0;
    };
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(BrevianV4::load_user_settings(config_dir / "settings.toml").raster, 0);
    EXPECT_EQ(g_video_raster, 0);
}

TEST_F(HostLauncher, PlayWithAChosenBiosMakesItExplicit) {
    // Sixteen bytes are far short of a real BIOS image, yet the choice made in the window is
    // expected to be taken over.
    fixture::write_text(tmp / "SCPH1001.BIN", std::string(16, 'b'));
    const std::string chosen = (tmp / "SCPH1001.BIN").string();
    win.answer = [chosen](RecompLauncherCSettings& ls, char*, size_t) {
        std::snprintf(ls.bios_path, sizeof ls.bios_path, "%s", chosen.c_str());
        return 0;
    };
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(std::string(cli.bios_path), fs::weakly_canonical(chosen).string());
    EXPECT_TRUE(cli.bios_explicit);
    EXPECT_EQ(slurp(config_dir / "bios.cfg"), fs::weakly_canonical(chosen).string() + "\n");
}

TEST_F(HostLauncher, ProfileEditAndItsRefusal) {
    // multitap_analog goes into the profile; a profile that cannot be read
    // as one is left byte for byte and the refusal is reported.
    profile = (tmp / "game.toml").string();
    fixture::write_text(profile, "[game]\nid = \"X\"\n[controller]\nmultitap_analog = true\n");
    win.answer = [](RecompLauncherCSettings& ls, char*, size_t) {
        ls.multitap_analog = 0;
        return 0;
    };
    EXPECT_EQ(run(), -1);
    EXPECT_NE(slurp(profile).find("multitap_analog = false"), std::string::npos);

    // An unclosed section header, a key without a value and two control bytes: nothing here can be
    // parsed, so there is no place where an edit could go.
    const std::string broken = "[controller\nmultitap_analog = \n\x01\x02";
    fixture::write_text(profile, broken);
    win = Window{};
    win.answer = [](RecompLauncherCSettings& ls, char*, size_t) {
        // The opposite of the first run's choice. The refusal is a report only, and start-up still
        // goes on with -1.
        ls.multitap_analog = 1;
        return 0;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(profile), broken);
    EXPECT_NE(err.find("brevian: " + profile), std::string::npos) << err;
}

TEST_F(HostLauncher, UnwritableSettingsAreReported) {
    fs::create_directories(config_dir / "settings.toml");  // a folder in the file's place
    win.answer = [](RecompLauncherCSettings&, char*, size_t) { return 0; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Just the fixed start of the message is compared, because the reason after the colon can
    // differ between systems.
    EXPECT_NE(err.find("brevian: cannot write " + (config_dir / "settings.toml").string() + ": "), std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_directory(config_dir / "settings.toml"));
}

TEST_F(HostLauncher, GateAndHeadless) {
    // Without --launcher the setting and the environment close the gate.
    cli.force_launcher = false;
    // Set to an empty value: being present is enough to close the gate. It is removed again before
    // the next run, so that the setting is tested on its own.
    setenv("PSX_NO_LAUNCHER", "", 1);
    EXPECT_EQ(run(), -1);
    unsetenv("PSX_NO_LAUNCHER");
    sv.skip_launcher_setting = true;
    EXPECT_EQ(run(), -1);
    // One count covers both runs above, since the Window is not replaced between them.
    EXPECT_EQ(win.calls, 0);
    // A headless run opens no window, not even with --launcher.
    cli.force_launcher = true;
    g_headless = true;
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(win.calls, 0);
}

TEST_F(HostLauncher, MemcardInspect) {
    RecompLauncherCMemcard mc{};
    EXPECT_EQ(ae_memcard_inspect("", &mc), 0);
    EXPECT_EQ(ae_memcard_inspect(nullptr, &mc), 0);
    EXPECT_EQ(ae_memcard_inspect((tmp / "x.mcd").c_str(), nullptr), 0);

    // A marker value: the 0 checked below shows that the record was really written for a missing
    // file. The return value 1 says only that the record was filled in, and valid tells whether
    // there is a card.
    mc.valid = 7;
    EXPECT_EQ(ae_memcard_inspect((tmp / "missing.mcd").c_str(), &mc), 1);
    EXPECT_EQ(mc.valid, 0);

    const fs::path card = tmp / "card.mcd";
    ASSERT_EQ(memcard_format_file(card.c_str()), 0);
    EXPECT_EQ(ae_memcard_inspect(card.c_str(), &mc), 1);
    EXPECT_EQ(mc.valid, 1);
    EXPECT_EQ(mc.used_blocks, 0);

    // One block marked in use in the directory frame.
    fixture::Bytes bytes = fixture::read_file(card);
    // Directory frames are 128 bytes long and follow the header in frame 0, so frame 3, at offset
    // 384, describes block 3, which is entry 2 when counted from zero. 0x51 marks the first block
    // of a file in use.
    bytes[3 * 128] = 0x51;
    fixture::write_file(card, bytes);
    EXPECT_EQ(ae_memcard_inspect(card.c_str(), &mc), 1);
    EXPECT_EQ(mc.used_blocks, 1);
    EXPECT_EQ(mc.block_used[2], 1);
}

TEST_F(HostLauncher, PrepareDisc) {
    char out[512], err[256];
    fixture::write_text(tmp / "dump.iso", "dump");
    EXPECT_EQ(ae_prepare_disc("", out, sizeof out, err, sizeof err), 0);
    // An output buffer of size 0 cannot take the path, so the call is refused even though the
    // source exists.
    EXPECT_EQ(ae_prepare_disc((tmp / "dump.iso").c_str(), out, 0, err, sizeof err), 0);
    // SetUp removed the tools folder, so the source is good but there is no script to run yet.
    EXPECT_EQ(ae_prepare_disc((tmp / "dump.iso").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");

    // The stub fails with 3 for a source whose name says so, else writes the
    // result files; its arguments land in args.txt.
    stub_script(R"(import os, sys
src = sys.argv[1]
out = sys.argv[sys.argv.index("--out-dir") + 1]
open(os.path.join(out, "args.txt"), "w").write("\n".join(sys.argv[1:]))
if "fail" in os.path.basename(src):
    sys.exit(3)
open(os.path.join(out, "Ashgrove Duel (USA).bin"), "wb").write(b"\0" * 2352)
open(os.path.join(out, "Ashgrove Duel (USA).cue"), "w").write(
    'FILE "Ashgrove Duel (USA).bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
)");
    win.answer = nullptr;
    // With the stub now in the tools folder, the stage has to offer the conversion callback that
    // the region row of the table expects to be missing.
    EXPECT_EQ(run(), -1);
    EXPECT_TRUE(win.had_prepare);

    ASSERT_EQ(ae_prepare_disc((tmp / "dump.iso").c_str(), out, sizeof out, err, sizeof err), 1) << err;
    // SetUp removed this folder and the stub does not create it, so it must have been made before
    // the script ran.
    const fs::path cue = exe_dir / "vesk" / "Ashgrove Duel (USA).cue";
    EXPECT_EQ(std::string(out), normalize_disc_path_for_launch(cue).string());
    // The buffer still held the message about the missing script; success has to clear it.
    EXPECT_STREQ(err, "");

    fixture::write_text(tmp / "fail.iso", "dump");
    EXPECT_EQ(ae_prepare_disc((tmp / "fail.iso").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector.");
    // The earlier success left a path in this buffer; after a failure it must not be taken for a
    // result.
    EXPECT_STREQ(out, "");

    // The path exists but is a folder, and is refused with the same message as a missing file.
    EXPECT_EQ(ae_prepare_disc(tmp.path.c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");

    // Names a shell would act on pass as one argument each; run from the
    // scratch folder so a stray "touch" would land there.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    // The second name closes a double quote before its command, so it would also catch a command
    // line that merely puts quotes around the path.
    for (const std::string& name : {std::string("x; touch Y"), std::string("x\"; touch Z; \"")}) {
        SCOPED_TRACE(name);
        fixture::write_text(tmp / name, "dump");
        EXPECT_EQ(ae_prepare_disc((tmp / name).c_str(), out, sizeof out, err, sizeof err), 1) << err;
        // The stub writes its arguments one to a line with the source first, so the file must
        // begin with the whole path. A name split at a space or semicolon would end too early.
        EXPECT_EQ(slurp(exe_dir / "vesk" / "args.txt").substr(0, (tmp / name).string().size()),
                  (tmp / name).string());
    }
    EXPECT_FALSE(fs::exists(tmp / "Y"));
    EXPECT_FALSE(fs::exists(tmp / "Z"));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
