// Keyboard bindings (keybinds.ini) and host hotkeys (config.ini [KeyMap]).
#include <SDL3/SDL.h>

#include "input_fixture.h"

namespace {

// Same values as SDL's left and right SDL_KMOD_* bits, kept one side at a time so a test can hold
// the left or the right key alone. OR them together for chords.
const char kShiftL = 0x01, kShiftR = 0x02;
const uint16_t kCtrlL = 0x0040, kAltL = 0x0100, kAltR = 0x0200;

// Returns exactly what psx_keybinds_init printed to stdout. GoogleTest allows one stdout capture
// at a time, so don't call this while another is active; stderr is left alone, and tests that
// expect a warning capture it around this call.
std::string load_keybinds(const std::string& folder) {
    testing::internal::CaptureStdout();
    psx_keybinds_init(folder.c_str());
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(InputTest, MissingKeybindsFileIsWrittenThenLoadedUnchanged) {
    std::string out = load_keybinds(folder());
    EXPECT_EQ(out, "[Keybinds] Wrote " + folder() + "keybinds.ini\n");
    const std::string first = read_text(dir / "keybinds.ini");
    // rfind with start position 0 can match only at index 0, so this is a prefix test on the
    // written file.
    EXPECT_EQ(first.rfind("# Brevian Keyboard Keybinds (keyboard -> DualShock).\n# Edit values", 0), 0u);
    EXPECT_NE(first.find("# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n\n[player1]\n"),
              std::string::npos);
    for (int n = 1; n <= 5; n++) EXPECT_NE(first.find("[player" + std::to_string(n) + "]\n"), std::string::npos);
    // The leading newline pins the match to the start of a line, so the padded key name is checked
    // as well as its value.
    EXPECT_NE(first.find("\ncross     = X\n"), std::string::npos);
    EXPECT_NE(first.find("\nselect    = Right Shift\n"), std::string::npos);
    EXPECT_NE(first.find("\nrs_right  = None\n\n"), std::string::npos);

    // The file exists now, so the second start has to take the load path. Comparing the whole text
    // afterwards shows that loading does not rewrite the file.
    out = load_keybinds(folder());
    EXPECT_EQ(out, "[Keybinds] Loaded " + folder() + "keybinds.ini\n");
    EXPECT_EQ(read_text(dir / "keybinds.ini"), first);
}

TEST_F(InputTest, KeybindsSectionsAlternatesAndDefaults) {
    // The text ends with the [player2] header on purpose: the generated lines appended below then
    // fall into that section. Key names are accepted in either case and blanks around values are
    // dropped, as the Cross line shows.
    write_text(dir / "keybinds.ini",
               "# comment\n"
               "[player1]\n"
               "  Cross = X, Mouse1  \n"
               "circle = Space\n"
               "[Player1]\n"
               "triangle = F1\n"
               "[player2]\n");
    std::string p2;
    // Asks the code for each button's name instead of listing them, so that player 2 really has
    // every button set to None. One button left out would make this a different case from the
    // all-None one.
    for (int b = 0; b < PSX_KB_COUNT; b++) p2 += std::string(psx_keybinds_button_name(b)) + " = None\n";
    write_text(dir / "keybinds.ini", read_text(dir / "keybinds.ini") + p2 + "[player3]\nup = I\n");
    // Has to run before the load: the point is that a bind made earlier survives reading a file
    // that doesn't mention its player.
    psx_keybinds_set_button(4, PSX_KB_UP, SDL_SCANCODE_K);  // player 4 has no section
    load_keybinds(folder());

    bool* k = fake.keys;
    // The pad word is active low, so 0xFFFF means nothing is pressed. Cross is bit 0x4000 and
    // gives 0xBFFF; Circle is 0x2000 and gives 0xDFFF.
    EXPECT_EQ(psx_keybinds_pad_word(k, 1), 0xFFFF);
    k[SDL_SCANCODE_X] = true;
    EXPECT_EQ(psx_keybinds_pad_word(k, 1), 0xBFFF);
    k[SDL_SCANCODE_X] = false;
    // X was released first, so the same 0xBFFF can come only from the alternate bind, Mouse1. The
    // mouse state is a bit mask with the left button in bit 0.
    fake.mouse = 1;  // left button
    EXPECT_EQ(psx_keybinds_pad_word(k, 1), 0xBFFF);
    fake.mouse = 0;
    k[SDL_SCANCODE_SPACE] = true;
    EXPECT_EQ(psx_keybinds_pad_word(k, 1), 0xDFFF);
    k[SDL_SCANCODE_SPACE] = false;
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_TRIANGLE), SDL_SCANCODE_A) << "[Player1] is not a player section";
    EXPECT_EQ(psx_keybinds_get_button(2, PSX_KB_CROSS), SDL_SCANCODE_X) << "all-None player gets the defaults";
    EXPECT_EQ(psx_keybinds_get_button(3, PSX_KB_UP), SDL_SCANCODE_I);
    EXPECT_EQ(psx_keybinds_get_button(3, PSX_KB_DOWN), SDL_SCANCODE_DOWN) << "keys not named keep their binds";
    EXPECT_EQ(psx_keybinds_get_button(4, PSX_KB_UP), SDL_SCANCODE_K) << "a missing section keeps earlier binds";
    // Without a key array, or for a player number past 5, the answer is the released word.
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(k, 6), 0xFFFF);
}

