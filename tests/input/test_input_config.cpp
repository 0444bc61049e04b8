// The gamepad source grammar and input.ini.
#include "input_fixture.h"

using Src = ControllerSource;

// Runs source strings and complete input.ini texts through the parser and checks the resulting
// button maps. Most tests write a file into the scratch folder, load it and look up rows by their
// ini name; this helper throws on an unknown name, so a misspelt row fails the test. Some load
// twice in one test, to show what a later load keeps, resets or leaves on disk.
static const PsxButtonMap& row(const ControllerMap& m, const char* name) {
    for (const PsxButtonMap& r : m)
        if (std::string(r.ini_name) == name) return r;
    throw std::runtime_error(name);
}

// Names ignore case, and commas separate items, whose order is kept. A sign picks half of an axis:
// "dpup, lefty-" becomes button 11 and the negative half of axis 1. A stick axis without a sign
// yields nothing, while a trigger defaults to its positive half. Unknown names are dropped and the
// rest of the list survives, so "nonsense, b" is just button 1.
TEST(SourceList, GrammarTable) {
    struct Case {
        const char* text;
        std::vector<Src> want;
    } cases[] = {
        {"dpup, lefty-", {{Src::Button, 11}, {Src::AxisNegative, 1}}},
        {"leftx", {}},
        {"leftx+", {{Src::AxisPositive, 0}}},
        {"righty-", {{Src::AxisNegative, 3}}},
        {"lefttrigger", {{Src::AxisPositive, 4}}},
        {"lefttrigger+", {{Src::AxisPositive, 4}}},
        {"LT-", {{Src::AxisNegative, 4}}},
        {"r2", {{Src::AxisPositive, 5}}},
        {"LB", {{Src::Button, 9}}},
        {"view, Menu, guide", {{Src::Button, 4}, {Src::Button, 6}, {Src::Button, 5}}},
        {"disabled", {}},
        {"none, , a", {{Src::Button, 0}}},
        {"lsup-", {{Src::AxisNegative, 1}}},  // the suffix of a half-axis name is ignored
        {"rsright", {{Src::AxisPositive, 2}}},
        {"+", {}},                           // a lone sign is no suffix and no name
        {"a+", {{Src::Button, 0}}},          // a suffix on a button is dropped
        {"misc1", {{Src::Button, 15}}},      // SDL's own button names
        {"lefty", {}},
        {"nonsense, b", {{Src::Button, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << c.text;
}

TEST_F(InputTest, DefaultFileIsWrittenOnceAndEqualsTheGoldenCopy) {
    load_input_config_in_dir(folder().c_str());
    const std::string written = read_text(dir / "input.ini");
    EXPECT_EQ(written, read_text(fs::path(INPUT_GOLDEN_DIR) / "input.ini"));
    EXPECT_EQ(written, default_input_ini_text());
    // The three bytes are the UTF-8 form of the minus sign U+2212, so this fails if the text is
    // written in another encoding.
    EXPECT_NE(written.find("+/\xE2\x88\x92;"), std::string::npos);
    // read_text opens the file in binary mode, so a carriage return would be visible here.
    EXPECT_EQ(written.find('\r'), std::string::npos);
    // The defaults are in force and equal the file's rows.
    EXPECT_EQ(row(controller_map, "ls_up").sources, (std::vector<Src>{{Src::AxisNegative, 1}}));
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<Src>{{Src::Button, 0}}));

    // An existing file, even one the runtime would write differently, is
    // read and never rewritten.
    const std::string mine = "[mapping]\ncross = b\n";
    write_text(dir / "input.ini", mine);
    load_input_config_in_dir(folder().c_str());
    EXPECT_EQ(read_text(dir / "input.ini"), mine);
    // Button 1 instead of the default 0 proves that the file was read, not merely left alone.
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<Src>{{Src::Button, 1}}));
}

TEST_F(InputTest, SectionsKeysCommentsAndDeadzone) {
    // Mixes CRLF with LF and upper with lower case; the loader must accept them all.
    write_text(dir / "input.ini",
               "[Controller]\r\n"
               "DeadZone = 99999\r\n"
               "[Mapping]\n"
               "UP = dpup, lefty-   ; the stick too\n"
               "square = #x\n"
               "circle = none\n"
               "Bogus = a\n"
               "no equals sign here\n"
               "[gamepads]\n"
               "cross = y\n");
    load_input_config_in_dir(folder().c_str());
    // 99999 is held to the largest 16-bit axis value; the second file below shows -5 held to 0.
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_EQ(row(controller_map, "up").sources, (std::vector<Src>{{Src::Button, 11}, {Src::AxisNegative, 1}}));
    // A row that is assigned but names no usable source ends up empty; it does not fall back to
    // its default.
    EXPECT_TRUE(row(controller_map, "square").sources.empty());
    EXPECT_TRUE(row(controller_map, "circle").sources.empty());
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<Src>{{Src::Button, 0}})) << "[gamepads] is ignored";

    write_text(dir / "input.ini", "[controller]\ndeadzone = -5\n");
    load_input_config_in_dir(folder().c_str());
    EXPECT_EQ(controller_deadzone, 0);
}

