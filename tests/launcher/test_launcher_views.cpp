// The launcher window's views without a screen: the capture routing over
// injected events, the layout and PLAY decisions, the setup wording and the
// two-line status fit, the built-in browser over a temporary tree, the panel
// arithmetic, the shader presets, the pad labels and the bindings grid, the
// modals' frames through a headless ImGui context, and the view loop over an
// offscreen window.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_backend.h"
#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher_theme/launcher_theme.h"
#include "imgui_internal.h"
#include "views_internal.h"

namespace fs = std::filesystem;

namespace {

// Owns one fresh directory and removes it with all its contents on destruction. Keep a single
// owner and pass it by reference, because the destructor of a copy would delete the tree under the
// original.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X in place, so the template has to be a writable array and
        // not a pointer to a literal. The pointer it returns is to this same buffer, and the
        // assignment to path copies the text before the array goes out of scope.
        char t[] = "/tmp/lviews_XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() {
        // The overload with an error_code reports a failure instead of throwing; an exception
        // leaving a destructor would end the test program. The error itself is ignored.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Creates the parent folders as needed, so a name such as "crt/_old/old.glsl" works in one
    // call. The stream is a temporary, closed at the end of its statement, so the file is complete
    // when the path is returned. The returned path is the full one, ready to compare with what the
    // views report.
    std::string file(const std::string& rel, const std::string& body = "x") const {
        const fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << body;
        return p.string();
    }
};

// A PlayStation model whose binding files live in a temporary folder.
struct Model {
    // Declared first on purpose: the two path strings below are built from it in member order, and
    // it is destroyed after them, when the destructor body has already deleted the model.
    TempDir dir;
    // Owned by this struct and freed in its destructor. The tests copy the pointer into a local m,
    // which is only borrowed and ends with the Model object.
    LauncherModel* m = new LauncherModel;
    RecompLauncherCGameInfo gi{};
    // The binding stores keep the paths for the run.
    std::string config = (dir.path / "config.ini").string();
    std::string keybinds = (dir.path / "keybinds.ini").string();
    // The model is set up for the platform first and the bindings are loaded into it second. Both
    // files lie in the new temporary folder, so no test reads bindings left by the user or by
    // another test.
    Model() {
        gi.platform = "PlayStation";
        gi.name = "Demo";
        gi.num_players = 2;
        launcher_model_init(m, nullptr, &gi, nullptr);
        launcher_binds_load(m, config.c_str(), keybinds.c_str());
    }
    ~Model() { delete m; }
};

// Builds the event a pad would send for one axis. The event is zeroed first, so fields not set
// here are 0. The value is narrowed to 16 bits and has to stay within -32768 to 32767.
SDL_Event axis(uint32_t pad, int a, int v) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.which = pad;
    e.gaxis.axis = static_cast<Uint8>(a);
    e.gaxis.value = static_cast<Sint16>(v);
    return e;
}
SDL_Event button(uint32_t pad, int b) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.which = pad;
    e.gbutton.button = static_cast<Uint8>(b);
    e.gbutton.down = true;
    return e;
}
// Fills in the scancode, the keycode and the modifiers, since a key event carries all three. A
// chord such as Ctrl+R is one event for R whose mod field has the Ctrl bit.
SDL_Event key(SDL_Scancode sc, SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = sc;
    e.key.key = k;
    e.key.mod = mod;
    e.key.down = true;
    return e;
}

// The buttons the fake pad reports as held, one bit for each SDL button number: 1u << 0 is button
// 0. It is shared by the tests that install fake_mask, so a test that sets it puts it back to 0.
uint32_t s_fake_mask = 0;
uint32_t fake_mask(uint32_t) { return s_fake_mask; }
// Answers 1 for every pad, so the outcome of a capture depends on the injected events and not on a
// real device.
int fake_rest(uint32_t) { return 1; }