TEST_F(InputTest, KeybindsSticksAndDpad) {
    bool* k = fake.keys;
    uint8_t st[4] = {0x80, 0x80, 0x80, 0x80};
    // By default the arrow keys drive both the d-pad and the left stick, so one set of keys serves
    // both checks. The bytes are left X, left Y, right X, right Y, with 0 for left or up and 255
    // for right or down.
    k[SDL_SCANCODE_LEFT] = k[SDL_SCANCODE_RIGHT] = k[SDL_SCANCODE_UP] = true;
    psx_keybinds_sticks(k, 1, st);
    EXPECT_EQ(st[0], 255) << "right wins over left";
    EXPECT_EQ(st[1], 0);
    EXPECT_EQ(st[2], 0x80);
    EXPECT_EQ(psx_keybinds_dpad_active(k, 1), 1);
    k[SDL_SCANCODE_LEFT] = k[SDL_SCANCODE_RIGHT] = k[SDL_SCANCODE_UP] = false;
    EXPECT_EQ(psx_keybinds_dpad_active(k, 1), 0);
}

// Binding a code first removes it from whatever holds it for the same player, primary or
// alternate. Here Q moves from player 1's L1 to Circle's alternate, then to Cross's primary, then
// to Cross's alternate, leaving 0 behind at each step.
TEST_F(InputTest, ACodeIsBoundOncePerPlayer) {
    psx_keybinds_set_button_alt(1, PSX_KB_CIRCLE, SDL_SCANCODE_Q);
    psx_keybinds_set_button_alt(2, PSX_KB_CIRCLE, SDL_SCANCODE_Q);
    psx_keybinds_set_button(1, PSX_KB_CROSS, SDL_SCANCODE_Q);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), SDL_SCANCODE_Q);
    // Q is L1's default key, and the first call above already took it away.
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_L1), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, PSX_KB_CIRCLE), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, PSX_KB_CIRCLE), SDL_SCANCODE_Q) << "other players keep theirs";
    psx_keybinds_set_button_alt(1, PSX_KB_CROSS, SDL_SCANCODE_Q);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), 0) << "the alternate takes it from the primary";
    EXPECT_EQ(psx_keybinds_get_button_alt(1, PSX_KB_CROSS), SDL_SCANCODE_Q);
    // Players count from 1, so player 0 stores nothing and reads back as 0.
    psx_keybinds_set_button(0, PSX_KB_CROSS, SDL_SCANCODE_Q);
    psx_keybinds_set_button(1, 24, SDL_SCANCODE_Q);
    EXPECT_EQ(psx_keybinds_get_button(0, PSX_KB_CROSS), 0);
    // A reset brings back the default primaries and clears the alternates, so Q returns to L1 and
    // leaves Cross.
    psx_keybinds_reset_player(1);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_L1), SDL_SCANCODE_Q);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, PSX_KB_CROSS), 0);
}

