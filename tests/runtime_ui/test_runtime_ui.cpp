// The in-game settings menu's core: sections, navigation, value changes,
// status, open and close, and the standard items, against a fake game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_menu.h"
#include "recomp_runtime_ui_internal.h"

// Drives the menu core through its public calls and compares the result with two things: the fake
// game's maps and counters, and the menu's own fields, which the internal header exposes. Most
// core tests build a Menu, enter a section and send presses, while tests that need altered
// callbacks or control over destruction create the menu by hand. The standard-menu tests start
// from a feature mask and look at the generated items, their sections and their choices. Tables of
// cases cover the value rules, with the case name or input printed on a failure. The function
// declared here is the C side of the suite, run by the last test.
extern "C" int runtime_ui_driven_from_c(void);

namespace {

using In = RecompRuntimeUiInput;
constexpr In kToggle = RECOMP_RUNTIME_UI_INPUT_TOGGLE, kBack = RECOMP_RUNTIME_UI_INPUT_BACK,
             kUp = RECOMP_RUNTIME_UI_INPUT_UP, kDown = RECOMP_RUNTIME_UI_INPUT_DOWN,
             kLeft = RECOMP_RUNTIME_UI_INPUT_LEFT, kRight = RECOMP_RUNTIME_UI_INPUT_RIGHT,
             kAccept = RECOMP_RUNTIME_UI_INPUT_ACCEPT;

// Owns a fake game, the item array and the menu built on them. The callbacks point at the game
// member, so a Menu is used in place and not copied.
struct Menu {
    FakeGame game;
    std::vector<RecompRuntimeUiItem> items;
    RecompRuntimeUi* ui = nullptr;
    explicit Menu(std::vector<RecompRuntimeUiItem> list) : items(std::move(list)) {
        RecompRuntimeUiConfig cfg{};
        // The pointer goes into the vector member rather than the constructor's argument, so the
        // items live as long as the menu does.
        cfg.items = items.data();
        cfg.item_count = items.size();
        cfg.callbacks = game.callbacks();
        ui = recomp_runtime_ui_create(&cfg);
    }
    // The destructor body runs before the members are destroyed, so a hidden report sent for a
    // menu still open reaches a live game.
    ~Menu() { recomp_runtime_ui_destroy(ui); }
    // Sends a press, with the pressed argument fixed at 1; tests of releases call
    // recomp_runtime_ui_handle_input directly with 0.
    int press(In in, int repeat = 0) { return recomp_runtime_ui_handle_input(ui, in, 1, repeat); }
    // Opens the menu and enters section s.
    void enter(size_t s) {
        recomp_runtime_ui_open(ui);
        recomp_runtime_ui_enter_section(ui, s);
    }
    // Copies into a std::string so that comparisons go by text, not by pointer.
    std::string section(size_t i) const { return ui->sections[i]; }
};

TEST(RuntimeUiCore, CreateRefusesMissingItems) {
    RecompRuntimeUiItem item = make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL);
    RecompRuntimeUiConfig cfg{};
    // Null config, null items and zero count are each refused on their own; the config is
    // completed one field at a time to show it. It has no callbacks, and creation still succeeds.
    EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);
    EXPECT_EQ(recomp_runtime_ui_create(&cfg), nullptr);  // no items
    cfg.items = &item;
    EXPECT_EQ(recomp_runtime_ui_create(&cfg), nullptr);  // count 0
    cfg.item_count = 1;
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&cfg);
    ASSERT_NE(ui, nullptr);
    EXPECT_FALSE(recomp_runtime_ui_is_open(ui));
    recomp_runtime_ui_destroy(ui);
    // The calls accept a null menu: destroy does nothing visible, and the other two answer 0.
    recomp_runtime_ui_destroy(nullptr);
    EXPECT_EQ(recomp_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(recomp_runtime_ui_handle_input(nullptr, kToggle, 1, 0), 0);
}