// Each step begins a capture, injects events and reads m->capturing: still true means the event
// was refused, false means it was taken. A refused event leaves the capture running, which is why
// several refusals can follow a single begin.
TEST(LauncherViewsCapture, PadAxisThresholdAndDpad) {
    lv::g_pad_button_mask = fake_mask;
    lv::g_pad_at_rest = fake_rest;
    Model t;
    LauncherModel* m = t.m;
    // The capture compares this id with the pad named in the event. Events from pad 7 count for
    // the first player, and the event from pad 8 further down is refused although its button is
    // the right one.
    m->player_pad_id[0] = 7;
    // Stick up (input 16) from a stick axis: 19,999 is not a press, 20,000 is.
    for (int v : {19999, -19999}) {
        launcher_model_begin_pad_capture(m, 16);
        // A capture that never began would also read as false, so this has to hold before a
        // refusal can be told from an acceptance.
        ASSERT_TRUE(m->capturing);
        lv::try_capture(m, axis(7, 1, v));
        EXPECT_TRUE(m->capturing) << v;
        // The refused axis leaves the capture armed, so it is ended by hand before the next value
        // starts one of its own.
        launcher_model_cancel_capture(m);
    }
    for (int v : {20000, -20000}) {
        launcher_model_begin_pad_capture(m, 16);
        // Both signs are accepted for the same input at 20,000, so the threshold applies to the
        // distance from the centre and includes the limit itself.
        lv::try_capture(m, axis(7, 1, v));
        EXPECT_FALSE(m->capturing) << v;
    }
    // D-pad up (input 0) takes only SDL's d-pad up, and a stick axis never.
    launcher_model_begin_pad_capture(m, 0);
    lv::try_capture(m, button(7, SDL_GAMEPAD_BUTTON_SOUTH));
    lv::try_capture(m, axis(7, 1, -32000));
    lv::try_capture(m, button(8, SDL_GAMEPAD_BUTTON_DPAD_UP));  // another pad
    EXPECT_TRUE(m->capturing);
    lv::try_capture(m, button(7, SDL_GAMEPAD_BUTTON_DPAD_UP));
    EXPECT_FALSE(m->capturing);
    // Cross does not take a d-pad button.
    launcher_model_begin_pad_capture(m, 6);
    // Input 6 is Cross. The refused d-pad press does not end the capture, so the south button two
    // lines on is taken by this same capture.
    lv::try_capture(m, button(7, SDL_GAMEPAD_BUTTON_DPAD_LEFT));
    EXPECT_TRUE(m->capturing);
    lv::try_capture(m, button(7, SDL_GAMEPAD_BUTTON_SOUTH));
    EXPECT_FALSE(m->capturing);
    // The end of a capture alone does not prove that a binding was stored, so the text kept for
    // the first player's input 6 is checked as well.
    EXPECT_STRNE(m->pad_binds[0][6], "(unbound)");
    // Without the player's pad the PlayStation capture takes nothing.
    m->player_pad_id[0] = 0;
    launcher_model_begin_pad_capture(m, 6);
    lv::try_capture(m, button(7, SDL_GAMEPAD_BUTTON_EAST));
    EXPECT_TRUE(m->capturing);
    // Escape ends it, whatever the capture.
    lv::try_capture(m, key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    EXPECT_FALSE(m->capturing);
}

TEST(LauncherViewsCapture, AssistPadCodes) {
    lv::g_pad_button_mask = fake_mask;
    // The codes fall into ranges. 0 is no binding, and a button alone is its number plus 1, so
    // button 3 gives 4. An axis is 100 + 2 * axis, plus 1 for the positive side, so axis 3 pushed
    // right up gives 100 + 6 + 1 = 107. A chord is 1000 plus a bit mask: button 0 held while
    // button 1 goes down gives 1000 + 1 + 2 = 1003.
    const struct {
        SDL_Event e;
        uint32_t held;
        int code;
    } cases[] = {
        {axis(1, 0, 19999), 0, 0},     {axis(1, 0, -19999), 0, 0}, {axis(1, 0, 20000), 0, 101},
        {axis(1, 0, -20000), 0, 100},  {axis(1, 3, 32767), 0, 107}, {button(1, 1), 1u << 0, 1003},
        {button(1, 3), 0, 4},          {button(1, 0), 0, 1},
        // Button 4 is Back, the pad's "select": never an assist binding alone.
        {button(1, SDL_GAMEPAD_BUTTON_BACK), 0, 0},
    };
    for (const auto& c : cases) {
        // The code depends on the event and on what is held at that moment, so the mask is set for
        // each row before the call.
        s_fake_mask = c.held;
        EXPECT_EQ(lv::assist_pad_code(c.e), c.code);
    }
    s_fake_mask = 0;
    Model t;
    LauncherModel* m = t.m;
    static const char* const kActions[] = {"Turbo", "Rewind", "Slow"};
    // The labels and their count are in place before the capture begins. Index 2 is the last of
    // the three actions, and the result is read from the pad bindings at the same index.
    m->settings_bindings = true;
    m->assist_binding_labels = kActions;
    m->assist_binding_count = 3;
    launcher_model_begin_assist_capture(m, 2, true);
    s_fake_mask = 1u << 0;
    lv::try_capture(m, button(1, 1));
    // Cleared right after the event, so no later capture takes button 0 for held and turns a
    // single button into a chord.
    s_fake_mask = 0;
    EXPECT_EQ(m->s.assist_pad_bind[2], 1003);
    EXPECT_FALSE(m->capturing);
}

TEST(LauncherViewsCapture, KeysMouseAndHotkeys) {
    Model t;
    LauncherModel* m = t.m;
    // The alternate slot of Cross takes mouse button 3 as 512 + 3.
    launcher_model_begin_capture_slot(m, 6, 1);
    // Set after the capture has begun, so the test does not depend on the value that the begin
    // call leaves here. The same holds for the false case below, which injects the very same
    // event.
    m->capture_mouse_armed = true;
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = 3;
    lv::try_capture(m, e);
    EXPECT_FALSE(m->capturing);
    EXPECT_STREQ(m->binds_alt[0][6], "Mouse3");
    // Mouse buttons are not taken unless the capture armed them.
    launcher_model_begin_capture_slot(m, 6, 1);
    m->capture_mouse_armed = false;
    lv::try_capture(m, e);
    EXPECT_TRUE(m->capturing);
    // The ignored mouse button left the capture running, so this key goes to the same alternate
    // slot without a new begin.
    lv::try_capture(m, key(SDL_SCANCODE_K, SDLK_K));
    EXPECT_FALSE(m->capturing);
    EXPECT_STREQ(m->binds_alt[0][6], "K");
    // A gamepad button during a key capture is swallowed.
    launcher_model_begin_capture_slot(m, 5, 0);
    lv::try_capture(m, button(1, 0));
    EXPECT_TRUE(m->capturing);
    launcher_model_cancel_capture(m);

    // Hotkeys: Left Ctrl alone stores nothing; Ctrl+R stores R with Ctrl.
    launcher_model_begin_hk_capture(m, LNG_HK_RESET);
    // A copy as std::string, because the model's own text may change in place and would then
    // compare equal to itself.
    const std::string before = m->hotkeys[LNG_HK_RESET];
    // A press of Ctrl alone arrives with its own modifier bit already set. The capture has to go
    // on after it, or a chord could not be entered: the modifier always comes down before the
    // other key.
    lv::try_capture(m, key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, SDL_KMOD_LCTRL));
    EXPECT_TRUE(m->hk_capturing);
    EXPECT_EQ(before, m->hotkeys[LNG_HK_RESET]);
    lv::try_capture(m, key(SDL_SCANCODE_R, SDLK_R, SDL_KMOD_LCTRL));
    EXPECT_FALSE(m->hk_capturing);
    EXPECT_STREQ(m->hotkeys[LNG_HK_RESET], "Ctrl+R");
    // Escape cancels all three kinds at once.
    launcher_model_begin_hk_capture(m, 0);
    launcher_model_begin_camera_capture(m, 1);
    lv::try_capture(m, key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    EXPECT_FALSE(m->hk_capturing || m->camera_capturing || m->capturing);
}

TEST(LauncherViewsLayout, DashboardAndSettings) {
    // The layout changes exactly at a width of 820: 819 is stacked, and the next line with the
    // same other arguments is not.
    EXPECT_TRUE(lv::dashboard_layout(819, true, false, 2).stacked);
    const lv::DashLayout wide = lv::dashboard_layout(820, true, false, 2);
    EXPECT_FALSE(wide.stacked);
    EXPECT_FALSE(wide.ctrl_child);
    // Differs from the wide case above only in the last argument, 3 instead of 2, and that alone
    // puts the controllers in a child of their own.
    EXPECT_TRUE(lv::dashboard_layout(820, true, false, 3).ctrl_child);
    // This call and the next differ only in the third argument, which turns filling off.
    EXPECT_TRUE(lv::dashboard_layout(1000, false, false, 1).fill);
    EXPECT_FALSE(lv::dashboard_layout(1000, false, true, 1).fill);
    EXPECT_FLOAT_EQ(lv::controller_child_height(500, 16), 184);
    EXPECT_FLOAT_EQ(lv::controller_child_height(350, 16), 100);
    EXPECT_EQ(lv::card_columns(1000, 16, 4), 3);
    EXPECT_EQ(lv::card_columns(200, 16, 4), 1);
    // The last argument limits the columns: a width of 2000 still gives 2. At the other end a
    // width of 200 gives 1 and not 0, so a caller may divide by the result.
    EXPECT_EQ(lv::card_columns(2000, 16, 2), 2);
    EXPECT_EQ(lv::hotkey_columns(560), 2);
    EXPECT_EQ(lv::hotkey_columns(900), 3);
    EXPECT_EQ(lv::hotkey_columns(100), 1);
}

TEST(LauncherViewsLayout, Registry) {
    ASSERT_NE(lv::launcher_panel_find("game"), nullptr);
    EXPECT_EQ(lv::launcher_panel_find("nothing"), nullptr);
    EXPECT_EQ(lv::launcher_panel_find(nullptr), nullptr);
    int n = 0;
    // The registry ends with an entry whose id is null, and that entry is not counted. Adding or
    // removing a panel changes the number expected below.
    for (const lv::LauncherPanel* p = lv::launcher_panels_all(); p->id; p++) n++;
    EXPECT_EQ(n, 12);
    Model t;
    // A profile whose dashboard omits "save" never shows it.
    static const char* const kNoSave[] = {"game", "controller", nullptr};
    // The list of ids is terminated by a null pointer, like the profile's own list on the next
    // line, so a list written for a test needs that last entry too.
    EXPECT_FALSE(lv::page_shows(t.m, kNoSave, "save"));
    EXPECT_TRUE(lv::page_shows(t.m, t.m->profile->panels_dashboard, "save"));
    // A null panel counts as not available, so the result of a lookup that found nothing can be
    // passed on without a test in between.
    EXPECT_FALSE(lv::launcher_panel_available(nullptr, t.m));
}

// The state behind the two C callbacks below: the answer and message they give, and the path they
// were last given. They read it from s_mods and not through the context pointer, so there is one
// provider state at a time.
struct FakeMods {
    // 1 lets PLAY go on; 0 is a failed commit, after which the message from last_error is shown.
    int commit_result = 1;
    const char* error = nullptr;
    std::string committed;
};
FakeMods s_mods;
int fake_commit(void*, const char* path) {
    // Building a std::string from a null pointer is undefined, so a null path is kept as an empty
    // text.
    s_mods.committed = path ? path : "";
    return s_mods.commit_result;
}
const char* fake_error(void*) { return s_mods.error; }

TEST(LauncherViewsPlay, MatrixAndTooltips) {
    Model t;
    LauncherModel* m = t.m;
    RecompLauncherCModProvider prov{};
    prov.commit = fake_commit;
    prov.last_error = fake_error;
    // The rows cover no provider, a commit that succeeds and three that fail. A failure leaves the
    // action at none and shows the provider's message; an empty message and a null one both give
    // the general sentence, so the status line never stays blank after a failure.
    const struct {
        bool provider;
        int result;
        const char* error;
        LngAction action;
        const char* status;
    } rows[] = {
        {false, 0, nullptr, LNG_ACTION_LAUNCH, ""},
        {true, 1, nullptr, LNG_ACTION_LAUNCH, ""},
        {true, 0, "disk full", LNG_ACTION_NONE, "disk full"},
        {true, 0, "", LNG_ACTION_NONE, "The mod operation failed."},
        {true, 0, nullptr, LNG_ACTION_NONE, "The mod operation failed."},
    };
    std::snprintf(m->rom_full, sizeof m->rom_full, "/games/demo.cue");
    // A game file is in place for the whole table, so the rows differ only in what the mod
    // provider does.
    m->rom_present = true;
    for (const auto& r : rows) {
        // The action and the status are reset for each row, because the result of the row before
        // would otherwise be taken for that of this one.
        m->action = LNG_ACTION_NONE;
        m->mod_status[0] = 0;
        m->mods = r.provider ? &prov : nullptr;
        s_mods = FakeMods{r.result, r.error, ""};
        lv::play_pressed(m);
        EXPECT_EQ(m->action, r.action);
        EXPECT_STREQ(m->mod_status, r.status);
        // The provider must be given the effective path from the model, which is the one PLAY
        // uses, so the comparison goes through that function and not through rom_full.
        if (r.provider) EXPECT_EQ(s_mods.committed, launcher_model_effective_rom_path(m));
    }
    // The provider is a local declared after the model and therefore destroyed before it, so the
    // model lets go of the pointer here. The tooltip checks below then run without mods.
    m->mods = nullptr;

    // The tooltip chain of a disabled PLAY, first match.
    m->has_bios = true;
    // Each step below removes the reason just reported and sets up the next one, so the order of
    // the checks is tested along with the texts. With the BIOS missing, its message comes before
    // any about the game file.
    m->setup_bios_ok = false;
    EXPECT_STREQ(lv::play_disabled_tooltip(m), "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    m->setup_bios_ok = true;
    m->rom_present = false;
    EXPECT_STREQ(lv::play_disabled_tooltip(m), "Select a valid ROM first");
    // The noun replaces "ROM" in the messages from here on, so the same reason reads differently
    // for a game on disc.
    m->rom_noun = "disc image";
    m->rom_present = true;
    // A file marked as present but with "--" for its size is still not valid, so the presence flag
    // alone does not pass this step.
    std::snprintf(m->rom_size, sizeof m->rom_size, "--");
    EXPECT_STREQ(lv::play_disabled_tooltip(m), "Select a valid disc image first");
    std::snprintf(m->rom_size, sizeof m->rom_size, "600 MB");
    // Verdict 3 stops at the verification message, while verdict 1 goes on to the next reason, the
    // running setup job.
    m->verify.verdict = 3;
    EXPECT_STREQ(lv::play_disabled_tooltip(m), "Select a verified disc image first");
    m->verify.verdict = 1;
    m->setup_preparing = true;
    EXPECT_STREQ(lv::play_disabled_tooltip(m), "Wait for the current setup job to finish");
    m->setup_preparing = false;
    // No reason in the chain applies any more, yet the function still returns a sentence: the last
    // one is the default, so a disabled button always has a tooltip here.
    EXPECT_STREQ(lv::play_disabled_tooltip(m), "Select a valid disc image first");
    // Clicking a disabled PLAY opens the wizard only where there is one.
    m->setup_wizard_supported = false;
    lv::play_disabled_clicked(m);
    EXPECT_FALSE(m->setup_wizard_open);
    m->setup_wizard_supported = true;
    lv::play_disabled_clicked(m);
    EXPECT_TRUE(m->setup_wizard_open);
}

TEST(LauncherViewsSetup, PlatformKindAndTwoLineFit) {
    // The match ignores case and accepts short names as well as names inside a longer text, such
    // as "PlayStation" after "Sony". A platform without a wording of its own and a null text both
    // fall to the generic kind.
    const struct {
        const char* text;
        lv::SetupPlatKind kind;
    } cases[] = {
        {"Sony PlayStation", lv::SETUP_PLAT_PSX}, {"playSTATION", lv::SETUP_PLAT_PSX}, {"ps1", lv::SETUP_PLAT_PSX},
        {"gba", lv::SETUP_PLAT_GBA},             {"Game Boy Advance", lv::SETUP_PLAT_GBA},
        {"SNES", lv::SETUP_PLAT_SNES},           {"Super Nintendo", lv::SETUP_PLAT_SNES},
        {"Mega Drive", lv::SETUP_PLAT_GENERIC},  {nullptr, lv::SETUP_PLAT_GENERIC},
    };
    for (const auto& c : cases) EXPECT_EQ(lv::setup_platform_kind(c.text), c.kind) << (c.text ? c.text : "(null)");

    // A measure of 10 bytes a line, 10 pixels a line: two lines hold 20 bytes.
    auto measure = [](const char* s, void*) -> float {
        const size_t n = std::strlen(s);
        // Integer division rounds up to whole lines: 10 bytes measure 10, 11 bytes measure 20 and
        // 21 bytes measure 30.
        return static_cast<float>((n + 9) / 10 * 10);
    };
    EXPECT_EQ(lv::fit_lines("short", 20, measure, nullptr), "short");
    std::string jp;
    for (int i = 0; i < 20; i++) jp += "\xE3\x81\x82";  // 60 bytes of 3-byte characters
    const std::string cut = lv::fit_lines(jp, 20, measure, nullptr);
    // The substr calls below subtract 3 from an unsigned size; with a shorter text that would wrap
    // to a huge position and throw.
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    const std::string body = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(body.size() % 3, 0u);  // whole characters only
    EXPECT_LE(measure(cut.c_str(), nullptr), 20);
    EXPECT_GT(measure((body + "\xE3\x81\x82" + "\xE2\x80\xA6").c_str(), nullptr), 20);  // the longest that fits
    // Five characters take 15 bytes and the ellipsis 3, together 18, which measures 20 and fits. A
    // sixth character makes 21 bytes, which measures 30 and does not.
    EXPECT_EQ(body.size(), 15u);
}

bool s_native = false;
// What the fake dialog answers: 1 for a file picked, 0 for a dialog the user cancelled, -1 for a
// dialog that could not be shown. Only the last one leads to the built-in browser.
int s_native_result = 0;
int s_native_calls = 0;
bool fake_available(void) { return s_native; }
// The path is written whatever the result is, so code that used the buffer after a cancel would
// hand on "/picked/game.cue" and fail the checks.
int fake_pick(const char*, const char* const*, int, const char*, char* out, size_t cap) {
    s_native_calls++;
    std::snprintf(out, cap, "/picked/game.cue");
    return s_native_result;
}

// Reports that no folder dialog could be shown, the same -1 as above, so a folder pick goes on to
// the built-in browser.
int no_folder_dialog(const char*, char*, size_t) { return -1; }

// Without a desktop dialog every other pick (mods, cards, shaders, folders,
// a card to create) opens the built-in browser, which hands the path to the
// pick's own action: an existing file of the kinds asked for, an existing
// folder, or a new name in an existing folder.
TEST(LauncherViewsPicker, FallbackForEveryPick) {
    TempDir d;
    d.file("pack.rovavi");
    d.file("notes.txt");
    fs::create_directories(d.path / "sub");
    lv::g_native_available = fake_available;
    lv::g_native_pick = fake_pick;
    lv::g_pick_folder = no_folder_dialog;
    s_native = false;
    Model t;
    LauncherModel* m = t.m;
    std::string got;
    // Stands for the action of a pick and records the path it is given. It holds got by reference
    // and the browser calls it later, from picker_use_selected, so got has to outlive the pick.
    const auto keep = [&got](LauncherModel*, const char* p) { got = p; };
    static const char* const pats[] = {"*.rovavi"};

    lv::pick_file_then(m, "Install Mod Package", pats, 1, "Brevian mod package (.rovavi)", keep);
    ASSERT_TRUE(lv::g_rom_picker.active);
    EXPECT_EQ(lv::g_rom_picker.kind, lv::PICK_OTHER);
    EXPECT_STREQ(lv::g_rom_picker.title, "Install Mod Package");
    // The browser chooses its own starting folder, so it is pointed at the temporary one here. A
    // bare name in selected is resolved against this folder.
    std::snprintf(lv::g_rom_picker.directory, sizeof lv::g_rom_picker.directory, "%s", d.path.c_str());
    std::vector<lv::PickerEntry> list;
    ASSERT_TRUE(lv::picker_list(d.path.c_str(), &list));
    // picker_list is given only a folder; the patterns and the mode come from the request now
    // active in g_rom_picker. The same folder therefore gives two entries here and one in folder
    // mode below.
    ASSERT_EQ(list.size(), 2u);  // the folder and the package, not the text file
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "notes.txt");
    // A refused selection leaves the browser open and does not call the action, so the next name
    // is tried in the same request.
    EXPECT_FALSE(lv::picker_use_selected(m));
    EXPECT_EQ(got, "");
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "pack.rovavi");
    EXPECT_TRUE(lv::picker_use_selected(m));
    EXPECT_EQ(got, (d.path / "pack.rovavi").string());
    EXPECT_FALSE(lv::g_rom_picker.active);

    got.clear();
    lv::pick_folder_then(m, "Select HD pack folder", keep);
    ASSERT_TRUE(lv::g_rom_picker.active);
    EXPECT_EQ(lv::g_rom_picker.mode, lv::PICK_MODE_FOLDER);
    std::snprintf(lv::g_rom_picker.directory, sizeof lv::g_rom_picker.directory, "%s", d.path.c_str());
    ASSERT_TRUE(lv::picker_list(d.path.c_str(), &list));
    ASSERT_EQ(list.size(), 1u);  // folders only
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "notes.txt");
    // The file exists, but folder mode wants a folder, so the error names the full path built from
    // the folder shown and the typed name.
    EXPECT_FALSE(lv::picker_use_selected(m));
    EXPECT_EQ(std::string(lv::g_rom_picker.error),
              (d.path / "notes.txt").string() + " is not a folder. Pick an existing folder.");
    lv::g_rom_picker.selected[0] = 0;  // the folder shown
    EXPECT_TRUE(lv::picker_use_selected(m));
    EXPECT_EQ(got, d.path.string());

    got.clear();
    static const char* const cards[] = {"*.mcd"};
    lv::pick_save_file_then(m, "Create new memory card", cards, 1, "PS1 memory card (.mcd)", keep);
    ASSERT_TRUE(lv::g_rom_picker.active);
    EXPECT_EQ(lv::g_rom_picker.mode, lv::PICK_MODE_SAVE);
    std::snprintf(lv::g_rom_picker.directory, sizeof lv::g_rom_picker.directory, "%s", d.path.c_str());
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "%s", (d.path / "no/card.mcd").c_str());
    // Saving accepts a file that does not exist yet, but the folder "no" is missing too, and the
    // path is refused for that. The next name, in the folder shown, is accepted though no such
    // file is there.
    EXPECT_FALSE(lv::picker_use_selected(m));
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "new.mcd");
    EXPECT_TRUE(lv::picker_use_selected(m));
    EXPECT_EQ(got, (d.path / "new.mcd").string());

    // With a dialog the pick goes straight to the action; a cancel does nothing.
    s_native = true;
    s_native_result = 1;
    got.clear();
    lv::pick_file_then(m, "Install Mod Package", nullptr, 0, nullptr, keep);
    EXPECT_EQ(got, "/picked/game.cue");
    EXPECT_FALSE(lv::g_rom_picker.active);
    s_native_result = 0;
    got.clear();
    lv::pick_file_then(m, "Install Mod Package", nullptr, 0, nullptr, keep);
    EXPECT_EQ(got, "");
    EXPECT_FALSE(lv::g_rom_picker.active);
    s_native = false;
    // The two dialog picks above were counted. The next picker test expects its own three calls to
    // make a total of 3, so the counter goes back to 0.
    s_native_calls = 0;
    // The hooks are global and outlive the test, so the real functions are put back for the tests
    // that follow.
    lv::g_native_available = launcher_native_file_picker_available;
    lv::g_native_pick = launcher_try_pick_file;
    lv::g_pick_folder = launcher_try_pick_folder;
}