TEST_F(InputTest, KeybindsWriteReadWriteIsByteIdentical) {
    load_keybinds(folder());
    // The edits cover different kinds of value: a mouse code (513, written as Mouse1), a keypad
    // key, a key whose SDL name is a punctuation mark, and an unbound button. Each must be read
    // back as the code it was written from.
    psx_keybinds_set_button_alt(1, PSX_KB_CROSS, 513);
    psx_keybinds_set_button(2, PSX_KB_START, SDL_SCANCODE_KP_ENTER);
    psx_keybinds_set_button(5, PSX_KB_RS_UP, SDL_SCANCODE_SEMICOLON);
    psx_keybinds_set_button(3, PSX_KB_SELECT, 0);
    testing::internal::CaptureStdout();
    // Saving takes no path: it goes to the file chosen by the last load, so load_keybinds has to
    // come first.
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    const std::string first = read_text(dir / "keybinds.ini");
    EXPECT_NE(first.find("\ncross     = X, Mouse1\n"), std::string::npos);
    // Stands in for a restart between the save and the second load, so the binds compared below
    // have to come from the file. The fake devices are attached again after it.
    psx_input::reset_for_tests();
    psx_input::set_devices(&fake);
    load_keybinds(folder());
    EXPECT_EQ(psx_keybinds_get_button_alt(1, PSX_KB_CROSS), 513);
    EXPECT_EQ(psx_keybinds_get_button(5, PSX_KB_RS_UP), SDL_SCANCODE_SEMICOLON);
    testing::internal::CaptureStdout();
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(dir / "keybinds.ini"), first);
}

TEST_F(InputTest, KeybindsBadFiles) {
    // A folder where the file should be: one warning naming it, never rewritten.
    fs::create_directories(dir / "keybinds.ini");
    // stderr and stdout are captured separately, so this may wrap load_keybinds, which captures
    // stdout itself.
    testing::internal::CaptureStderr();
    std::string out = load_keybinds(folder());
    std::string err = testing::internal::GetCapturedStderr();
    // Neither the "Wrote" nor the "Loaded" line may appear when the path can't be read as a file.
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find(folder() + "keybinds.ini"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(dir / "keybinds.ini"));
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), SDL_SCANCODE_X);
    // The folder must go before the next part can create a regular file under the same name.
    fs::remove_all(dir / "keybinds.ini");

    // An over-long line is skipped whole: its tail is not read as a line of
    // its own.
    const std::string lng = "cross = Z" + std::string(250, ' ') + "circle = Y\n";
    write_text(dir / "keybinds.ini", "[player1]\n" + lng + "square = F2\n");
    testing::internal::CaptureStderr();
    load_keybinds(folder());
    err = testing::internal::GetCapturedStderr();
    // Lines count from 1 with the section header first, so the long line is number 2.
    EXPECT_NE(err.find(folder() + "keybinds.ini:2:"), std::string::npos) << err;
    // Reading goes on with the next line and stays in [player1]. Cross and Circle below still hold
    // their defaults, X and S.
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_SQUARE), SDL_SCANCODE_F2);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CROSS), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button(1, PSX_KB_CIRCLE), SDL_SCANCODE_S);
}

TEST_F(InputTest, KeybindsPathRule) {
    // The folder has to exist before the cases run: ".../bin" has no trailing separator and has to
    // be recognised as a directory, while ".../bin/brevian.exe" has its last part replaced.
    fs::create_directories(dir / "bin");
    write_text(dir / "bin" / "keybinds.ini", "");
    write_text(dir / "keybinds.ini", "");
    // On POSIX systems a backslash is an ordinary character in a file name, yet the path rule
    // still takes it as a trailing separator. The last case therefore names a file that doesn't
    // exist yet, and loading writes it.
    struct Case {
        std::string exe, want;
    } cases[] = {
        {folder(), folder() + "keybinds.ini"},
        {dir.string() + "/bin", dir.string() + "/bin/keybinds.ini"},
        {dir.string() + "/bin/brevian.exe", dir.string() + "/bin/keybinds.ini"},
        {dir.string() + "\\", dir.string() + "\\keybinds.ini"},
    };
    for (const Case& c : cases) {
        load_keybinds(c.exe);
        EXPECT_EQ(psx_keybinds_path(), c.want) << c.exe;
    }
    // The last case's file lies beside the test's folder, not in it.
    fs::remove(dir.string() + "\\keybinds.ini");
}

// Mouse buttons are 512 plus their number, so Mouse1 is 513 and Mouse5 is 517, above SDL's
// scancode range. Names match in any case. None, an empty name and an unknown name all give 0, so
// the result alone can't tell a typing error from a deliberate unbind.
TEST(NameToScancode, AliasesAfterSdlNames) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"X", SDL_SCANCODE_X}, {"Right Shift", 229}, {"enter", 40}, {"ESC", 41}, {"lctrl", 224},
        {"Mouse1", 513},       {"mouse5", 517},      {"Mouse6", 0}, {"LMB", 513}, {"mouse x2", 517},
        {"None", 0},           {"", 0},              {"bogus key", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(name_to_scancode(c.name), c.code) << c.name;
}

