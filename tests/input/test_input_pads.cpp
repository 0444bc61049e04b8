// Stick conversion, gamepad binding to the player slots, sampling into the
// controller port and rumble.
#include <SDL3/SDL.h>

#include <cstdlib>

#include "input_fixture.h"

TEST(StickConversion, RadialWithDeadAndAntiDeadZones) {
    // dz and ad are in raw stick units. The output is 128 plus the scaled value shifted right by
    // 8: full right is 32767 >> 8 = 127, giving 255, and 23170 >> 8 = 90 gives 218. Just past the
    // dead zone the value starts at about 8000, and 8000 >> 8 = 31 gives 159.
    struct Case {
        int16_t x, y;
        int dz, ad;
        int want_x, want_y;
    } cases[] = {
        {32767, 0, 3277, 0, 255, 128},
        {0, 3000, 3277, 0, 128, 128},
        {0, -32768, 0, 0, 128, 0},
        {0, 3277, 3277, 0, 128, 128},    // on the edge is inside
        {-32768, 0, 32767, 0, 128, 128},  // a full dead zone centres everything
        {0, 3278, 3277, 8000, 128, 159},  // just outside jumps to the anti-dead-zone
        {0, -3278, 3277, 8000, 128, 96},  // arithmetic shift: -7999 >> 8 is -32
        {23170, 23170, 0, 0, 218, 218},   // the direction is kept
        {100, 0, -50, 99999, 255, 128},   // negative dead zone 0, anti clamped to full
    };
    for (const Case& c : cases) {
        // Starting at 0 instead of the centre makes an output that was not written show up in the
        // cases that expect 128.
        uint8_t x = 0, y = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.ad, &x, &y);
        EXPECT_EQ(x, c.want_x) << c.x << "," << c.y << " dz " << c.dz << " ad " << c.ad;
        EXPECT_EQ(y, c.want_y) << c.x << "," << c.y << " dz " << c.dz << " ad " << c.ad;
    }
}

// The results use the same numbers as a player's kind: 0 for no device, 1 for the keyboard, 2 for
// a gamepad. Any name other than the keyboard or none counts as a gamepad, so real device names
// work unchanged.
TEST(LauncherDevice, Normalised) {
    EXPECT_EQ(launcher_source_from_device("  Keyboard \t"), 1);
    EXPECT_EQ(launcher_source_from_device("Xbox Wireless Controller"), 2);
    EXPECT_EQ(launcher_source_from_device(""), 0);
    EXPECT_EQ(launcher_source_from_device(" NONE "), 0);
    EXPECT_EQ(BrevianV4::normalize_launcher_device(" PAD\n"), "pad");
}

TEST_F(InputTest, DevInputSwitchWords) {
    const char* on[] = {"1", " On ", "YES", "true\n"};
    // Only the listed words switch it on. Other numbers and words, even "enabled", leave it off.
    const char* off[] = {"0", "2", "enabled", ""};
    for (const char* v : on) {
        setenv("PSX_DEV_INPUT", v, 1);
        // Every change of the variable is followed by a reset, so an answer worked out for the
        // previous value can't be used again.
        psx_input::reset_for_tests();
        EXPECT_TRUE(dev_any_input_enabled()) << v;
    }
    for (const char* v : off) {
        setenv("PSX_DEV_INPUT", v, 1);
        psx_input::reset_for_tests();
        EXPECT_FALSE(dev_any_input_enabled()) << v;
    }
    // The environment belongs to the whole process, so it is cleared, and the state reset, before
    // other tests run.
    unsetenv("PSX_DEV_INPUT");
    psx_input::reset_for_tests();
}

