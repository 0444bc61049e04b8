// The launcher model's operations over files in scratch folders: the disc
// and ROM selection with the disc set, the settings cyclers and labels, the
// BIOS choice with the sidecar files (the working folder is the scratch
// folder, and a second one stands for the executable's), and the memory
// cards and the other consoles' extras.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brevian/launcher/launcher_hash.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/recomp_launcher.h"
#include "scratch_dir.h"
#include "time_scale.h"

namespace {

// Checks model operations by their visible effects: fields of the model, files on disk and calls
// to host callbacks. A test fills a RecompLauncherCGameInfo with the capabilities it needs, runs
// launcher_model_init, performs operations and compares the results. InScratch redirects the
// places where files could go, so listing those folders also shows that nothing extra was written.
// The fake callbacks record into g_persisted and g_rebuilds, which outlive a single test, so tests
// clear them or look at the last entry. Cases that need missing write permission run in a forked
// child.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};

void put(const std::string& path, const std::string& body) {
    // The temporary stream closes at the end of the statement, so the model sees the complete
    // content.
    std::ofstream(path, std::ios::binary) << body;
}
std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A marker in place of an empty string keeps a missing file apart from an empty one in
    // comparisons.
    if (!f) return "(missing)";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
// Only presence is asked for, not access rights, and a folder counts as well.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The test runs in a scratch folder (the working folder, where no sidecar
// goes), with a second one taken as the executable's folder and a third as
// the user's configuration home (the sidecars go to its "brevian" folder).
class InScratch : public ::testing::Test {
protected:
    // The old working folder is saved before chdir, and the redirections are in place before a
    // test creates its model.
    void SetUp() override {
        ASSERT_FALSE(cwd.path.empty());
        ASSERT_FALSE(exe.path.empty());
        ASSERT_FALSE(home.path.empty());
        ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(chdir(cwd.path.c_str()), 0);
        lm_sidecar_exe_dir_for_tests(exe.path.c_str());
        const char* old = getenv("XDG_CONFIG_HOME");
        // Copied into a string because the pointer from getenv may no longer hold the old value
        // after setenv.
        old_home = old ? old : "";
        // Tells an unset variable from one set to an empty string, so that TearDown can restore
        // either state.
        had_home = old != nullptr;
        setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
        cfg = Folder{home / "brevian"};
    }
    void TearDown() override {
        lm_sidecar_exe_dir_for_tests(nullptr);
        // EXPECT and not ASSERT: a failure here must not skip restoring the environment below.
        EXPECT_EQ(chdir(old_cwd), 0);
        if (had_home)
            setenv("XDG_CONFIG_HOME", old_home.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // cfg / name: a file of the configuration folder.
    struct Folder {
        std::string path;
        std::string operator/(const std::string& name) const { return path + "/" + name; }
        std::vector<std::string> names() const { return folder_names(path); }
    };
    ScratchDir cwd, exe, home;
    Folder cfg;
    std::string old_home;
    bool had_home = false;
    char old_cwd[4096] = "";
};

// The base record for the PlayStation tests. Value-initialisation leaves the other capability
// flags 0 and the callbacks null, so a test switches on just what it examines.
RecompLauncherCGameInfo psx_game() {
    RecompLauncherCGameInfo g{};
    g.name = "Game";
    g.platform = "PLAYSTATION";
    return g;
}

// ---- disc and ROM selection ----

using LauncherSelect = InScratch;

TEST_F(LauncherSelect, PickFollowsTheDiscSet) {
    const RecompLauncherCDisc discs[] = {{1, nullptr, "/elsewhere/game (disc 1).cue"},
                                         {2, nullptr, "/elsewhere/game (disc 2).CUE"}};
    RecompLauncherCGameInfo g = psx_game();
    g.discs = discs;
    g.num_discs = 2;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    ASSERT_EQ(m->disc_selected, 0);

    // The stems match without regard to case: disc 2, its default kept.
    launcher_model_set_rom(m.get(), (cwd / "Game (Disc 2).cue").c_str());
    EXPECT_EQ(m->disc_selected, 1);
    // disc_selected counts from 0, while disc_index holds the number from the disc's own record:
    // position 1 is disc number 2.
    EXPECT_EQ(m->s.disc_index, 2);
    // A match on the stem selects the disc without taking over the picked path, so the path below
    // still comes from the disc record.
    EXPECT_STREQ(m->disc_path_override[1], "");
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "/elsewhere/game (disc 2).CUE");
    EXPECT_STREQ(m->rom_file, "Game (Disc 2).cue");

    // A file of no disc becomes the selected disc's override.
    launcher_model_select_disc(m.get(), 0);
    launcher_model_set_rom(m.get(), "/other/unrelated.cue");
    // With no matching stem the selection stays at position 0 and only that slot's override
    // changes.
    EXPECT_EQ(m->disc_selected, 0);
    EXPECT_EQ(m->s.disc_index, 1);
    EXPECT_STREQ(m->disc_path_override[0], "/other/unrelated.cue");
    // Paths from stored files may use either separator.
    launcher_model_set_rom(m.get(), "C:\\games\\GAME (DISC 2).bin");
    // The folder part ends at the backslash and the extension is ignored: "GAME (DISC 2)" matches
    // the stem of "game (disc 2).CUE" although this file is a .bin.
    EXPECT_EQ(m->disc_selected, 1);
    EXPECT_STREQ(m->rom_file, "GAME (DISC 2).bin");
    // There is no file at that path, so the size label falls back to a placeholder.
    EXPECT_STREQ(m->rom_size, "--");
}

TEST_F(LauncherSelect, SizeLabelAndCartridgeChecksums) {
    // A sparse file of 2 MiB: no need to write it.
    const std::string big = cwd / "big.bin";
    {
        FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(ftruncate(fileno(f), 2097152), 0);
        std::fclose(f);
    }
    Model p;
    RecompLauncherCGameInfo psx = psx_game();
    launcher_model_init(p.get(), nullptr, &psx, big.c_str());
    // 2097152 / 1048576 = 2.00 MB, and eight bits to the byte make 16 Mbit.
    EXPECT_STREQ(p->rom_size, "2.00 MB (16 Mbit)");

    // 1 MiB + 512: a copier header that the checksums skip.
    std::string rom(1049088, '\0');
    // i * 7 alone repeats every 256 bytes, so all 512-byte blocks would be equal; adding i >> 9
    // makes neighbouring blocks differ.
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (char)(i * 7 + (i >> 9));
    const std::string cart = cwd / "cart.sfc";
    put(cart, rom);
    std::string want;
    {
        // The expected SHA-256 comes from the system's sha256sum, independent of the launcher's
        // own hashing. tail -c +513 starts at the 513th byte and so skips exactly 512.
        FILE* pipe = popen(("tail -c +513 '" + cart + "' | sha256sum").c_str(), "r");
        ASSERT_TRUE(pipe);
        char line[128] = "";
        ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
        pclose(pipe);
        // sha256sum prints the 64 hex digits first, followed by the file name.
        want.assign(line, 64);
    }
    uint8_t digest[32];
    // Two hex digits make one byte: byte 0 is taken from characters 0 and 1, byte 31 from 62 and
    // 63.
    for (int i = 0; i < 32; i++) digest[i] = (uint8_t)std::stoi(want.substr(i * 2, 2), nullptr, 16);
    uint8_t sha1[20];
    char sha1_hex[41];
    kilnworth_sha1_compute(reinterpret_cast<const uint8_t*>(rom.data()) + 512, rom.size() - 512, sha1);
    kilnworth_sha1_hex(sha1, sha1_hex);
    std::string upper = sha1_hex;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    // One digit short of the full 40, to show that an incomplete entry is not accepted as a prefix
    // match.
    const std::string short_sha1 = std::string(sha1_hex, 39);

    // The SHA-256 matches in both rows. The second is still not verified, so once a SHA-1 list is
    // given, a SHA-256 hit alone is not enough.
    struct Case {
        const char* what;
        const char* sha1_entry;
        bool sha_match, sha1_match, verified;
    } cases[] = {
        {"upper-case SHA-1 entry", upper.c_str(), true, true, true},
        {"39-character SHA-1 entry", short_sha1.c_str(), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t(*known)[32] = &digest;
        const char* const sha1_list[] = {c.sha1_entry};
        RecompLauncherCGameInfo g{};
        g.platform = "SNES";
        g.hashes.known_sha256 = known;
        g.hashes.num_known_sha256 = 1;
        g.hashes.known_sha1_hex = sha1_list;
        g.hashes.num_known_sha1 = 1;
        Model m;
        launcher_model_init(m.get(), nullptr, &g, cart.c_str());
        EXPECT_STREQ(m->rom_size, "1.00 MB (8 Mbit)");
        EXPECT_EQ(m->sha_match, c.sha_match);
        EXPECT_EQ(m->sha1_match, c.sha1_match);
        EXPECT_STREQ(m->rom_sha1_hex, sha1_hex);
        EXPECT_EQ(launcher_model_rom_verified(m.get()), c.verified);
        // For this cartridge game, being able to launch follows directly from verification.
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.verified);
    }
}

TEST_F(LauncherSelect, AutofillFindsTheSiblingDisc) {
    put(cwd / "Game Disc 1.cue", "x");
    put(cwd / "Game Disc 2.cue", "x");
    // A decoy: the name contains "Disc 1" but belongs to disc 12, so it must not be taken for a
    // disc of this set.
    put(cwd / "Game Disc 12.cue", "x");
    const RecompLauncherCDisc discs[] = {{1, nullptr, "/nowhere/Game Disc 1.cue"},
                                         {2, nullptr, "/nowhere/Game Disc 2.cue"},
                                         {3, nullptr, "/nowhere/Game Disc 3.cue"}};
    RecompLauncherCGameInfo g = psx_game();
    g.discs = discs;
    g.num_discs = 3;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0) << "no disc of the set was found yet";
    // One disc that really exists gives the search a folder and a name pattern to start from.
    launcher_model_set_disc_path(m.get(), 0, (cwd / "Game Disc 1.cue").c_str());
    ASSERT_TRUE(launcher_model_disc_ready(m.get(), 0));
    // Disc 2 exists beside it; disc 3 does not.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    // The name is derived from the disc that was found: "Game Disc 1.cue" with its number changed
    // to 2, in the same folder.
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), (cwd / "Game Disc 2.cue").c_str());
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 2), "/nowhere/Game Disc 3.cue");
    // Filling in paths must not move the player's selection.
    EXPECT_EQ(m->disc_selected, 0);
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);

    // "Disc 10" holds the token "Disc 1" followed by a digit: untouched.
    put(cwd / "Other Disc 10.cue", "x");
    // Bait: changing the "1" of "Disc 10" to "2" would give "Disc 20", and this file exists, so a
    // careless replacement would be noticed. "Other Disc 2.cue" below does the same for a match
    // that drops the zero.
    put(cwd / "Other Disc 20.cue", "x");
    put(cwd / "Other Disc 2.cue", "x");
    const RecompLauncherCDisc two[] = {{1, nullptr, "/nowhere/o1.cue"}, {2, nullptr, "/nowhere/o2.cue"}};
    g.discs = two;
    g.num_discs = 2;
    Model o;
    launcher_model_init(o.get(), nullptr, &g, nullptr);
    launcher_model_set_disc_path(o.get(), 0, (cwd / "Other Disc 10.cue").c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(o.get()), 0);
    EXPECT_STREQ(launcher_model_disc_path(o.get(), 1), "/nowhere/o2.cue");
}