// ---- host hotkeys ----

static void load_keymap(const fs::path& p, const std::string& text) {
    write_text(p, text);
    host_keymap_load(p.string().c_str());
}

// cap may be lowered to test truncation but must not exceed 64, the size of buf. The text is
// copied into the result before buf goes out of scope.
static std::string label(int action, size_t cap = 64) {
    char buf[64];
    return host_keymap_label(action, buf, cap);
}

TEST_F(InputTest, HotkeyDefaultsMatchAndLabel) {
    host_keymap_load(nullptr);
    // Either Alt with Return; not with Shift too; GUI and Num Lock do not count.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAltL));
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAltR));
    // Scancode 0 leaves the keycode as the only way to match.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_FULLSCREEN, SDLK_RETURN, 0, kAltL | SDL_KMOD_NUM | SDL_KMOD_LGUI));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAltL | kShiftL));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, 0));
    // Fullscreen has a second default, Ctrl+F, while plain F belongs to DisplayPerf. Only exact
    // modifier matching keeps the two apart.
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_FULLSCREEN, SDLK_F, kCtrlL));
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_DISPLAY_PERF, SDLK_F, 0));
    // SDLK_UNKNOWN is 0, so an action without binds must not match an event whose key is unknown.
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_REWIND, SDLK_UNKNOWN, 0)) << "Rewind has no default";
    EXPECT_FALSE(host_keymap_match(9, SDLK_F, 0));
    EXPECT_FALSE(host_keymap_match(-1, SDLK_F, 0));
    // A layout that moved the key: the scancode still matches the event.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_SCANLINES, SDLK_Q, SDL_SCANCODE_F6, 0));

    // The label shows the action's first bind only; Ctrl+F is not mentioned.
    EXPECT_EQ(label(HOST_KEYMAP_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(label(HOST_KEYMAP_VOLUME_UP), "KEYPAD +");
    // The capacity includes the terminating zero, so 4 leaves room for three characters.
    EXPECT_EQ(label(HOST_KEYMAP_FULLSCREEN, 4), "Alt");
    EXPECT_EQ(label(HOST_KEYMAP_SAVE_STATE_MENU), "F7");
    EXPECT_EQ(label(HOST_KEYMAP_REWIND), "");
    EXPECT_EQ(label(42), "");
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_TURBO, nullptr, 8), "");

    bool* k = fake.keys;
    k[SDL_SCANCODE_TAB] = true;
    // Works on held keys instead of an event, with the same exact modifier rule: Tab with Shift is
    // not Tab.
    EXPECT_TRUE(host_keymap_down(HOST_KEYMAP_TURBO, k, 0));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_TURBO, k, kShiftR));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_TURBO, nullptr, 0));
}