// A section's index is fixed by the first item that names it, and items keep their relative order
// inside it, even when other sections come between them.
TEST(RuntimeUiCore, SectionsInFirstAppearanceOrder) {
    // Items without a section all go to "Settings".
    Menu plain({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL), make_item("b", "", RECOMP_RUNTIME_UI_BOOL),
                make_item("c", nullptr, RECOMP_RUNTIME_UI_INT)});
    ASSERT_EQ(plain.ui->section_count, 1u);
    EXPECT_EQ(plain.section(0), "Settings");
    EXPECT_EQ(recomp_runtime_ui_section_item_count(plain.ui, 0), 3u);
    EXPECT_STREQ(recomp_runtime_ui_section_item(plain.ui, 0, 1)->key, "b");

    // Equal strings at different addresses share a section.
    char audio1[] = "Audio", audio2[] = "Audio", video[] = "Video";
    Menu mixed({make_item("v1", video, RECOMP_RUNTIME_UI_BOOL), make_item("a1", audio1, RECOMP_RUNTIME_UI_BOOL),
                make_item("s1", nullptr, RECOMP_RUNTIME_UI_BOOL), make_item("a2", audio2, RECOMP_RUNTIME_UI_BOOL),
                make_item("v2", video, RECOMP_RUNTIME_UI_BOOL)});
    ASSERT_EQ(mixed.ui->section_count, 3u);
    EXPECT_EQ(mixed.section(0), "Video");
    EXPECT_EQ(mixed.section(1), "Audio");
    EXPECT_EQ(mixed.section(2), "Settings");
    EXPECT_EQ(recomp_runtime_ui_section_item_count(mixed.ui, 1), 2u);
    EXPECT_STREQ(recomp_runtime_ui_section_item(mixed.ui, 1, 1)->key, "a2");
    EXPECT_STREQ(recomp_runtime_ui_section_item(mixed.ui, 0, 1)->key, "v2");
    // Section 0 holds v1 and v2, so row 2 is one past the end, as section 3 is among three
    // sections. Both give null, and the count of a missing section is 0.
    EXPECT_EQ(recomp_runtime_ui_section_item(mixed.ui, 0, 2), nullptr);
    EXPECT_EQ(recomp_runtime_ui_section_item(mixed.ui, 3, 0), nullptr);
    EXPECT_EQ(recomp_runtime_ui_section_item_count(mixed.ui, 3), 0u);
}

// A return of 0 means the menu did not take the input, which leaves it to the caller.
TEST(RuntimeUiCore, ClosedMenuTakesOnlyAToggle) {
    Menu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    for (In in : {kBack, kUp, kDown, kLeft, kRight, kAccept}) {
        EXPECT_EQ(m.press(in), 0) << in;
        EXPECT_EQ(recomp_runtime_ui_handle_input(m.ui, in, 0, 0), 0) << in;
    }
    EXPECT_EQ(m.press(kToggle, 1), 0);                               // repeated
    EXPECT_EQ(recomp_runtime_ui_handle_input(m.ui, kToggle, 0, 0), 0);  // released
    EXPECT_TRUE(m.game.visibility.empty());
    // Plants a stale row by hand, so the check after opening proves that the row is reset to 0 and
    // did not merely start there.
    m.ui->section_index = 0;
    m.ui->row_index = 3;
    EXPECT_EQ(m.press(kToggle), 1);
    EXPECT_TRUE(recomp_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.ui->row_index, 0u);
    EXPECT_EQ(m.game.visibility, std::vector<int>{1});
}

// While open, the menu returns 1 even for releases, repeats and values outside the enumeration, so
// no input is reported as unhandled.
TEST(RuntimeUiCore, OpenMenuConsumesEveryEdge) {
    Menu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    m.press(kToggle);
    for (In in : {kBack, kUp, kDown, kLeft, kRight, kAccept, kToggle, (In)42}) {
        EXPECT_EQ(recomp_runtime_ui_handle_input(m.ui, in, 0, 0), 1) << in;  // releases
        EXPECT_EQ(recomp_runtime_ui_handle_input(m.ui, in, 0, 1), 1) << in;
    }
    // Presses that change nothing, then presses that do.
    for (In in : {kBack, kToggle}) EXPECT_EQ(m.press(in, 1), 1) << in;  // repeats are ignored
    EXPECT_TRUE(recomp_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.press((In)42), 1);
    for (In in : {kUp, kDown, kLeft, kRight}) EXPECT_EQ(m.press(in), 1) << in;
    EXPECT_EQ(m.press(kAccept), 1);
    EXPECT_TRUE(m.ui->in_section);
    // Toggle closes from inside a section in one press and clears in_section, where Back would
    // first return to the section list.
    EXPECT_EQ(m.press(kToggle), 1);
    EXPECT_FALSE(recomp_runtime_ui_is_open(m.ui));
    EXPECT_FALSE(m.ui->in_section);
    EXPECT_EQ(m.game.visibility, (std::vector<int>{1, 0}));
}