// ---- settings ----

TEST(LauncherSettings, CyclersAndLabels) {
    // One row per operation: start changes the settings, op runs, and value picks the number to
    // compare. Several rows begin with values outside the usual steps. An interval of 7 is
    // labelled and cycled as 15, and fullscreen 5 is labelled "Exclusive" and wraps to 0.
    struct Case {
        const char* what;
        std::function<void(RecompLauncherCSettings&)> start;
        std::function<void(LauncherModel*)> op;
        // Where a row has to check two fields they are packed into one number: the shader row's 21
        // is output_method 2 times 10 plus renderer 1. The "deadzone 48" row sets entry 0 but
        // reads entry 1, which shows that the cycler writes both.
        std::function<int(const RecompLauncherCSettings&)> value;
        int want;
        std::function<const char*(const LauncherModel*)> label;  // read before the operation
        const char* want_label;
    } cases[] = {
        {"freq 22050", [](auto& s) { s.audio_freq = 22050; }, launcher_model_cycle_freq,
         [](auto& s) { return s.audio_freq; }, 32000, launcher_model_freq_label, "22050 Hz"},
        {"freq 32040", [](auto& s) { s.audio_freq = 32040; }, launcher_model_cycle_freq,
         [](auto& s) { return s.audio_freq; }, 32000, nullptr, nullptr},
        {"window 800", [](auto& s) { s.window_width = 800; }, launcher_model_cycle_window_size,
         [](auto& s) { return s.window_width; }, 1280, nullptr, nullptr},
        {"interval 15", [](auto& s) { s.rewind_interval = 15; }, launcher_model_cycle_rewind_interval,
         [](auto& s) { return s.rewind_interval; }, 30, launcher_model_rewind_interval_label, "15"},
        {"interval 30", [](auto& s) { s.rewind_interval = 30; }, launcher_model_cycle_rewind_interval,
         [](auto& s) { return s.rewind_interval; }, 1, launcher_model_rewind_interval_label, "30"},
        {"interval 7", [](auto& s) { s.rewind_interval = 7; }, launcher_model_cycle_rewind_interval,
         [](auto& s) { return s.rewind_interval; }, 30, launcher_model_rewind_interval_label, "15"},
        {"aa 3", [](auto& s) { s.antialiasing = 3; }, launcher_model_cycle_aa,
         [](auto& s) { return s.antialiasing; }, 0, launcher_model_aa_label, "On"},
        {"fullscreen -1", [](auto& s) { s.fullscreen = -1; }, launcher_model_cycle_fullscreen,
         [](auto& s) { return s.fullscreen; }, 1, launcher_model_fullscreen_label, "Off"},
        {"fullscreen 5", [](auto& s) { s.fullscreen = 5; }, launcher_model_cycle_fullscreen,
         [](auto& s) { return s.fullscreen; }, 0, launcher_model_fullscreen_label, "Exclusive"},
        {"window size label", [](auto& s) { s.window_width = 1600; s.aspect_index = 2; },
         [](LauncherModel*) {}, [](auto& s) { return s.window_width; }, 1600, launcher_model_window_size_label,
         "1600 \xC3\x97 685"},
        {"aspect blocked", [](auto& s) { s.adaptive_view = 1; s.fullscreen = 2; s.aspect_index = 0; },
         launcher_model_cycle_aspect, [](auto& s) { return s.aspect_index; }, 0, launcher_model_view_mode_label,
         "Adaptive"},
        {"aspect windowed", [](auto& s) { s.adaptive_view = 1; s.fullscreen = 0; s.aspect_index = 0; },
         launcher_model_cycle_aspect, [](auto& s) { return s.aspect_index; }, 1, nullptr, nullptr},
        {"deadzone 48", [](auto& s) { s.deadzone[0] = 48; }, launcher_model_cycle_deadzone_pct,
         [](auto& s) { return s.deadzone[1]; }, 50, launcher_model_deadzone_pct_label, "48%"},
        {"deadzone 50", [](auto& s) { s.deadzone[0] = 50; }, launcher_model_cycle_deadzone_pct,
         [](auto& s) { return s.deadzone[0]; }, 0, nullptr, nullptr},
        {"shader", [](auto& s) { s.renderer = 0; s.output_method = 0; },
         [](LauncherModel* m) { launcher_model_set_shader_path(m, "crt.slangp"); },
         [](auto& s) { return s.output_method * 10 + s.renderer; }, 21, nullptr, nullptr},
        {"vsync toggle 3", [](auto& s) { s.vsync = 3; }, launcher_model_toggle_vsync,
         [](auto& s) { return s.vsync; }, 2, launcher_model_vsync_label, "Adaptive"},
        {"raster spec", [](auto& s) { s.raster = 0; }, launcher_model_toggle_raster,
         [](auto& s) { return s.raster; }, 1, launcher_model_raster_label, "Spec"},
        {"raster console", [](auto& s) { s.raster = 1; }, launcher_model_toggle_raster,
         [](auto& s) { return s.raster; }, 0, launcher_model_raster_label, "Console"},
    };
    RecompLauncherCGameInfo g = psx_game();
    // These flags must be on for the rows to have any effect; without its flag an operation such
    // as the interval cycler leaves the setting alone.
    g.adaptive_view_supported = 1;
    g.aspect_mask = 6;
    g.has_shader = 1;
    g.has_rewind_depth = 1;
    g.has_vsync = 1;
    g.has_raster = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        // The start value is written after initialisation, so an odd value reaches the operation
        // exactly as the row gives it.
        c.start(m->s);
        // The label has to be read here, before the operation changes the value it describes.
        if (c.label) {
            EXPECT_STREQ(c.label(m.get()), c.want_label);
        }
        c.op(m.get());
        EXPECT_EQ(c.value(m->s), c.want);
    }
}