TEST_F(InputTest, HotkeyFileValues) {
    testing::internal::CaptureStderr();
    // Section and action names match in any case, and a header may be indented. A value is a
    // comma-separated list of chords, split from its name at the first equals sign, so "Scanlines
    // = =" binds the equals key.
    load_keymap(dir / "config.ini",
                "[Video]\n"
                "Turbo = F12\n"
                "  [KEYMAP]\n"
                "Fullscreen = None\n"
                "turbo = shift+Tab, Tab\n"
                "VolumeUp = A, B, C, D, E, F\n"
                "VolumeDown =\n"
                "DisplayPerf = ctrl+ALT+shift+ P\n"
                "Rewind = Nosuchkey, (unbound)\n"
                "SaveStateMenu = Shift+.\n"
                "Scanlines = =\n"
                "Scanlines = \\\n"
                "Reset = F1\n"
                "; TurboToggle = F1\n");
    std::string err = testing::internal::GetCapturedStderr();
    // Compares the whole output: the extra VolumeUp keys, "(unbound)", the empty VolumeDown and
    // the Reset line must not add messages of their own.
    EXPECT_EQ(err, "host_keymap: unknown key 'Nosuchkey'\n");
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAltL));
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_FULLSCREEN, SDLK_F, kCtrlL));
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_TURBO, SDLK_TAB, kShiftL));
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_TURBO, SDLK_TAB, 0));
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_TURBO, SDLK_TAB, kCtrlL));
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_TURBO, SDLK_F12, 0)) << "outside [KeyMap]";
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_VOLUME_UP, SDLK_D, 0));
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_VOLUME_UP, SDLK_E, 0)) << "four binds at most";
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_VOLUME_DOWN, SDLK_KP_MINUS, 0)) << "an empty value unbinds";
    // A modifier in the file stands for either side, so the right Alt key satisfies "ALT".
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_DISPLAY_PERF, SDLK_P, kCtrlL | kAltR | kShiftL));
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_DISPLAY_PERF, SDLK_P, kCtrlL | kAltR));
    EXPECT_EQ(label(HOST_KEYMAP_DISPLAY_PERF), "Ctrl+Alt+Shift+P");
    EXPECT_EQ(label(HOST_KEYMAP_REWIND), "");
    EXPECT_EQ(label(HOST_KEYMAP_SAVE_STATE_MENU), "Shift+DOT");
    EXPECT_EQ(label(HOST_KEYMAP_SCANLINES), "EQUAL");
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_SCANLINES, SDLK_BACKSLASH, 0)) << "repeated lines accumulate";
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_TURBO_TOGGLE, SDLK_F9, 0)) << "not named: defaults";
    EXPECT_EQ(label(HOST_KEYMAP_FULLSCREEN), "");

    // Each load starts afresh: Scanlines and the other binds of the previous file do not carry
    // over.
    load_keymap(dir / "config.ini", "[keymap]\nSaveStateMenu = none\n");
    EXPECT_EQ(label(HOST_KEYMAP_SAVE_STATE_MENU), "") << "explicitly unbound has no F7 label";
    // Calls the loader directly because load_keymap would create the file. A missing file gives
    // the defaults, not the unbound state just loaded.
    host_keymap_load((dir / "missing.ini").string().c_str());
    EXPECT_EQ(label(HOST_KEYMAP_SAVE_STATE_MENU), "F7");
}

TEST_F(InputTest, HotkeyOverlongLineIsSkipped) {
    // The padding puts 515 characters before "Rewind = F3", more than the keybinds test needs, so
    // that a cut inside it would leave a valid Rewind line as the tail.
    const std::string lng = "Turbo = F2" + std::string(505, ' ') + "Rewind = F3\n";
    testing::internal::CaptureStderr();
    load_keymap(dir / "config.ini", "[KeyMap]\n" + lng + "Scanlines = F4\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("config.ini:2:"), std::string::npos) << err;
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_SCANLINES, SDLK_F4, 0));
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_TURBO, SDLK_TAB, 0)) << "the long line is not read";
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_REWIND, SDLK_F3, 0)) << "nor its tail";
}

TEST_F(InputTest, PadHotkeys) {
    FakePad& pad = fake.add(7, "g");
    // Adding the pad to the fake devices does not open it; bind_pad below does.
    EXPECT_FALSE(hotkey_pad_binding_down(1005)) << "no gamepad open";
    bind_pad(0, pad, PAD_MODE_ANALOG);
    // From 1000 up, a binding is 1000 plus a mask of buttons that must all be held: 1005 is mask
    // 5, buttons 0 and 2; 1528 is mask 528 = 512 + 16, buttons 9 and 4. 100 and 101 are Back (4)
    // with the left stick pushed left or right past 16000; exactly 16000 is not enough.
    struct Case {
        int binding;
        std::vector<int> buttons;
        int16_t leftx;
        bool want;
    } cases[] = {
        {1005, {0, 2}, 0, true},
        {1005, {0}, 0, false},
        {1005, {2}, 0, false},
        {101, {4}, 16001, true},
        {101, {4}, 16000, false},
        {101, {}, 32767, false},
        {100, {4}, -16001, true},
        {100, {4}, 16001, false},
        {10, {4, 9}, 0, true},  // Back with the left shoulder
        {10, {9}, 0, false},
        {1528, {4, 9}, 0, true},
        {1528, {9}, 0, false},
        {0, {0, 1, 2, 3, 4}, 0, false},
        {50, {4, 9}, 0, false},
        {1000 + (1 << 26), {}, 0, false},  // no button a gamepad has
    };
    for (const Case& c : cases) {
        // The pad is shared by the cases, so buttons from the previous one have to be released
        // first.
        for (bool& b : pad.buttons) b = false;
        for (int b : c.buttons) pad.buttons[b] = true;
        pad.axes[0] = c.leftx;
        EXPECT_EQ(hotkey_pad_binding_down(c.binding) != 0, c.want) << c.binding;
    }
}