TEST(RuntimeUiCore, BackLeavesTheSectionThenCloses) {
    Menu m({make_item("a", "A", RECOMP_RUNTIME_UI_BOOL), make_item("b", "B", RECOMP_RUNTIME_UI_BOOL),
            make_item("b2", "B", RECOMP_RUNTIME_UI_BOOL)});
    m.press(kToggle);
    // Down moves to section B, Accept enters it, and the next Down reaches row 1, which is b2.
    m.press(kDown);
    m.press(kAccept);
    m.press(kDown);
    ASSERT_TRUE(m.ui->in_section);
    ASSERT_EQ(m.ui->row_index, 1u);
    // Set directly, since these items are BOOL and cannot start an edit through input.
    m.ui->editing_text = 1;
    m.press(kBack);
    EXPECT_FALSE(m.ui->in_section);
    EXPECT_EQ(m.ui->row_index, 0u);
    EXPECT_EQ(m.ui->editing_text, 1);  // leaving a section keeps an edit
    EXPECT_TRUE(recomp_runtime_ui_is_open(m.ui));
    // With in_section already clear, the second Back closes the menu, and closing is what ends the
    // edit.
    m.press(kBack);
    EXPECT_FALSE(recomp_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.ui->editing_text, 0);
    EXPECT_EQ(m.game.visibility, (std::vector<int>{1, 0}));
    // Reopening keeps the section last used and shows the section list.
    recomp_runtime_ui_open(m.ui);
    EXPECT_EQ(m.ui->section_index, 1u);
    EXPECT_FALSE(m.ui->in_section);
    // Two opens and two closes add one 1 and one 0 to the reports: a call that changes nothing
    // must not notify the game again.
    recomp_runtime_ui_open(m.ui);  // already open: no second report
    recomp_runtime_ui_close(m.ui);
    recomp_runtime_ui_close(m.ui);
    EXPECT_EQ(m.game.visibility, (std::vector<int>{1, 0, 1, 0}));
}

TEST(RuntimeUiCore, CursorsWrap) {
    Menu m({make_item("a", "A", RECOMP_RUNTIME_UI_BOOL), make_item("b", "A", RECOMP_RUNTIME_UI_BOOL),
            make_item("c", "A", RECOMP_RUNTIME_UI_BOOL), make_item("d", "B", RECOMP_RUNTIME_UI_BOOL)});
    m.press(kToggle);
    // Each step starts from the state the previous one left, so the order matters. Section A has
    // three rows and B has one.
    const struct {
        In in;
        int repeat;
        size_t section, row;
    } kSteps[] = {
        {kUp, 0, 1, 0},    // section list: from the first to the last
        {kDown, 1, 0, 0},  // from the last to the first, repeats allowed
        {kAccept, 0, 0, 0}, {kUp, 0, 0, 2}, {kDown, 0, 0, 0}, {kDown, 1, 0, 1},
    };
    for (const auto& s : kSteps) {
        m.press(s.in, s.repeat);
        EXPECT_EQ(m.ui->section_index, s.section) << s.in;
        EXPECT_EQ(m.ui->row_index, s.row) << s.in;
    }
    // A section out of range has no items: the cursor stays 0.
    m.ui->section_index = 7;
    m.ui->row_index = 2;
    m.press(kDown);
    EXPECT_EQ(m.ui->row_index, 0u);
    m.press(kUp);
    EXPECT_EQ(m.ui->row_index, 0u);
}

