// The binding files of the other console profiles: the generic two-player
// keybinds.ini, the NES keybinds.ini, the Genesis settings.ini, the Game Boy
// runtime_prefs.ini, the SNES controls in config.ini and the N64 input.cfg.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>

#include "binds_fixture.h"
#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_console_binds.h"
#include "brevian/launcher/launcher_system_profile.h"

namespace {

// Writes small binding files into temporary folders, lets each console's reader load them, and
// checks both the values it returns and the text it leaves on disk. In most tests an init call
// comes first, then getters and setters that name the file by its path. The two-player keybinds
// differ: init takes a path beside the file, and the getters take no path. Several readers also
// complete or create the file while loading, so the text is checked after init as well as after a
// setter.
TEST(GenericKeybinds, APlayer2StickClickIsNotInTheMask) {
    TempDir d;
    // Key names are matched without regard to case, so "A" sets a, but section names are not:
    // [Player1] is passed over and b keeps its default.
    write_all(d.file("keybinds.ini"), "[player2]\nl3 = Tab\nA = K\n[Player1]\nb = Q\n");
    testing::internal::CaptureStderr();
    kilnworth_keybinds_init(d.file("game").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Loaded " + d.file("keybinds.ini") + "\n");
    EXPECT_EQ(kilnworth_keybinds_get()->p2.l3, SDL_SCANCODE_TAB);
    EXPECT_EQ(kilnworth_keybinds_get()->p2.a, SDL_SCANCODE_K);
    EXPECT_EQ(kilnworth_keybinds_get()->p1.b, SDL_SCANCODE_Z);  // [Player1] is not player1
    // Indexed by scancode, like the key state array that SDL gives out.
    uint8_t keys[512] = {};
    keys[SDL_SCANCODE_TAB] = 1;
    // Tab is held and bound to l3, yet the mask stays 0. With K held as well, only bit 3, the one
    // for a, is set.
    EXPECT_EQ(kilnworth_keybinds_read_player(keys, 2), 0);
    keys[SDL_SCANCODE_K] = 1;
    EXPECT_EQ(kilnworth_keybinds_read_player(keys, 2), 1u << 3);
    EXPECT_EQ(kilnworth_keybinds_read_player(nullptr, 2), 0);
    // An index past the last button gives "?" and not a null pointer.
    EXPECT_STREQ(kilnworth_keybinds_button_name(16), "?");

    TempDir e;
    // This folder has no keybinds.ini, so init writes one with the defaults. Names are padded to a
    // common width, and a button without a key is written as None.
    kilnworth_keybinds_init((e.path + "/game").c_str());
    const std::string t = read_all(e.file("keybinds.ini"));
    EXPECT_EQ(t.substr(0, 22), "# Controller Keybinds\n");
    EXPECT_TRUE(has_line(t, "select  = Right Shift"));
    EXPECT_TRUE(has_line(t, "l3      = None"));
}

// The readers share one line scanner: comments and blank lines are passed
// over, a line above the file's limit is reported with its number and
// skipped, and the line after it is still read.
TEST(ConsoleBindFiles, LongLinesCommentsAndTheLineAfter) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        const char* report;  // null: no line is too long for this file
        int (*read)(const char* path);
        int want;
    };
    // The limit counts the whole line with its comment sign. For 255, "#" and 256 characters make
    // 257, which is too long, while "#" and 254 make exactly 255, which still fits. The 511 limit
    // is tried the same way with 513 and 511.
    const std::string l255(255, 'x'), l256(256, 'x'), l511(511, 'x'), l512(512, 'x');
    const Case cases[] = {
        {"nes", "keybinds.ini", "# c\n\n; c\n[player1]\n#" + l256 + "\n  a = K  \n", ":5: line longer than 255",
         [](const char* p) { hkt_nes_binds_init(p); return hkt_nes_binds_get(p, 0, 4); }, SDL_SCANCODE_K},
        {"nes at the limit", "keybinds.ini", "[player1]\n#" + l255.substr(1) + "\na = K\n", nullptr,
         [](const char* p) { hkt_nes_binds_init(p); return hkt_nes_binds_get(p, 0, 4); }, SDL_SCANCODE_K},
        {"genesis", "settings.ini", "[input.p1]\n;" + l512 + "\n\nkey.A = 14\n", ":2: line longer than 511",
         [](const char* p) { hkt_genesis_binds_init(p); return hkt_genesis_binds_get_key(p, 0, 4); }, 14},
        {"genesis at its limit", "settings.ini", "[input.p1]\n;" + l511.substr(1) + "\nkey.A = 14\n", nullptr,
         [](const char* p) { hkt_genesis_binds_init(p); return hkt_genesis_binds_get_key(p, 0, 4); }, 14},
        {"n64", "input.cfg", "# c\n" + l256 + "\nkb.A.0=key:9\n", ":2: line longer than 255",
         [](const char* p) {
             // Type 1 is a key. Any other type gives -1, so an id of 9 that belongs to another
             // kind of binding cannot pass for the wanted key.
             int type = 0, id = 0;
             hkt_n64_binds_init(p);
             hkt_n64_binds_get(p, 0, 0, 0, &type, &id);
             return type == 1 ? id : -1;
         },
         9},
        {"game boy (no limit)", "runtime_prefs.ini", "#" + l512 + "\n; c\nkeyboard.a.0 = key:9\n", nullptr,
         [](const char* p) { hkt_gb_binds_init(p); return hkt_gb_binds_get(p, 4); }, 9},
        {"two-player", "keybinds.ini", "[player1]\n" + l256 + "\n\n a = K\n", ":2: line longer than 255",
         [](const char* p) {
             kilnworth_keybinds_init(p);  // the file beside this path
             return kilnworth_keybinds_get()->p1.a;
         },
         SDL_SCANCODE_K},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        // The two-player reader looks beside the path it gets. That path is keybinds.ini itself
        // here, so it finds the file just written.
        const std::string p = d.file(c.file);
        write_all(p, c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.read(p.c_str()), c.want);
        const std::string err = testing::internal::GetCapturedStderr();
        // The report is searched for and not compared whole, because a reader may print other
        // lines too, such as the two-player reader's "Loaded" line.
        if (c.report)
            EXPECT_NE(err.find("[launcher] " + p + c.report + " characters; ignored\n"), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("longer than"), std::string::npos) << err;
    }
}