// The raster row says why console rules do not hold with a hardware
// renderer, whichever way the choice is set; nothing with the software one
// or where the choice is not offered.
TEST(LauncherSettings, RasterNoteFollowsTheRenderer) {
    static const char* const labels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    RecompLauncherCGameInfo g = psx_game();
    g.has_renderer = 1;
    g.renderer_labels = labels;
    g.num_renderers = 3;
    // The third row has raster 0 and still expects the note, so it depends on the renderer and not
    // on the current choice. The last row has a hardware renderer but no raster option, and so no
    // note.
    const struct {
        int has_raster, renderer, raster;
        const char* note;
    } cases[] = {
        {1, 0, 1, nullptr},
        {1, 1, 1, "Console needs the software renderer"},
        {1, 2, 0, "Console needs the software renderer"},
        {0, 1, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.has_raster) + " renderer " + std::to_string(c.renderer));
        g.has_raster = c.has_raster;
        RecompLauncherCSettings in{};
        in.renderer = c.renderer;
        in.raster = c.raster;
        Model m;
        launcher_model_init(m.get(), &in, &g, nullptr);
        if (c.note) EXPECT_STREQ(launcher_model_raster_note(m.get()), c.note);
        else EXPECT_EQ(launcher_model_raster_note(m.get()), nullptr);
        launcher_model_toggle_raster(m.get());
        // Where the option is offered, 1 - raster flips the value: 1 becomes 0 and 0 becomes 1.
        EXPECT_EQ(m->s.raster, c.has_raster ? 1 - c.raster : c.raster) << "toggled only where offered";
    }
}

// The window sizes offered fit the screen's usable area: a 1280 x 800
// screen offers 960 x 720 alone at 4:3 and up to 1280 x 720 at 16:9; an
// unknown area offers every size.
TEST(LauncherSettings, WindowSizesFitTheScreen) {
    // A size is offered when both its width and its height fit. At 4:3, 1280 needs a height of 960
    // and fails on an 800-line screen; at 16:9 it needs 720 and fits. 1920 x 1080 on a screen of
    // exactly that size is still offered, so the limit is inclusive.
    const struct {
        int usable_w, usable_h, aspect;
        std::vector<int> widths;  // the widths the cycle visits from 960
    } cases[] = {
        {1280, 800, 0, {960}},
        {1280, 800, 1, {1280, 960}},
        {1024, 768, 0, {960}},
        {1920, 1080, 0, {1280, 960}},
        {1920, 1080, 1, {1280, 1600, 1920, 960}},
        {3840, 2160, 0, {1280, 1600, 1920, 960}},
        {0, 0, 0, {1280, 1600, 1920, 960}},
    };
    RecompLauncherCGameInfo g = psx_game();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.usable_w) + "x" + std::to_string(c.usable_h) + " aspect " +
                     std::to_string(c.aspect));
        Model m;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        m->screen_usable_w = c.usable_w;
        m->screen_usable_h = c.usable_h;
        m->s.aspect_index = c.aspect;
        m->s.window_width = 960;
        std::vector<int> seen;
        // The number of steps equals the length of the expected list, whose last entry is 960, so
        // the test covers one full round and checks the wrap. With a single size the one step
        // stays at 960.
        for (size_t i = 0; i < c.widths.size(); i++) {
            launcher_model_cycle_window_size(m.get());
            seen.push_back(m->s.window_width);
        }
        EXPECT_EQ(seen, c.widths);
    }
}

