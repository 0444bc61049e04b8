// The launcher's platform layer: the window fit and placement and the size
// metrics as pure functions, one offscreen window, images and the colour
// key, the pick filter and SDL virtual gamepads.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/common/png_write.h"
#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_platform.h"

namespace {

// Checks the window arithmetic without a display, then image loading, the file filter, gamepads
// and one real window. The fit, placement, bounds and scale tests pass plain numbers and compare
// exact results. The gamepad tests attach virtual devices through SDL and poll the launcher, since
// a pad's buttons and axes can be read only once a poll has opened it. Tests that choose a video
// driver do so through environment variables, which they set before the call that reads them and
// remove at the end.
TEST(LauncherWindowFit, Table) {
    // A margin of 64 comes off each side length first. For 1024x768 that leaves 704 in height, so
    // the factor is 0.8 and the width 880. For 900x700 the height allows 636 / 880, which would
    // give a width of 795, below the floor of 820.
    const struct {
        int area_w, area_h, want_w, want_h;
    } cases[] = {
        {1024, 768, 880, 704},   // scaled by 704 / 880
        {1920, 1080, 1100, 880}, // fits
        {900, 700, 820, 636},    // the width raised to 820
        {64, 64, 1100, 880},     // no usable area: as requested
        {1164, 944, 1100, 880},  // exactly the area less 64
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        launcher_platform_fit(1100, 880, c.area_w, c.area_h, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.area_w << "x" << c.area_h;
        EXPECT_EQ(h, c.want_h) << c.area_w << "x" << c.area_h;
    }
}

// The wanted size is kept when it fits and is then centred. When it does not fit, the window takes
// the area less a margin of 32 and asks to be maximised.
TEST(LauncherWindowFit, Placement) {
    LauncherPlacementArea small{true, 0, 0, 1024, 768, 0, 0, 0, 0};
    LauncherPlacement p = launcher_platform_place(1100, 880, 1.0f, &small);
    EXPECT_EQ(p.w, 1024 - 32);
    EXPECT_EQ(p.h, 768 - 32);
    EXPECT_TRUE(p.maximise);
    EXPECT_TRUE(p.position);

    LauncherPlacementArea big{true, 0, 0, 1920, 1080, 0, 0, 0, 0};
    p = launcher_platform_place(1100, 880, 1.0f, &big);
    EXPECT_EQ(p.w, 1100);
    EXPECT_EQ(p.h, 880);
    EXPECT_FALSE(p.maximise);
    // Centred: (1920 - 1100) / 2 is 410 across and (1080 - 880) / 2 is 100 down.
    EXPECT_EQ(p.x, 410);
    EXPECT_EQ(p.y, 100);

    // Borders come off the available size and shift the position.
    LauncherPlacementArea bordered{true, 100, 50, 1920, 1080, 30, 4, 4, 4};
    p = launcher_platform_place(1100, 880, 1.0f, &bordered);
    // The left and right borders take 8 from the width, so x is 100 + 4 + 406 = 510; the top and
    // bottom ones take 34 from the height, so y is 50 + 30 + 83 = 163.
    EXPECT_EQ(p.x, 100 + 4 + (1920 - 8 - 1100) / 2);
    EXPECT_EQ(p.y, 50 + 30 + (1080 - 34 - 880) / 2);

    // A scale of 2 doubles the wanted size and the margin.
    p = launcher_platform_place(500, 400, 2.0f, &big);
    EXPECT_EQ(p.w, 1000);
    EXPECT_EQ(p.h, 800);
    // Without a known area no position is given, but the size is still scaled.
    LauncherPlacementArea none{};
    p = launcher_platform_place(500, 400, 2.0f, &none);
    EXPECT_FALSE(p.position);
    EXPECT_EQ(p.w, 1000);
}

TEST(LauncherWindowFit, BoundsText) {
    // The whole text must be two positive numbers joined by an x; anything left over after the
    // second number refuses it.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"1920x1080", true}, {"1920x1080x", false}, {"0x768", false}, {"1024x-1", false},
        {"1024", false},     {"abc", false},        {"", false},      {nullptr, false},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        // A null text cannot be streamed into the message, hence the replacement.
        EXPECT_EQ(launcher_platform_parse_bounds(c.text, &w, &h), c.ok) << (c.text ? c.text : "(null)");
    }
}

TEST(LauncherWindowFit, ForcedScale) {
    // A forced scale divides the pixel width: 1100 / 2 gives a logical width of 550, and the
    // window width over that gives an input scale of 2. With 2200 pixels the logical width is 1100
    // and mouse positions need no scaling. "5" and "2x" are ignored and act like no forced scale.
    const struct {
        const char* force;
        int pixel_w;
        int logical_w;
        float input_scale;
    } cases[] = {
        {nullptr, 1100, 1100, 1.0f}, {"1", 1100, 1100, 1.0f},  {"5", 1100, 1100, 1.0f},
        {"2x", 1100, 1100, 1.0f},    {"2", 1100, 550, 2.0f},   {"2", 2200, 1100, 1.0f},  // high density: kept
        {"1.5", 1100, 733, 1100.0f / 733.0f},
    };
    for (const auto& c : cases) {
        LauncherPlatform p{};
        launcher_platform_metrics(&p, 1100, 880, c.pixel_w, 880, 1.0f, c.force);
        EXPECT_EQ(p.logical_w, c.logical_w) << (c.force ? c.force : "(null)") << " " << c.pixel_w;
        EXPECT_EQ(p.input_scale, c.input_scale) << (c.force ? c.force : "(null)");
    }
    LauncherPlatform p{};
    launcher_platform_metrics(&p, 1100, 880, 1100, 880, 1.0f, "2");
    // The height is divided in the same way, 880 / 2.
    EXPECT_EQ(p.logical_h, 440);
    EXPECT_EQ(p.display_scale, 2.0f);
}

// ---- images ----

std::string temp_dir() {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array. A failure gives an empty string.
    char tmpl[] = "/tmp/launcher_platform_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

TEST(LauncherImage, ColourKeyClearsExactlyTheKey) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/key.png";
    // 4 x 4: pure magenta at the corners and the centre, 0xFE00FE beside it.
    std::vector<uint8_t> rgb(4 * 4 * 3, 0x40);
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* q = &rgb[(size_t)(y * 4 + x) * 3];
        q[0] = r, q[1] = g, q[2] = b;
    };
    const int magenta[][2] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}, {1, 1}};
    for (const auto& m : magenta) put(m[0], m[1], 0xFF, 0x00, 0xFF);
    put(2, 1, 0xFE, 0x00, 0xFE);
    ASSERT_EQ(png_write_file(path.c_str(), rgb.data(), 4, 4), 1);
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 4);
    launcher_image_colorkey(px, w, h, 0);
    int cleared = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // Red and blue are enough to tell the key here, as no other pixel has both at 0xFF.
            // The check also relies on keying changing the alpha and leaving the colour bytes
            // alone.
            const bool is_key = px[(y * 4 + x) * 4] == 0xFF && px[(y * 4 + x) * 4 + 2] == 0xFF;
            EXPECT_EQ(px[(y * 4 + x) * 4 + 3], is_key ? 0 : 255) << x << "," << y;
            cleared += px[(y * 4 + x) * 4 + 3] == 0;
        }
    // Four corners and the pixel at 1,1; the near-magenta at 2,1 differs by one in red and blue
    // and stays opaque.
    EXPECT_EQ(cleared, 5);
    launcher_image_free(px);

    // With a tolerance of 1 the near-magenta goes too.
    px = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    launcher_image_colorkey(px, w, h, 1);
    EXPECT_EQ(px[(1 * 4 + 2) * 4 + 3], 0);
    launcher_image_free(px);
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(LauncherImage, RefusedInputs) {
    const std::string dir = temp_dir();
    const std::string wide = dir + "/wide.png", junk = dir + "/junk.png";
    // A well-formed PNG that must be refused for its width of 8193 alone.
    std::vector<uint8_t> row(8193 * 3, 0x80);
    ASSERT_EQ(png_write_file(wide.c_str(), row.data(), 8193, 1), 1);
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not an image", f);
    std::fclose(f);
    const std::string rows[] = {wide, junk, dir, dir + "/missing.png", ""};
    for (const std::string& r : rows) {
        // Starting from 7 shows that a failed load resets both sizes to 0 and does not merely
        // leave them alone.
        int w = 7, h = 7;
        EXPECT_EQ(launcher_image_load_rgba(r.c_str(), &w, &h), nullptr) << r;
        EXPECT_EQ(w, 0) << r;
        EXPECT_EQ(h, 0) << r;
    }
    // The texture loader passes the refusal on as id 0.
    EXPECT_EQ(launcher_texture_load(wide.c_str()).id, 0u);
    std::remove(wide.c_str());
    std::remove(junk.c_str());
    rmdir(dir.c_str());
}

