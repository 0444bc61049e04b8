// The key table, the pad hotkeys, scripted turns of the save-state menu
// loop, the FPS readout's title, and a window quit pushed through SDL's
// queue under the offscreen driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "user_dirs_guard.h"
#include "host_events.h"
#include "host_pacing.h"
#include "host_session.h"
#include "host_video.h"
#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/host/psx_host.h"
#include "brevian/host/psx_input.h"
#include "brevian/osd/psx_osd.h"

namespace {

std::vector<std::string> g_calls;
void record(const char* name, long arg) { g_calls.push_back(std::string(name) + " " + std::to_string(arg)); }
int count_calls(const std::string& what) {
    int n = 0;
    for (const auto& c : g_calls) n += c == what;
    return n;
}

HostEvent key(SDL_Keycode k, bool repeat = false, uint16_t mod = 0, int type = HOST_EV_KEY_DOWN) {
    HostEvent e;
    e.type = type;
    e.keycode = (int32_t)k;
    e.scancode = (int)SDL_GetScancodeFromKey(k, nullptr);
    e.mod = mod;
    e.repeat = repeat;
    return e;
}
HostEvent key_up(SDL_Keycode k) { return key(k, false, 0, HOST_EV_KEY_UP); }

int g_exit_code = -1;
void fake_exit(int code) { g_exit_code = code; }
void fake_set_state(int open, int) { record("psx_savestate_menu_set_state", open); }
void fake_submit(int save) { record("savestate_menu_submit", save); }

class HostEvents : public testing::Test {
protected:
    void SetUp() override {
        host_reset_globals_for_tests();
        psx_input::reset_for_tests();
        host_events_reset_for_tests();
        host_events_set_exit_for_tests(fake_exit);
        host_events_set_menu_calls_for_tests(fake_set_state, fake_submit);
        g_exit_code = -1;
        g_calls.clear();
    }
    void TearDown() override {
        host_events_set_exit_for_tests(nullptr);
        host_events_set_menu_calls_for_tests(nullptr, nullptr);
        host_events_reset_for_tests();
        g_manual_turbo_latched = 0;
    }
    bool turn(std::vector<HostEvent> events, MenuPadInput pad = {}, uint64_t now = 0) {
        return savestate_menu_turn(events.data(), (int)events.size(), pad, now);
    }
};

TEST_F(HostEvents, KeyTableRowsAndRepeats) {
    testing::internal::CaptureStdout();
    struct Case {
        HostEvent e;
        HostKeyRow first, on_repeat;
    } cases[] = {
        {key(SDLK_C, false, SDL_KMOD_LCTRL), HOST_ROW_CD_REINSERT, HOST_ROW_CD_REINSERT},
        {key(SDLK_C, false, SDL_KMOD_RCTRL), HOST_ROW_CD_REINSERT, HOST_ROW_CD_REINSERT},
        {key(SDLK_KP_PLUS), HOST_ROW_VOLUME, HOST_ROW_VOLUME},
        {key(SDLK_KP_MINUS), HOST_ROW_VOLUME, HOST_ROW_VOLUME},
        {key(SDLK_F9), HOST_ROW_FAST_FORWARD_TOGGLE, HOST_ROW_NONE},
        {key(SDLK_F), HOST_ROW_FPS_READOUT, HOST_ROW_NONE},
        {key(SDLK_F6), HOST_ROW_SCANLINES, HOST_ROW_NONE},
        {key(SDLK_RETURN, false, SDL_KMOD_LALT), HOST_ROW_FULLSCREEN, HOST_ROW_NONE},
        {key(SDLK_F7), HOST_ROW_SAVE_STATE_MENU, HOST_ROW_NONE},
        {key(SDLK_C), HOST_ROW_NONE, HOST_ROW_NONE},  // without Ctrl
        {key(SDLK_ESCAPE), HOST_ROW_NONE, HOST_ROW_NONE},  // no netplay
    };
    for (const Case& c : cases) {
        HostEvent e = c.e;
        EXPECT_EQ(host_key_table(e), c.first) << e.keycode;
        e.repeat = true;
        EXPECT_EQ(host_key_table(e), c.on_repeat) << e.keycode;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n"), std::string::npos);

    // The toggles did what their rows say.
    EXPECT_EQ(g_manual_turbo_latched, 1);
    EXPECT_TRUE(g_video_scanlines);
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_open_key, (int32_t)SDLK_F7);
    // Volume: two steps up, two down from 100 (clamped at 100 going up).
    EXPECT_EQ(host_volume_get(), 90);
    host_volume_set(100);
}

// The shortcut table's SettingsMenu key (F1) opens the in-game settings
// menu over the game; its keys change the running values, the scanline
// switch is also written into settings.toml of the configuration folder,
// and Escape leaves it.
TEST_F(HostEvents, SettingsMenuOnItsShortcut) {
    host_settings_menu_reset_for_tests();
    EXPECT_EQ(host_key_table(key(SDLK_F1, true)), HOST_ROW_NONE);  // a repeat opens nothing
    ASSERT_EQ(host_key_table(key(SDLK_F1)), HOST_ROW_SETTINGS_MENU);
    ASSERT_TRUE(host_settings_menu_is_open());
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_NE(px, nullptr);
    EXPECT_NE(px[240 * 640 + 320] & 0xFFFFFFu, 0u) << "the panel is drawn";
    auto press = [](SDL_Keycode k) {
        const HostEvent e = key(k);
        return host_settings_menu_key(e.keycode, e.scancode, e.mod, 0);
    };
    // The sections in the items' order: Audio, Video, Game.
    host_volume_set(50);
    EXPECT_EQ(press(SDLK_RETURN), 1);  // into Audio
    EXPECT_EQ(press(SDLK_RIGHT), 1);   // Volume, one step up
    EXPECT_EQ(host_volume_get(), 55);
    EXPECT_EQ(press(SDLK_ESCAPE), 1);  // back to the sections
    EXPECT_EQ(press(SDLK_DOWN), 1);    // Video
    EXPECT_EQ(press(SDLK_RETURN), 1);  // its first row: Scanlines
    g_video_scanlines = false;
    EXPECT_EQ(press(SDLK_RETURN), 1);
    EXPECT_TRUE(g_video_scanlines);
    const BrevianV4::UserSettings us = BrevianV4::load_user_settings(host_config_dir(nullptr) / "settings.toml");
    EXPECT_TRUE(us.has_scanlines);
    EXPECT_TRUE(us.scanlines);
    EXPECT_EQ(press(SDLK_A), 0);  // no menu key: left to the game
    EXPECT_EQ(press(SDLK_ESCAPE), 1);
    EXPECT_EQ(press(SDLK_ESCAPE), 1);  // the section list: closed
    EXPECT_FALSE(host_settings_menu_is_open());
    EXPECT_EQ(host_menu_overlay_image(&px, &w, &h), 0);
    // F1 again opens it; F1 inside closes it.
    ASSERT_EQ(host_key_table(key(SDLK_F1)), HOST_ROW_SETTINGS_MENU);
    EXPECT_EQ(press(SDLK_F1), 1);
    EXPECT_FALSE(host_settings_menu_is_open());
    host_volume_set(100);
    host_settings_menu_reset_for_tests();
}

TEST_F(HostEvents, PadHotkeysAreEdgeTriggered) {
    host_pad_hotkeys(true, false, true);
    host_pad_hotkeys(true, false, true);  // held: nothing more
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_open_key, 0);
    EXPECT_EQ(g_manual_turbo_latched, 1);
    host_pad_hotkeys(false, false, false);
    host_pad_hotkeys(false, false, true);
    EXPECT_EQ(g_manual_turbo_latched, 0);
}