TEST(LauncherSettings, CapabilitiesAndDefaults) {
    RecompLauncherCSettings defaults{};
    defaults.rewind_interval = 30;
    defaults.rewind_depth = 75;
    defaults.audio_freq = 48000;
    RecompLauncherCGameInfo g = psx_game();
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Without the capability flags nothing changes.
    m->s.rewind_interval = 15;
    // The next three calls each need something that g lacks: the rewind flag, the shader flag and
    // a set of default settings.
    launcher_model_cycle_rewind_interval(m.get());
    launcher_model_set_shader_path(m.get(), "x.slangp");
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->s.rewind_interval, 15);
    EXPECT_STREQ(m->s.shader_path, "");
    EXPECT_FALSE(m->defaults_modal_open);
    EXPECT_FALSE(launcher_model_can_restore_defaults(m.get()));

    g.default_settings = &defaults;
    Model d;
    launcher_model_init(d.get(), nullptr, &g, nullptr);
    // A request only opens the question; the settings change when restore_defaults is called,
    // which also closes it.
    launcher_model_request_restore_defaults(d.get());
    EXPECT_TRUE(d->defaults_modal_open);
    launcher_model_restore_defaults(d.get());
    EXPECT_FALSE(d->defaults_modal_open);
    // The defaults say 30 and 75, but g does not offer the rewind settings, so these end at 15 and
    // 50. The audio rate has no such condition and is taken over as 48000.
    EXPECT_EQ(d->s.rewind_interval, 15);
    EXPECT_EQ(d->s.rewind_depth, 50);
    EXPECT_EQ(d->s.audio_freq, 48000);
}

// ---- BIOS choice and sidecars ----

// The fake bios_verify: "" is the built-in OpenBIOS (usable); a name with
// "retail" needs a rebuild; "broken" fails the call.
int fake_bios_verify(const char* path, RecompLauncherCBiosVerify* out) {
    // Returning 0 means that the check itself failed, which differs from a check that succeeds and
    // reports an unusable file. This test comes first, so "broken" wins over "retail" in the same
    // path. The whole path is searched, folder names included.
    if (std::strstr(path, "broken")) return 0;
    if (!path[0]) {
        out->ok = 1;
        return 1;
    }
    if (std::strstr(path, "retail")) {
        // ok is not set here: the BIOS is recognised but cannot be used until a rebuild.
        out->needs_regen = 1;
        return 1;
    }
    out->ok = 1;
    return 1;
}

// Accepts any path without opening it, so the tests can use one-byte files as discs.
int fake_disc_verify(const char*, RecompLauncherCDiscVerify* out) {
    out->verdict = 1;
    std::strcpy(out->serial, "SLUS_000.01");
    return 1;
}

// Lines from both persist callbacks, in call order. The fixture does not reset the list, so a test
// that looks at more than the newest entry clears it first.
std::vector<std::string> g_persisted;
int record_persist(void*, const char* rom, const char* bios) {
    g_persisted.push_back(std::string("rom=") + rom + " bios=" + bios);
    return 1;
}
// Paths are joined with "|", and a disc with an empty path stays visible as "||" in the line.
int record_persist_discs(void*, const char* const* paths, int count, const char* bios) {
    std::string line = "discs=";
    for (int i = 0; i < count; i++) line += std::string(i ? "|" : "") + paths[i];
    g_persisted.push_back(line + " bios=" + bios);
    return 1;
}

// Offers both persist callbacks. In the tests below, a game with one disc is reported through
// record_persist ("rom=") and a set of discs through record_persist_discs ("discs=").
RecompLauncherCGameInfo setup_game() {
    RecompLauncherCGameInfo g = psx_game();
    g.setup_wizard_supported = 1;
    g.has_bios = 1;
    g.bios_verify = fake_bios_verify;
    g.disc_verify = fake_disc_verify;
    g.persist_setup = record_persist;
    g.persist_setup_discs = record_persist_discs;
    return g;
}

using LauncherBios = InScratch;

TEST_F(LauncherBios, FailedVerifyOutsideTheWizardAsks) {
    RecompLauncherCGameInfo g = setup_game();
    put(cwd / "game.cue", "x");
    Model m;
    launcher_model_init(m.get(), nullptr, &g, (cwd / "game.cue").c_str());
    // With a disc given at start the wizard stays closed, which is the state this test needs: the
    // same request behaves differently inside the wizard.
    ASSERT_FALSE(m->setup_wizard_open);
    // fake_bios_verify returns 0 for this name, so the model asks and keeps the path as pending
    // without touching the current setting.
    launcher_model_request_bios_path(m.get(), (cwd / "broken.bin").c_str());
    EXPECT_TRUE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_pending_path, (cwd / "broken.bin").c_str());
    EXPECT_STREQ(m->setup_bios_detail, "BIOS verification failed.");
    EXPECT_STREQ(m->s.bios_path, "");
    EXPECT_EQ(cwd.names(), std::vector<std::string>{"game.cue"}) << "nothing is written before the answer";
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_pending_path, "");

    // A usable retail BIOS is taken at once, made absolute, and written.
    put(cwd / "scph.bin", "b");
    // The name is relative to the working folder. The model has to store it as an absolute path,
    // since a later start may have another working folder.
    launcher_model_request_bios_path(m.get(), "scph.bin");
    EXPECT_STREQ(m->s.bios_path, (cwd / "scph.bin").c_str());
    // The newline is part of the name given to operator/, so the expected text is the absolute
    // path followed by a line end.
    EXPECT_EQ(get(cfg / "bios.cfg"), cwd / "scph.bin\n");
    EXPECT_FALSE(exists(exe / "bios.cfg")) << "only the configuration folder gets the choice";
    // The same path again does nothing; another spelling is another file.
    g_persisted.clear();
    launcher_model_request_bios_path(m.get(), (cwd / "scph.bin").c_str());
    // An empty record list shows that choosing the current path again does not even reach the host
    // callback.
    EXPECT_TRUE(g_persisted.empty());
    launcher_model_request_bios_path(m.get(), (cwd / "SCPH.BIN").c_str());
    EXPECT_STREQ(m->s.bios_path, (cwd / "SCPH.BIN").c_str());

    // The built-in OpenBIOS deletes bios.cfg where the host reads it; the
    // rebuilt executable reads the same configuration folder, so nothing
    // goes beside it.
    ScratchDir rel;
    std::snprintf(m->relaunch_exe, sizeof m->relaunch_exe, "%s/game", rel.path.c_str());
    // An empty path selects the built-in BIOS, which leaves nothing to store, so the file is
    // removed and not left empty.
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->s.bios_path, "");
    EXPECT_FALSE(exists(cfg / "bios.cfg"));
    EXPECT_EQ(get(cfg / "disc.cfg"), cwd / "game.cue\n");
    EXPECT_EQ(rel.names(), std::vector<std::string>{});
    EXPECT_EQ(exe.names(), std::vector<std::string>{});
    // The exact list also catches temporary files left behind in the working folder.
    EXPECT_EQ(cwd.names(), (std::vector<std::string>{"game.cue", "scph.bin"}));
    ASSERT_FALSE(g_persisted.empty());
    EXPECT_EQ(g_persisted.back(), "rom=" + (cwd / "game.cue") + " bios=");
}