TEST(LauncherViewsPicker, MatchingListingAndStart) {
    TempDir d;
    d.file("GAME.CUE");
    d.file("game.cue.bak");
    d.file("alpha.cue");
    d.file("Beta.cue");
    d.file("\xFF\xFE.cue");  // a name that is not UTF-8
    fs::create_directories(d.path / "zeta");
    // The first argument is the target, the second the link. The first two links point at each
    // other and the third at a file that does not exist, so none can be resolved; the listing has
    // to leave them out and still return the other entries.
    fs::create_symlink(d.path / "loop_b.cue", d.path / "loop_a.cue");
    fs::create_symlink(d.path / "loop_a.cue", d.path / "loop_b.cue");
    fs::create_symlink(d.path / "gone.cue", d.path / "dangling.cue");
    lv::g_native_available = fake_available;
    lv::g_native_pick = fake_pick;
    s_native = false;
    static const char* const pats[] = {"*.cue"};
    Model t;
    LauncherModel* m = t.m;
    // The hint is read when the browser is requested: it fills in the selected file, and the
    // folder shown becomes the one that holds it.
    setenv("RECOMP_DISC_HINT", (d.path / "alpha.cue").c_str(), 1);
    lv::request_file_picker(m, lv::PICK_ROM, nullptr, pats, 1, "Disc image", false);
    // Removed before the first assertion, so a test that stops there does not leave the hint set
    // for later picks.
    unsetenv("RECOMP_DISC_HINT");
    ASSERT_TRUE(lv::g_rom_picker.active);
    EXPECT_STREQ(lv::g_rom_picker.title, "Select game file");
    EXPECT_EQ(std::string(lv::g_rom_picker.selected), (d.path / "alpha.cue").string());
    EXPECT_EQ(std::string(lv::g_rom_picker.directory), d.path.string());
    // The pattern has to match the end of the name, without regard to case. "game.cue.bak"
    // contains ".cue" but ends otherwise, so it is refused.
    EXPECT_TRUE(lv::builtin_picker_matches("/x/GAME.CUE"));
    EXPECT_FALSE(lv::builtin_picker_matches("/x/game.cue.bak"));

    std::vector<lv::PickerEntry> list;
    ASSERT_TRUE(lv::picker_list(d.path.c_str(), &list));
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name);
    // Folders come first, then files sorted without regard to case: by byte value, "Beta" and
    // "GAME" would stand before "alpha". The name that is not UTF-8 is kept, at the end, and does
    // not stop the listing.
    const std::vector<std::string> want = {"zeta", "alpha.cue", "Beta.cue", "GAME.CUE", "\xFF\xFE.cue"};
    EXPECT_EQ(names, want);
    EXPECT_FALSE(lv::picker_list((d.path / "missing").c_str(), &list));
    // The list still held the five entries of the call before, so this shows that a failed read
    // clears it and no stale entries can be picked.
    EXPECT_TRUE(list.empty());

    // "Use selected file" applies only an existing matching file.
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "%s", (d.path / "game.cue.bak").c_str());
    EXPECT_FALSE(lv::picker_use_selected(m));
    EXPECT_EQ(std::string(lv::g_rom_picker.error), (d.path / "game.cue.bak").string() + ": not a " +
                                                       lv::g_rom_picker.description +
                                                       ". Pick a file of the kind shown above.");
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "%s", (d.path / "nope.cue").c_str());
    EXPECT_FALSE(lv::picker_use_selected(m));
    EXPECT_EQ(std::string(lv::g_rom_picker.error),
              (d.path / "nope.cue").string() + ": no such file. Pick an existing file or fix the path.");
    // A name typed without a folder is taken in the folder shown.
    std::snprintf(lv::g_rom_picker.directory, sizeof lv::g_rom_picker.directory, "%s", d.path.c_str());
    std::snprintf(lv::g_rom_picker.selected, sizeof lv::g_rom_picker.selected, "GAME.CUE");
    EXPECT_TRUE(lv::picker_use_selected(m));
    EXPECT_FALSE(lv::g_rom_picker.active);
    EXPECT_EQ(std::string(m->rom_full), (d.path / "GAME.CUE").string());

    // A disc slot pick fills the slot remembered at "Browse", then forgets it.
    // (a two-disc set: the model refuses a slot the set does not have)
    const RecompLauncherCDisc* const saved_discs = m->discs;
    const int saved_count = m->num_discs;
    // Two empty discs are enough, because only the size of the set decides which slots exist. The
    // array is local, so the model's own pointer and count are saved above and put back below.
    const RecompLauncherCDisc two[2] = {};
    m->discs = two;
    m->num_discs = 2;
    lv::g_disc_slot_target = 1;
    lv::apply_picked_path(m, lv::PICK_DISC_SLOT, "/d/two.cue");
    EXPECT_STREQ(m->disc_path_override[1], "/d/two.cue");
    // -1 stands for no slot waiting. The pick that follows therefore has no slot to go to and is
    // dropped.
    EXPECT_EQ(lv::g_disc_slot_target, -1);
    lv::apply_picked_path(m, lv::PICK_DISC_SLOT, "/d/three.cue");
    EXPECT_STREQ(m->disc_path_override[2], "");
    // The slots of this set are 0 and 1, so target 2 is out of range even though the array of
    // overrides has an entry there.
    lv::g_disc_slot_target = 2;
    lv::apply_picked_path(m, lv::PICK_DISC_SLOT, "/d/three.cue");
    EXPECT_STREQ(m->disc_path_override[2], "");
    // The pointer must go back before the test ends: the local set is destroyed before the model
    // is.
    m->discs = saved_discs;
    m->num_discs = saved_count;
    // A toolchain zip clears the setup error.
    std::snprintf(m->setup_error, sizeof m->setup_error, "old");
    lv::apply_picked_path(m, lv::PICK_TOOLCHAIN_ZIP, "/z/tc.zip");
    EXPECT_STREQ(m->setup_tc_zip, "/z/tc.zip");
    EXPECT_STREQ(m->setup_error, "");

    // The native dialog: cancelled opens no browser, picked applies, not
    // shown falls through to the browser.
    s_native = true;
    s_native_result = 0;
    lv::request_file_picker(m, lv::PICK_ROM, "Select", pats, 1, nullptr, false);
    EXPECT_FALSE(lv::g_rom_picker.active);
    s_native_result = 1;
    lv::request_file_picker(m, lv::PICK_ROM, "Select", pats, 1, nullptr, false);
    EXPECT_FALSE(lv::g_rom_picker.active);
    EXPECT_STREQ(m->rom_full, "/picked/game.cue");
    s_native_result = -1;
    // The empty title gets the default for this kind of pick, as the null title did for a game
    // file. The last argument marks the request as coming from the setup wizard.
    lv::request_file_picker(m, lv::PICK_BIOS, "", nullptr, 0, nullptr, true);
    EXPECT_TRUE(lv::g_rom_picker.active);
    EXPECT_TRUE(lv::g_rom_picker.from_setup);
    EXPECT_STREQ(lv::g_rom_picker.title, "Select BIOS file");
    // One call for each of the three answers, counted from 0: even the dialog that could not be
    // shown was asked first.
    EXPECT_EQ(s_native_calls, 3);
    // Nothing was picked, so the browser is closed by hand; its state is global, and the tests
    // that draw frames later would find it open.
    lv::g_rom_picker.active = false;
    lv::g_native_available = launcher_native_file_picker_available;
    lv::g_native_pick = launcher_try_pick_file;
}