TEST(RuntimeUiCore, AdjustingValues) {
    // One item per case, alone in its menu: (starting value, input, repeat)
    // -> value, set_value calls, saves, status.
    static const char* const kThree[] = {"x", "y", "z"};
    static const int kValues[] = {10, 20, 30};
    RecompRuntimeUiItem vol = make_item("v", nullptr, RECOMP_RUNTIME_UI_INT, 0, 100, 5);
    // The step of 0 is the point of this item: taken literally, it would make the value impossible
    // to change.
    RecompRuntimeUiItem small_step = make_item("v", nullptr, RECOMP_RUNTIME_UI_INT, -3, 3, 0);
    RecompRuntimeUiItem flag = make_item("v", nullptr, RECOMP_RUNTIME_UI_BOOL);
    // The listed values differ from their indices, so a mix-up of the two shows in the result.
    RecompRuntimeUiItem valued = make_item("v", nullptr, RECOMP_RUNTIME_UI_CHOICE, 0, 2);
    valued.choices = kThree;
    valued.choice_count = 3;
    valued.choice_values = kValues;
    // The maximum of 0 lies below the minimum of 1, so a passing case proves that choice_count
    // sets the number of choices and the maximum is not used.
    RecompRuntimeUiItem counted = make_item("v", nullptr, RECOMP_RUNTIME_UI_CHOICE, 1, 0);
    counted.choice_count = 3;  // no values: 1, 2, 3
    // With choice_count left at 0, the range gives 6 - 4 + 1 = 3 choices: 4, 5 and 6.
    RecompRuntimeUiItem ranged = make_item("v", nullptr, RECOMP_RUNTIME_UI_CHOICE, 4, 6);  // count max - min + 1
    // Here the range gives 4 - 5 + 1 = 0 choices, so there is no value to step to and the setter
    // must not be called.
    RecompRuntimeUiItem empty = make_item("v", nullptr, RECOMP_RUNTIME_UI_CHOICE, 5, 4);   // no choices at all
    const struct {
        const char* name;
        RecompRuntimeUiItem item;
        int start;
        In in;
        int repeat;
        int value, sets, saves;
    } kCases[] = {
        {"INT right by 5 to the maximum", vol, 98, kRight, 0, 100, 1, 1},
        {"INT left at the minimum", vol, 0, kLeft, 0, 0, 0, 0},
        {"INT right at the maximum", vol, 100, kRight, 0, 100, 0, 0},
        {"INT below the minimum clamps up", vol, -20, kRight, 0, 0, 1, 1},
        {"INT accept steps up", vol, 50, kAccept, 0, 55, 1, 1},
        {"INT repeat keeps stepping", vol, 50, kLeft, 1, 45, 1, 1},
        {"INT step 0 steps by 1", small_step, 0, kLeft, 0, -1, 1, 1},
        {"BOOL right", flag, 0, kRight, 0, 1, 1, 1},
        {"BOOL left", flag, 5, kLeft, 0, 0, 1, 1},
        {"BOOL accept", flag, 1, kAccept, 0, 0, 1, 1},
        {"BOOL repeat ignored", flag, 0, kRight, 1, 0, 0, 0},
        {"CHOICE values right", valued, 20, kRight, 0, 30, 1, 1},
        {"CHOICE values wrap right", valued, 30, kRight, 0, 10, 1, 1},
        {"CHOICE values wrap left", valued, 10, kLeft, 0, 30, 1, 1},
        {"CHOICE unknown value right gives index 1", valued, 99, kRight, 0, 20, 1, 1},
        {"CHOICE unknown value left gives the last", valued, 99, kLeft, 0, 30, 1, 1},
        {"CHOICE counted 1 to 2", counted, 1, kRight, 0, 2, 1, 1},
        {"CHOICE counted 3 wraps to 1", counted, 3, kRight, 0, 1, 1, 1},
        {"CHOICE counted 1 wraps left to 3", counted, 1, kLeft, 0, 3, 1, 1},
        {"CHOICE counted far outside wraps into range", counted, -10, kRight, 0, 3, 1, 1},
        {"CHOICE ranged 6 wraps to 4", ranged, 6, kRight, 0, 4, 1, 1},
        {"CHOICE repeat still steps", ranged, 4, kRight, 1, 5, 1, 1},
        {"CHOICE without choices", empty, 5, kRight, 0, 5, 0, 0},
    };
    for (const auto& c : kCases) {
        // A fresh menu and game for each case, so counters and status start clean.
        Menu m({c.item});
        m.game.values["v"] = c.start;
        m.enter(0);
        EXPECT_EQ(m.press(c.in, c.repeat), 1) << c.name;
        EXPECT_EQ(m.game.values["v"], c.value) << c.name;
        EXPECT_EQ(m.game.sets, c.sets) << c.name;
        EXPECT_EQ(m.game.saves, c.saves) << c.name;
        // The text counts only while status_frames is nonzero; with no frames left the case is
        // treated as showing no status.
        EXPECT_EQ(std::string(m.ui->status_frames ? m.ui->status : ""), c.saves ? "Saved" : "") << c.name;
        if (c.saves) {
            EXPECT_EQ(m.ui->status_frames, 90u) << c.name;
        }
    }
}

