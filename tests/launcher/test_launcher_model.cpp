// The launcher model's initialisation from the host's records, the console
// profiles and the boot-timing marks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_system_profile.h"
#include "brevian/launcher/recomp_launcher.h"
#include "recomp_launcher_abi.inc"

// Builds launcher models from small host records and checks what initialisation made of them, then
// checks the system profiles and the boot-timing output. A model test starts from a zeroed game
// record, turns on just the options it is about, runs launcher_model_init through init(), and
// reads the model's fields or the settings that launcher_model_commit hands back. The netplay and
// setup tests plug in counting or fake callbacks whose state lives outside the function pointers.
// The boot-timing tests share process-wide environment variables and cached answers, so their
// fixture resets both around each use.
extern "C" int recomp_launcher_abi_checked_in_c(void);

namespace {

// Value-initialised, so option flags, counts, label lists and callbacks start as zero or null. A
// test sets only the fields it is about, and an unexpected result can be traced to those.
RecompLauncherCGameInfo psx_game() {
    RecompLauncherCGameInfo g{};
    g.name = "Game";
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    return g;
}

// Everything not set here is zero, which for several settings means "nothing stored yet" and
// triggers a default: see the mouse, memory card and pad mode checks.
RecompLauncherCSettings settings() {
    RecompLauncherCSettings s{};
    s.rewind_depth = 100;
    s.rewind_interval = 8;
    s.fmv_filter = 2;
    s.vsync = 2;
    return s;
}

// The model is too large for a comfortable stack frame.
struct Model {
    // The heap object keeps its address when a Model is moved, so init() can return one by value.
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    // Lets a test write m->field. It also works on a temporary, as in init(nullptr,
    // &g)->player_count, because the temporary lives until the end of the full expression.
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};

// Null for io or g is passed straight through and is a supported input, which
// NullRecordsGiveTheBuiltInModel relies on.
Model init(const RecompLauncherCSettings* io, const RecompLauncherCGameInfo* g, const char* rom = nullptr) {
    Model m;
    launcher_model_init(m.get(), io, g, rom);
    return m;
}

// The call links only if a definition with C linkage is in the build, so the C side must be
// compiled as well as the .inc file included above, which is compiled here as C++.
TEST(LauncherAbi, CheckedInBothLanguages) { EXPECT_EQ(recomp_launcher_abi_checked_in_c(), 1); }

TEST(LauncherModelInit, SettingsComeBackInRange) {
    // One row per rule: game switches options on, in spoils the settings, check looks at what
    // commit returned. The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*game)(RecompLauncherCGameInfo&);
        void (*in)(RecompLauncherCSettings&);
        void (*check)(const RecompLauncherCSettings&);
    } cases[] = {
        {"memory cards", [](RecompLauncherCGameInfo&) {},
         [](RecompLauncherCSettings& s) { s.memcard_enabled[0] = 0, s.memcard_enabled[1] = -1; },
         [](const RecompLauncherCSettings& s) {
             // Zero does not mean "off" on the way in: 0 comes back as 1, and it takes a negative
             // value such as -1 to come back as 0.
             EXPECT_EQ(s.memcard_enabled[0], 1);
             EXPECT_EQ(s.memcard_enabled[1], 0);
         }},
        {"video filter and vsync", [](RecompLauncherCGameInfo& g) { g.has_fmv_filter = g.has_vsync = 1; },
         [](RecompLauncherCSettings& s) { s.fmv_filter = 7, s.vsync = 9; },
         [](const RecompLauncherCSettings& s) {
             // The two are repaired differently. The filter drops from 7 to 4, while a vsync of 9
             // goes to 1 although settings() itself stores a 2.
             EXPECT_EQ(s.fmv_filter, 4);
             EXPECT_EQ(s.vsync, 1);
         }},
        {"video filter and vsync offered nowhere", [](RecompLauncherCGameInfo&) {},
         [](RecompLauncherCSettings& s) { s.fmv_filter = 7, s.vsync = 9; },
         [](const RecompLauncherCSettings& s) {
             // Same bad values as the case before, but without has_fmv_filter and has_vsync they
             // pass through unchanged. Range repair of these two depends on the host offering the
             // option.
             EXPECT_EQ(s.fmv_filter, 7);
             EXPECT_EQ(s.vsync, 9);
         }},
        {"raster other than console", [](RecompLauncherCGameInfo& g) { g.has_raster = 1; },
         [](RecompLauncherCSettings& s) { s.raster = 5; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.raster, 0); }},
        {"raster console", [](RecompLauncherCGameInfo& g) { g.has_raster = 1; },
         [](RecompLauncherCSettings& s) { s.raster = 1; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.raster, 1); }},
        {"netplay launch", [](RecompLauncherCGameInfo&) {},
         [](RecompLauncherCSettings& s) {
             // Fills fields in different parts of the launch record, so that clearing only the
             // enabled flag would not be enough to pass.
             s.netplay_launch.enabled = 1, s.netplay_launch.session_id = 9;
             std::strcpy(s.netplay_launch.peer_hostport, "1.2.3.4:7000");
             s.netplay_launch.slot_port[8] = 7001;
         },
         [](const RecompLauncherCSettings& s) {
             // The whole record is compared, not field by field, so a session id, peer address or
             // slot port left over from the input fails the case.
             RecompLauncherCNetplayLaunch zero{};
             EXPECT_EQ(std::memcmp(&s.netplay_launch, &zero, sizeof zero), 0);
         }},
        {"rewind", [](RecompLauncherCGameInfo&) {},
         [](RecompLauncherCSettings& s) { s.rewind_interval = 30, s.rewind_depth = 75; },
         [](const RecompLauncherCSettings& s) {
             // No game flag is needed for the rewind repair. 30 comes down to 15, and 75 becomes
             // 50, the same depth a model gets when there are no settings at all.
             EXPECT_EQ(s.rewind_interval, 15);
             EXPECT_EQ(s.rewind_depth, 50);
         }},
        {"frame interpolation 60", [](RecompLauncherCGameInfo& g) { g.has_frame_interp = 1; },
         [](RecompLauncherCSettings& s) { s.frame_interp_fps = 60; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.frame_interp_fps, 0); }},
        {"frame interpolation 165", [](RecompLauncherCGameInfo& g) { g.has_frame_interp = 1; },
         [](RecompLauncherCSettings& s) { s.frame_interp_fps = 165; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.frame_interp_fps, 165); }},
        {"renderer outside the labels",
         [](RecompLauncherCGameInfo& g) {
             // Must be static: the record keeps only the pointer, and init runs after this lambda
             // has returned. With two labels, index 7 is out of range and ends on 1, "OpenGL 3.3".
             static const char* const labels[] = {"Software", "OpenGL 3.3"};
             g.has_renderer = 1, g.renderer_labels = labels, g.num_renderers = 2;
         },
         [](RecompLauncherCSettings& s) { s.renderer = 7; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.renderer, 1); }},
        {"negative renderer, no OpenGL label",
         [](RecompLauncherCGameInfo& g) {
             // Also two labels, but none names OpenGL. Here the bad index -1 ends on 0,
             // "Software", not on 1 as in the case above.
             static const char* const labels[] = {"Software", "Vulkan"};
             g.has_renderer = 1, g.renderer_labels = labels, g.num_renderers = 2;
         },
         [](RecompLauncherCSettings& s) { s.renderer = -1; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.renderer, 0); }},
        {"renderer without labels", [](RecompLauncherCGameInfo& g) { g.has_renderer = 1; },
         [](RecompLauncherCSettings& s) { s.renderer = 5; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.renderer, 1); }},
        {"aspect 1 with only 21:9 offered", [](RecompLauncherCGameInfo& g) { g.aspect_mask = 4; },
         [](RecompLauncherCSettings& s) { s.aspect_index = 1; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.aspect_index, 0); }},
        {"aspect 3 with only 21:9 offered", [](RecompLauncherCGameInfo& g) { g.aspect_mask = 4; },
         [](RecompLauncherCSettings& s) { s.aspect_index = 3; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.aspect_index, 2); }},
        {"aspect 2 with only 16:9 offered", [](RecompLauncherCGameInfo& g) { g.aspect_mask = 2; },
         [](RecompLauncherCSettings& s) { s.aspect_index = 2; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.aspect_index, 1); }},
        {"window width", [](RecompLauncherCGameInfo& g) { g.has_window_size = 1; },
         [](RecompLauncherCSettings& s) { s.window_width = 1000; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_width, 960); }},
        {"supersampling", [](RecompLauncherCGameInfo& g) { g.has_supersampling = 1; },
         [](RecompLauncherCSettings& s) { s.supersampling = 0; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.supersampling, 1); }},
        {"screen kind on the default four", [](RecompLauncherCGameInfo& g) { g.has_screen_kind = 1; },
         [](RecompLauncherCSettings& s) { s.screen_kind = 9; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.screen_kind, 3); }},
        {"deadzone in fives for players 1 and 2", [](RecompLauncherCGameInfo& g) { g.has_deadzone_pct = 1; },
         [](RecompLauncherCSettings& s) { s.deadzone[0] = 7, s.deadzone[1] = 40, s.deadzone[2] = 33; },
         [](const RecompLauncherCSettings& s) {
             // Player 1's 7 is brought to the step of five, giving 5, and player 2 receives that
             // same value. 40 is already a multiple of five, so the 5 in slot 1 can only have come
             // from player 1. Slot 2 keeps 33, which is no multiple of five.
             EXPECT_EQ(s.deadzone[0], 5);
             EXPECT_EQ(s.deadzone[1], 5);
             EXPECT_EQ(s.deadzone[2], 33);
         }},
        {"deadzone above 50", [](RecompLauncherCGameInfo& g) { g.has_deadzone_pct = 1; },
         [](RecompLauncherCSettings& s) { s.deadzone[0] = 99; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.deadzone[1], 50); }},
        {"fast-forward range 2..2",
         [](RecompLauncherCGameInfo& g) { g.assist_fast_forward_min = 0, g.assist_fast_forward_max = 1; },
         [](RecompLauncherCSettings& s) { s.assist_fast_forward_multiplier = 6; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.assist_fast_forward_multiplier, 2); }},
        {"sharp filter never with linear", [](RecompLauncherCGameInfo& g) { g.has_sharp_filter = 1; },
         [](RecompLauncherCSettings& s) { s.linear_filter = 5, s.sharp_filter = 1; },
         [](const RecompLauncherCSettings& s) {
             // Linear is normalised from 5 to 1 and wins the conflict: with both filters
             // requested, the sharp one is switched off.
             EXPECT_EQ(s.linear_filter, 1);
             EXPECT_EQ(s.sharp_filter, 0);
         }},
        {"ROM patch without a file", [](RecompLauncherCGameInfo& g) { g.rom_patch_supported = 1; },
         [](RecompLauncherCSettings& s) {
             // No patch path is set, so the enable flag has nothing to act on. The hash must be
             // cleared with it, or it would describe a patch that is not there.
             s.rom_patch_enabled = 1;
             std::strcpy(s.rom_patch_sha1, "ab");
         },
         [](const RecompLauncherCSettings& s) {
             EXPECT_EQ(s.rom_patch_enabled, 0);
             EXPECT_STREQ(s.rom_patch_sha1, "");
         }},
        {"adaptive view not offered", [](RecompLauncherCGameInfo&) {},
         [](RecompLauncherCSettings& s) { s.adaptive_view = 3; },
         [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.adaptive_view, 0); }},
        {"mouse first use", [](RecompLauncherCGameInfo& g) { g.has_mouse_controls = 1; },
         [](RecompLauncherCSettings& s) { s.mouse_sensitivity = 0; },
         [](const RecompLauncherCSettings& s) {
             // A sensitivity of 0 marks the mouse settings as never used. That one value brings in
             // the whole set of defaults, including the keyboard (source 1) as player 1's device.
             EXPECT_EQ(s.player_src[0], 1);
             EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.06f);
             EXPECT_EQ(s.mouse_invert_y, 1);
             EXPECT_EQ(s.mouse_bind[2], -1);
         }},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; the expectations sit in lambdas, whose own positions
        // do not tell which settings were fed in.
        SCOPED_TRACE(c.what);
        RecompLauncherCGameInfo g = psx_game();
        c.game(g);
        // The record is edited before init, because init decides from the game's flags which
        // settings to repair.
        RecompLauncherCSettings in = settings();
        c.in(in);
        Model m = init(&in, &g);
        // Starts zeroed instead of as a copy of in, so a value expected to survive, such as the 7
        // and 9 of the options not offered, is there only if commit wrote it.
        RecompLauncherCSettings out{};
        launcher_model_commit(m.get(), &out);
        c.check(out);
    }
}