TEST(LauncherViewsPanels, Arithmetic) {
    Model t;
    LauncherModel* m = t.m;
    // The heights below hold for a profile with this verify mode, fewer than two discs and no
    // saves. Asserting it first makes a changed profile show up as such and not as a puzzling
    // number.
    ASSERT_EQ(m->profile->verify.mode, 1);
    ASSERT_LT(launcher_model_disc_count(m), 2);
    m->saves_supported = false;
    EXPECT_FLOAT_EQ(lv::hero_height(m, 600), 282);
    EXPECT_FLOAT_EQ(lv::hero_height(m, 900), 368);
    EXPECT_FLOAT_EQ(lv::hero_height(m, 400), 248);
    // The arguments are the picture's width and height, then the height and the width allowed. The
    // smaller scale wins: 300 / 1000 = 0.3 against 368 / 500 = 0.736, so 1000 x 500 becomes 300 x
    // 150. For the tall picture the height decides: 300 / 1000 = 0.3 gives 150 x 300.
    const ImVec2 art = lv::boxart_size(1000, 500, 368, 300);
    EXPECT_FLOAT_EQ(art.x, 300);
    EXPECT_FLOAT_EQ(art.y, 150);
    const ImVec2 tall = lv::boxart_size(500, 1000, 300, 400);
    EXPECT_FLOAT_EQ(tall.x, 150);
    EXPECT_FLOAT_EQ(tall.y, 300);
    EXPECT_EQ(lv::memcard_used_count((1u << 0) | (1u << 1) | (1u << 14)), 3);
    // Blocks use bits 0 to 14, and 0x8000 is bit 15, so it must not be counted.
    EXPECT_EQ(lv::memcard_used_count(0x8000), 0);  // only 15 blocks
}