TEST(RuntimeUiCore, HeldRightStepsAnIntButTogglesABoolOnce) {
    Menu m({make_item("n", nullptr, RECOMP_RUNTIME_UI_INT, 0, 10, 2), make_item("b", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    m.game.values = {{"n", 0}, {"b", 0}};
    m.enter(0);
    m.press(kRight);
    // One press and three repeats add 2 each, which gives 8 and four saves.
    for (int i = 0; i < 3; ++i) m.press(kRight, 1);
    EXPECT_EQ(m.game.values["n"], 8);
    m.press(kDown);
    m.press(kRight);
    // If the repeats also toggled, four changes would bring the value back to 0. One toggle
    // remains, and with the four integer steps it makes five saves.
    for (int i = 0; i < 3; ++i) m.press(kRight, 1);
    EXPECT_EQ(m.game.values["b"], 1);
    EXPECT_EQ(m.game.saves, 5);
}

// The gets and sets counters show how far a change got before it stopped. A missing setter or a
// disabled item ends it before the value is read, a failed read ends it before the write, and a
// refused write ends it before the save and the status.
TEST(RuntimeUiCore, ChangesThatDoNothing) {
    // No set_value, a failing get_value, a refused set_value, a disabled item.
    const struct {
        const char* name;
        bool no_setter, value_missing, refused, disabled;
        int gets, sets;
    } kCases[] = {
        {"no set_value", true, false, false, false, 0, 0},
        {"get_value fails", false, true, false, false, 1, 0},
        {"set_value refuses", false, false, true, false, 1, 1},
        {"disabled", false, false, false, true, 0, 0},
    };
    for (const auto& c : kCases) {
        FakeGame game;
        RecompRuntimeUiItem item = make_item("n", nullptr, RECOMP_RUNTIME_UI_INT, 0, 10);
        if (!c.value_missing) game.values["n"] = 3;
        if (c.refused) game.set_result = 0;
        if (c.disabled) game.disabled["n"] = 1;
        RecompRuntimeUiConfig cfg{};
        cfg.items = &item;
        cfg.item_count = 1;
        cfg.callbacks = game.callbacks();
        // Cleared before creation, so the menu is built without a setter. This is why the test
        // does not use the Menu fixture, which installs the full set of callbacks.
        if (c.no_setter) cfg.callbacks.set_value = nullptr;
        RecompRuntimeUi* ui = recomp_runtime_ui_create(&cfg);
        recomp_runtime_ui_open(ui);
        recomp_runtime_ui_enter_section(ui, 0);
        recomp_runtime_ui_handle_input(ui, kRight, 1, 0);
        EXPECT_EQ(game.gets, c.gets) << c.name;
        EXPECT_EQ(game.sets, c.sets) << c.name;
        EXPECT_EQ(game.saves, 0) << c.name;
        EXPECT_EQ(ui->status_frames, 0u) << c.name;
        // The fake answers 7 for an enabled item, so expecting exactly 1 checks that the result is
        // normalised. An item without a setter still counts as enabled.
        EXPECT_EQ(recomp_runtime_ui_item_enabled(ui, &item), c.disabled ? 0 : 1) << c.name;
        recomp_runtime_ui_destroy(ui);
    }
}

TEST(RuntimeUiCore, ActionsAndTexts) {
    Menu m({make_item("act", nullptr, RECOMP_RUNTIME_UI_ACTION), make_item("name", nullptr, RECOMP_RUNTIME_UI_TEXT)});
    m.enter(0);
    // An action that reports failure is still run and counted, but shows no status.
    m.game.action_result = 0;
    m.press(kAccept);
    EXPECT_EQ(m.game.actions, 1);
    EXPECT_EQ(m.ui->status_frames, 0u);
    m.press(kRight);      // only an activation runs it
    m.press(kAccept, 1);  // not a repeat
    EXPECT_EQ(m.game.actions, 1);
    m.game.action_result = 1;
    m.press(kAccept);
    EXPECT_STREQ(m.ui->status, "Done");
    EXPECT_EQ(m.ui->status_frames, 90u);
    // A successful action reports Done without saving; saving belongs to changed values and
    // committed texts.
    EXPECT_EQ(m.game.saves, 0);

    // A TEXT item starts an edit from the game's text; the commit saves.
    m.press(kDown);
    // Far longer than the edit buffer, which keeps 127 characters and the terminator.
    m.game.texts["name"] = std::string(300, 'q');
    m.press(kAccept);
    EXPECT_TRUE(recomp_runtime_ui_wants_text_input(m.ui));
    EXPECT_EQ(std::string(m.ui->edit_buffer), std::string(127, 'q'));  // bounded copy
    const RecompRuntimeUiItem* item = &m.items[1];
    // Called directly in place of the renderer. It hands the text to the game, saves and sets the
    // status, but leaves the editing flag alone.
    EXPECT_EQ(recomp_runtime_ui_commit_text(m.ui, item, "Bob"), 1);
    EXPECT_EQ(m.game.texts["name"], "Bob");
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(m.game.saves, 1);
    EXPECT_EQ(m.ui->editing_text, 1);  // the renderer ends the edit
    // A null text is refused with 0, unlike an empty string, which is a text of its own.
    EXPECT_EQ(recomp_runtime_ui_commit_text(m.ui, item, nullptr), 0);
    // Four bytes hold Bob and its terminator exactly. The old content makes it visible that the
    // buffer was written.
    char buf[4] = "zzz";
    recomp_runtime_ui_current_text(m.ui, item, buf, sizeof buf);
    EXPECT_STREQ(buf, "Bob");
    // With the key gone, get_text fails, and the buffer must become empty instead of keeping Bob.
    m.game.texts.erase("name");
    recomp_runtime_ui_current_text(m.ui, item, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    recomp_runtime_ui_current_text(m.ui, item, nullptr, 8);  // nothing to write into
    // Closing drops the edit that the commit left running, so the menu stops asking for text
    // input.
    recomp_runtime_ui_close(m.ui);
    EXPECT_FALSE(recomp_runtime_ui_wants_text_input(m.ui));
    EXPECT_EQ(m.ui->editing_text, 0);
}

TEST(RuntimeUiCore, DestroyReportsAnOpenMenuHiddenFirst) {
    FakeGame game;
    RecompRuntimeUiItem item = make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL);
    RecompRuntimeUiConfig cfg{};
    cfg.items = &item;
    cfg.item_count = 1;
    cfg.callbacks = game.callbacks();
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&cfg);
    recomp_runtime_ui_handle_input(ui, kToggle, 1, 0);
    // Destroying an open menu sends the 0 that a close would have sent, so the game is not left
    // believing that the menu is still visible.
    recomp_runtime_ui_destroy(ui);
    EXPECT_EQ(game.visibility, (std::vector<int>{1, 0}));
    // A closed menu reports nothing.
    ui = recomp_runtime_ui_create(&cfg);
    recomp_runtime_ui_destroy(ui);
    // The second menu was never opened, so the two reports from the first one remain the total.
    EXPECT_EQ(game.visibility.size(), 2u);
}

TEST(RuntimeUiCore, StatusIsABoundedCopy) {
    Menu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    recomp_runtime_ui_set_status(m.ui, std::string(100, 's').c_str());
    // 47 characters and a terminator fill 48 bytes; the rest of a longer message is cut off.
    EXPECT_EQ(std::string(m.ui->status), std::string(47, 's'));
}

// The standard menu: keys in order, sections and their order.
std::vector<std::string> keys_of(const RecompRuntimeUi* ui) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < ui->config.item_count; ++i) keys.push_back(ui->config.items[i].key);
    return keys;
}