TEST_F(HostEvents, MenuKeyMustBeReleasedBeforeItCloses) {
    ASSERT_EQ(host_key_table(key(SDLK_F7)), HOST_ROW_SAVE_STATE_MENU);
    EXPECT_TRUE(turn({key(SDLK_F7)}));  // still the key that opened it
    EXPECT_TRUE(turn({key(SDLK_F7, true)}));
    EXPECT_TRUE(turn({key_up(SDLK_F7)}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(turn({key(SDLK_F7)}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_EQ(count_calls("psx_savestate_menu_set_state 0"), 1);

    // The pad binding that opened it: held through the first turns.
    host_pad_hotkeys(true, false, false);
    ASSERT_EQ(savestate_menu_open, 1);
    MenuPadInput held;
    held.toggle_down = true;
    EXPECT_TRUE(turn({}, held));
    EXPECT_TRUE(turn({}, held));
    EXPECT_TRUE(turn({}, MenuPadInput{}));  // released
    EXPECT_FALSE(turn({}, held));           // a new press cancels

    // Pressed and released within one batch of the running game's events:
    // the next press closes the menu.
    host_handle_event(key(SDLK_F7));
    host_handle_event(key_up(SDLK_F7));
    ASSERT_EQ(savestate_menu_open, 1);
    EXPECT_FALSE(turn({key(SDLK_F7)}));
}

TEST_F(HostEvents, MenuSlotsAndNavigation) {
    host_pad_hotkeys(true, false, false);
    ASSERT_EQ(savestate_menu_open, 1);
    struct Case {
        SDL_Keycode k;
        int slot;
    } cases[] = {{SDLK_1, 0}, {SDLK_9, 8}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11},
                 {SDLK_RIGHT, 0}, {SDLK_LEFT, 11}, {SDLK_UP, 10}, {SDLK_DOWN, 11}, {SDLK_5, 4}};
    for (const Case& c : cases) {
        EXPECT_TRUE(turn({key(c.k)}));
        EXPECT_EQ(savestate_menu_slot, c.slot) << c.k;
    }
    // Submits: Return loads, Shift+Return saves, "l" loads, "s" saves.
    g_calls.clear();
    turn({key(SDLK_RETURN), key(SDLK_RETURN, false, SDL_KMOD_LSHIFT), key(SDLK_L), key(SDLK_S)});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"savestate_menu_submit 0", "savestate_menu_submit 1",
                                                 "savestate_menu_submit 0", "savestate_menu_submit 1"}));

    // D-pad right held 0 / 100 / 160 / 320 ms: moves at 0, 160 and 320;
    // from slot 11 on to slot 0.
    savestate_menu_slot = 10;
    MenuPadInput right;
    right.present = true;
    right.right = true;
    std::vector<int> slots;
    for (uint64_t t : {1000u, 1100u, 1160u, 1320u}) {
        EXPECT_TRUE(turn({}, right, t));
        slots.push_back(savestate_menu_slot);
    }
    EXPECT_EQ(slots, (std::vector<int>{11, 11, 0, 1}));
    // Released and pressed again: moves at once.
    turn({}, MenuPadInput{.present = true}, 1330);
    turn({}, right, 1340);
    EXPECT_EQ(savestate_menu_slot, 2);

    // Pad buttons act on their rising edges: south loads, east closes.
    g_calls.clear();
    MenuPadInput south{.present = true, .load = true};
    turn({}, south, 2000);
    turn({}, south, 2010);
    EXPECT_EQ(count_calls("savestate_menu_submit 0"), 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(turn({}, MenuPadInput{.present = true, .cancel = true}, 2020));
    testing::internal::GetCapturedStdout();
}

TEST_F(HostEvents, QuitInsideTheMenuShutsDown) {
    host_pad_hotkeys(true, false, false);
    HostEvent quit;
    quit.type = HOST_EV_QUIT;
    EXPECT_FALSE(turn({quit}));
    EXPECT_EQ(g_exit_code, 0);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");  // the window closed the run
}

TEST_F(HostEvents, FpsReadoutRestoresTheTitle) {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    sdl_window = SDL_CreateWindow("Brevian - Game", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(host_key_table(key(SDLK_F)), HOST_ROW_FPS_READOUT);  // on
    host_fps_telemetry_step(1000000, 1000000, 100);              // starts measuring
    SDL_SetWindowTitle(sdl_window, "changed later");
    testing::internal::CaptureStderr();
    host_fps_telemetry_step(2000000, 1000000, 160);
    host_fps_telemetry_step(2500000, 1000000, 190);  // under a second: nothing
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[FPS] game: 60.0 fps (1.00x) | frames: 160\n");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Brevian - Game  [Game 60 fps 1.00x]");
    ASSERT_EQ(host_key_table(key(SDLK_F)), HOST_ROW_FPS_READOUT);  // off
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Brevian - Game");
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(HostEvents, WindowQuitThroughSdl) {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = SDL_EVENT_QUIT;
    ASSERT_TRUE(SDL_PushEvent(&ev));
    host_frame_events();
    EXPECT_EQ(g_exit_code, 0);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