TEST(LauncherViewsPanels, ElideLeftKeepsCharacters) {
    // One unit of width for each byte, so widths and byte counts can be compared directly; a
    // three-byte character is 3 wide.
    auto measure = [](const char* s, void*) -> float { return static_cast<float>(std::strlen(s)); };
    char out[320];
    EXPECT_STREQ(lv::elide_left_with("short", 10, out, sizeof out, measure, nullptr), "short");
    // 1,024 bytes of path into a 320-byte buffer: the tail that fits.
    std::string longp(1024, 'a');
    longp += "/end";
    lv::elide_left_with(longp.c_str(), 100, out, sizeof out, measure, nullptr);
    // The ellipsis takes 3 of the 100 units, which leaves up to 97 bytes from the end of the path.
    // The end is what is kept, because the file name stands there.
    EXPECT_LE(std::strlen(out), 100u);
    EXPECT_EQ(std::string(out).substr(0, 3), "\xE2\x80\xA6");
    EXPECT_EQ(std::string(out).substr(std::strlen(out) - 4), "/end");
    // The text is 1,028 bytes long. A width of 5000 would let it through, so here the 320-byte
    // buffer sets the limit, and the terminator needs one of those bytes.
    lv::elide_left_with(longp.c_str(), 5000, out, sizeof out, measure, nullptr);  // fits the width, not the buffer
    EXPECT_LT(std::strlen(out), sizeof out);
    std::string jp;
    for (int i = 0; i < 10; i++) jp += "\xE3\x81\x82";
    lv::elide_left_with(jp.c_str(), 12, out, sizeof out, measure, nullptr);
    // 12 units hold the ellipsis with 3 bytes and three characters with 9; the 30 bytes of the
    // whole text do not fit.
    EXPECT_EQ(std::strlen(out), 12u);  // "…" and three whole characters
    // The ellipsis is returned even where it is wider than the space given, so the result is not
    // empty for a width of 0.
    EXPECT_STREQ(lv::elide_left_with("a", 0, out, sizeof out, measure, nullptr), "\xE2\x80\xA6");
}

TEST(LauncherViewsPanels, ShaderPresets) {
    TempDir d;
    const std::string royale = d.file("crt/royale_fast-vt.glslp");
    // A folder whose name starts with an underscore or a dot is skipped with everything in it,
    // also below another folder, as crt/_old shows. Of the rest, the text file is dropped for its
    // extension, and .GLSLP is accepted in capitals.
    d.file("_wip/draft.glsl");
    d.file(".hidden/secret.glslp");
    d.file("crt/_old/old.glsl");
    d.file("Scanlines.GLSLP");
    d.file("notes.txt");
    lv::refresh_shader_presets_in(d.path.string());
    ASSERT_EQ(lv::g_shader_presets.size(), 2u);
    // The label is made from the path below the preset folder: the extension goes, the slash,
    // underscore and hyphen become spaces, and each word gets a capital. So
    // crt/royale_fast-vt.glslp reads "Crt Royale Fast Vt".
    EXPECT_EQ(lv::g_shader_presets[0].label, "Crt Royale Fast Vt");
    EXPECT_EQ(lv::g_shader_presets[0].path, royale);
    EXPECT_EQ(lv::g_shader_presets[1].label, "Scanlines");
    lv::refresh_shader_presets_in((d.path / "none").string());
    // The list still held two presets, so a folder that does not exist has to clear it and not
    // just leave it alone.
    EXPECT_TRUE(lv::g_shader_presets.empty());
}

TEST(LauncherViewsController, PadLabelsAndGrid) {
    char out[48];
    EXPECT_STREQ(lv::settings_pad_label(0, out, sizeof out), "(unbound)");
    // Labels undo the pad codes. 101 is 100 + 1, axis 0 on its positive side; 102 is 100 + 2, axis
    // 1 on its negative side.
    EXPECT_STREQ(lv::settings_pad_label(101, out, sizeof out), "leftx+");
    EXPECT_STREQ(lv::settings_pad_label(102, out, sizeof out), "lefty-");
    // The 3 above 1000 is bits 0 and 1, so two names are joined. With no bit set, as in the next
    // line, there is no chord to name and the result is the unbound text.
    EXPECT_STREQ(lv::settings_pad_label(1003, out, sizeof out), "a + b");
    EXPECT_STREQ(lv::settings_pad_label(1000, out, sizeof out), "(unbound)");
    EXPECT_STREQ(lv::settings_pad_label(5, out, sizeof out), "select");
    // A single button is stored as its number plus 1, so 10 is SDL button 9, the left shoulder.
    EXPECT_STREQ(lv::settings_pad_label(10, out, sizeof out), "l1");
    // Every button of a chord of all 26 still fits 47 characters.
    EXPECT_LE(std::strlen(lv::settings_pad_label(1000 + 0x3FFFFFF, out, sizeof out)), 47u);
    const struct {
        int button, row, col;
    } cells[] = {{0, 1, 1}, {6, 1, 2}, {8, 1, 3}, {13, 8, 3}};
    for (const auto& c : cells) {
        int r = 0, k = 0;
        ASSERT_TRUE(lv::psx_grid_cell(c.button, &r, &k));
        EXPECT_EQ(r, c.row) << c.button;
        EXPECT_EQ(k, c.col) << c.button;
    }
}

// ---- frames through a headless ImGui context ----

struct Frames {
    LauncherTheme th = launcher_theme_by_name(nullptr);
    Frames() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its settings file, so window state
        // does not pass from one run to the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.Fonts->AddFontDefault();
        // No renderer backend prepares the font atlas here, so it is built by hand before the
        // first NewFrame, which needs it.
        io.Fonts->Build();
        lv::g_th = &th;
        lv::apply_style(th);
    }
    ~Frames() {
        ImGui::DestroyContext();
        lv::g_th = nullptr;
    }
    void frame(LauncherModel* m) {
        // There is no platform backend to feed the clock, so every frame is given a fixed step of
        // a sixtieth of a second.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        lv::draw_ui(m, th, 1100, 880);
        ImGui::Render();
    }
    static bool popup_open(const char* name) {
        // Window is null for a popup that was requested but not yet begun, hence the check. The
        // comparison is with the full window name, including any part after "##" that is not
        // shown.
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.Window && std::strcmp(p.Window->Name, name) == 0) return true;
        return false;
    }
};

TEST(LauncherViewsFrames, FlagModalsOpenAndClose) {
    Model t;
    LauncherModel* m = t.m;
    Frames f;
    // Each row pairs a popup title with a pointer to the model flag that controls it, so one loop
    // can drive them all.
    const struct {
        const char* title;
        bool LauncherModel::*flag;
    } modals[] = {
        {"Switch BIOS?", &LauncherModel::bios_confirm_open},
        {"BIOS not ready to Play", &LauncherModel::bios_play_modal_open},
        {"Optimize FMV Playback?", &LauncherModel::pgo_confirm_open},
        {"Apply FMV Timing Opt?", &LauncherModel::fmv_timing_confirm_open},
        {"Skip the launcher on boot?", &LauncherModel::skip_modal_open},
        {"Restore default settings?", &LauncherModel::defaults_modal_open},
    };
    f.frame(m);
    for (const auto& md : modals) {
        EXPECT_FALSE(Frames::popup_open(md.title));
        m->*md.flag = true;
        f.frame(m);
        // The flag opens the popup within the same frame, and the second frame shows that it stays
        // open while the flag is set. Clearing the flag closes it on the next frame, so each title
        // starts with its predecessor gone.
        EXPECT_TRUE(Frames::popup_open(md.title)) << md.title;
        f.frame(m);
        EXPECT_TRUE(Frames::popup_open(md.title)) << md.title;
        m->*md.flag = false;
        f.frame(m);
        EXPECT_FALSE(Frames::popup_open(md.title)) << md.title;
    }
    // The Transfer Pak dialog needs slots, whatever the request says.
    lv::g_tpak_open_req = 0;
    f.frame(m);
    EXPECT_FALSE(Frames::popup_open("Transfer Pak"));
    m->tpak_slots = 1;
    f.frame(m);
    EXPECT_TRUE(Frames::popup_open("Transfer Pak"));
    EXPECT_EQ(lv::g_tpak_open_req, -1);
}