// ---- the pick filter ----

TEST(LauncherPick, FilterTable) {
    // The extension is compared without regard to case and only at the end of the file name, so
    // x.cue.bak and a folder named discs.cue do not match.
    const char* cue[] = {"*.cue"};
    // The second pattern accepts game.iso, which the first one rejects: one match in the list is
    // enough.
    const char* any[] = {"*.bin", "*.*"};
    // A pattern without the leading "*." and one with nothing after it match nothing. An empty
    // list, in contrast, accepts every path.
    const char* odd[] = {"cue", "*."};
    const struct {
        const char* path;
        const char* const* pats;
        int n;
        bool ok;
    } cases[] = {
        {"/discs/X.CUE", cue, 1, true},
        {"/discs/x.cue.bak", cue, 1, false},
        {"/discs/x", cue, 1, false},
        {"/discs.cue/x", cue, 1, false},
        {"C:\\discs\\game.Cue", cue, 1, true},
        {"/discs/game.iso", any, 2, true},
        {"/discs/game.cue", odd, 2, false},
        {"/discs/game", nullptr, 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_pick_matches(c.path, c.pats, c.n), c.ok) << c.path;
}

TEST(LauncherPick, NoDialogUnderHeadlessDrivers) {
    for (const char* drv : {"offscreen", "dummy"}) {
        setenv("SDL_VIDEO_DRIVER", drv, 1);
        EXPECT_FALSE(launcher_native_file_picker_available()) << drv;
    }
    // The answer follows the driver named in the variable, so a windowed driver turns the picker
    // on.
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    EXPECT_TRUE(launcher_native_file_picker_available());
    char out[8] = "x";
    // The picker counts as available at this point, so these refusals come from the arguments: a
    // null buffer or a capacity of zero gives -1.
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 16), -1);
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, 0), -1);
    EXPECT_FALSE(launcher_pick_rom(nullptr, 16));
    // Later tests start SDL in this same process and must not inherit the x11 choice.
    unsetenv("SDL_VIDEO_DRIVER");
}