TEST(LauncherModelInit, DiscSetIsTheLeadingRunOfNamedDiscs) {
    // The empty path in third place ends the run, so only a.cue and b.cue count; d.cue and e.cue
    // are unreachable although the record says five.
    const RecompLauncherCDisc five[] = {{0, nullptr, "a.cue"}, {0, nullptr, "b.cue"}, {0, nullptr, ""},
                                        {0, nullptr, "d.cue"}, {0, nullptr, "e.cue"}};
    // A null path ends the run just as an empty one does. Here it comes first, so the set is empty
    // even though a named disc follows.
    const RecompLauncherCDisc first_empty[] = {{0, nullptr, nullptr}, {0, nullptr, "b.cue"}};
    const RecompLauncherCDisc three[] = {{1, nullptr, "1.cue"}, {2, nullptr, "2.cue"}, {3, nullptr, "3.cue"}};
    struct Case {
        const RecompLauncherCDisc* discs;
        // disc_index counts from 1 and disc_selected from 0: on the three-disc list, 2 selects 1.
        // An index of 0 selects the first disc, 5 is held to the last (2), and an empty set gives
        // -1. A negative count or a null list is an empty set.
        int count, disc_index, want_count, want_selected;
    } cases[] = {
        {five, 5, 1, 2, 0},        {first_empty, 2, 1, 0, -1}, {three, 3, 0, 3, 0},
        {three, 3, 5, 3, 2},       {three, 3, 2, 3, 1},        {three, -4, 1, 0, -1},
        {nullptr, 3, 1, 0, -1},
    };
    for (const Case& c : cases) {
        RecompLauncherCGameInfo g = psx_game();
        g.discs = c.discs;
        g.num_discs = c.count;
        RecompLauncherCSettings in = settings();
        in.disc_index = c.disc_index;
        Model m = init(&in, &g);
        EXPECT_EQ(m->num_discs, c.want_count);
        EXPECT_EQ(m->disc_selected, c.want_selected);
        // The pointer is null exactly when the count is 0, even if the host passed an array, as
        // with first_empty. Code may therefore test either one.
        EXPECT_EQ(m->discs == nullptr, c.want_count == 0);
    }
}