TEST(RuntimeUiStandard, ItemsInMenuOrder) {
    RecompRuntimeUiStandardConfig cfg{};
    // Sets bits 0 to 16, one for each of the 17 keys expected below.
    cfg.features = 0x1FFFF;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys_of(ui),
              (std::vector<std::string>{"display.fullscreen", "display.window_scale", "display.view_mode",
                                        "display.widescreen_hud", "graphics.integer_scale", "graphics.linear_filter",
                                        "graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale",
                                        "graphics.color_correction", "graphics.lcd_ghosting", "audio.enabled",
                                        "audio.volume", "system.resume", "system.save_state", "system.load_state",
                                        "system.reset"}));
    ASSERT_EQ(ui->section_count, 4u);
    EXPECT_STREQ(ui->sections[0], "Display");
    EXPECT_STREQ(ui->sections[1], "Graphics");
    EXPECT_STREQ(ui->sections[2], "Audio");
    EXPECT_STREQ(ui->sections[3], "System");
    // The indices below follow the key list above: 0 is display.fullscreen, 8
    // graphics.resolution_scale, 12 audio.volume and 16 system.reset.
    const RecompRuntimeUiItem* it = ui->config.items;
    EXPECT_EQ(it[0].type, RECOMP_RUNTIME_UI_CHOICE);
    EXPECT_EQ(it[0].choice_count, 3u);
    EXPECT_STREQ(it[0].choices[2], "Exclusive");
    EXPECT_STREQ(it[0].description, "Choose windowed or fullscreen output.");
    EXPECT_EQ(it[1].maximum, 8);  // window scale, bound 0
    EXPECT_EQ(it[8].maximum, 8);  // resolution scale
    EXPECT_STREQ(it[7].choices[3], "Bicubic");
    EXPECT_STREQ(it[7].label, "FMV filtering");
    EXPECT_EQ(it[3].type, RECOMP_RUNTIME_UI_BOOL);
    EXPECT_EQ(it[3].maximum, 1);
    EXPECT_EQ(it[12].minimum, 0);
    EXPECT_EQ(it[12].maximum, 100);
    EXPECT_EQ(it[12].step, 5);
    EXPECT_STREQ(it[12].label, "Volume");
    EXPECT_EQ(it[16].type, RECOMP_RUNTIME_UI_ACTION);
    EXPECT_EQ(it[16].step, 0);
    EXPECT_STREQ(it[16].label, "Reset game");
    for (size_t i = 0; i < ui->config.item_count; ++i)
        if (i != 2) {
            EXPECT_EQ(it[i].choice_values, nullptr) << i;
        }
    recomp_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, FeaturesAndBounds) {
    RecompRuntimeUiStandardConfig cfg{};
    // The volume bit, 0x1000, is higher than the resume bit, 0x800, yet volume comes first: items
    // follow the menu's order, not the order of the bits.
    cfg.features = 0x1000 | 0x800;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"audio.volume", "system.resume"}));
    ASSERT_EQ(ui->section_count, 2u);
    EXPECT_STREQ(ui->sections[0], "Audio");
    EXPECT_STREQ(ui->sections[1], "System");
    EXPECT_STREQ(ui->config.items[0].label, "Volume");
    EXPECT_STREQ(ui->config.items[1].label, "Resume game");
    recomp_runtime_ui_destroy(ui);

    cfg.features = 0x2 | 0x80;
    cfg.window_scale_max = 3;
    // A negative bound falls back to 8, as a zero bound does, while the positive 3 is used as
    // given.
    cfg.resolution_scale_max = -1;
    ui = recomp_runtime_ui_create_standard(&cfg);
    EXPECT_EQ(ui->config.items[0].maximum, 3);
    EXPECT_EQ(ui->config.items[1].maximum, 8);
    recomp_runtime_ui_destroy(ui);

    // Undefined bits build nothing: alone they give no menu, beside a
    // defined bit they leave no item unset.
    cfg.features = 0x20000;
    EXPECT_EQ(recomp_runtime_ui_create_standard(&cfg), nullptr);
    // All of the upper 32 bits are set beside one defined feature. The count of 1 shows that they
    // add no blank items.
    cfg.features = 0xFFFFFFFF00000000ull | 0x800;
    ui = recomp_runtime_ui_create_standard(&cfg);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->config.item_count, 1u);
    recomp_runtime_ui_destroy(ui);
    cfg.features = 0;
    EXPECT_EQ(recomp_runtime_ui_create_standard(&cfg), nullptr);
    EXPECT_EQ(recomp_runtime_ui_create_standard(nullptr), nullptr);
}