TEST_F(InputTest, PerDeviceSectionCopiesTheGlobalMapAsItStandsThen) {
    write_text(dir / "input.ini",
               "[mapping]\n"
               "triangle = x\n"
               "[mapping.03000000ABCD]\n"
               "cross = b\n"
               "name = My Pad\n"
               "[mapping]\n"
               "start = back\n");
    load_input_config_in_dir(folder().c_str());
    // ASSERT, because the operator[] below would quietly insert an empty map for a missing key.
    ASSERT_EQ(controller_maps_by_guid.count("03000000abcd"), 1u) << "GUIDs are lower-cased";
    const ControllerMap& dev = controller_maps_by_guid["03000000abcd"];
    EXPECT_EQ(row(dev, "cross").sources, (std::vector<Src>{{Src::Button, 1}}));
    EXPECT_EQ(row(dev, "triangle").sources, (std::vector<Src>{{Src::Button, 2}})) << "the earlier global change";
    // When the device section opened, start was still button 6; the change to 4 came afterwards
    // and reached only the global map.
    EXPECT_EQ(row(dev, "start").sources, (std::vector<Src>{{Src::Button, 6}})) << "not the later one";
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<Src>{{Src::Button, 0}}));
    EXPECT_EQ(row(controller_map, "start").sources, (std::vector<Src>{{Src::Button, 4}}));

    PlayerInput p{};
    std::snprintf(p.guid, sizeof p.guid, "03000000abcd");
    // Compares addresses: the lookup must return the stored map itself, not an equal copy.
    EXPECT_EQ(&controller_map_for(p), &dev);
    std::snprintf(p.guid, sizeof p.guid, "03000000ABCD");
    // An upper-case GUID finds no device map and falls back to the global one, so a player's GUID
    // has to be in lower case.
    EXPECT_EQ(&controller_map_for(p), &controller_map) << "the lookup is exact";
}

TEST_F(InputTest, DisabledClearsEveryMapButKeepsTheKeyboard) {
    // The device section comes after the switch and assigns a button, yet it must end up empty as
    // well.
    write_text(dir / "input.ini", "[controller]\nENABLED = Off\n[mapping.abc]\ncross = b\n");
    load_input_config_in_dir(folder().c_str());
    for (const PsxButtonMap& r : controller_map) EXPECT_TRUE(r.sources.empty()) << r.ini_name;
    for (const PsxButtonMap& r : controller_maps_by_guid["abc"]) EXPECT_TRUE(r.sources.empty()) << r.ini_name;
    EXPECT_TRUE(fs::exists(dir / "keybinds.ini")) << "the keyboard bindings are loaded on every path";

    // An unknown word leaves the previous value.
    write_text(dir / "input.ini", "[controller]\nenabled = maybe\n");
    load_input_config_in_dir(folder().c_str());
    // The load before this one ended disabled, yet cross has sources again: the earlier Off does
    // not carry over, and "maybe" does not switch anything off.
    EXPECT_FALSE(row(controller_map, "cross").sources.empty());
}

TEST_F(InputTest, UnreadableInputIniKeepsTheDefaultsAndIsLeftAlone) {
    // A directory of that name exists but cannot be read as a file, even by a user whom permission
    // bits would not stop.
    fs::create_directories(dir / "input.ini");
    load_input_config_in_dir(folder().c_str());
    EXPECT_TRUE(fs::is_directory(dir / "input.ini"));
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<Src>{{Src::Button, 0}}));
}

// Here -1 means not given. A player's own value wins over the override, the override over the
// default of 3277, and the result is held to 32767. In the last case player one's 70000 becomes
// 32767, while player two has none and takes the override, 5000.
TEST_F(InputTest, DeadzoneResolution) {
    struct Case {
        int override_dz, p1, p2;
        int want_p1, want_p2;
    } cases[] = {
        {-1, -1, -1, 3277, 3277},
        {40000, -1, 100, 32767, 100},
        {5000, 70000, -1, 32767, 5000},
    };
    for (const Case& c : cases) {
        int per[2] = {c.p1, c.p2};
        resolve_controller_deadzones(c.override_dz, per);
        EXPECT_EQ(g_players[0].deadzone, c.want_p1);
        EXPECT_EQ(g_players[1].deadzone, c.want_p2);
        // The shared deadzone follows player one, even where player two's differs.
        EXPECT_EQ(controller_deadzone, c.want_p1);
    }
}