TEST_F(InputTest, RefreshBindsPadsToSlots) {
    fake.add(0, "zero");  // id 0 is no device
    // A joystick that is not a gamepad must be passed over although its id comes first.
    fake.add(3, "joy").gamepad = false;
    // Two pads of the same model share a GUID, so the GUID alone can't tell them apart. Each slot
    // must take a pad that no other slot holds, in device order.
    fake.add(5, "same", "Pad A");
    fake.add(6, "same", "Pad B");
    g_players[0].kind = g_players[1].kind = 2;
    std::snprintf(g_players[0].guid, 40, "same");
    std::snprintf(g_players[1].guid, 40, "same");
    testing::internal::CaptureStdout();
    refresh_player_devices();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance, 5);
    EXPECT_EQ(g_players[1].instance, 6);
    EXPECT_EQ(out,
              "brevian runtime: opened controller for slot: Pad A\n"
              "brevian runtime: opened controller for slot: Pad B\n");

    // A saved GUID that is absent: the first free pad, and the GUID follows it.
    close_controller();
    EXPECT_EQ(g_players[0].handle, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
    fake.add(8, "other", "");
    // Player 2 is taken out so that it can't claim a pad, which leaves the choice for player 1
    // unambiguous.
    g_players[1].kind = 0;
    std::snprintf(g_players[0].guid, 40, "gone");
    testing::internal::CaptureStdout();
    refresh_player_devices();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance, 5);
    EXPECT_STREQ(g_players[0].guid, "same");
    // Pad 5 comes first in the list, so getting pad 8 shows that the saved GUID is tried before
    // the first free pad.
    std::snprintf(g_players[0].guid, 40, "other");
    close_controller();
    testing::internal::CaptureStdout();
    refresh_player_devices();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance, 8) << "a present GUID wins over order";
    EXPECT_EQ(out, "brevian runtime: opened controller for slot: (unnamed)\n");
}

TEST_F(InputTest, EveryRefreshReappliesThePortConfiguration) {
    FakePad& pad = fake.add(5, "g");
    g_players[0].kind = 2;
    g_players[0].mode = PAD_MODE_DIGITAL;
    g_players[1].kind = 1;
    // The analog setting is deliberate: the keyboard has to override it.
    g_players[1].mode = PAD_MODE_ANALOG;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pad.is_open);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_analog(1), 0) << "a keyboard player is digital";

    // The game (or anything else) changes the pads; a refresh with no device
    // change puts them back.
    g_players[0].mode = PAD_MODE_ANALOG;
    // Switches slot 1 to analog with off-centre sticks 1, 2, 3, 4. The refresh has to restore both
    // the mode and the centre position.
    sio_set_pad_analog(1, 1, 1, 2, 3, 4);
    sio_set_pad_connected(0, 0);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_analog(1), 0);
    EXPECT_EQ(sticks(1), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));

    // A player without a device is a disconnected pad, and its gamepad closes.
    g_players[0].kind = 0;
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), 0);
    EXPECT_FALSE(pad.is_open);

    // A mod policy decides analog and configuration capability.
    g_mod_controller_policy[1].callback = [](const ROVAviControllerInput*) -> uint32_t { return 1; };
    g_mod_controller_policy[1].initial_mode = PAD_MODE_ANALOG;
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(1), 1);
}