// ---- gamepads ----

class LauncherPads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError(); }
    // The launcher lets go of its gamepads first, then the test closes its own handles, then the
    // devices are detached. SDL_Quit comes last because the other calls need SDL running.
    void TearDown() override {
        launcher_input_shutdown();
        for (SDL_Joystick* j : joys) SDL_CloseJoystick(j);
        for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
        SDL_Quit();
    }
    // Attaches a virtual pad with the full set of axes and buttons. The test opens its own
    // joystick handle because SDL sets virtual buttons and axes through one. ids and joys grow
    // together, so the same index means the same device in both.
    SDL_JoystickID attach() {
        SDL_VirtualJoystickDesc d;
        // Clears the structure and fills in its version, which SDL checks when attaching.
        SDL_INIT_INTERFACE(&d);
        d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        d.naxes = SDL_GAMEPAD_AXIS_COUNT;
        d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        d.name = "Virtual pad";
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
        EXPECT_NE(id, 0u) << SDL_GetError();
        ids.push_back(id);
        SDL_Joystick* j = SDL_OpenJoystick(id);
        EXPECT_NE(j, nullptr);
        joys.push_back(j);
        return id;
    }
    std::vector<SDL_JoystickID> ids;
    std::vector<SDL_Joystick*> joys;
};