TEST(LauncherViewsFrames, EveryPageDraws) {
    Model t;
    LauncherModel* m = t.m;
    Frames f;
    m->has_assist_tools = true;
    m->credits_text = "";
    m->setup_wizard_supported = true;
    for (LngView v : {LNG_VIEW_DASHBOARD, LNG_VIEW_SETTINGS, LNG_VIEW_CONTROLLER, LNG_VIEW_ASSIST_TOOLS, LNG_VIEW_CREDITS,
                      LNG_VIEW_MODS, LNG_VIEW_NETPLAY}) {
        launcher_model_set_view(m, v);
        f.frame(m);
        f.frame(m);
        // Drawing without any input must not trigger an action, whichever page is shown.
        EXPECT_EQ(m->action, LNG_ACTION_NONE);
    }
    // The wizard is the popup over the frame while it is open, with the
    // built-in browser inside it.
    launcher_model_set_view(m, LNG_VIEW_DASHBOARD);
    m->setup_wizard_open = true;
    f.frame(m);
    EXPECT_TRUE(Frames::popup_open("First-run setup"));
    lv::g_native_available = fake_available;
    s_native = false;
    lv::request_file_picker(m, lv::PICK_ROM, nullptr, nullptr, 0, nullptr, true);
    f.frame(m);
    EXPECT_TRUE(Frames::popup_open("First-run setup"));
    // The request came from the setup wizard, so the browser is drawn within the wizard's popup
    // and its own popup must not appear as well.
    EXPECT_FALSE(Frames::popup_open("Select game file##builtin"));
    // The browser is closed by hand, as no file was picked, and the real dialog hook goes back
    // before the progress popup is tested.
    lv::g_rom_picker.active = false;
    lv::g_native_available = launcher_native_file_picker_available;
    m->setup_preparing = true;
    f.frame(m);
    EXPECT_TRUE(Frames::popup_open("Setup progress"));
    m->setup_preparing = false;
    m->setup_wizard_open = false;
    f.frame(m);
    f.frame(m);
    EXPECT_FALSE(Frames::popup_open("Setup progress"));
    EXPECT_FALSE(Frames::popup_open("First-run setup"));
}

// ---- the controller page's camera section, the player cards' netplay
// heading, the solar editors and the folder rows ----

// A window drawn in the last frame whose name holds "/<id>_" (a child made
// by BeginChild(id)); null when none was drawn.
ImGuiWindow* drawn_child(const char* id) {
    const std::string key = std::string("/") + id + "_";
    // ImGui names a child window from its parent's name, a slash, the id, an underscore and a
    // hash, so the key matches the id with both separators. Windows stay in the list after they
    // stop being drawn, so the frame number has to be compared too.
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, key.c_str()) && w->LastFrameActive == GImGui->FrameCount) return w;
    return nullptr;
}

// Presses the item of id in window w as keyboard navigation does (the
// cursor on it, then Space or, for a text field, Enter) and draws the frames
// that take the press.
void nav_press(ImGuiWindow* w, ImGuiID id, const std::function<void()>& frame, ImGuiKey k = ImGuiKey_Space) {
    // In a helper a failed ASSERT returns from the helper only, and the test that called it goes
    // on.
    ASSERT_NE(w, nullptr);
    ImGui::SetFocusID(id, w);
    // ImGui activates the focused item by key only while the navigation cursor is visible, and
    // setting the focus alone does not ensure that.
    GImGui->NavCursorVisible = true;
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(k, true);
    frame();
    // The release gets a frame of its own, so the next press is seen as a new one and not as a key
    // still held.
    io.AddKeyEvent(k, false);
    frame();
}

// A mod provider that lists features and nothing else.
struct CameraMods {
    std::vector<RecompLauncherCModFeature> features;
    RecompLauncherCModProvider p{};
    CameraMods() {
        // The callbacks find their object through this pointer, so the object must not be copied
        // or moved while a model uses p.
        p.ctx = this;
        // A lambda without captures converts to the plain function pointer the provider wants; the
        // object comes in through c instead.
        p.feature_count = [](void* c) { return static_cast<int>(static_cast<CameraMods*>(c)->features.size()); };
        p.feature_get = [](void* c, int i, RecompLauncherCModFeature* out) {
            auto& f = static_cast<CameraMods*>(c)->features;
            if (i < 0 || i >= static_cast<int>(f.size())) return 0;
            *out = f[i];
            return 1;
        };
    }
    void add(const char* name, int enabled, int camera) {
        RecompLauncherCModFeature f{};
        std::snprintf(f.id, sizeof f.id, "%s", name);
        std::snprintf(f.name, sizeof f.name, "%s", name);
        f.enabled = enabled;
        f.camera_controls = camera;
        features.push_back(f);
    }
};

TEST(LauncherViewsController, CameraSectionForPlayerOneWithAnEnabledCameraMod) {
    // A camera mod counts only when both numbers of one feature are 1. The fifth row passes {0, 1}
    // and {1, 0} before the match, so the search must neither stop at them nor combine them. In
    // the last row the mod is found, but the section is not drawn for the second player.
    const struct {
        const char* what;
        int player;
        bool provider;
        std::vector<std::array<int, 2>> features;  // {enabled, camera}
        bool found;                                // a camera mod is in use
    } rows[] = {
        {"no provider", 0, false, {}, false},
        {"camera mod off", 0, true, {{0, 1}}, false},
        {"enabled mod without camera", 0, true, {{1, 0}}, false},
        {"enabled camera mod", 0, true, {{1, 1}}, true},
        {"after a disabled one", 0, true, {{0, 1}, {1, 0}, {1, 1}}, true},
        {"second player", 1, true, {{1, 1}}, true},
    };
    for (const auto& r : rows) {
        Model t;
        CameraMods mods;
        for (size_t i = 0; i < r.features.size(); i++)
            mods.add(("mod" + std::to_string(i)).c_str(), r.features[i][0], r.features[i][1]);
        if (r.provider) t.m->mods = &mods.p;
        RecompLauncherCModFeature f{};
        EXPECT_EQ(lv::camera_mod_feature(t.m, &f), r.found) << r.what;
        // In each row with a match the matching feature is the last one, so its name ends in the
        // number of features minus 1.
        if (r.found) EXPECT_STREQ(f.name, ("mod" + std::to_string(r.features.size() - 1)).c_str()) << r.what;
        // A new context for each row, so the search for a child window cannot meet one drawn for
        // an earlier row.
        Frames fr;
        launcher_model_open_config(t.m, r.player);
        fr.frame(t.m);
        fr.frame(t.m);
        // This child is on the controller page in every row. Asserting it first proves that the
        // page was drawn, so a missing camera section means it was left out.
        ASSERT_NE(drawn_child("cfg_src"), nullptr) << r.what;
        EXPECT_EQ(drawn_child("cfg_camera") != nullptr, r.found && r.player == 0) << r.what;
    }
}

// The NES profile keeps camera keys: a press on an action's button arms its
// capture, the key pressed next is stored and shown, and the reset brings
// the default back.
TEST(LauncherViewsController, CameraBindingCaptureAndReset) {
    TempDir dir;
    const std::string config = (dir.path / "config.ini").string(), keybinds = (dir.path / "keybinds.ini").string();
    auto m = std::make_unique<LauncherModel>();
    RecompLauncherCGameInfo gi{};
    gi.platform = "Nintendo Entertainment System";
    gi.name = "Demo";
    gi.num_players = 2;
    CameraMods mods;
    mods.add("Free camera", 1, 1);
    gi.mods = &mods.p;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    Frames fr;
    // The Frames struct leaves keyboard navigation off, and nav_press below depends on it.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    launcher_model_open_config(m.get(), 0);
    const auto frame = [&] { fr.frame(m.get()); };
    frame();
    frame();
    const std::string before = m->camera_binds[2];
    ASSERT_FALSE(before.empty());
    ImGuiWindow* w = drawn_child("cfg_camera");
    ASSERT_NE(w, nullptr);
    // The button's ID is rebuilt the way ImGui nests it: the window, then the table, then the row
    // number 2, then the label. With "###" only the part from there on is hashed, so the ID stays
    // the same while the visible label changes to another key.
    const ImGuiID table = ImGui::GetIDWithSeed("camera_binds", nullptr, w->ID);
    const ImGuiID look_left = ImGui::GetIDWithSeed("###cam", nullptr, ImGui::GetIDWithSeed(2, table));
    nav_press(w, look_left, frame);
    ASSERT_TRUE(m->camera_capturing);
    EXPECT_EQ(m->capture_camera, 2);
    lv::try_capture(m.get(), key(SDL_SCANCODE_J, SDLK_J));
    EXPECT_FALSE(m->camera_capturing);
    const std::string stored = m->camera_binds[2];
    EXPECT_NE(stored, before);
    {
        // The key is in the file: a second model reads it back.
        auto again = std::make_unique<LauncherModel>();
        launcher_model_init(again.get(), nullptr, &gi, nullptr);
        launcher_binds_load(again.get(), config.c_str(), keybinds.c_str());
        EXPECT_EQ(again->camera_binds[2], stored);
    }
    frame();
    // The window is looked up again to be sure it was drawn in the last frame. Its ID has not
    // changed, so the earlier pointer still serves as the seed.
    nav_press(drawn_child("cfg_camera"), ImGui::GetIDWithSeed("Reset Camera Bindings", nullptr, w->ID), frame);
    EXPECT_EQ(m->camera_binds[2], before);
}