TEST(LauncherModelInit, PlayerCountFollowsTheRecordAndTheProfile) {
    struct Case {
        const char* platform;
        // 0 means the host gave no count, which yields 2 on the PlayStation. Other values are held
        // between 1 and the console's limit: 12 becomes 8 on the PlayStation but 2 on the Super
        // Nintendo, -3 becomes 1, and 4 on the Game Boy becomes 1.
        int num_players, want;
    } cases[] = {{"PLAYSTATION", 0, 2},   {"PLAYSTATION", 12, 8}, {"PLAYSTATION", -3, 1},
                 {"PLAYSTATION", 5, 5},   {"SUPER NINTENDO", 12, 2}, {"GAME BOY", 4, 1}};
    for (const Case& c : cases) {
        RecompLauncherCGameInfo g = psx_game();
        g.platform = c.platform;
        g.num_players = c.num_players;
        EXPECT_EQ(init(nullptr, &g)->player_count, c.want) << c.platform << " " << c.num_players;
    }
}

TEST(LauncherModelInit, NullRecordsGiveTheBuiltInModel) {
    Model m = init(nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->game_name, "Unknown Game");
    EXPECT_STREQ(m->region, "");
    EXPECT_STREQ(m->rom_noun, "ROM");
    EXPECT_EQ(m->player_count, 2);
    // Without a record the profile falls back to the SNES, which in turn decides the two players
    // above and the twelve key names below.
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_EQ(m->view, LNG_VIEW_DASHBOARD);
    EXPECT_EQ(m->disc_selected, -1);
    EXPECT_FALSE(m->setup_wizard_open);
    // Page 1 together with a ready toolchain is the resting state.
    // SetupWizardOpensOnTheToolchainPage shows the other one, page 0 and not ready.
    EXPECT_EQ(m->setup_page, 1);
    EXPECT_TRUE(m->setup_tc_ready);
    EXPECT_FLOAT_EQ(m->setup_prepare_fraction, -1.0f);
    EXPECT_STREQ(m->binds[0][0], "Up");
    EXPECT_STREQ(m->binds[0][11], "RShift");
    EXPECT_STREQ(m->binds[0][12], "");  // the SNES pad has twelve inputs
    // The first index is the player, the second the input. An input that exists but has no binding
    // reads "(unbound)"; one the pad does not have is an empty string.
    EXPECT_STREQ(m->pad_binds[1][3], "(unbound)");
    EXPECT_EQ(m->s.rewind_depth, 50);
    EXPECT_STREQ(m->netplay_host_port, "7777");
    EXPECT_EQ(m->netplay_selected_lobby, -1);
    launcher_model_init(nullptr, nullptr, nullptr, nullptr);  // no model: nothing to do
}