TEST_F(LauncherPads, NineAttachedEightListedAndVanishedOnesClosed) {
    for (int i = 0; i < 9; i++) attach();
    LauncherPad pads[9];
    // There is room for nine, so the eight is the launcher's own limit and not the array's.
    EXPECT_EQ(launcher_input_poll(pads, 9, 0), 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(pads[i].id, ids[i]);
        EXPECT_STRNE(pads[i].name, "");
        EXPECT_EQ(std::strlen(pads[i].guid), 32u);
        // SDL finds a gamepad by id only while it is open, so this shows whether the poll opened
        // it.
        EXPECT_NE(SDL_GetGamepadFromID(ids[i]), nullptr) << "pad " << i << " is open";
    }
    EXPECT_EQ(SDL_GetGamepadFromID(ids[8]), nullptr) << "the ninth is not opened";

    // A held button shows in the mask of the open pad; unplugged, the next
    // poll closes it.
    SDL_SetJoystickVirtualButton(joys[2], SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualButton(joys[2], SDL_GAMEPAD_BUTTON_START, true);
    // A virtual button takes effect at the next update, so the mask would still be empty without
    // this.
    SDL_UpdateJoysticks();
    // The mask has one bit per SDL button number: South is 0 and Start is 6, which gives 0x41.
    EXPECT_EQ(launcher_input_gamepad_button_mask(ids[2]),
              (1u << SDL_GAMEPAD_BUTTON_SOUTH) | (1u << SDL_GAMEPAD_BUTTON_START));
    EXPECT_EQ(launcher_input_gamepad_at_rest(ids[2]), 0);
    SDL_CloseJoystick(joys[2]);
    // Both lists lose the same index, which keeps them parallel and stops TearDown from closing or
    // detaching this device twice. The former ninth pad is now at index 7.
    joys.erase(joys.begin() + 2);
    ASSERT_TRUE(SDL_DetachVirtualJoystick(ids[2]));
    const SDL_JoystickID gone = ids[2];
    ids.erase(ids.begin() + 2);
    EXPECT_EQ(launcher_input_poll(pads, 8, 0), 8);
    EXPECT_EQ(SDL_GetGamepadFromID(gone), nullptr);
    // An id that is no longer open reads as no buttons held and at rest, so a pulled pad cannot
    // block code waiting for rest.
    EXPECT_EQ(launcher_input_gamepad_button_mask(gone), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(gone), 1);
    // The slot is freed after the listing: the former ninth, listed now,
    // is opened by the poll after.
    EXPECT_EQ(pads[7].id, ids[7]);
    EXPECT_EQ(SDL_GetGamepadFromID(ids[7]), nullptr);
    EXPECT_EQ(launcher_input_poll(pads, 8, 0), 8);
    EXPECT_NE(SDL_GetGamepadFromID(ids[7]), nullptr);
}

TEST_F(LauncherPads, AtRest) {
    const SDL_JoystickID id = attach();
    LauncherPad pad;
    // The poll opens the pad; before it the lookup of the gamepad below would give null.
    ASSERT_EQ(launcher_input_poll(&pad, 1, 0), 1);
    // The limit is 8000 in either direction: a reading of 8000 or -8000 counts as moved, 7999 and
    // -7999 as at rest.
    const struct {
        SDL_GamepadAxis axis;
        int16_t value;
        int rest;
    } cases[] = {
        {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 8000, 0},
        {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 7999, 1},
        {SDL_GAMEPAD_AXIS_RIGHTX, -8000, 0},
        {SDL_GAMEPAD_AXIS_RIGHTX, -7999, 1},
    };
    SDL_Gamepad* g = SDL_GetGamepadFromID(id);
    // Triggers map the joystick's full range onto 0..32767: the raw value
    // that gives the wanted reading is searched near twice it less 32768.
    auto set_axis = [&](SDL_GamepadAxis axis, int want) {
        const bool trigger = axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
        // For a trigger reading of 8000 the search starts around 2 * 8000 - 32768 = -16768, and
        // for 0 around -32768. Sticks are read as they are set.
        const int guess = trigger ? 2 * want - 32768 : want;
        for (int raw = guess - 4; raw <= guess + 4; raw++) {
            SDL_SetJoystickVirtualAxis(joys[0], axis, (int16_t)raw);
            SDL_UpdateJoysticks();
            // The reading is compared after SDL's own mapping, so rounding in that mapping cannot
            // shift a case across the limit.
            if (SDL_GetGamepadAxis(g, axis) == want) return;
        }
        ADD_FAILURE() << "no raw value gives " << want << " on axis " << axis;
    };
    for (const auto& c : cases) {
        // Every axis is put to 0 before each case so that only the one under test can break the
        // rest. A trigger left at raw 0 would read as about half pressed.
        for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++) set_axis((SDL_GamepadAxis)a, 0);
        set_axis(c.axis, c.value);
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.rest) << c.axis << " at " << c.value;
    }
    EXPECT_EQ(launcher_input_gamepad_at_rest(0), 1) << "no pad";
    EXPECT_EQ(launcher_input_gamepad_button_mask(0), 0u);
}

// ---- one window ----

TEST(LauncherWindow, OffscreenWithForcedBounds) {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    setenv("LNG_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    // Environment values are cached, so the reset has to come after the variables are set and
    // before the window is opened.
    psx_env_reset_cache_for_tests();
    LauncherPlatform p{};
    ASSERT_TRUE(launcher_platform_open(&p, "Test", 1100, 880)) << SDL_GetError();
    int w = 0, h = 0;
    SDL_GetWindowSize(p.window, &w, &h);
    // The forced area less the margin of 64 is 1856x1016, so the requested size fits unchanged.
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    EXPECT_EQ(p.pixel_w, 1100);
    EXPECT_EQ(p.logical_w, 1100);
    EXPECT_EQ(p.input_scale, 1.0f);
    EXPECT_NE(p.gl, nullptr);
    // The frame reads back as cleared.
    launcher_platform_clear(&p, 1.0f, 0.0f, 0.0f, 1.0f);
    // Two by two pixels with three bytes each.
    std::vector<unsigned char> px(3 * 4);
    ASSERT_TRUE(launcher_platform_read_rgb(2, 2, px.data()));
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    launcher_platform_close(&p);
    EXPECT_EQ(p.window, nullptr);
    // Closing took the GL context away, so there is no frame left to read.
    EXPECT_FALSE(launcher_platform_read_rgb(2, 2, px.data()));
    unsetenv("LNG_FORCE_USABLE_BOUNDS");
    unsetenv("SDL_VIDEO_DRIVER");
}

}  // namespace