// Fill-launch first, then the lobby member of the player's name, else seat 0.
struct SeatNet {
    RecompLauncherCNetplayCallbacks t{};
    RecompLauncherCNetplayLaunch launch{};
    int fill_result = 1;
    std::vector<RecompLauncherCNetplayMember> members;
    std::string name;
    static SeatNet* self(void* c) { return static_cast<SeatNet*>(c); }
    SeatNet() {
        t.ctx = this;
        // The launch data is copied out even when the result is 0, so a caller that skipped the
        // result would show the launch seat and fail the row "launch not filled".
        t.fill_launch = [](void* c, RecompLauncherCNetplayLaunch* o) {
            *o = self(c)->launch;
            return self(c)->fill_result;
        };
        t.player_name = [](void* c) { return self(c)->name.c_str(); };
        t.member_count = [](void* c) { return static_cast<int>(self(c)->members.size()); };
        // Out of range gives 0 and leaves the output untouched; 1 means that the member was
        // copied.
        t.member_get = [](void* c, int i, RecompLauncherCNetplayMember* o) {
            if (i < 0 || i >= static_cast<int>(self(c)->members.size())) return 0;
            *o = self(c)->members[i];
            return 1;
        };
    }
    void member(int slot, const char* n) {
        RecompLauncherCNetplayMember x{};
        x.slot = slot;
        std::snprintf(x.display_name, sizeof x.display_name, "%s", n);
        members.push_back(x);
    }
};

TEST(LauncherViewsDashboard, FirstCardNetplayHeading) {
    // The heading shows the seat plus 1. A filled and enabled launch with seat 2 gives PLAYER 3.
    // When the launch is not filled, is disabled or has a negative seat, the name decides: Bob
    // sits in slot 3, hence PLAYER 4. With the settings' name empty the table's name is used, and
    // a name nobody has falls to seat 0, PLAYER 1.
    const struct {
        const char* what;
        bool supported, table;
        int fill_result, enabled, seat;
        const char* own_name;   // the settings' netplay name
        const char* table_name; // the table's player name
        const char* want;
    } rows[] = {
        {"no netplay", false, true, 1, 1, 2, "", "", "PLAYER 1"},
        {"no table", true, false, 1, 1, 2, "", "", "PLAYER 1 / NETPLAY"},
        {"launch seat", true, true, 1, 1, 2, "Bob", "", "PLAYER 3 / NETPLAY"},
        {"launch not filled", true, true, 0, 1, 2, "Bob", "", "PLAYER 4 / NETPLAY"},
        {"launch disabled", true, true, 1, 0, 2, "Bob", "", "PLAYER 4 / NETPLAY"},
        {"launch seat negative", true, true, 1, 1, -1, "Bob", "", "PLAYER 4 / NETPLAY"},
        {"table's name", true, true, 1, 0, 0, "", "Ann", "PLAYER 2 / NETPLAY"},
        {"nobody of that name", true, true, 1, 0, 0, "Zed", "", "PLAYER 1 / NETPLAY"},
    };
    for (const auto& r : rows) {
        Model t;
        SeatNet net;
        net.fill_result = r.fill_result;
        net.launch.enabled = r.enabled;
        net.launch.local_slot = r.seat;
        net.name = r.table_name;
        // The slots 1 and 3 differ from the positions 0 and 1 in the list, so using the index in
        // place of the slot would give a wrong heading.
        net.member(1, "Ann");
        net.member(3, "Bob");
        t.m->netplay_supported = r.supported;
        t.m->netplay = r.table ? &net.t : nullptr;
        std::snprintf(t.m->s.netplay_player_name, sizeof t.m->s.netplay_player_name, "%s", r.own_name);
        char out[96];
        EXPECT_STREQ(lv::player_card_heading(t.m, 0, out, sizeof out), r.want) << r.what;
        // Only the first card carries the netplay seat; the second keeps its plain heading in
        // every row.
        EXPECT_STREQ(lv::player_card_heading(t.m, 1, out, sizeof out), "PLAYER 2") << r.what;
    }
}

// One panel drawn alone in a plain window, with keyboard navigation.
struct PanelFrames {
    LauncherTheme th = launcher_theme_by_name(nullptr);
    PanelFrames() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        io.Fonts->AddFontDefault();
        io.Fonts->Build();
        lv::g_th = &th;
        lv::apply_style(th);
    }
    ~PanelFrames() {
        ImGui::DestroyContext();
        lv::g_th = nullptr;
    }
    void frame(LauncherModel* m, void (*panel)(LauncherModel*, const LauncherTheme*)) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        // Position and size are fixed, so a panel gets the same layout in each run whatever its
        // content asks for.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 880));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        panel(m, &th);
        ImGui::End();
        ImGui::Render();
    }
    // Types text into the focused field after selecting what it holds.
    void type(const char* text, const std::function<void()>& f) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Ctrl, true);
        io.AddKeyEvent(ImGuiKey_A, true);
        f();
        io.AddKeyEvent(ImGuiKey_A, false);
        // Ctrl has to be up before the characters arrive, since ImGui drops typed text while it is
        // held. The new text then replaces the selection.
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        f();
        io.AddInputCharactersUTF8(text);
        f();
    }
};

TEST(LauncherViewsSettings, SolarPostalCodeAndCountryEditors) {
    Model t;
    LauncherModel* m = t.m;
    m->has_solar_sensor = true;
    m->s.solar_source = 0;
    PanelFrames pf;
    const auto frame = [&] { pf.frame(m, lv::panel_solar_draw); };
    // The child window exists only after a first frame, and its ID is the seed for all the item
    // IDs below.
    frame();
    ImGuiWindow* w = drawn_child("solar");
    ASSERT_NE(w, nullptr);
    const auto id = [&](const char* s) { return ImGui::GetIDWithSeed(s, nullptr, w->ID); };
    // Edit, type, Enter in the field: the model trims and keeps the code.
    nav_press(w, id("Edit"), frame);
    nav_press(w, id("##solarzip"), frame, ImGuiKey_Enter);
    pf.type("  90210  ", frame);
    // Enter inside the field stores the code by itself; the "Save" button is not pressed in this
    // case.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    frame();
    EXPECT_STREQ(m->s.solar_zip, "90210");
    // Cancel keeps the country and ends the editing: a press on the place
    // where "Save" stood then does nothing.
    nav_press(w, id("Edit##cc"), frame);
    nav_press(w, id("##solarcc"), frame, ImGuiKey_Enter);
    pf.type("de", frame);
    // The text field is still active after typing, and ImGui passes a navigation press to another
    // item only when none is active. Without this the press on the button would be lost.
    ImGui::ClearActiveID();
    nav_press(w, id("Cancel##cc"), frame);
    EXPECT_STREQ(m->s.solar_country, "");
    nav_press(w, id("Save##cc"), frame);
    EXPECT_STREQ(m->s.solar_country, "");
    // Edit, type, Save.
    nav_press(w, id("Edit##cc"), frame);
    nav_press(w, id("##solarcc"), frame, ImGuiKey_Enter);
    pf.type("de", frame);
    ImGui::ClearActiveID();
    nav_press(w, id("Save##cc"), frame);
    EXPECT_STREQ(m->s.solar_country, "de");
    // The fixed source has no text editors.
    m->s.solar_source = 1;
    // One frame with the new source comes first, so the presses below meet the panel as it is
    // drawn now. The buttons are gone, and the code stored earlier stays.
    frame();
    nav_press(w, id("Edit"), frame);
    nav_press(w, id("Save"), frame);
    EXPECT_STREQ(m->s.solar_zip, "90210");
}

std::string s_folder_title;
int s_folder_calls = 0;
int fake_folder(const char* title, char* out, size_t cap) {
    s_folder_title = title;
    s_folder_calls++;
    std::snprintf(out, cap, "/packs/chosen");
    return 1;
}