TEST(LauncherModelInit, PlayStationLabelsPastTheDefaultsAreUnbound) {
    RecompLauncherCGameInfo g = psx_game();
    Model m = init(nullptr, &g);
    EXPECT_STREQ(m->binds[0][4], "X");
    // The PlayStation pad has 24 inputs, 0 to 23. Inputs 12 and 23 exist but have no default key,
    // so they carry the placeholder instead of the blank that the twelve-input SNES pad shows at
    // 12.
    EXPECT_STREQ(m->binds[0][12], "(unbound)");
    EXPECT_STREQ(m->binds[0][23], "(unbound)");
    EXPECT_STREQ(m->binds[1][0], "(unbound)");
    // A third player is past this record's count of two. That row stays blank, whereas the second
    // player's row above holds "(unbound)".
    EXPECT_STREQ(m->binds[2][0], "");
    EXPECT_STREQ(m->hotkeys[0], "");
    EXPECT_STREQ(m->rom_noun, "ROM");  // the record names none
}

TEST(LauncherModelInit, BadLabelListsCountAsNone) {
    static const char* const labels[] = {"English", "Japanese"};
    RecompLauncherCGameInfo g = psx_game();
    // The lists below are broken in different ways: null with a positive count, or real with a
    // negative or zero count. Either half being bad must discard the pair, so that nobody indexes
    // a null list or loops on a bad count.
    g.language_labels = nullptr;
    g.num_languages = 3;
    g.renderer_labels = labels;
    g.num_renderers = -2;
    g.aspect_labels = nullptr;
    g.num_aspect_labels = 4;
    g.display_layout_labels = labels;
    g.num_display_layouts = 0;
    g.assist_binding_labels = nullptr;
    g.assist_binding_count = 4;
    g.has_renderer = 1;
    RecompLauncherCSettings in = settings();
    in.language_index = 2;
    in.renderer = 3;
    in.display_layout = 5;
    in.aspect_index = 7;
    Model m = init(&in, &g);
    EXPECT_EQ(m->language_labels, nullptr);
    EXPECT_EQ(m->num_languages, 0);
    EXPECT_EQ(m->renderer_labels, nullptr);
    EXPECT_EQ(m->num_renderers, 0);
    EXPECT_EQ(m->num_aspect_labels, 0);
    EXPECT_EQ(m->num_display_layouts, 0);
    EXPECT_EQ(m->assist_binding_count, 0);
    EXPECT_EQ(m->s.language_index, 2);  // no list: left alone
    EXPECT_EQ(m->s.renderer, 1);        // no labels: 0 or 1
    // Unlike the language index, a display layout with no list to choose from is reset, from 5 to
    // 0.
    EXPECT_EQ(m->s.display_layout, 0);
    EXPECT_EQ(m->s.aspect_index, 7);    // neither labels nor mask

    // Same settings, now with a usable list of two: the stored index 2, left alone before, is held
    // to the last entry, 1.
    g.language_labels = labels;
    g.num_languages = 2;
    EXPECT_EQ(init(&in, &g)->s.language_index, 1);
}