// Sets the pad's motors through the port the way a game does: rumble map,
// then a poll carrying the motor bytes.
static void game_sets_motors(int slot, uint8_t small, uint8_t large) {
    // The order matters: 0x43 with 1 enters configuration mode, which 0x4D needs in order to
    // assign the small motor to the first data byte and the large one to the second. 0x43 with 0
    // leaves that mode, and only then does the 0x42 poll drive the motors.
    sio_driver_exchange({0x01, 0x43, 0x00, 0x01, 0x00}, slot);
    sio_driver_exchange({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, slot);
    sio_driver_exchange({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, slot);
    sio_driver_exchange({0x01, 0x42, 0x00, small, large}, slot);
}

TEST_F(InputTest, RumbleFollowsTheMotors) {
    FakePad& pad = fake.add(5, "g");
    bind_pad(0, pad, PAD_MODE_ANALOG);
    // Applies the port configuration, so that slot 0 is a connected analog pad before motor
    // commands are sent to it.
    refresh_player_devices();
    update_controller_rumble();
    EXPECT_TRUE(pad.rumbles.empty()) << "still motors send nothing";

    game_sets_motors(0, 0, 255);
    update_controller_rumble();
    update_controller_rumble();
    ASSERT_EQ(pad.rumbles.size(), 2u) << "sent every frame while running";
    // The tuple is low-frequency strength, high-frequency strength and duration in milliseconds.
    // The large motor drives the low side, with 255 scaled to 65535. As each request lasts 100 ms,
    // it has to be renewed while the motor runs.
    EXPECT_EQ(pad.rumbles[0], std::make_tuple(uint16_t(65535), uint16_t(0), 100u));

    // The small motor has no levels: 1 already means full strength on the high side.
    game_sets_motors(0, 1, 0);
    update_controller_rumble();
    EXPECT_EQ(pad.rumbles.back(), std::make_tuple(uint16_t(0), uint16_t(0xFFFF), 100u));

    game_sets_motors(0, 0, 0);
    update_controller_rumble();
    update_controller_rumble();
    // Two requests while the large motor ran, one for the small motor and one stop make four. The
    // second update with still motors adds nothing.
    ASSERT_EQ(pad.rumbles.size(), 4u) << "one stop";
    EXPECT_EQ(pad.rumbles.back(), std::make_tuple(uint16_t(0), uint16_t(0), 0u));

    // A refusal is reported once per opening.
    pad.rumble_ok = false;
    game_sets_motors(0, 1, 1);
    testing::internal::CaptureStderr();
    update_controller_rumble();
    update_controller_rumble();
    // The message numbers slots from 1, so index 0 appears as slot 1. The second refused update
    // stays silent.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brevian runtime: controller for slot 1 rejected rumble: fake refusal\n");

    // Closing a pad whose motors run stops them first.
    pad.rumble_ok = true;
    // Counts from here instead of from a fixed total, so the check doesn't depend on whether
    // refused requests were recorded.
    size_t before = pad.rumbles.size();
    close_controller();
    ASSERT_EQ(pad.rumbles.size(), before + 1);
    EXPECT_EQ(pad.rumbles.back(), std::make_tuple(uint16_t(0), uint16_t(0), 0u));
}

TEST_F(InputTest, AnalogStickDoesNotPressTheDpadButDigitalDoes) {
    FakePad& pad = fake.add(5, "g");
    bind_pad(0, pad, PAD_MODE_ANALOG);
    g_offline_pad_count = 1;
    // Axis 1 is left stick Y, and the most negative value is fully up. In analog mode only the
    // stick byte changes.
    pad.axes[1] = -32768;
    // -1 means no override word, so the devices are read.
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sticks(0), (std::vector<uint8_t>{128, 0, 128, 128}));

    g_players[0].mode = PAD_MODE_DIGITAL;
    sample_pad_into_sio(-1);
    // 0xFFEF has bit 0x0010 clear, which is d-pad Up. A digital pad reports no stick position, so
    // the push turns into a button and the bytes stay centred.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEF);
    EXPECT_EQ(sticks(0), (std::vector<uint8_t>{128, 128, 128, 128}));

    // Triggers press L2 in either mode; the keyboard adds to the pad.
    pad.axes[1] = 0;
    pad.axes[4] = 20000;
    fake.keys[SDL_SCANCODE_X] = true;
    g_players[0].mode = PAD_MODE_ANALOG;
    sample_pad_into_sio(-1);
    // L2 is 0x0100, from the left trigger on axis 4, and Cross is 0x4000, from the X key. Both
    // sources end up in one word.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x0100 & ~0x4000);
}

TEST_F(InputTest, DigitalStickMappingWithLeftAndRightHeld) {
    FakePad& pad = fake.add(5, "g");
    bind_pad(0, pad, PAD_MODE_ANALOG);
    apply_sources_to_map(controller_map, "ls_left", "dpleft");
    apply_sources_to_map(controller_map, "ls_right", "dpright");
    // SDL's gamepad buttons 13 and 14 are d-pad left and right, mapped to the two halves of the
    // stick just above. With both held right wins, as it does for the keyboard.
    pad.buttons[13] = pad.buttons[14] = true;
    uint8_t st[4];
    pad_sticks_for(g_players[0], 1, st);
    EXPECT_EQ(st[0], 255);
    EXPECT_EQ(st[1], 128);
    EXPECT_EQ(st[2], 128) << "the right stick keeps its axes";
}

static unsigned s_policy_answer;
static ROVAviControllerInput s_policy_seen;
// Takes its answer from a static because a plain function pointer can't carry state. It copies the
// input so that the test can inspect it after the call has returned.
static uint32_t policy(const ROVAviControllerInput* in) {
    s_policy_seen = *in;
    return s_policy_answer;
}

TEST_F(InputTest, KeyboardPlayerIsDigitalUnlessThePolicyAnswersAnalog) {
    g_players[0].kind = 1;
    g_players[0].mode = PAD_MODE_ANALOG;
    g_offline_pad_count = 1;
    // One key sets both a button and a stick direction. The button shows in either mode, the stick
    // only in analog.
    fake.keys[SDL_SCANCODE_LEFT] = true;  // Left and L-Stick Left
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFF7F);
    EXPECT_EQ(sticks(0)[0], 128);

    g_mod_controller_policy[0].callback = policy;
    s_policy_answer = 1;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sticks(0)[0], 0);
    // The policy is given the state already sampled: active-low buttons, the stick at full left
    // and the player number counted from 1.
    EXPECT_EQ(s_policy_seen.struct_size, 48u);
    EXPECT_EQ(s_policy_seen.player, 1u);
    EXPECT_EQ(s_policy_seen.configured_mode, 2u);
    EXPECT_EQ(s_policy_seen.dpad_active, 1u);
    EXPECT_EQ(s_policy_seen.buttons, 0xFF7Fu);
    EXPECT_EQ(s_policy_seen.lx, 0u);

    s_policy_answer = 3;
    testing::internal::CaptureStderr();
    sample_pad_into_sio(-1);
    sample_pad_into_sio(-1);
    // Unlike a refused rumble, an invalid answer is reported on every sample.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brevian: mod controller policy returned invalid mode 3 (player 1)\n"
              "brevian: mod controller policy returned invalid mode 3 (player 1)\n");
    EXPECT_EQ(sticks(0)[0], 128) << "the configured digital mode is kept";
}