TEST_F(LauncherBios, GameWithoutBiosChoiceNeverWritesOne) {
    RecompLauncherCGameInfo g = setup_game();
    // The verify callback is still present; only this flag says that the game offers no BIOS
    // choice.
    g.has_bios = 0;
    put(cwd / "game.cue", "x");
    put(cfg / "bios.cfg", "/old/bios.bin\n");
    Model m;
    launcher_model_init(m.get(), nullptr, &g, (cwd / "game.cue").c_str());
    // The path is planted directly in the settings, past the normal request, to show that
    // finishing the setup does not pass it on.
    std::snprintf(m->s.bios_path, sizeof m->s.bios_path, "/some/bios.bin");
    launcher_model_finish_setup(m.get());
    EXPECT_FALSE(exists(cfg / "bios.cfg"));
    EXPECT_FALSE(exists(exe / "bios.cfg"));
    EXPECT_EQ(get(cfg / "rom.cfg"), cwd / "game.cue\n");
    // The host is told an empty BIOS path although the settings still hold one.
    EXPECT_EQ(g_persisted.back(), "rom=" + (cwd / "game.cue") + " bios=");
}

TEST_F(LauncherBios, DiscSetList) {
    const std::string d1 = cwd / "g1.cue", d3 = cwd / "g3.cue";
    const RecompLauncherCDisc discs[] = {{1, nullptr, d1.c_str()}, {2, nullptr, "x"}, {3, nullptr, d3.c_str()}};
    RecompLauncherCGameInfo g = setup_game();
    g.discs = discs;
    g.num_discs = 3;
    Model m;
    // The picked file lies in another folder but has the stem "g1", so it belongs to the set.
    launcher_model_init(m.get(), nullptr, &g, "/picked/g1.cue");
    ASSERT_EQ(m->num_discs, 3);
    // The record's set always names every disc; the rule for a disc without
    // a path is shown on a set changed under the model.
    const RecompLauncherCDisc sparse[] = {{1, nullptr, d1.c_str()}, {2, nullptr, nullptr}, {3, nullptr, d3.c_str()}};
    m->discs = sparse;
    // No file of the set exists: the selected medium alone.
    lm_persist_setup_sidecars(m.get());
    // disc.cfg can hold a whole set, one path per line, while rom.cfg holds a single path. With
    // none of the set's files present, both name the picked file.
    EXPECT_EQ(get(cfg / "disc.cfg"), "/picked/g1.cue\n");
    EXPECT_EQ(get(cfg / "rom.cfg"), "/picked/g1.cue\n");
    // Disc 1's file exists: every disc in order, the path-less one empty.
    put(d1, "x");
    launcher_model_set_rom(m.get(), d1.c_str());
    lm_persist_setup_sidecars(m.get());
    // The empty middle line keeps the position: disc 3 has to stay on the third line although disc
    // 2 has no path.
    EXPECT_EQ(get(cfg / "disc.cfg"), d1 + "\n\n" + d3 + "\n");
    EXPECT_EQ(g_persisted.back(), "discs=" + d1 + "||" + d3 + " bios=");
    // A path with a line break is never written into a one-path file, nor
    // handed to the host.
    const size_t told = g_persisted.size();
    // Written as it stands, this path would read back as two lines, that is, as two different
    // files.
    launcher_model_set_rom(m.get(), "/evil\n/second.cue");
    lm_persist_setup_sidecars(m.get());
    // Only the start of the message is compared; the reason that follows it is left open.
    EXPECT_NE(std::string(m->setup_error).find("Could not write " + (cfg / "rom.cfg")), std::string::npos)
        << m->setup_error;
    // The refused write leaves the earlier content in place, and the unchanged record count shows
    // that the host was not called.
    EXPECT_EQ(get(cfg / "rom.cfg"), d1 + "\n");
    EXPECT_EQ(g_persisted.size(), told);
}