TEST(LauncherModelInit, AssistDefaultsOnlyWithBothArrays) {
    static const int keys[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    // Differs from keys at every index, so a value read from the wrong array or the wrong slot
    // shows up.
    static const int pads[8] = {101, 102, 103, 104, 105, 106, 107, 108};
    static const char* const labels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    RecompLauncherCGameInfo g = psx_game();
    g.assist_binding_labels = labels;
    g.assist_binding_count = 4;
    g.assist_default_key_bind = keys;
    g.assist_default_pad_bind = pads;
    RecompLauncherCSettings in = settings();
    // A stored binding that is not 0 beats the game's default: action 1 keeps 55 instead of taking
    // 11, while action 0, stored as 0, takes 10.
    in.assist_key_bind[1] = 55;
    Model m = init(&in, &g);
    EXPECT_EQ(m->s.assist_key_bind[0], 10);
    EXPECT_EQ(m->s.assist_key_bind[1], 55);
    EXPECT_EQ(m->s.assist_pad_bind[3], 104);
    EXPECT_EQ(m->s.assist_key_bind[4], 0) << "only the game's actions take defaults";
    // The table of defaults is kept for all eight slots, past the four named actions, even though
    // slot 4 of the current bindings stayed 0.
    EXPECT_EQ(m->default_assist_key_bind[7], 17);

    // With one array missing, the other is ignored too: keys is still set, yet action 0 stays 0
    // instead of becoming 10.
    g.assist_default_pad_bind = nullptr;
    Model half = init(&in, &g);
    EXPECT_EQ(half->s.assist_key_bind[0], 0);
    EXPECT_EQ(half->default_assist_key_bind[1], 55) << "the current bindings are the defaults";
}

TEST(LauncherModelInit, PadModes) {
    RecompLauncherCGameInfo g = psx_game();
    g.pad_mode_supported = 1;
    g.pad_mode_selectable = 1;
    RecompLauncherCSettings in = settings();
    in.pad_mode[0] = 0;
    in.player_src[1] = 1;  // keyboard
    in.pad_mode[1] = 0;
    in.pad_mode[2] = 1;
    in.player_src[3] = 1;
    in.pad_mode[3] = 1;  // a keyboard player's own choice stays
    Model m = init(&in, &g);
    // A stored 0 is replaced by a mode that depends on the player's device: 1 for player 1, 2 for
    // player 2, who uses the keyboard. A stored 1 is kept for either device.
    EXPECT_EQ(m->s.pad_mode[0], 1);
    EXPECT_EQ(m->s.pad_mode[1], 2);
    EXPECT_EQ(m->s.pad_mode[2], 1);
    EXPECT_EQ(m->s.pad_mode[3], 1);

    // With selection off, the locked mode replaces each player's own choice. 7 is beyond the last
    // mode and is held to 2, and all eight players get it, not only those in the game.
    g.pad_mode_selectable = 0;
    g.locked_pad_mode = 7;
    Model locked = init(&in, &g);
    for (int p = 0; p < 8; p++) EXPECT_EQ(locked->s.pad_mode[p], 2);

    // The rules above are the PlayStation's. On the Genesis the out-of-range 5 becomes 0, and
    // player 2, still on the keyboard, is not moved to 2.
    g.platform = "SEGA GENESIS";
    g.pad_mode_selectable = 1;
    in.pad_mode[0] = 1;
    in.pad_mode[1] = 5;
    Model gen = init(&in, &g);
    EXPECT_EQ(gen->s.pad_mode[0], 1);
    EXPECT_EQ(gen->s.pad_mode[1], 0);
}

// Globals because these callbacks are plain function pointers and the toolchain check takes no
// context argument. The counts outlive a test, so a test that reads one resets it first.
int g_prepare_calls, g_toolchain_calls;
// Stands in for both the prepare and the rebuild step, which share this signature, so a single
// counter shows whether either ran.
int counting_prepare(const char*, char*, size_t, char*, size_t, RecompLauncherCPrepareProgressFn, void*) {
    return ++g_prepare_calls;
}
// Always answers "not ready", which is what drives the wizard to its toolchain page.
int counting_toolchain_ready(void) {
    ++g_toolchain_calls;
    return 0;
}
const char* repair_note(void) { return "Install the toolchain."; }

TEST(LauncherModelInit, SetupWizardOffKeepsEverySetupPartOff) {
    g_prepare_calls = g_toolchain_calls = 0;
    RecompLauncherCGameInfo g = psx_game();
    // The only switch that is off. Every other setup field below is filled in as if setup were
    // wanted, so the flag alone must account for the nulls and falses that follow.
    g.setup_wizard_supported = 0;
    g.prepare_with_progress = counting_prepare;
    g.rebuild_with_progress = counting_prepare;
    g.prepare_disc_label = "Prepare";
    g.rebuild_after_prepare = 1;
    g.setup_needs_toolchain = 1;
    g.toolchain_is_ready = counting_toolchain_ready;
    g.needs_setup = 1;
    Model m = init(nullptr, &g);
    EXPECT_EQ(m->prepare_with_progress_cb, nullptr);
    EXPECT_EQ(m->rebuild_with_progress_cb, nullptr);
    EXPECT_EQ(m->toolchain_is_ready_cb, nullptr);
    EXPECT_EQ(m->prepare_disc_label, nullptr);
    EXPECT_FALSE(m->rebuild_after_prepare);
    EXPECT_FALSE(m->setup_needs_toolchain);
    EXPECT_FALSE(m->setup_wizard_open);
    EXPECT_EQ(g_prepare_calls, 0);
    // Dropping the callback is not enough: init must not have asked it even once before deciding.
    EXPECT_EQ(g_toolchain_calls, 0);
}

TEST(LauncherModelInit, SetupWizardOpensOnTheToolchainPage) {
    g_toolchain_calls = 0;
    RecompLauncherCGameInfo g = psx_game();
    g.setup_wizard_supported = 1;
    g.setup_needs_toolchain = 1;
    g.toolchain_is_ready = counting_toolchain_ready;
    g.toolchain_repair_note = repair_note;
    g.prepare_with_progress = counting_prepare;
    Model m = init(nullptr, &g);
    EXPECT_TRUE(m->setup_wizard_open) << "no disc is selected";
    EXPECT_EQ(m->setup_page, 0);
    EXPECT_FALSE(m->setup_tc_ready);
    // The text comes from toolchain_repair_note and is already in place when init returns, so the
    // page can explain itself when first shown.
    EXPECT_STREQ(m->setup_status, "Install the toolchain.");
    // Init asks once and stores the answer in setup_tc_ready.
    EXPECT_EQ(g_toolchain_calls, 1);
    EXPECT_EQ(m->prepare_with_progress_cb, counting_prepare);
}

TEST(LauncherModelInit, NetplayNeedsTheFlagAndATable) {
    RecompLauncherCGameInfo g = psx_game();
    g.netplay_supported = 1;
    g.netplay = nullptr;
    // Asks for a room to be resumed, which would open the netplay view. Without a callback table
    // the request is ignored and the dashboard stays.
    g.resume_netplay_room = 1;
    Model m = init(nullptr, &g);
    EXPECT_FALSE(m->netplay_supported);
    EXPECT_EQ(m->view, LNG_VIEW_DASHBOARD);
}

// The state behind the fake callbacks. They reach it only through the table's ctx, so it has to
// outlive any model call that may use the table.
struct FakeLobby {
    int delay = 1;
    int rollback = 0;
    std::string name = "Bob";
};
FakeLobby* lobby(void* ctx) { return static_cast<FakeLobby*>(ctx); }

// Entries not assigned here stay null, so init must check an entry before calling it.
RecompLauncherCNetplayCallbacks fake_table(FakeLobby* f) {
    RecompLauncherCNetplayCallbacks t{};
    t.ctx = f;
    t.in_lobby = [](void*) { return 1; };
    t.input_delay_get = [](void* c) { return lobby(c)->delay; };
    t.rollback_get = [](void* c) { return lobby(c)->rollback; };
    // Hands out a pointer into the fake's own string, valid only while that string lives
    // unchanged. A model that is to keep the name has to copy it.
    t.player_name = [](void* c) { return lobby(c)->name.c_str(); };
    t.default_url = [](void*) { return "wss://lobby.example"; };
    return t;
}

TEST(LauncherModelInit, ResumingALobbyRoom) {
    struct Case {
        // Delays of 1 and -5 are replaced by 6, the value a model has when the table offers no
        // delay at all, while 3 is kept. The room counts as local only when an endpoint text is
        // present; null and "" both mean it is not.
        int delay, want_delay;
        const char* endpoint;
        bool want_local;
    } cases[] = {{1, 6, nullptr, false}, {3, 3, "192.168.1.2:7777", true}, {-5, 6, "", false}};
    for (const Case& c : cases) {
        FakeLobby f;
        f.delay = c.delay;
        RecompLauncherCNetplayCallbacks t = fake_table(&f);
        RecompLauncherCGameInfo g = psx_game();
        g.netplay_supported = 1;
        g.netplay = &t;
        g.resume_netplay_room = 1;
        g.resume_netplay_endpoint = c.endpoint;
        Model m = init(nullptr, &g);
        EXPECT_TRUE(m->netplay_supported);
        EXPECT_EQ(m->view, LNG_VIEW_NETPLAY);
        EXPECT_TRUE(m->netplay_list_fresh);
        EXPECT_EQ(m->netplay_lobby_input_delay, c.want_delay);
        EXPECT_FALSE(m->netplay_rollback);
        EXPECT_EQ(m->netplay_local_room, c.want_local);
        // No settings were passed, so the name comes from the lobby table. It also seeds the edit
        // field and the suggested lobby name.
        EXPECT_STREQ(m->s.netplay_player_name, "Bob");
        EXPECT_STREQ(m->netplay_name_edit, "Bob");
        EXPECT_STREQ(m->netplay_host_name, "Bob's Lobby");
        EXPECT_STREQ(m->netplay_lobby_url, "wss://lobby.example");
        // The list counts as fresh only on arrival in the netplay view; switching to another view
        // drops the mark.
        launcher_model_set_view(m.get(), LNG_VIEW_SETTINGS);
        EXPECT_FALSE(m->netplay_list_fresh);
    }
}

TEST(LauncherModelInit, LobbyTextsAreBoundedCopies) {
    FakeLobby f;
    // Far longer than the model's name field, so an unbounded copy would run past its end.
    f.name = std::string(200, 'n');
    RecompLauncherCNetplayCallbacks t = fake_table(&f);
    t.default_url = nullptr;
    RecompLauncherCGameInfo g = psx_game();
    g.netplay = &t;  // a table without the flag: names still come from it
    RecompLauncherCSettings in = settings();
    Model m = init(&in, &g);
    EXPECT_EQ(std::strlen(m->s.netplay_player_name), 63u);
    // The lobby name is built from the name already cut to 63 characters, and the 8 characters of
    // "'s Lobby" still fit after it: 71 in all.
    EXPECT_EQ(std::strlen(m->netplay_host_name), 63u + 8u);
    EXPECT_STREQ(m->netplay_lobby_url, "");
    EXPECT_EQ(m->view, LNG_VIEW_DASHBOARD);

    std::strcpy(in.netplay_player_name, "Ann");
    EXPECT_STREQ(init(&in, &g)->s.netplay_player_name, "Ann") << "a stored name wins";
}

TEST(LauncherModelInit, TablesGetTheirContextEvenWhenNull) {
    RecompLauncherCNetplayCallbacks t{};
    t.ctx = nullptr;
    // Returns 1 only if it is handed the table's null context. A guard that skipped tables with a
    // null ctx, or passed some other pointer, would leave the dashboard open.
    t.in_lobby = [](void* c) { return c == nullptr ? 1 : 0; };
    t.player_name = [](void* c) { return c == nullptr ? "Cy" : "wrong"; };
    RecompLauncherCGameInfo g = psx_game();
    g.netplay_supported = 1;
    g.netplay = &t;
    g.resume_netplay_room = 1;
    Model m = init(nullptr, &g);
    EXPECT_EQ(m->view, LNG_VIEW_NETPLAY);
    EXPECT_STREQ(m->s.netplay_player_name, "Cy");
    EXPECT_EQ(m->netplay_lobby_input_delay, 6) << "no input_delay_get: the default stays";
    // With no rollback_get the default is on. In ResumingALobbyRoom the callback is there and
    // answers 0, which turns it off.
    EXPECT_TRUE(m->netplay_rollback);
}

TEST(LauncherModelViews, SetViewAndOpenConfig) {
    Model m = init(nullptr, nullptr);
    launcher_model_set_view(m.get(), LNG_VIEW_LOBBY);
    EXPECT_EQ(m->view, LNG_VIEW_LOBBY);
    // 8 is one past the last view. It is ignored, not clamped, so the lobby view set before stays.
    launcher_model_set_view(m.get(), static_cast<LngView>(8));
    EXPECT_EQ(m->view, LNG_VIEW_LOBBY);
    // The player index is clamped, unlike the view: 12 opens player 7 and -1 opens player 0, so
    // cfg_player can index the eight player slots.
    launcher_model_open_config(m.get(), 12);
    EXPECT_EQ(m->view, LNG_VIEW_CONTROLLER);
    EXPECT_EQ(m->cfg_player, 7);
    launcher_model_open_config(m.get(), -1);
    EXPECT_EQ(m->cfg_player, 0);
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

TEST(LauncherModelViews, DisplayNames) {
    EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
    EXPECT_STREQ(launcher_view_name(8), "");
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_STREQ(launcher_button_name(12), "");
    EXPECT_STREQ(launcher_hotkey_name(15), "Save states menu");
    EXPECT_STREQ(launcher_hotkey_name(LNG_HK_SETTINGS_MENU), "In-game settings");
    EXPECT_STREQ(launcher_hotkey_name(LNG_HK_COUNT), "");
    // What -1 becomes as an unsigned 32-bit index. The bounds check has to reject it along with
    // the first index past the end.
    EXPECT_STREQ(launcher_hotkey_name(0xFFFFFFFFu), "");
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    // The lookup hands the given text back for "Play", and a null text becomes an empty string, so
    // the result can be printed without a check.
    EXPECT_STREQ(launcher_i18n_text("Play"), "Play");
    EXPECT_STREQ(launcher_i18n_language(), "en");
}

TEST(LauncherProfiles, Inference) {
    struct Case {
        // Names match whole and without regard to case, so "PLAYSTATION 2" is not the PlayStation
        // and falls through to the flags: SNES without a BIOS, PlayStation with one. A known name
        // wins over the flags, as "Super Nintendo" with a BIOS shows.
        const char* platform;
        int has_bios;
        const char* want;
    } cases[] = {
        {"playstation", 0, "psx"},  {"PlayStation", 0, "psx"},    {"PLAYSTATION 2", 0, "snes"},
        {"PLAYSTATION 2", 1, "psx"}, {"", 1, "psx"},              {"", 0, "snes"},
        {nullptr, 0, "snes"},       {"Nintendo", 0, "nes"},       {"genesis", 0, "genesis"},
        {"Sega Genesis", 0, "genesis"}, {"game boy", 0, "gb"},    {"Game Boy Color", 0, "gbc"},
        {"GAME BOY ADVANCE", 0, "gba"}, {"nintendo ds", 0, "nds"}, {"Nintendo 64", 0, "n64"},
        {"master system", 0, "smsgg"}, {"virtual boy", 0, "vb"}, {"Super Nintendo", 1, "snes"},
    };
    for (const Case& c : cases) {
        RecompLauncherCGameInfo g{};
        g.platform = c.platform;
        g.has_bios = c.has_bios;
        EXPECT_STREQ(launcher_system_infer(&g)->id, c.want) << (c.platform ? c.platform : "(null)");
    }
    // Each of the five PlayStation settings alone selects the PlayStation.
    for (int flag = 0; flag < 5; flag++) {
        // A fresh record for each round, with no platform name, so exactly one flag is set when
        // the profile is inferred.
        RecompLauncherCGameInfo g{};
        int* flags[] = {&g.pad_mode_supported, &g.has_window_size, &g.has_renderer, &g.has_bios,
                        &g.has_supersampling};
        *flags[flag] = 1;
        EXPECT_STREQ(launcher_system_infer(&g)->id, "psx") << flag;
    }
    EXPECT_EQ(launcher_system_infer(nullptr), &kSystemProfileSnes);
}

TEST(LauncherProfiles, CaseBlindCompare) {
    EXPECT_EQ(lps_streq_ci("Game Boy", "GAME BOY"), 1);
    EXPECT_EQ(lps_streq_ci("GAME BOY", "GAME BOY COLOR"), 0);
    EXPECT_EQ(lps_streq_ci("", ""), 1);
    // Null equals nothing, not even another null, while two empty strings are equal. A record
    // without a platform therefore cannot match a profile by accident.
    EXPECT_EQ(lps_streq_ci(nullptr, nullptr), 0);
    EXPECT_EQ(lps_streq_ci("a", nullptr), 0);
    // The two characters differ only in the 0x20 bit, 0x5B against 0x7B, just as upper and lower
    // case letters do. Folding by that bit without a letter check would make them equal.
    EXPECT_EQ(lps_streq_ci("[", "{"), 0);  // only letters fold
}

TEST(LauncherProfiles, GamepadOrderIsAPermutationOfThePlayStationInputs) {
    bool seen[24] = {};
    for (int v : kPsxGamepadBindOrder) {
        // The range checks are ASSERTs because v indexes seen right after; going on with a bad
        // value would read outside the array.
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 24);
        EXPECT_FALSE(seen[v]) << v;
        seen[v] = true;
    }
    // The code equals the position, so an input's code can be used directly as an index into the
    // table.
    for (int i = 0; i < 24; i++) EXPECT_EQ(kPsxPadButtons[i].code, i);
    EXPECT_STREQ(kPsxPadButtons[6].label, "Cross");
}

TEST(LauncherProfiles, TablesAreWellFormed) {
    const SystemProfile* all[] = {&kSystemProfilePsx, &kSystemProfileSnes,  &kSystemProfileN64,
                                  &kSystemProfileGenesis, &kSystemProfileGba, &kSystemProfileNes,
                                  &kSystemProfileGbc, &kSystemProfileGb,    &kSystemProfileNds,
                                  &kSystemProfileSmsgg, &kSystemProfileVb};
    for (const SystemProfile* p : all) {
        SCOPED_TRACE(p->id);
        RecompLauncherCGameInfo g{};
        g.platform = p->platform;
        // Goes from the profile's own platform name back to the same object, which also proves
        // that no two profiles here share a name.
        EXPECT_EQ(launcher_system_infer(&g), p);
        const ControllerSpec& c = p->controller;
        ASSERT_NE(c.buttons, nullptr);
        EXPECT_LE(c.button_count, 24);
        for (int i = 0; i < c.button_count; i++) EXPECT_EQ(c.buttons[i].code, i);
        if (c.pad_bind_order) {
            // The order fills a grid of columns by rows, so each cell must have exactly one input.
            // Profiles without an order skip this check.
            EXPECT_EQ(c.pad_bind_cols * c.pad_bind_rows, c.button_count);
            for (int i = 0; i < c.button_count; i++) EXPECT_LT(c.pad_bind_order[i], c.button_count);
        }
        for (const char* const* list : {p->panels_dashboard, p->panels_settings, p->panels_controller}) {
            ASSERT_NE(list, nullptr);
            // The panel lists carry no count; they end with a null entry. Without that terminator
            // this loop, like any other reader, would run off the end.
            int n = 0;
            while (list[n]) n++;
            EXPECT_GE(n, 1);
        }
        EXPECT_EQ(p->rom_filter.patterns == nullptr, p->rom_filter.pattern_count == 0);
        EXPECT_EQ(p->save.probe, nullptr);
        EXPECT_EQ(p->verify.probe, nullptr);
    }
    // Compared as a whole mask, so adding or removing any single hotkey bit has to be a deliberate
    // change here too.
    EXPECT_EQ(kSystemProfilePsx.hotkeys_mask, 0x78391u);
    EXPECT_EQ(kSystemProfileGenesis.controller.modes[1].button_count, 12);
}

class BootTiming : public ::testing::Test {
protected:
    // The environment belongs to the process, so a variable left set would switch timing on for
    // tests that run later.
    void TearDown() override { set(nullptr, nullptr); }
    // Null unsets a variable and "" sets it to empty, two states the table in SwitchesAndFormat
    // tells apart from a value.
    static void set(const char* psx, const char* lng) {
        if (psx) setenv("PSX_LAUNCHER_BOOT_TIMING", psx, 1); else unsetenv("PSX_LAUNCHER_BOOT_TIMING");
        if (lng) setenv("LNG_BOOT_TIMING", lng, 1); else unsetenv("LNG_BOOT_TIMING");
        // Both resets come after the variables are changed. The environment reader and the timing
        // code each remember earlier answers and would otherwise miss the new values.
        psx_env_reset_cache_for_tests();
        launcher_boot_timing_reset_for_tests();
    }
    // Makes three marks and returns what they wrote to stderr. The null phase in the middle must
    // still give a line, with "?" for its name.
    static std::string marks() {
        ::testing::internal::CaptureStderr();
        launcher_boot_timing_mark("host:main_enter");
        launcher_boot_timing_mark(nullptr);
        launcher_boot_timing_mark("host:crash_handlers");
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(BootTiming, SwitchesAndFormat) {
    struct Case {
        // PSX_LAUNCHER_BOOT_TIMING decides if it holds any text: "0" beats a "1" in the other
        // variable, and "yes" beats a "0". If it is unset or empty, LNG_BOOT_TIMING decides, and
        // there "0", empty and unset all mean off.
        const char* psx;
        const char* lng;
        bool on;
    } cases[] = {{"0", "1", false}, {"", "1", true}, {nullptr, nullptr, false}, {"1", nullptr, true},
                 {nullptr, "0", false}, {nullptr, "", false}, {"yes", "0", true}, {"", "", false}};
    // The runs of spaces allow for numbers padded to a fixed width. The one group captures the
    // phase name, the only part that does not depend on the clock.
    const std::regex line(R"(\[boot-timing\] \+ *[0-9]+\.[0-9] ms  total  *[0-9]+\.[0-9] ms  (\S+)\n)");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.psx ? c.psx : "unset") + "/" + (c.lng ? c.lng : "unset"));
        set(c.psx, c.lng);
        const std::string out = marks();
        if (!c.on) {
            EXPECT_EQ(out, "");
            continue;
        }
        std::vector<std::string> phases;
        // Text that does not fit the pattern is skipped, so a malformed line shows up as a missing
        // phase in the comparison below.
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
            phases.push_back((*it)[1]);
        EXPECT_EQ(phases, (std::vector<std::string>{"host:main_enter", "?", "host:crash_handlers"})) << out;
        // rfind with position 0 tests for a prefix. The clock starts at the first mark, so both of
        // its times are exactly 0.0, and this line can be compared in full, padding included.
        EXPECT_EQ(out.rfind("[boot-timing] +    0.0 ms  total     0.0 ms  host:main_enter\n", 0), 0u) << out;
    }
}

TEST_F(BootTiming, DecidedOnceAtTheFirstMark) {
    set("1", nullptr);
    EXPECT_NE(marks(), "");
    // Changes the variable directly because set() would also reset the timing code's own answer.
    // Only the environment cache is cleared, so output after this can come only from the decision
    // made at the first mark.
    setenv("PSX_LAUNCHER_BOOT_TIMING", "0", 1);
    psx_env_reset_cache_for_tests();
    EXPECT_NE(marks(), "") << "the answer of the first mark stands";
}

}  // namespace