TEST(NesKeybinds, CameraAndZapper) {
    TempDir d;
    const std::string p = d.file("keybinds.ini");
    // "YES" counts as true whatever its case, but "on" does not, so crosshair reads as 0.
    write_all(p, "[player1]\na = K\n[zapper]\nmouse = YES\ncrosshair = on\n");
    hkt_nes_binds_init(p.c_str());
    // Each starts at the opposite of the value expected, so a getter that wrote nothing would
    // fail.
    int mouse = 0, cross = 1;
    hkt_nes_zapper_get(p.c_str(), &mouse, &cross);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(cross, 0);
    EXPECT_EQ(hkt_nes_binds_get(p.c_str(), 0, 4), SDL_SCANCODE_K);
    EXPECT_EQ(hkt_nes_binds_get(p.c_str(), 1, 4), SDL_SCANCODE_K);  // player 2's default
    // Init adds the missing [camera] section to the user's file, set off by a blank line, with its
    // default keys.
    const std::string t = read_all(p);
    EXPECT_NE(t.find("\n\n[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos) << t;
    EXPECT_TRUE(has_line(t, "toggle = Keypad 0"));
    EXPECT_EQ(hkt_nes_camera_bind_get(p.c_str(), 6), SDL_SCANCODE_KP_PLUS);
    // The file began without a [player2] section, and setting one of that player's keys has to
    // leave one in it. Index 6 is start.
    hkt_nes_binds_set(p.c_str(), 1, 6, SDL_SCANCODE_SPACE);
    EXPECT_TRUE(has_line(read_all(p), "[player2]"));
    EXPECT_TRUE(has_line(read_all(p), "start = Space"));

    TempDir e;
    hkt_nes_binds_init(e.file("keybinds.ini").c_str());
    const std::string fresh = read_all(e.file("keybinds.ini"));
    // The file's order is not the index order: a is written first but has index 4, while select is
    // written third and has index 7.
    EXPECT_NE(fresh.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos);
    EXPECT_NE(fresh.find("[gamepad2]\na = a,b\n"), std::string::npos);
    EXPECT_TRUE(has_line(fresh, "crosshair = true"));
    // Loading the file it wrote itself must change nothing. The lone backslash at the end of the
    // select line has to be read back as a key and not as a continued line.
    hkt_nes_binds_init(e.file("keybinds.ini").c_str());
    EXPECT_EQ(hkt_nes_binds_get(e.file("keybinds.ini").c_str(), 0, 7), SDL_SCANCODE_BACKSLASH);
    EXPECT_EQ(read_all(e.file("keybinds.ini")), fresh);
}

TEST(GenesisSettings, APlayerIsRewrittenInPlace) {
    TempDir d;
    const std::string p = d.file("settings.ini");
    // Kept as one string, comment line included, so that the check below can show player 1's
    // section unchanged byte for byte after an edit to player 2.
    const std::string p1 = "[input.p1]\nkey.Up = 82\n# mine\npad.A = axis:4:+\n";
    write_all(p, "[video]\nscale = 3\n\n" + p1 + "\n[input.p2]\nkey.Mode = 1\npad.Up = bogus\n\n[audio]\nv = 1\n");
    hkt_genesis_binds_init(p.c_str());
    int kind = 0, code = 0, dir = 0;
    // "axis:4:+" comes back as kind 2 with code 4. Kind 0 means that nothing is bound.
    hkt_genesis_binds_get_pad(p.c_str(), 0, 4, &kind, &code, &dir);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(code, 4);
    hkt_genesis_binds_get_pad(p.c_str(), 1, 0, &kind, &code, &dir);
    EXPECT_EQ(kind, 0);  // an unrecognised value clears
    hkt_genesis_binds_set_key(p.c_str(), 1, 11, SDL_SCANCODE_F1);
    const std::string t = read_all(p);
    // Lines already there keep their place: key.Mode goes from 1 to 58, the scancode of F1, and
    // the bad pad.Up value becomes none. Entries the section lacked follow them with their
    // defaults, starting with key.Up.
    EXPECT_NE(t.find("[video]\nscale = 3\n\n" + p1 + "\n[input.p2]\nkey.Mode = 58\npad.Up = none\nkey.Up = 12\n"),
              std::string::npos)
        << t;
    // The added entries end before the blank line, so the next section keeps its distance and its
    // content.
    EXPECT_NE(t.find("pad.Mode = button:4\n\n[audio]\nv = 1\n"), std::string::npos) << t;
    char label[32];
    genesis_pad_label(2, 1, -1, label, sizeof label);
    EXPECT_STREQ(label, "lefty-");
    // A button number without a name is labelled like an empty binding.
    genesis_pad_label(1, 99, 1, label, sizeof label);
    EXPECT_STREQ(label, "(unbound)");
}

TEST(GameBoyPrefs, OtherKeysStay) {
    TempDir d;
    const std::string p = d.file("runtime_prefs.ini");
    // Spaces before the name and around the equals sign are accepted. The line for b is a comment
    // and binds nothing.
    write_all(p, "audio.volume=7\n  keyboard.a.0 = key:4\n# keyboard.b.0=key:5\n");
    hkt_gb_binds_init(p.c_str());
    EXPECT_EQ(hkt_gb_binds_get(p.c_str(), 4), 4);
    // Scancode 0 clears the binding, which is written as none.
    hkt_gb_binds_set(p.c_str(), 5, 0);
    const std::string t = read_all(p);
    // The foreign volume line and the comment keep their places, while the line for a is written
    // again without its spaces.
    EXPECT_EQ(t.substr(0, 35), "audio.volume=7\nkeyboard.a.0=key:4\n#");
    EXPECT_TRUE(has_line(t, "keyboard.b.0=none"));
    EXPECT_TRUE(has_line(t, "keyboard.select.0=key:42"));
}

TEST(SnesControls, TokensProfilesAndTriggers) {
    TempDir d;
    const std::string cfg = d.file("config.ini");
    // The section and key names are in lower case and are still found. Spaces around a token and
    // the text from # on are dropped.
    write_all(cfg, "[gamepadmap]\ncontrols = A, B , X # three\n");
    char tokens[12][48];
    snes_gamepad_read_config_order(cfg.c_str(), 1, tokens);
    EXPECT_STREQ(tokens[0], "A");
    EXPECT_STREQ(tokens[1], "B");
    EXPECT_STREQ(tokens[2], "X");
    // Three tokens are listed, so positions 3 to 11 are filled from the default order.
    EXPECT_STREQ(tokens[3], "DpadRight");
    EXPECT_STREQ(tokens[11], "Rb");

    // The two-player keyboard file goes into the working folder.
    const std::string cwd = std::filesystem::current_path().string();
    // The working folder belongs to the whole process. If the change failed, the keyboard file
    // would be written somewhere else, so the test stops here.
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    PsxModel m;
    m->profile = &kSystemProfileSnes;
    launcher_binds_load(m.get(), cfg.c_str(), nullptr);
    EXPECT_STREQ(m->pad_binds[0][0], "A");
    EXPECT_STREQ(m->pad_binds[0][9], "R1");
    const std::string before = read_all(cfg);
    // A trigger is an axis and reports its way back too. Direction -1 must not bind, so the file
    // stays as it was.
    launcher_binds_set_pad_button(m.get(), 1, 4, 2, 5, -1);  // right trigger released
    EXPECT_EQ(read_all(cfg), before);
    launcher_binds_set_pad_button(m.get(), 1, 4, 2, 5, 1);
    // Button index 4 is the seventh token in the file, so the model's order and the file's order
    // differ. The three listed tokens stay, and the full list of twelve is written out.
    EXPECT_TRUE(has_line(read_all(cfg), "Controls = A, B, X, DpadRight, Back, Start, R2, A, Y, X, Lb, Rb"));
    EXPECT_STREQ(m->pad_binds[0][4], "R2");

    // The calls count players from 1, but the model's arrays count from 0, so player 1 is entry 0
    // here.
    std::strcpy(m->s.player_gamepad_guid[0], "g1");
    std::strcpy(m->player_pad_name[0], "Pad");
    launcher_binds_save_snes_gamepad(m.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 1);
    launcher_binds_delete_snes_gamepad(m.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);
    // After the delete the file still has these lines, with a zero and an empty list as their
    // values.
    EXPECT_TRUE(has_line(read_all(cfg), "NameCustom = 0"));
    EXPECT_TRUE(has_line(read_all(cfg), "Controls = "));
    EXPECT_TRUE(std::filesystem::exists(d.file("keybinds.ini")));
    // Later tests in the same process share the working folder, so the old one is restored.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(N64Cfg, SlotsAndLabels) {
    TempDir d;
    const std::string p = d.file("input.cfg");
    // The arguments of the getter are device, button and slot: kb is 0 and pad is 1, and the
    // buttons used here are A 0, B 1, Z 2 and START 3.
    write_all(p, "kb.Z.1=key:4\nkb.Z.0=key:5\npad.A.0=axis-:2\nkb.A.2=key:1\nKB.B.0=key:1\n");
    hkt_n64_binds_init(p.c_str());
    int type = 0, id = 0;
    hkt_n64_binds_get(p.c_str(), 0, 2, 1, &type, &id);
    EXPECT_EQ(type, 0);  // the slot-1 line came before its slot-0 line
    hkt_n64_binds_get(p.c_str(), 0, 2, 0, &type, &id);
    EXPECT_EQ(id, 5);
    hkt_n64_binds_get(p.c_str(), 1, 0, 0, &type, &id);
    // "axis-" is read as type 4; its opposite direction is type 3 in the labels below.
    EXPECT_EQ(type, 4);
    hkt_n64_binds_get(p.c_str(), 0, 1, 0, &type, &id);
    EXPECT_EQ(id, SDL_SCANCODE_Z);  // "KB" is no device
    // A cleared slot reads back cleared.
    hkt_n64_binds_set(p.c_str(), 0, 3, 0, 0, 0);
    EXPECT_TRUE(has_line(read_all(p), "kb.START.0=none"));
    // Loads the file again to show that "none" is kept as an empty slot and not replaced by the
    // default key.
    hkt_n64_binds_init(p.c_str());
    hkt_n64_binds_get(p.c_str(), 0, 3, 0, &type, &id);
    EXPECT_EQ(type, 0);
    hkt_n64_binds_get(p.c_str(), 0, 3, 1, &type, &id);
    EXPECT_EQ(id, SDL_SCANCODE_KP_ENTER);  // the second binding stays
    EXPECT_EQ(read_all(p).substr(0, 57), "# Gravelwick input bindings - managed by the launcher's\n#");

    // An axis or button without a name falls back to a general label, as with axis 7 and button
    // 15. Moving a stick up gives negative values in SDL, so type 4 on axis 1 is "L-Stick Up". The
    // last label is a dash in UTF-8.
    struct Case {
        int type, id;
        const char* label;
    } cases[] = {{3, 7, "Axis+"}, {3, 0, "L-Stick Right"}, {4, 1, "L-Stick Up"}, {2, 14, "D-Pad Right"},
                 {2, 15, "Button"}, {1, 4, "A"}, {5, 3, "Btn 3"}, {7, 2, "Axis 2-"}, {0, -1, "\xE2\x80\x94"}};
    for (const Case& c : cases) {
        char out[32];
        hkt_n64_binds_label(c.type, c.id, out, sizeof out);
        EXPECT_STREQ(out, c.label);
    }
}

}  // namespace