// Without a configuration folder the host reads its files beside its own
// executable: the choices go beside this program and beside the rebuilt
// one, still never into the working folder.
TEST_F(LauncherBios, WithoutAConfigurationFolderTheyGoBesideTheExecutables) {
    const char* old = getenv("HOME");
    const std::string old_user_home = old ? old : "";
    // A relative XDG_CONFIG_HOME does not count as a configuration folder, and without HOME there
    // is no fallback, so the sidecars need another place.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    unsetenv("HOME");
    char dir[1100];
    // Null and an empty string both mean this program's own folder. Otherwise the last component
    // is cut off: "/a/b/game" gives "/a/b", and "/game" gives "/" and not an empty string.
    struct Case {
        const char* near_exe;
        std::string dir;
    } cases[] = {{nullptr, exe.path}, {"", exe.path}, {"/a/b/game", "/a/b"}, {"/game", "/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.near_exe ? c.near_exe : "(null)");
        EXPECT_EQ(lm_sidecar_dir(c.near_exe, 0, dir, sizeof dir), 1);
        EXPECT_EQ(std::string(dir), c.dir);
    }
    EXPECT_EQ(lm_sidecar_dir("game", 0, dir, sizeof dir), 0) << "a bare name has no folder";
    RecompLauncherCGameInfo g = setup_game();
    put(cwd / "game.cue", "x");
    Model m;
    launcher_model_init(m.get(), nullptr, &g, (cwd / "game.cue").c_str());
    ScratchDir rel;
    // Names a rebuilt executable in a third folder; with no shared configuration folder, both
    // executables need their own copy of the choices.
    std::snprintf(m->relaunch_exe, sizeof m->relaunch_exe, "%s/game", rel.path.c_str());
    lm_persist_setup_sidecars(m.get());
    // The environment is put back before the checks, and a HOME that was not set to begin with
    // stays unset.
    if (old)
        setenv("HOME", old_user_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    EXPECT_STREQ(m->setup_error, "");
    EXPECT_EQ(get(exe / "disc.cfg"), cwd / "game.cue\n");
    EXPECT_EQ(get(rel / "disc.cfg"), cwd / "game.cue\n");
    EXPECT_EQ(cwd.names(), std::vector<std::string>{"game.cue"});
    EXPECT_EQ(home.names(), std::vector<std::string>{});
    // With one again, only there.
    EXPECT_EQ(lm_sidecar_dir("/a/b/game", 0, dir, sizeof dir), 1);
    EXPECT_EQ(std::string(dir), cfg.path);
}

// Root writes into read-only folders: the write runs in a child that gives
// up root, and reports the model's error text through a pipe.
TEST_F(LauncherBios, ReadOnlyFolderKeepsTheOldFile) {
    // The folder has to exist beforehand, because the test is about a folder that is present but
    // cannot be written.
    ASSERT_EQ(mkdir(cfg.path.c_str(), 0755), 0);
    put(cfg / "bios.cfg", "/old/bios.bin\n");
    put(cwd / "game.cue", "x");
    // The working folder and the executable's folder stay writable for the
    // child; the configuration folder is not.
    ASSERT_EQ(chmod(cwd.path.c_str(), 0777), 0);
    ASSERT_EQ(chmod(exe.path.c_str(), 0777), 0);
    ASSERT_EQ(chmod(home.path.c_str(), 0755), 0);
    // Without write permission on the folder, files can be neither created nor renamed nor removed
    // in it, while the existing bios.cfg stays readable.
    ASSERT_EQ(chmod(cfg.path.c_str(), 0555), 0);
    int fds[2];
    // The child works on its own copy of memory, so a pipe is needed to bring the error text back
    // to the parent.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Without root nothing needs dropping, and the permissions apply as they are.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        RecompLauncherCGameInfo g = setup_game();
        auto m = std::make_unique<LauncherModel>();
        // The relative name works because the child inherits the working folder set by the
        // fixture.
        launcher_model_init(m.get(), nullptr, &g, "game.cue");
        std::snprintf(m->s.bios_path, sizeof m->s.bios_path, "%s", "/new/bios.bin");
        lm_persist_setup_sidecars(m.get());
        const ssize_t n = write(fds[1], m->setup_error, std::strlen(m->setup_error));
        // _exit skips destructors and the test framework's shutdown, which belong to the parent.
        // Exit code 91 marks a failed write to the pipe.
        _exit(n >= 0 ? 0 : 91);
    }
    // The parent must close its copy of the write end; otherwise read would wait forever if the
    // child ended without writing.
    close(fds[1]);
    char buf[512] = "";
    // One byte is held back so that the zero-filled buffer always ends in a NUL.
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Write permission is restored before any further check can leave the test, so that the folder
    // can be emptied afterwards.
    chmod(cfg.path.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "90: could not drop root";
    // An empty error text sends no bytes, and read then returns 0 at the end of the pipe, so this
    // also catches a save that reported no error.
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf), "Could not write " + (cfg / "rom.cfg") + ": Permission denied");
    EXPECT_EQ(get(cfg / "bios.cfg"), "/old/bios.bin\n");
    // The single name shows that no temporary file was left beside the old one.
    EXPECT_EQ(cfg.names(), std::vector<std::string>{"bios.cfg"});
    // Nothing goes elsewhere instead.
    EXPECT_EQ(exe.names(), std::vector<std::string>{});
    EXPECT_EQ(cwd.names(), std::vector<std::string>{"game.cue"});
}

// The in-wizard switch, the regeneration that writes it, and the failed
// rebuild that puts the old BIOS back.
int g_rebuilds = 0;
// Stands for a preparation that has nothing to do: the source path is handed back as the prepared
// file.
int prepare_ok(const char* source, char* out, size_t cap, char*, size_t, RecompLauncherCPrepareProgressFn, void*) {
    std::snprintf(out, cap, "%s", source);
    return 1;
}
// Counts its calls and always fails with a fixed text, which the test later expects in
// setup_error.
int rebuild_fails(const char*, char*, size_t, char* err, size_t err_cap, RecompLauncherCPrepareProgressFn, void*) {
    g_rebuilds++;
    std::snprintf(err, err_cap, "cmake failed");
    return 0;
}