// The HD-pack rows of both display layouts and the MSU-1 row: the checkbox
// switches the setting; "Browse" (the compact display layout and the audio
// panel only) asks for a folder and stores it.
TEST(LauncherViewsSettings, FolderRows) {
    // The last three columns are pointers to members: the flag that offers the row, the setting
    // its checkbox switches, and the folder text. The type of the last includes the array size, so
    // a buffer of another length in the settings would not compile here.
    const struct {
        const char* what;
        bool compact;
        void (*panel)(LauncherModel*, const LauncherTheme*);
        const char* child;
        const char* box;
        const char* browse;  // null: the row has none
        const char* title;
        bool LauncherModel::*offered;
        int RecompLauncherCSettings::*on;
        char (RecompLauncherCSettings::*dir)[512];
    } rows[] = {
        {"compact HD pack", true, lv::panel_video_draw, "disp", "HD texture pack", "Browse##hdpack",
         "Select HD pack folder (contains hires.txt)", &LauncherModel::hdpack_supported,
         &RecompLauncherCSettings::hdpack_enabled, &RecompLauncherCSettings::hdpack_dir},
        {"full HD pack", false, lv::panel_video_draw, "disp", "HD textures", nullptr, nullptr,
         &LauncherModel::hdpack_supported, &RecompLauncherCSettings::hdpack_enabled, &RecompLauncherCSettings::hdpack_dir},
        {"MSU-1", false, lv::panel_audio_draw, "audio", "Enable MSU-1 music", "Browse##msu1", "Select MSU-1 music folder",
         &LauncherModel::msu1_supported, &RecompLauncherCSettings::msu1_enabled, &RecompLauncherCSettings::msu1_dir},
    };
    lv::g_pick_folder = fake_folder;
    for (const auto& r : rows) {
        Model t;
        LauncherModel* m = t.m;
        m->*r.offered = true;
        // The compact layout is used when none of the other display features is offered, so all of
        // them are switched off; one feature, the renderer, is enough to bring the full layout.
        if (r.compact) {
            m->has_window_size = m->has_renderer = m->has_supersampling = m->has_antialiasing = false;
            m->has_texture_filter = m->has_screen_kind = m->has_fmv_filter = m->has_frame_interp = false;
            m->has_skip_fmv = m->has_geometry_precision = m->has_rewind_depth = false;
        } else {
            m->has_renderer = true;
        }
        PanelFrames pf;
        const auto frame = [&] { pf.frame(m, r.panel); };
        frame();
        ImGuiWindow* w = drawn_child(r.child);
        ASSERT_NE(w, nullptr) << r.what;
        const int was = m->s.*r.on;
        nav_press(w, ImGui::GetIDWithSeed(r.box, nullptr, w->ID), frame);
        // The value is compared with the one before the press and not with 1, so the row does not
        // depend on the default.
        EXPECT_NE(m->s.*r.on, was) << r.what;
        s_folder_calls = 0;
        // For a row without the button, the ID the compact layout would use is pressed instead, to
        // show that nothing answers there and no folder is asked for.
        nav_press(w, ImGui::GetIDWithSeed(r.browse ? r.browse : "Browse##hdpack", nullptr, w->ID), frame);
        if (r.browse) {
            EXPECT_EQ(s_folder_calls, 1) << r.what;
            EXPECT_EQ(s_folder_title, r.title) << r.what;
            EXPECT_STREQ(m->s.*r.dir, "/packs/chosen") << r.what;
        } else {
            EXPECT_EQ(s_folder_calls, 0) << r.what;
        }
    }
    lv::g_pick_folder = launcher_try_pick_folder;
}

// The raster row of the display panel: its cycler (named by the choice it
// shows) switches the rules and back, with a hardware renderer chosen too.
TEST(LauncherViewsSettings, RasterRow) {
    static const char* const labels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    for (int renderer : {0, 1}) {
        Model t;
        LauncherModel* m = t.m;
        m->has_renderer = m->has_raster = true;
        m->renderer_labels = labels;
        m->num_renderers = 3;
        m->s.renderer = renderer;
        m->s.raster = 0;
        PanelFrames pf;
        const auto frame = [&] { pf.frame(m, lv::panel_video_draw); };
        frame();
        ImGuiWindow* w = drawn_child("disp");
        ASSERT_NE(w, nullptr);
        // With "##" the visible text is part of the ID, unlike with "###". After the first press
        // the cycler shows the other choice and so has another ID, which is why the second press
        // uses a different label.
        nav_press(w, ImGui::GetIDWithSeed("Spec##raster", nullptr, w->ID), frame);
        EXPECT_EQ(m->s.raster, 1) << "renderer " << renderer;
        nav_press(w, ImGui::GetIDWithSeed("Console##raster", nullptr, w->ID), frame);
        EXPECT_EQ(m->s.raster, 0) << "renderer " << renderer;
    }
}

// ---- the view loop over an offscreen window ----

struct Window {
    LauncherPlatform p{};
    bool ok = false;
    Window() {
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
        ok = launcher_platform_open(&p, "views test", 1100, 880);
    }
    ~Window() {
        if (ok) launcher_platform_close(&p);
    }
};

TEST(LauncherViewsLoop, SmokeFramesAndActionOnEntry) {
    Window w;
    ASSERT_TRUE(w.ok) << SDL_GetError();
    Model t;
    const LauncherTheme th = launcher_theme_by_name(nullptr);
    setenv("LNG_SMOKE_FRAMES", "3", 1);
    // Environment values are cached, so each change to a variable is followed by a reset; without
    // it the loop could still see the value from before.
    psx_env_reset_cache_for_tests();
    EXPECT_EQ(launcher_backend_run(&w.p, t.m, &th), LNG_ACTION_QUIT);
    EXPECT_EQ(lv::g_frames_drawn, 3);
    // The dashboard of a Latin title needs nothing beyond the body font (the
    // built-in font, used without it, lacks some of its punctuation).
    if (fs::exists("/usr/share/fonts/truetype/lato/Lato-Regular.ttf")) EXPECT_FALSE(lv::g_first_frame_redrawn);
    unsetenv("LNG_SMOKE_FRAMES");
    psx_env_reset_cache_for_tests();
    Model u;
    u.m->action = LNG_ACTION_LAUNCH;
    EXPECT_EQ(launcher_backend_run(&w.p, u.m, &th), LNG_ACTION_LAUNCH);
    // An action already set on entry returns at once. The counter held 3 from the run above, so 0
    // also shows that each run starts its own count.
    EXPECT_EQ(lv::g_frames_drawn, 0);
}

// The first frame is drawn with the body font alone; the check that decides
// whether it must be drawn again with the merged fonts sees a character the
// fonts lack, in whatever size it was asked at, and nothing else.
TEST(LauncherViewsFonts, MissingCharacterSeen) {
    const struct {
        const char* text;
        float size;
        bool missing;
    } rows[] = {
        {"PLAY  Settings  (unbound)", 0, false},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 0, true},       // Japanese
        {"Live \xE2\x9C\x93", 0, true},                   // a check mark
        {"\xE6\x97\xA5", 26, true},                          // at a heading size
    };
    for (const auto& r : rows) {
        // A new context for each row, so a missing character from one row cannot be reported in
        // the next.
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;  // the atlas grows as text asks
        io.Fonts->AddFontDefault();
        // The first frame draws plain letters only and must report nothing; the row's own text
        // comes in the second. So the check has to follow what was asked for, not merely give one
        // fixed answer.
        for (int f = 0; f < 2; f++) {
            io.DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            ImGui::Begin("t");
            // A null font keeps the current one and changes only the size. The push and the pop
            // stand under the same condition, so the font stack stays balanced.
            if (r.size > 0) ImGui::PushFont(nullptr, r.size);
            ImGui::TextUnformatted(f == 0 ? "ascii" : r.text);
            if (r.size > 0) ImGui::PopFont();
            ImGui::End();
            ImGui::Render();
            EXPECT_EQ(lv::glyph_missing(), f == 1 && r.missing) << r.text << " frame " << f;
        }
        ImGui::DestroyContext();
    }
}

// A first frame whose title the body font cannot show is drawn again with
// the merged fonts; the frames counted are the frames shown.
TEST(LauncherViewsLoop, FirstFrameWithAJapaneseTitle) {
    Window w;
    ASSERT_TRUE(w.ok) << SDL_GetError();
    Model t;
    t.m->game_name = "\xE3\x83\x87\xE3\x83\xA2";
    const LauncherTheme th = launcher_theme_by_name(nullptr);
    setenv("LNG_SMOKE_FRAMES", "2", 1);
    psx_env_reset_cache_for_tests();
    EXPECT_EQ(launcher_backend_run(&w.p, t.m, &th), LNG_ACTION_QUIT);
    // Two frames were asked for and two are counted, although the first was drawn twice: the
    // discarded drawing is not part of the count.
    EXPECT_EQ(lv::g_frames_drawn, 2);
    EXPECT_TRUE(lv::g_first_frame_redrawn);
    unsetenv("LNG_SMOKE_FRAMES");
    psx_env_reset_cache_for_tests();
}

TEST(LauncherViewsLoop, NoWindowNobodyCanUse) {
    // The offscreen and dummy drivers want no window by themselves, but a script or a number of
    // smoke frames makes the offscreen one worth opening. A desktop driver wants one without
    // either. The headless variable overrules both cases, as the last two rows show.
    const struct {
        const char* driver;
        const char* script;
        const char* smoke;
        const char* headless;
        bool want;
    } rows[] = {
        {"offscreen", nullptr, nullptr, nullptr, false}, {"dummy", nullptr, nullptr, nullptr, false},
        {"offscreen", "wait:1", nullptr, nullptr, true}, {"offscreen", nullptr, "2", nullptr, true},
        {"x11", nullptr, nullptr, nullptr, true},        {"x11", nullptr, nullptr, "1", false},
        {"offscreen", "wait:1", nullptr, "1", false},
    };
    for (const auto& r : rows) {
        setenv("SDL_VIDEO_DRIVER", r.driver, 1);
        // Each variable is either set or removed in every row, so nothing carries over from the
        // row before.
        r.script ? setenv("LNG_SCRIPT", r.script, 1) : unsetenv("LNG_SCRIPT");
        r.smoke ? setenv("LNG_SMOKE_FRAMES", r.smoke, 1) : unsetenv("LNG_SMOKE_FRAMES");
        r.headless ? setenv("PSX_HEADLESS", r.headless, 1) : unsetenv("PSX_HEADLESS");
        psx_env_reset_cache_for_tests();
        EXPECT_EQ(launcher_backend_wants_window(), r.want) << r.driver << " " << (r.script ? r.script : "-");
    }
    unsetenv("LNG_SCRIPT");
    unsetenv("LNG_SMOKE_FRAMES");
    unsetenv("PSX_HEADLESS");
    // The rows also changed the driver, ending with a value that suits only this table, so it goes
    // back to the one the window tests use.
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
}

}  // namespace