TEST_F(InputTest, SaveStateGuardTimeline) {
    FakePad& pad = fake.add(5, "g");
    bind_pad(0, pad, PAD_MODE_DIGITAL);
    g_offline_pad_count = 1;
    pad.buttons[0] = true;  // Cross
    // The clock is the fake's, so the timeline is exact. Armed at 1000, the guard holds the pad
    // released until at least 1090 and, while Cross stays down, up to 1700. At 1100 Cross is still
    // masked; at 1701 the limit has passed and it gets through although it was never released.
    fake.now = 1000;
    savestate_input_guard_arm();
    struct Step {
        uint64_t at;
        bool cross_held;
        uint16_t want;
    } steps[] = {
        {1000, true, 0xFFFF}, {1050, true, 0xFFFF}, {1100, true, 0xFFFF}, {1701, true, 0xBFFF},
    };
    for (const Step& s : steps) {
        fake.now = s.at;
        pad.buttons[0] = s.cross_held;
        sample_pad_into_sio(-1);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), s.want) << s.at;
    }
    // 0 means that no guard is active.
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);

    // Released before the limit: the first free frame ends the guard, and
    // nothing but a held resume input keeps it.
    savestate_input_guard_arm();  // at 1701
    fake.now = 1750;
    pad.buttons[0] = false;
    sample_pad_into_sio(-1);
    // 2401 is the arming time 1701 plus the 700 ms limit. The minimum of 90 ms runs to 1791, so
    // releasing the button at 1750 is too early to end the guard.
    EXPECT_EQ(g_savestate_input_guard_max_until, 2401u) << "before 90 ms the guard holds regardless";
    fake.now = 1800;
    fake.keys[SDL_SCANCODE_SPACE] = true;
    sample_pad_into_sio(-1);
    EXPECT_EQ(g_savestate_input_guard_max_until, 2401u) << "Space is a resume key";
    fake.keys[SDL_SCANCODE_SPACE] = false;
    sample_pad_into_sio(-1);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    // A fresh press after the guard has ended reaches the game at once.
    pad.buttons[0] = true;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
}