// Drives the job to its end. The model takes in progress and the result when polled, so sleeping
// alone would not finish it. The steady clock keeps the limit independent of changes to the system
// time. A failed ASSERT here leaves only this helper, not the calling test.
void wait_idle(LauncherModel* m) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_duration(20);
    while (m->setup_preparing && std::chrono::steady_clock::now() < deadline) {
        launcher_model_poll_prepare_disc(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(m->setup_preparing) << "the job did not end";
}

TEST_F(LauncherBios, WizardSwitchCommitsOnlyThroughABuild) {
    RecompLauncherCGameInfo g = setup_game();
    g.prepare_with_progress = prepare_ok;
    g.rebuild_with_progress = rebuild_fails;
    g.rebuild_after_prepare = 1;
    // Opens the wizard although a disc is given, because the switch below behaves this way only
    // inside the wizard.
    g.needs_setup = 1;
    put(cwd / "old.bin", "o");
    put(cwd / "game.cue", "x");
    RecompLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", (cwd / "old.bin").c_str());
    Model m;
    launcher_model_init(m.get(), &s, &g, (cwd / "game.cue").c_str());
    ASSERT_TRUE(m->setup_wizard_open);
    g_persisted.clear();

    const std::string retail = cwd / "retail.bin";
    // "retail" in the name makes the fake report that a rebuild is needed. The wizard takes the
    // path at once, without the confirmation, but marks it as uncommitted and remembers the old
    // one.
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_TRUE(m->bios_switch_uncommitted);
    EXPECT_STREQ(m->s.bios_path, retail.c_str());
    EXPECT_STREQ(m->bios_revert_path, (cwd / "old.bin").c_str());
    EXPECT_STREQ(m->setup_bios_detail,
                 "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
                 "OpenBIOS).");
    // Until a build starts, the new choice lives only in the model: no file is written and the
    // host is not told.
    EXPECT_FALSE(exists(cfg / "bios.cfg"));
    EXPECT_TRUE(g_persisted.empty());

    // On failure the blocker text is printed, which names the condition that was not met.
    ASSERT_TRUE(launcher_model_can_start_bios_regen(m.get())) << launcher_model_setup_bios_regen_blocker(m.get());
    g_rebuilds = 0;
    launcher_model_setup_start_bios_regen(m.get());
    ASSERT_TRUE(m->setup_preparing);
    EXPECT_FALSE(m->setup_wizard_open);
    // The new path is written before the rebuild ends, so a failure later has something on disk to
    // undo.
    EXPECT_EQ(get(cfg / "bios.cfg"), retail + "\n");
    wait_idle(m.get());
    EXPECT_EQ(g_rebuilds, 1);
    EXPECT_FALSE(m->bios_switch_uncommitted);
    // After the failed rebuild the old BIOS has to return in all three places: the model, bios.cfg
    // and the record given to the host.
    EXPECT_STREQ(m->s.bios_path, (cwd / "old.bin").c_str());
    EXPECT_EQ(get(cfg / "bios.cfg"), cwd / "old.bin\n");
    EXPECT_EQ(exe.names(), std::vector<std::string>{});
    EXPECT_STREQ(m->setup_error, "cmake failed");
    EXPECT_TRUE(m->setup_wizard_open);
    // The wizard opens again on the page with index 1 and shows the error, so the player can
    // choose again.
    EXPECT_EQ(m->setup_page, 1);
    ASSERT_FALSE(g_persisted.empty());
    EXPECT_EQ(g_persisted.back(), "rom=" + (cwd / "game.cue") + " bios=" + (cwd / "old.bin"));
}

TEST(LauncherSetup, PredicatesAndTexts) {
    RecompLauncherCGameInfo g = setup_game();
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Without a medium the wizard opens by itself, and neither finishing nor launching is
    // possible.
    EXPECT_TRUE(m->setup_wizard_open);
    EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    std::snprintf(m->s.bios_path, sizeof m->s.bios_path, "/x/retail.bin");
    // The path was written straight into the settings, so the cached status has to be refreshed
    // before the predicates reflect it. No such file is needed, because the fake judges by the
    // name.
    launcher_model_refresh_bios_status(m.get());
    EXPECT_TRUE(launcher_model_setup_needs_bios_regen(m.get()));
    // setup_game sets no prepare or rebuild callback, so generating is not possible here.
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Generate is unavailable (project/SDK not found)");
    EXPECT_FALSE(launcher_model_bios_blocks_play(m.get())) << "no medium: the disc is the problem";
}

// ---- memory cards and extras ----

using LauncherExtras = InScratch;

TEST_F(LauncherExtras, NewCardInAReadOnlyFolderKeepsThePath) {
    const std::string dir = cwd / "ro";
    // Read and search permission only: the new card file cannot be created in this folder.
    ASSERT_EQ(mkdir(dir.c_str(), 0555), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root would be able to write in spite of the mode, so the child gives up its rights, the
        // group before the user.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        RecompLauncherCGameInfo g = psx_game();
        RecompLauncherCSettings s{};
        std::snprintf(s.memcard_path[0], sizeof s.memcard_path[0], "old.mcd");
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &s, &g, nullptr);
        launcher_model_new_memcard(m.get(), 0, (dir + "/new.mcd").c_str());
        // Both parts matter: the old path must stay, and the slot must not be marked as freshly
        // formatted after a failed write.
        const bool kept = std::strcmp(m->s.memcard_path[0], "old.mcd") == 0 && !m->memcard_freshly_formatted[0];
        // Without inspection or a probe: the fixed masks.
        const bool masks = launcher_model_memcard_blocks_used(m.get(), 0) == 37 &&
                           launcher_model_memcard_blocks_used(m.get(), 1) == 9;
        // The framework cannot collect failures from a child process, so the result travels in the
        // exit code. The masks hold one bit per block: 37 is binary 100101, blocks 0, 2 and 5; 9
        // is binary 1001, blocks 0 and 3.
        _exit(kept && masks ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: could not drop root";

    // A card that can be written becomes the slot's, freshly formatted.
    RecompLauncherCGameInfo g = psx_game();
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_new_memcard(m.get(), 1, (cwd / "new.mcd").c_str());
    EXPECT_STREQ(m->s.memcard_path[1], (cwd / "new.mcd").c_str());
    EXPECT_TRUE(m->memcard_freshly_formatted[1]);
    // A formatted card has no used blocks, so the mask is 0 and not the fixed mask 9 that slot 1
    // gave above.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
    // 131072 bytes are 16 blocks of 8192 bytes, the size of a PlayStation memory card.
    EXPECT_EQ(get(cwd / "new.mcd").size(), 131072u);
}

int inspect_two_blocks(const char*, RecompLauncherCMemcard* out) {
    out->valid = 1;
    // The first and the last of the 15 save blocks. As a mask that is bit 0 plus bit 14: 0x0001 +
    // 0x4000 = 0x4001.
    out->block_used[0] = out->block_used[14] = 1;
    return 1;
}

TEST(LauncherConsole, CardInspectionAndMultitap) {
    RecompLauncherCGameInfo g = psx_game();
    g.memcard_inspect = inspect_two_blocks;
    g.num_players = 4;
    RecompLauncherCSettings s{};
    std::snprintf(s.memcard_path[0], sizeof s.memcard_path[0], "a.mcd");
    s.multitap_enabled = 1;
    Model m;
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x4001);
    EXPECT_TRUE(m->memcard_valid[0]);
    // With an inspector present, a slot without a card counts as empty; the fixed masks are used
    // only without one.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0) << "a host inspector and no card";

    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    // Players count from 0, so this is the fourth. Switching the multitap off leaves two visible
    // players, and the player being configured has to move back to 1, the last visible one.
    m->cfg_player = 3;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->s.multitap_enabled, 0);
    EXPECT_EQ(m->cfg_player, 1);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);

    // Two players: no multitap to toggle.
    g.num_players = 2;
    Model two;
    launcher_model_init(two.get(), &s, &g, nullptr);
    // Read after initialisation, so the comparison covers just the toggle and not what
    // initialisation made of the setting.
    const int before = two->s.multitap_enabled;
    launcher_model_toggle_multitap(two.get());
    EXPECT_EQ(two->s.multitap_enabled, before);
    EXPECT_EQ(launcher_model_multitap_available(two.get()), 0);
}

TEST_F(LauncherExtras, PasswordRecord) {
    const std::string save = cwd / "game.srm";
    RecompLauncherCGameInfo g{};
    g.platform = "SNES";
    g.password.sram_path = save.c_str();
    g.password.sram_offset = 0x100;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The save file does not exist yet; the commit has to create it at its full size.
    launcher_model_password_commit(m.get(), "1234-5678-1234");
    const std::string body = get(save);
    ASSERT_EQ(body.size(), 2048u);
    // The record has 22 bytes: 8 for the tag, 1 at index 8, 12 digits from index 9, and the
    // checksum at index 21.
    const std::string rec = body.substr(0x100, 22);
    // The explicit length 8 includes the tag's closing NUL, which the plain literal would lose.
    EXPECT_EQ(rec.substr(0, 8), std::string("QVRPASS\0", 8));
    EXPECT_EQ((uint8_t)rec[8], 1);
    // Digits are stored as the numbers 1 to 8 and not as characters, and the dashes are left out.
    EXPECT_EQ(rec.substr(9, 12), std::string("\1\2\3\4\5\6\7\x08\1\2\3\4", 12));
    EXPECT_EQ((uint8_t)rec[21], 0x56);
    // The area before the record is filled with zeros, so the record really starts at sram_offset.
    EXPECT_EQ(std::string(body.data(), 0x100), std::string(0x100, '\0'));
    EXPECT_STREQ(m->password_text, "1234-5678-1234");

    // A 9, or a digit too many or too few: nothing changes.
    for (const char* bad : {"1234-5678-1239", "1234-5678-12341", "1234-5678-123"}) {
        SCOPED_TRACE(bad);
        launcher_model_password_commit(m.get(), bad);
        // The file is compared as a whole, so a refused password must not rewrite even a part of
        // the record.
        EXPECT_EQ(get(save), body);
        EXPECT_STREQ(m->password_text, "1234-5678-1234");
    }
    // A damaged checksum is no password.
    std::string broken = body;
    // Flips the lowest bit of the checksum byte at index 21; the digits themselves stay correct.
    broken[0x100 + 21] ^= 1;
    put(save, broken);
    // Reads the file again, since the change was made behind the model's back.
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password_text, "");
    EXPECT_EQ(cwd.names(), std::vector<std::string>{"game.srm"});
}