TEST(RuntimeUiStandard, ViewModeChoices) {
    // Bit n of the mask offers the mode with value n, so 4, which is bit 2, offers value 2. Native
    // is listed even when its bit is clear, as the masks 0, 2 and 4 show.
    const struct {
        uint32_t modes;
        std::vector<std::string> labels;
        std::vector<int> values;
    } kCases[] = {
        {0, {"Native"}, {0}},
        {4, {"Native", "Adaptive"}, {0, 2}},
        {2, {"Native", "16:9 fixed"}, {0, 1}},
        {7, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}},
    };
    for (const auto& c : kCases) {
        RecompRuntimeUiStandardConfig cfg{};
        cfg.features = 0x4;
        cfg.view_modes = c.modes;
        RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
        ASSERT_NE(ui, nullptr);
        const RecompRuntimeUiItem& it = ui->config.items[0];
        std::vector<std::string> labels;
        std::vector<int> values;
        for (size_t i = 0; i < it.choice_count; ++i) {
            labels.push_back(it.choices[i]);
            values.push_back(it.choice_values[i]);
        }
        EXPECT_EQ(labels, c.labels) << c.modes;
        EXPECT_EQ(values, c.values) << c.modes;
        recomp_runtime_ui_destroy(ui);
    }
    // The game's own labels, and a view mode stepped through its values.
    FakeGame game;
    game.values["display.view_mode"] = 0;
    RecompRuntimeUiStandardConfig cfg{};
    cfg.features = 0x4;
    cfg.view_modes = 4;
    cfg.native_view_label = "4:3";
    cfg.adaptive_view_label = "Fit";
    cfg.menu.callbacks = game.callbacks();
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
    EXPECT_STREQ(ui->config.items[0].choices[0], "4:3");
    EXPECT_STREQ(ui->config.items[0].choices[1], "Fit");
    recomp_runtime_ui_open(ui);
    recomp_runtime_ui_enter_section(ui, 0);
    recomp_runtime_ui_handle_input(ui, kRight, 1, 0);
    // The choices are Native with value 0 and Adaptive with value 2. One step right goes from
    // index 0 to index 1 and must write 2, not the index; the next step wraps back to 0.
    EXPECT_EQ(game.values["display.view_mode"], 2);
    recomp_runtime_ui_handle_input(ui, kRight, 1, 0);
    EXPECT_EQ(game.values["display.view_mode"], 0);
    recomp_runtime_ui_destroy(ui);
}