TEST_F(InputTest, OverrideWordOnSlotZero) {
    g_players[0].kind = 2;
    g_players[0].mode = PAD_MODE_ANALOG;
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    // An override word replaces the devices on slot 0. For an analog player its d-pad bits also
    // move the left stick: Up is clear here, so left Y becomes 0.
    sample_pad_into_sio(0xFFEF);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEF);
    EXPECT_EQ(sticks(0), (std::vector<uint8_t>{0x80, 0, 0x80, 0x80}));
    // Clears Right, Left and Down. Right wins over Left, giving 255 for X, and Down gives 255 for
    // Y.
    sample_pad_into_sio(0xFFFF & ~0x0020 & ~0x0080 & ~0x0040);
    EXPECT_EQ(sticks(0), (std::vector<uint8_t>{255, 255, 0x80, 0x80}));

    g_players[0].mode = PAD_MODE_DIGITAL;
    sample_pad_into_sio(0xFFEF);
    EXPECT_EQ(sticks(0), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));

    // A keyboard player 1 is digital; headless runs release both slots.
    sio_set_pad_state_slot(1, 0x1234);
    sample_headless_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    sample_headless_pad_into_sio(0xBFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
}

TEST_F(InputTest, DevInputFeedsEveryPadToPlayerOne) {
    setenv("PSX_DEV_INPUT", "1", 1);
    // The reset makes the switch be read again. The fake devices are attached after it, as in the
    // other tests that reset halfway.
    psx_input::reset_for_tests();
    psx_input::set_devices(&fake);
    FakePad& a = fake.add(5, "a");
    FakePad& b = fake.add(6, "b");
    // Player 1 has no device of its own, so whatever arrives comes from the scan of all pads.
    g_players[0].kind = 0;
    g_players[0].mode = PAD_MODE_ANALOG;
    g_offline_pad_count = 1;
    a.buttons[1] = true;
    b.axes[2] = 32767;
    sample_pad_into_sio(-1);
    unsetenv("PSX_DEV_INPUT");
    EXPECT_TRUE(a.is_open && b.is_open) << "pads are opened for the scan and left open";
    // Button 1 of pad a is Circle, 0x2000. The full right-stick X of pad b lands in the third
    // stick byte, so input from both pads is merged into one player.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xDFFF);
    EXPECT_EQ(sticks(0), (std::vector<uint8_t>{128, 128, 255, 128}));
    psx_input::reset_for_tests();
}

TEST_F(InputTest, PlayerWithoutDeviceIsLeftUntouched) {
    g_players[1].kind = 0;
    // An arbitrary word that sampling has to leave alone. A skipped player is not the same as a
    // released one, which would read 0xFFFF.
    sio_set_pad_state_slot(1, 0x1234);
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
}

// The SDL side of the device seam, with SDL3's virtual gamepad (no window).
TEST(SdlDevices, VirtualGamepadThroughRefreshAndSampling) {
    // Has to be set before SDL_Init to have an effect; the dummy driver needs no display.
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    memory_init_with_image(nullptr, 0);
    sio_init();
    psx_input::reset_for_tests();
    SDL_VirtualJoystickDesc desc;
    // Zeroes the descriptor and fills in its version, which SDL checks when attaching. The other
    // fields are set only afterwards.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Brevian Virtual Pad";
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    // The test's own handle, used to move the virtual controls. The runtime opens the device
    // separately in refresh_player_devices.
    SDL_Joystick* js = SDL_OpenJoystick(id);
    ASSERT_NE(js, nullptr);
    g_players[0].kind = 2;
    g_players[0].mode = PAD_MODE_ANALOG;
    g_offline_pad_count = 1;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "brevian runtime: opened controller for slot: Brevian Virtual Pad\n");
    EXPECT_EQ(g_players[0].instance, (int)id);
    SDL_SetJoystickVirtualButton(js, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualAxis(js, SDL_GAMEPAD_AXIS_LEFTX, 32767);
    // The values set above become visible to readers only after this update, as no event loop is
    // running to do it.
    SDL_UpdateJoysticks();
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    std::vector<uint8_t> st(4);
    sio_get_pad_sticks(0, st.data());
    EXPECT_EQ(st, (std::vector<uint8_t>{255, 128, 128, 128}));
    // Teardown goes from the inside out: the runtime's gamepad, the test's joystick, the virtual
    // device, then SDL itself. No handle may outlive SDL_Quit.
    close_controller();
    SDL_CloseJoystick(js);
    SDL_DetachVirtualJoystick(id);
    SDL_Quit();
    psx_input::reset_for_tests();
}