TEST(LauncherConsole, SolarTexts) {
    RecompLauncherCGameInfo g{};
    g.platform = "GBA";
    g.has_solar_sensor = 1;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_solar_zip(m.get(), "  12345  ");
    EXPECT_STREQ(m->s.solar_zip, "12345");
    launcher_model_set_solar_country(m.get(), "\tUnited States ");
    // The ends are trimmed first and the text is then cut to seven characters. That is why the
    // space after "United" remains: at the time of trimming it stood inside the text.
    EXPECT_STREQ(m->s.solar_country, "United ");
    launcher_model_set_solar_full_sun(m.get(), 5000);
    // 5000 is above the upper limit and is brought down to 1200.
    EXPECT_EQ(m->s.solar_full_sun, 1200);
    g.has_solar_sensor = 0;
    Model off;
    launcher_model_init(off.get(), nullptr, &g, nullptr);
    // Without the sensor flag the setter ignores its value and the field stays empty.
    launcher_model_set_solar_zip(off.get(), "99999");
    EXPECT_STREQ(off->s.solar_zip, "");
}

// An IPS patch that writes one byte at offset 0.
std::string ips_one_byte(char value) {
    // The IPS layout is "PATCH", a three-byte offset, a two-byte length, the data and "EOF". The
    // explicit length 5 keeps the zero bytes, which would otherwise end the string at once.
    return std::string("PATCH") + std::string("\0\0\0\0\1", 5) + value + "EOF";
}

TEST_F(LauncherExtras, RomPatchWithTheWrongResultLeavesNothing) {
    std::string rom(4096, 'r');
    put(cwd / "game.sfc", rom);
    put(cwd / "fix.ips", ips_one_byte('P'));
    const uint32_t crc = kilnworth_crc32_compute(reinterpret_cast<const uint8_t*>(rom.data()), rom.size());
    const std::string cache = cwd / "cache";
    ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
    // The expected result is built by hand, without the launcher's patch code: the same bytes with
    // the first one changed from 'r' to 'P'.
    std::string patched = rom;
    patched[0] = 'P';
    uint8_t d[20];
    char good[41];
    kilnworth_sha1_compute(reinterpret_cast<const uint8_t*>(patched.data()), patched.size(), d);
    kilnworth_sha1_hex(d, good);
    char source_sha1[41];
    // d is used again for the source file's hash; the hash of the patched file is already saved as
    // text in good.
    kilnworth_sha1_compute(reinterpret_cast<const uint8_t*>(rom.data()), rom.size(), d);
    kilnworth_sha1_hex(d, source_sha1);
    const char* const sha1_list[] = {source_sha1};

    struct Case {
        const char* what;
        const char* required;
        bool ok;
        const char* status;
    } cases[] = {
        {"wrong release", "1111111111111111111111111111111111111111", false,
         "This executable was built for a different patch release."},
        {"right release", good, true, "Patch prepared and checksum-verified."},
    };
    // The wrong release runs first and both rows share the cache folder, so a bad copy left by the
    // first row would be found by the listing at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecompLauncherCGameInfo g{};
        g.platform = "SNES";
        g.hashes.has_expected_crc = 1;
        g.hashes.expected_crc = crc;
        g.hashes.known_sha1_hex = sha1_list;
        g.hashes.num_known_sha1 = 1;
        g.rom_patch_supported = 1;
        g.rom_patch_cache_dir = cache.c_str();
        g.rom_patch_required_sha1 = c.required;
        Model m;
        launcher_model_init(m.get(), nullptr, &g, (cwd / "game.sfc").c_str());
        // The unpatched file must be verified first, so that a refusal below can only come from
        // the patch result.
        ASSERT_TRUE(launcher_model_rom_verified(m.get()));
        ASSERT_STREQ(m->rom_sha1_hex, source_sha1);
        launcher_model_set_rom_patch(m.get(), (cwd / "fix.ips").c_str());
        EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), c.ok);
        EXPECT_STREQ(m->rom_patch_status, c.status);
        if (c.ok) {
            // After success the effective path leads to the patched copy in the cache.
            EXPECT_EQ(get(launcher_model_effective_rom_path(m.get())), patched);
            EXPECT_STREQ(m->s.rom_patch_sha1, good);
        } else {
            // After a refusal the game's own file stays in effect, not a copy with the wrong
            // content.
            EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), (cwd / "game.sfc").c_str());
        }
    }
    // Only the good copy is in the cache: no temporary file, no wrong copy.
    std::vector<std::string> names;
    if (DIR* dir = opendir(cache.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    ASSERT_EQ(names.size(), 1u);
    const std::string ips = ips_one_byte('P');
    char patch_sha1[41];
    kilnworth_sha1_compute(reinterpret_cast<const uint8_t*>(ips.data()), ips.size(), d);
    kilnworth_sha1_hex(d, patch_sha1);
    // The name is made of the source's hash and the patch's hash, so a change of either gives a
    // different cache file. The extension comes from the game file.
    EXPECT_EQ(names[0], std::string(source_sha1) + "-" + patch_sha1 + ".sfc");
}

TEST_F(LauncherExtras, BatterySaveBackup) {
    const std::string save = cwd / "game.srm";
    put(save, "old save");
    put(cwd / "import.srm", "new save");
    RecompLauncherCGameInfo g{};
    g.platform = "SNES";
    g.sram_path = save.c_str();
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);

    // The backup's name is taken by a folder: nothing is touched.
    ASSERT_EQ(mkdir((save + ".bak").c_str(), 0755), 0);
    // A folder stands where the backup should go, so the backup fails. The import has to stop
    // there, because going on would lose the old save.
    launcher_model_import_sram(m.get(), (cwd / "import.srm").c_str());
    EXPECT_EQ(get(save), "old save");
    EXPECT_NE(std::string(m->setup_error).find("Could not back up"), std::string::npos) << m->setup_error;
    // Clearing follows the same rule: no backup, no deletion.
    launcher_model_clear_sram(m.get());
    EXPECT_EQ(get(save), "old save");
    // rmdir works only on an empty folder, so this also shows that nothing was put inside it.
    ASSERT_EQ(rmdir((save + ".bak").c_str()), 0);

    launcher_model_import_sram(m.get(), (cwd / "import.srm").c_str());
    // With the name free again, the old content goes to the .bak file and the imported content
    // becomes the save.
    EXPECT_EQ(get(save), "new save");
    EXPECT_EQ(get(save + ".bak"), "old save");
    // Clearing backs up too, and there is just one backup: "new save" now replaces the "old save"
    // stored by the import.
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(exists(save));
    EXPECT_EQ(get(save + ".bak"), "new save");
}

}  // namespace