TEST(RuntimeUiStandard, ExtraItemsFollow) {
    // One item opens a new section and the other names a section that a standard item already
    // uses, so the menu ends with two sections, not three.
    RecompRuntimeUiItem extra[2] = {make_item("x.one", "Extras", RECOMP_RUNTIME_UI_BOOL),
                                    make_item("x.two", "Audio", RECOMP_RUNTIME_UI_BOOL)};
    RecompRuntimeUiStandardConfig cfg{};
    cfg.features = 0x400;
    cfg.extra_items = extra;
    cfg.extra_item_count = 2;
    cfg.menu.title = "Game";
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"audio.enabled", "x.one", "x.two"}));
    ASSERT_EQ(ui->section_count, 2u);
    EXPECT_STREQ(ui->sections[1], "Extras");
    EXPECT_STREQ(ui->config.title, "Game");
    recomp_runtime_ui_destroy(ui);
    // Extra items alone make a menu; a count without an array adds nothing.
    cfg.features = 0;
    ui = recomp_runtime_ui_create_standard(&cfg);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->config.item_count, 2u);
    recomp_runtime_ui_destroy(ui);
    // extra_item_count stays at 2 while the array is null. With no features this leaves nothing to
    // build, and with the audio feature it leaves that single item.
    cfg.extra_items = nullptr;
    EXPECT_EQ(recomp_runtime_ui_create_standard(&cfg), nullptr);
    cfg.features = 0x400;
    ui = recomp_runtime_ui_create_standard(&cfg);
    EXPECT_EQ(ui->config.item_count, 1u);
    recomp_runtime_ui_destroy(ui);
}

// Runs the C translation unit's open and close sequence; a 1 means that its return values and its
// callback reports both matched.
TEST(RuntimeUiCore, DrivenFromC) { EXPECT_EQ(runtime_ui_driven_from_c(), 1); }

}  // namespace
