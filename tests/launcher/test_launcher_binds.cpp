// The launcher's binding stores over files in temporary folders: input.ini
// (the gamepad store), keybinds.ini (the keyboard store), the hotkeys and
// the INI line editor, sources and capture, and the dispatch with fake pads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>

#include "binds_fixture.h"
#include "brevian/common/psx_hotkeys.h"
#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher/launcher_pad_binds.h"
#include "brevian/launcher/launcher_system_profile.h"

namespace {

// Folder of the expected files; the build must define the macro. The tests compare whole files
// against it byte for byte, so a change to a default binding or to the written layout also needs
// new golden files.
const std::string kGolden = LAUNCHER_GOLDEN_DIR;

// Text the store shows for input b of one controller, asked through the real query so that
// fallbacks apply. Some tests pass an empty guid to look at the bindings that belong to no
// particular controller.
std::string label(const std::string& path, const char* guid, int b) {
    char out[48];
    hkt_pad_binds_label(&kPsxPadSpec, path.c_str(), guid, b, out, sizeof out);
    return out;
}

// The [mapping.GUID] section of a file, header to the next blank line.
std::string device_section(const std::string& text, const std::string& guid) {
    // The closing bracket and newline are part of the search, so "g1" cannot match the header of
    // "g10".
    const size_t at = text.find("[mapping." + guid + "]\n");
    if (at == std::string::npos) return "";
    const size_t end = text.find("\n\n", at);
    // end stands on the first of two newlines, so the +1 keeps the newline of the section's last
    // line and drops the blank line. A section with no blank line after it runs to the end of the
    // file.
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// Positions in the stores' list of 24 inputs, which starts up, down, left, right, triangle,
// circle, cross. The same numbers serve the gamepad store and the keyboard store.
const int kCross = 6, kCircle = 5, kTriangle = 4, kUp = 0;

// ---- input.ini ----

TEST(PadStore, MissingFileIsCreatedAsTheGolden) {
    // Each test works in a folder of its own, so no test finds a file that another one wrote.
    TempDir d;
    hkt_pad_binds_init(&kPsxPadSpec, d.file("input.ini").c_str());
    EXPECT_EQ(read_all(d.file("input.ini")), read_all(kGolden + "/input.ini"));
    // Creating the default file adds no controller to the known list.
    EXPECT_EQ(hkt_pad_binds_known_count(&kPsxPadSpec, d.file("input.ini").c_str()), 0);
}

// Any edit rewrites the file as a whole, so these cases pin down which foreign text survives an
// edit and which is lost.
TEST(PadStore, RewritesKeepWhatTheStoreDoesNotOwn) {
    // The golden file's text ahead of [mapping], which is what a file without lines of its own in
    // front is expected to gain.
    const std::string seed = read_all(kGolden + "/input.ini").substr(0, read_all(kGolden + "/input.ini").find("[mapping]"));
    struct Case {
        const char* what;
        const char* file;
        const char* head;  // the rewritten file begins so
    } cases[] = {
        {"owned sections only gain the seed at the head", "[mapping]\nup = dpup\nls_up = lefty-\n[gamepads]\nabc = Pad\n",
         nullptr},
        {"a comment in [mapping] is dropped, one in [controller] kept, blank lines between kept lines dropped",
         "; my pads\n\n[controller]\n# keep me\n\nenabled = true\n[mapping]\n# drop me\nup = dpup\n\nls_up = lefty-\n",
         "; my pads\n[controller]\n# keep me\nenabled = true\n[mapping]\nup        = dpup\ndown      = dpdown\n"},
        {"another section stays, and so does an over-long line in it",
         "[extra]\nx = 1\n[mapping]\nls_up = lefty-\n",
         "[extra]\nx = 1\n[mapping]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string p = d.file("input.ini");
        write_all(p, c.file);
        // The last three arguments are kind, index and direction: kind 1 is a button, and button 0
        // is written "a". Cross is already "a" by default, so the call is here mainly to force the
        // rewrite.
        hkt_pad_binds_set(&kPsxPadSpec, p.c_str(), "g1", kCross, 1, 0, 0);
        const std::string out = read_all(p);
        // A null head stands for the seed case. "[gamepads]" is 10 characters long, so comparing
        // 10 more than the seed shows that this section follows at once with nothing in between.
        if (c.head)
            EXPECT_EQ(out.substr(0, std::strlen(c.head)), c.head);
        else
            EXPECT_EQ(out.substr(0, seed.size() + 10), seed + "[gamepads]");
        EXPECT_TRUE(has_line(out, "cross     = a"));
    }
}

// Each file carries an ls_up line because a file without stick lines counts as an old one and is
// rewritten at load, which would blur what the edit itself does.
TEST(PadStore, ValuesAndTheirRewrite) {
    struct Case {
        const char* what;
        const char* file;
        int b;              // input looked at
        const char* shown;  // its label for g1
        const char* line;   // its line in [mapping.g1] after the rewrite
    } cases[] = {
        {"NONE is unbound, written none, labelled from the defaults",
         "[mapping]\nls_up = lefty-\n[mapping.g1]\ncross = NONE\n", kCross, "a", "cross     = none"},
        {"disabled in any case", "[mapping]\nls_up = lefty-\n[mapping.g1]\ncross = Disabled\n", kCross, "a",
         "cross     = none"},
        {"an untouched list stays whole, its first source shown",
         "[mapping]\nls_up = lefty-\n[mapping.g1]\ncross = a, b\n", kCross, "a", "cross     = a, b"},
        {"a list the host honours keeps every source", "[mapping]\nls_up = lefty-\n[mapping.g1]\nup = dpup, lefty-\n",
         kUp, "dpup", "up        = dpup, lefty-"},
        {"a single source is written lower case", "[mapping]\nls_up = lefty-\n[mapping.g1]\ncircle = X\n", kCircle,
         "x", "circle    = x"},
        {"a cleared input falls back to [mapping] in the label",
         "[mapping]\nls_up = lefty-\ncross = x\n[mapping.g1]\ncross = none\n", kCross, "x", "cross     = none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string p = d.file("input.ini");
        write_all(p, c.file);
        // The label is read before the edit, so it shows how the text of the file was parsed and
        // not how the store wrote it back.
        EXPECT_EQ(label(p, "g1", c.b), c.shown);
        // An edit of another input rewrites the file.
        hkt_pad_binds_set(&kPsxPadSpec, p.c_str(), "g1", kTriangle, 1, 3, 0);
        // The check looks at the controller's own section, since [mapping] holds lines with the
        // same keys and could match by mistake.
        const std::string sec = device_section(read_all(p), "g1");
        EXPECT_TRUE(has_line(sec, c.line)) << sec;
        EXPECT_TRUE(has_line(sec, "triangle  = y"));
    }
}

// An edit replaces the whole source list of the input it names, while lists on other inputs of the
// same controller stay as they were.
TEST(PadStore, AnEditedInputGetsItsOneSource) {
    TempDir d;
    const std::string p = d.file("input.ini");
    // Both inputs start with two sources, so the result shows that circle's list collapses to one
    // while cross keeps "a, b".
    write_all(p, "[mapping]\nls_up = lefty-\n[mapping.g1]\ncross = a, b\ncircle = b, x\n");
    hkt_pad_binds_set(&kPsxPadSpec, p.c_str(), "g1", kCircle, 1, 0, 0);  // button 0: "a"
    const std::string sec = device_section(read_all(p), "g1");
    EXPECT_TRUE(has_line(sec, "cross     = a, b"));
    EXPECT_TRUE(has_line(sec, "circle    = a"));
    // Kind 2 is an axis with a direction: axis 1 with -1 is written "lefty-".
    hkt_pad_binds_set(&kPsxPadSpec, p.c_str(), "g1", kCircle, 2, 1, -1);  // axis 1 up
    EXPECT_TRUE(has_line(read_all(p), "circle    = lefty-"));
    // Kind 0 clears the input. It is stored as "none" and not removed from the section.
    hkt_pad_binds_set(&kPsxPadSpec, p.c_str(), "g1", kCircle, 0, 0, 0);
    EXPECT_TRUE(has_line(device_section(read_all(p), "g1"), "circle    = none"));
    // With circle cleared for g1 and absent from this file's [mapping], the label comes from the
    // built-in default "b".
    EXPECT_EQ(label(p, "g1", kCircle), "b");
}

// Loading repairs a D-pad direction that shares another direction's source. The cases fix when
// that happens, because a repair also rewrites the user's file.
TEST(PadStore, ADpadDirectionDuplicatingAnotherIsHealedAndRewritten) {
    TempDir d;
    const std::string p = d.file("input.ini");
    const std::string in = "; mine\n[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n";
    write_all(p, in);
    // Both directions read dpdown. That is down's own default, so down keeps it and up goes back
    // to dpup.
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    const std::string out = read_all(p);
    EXPECT_TRUE(has_line(out, "up        = dpup"));
    EXPECT_TRUE(has_line(out, "down      = dpdown"));
    // down moved away from its default: nothing to heal, nothing written.
    write_all(p, "[mapping]\nup = dpdown\ndown = a\nls_up = lefty-\n");
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    // Comparing the full text shows that the load wrote nothing: a rewrite would have aligned the
    // keys and added the missing inputs.
    EXPECT_EQ(read_all(p), "[mapping]\nup = dpdown\ndown = a\nls_up = lefty-\n");
    // A direction on another's default while that one moved to a third's.
    write_all(p, "[mapping]\nup = dpdown\ndown = dpleft\nls_up = lefty-\n");
    // As loaded, down shares dpleft with left, so down returns to dpdown. Up shared its source
    // with nobody at that point and stays, which is why both end on dpdown.
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    EXPECT_TRUE(has_line(read_all(p), "up        = dpdown"));
    EXPECT_TRUE(has_line(read_all(p), "down      = dpdown"));
    // Without a stick line the file is an old one: rewritten with them.
    write_all(p, "[mapping]\nup = dpup\n");
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    EXPECT_TRUE(has_line(read_all(p), "rs_right  = rightx+"));
}

// Names come from three places: what SDL reports, what the user typed and what the file holds. The
// steps below build on one another, so their order matters.
TEST(PadStore, NamesOfKnownControllers) {
    TempDir d;
    const std::string p = d.file("input.ini");
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    // A deadzone of -1 means none is given, and the stored value is left alone.
    hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), "g1", "Pad One", -1);
    // "Gamepad" is the generic name and must not replace the real one already stored.
    hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), "g1", "Gamepad", -1);
    // An empty name with a deadzone of 40 updates the deadzone and leaves "Pad One" in place.
    hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), "g1", "", 40);
    char name[64];
    hkt_pad_binds_name(&kPsxPadSpec, p.c_str(), "g1", name, sizeof name);
    EXPECT_STREQ(name, "Pad One");
    EXPECT_EQ(hkt_pad_binds_deadzone(&kPsxPadSpec, p.c_str(), "g1"), 40);
    // Renaming marks the name as custom, so the next call with SDL's name cannot overwrite "Mine".
    hkt_pad_binds_rename(&kPsxPadSpec, p.c_str(), "g1", "Mine");
    hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), "g1", "SDL Name", -1);
    hkt_pad_binds_name(&kPsxPadSpec, p.c_str(), "g1", name, sizeof name);
    EXPECT_STREQ(name, "Mine");
    EXPECT_EQ(hkt_pad_binds_name_is_custom(&kPsxPadSpec, p.c_str(), "g1"), 1);
    const std::string out = read_all(p);
    EXPECT_TRUE(has_line(out, "[gamepads]"));
    EXPECT_TRUE(has_line(out, "g1 = Mine"));
    EXPECT_TRUE(has_line(out, "name_custom = 1"));
    EXPECT_TRUE(has_line(out, "deadzone  = 40"));
    // The name is stored in [gamepads] and must not appear a second time inside the controller's
    // section.
    EXPECT_EQ(out.find("name      ="), std::string::npos);
    // A custom-named entry without a name takes one.
    write_all(p, "[mapping]\nls_up = lefty-\n[mapping.g2]\nname_custom = 1\n");
    hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), "g2", "SDL Name", -1);
    hkt_pad_binds_name(&kPsxPadSpec, p.c_str(), "g2", name, sizeof name);
    EXPECT_STREQ(name, "SDL Name");
    // GUIDs are compared with case.
    EXPECT_EQ(hkt_pad_binds_name_is_custom(&kPsxPadSpec, p.c_str(), "G2"), 0);
}

// Controllers sit in slots. Deleting one frees its slot for the next new controller, and the
// others do not move up.
TEST(PadStore, SlotsAndTheKnownList) {
    TempDir d;
    const std::string p = d.file("input.ini");
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    for (const char* g : {"aaaa", "bbbb", "cccc"}) hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), g, "", -1);
    // The three controllers hold slots 0, 1 and 2. Removing "bbbb" empties slot 1, and "dddd" then
    // lands there, ahead of "cccc".
    hkt_pad_binds_delete(&kPsxPadSpec, p.c_str(), "bbbb");
    hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), "dddd", "", -1);
    char guid[40], name[64];
    ASSERT_EQ(hkt_pad_binds_known_count(&kPsxPadSpec, p.c_str()), 3);
    ASSERT_EQ(hkt_pad_binds_known_at(&kPsxPadSpec, p.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, "dddd");
    // Three entries give the indices 0 to 2, so index 3 answers 0.
    EXPECT_EQ(hkt_pad_binds_known_at(&kPsxPadSpec, p.c_str(), 3, guid, sizeof guid, name, sizeof name), 0);

    // Fallback names for the list: a missing or generic name becomes "Controller" plus an ellipsis
    // and the last eight GUID characters, so 0123456789ab ends in 456789ab. The seven-character
    // GUID gets no suffix. The literals are split after the ellipsis because the hex digits that
    // follow would otherwise join the \xA6 escape.
    struct Case {
        const char* guid;
        const char* name;
        const char* shown;
    } cases[] = {
        {"1234567", "", "Controller"},
        {"0123456789ab", "", "Controller \xE2\x80\xA6" "456789ab"},
        {"0123456789ac", "Gamepad", "Controller \xE2\x80\xA6" "456789ac"},
        {"0123456789ad", "Stick", "Stick"},
    };
    TempDir d2;
    const std::string p2 = d2.file("input.ini");
    std::string file = "[mapping]\nls_up = lefty-\n[gamepads]\n";
    // An empty name yields "guid = " with nothing after it, which still has to count as a known
    // controller.
    for (const Case& c : cases) file += std::string(c.guid) + " = " + c.name + "\n";
    write_all(p2, file);
    // The bound is the number of cases, and entries are expected in the order of the file, so i
    // indexes both. Keep the bound in step when adding a case.
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(hkt_pad_binds_known_at(&kPsxPadSpec, p2.c_str(), i, guid, sizeof guid, name, sizeof name), 1);
        EXPECT_STREQ(guid, cases[i].guid);
        EXPECT_STREQ(name, cases[i].shown);
    }
}

// A controller seen for the first time gets a copy of the [mapping] bindings, and the store holds
// at most 16 controllers.
TEST(PadStore, ANewControllerStartsFromMappingAndSeventeenDoNotFit) {
    TempDir d;
    const std::string p = d.file("input.ini");
    write_all(p, "[mapping]\nls_up = lefty-\ncross = x, a\n");
    hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), "new", "", -1);
    // The whole list is copied, not just its first source.
    EXPECT_TRUE(has_line(device_section(read_all(p), "new"), "cross     = x, a"));
    // No deadzone was given, so the query answers the default of 10.
    EXPECT_EQ(hkt_pad_binds_deadzone(&kPsxPadSpec, p.c_str(), "new"), 10);
    // "new" already holds one of the 16 places, so pad0 to pad14 fill the other 15 and pad15 finds
    // none free.
    for (int i = 0; i < 16; i++) hkt_pad_binds_remember(&kPsxPadSpec, p.c_str(), ("pad" + std::to_string(i)).c_str(), "", -1);
    EXPECT_EQ(hkt_pad_binds_known_count(&kPsxPadSpec, p.c_str()), 16);
    EXPECT_EQ(read_all(p).find("[mapping.pad15]"), std::string::npos);
    // Asking about a controller that did not fit gives the default and does not fail.
    EXPECT_EQ(hkt_pad_binds_deadzone(&kPsxPadSpec, p.c_str(), "pad15"), 10);
}

// The new name replaces whatever follows the last separator, be it a slash or a backslash. A
// reference with no folder, or a null one, gives the bare name.
TEST(PadStore, SiblingPath) {
    struct Case {
        const char* ref;
        const char* out;
    } cases[] = {
        {"/games/psx/keybinds.ini", "/games/psx/input.ini"},
        {"C:\\games\\keybinds.ini", "C:\\games\\input.ini"},
        {"/a\\b/c\\keybinds.ini", "/a\\b/c\\input.ini"},
        {"keybinds.ini", "input.ini"},
        {nullptr, "input.ini"},
    };
    for (const Case& c : cases) {
        char out[64];
        hkt_pad_binds_sibling_path(c.ref, "input.ini", out, sizeof out);
        EXPECT_STREQ(out, c.out) << (c.ref ? c.ref : "null");
    }
    // Eight bytes hold seven characters and the terminator, so the full path /abc/def/input.ini is
    // cut to "/abc/de" and still terminated.
    char small[8];
    hkt_pad_binds_sibling_path("/abc/def/x", "input.ini", small, sizeof small);
    EXPECT_STREQ(small, "/abc/de");
}

TEST(PadStore, BadLinesAreReportedOnceAndIgnored) {
    TempDir d;
    const std::string p = d.file("input.ini");
    // With its key the circle line is 309 characters long, over the limit of 255.
    write_all(p, "[mapping]\nls_up = lefty-\njump = a\ncross = bogus\nno equals here\ncircle = " + std::string(300, 'x') +
                     "\n[controller]\nwhatever = 1\n");
    testing::internal::CaptureStderr();
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[launcher] " + p + ":3: unknown input 'jump'; ignored\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[launcher] " + p + ":4: no gamepad source in 'bogus'; ignored\n"), std::string::npos);
    EXPECT_NE(err.find("[launcher] " + p + ":5: not a comment, section or key = value; ignored\n"), std::string::npos);
    EXPECT_NE(err.find("[launcher] " + p + ":6: line longer than 255 characters; ignored\n"), std::string::npos);
    EXPECT_EQ(err.find(":8:"), std::string::npos);
    // An ignored line leaves its input on the default, as if the line were not in the file.
    EXPECT_EQ(label(p, "", kCross), "a");
    EXPECT_EQ(label(p, "", kCircle), "b");
    // The queries that follow use the loaded store: no second report.
    testing::internal::CaptureStderr();
    label(p, "", kCross);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A file that exists but cannot be read must not be treated like a missing one: writing defaults
// over it would destroy what the user has there.
TEST(PadStore, AFileThatCannotBeReadIsNeverReplaced) {
    TempDir d;
    const std::string p = d.file("input.ini");
    // A FIFO exists at the path but is no regular file. A plain blocking open for reading would
    // wait for a writer, so a load that tried this would hang the test.
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    hkt_pad_binds_set(&kPsxPadSpec, p.c_str(), "g1", kCross, 1, 1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[launcher] cannot read " + p), std::string::npos) << err;
    // The refused write is kept as the last error, which the launcher can fetch and show.
    EXPECT_NE(std::string(launcher_binds_write_error()).find("cannot write " + p), std::string::npos);
    struct stat st;
    // lstat looks at the entry itself without following links. Had the store put a new file in its
    // place, the type would no longer be a FIFO.
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(label(p, "", kCross), "a");
}

// ---- keybinds.ini ----

int key(const std::string& p, int player, int b, int slot = 0) {
    return hkt_psx_binds_get_slot(p.c_str(), player, b, slot);
}

// The golden keybinds.ini with one line changed inside one section.
std::string golden_with(const std::string& section, const std::string& from, const std::string& to) {
    std::string t = read_all(kGolden + "/keybinds.ini");
    // The sections repeat the same keys, so the search starts at the section header. If the text
    // is not found, replace throws and the test fails instead of running on an unchanged file.
    const size_t at = t.find(from, t.find(section));
    return t.replace(at, from.size(), to);
}

TEST(KeyStore, MissingFileIsCreatedAsTheGolden) {
    TempDir d;
    hkt_psx_binds_init(d.file("keybinds.ini").c_str());
    EXPECT_EQ(read_all(d.file("keybinds.ini")), read_all(kGolden + "/keybinds.ini"));
    // Index 4 is the fifth and last player of the store, and input 15 is select.
    EXPECT_EQ(key(d.file("keybinds.ini"), 4, 15), 229);
}

TEST(KeyStore, ForeignAndEmptyPlayers) {
    TempDir d;
    const std::string p = d.file("keybinds.ini");
    // The two-player layout has no PlayStation-only input.
    write_all(p, "[player1]\nup = W\nstart = Space\nl2 = Q\n[player2]\nup = I\n");
    hkt_psx_binds_init(p.c_str());
    // Up reads 82, the Up arrow, and not the W of the file: a foreign layout is discarded as a
    // whole and the default file takes its place.
    EXPECT_EQ(key(p, 0, 0), 82);
    EXPECT_EQ(read_all(p), read_all(kGolden + "/keybinds.ini"));

    // Builds a section body with all 24 inputs unbound, in the order of the input numbers.
    std::string none;
    for (const char* k : {"up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1",
                          "r2", "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",
                          "rs_down", "rs_left", "rs_right"})
        none += std::string(k) + " = None\n";
    std::string t = read_all(kGolden + "/keybinds.ini");
    // The header and its newline are 10 characters, so a is where the body starts. b lies just
    // past the newline of the last body line, so the blank line that separates the sections
    // survives the replacement.
    const size_t a = t.find("[player2]\n") + 10, b = t.find("\n\n", a) + 1;
    t.replace(a, b - a, none);
    write_all(p, t);
    hkt_psx_binds_init(p.c_str());
    // A player with no key at all gets usable defaults in memory, here X (27) for cross, while the
    // file stays as the user wrote it.
    EXPECT_EQ(key(p, 1, kCross), 27);
    // Input 20 is rs_up, which reads as unbound.
    EXPECT_EQ(key(p, 1, 20), 0);
    EXPECT_EQ(read_all(p), t);
}

// Names are read in any case and with aliases, and written back in one standard form. A comma
// separates the primary key from the alternate.
TEST(KeyStore, KeyNames) {
    struct Case {
        const char* value;
        int primary;
        int alt;
        const char* written;
    } cases[] = {
        {"Mouse3", 515, 0, "cross     = Mouse3"},
        {"rmb", 515, 0, "cross     = Mouse3"},
        {"Keypad +", 87, 0, "cross     = Keypad +"},
        {"lshift, Mouse1", 225, 513, "cross     = Left Shift, Mouse1"},
        {"none", 0, 0, "cross     = None"},
        {"Return, ENTER", 40, 40, "cross     = Return, Return"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir d;
        const std::string p = d.file("keybinds.ini");
        // The line goes in without alignment, so a match on the aligned form shows that the save
        // wrote it.
        write_all(p, golden_with("[player1]", "cross     = X", std::string("cross = ") + c.value));
        hkt_psx_binds_init(p.c_str());
        EXPECT_EQ(key(p, 0, kCross), c.primary);
        // "Return, ENTER" gives 40 in both slots: loading does not drop a key that repeats within
        // one input.
        EXPECT_EQ(key(p, 0, kCross, 1), c.alt);
        // Loading a valid file does not rewrite it, so the save is what brings out the standard
        // names.
        hkt_psx_binds_save(p.c_str());
        EXPECT_TRUE(has_line(read_all(p), c.written));
    }
}

// Binding a key takes it from any other input of the same player, in either slot, so that one
// press does not trigger two inputs.
TEST(KeyStore, AKeyIsBoundOncePerPlayer) {
    TempDir d;
    const std::string p = d.file("keybinds.ini");
    hkt_psx_binds_init(p.c_str());
    ASSERT_EQ(key(p, 0, kTriangle), 4);
    // Key 4 is triangle's primary, so this call must empty triangle and leave cross with X (27)
    // and A (4).
    hkt_psx_binds_set_slot(p.c_str(), 0, kCross, 1, 4);  // "A" as cross's alternate
    EXPECT_EQ(key(p, 0, kTriangle), 0);
    EXPECT_EQ(key(p, 0, kCross), 27);
    EXPECT_EQ(key(p, 0, kCross, 1), 4);
    EXPECT_EQ(key(p, 1, kTriangle), 4);  // other players keep theirs
    EXPECT_TRUE(has_line(read_all(p), "cross     = X, A"));
    EXPECT_TRUE(has_line(read_all(p), "triangle  = None"));
    // The primary takes it back from the alternate.
    hkt_psx_binds_set(p.c_str(), 0, kTriangle, 4);
    EXPECT_EQ(key(p, 0, kCross, 1), 0);
    // Since player 0 is the one player changed so far, resetting it must restore the golden file
    // exactly.
    hkt_psx_binds_reset(p.c_str(), 0);
    EXPECT_EQ(read_all(p), read_all(kGolden + "/keybinds.ini"));
    // Valid players are 0 to 4 and valid inputs 0 to 23, so both of these calls lie one past the
    // end and must change neither memory nor file.
    hkt_psx_binds_set(p.c_str(), 5, 0, 4);
    hkt_psx_binds_set(p.c_str(), 0, 24, 4);
    EXPECT_EQ(read_all(p), read_all(kGolden + "/keybinds.ini"));
}

// Bad lines are reported and skipped, but stay in the file, since loading must not erase a user's
// typing mistakes.
TEST(KeyStore, BadLinesAndUnknownSections) {
    TempDir d;
    const std::string p = d.file("keybinds.ini");
    std::string t = read_all(kGolden + "/keybinds.ini");
    t.replace(t.find("cross     = X"), 13, "cross = K\njump = A\ncircle = Nowhere\n" + std::string(300, 'y'));
    // The store has five players, so a sixth section belongs to nobody. Its J must not reach
    // another player, and the section must still be in the file afterwards.
    t += "[player6]\ncross = J\n";
    write_all(p, t);
    testing::internal::CaptureStderr();
    hkt_psx_binds_init(p.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(p + ":15: unknown input 'jump'; ignored"), std::string::npos) << err;
    EXPECT_NE(err.find(p + ":16: unknown key name 'Nowhere'; ignored"), std::string::npos);
    EXPECT_NE(err.find(p + ":17: line longer than 255 characters; ignored"), std::string::npos);
    EXPECT_EQ(key(p, 0, kCross), 14);   // K
    EXPECT_EQ(key(p, 0, kCircle), 22);  // the default stays
    EXPECT_EQ(read_all(p), t);          // nothing rewritten at load
}

TEST(KeyStore, AFailedWriteKeepsTheChangeInMemoryAndIsReported) {
    TempDir d;
    // The parent folder does not exist, so both the first creation and the later save fail.
    const std::string p = d.file("no/such/folder/keybinds.ini");
    testing::internal::CaptureStderr();
    hkt_psx_binds_init(p.c_str());
    hkt_psx_binds_set(p.c_str(), 0, kCross, 7);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[launcher] cannot write " + p + ": No such file or directory"), std::string::npos) << err;
    // The stored error has no "[launcher]" prefix, unlike the line on stderr.
    EXPECT_EQ(std::string(launcher_binds_write_error()), "cannot write " + p + ": No such file or directory");
    // The new key still works for the running session although it could not be saved.
    EXPECT_EQ(key(p, 0, kCross), 7);
}

// ---- hotkeys and the line editor ----

TEST(Hotkeys, CapturedKeyText) {
    struct Case {
        int32_t key;
        uint16_t mod;
        const char* text;
    } cases[] = {
        {SDLK_RETURN, SDL_KMOD_LCTRL | SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT, "Ctrl+Shift+Return"},
        {SDLK_F11, SDL_KMOD_RALT | SDL_KMOD_GUI, "Alt+F11"},
        {SDLK_A, SDL_KMOD_SHIFT | SDL_KMOD_ALT | SDL_KMOD_CTRL, "Ctrl+Alt+Shift+A"},
        {SDLK_TAB, 0, "Tab"},
        {0, SDL_KMOD_CTRL, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        launcher_hotkey_text(c.key, c.mod, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(Hotkeys, SetWritesKeyMapAndShowsTheText) {
    TempDir d;
    const std::string cfg = d.file("config.ini"), kb = d.file("keybinds.ini");
    PsxModel m;
    launcher_binds_load(m.get(), cfg.c_str(), kb.c_str());
    // Neither file exists yet, so the text is the built-in default.
    EXPECT_STREQ(m->hotkeys[LNG_HK_FULLSCREEN], "Alt+Return");
    launcher_binds_set_hotkey(m.get(), LNG_HK_FULLSCREEN, SDLK_RETURN,
                              SDL_KMOD_LCTRL | SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT);
    EXPECT_EQ(read_all(cfg), "[KeyMap]\nFullscreen = Ctrl+Shift+Return\n");
    EXPECT_STREQ(m->hotkeys[LNG_HK_FULLSCREEN], "Ctrl+Shift+Return");
    // Key 0 clears the shortcut. The file gets an empty value and the screen shows "(unbound)";
    // the empty line has to stay, because a missing one would bring the default back at the next
    // start.
    launcher_binds_set_hotkey(m.get(), LNG_HK_TURBO, 0, 0);
    EXPECT_STREQ(m->hotkeys[LNG_HK_TURBO], "(unbound)");
    EXPECT_TRUE(has_line(read_all(cfg), "Turbo = "));
    launcher_binds_set_hotkey(m.get(), LNG_HK_SETTINGS_MENU, SDLK_F2, SDL_KMOD_LSHIFT);
    EXPECT_STREQ(m->hotkeys[LNG_HK_SETTINGS_MENU], "Shift+F2");
    // A row past the table writes nothing.
    launcher_binds_set_hotkey(m.get(), LNG_HK_COUNT, SDLK_A, 0);
    launcher_binds_set_hotkey(m.get(), -1, SDLK_A, 0);
    EXPECT_EQ(read_all(cfg), "[KeyMap]\nFullscreen = Ctrl+Shift+Return\nTurbo = \nSettingsMenu = Shift+F2\n");
    // What Settings wrote is what the next start shows.
    PsxModel again;
    launcher_binds_load(again.get(), cfg.c_str(), kb.c_str());
    EXPECT_STREQ(again->hotkeys[LNG_HK_SETTINGS_MENU], "Shift+F2");
    // Scanlines was never written to the file, so it shows its default.
    EXPECT_STREQ(again->hotkeys[LNG_HK_SCANLINES], "F6");
}

// Every shortcut of the host's table has its row in Settings: the same
// [KeyMap] key, the host's first default key, and offered on the
// PlayStation's page. Rewind aside: this build has no rewind, and the
// launcher's own default for it serves the other consoles' programs.
TEST(Hotkeys, EveryHostShortcutHasARow) {
    for (const PsxHostHotkey& hk : psx_host_hotkeys) {
        SCOPED_TRACE(hk.key);
        // Stays -1 when no launcher key matches. The ASSERT below then stops the test before row
        // is used as an index or as a shift count.
        int row = -1;
        for (int h = 0; h < LNG_HK_COUNT; h++)
            if (!std::strcmp(launcher_hotkey_key(h), hk.key)) row = h;
        ASSERT_GE(row, 0) << "no launcher row for the host's " << hk.key;
        EXPECT_STRNE(launcher_hotkey_name(static_cast<unsigned>(row)), "");
        // Rewind is skipped only after its row and its display name have been checked.
        if (!std::strcmp(hk.key, "Rewind")) continue;
        const std::string keys = hk.keys;
        // The host may list several keys separated by commas, and the launcher shows the first.
        // Without a comma find gives npos and the whole text is compared.
        EXPECT_EQ(launcher_hotkey_default(row), keys.substr(0, keys.find(',')));
        // Bit n of the mask offers row n on the console's page.
        EXPECT_TRUE(kSystemProfilePsx.hotkeys_mask & (1u << row)) << "not offered on the PlayStation's page";
    }
    // One past the last row gives an empty string and not a null pointer, so callers can print the
    // result.
    EXPECT_STREQ(launcher_hotkey_key(LNG_HK_COUNT), "");
    EXPECT_STREQ(launcher_hotkey_default(LNG_HK_COUNT), "");
}

// An empty value and a missing line differ: empty means unbound and reads as "", while a missing
// line gives the default.
TEST(Hotkeys, ReadBackForDisplay) {
    TempDir d;
    const std::string cfg = d.file("config.ini");
    // Turbo appears in two sections and must come from [keymap], matched without regard to case,
    // as F5 without its indent and trailing comment. The commented Rewind line does not count, so
    // its default F8 holds, and the lone CR after savestatemenu= must not become part of the
    // value.
    write_all(cfg, "[Video]\nTurbo = X\n[keymap]\n  Turbo = F5   # fast\n# Rewind = F2\nsavestatemenu=\r\n"
                   "TurboToggle = Ctrl+T\nscanlines = \n");
    char texts[LNG_HK_COUNT][32];
    launcher_keymap_read(cfg.c_str(), texts);
    EXPECT_STREQ(texts[LNG_HK_TURBO_TOGGLE], "Ctrl+T");
    EXPECT_STREQ(texts[LNG_HK_SCANLINES], "");
    // A file from before the row existed: its default.
    EXPECT_STREQ(texts[LNG_HK_SETTINGS_MENU], "F1");
    EXPECT_STREQ(texts[LNG_HK_TURBO], "F5");
    EXPECT_STREQ(texts[LNG_HK_REWIND], "F8");
    EXPECT_STREQ(texts[LNG_HK_SAVE_STATE_MENU], "");
    EXPECT_STREQ(texts[LNG_HK_FULLSCREEN], "Alt+Return");
    launcher_keymap_read(d.file("missing.ini").c_str(), texts);
    EXPECT_STREQ(texts[LNG_HK_TURBO], "Tab");
}

// The program's own hotkey table, once registered, gives the defaults that
// Settings shows (config.ini still wins); a key the table does not know
// keeps the launcher's.
const char* program_table(const char* key) {
    if (!std::strcmp(key, "SaveStateMenu")) return "F1";
    if (!std::strcmp(key, "Turbo")) return "";  // no key in this program
    return nullptr;
}

TEST(Hotkeys, TheProgramsTable) {
    TempDir d;
    const std::string cfg = d.file("config.ini");
    write_all(cfg, "[KeyMap]\nFullscreen = F11\n");
    // The table is shared by the whole process and outlives this test, so it has to be taken out
    // again at the end, or later tests would see this program's defaults.
    launcher_hotkeys_set_table(program_table);
    char texts[LNG_HK_COUNT][32];
    launcher_keymap_read(cfg.c_str(), texts);
    EXPECT_STREQ(texts[LNG_HK_SAVE_STATE_MENU], "F1");
    // The empty answer counts as an answer and must not fall through to the launcher's Tab.
    EXPECT_STREQ(texts[LNG_HK_TURBO], "");
    // The user's own line in config.ini beats the table.
    EXPECT_STREQ(texts[LNG_HK_FULLSCREEN], "F11");
    // The table answers null for this key.
    EXPECT_STREQ(texts[LNG_HK_VOLUME_UP], "Keypad +");
    EXPECT_STREQ(launcher_hotkey_default(LNG_HK_SAVE_STATE_MENU), "F1");
    launcher_hotkeys_set_table(nullptr);
    EXPECT_STREQ(launcher_hotkey_default(LNG_HK_SAVE_STATE_MENU), "F7");
}

// The editor changes one assignment and leaves the other lines in their order. Section and key
// match without regard to case; the assignment is written with the caller's spelling, while an
// existing header keeps its own. Every line ends in LF afterwards, even a last line that had no
// newline.
TEST(IniEditor, Cases) {
    struct Case {
        const char* what;
        const char* before;  // null: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"a commented assignment comes back live in place", "[KeyMap]\n# Fullscreen = F11\nTurbo = Tab\n", "KeyMap",
         "Fullscreen", "F11", "[KeyMap]\nFullscreen = F11\nTurbo = Tab\n"},
        {"a live assignment wins over a commented one", "[KeyMap]\n# Turbo = F1\n  turbo\t= Tab\n", "KeyMap", "Turbo",
         "F2", "[KeyMap]\n# Turbo = F1\nTurbo = F2\n"},
        {"no section: a blank line, the header, the assignment", "[Video]\nscale = 2", "KeyMap", "Fullscreen", "F11",
         "[Video]\nscale = 2\n\n[KeyMap]\nFullscreen = F11\n"},
        {"no file", nullptr, "KeyMap", "Fullscreen", "F11", "[KeyMap]\nFullscreen = F11\n"},
        {"inserted after the section's last non-blank line", "[keymap]\nTurbo = Tab\n\n\n[Video]\n", "KeyMap",
         "Rewind", "F8", "[keymap]\nTurbo = Tab\nRewind = F8\n\n\n[Video]\n"},
        {"only the first section of that name", "[KeyMap]\nA = 1\n[KeyMap]\nB = 2\n", "KeyMap", "B", "3",
         "[KeyMap]\nA = 1\nB = 3\n[KeyMap]\nB = 2\n"},
        {"a longer key is another key", "[KeyMap]\nTurboToggle = T\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nTurboToggle = T\nTurbo = Tab\n"},
        {"CR LF comes back LF", "[KeyMap]\r\nTurbo = Tab\r\n; note\r\n", "KeyMap", "Turbo", "F1",
         "[KeyMap]\nTurbo = F1\n; note\n"},
        {"a null value is empty", "[KeyMap]\nTurbo = Tab\n", "KeyMap", "Turbo", nullptr, "[KeyMap]\nTurbo = \n"},
        {"the [ key is a value like any other", "[KeyMap]\n", "KeyMap", "Turbo", "[", "[KeyMap]\nTurbo = [\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string p = d.file("config.ini");
        // With no starting text the file is not created, so the write itself has to make it.
        if (c.before) write_all(p, c.before);
        EXPECT_TRUE(launcher_ini_kv_write(p.c_str(), c.section, c.key, c.value));
        EXPECT_EQ(read_all(p), c.after);
    }
}

// The editor works by lines, so a CR or LF in a value or key would start a new one. A key that
// begins with "[", even after spaces, would read back as a header, and a "]" would end the section
// name early. A value of "[" is fine because it follows the equals sign.
TEST(IniEditor, RefusesTextThatWouldAddLines) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"KeyMap", "Turbo", "Tab\n[Evil]"}, {"KeyMap", "Turbo", "Tab\rX"}, {"KeyMap", "Tu\nrbo", "Tab"},
        {"KeyMap", "[Evil]", "x"},          {"KeyMap", " [Evil]", "x"},    {"Key]Map", "Turbo", "Tab"},
    };
    TempDir d;
    const std::string p = d.file("config.ini");
    write_all(p, "[KeyMap]\nTurbo = Tab\n");
    // The refusals may print messages. They are captured to keep the test output quiet, and their
    // text is not checked.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) EXPECT_FALSE(launcher_ini_kv_write(p.c_str(), c.section, c.key, c.value));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_all(p), "[KeyMap]\nTurbo = Tab\n");
}

// ---- sources and capture ----

TEST(Sources, ModesAndSources) {
    PsxModel m(8);
    // Inputs run from 0 to 23, so 24 arms nothing and 23 is the last that does.
    launcher_model_begin_capture(m.get(), 24);
    EXPECT_FALSE(m->capturing);
    launcher_model_begin_capture(m.get(), 23);
    EXPECT_TRUE(m->capturing);

    m->s.pad_mode[5] = 7;
    m->s.player_src[1] = 2;
    // Index 5 is outside what this setter writes directly: the mode lands on entry 1, which was
    // made a gamepad player above, and entry 5 keeps its 7.
    launcher_model_set_pad_mode(m.get(), 5, 1);
    EXPECT_EQ(m->s.pad_mode[1], 1);
    EXPECT_EQ(m->s.pad_mode[5], 7);

    m->s.player_src[0] = 1;
    m->s.pad_mode[0] = 2;
    // A keyboard player's mode is fixed, so the request for 1 leaves it at 2.
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->s.pad_mode[0], 2);
    m->s.player_src[0] = 2;
    // For a gamepad player the mode stays within 1 and 2: asking for 3 leaves 2, and asking for 0
    // gives 1.
    launcher_model_set_pad_mode(m.get(), 0, 3);
    EXPECT_EQ(m->s.pad_mode[0], 2);
    launcher_model_set_pad_mode(m.get(), 0, 0);
    EXPECT_EQ(m->s.pad_mode[0], 1);

    m->s.player_src[3] = 2;
    m->s.pad_mode[3] = 1;
    // The cycle goes from gamepad to none to keyboard. Choosing none leaves the pad mode alone,
    // while choosing keyboard sets it to 2.
    launcher_model_cycle_player_src(m.get(), 3);
    EXPECT_EQ(m->s.player_src[3], 0);
    EXPECT_EQ(m->s.pad_mode[3], 1);
    launcher_model_cycle_player_src(m.get(), 3);
    EXPECT_EQ(m->s.player_src[3], 1);
    EXPECT_EQ(m->s.pad_mode[3], 2);

    // Without a name the pad is stored as "Gamepad", and the label then shows the GUID, which
    // tells the user more. Choosing a gamepad also sets the pad mode to 1.
    launcher_model_set_source(m.get(), 2, 2, 9, nullptr, "0300abcd");
    EXPECT_EQ(m->player_pad_id[2], 9u);
    EXPECT_STREQ(m->player_pad_name[2], "Gamepad");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "0300abcd");
    EXPECT_EQ(m->s.pad_mode[2], 1);
    // A source number past the last one is taken as a gamepad, as the label shows.
    launcher_model_set_source(m.get(), 2, 7, 9, "Pad", "g");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "Pad");
    m->s.pad_mode[2] = 2;
    // Choosing none ignores the pad name and GUID passed along and clears the stored GUID, but
    // keeps the pad mode.
    launcher_model_set_source(m.get(), 2, 0, 9, "Pad", "g");
    EXPECT_EQ(m->s.pad_mode[2], 2);
    EXPECT_STREQ(m->s.player_gamepad_guid[2], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "None");
    // Player 0 was set to gamepad directly, with neither name nor GUID, so the generic word is all
    // that is left to show.
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Gamepad");

    // The deadzone is held between 0 and 100 however large the step is.
    launcher_model_deadzone_delta(m.get(), 0, -500);
    EXPECT_EQ(m->s.deadzone[0], 0);
    // Player 12 does not exist in this eight-player model, so the change goes to the last one,
    // index 7.
    launcher_model_deadzone_delta(m.get(), 12, 500);
    EXPECT_EQ(m->s.deadzone[7], 100);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 4), 24);
}

// The capture flags are shared by the model, and one capture at a time may be armed, so starting
// one kind must end the others.
TEST(Sources, CaptureKindsAndStoredKeys) {
    PsxModel m;
    // A key capture stores the key and stays armed; a pad capture takes no key.
    launcher_model_begin_capture(m.get(), 6);
    launcher_model_set_captured_key(m.get(), 27);
    EXPECT_EQ(m->s.player_key_bind[0][6], 27);
    EXPECT_TRUE(m->capturing);
    launcher_model_begin_pad_capture(m.get(), 6);
    // The capture now waits for a pad, so key 28 is ignored and the stored 27 stays.
    launcher_model_set_captured_key(m.get(), 28);
    EXPECT_EQ(m->s.player_key_bind[0][6], 27);
    launcher_model_set_captured_pad(m.get(), 12);
    EXPECT_EQ(m->s.player_pad_bind[0][6], 12);

    launcher_model_begin_hk_capture(m.get(), LNG_HK_TURBO);
    EXPECT_TRUE(m->hk_capturing);
    EXPECT_FALSE(m->capturing);
    launcher_model_begin_camera_capture(m.get(), 3);
    EXPECT_TRUE(m->camera_capturing);
    EXPECT_FALSE(m->hk_capturing);
    // Arms input 2 for its alternate slot. This kind of capture accepts mouse buttons too.
    launcher_model_begin_capture_slot(m.get(), 2, 1);
    EXPECT_FALSE(m->camera_capturing);
    EXPECT_EQ(m->capture_slot, 1);
    EXPECT_TRUE(m->capture_mouse_armed);
    // 99 is no valid input, so the armed input 2 is kept and just the device it waits for changes.
    launcher_model_begin_pad_capture(m.get(), 99);  // switches the armed capture
    EXPECT_TRUE(m->capture_pad);
    EXPECT_EQ(m->capture_btn, 2);
    // A row past the table must not arm a hotkey capture.
    launcher_model_begin_hk_capture(m.get(), LNG_HK_COUNT);
    EXPECT_FALSE(m->hk_capturing);
    launcher_model_cancel_capture(m.get());
    EXPECT_FALSE(m->capturing || m->capture_pad || m->capture_assist);
    // Host shortcuts only with settings bindings.
    launcher_model_begin_assist_capture(m.get(), 0, false);
    EXPECT_FALSE(m->capturing);
}

TEST(Sources, MouseGyroAndResets) {
    PsxModel m;
    launcher_model_set_mouse_source(m.get(), true);  // the game has no mouse controls
    EXPECT_EQ(m->s.mouse_enabled, 0);
    m->has_mouse_controls = m->has_gyro_controls = true;
    // The pad is set first, so that the switch to the mouse below has a GUID to clear.
    launcher_model_set_source(m.get(), 0, 2, 5, "Pad", "g1");
    // The mouse goes with the keyboard: player 0 leaves the pad, loses its GUID and gets pad mode
    // 2.
    launcher_model_set_mouse_source(m.get(), true);
    EXPECT_EQ(m->s.player_src[0], 1);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], "");
    EXPECT_EQ(m->s.pad_mode[0], 2);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "None");
    // The two ranges are 0.01 to 0.5 for the mouse and 0.25 to 4 for the gyro. 0.3 lies in both
    // and passes unchanged, while 0 and 9 land on the nearest limit.
    struct Case {
        float in, mouse, gyro;
    } cases[] = {{0.0f, 0.01f, 0.25f}, {0.3f, 0.3f, 0.3f}, {9.0f, 0.5f, 4.0f}};
    for (const Case& c : cases) {
        launcher_model_set_mouse_sensitivity(m.get(), c.in);
        launcher_model_set_gyro_sensitivity(m.get(), c.in);
        EXPECT_FLOAT_EQ(m->s.mouse_sensitivity, c.mouse);
        EXPECT_FLOAT_EQ(m->s.gyro_sensitivity, c.gyro);
    }
    // Any negative button is meant to be stored as -1, the value for unbound.
    launcher_model_set_mouse_bind(m.get(), 2, -7);
    EXPECT_EQ(m->s.mouse_bind[2], -1);
    launcher_model_set_mouse_bind(m.get(), 3, 4);
    launcher_model_set_mouse_bind(m.get(), 0, 4);
    EXPECT_EQ(m->s.mouse_bind[0], 4);

    // Bindings kept in the settings record.
    m->settings_bindings = true;
    m->assist_binding_count = 2;
    m->has_default_settings = true;
    m->default_settings.player_key_bind[1][3] = 44;
    m->default_assist_key_bind[1] = 58;
    // Counts from 0, so captures now write to the second player.
    m->cfg_player = 1;
    // Two assist bindings exist, 0 and 1, so 2 must arm nothing.
    launcher_model_begin_assist_capture(m.get(), 2, false);
    EXPECT_FALSE(m->capturing);
    launcher_model_begin_assist_capture(m.get(), 1, false);
    launcher_model_set_captured_key(m.get(), 9);
    EXPECT_EQ(m->s.assist_key_bind[1], 9);
    // A normal capture has to leave assist mode, or key 10 would go to the assist binding and not
    // to the player's input 3.
    launcher_model_begin_capture(m.get(), 3);
    EXPECT_FALSE(m->capture_assist);
    launcher_model_set_captured_key(m.get(), 10);
    EXPECT_EQ(m->s.player_key_bind[1][3], 10);
    launcher_model_reset_player_bindings(m.get(), 1);
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->s.player_key_bind[1][3], 44);
    EXPECT_EQ(m->s.assist_key_bind[1], 58);
}

// Auto-map asks for all 24 inputs in a fixed order and arms the next capture after each answer. A
// player is mapped by pad only if a GUID is known, since pad bindings are stored per GUID.
TEST(Sources, AutoMapAllWalksTheOrder) {
    struct Case {
        const char* what;
        int src;
        const char* guid;
        bool pad;
    } cases[] = {
        {"gamepad player with a GUID", 2, "g1", true},
        {"gamepad player without a GUID captures keys", 2, "", false},
        {"keyboard player", 1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsxModel m;
        m->cfg_player = 1;
        m->s.player_src[1] = c.src;
        std::strcpy(m->s.player_gamepad_guid[1], c.guid);
        launcher_model_begin_map_all(m.get());
        for (int step = 0; step < 24; step++) {
            ASSERT_TRUE(m->map_all_active);
            EXPECT_TRUE(m->capturing);
            EXPECT_EQ(m->capture_btn, kPsxGamepadBindOrder[step]);
            EXPECT_EQ(m->capture_pad, c.pad);
            // From the second step on, a pad run waits until the last button is released.
            // Otherwise one long press would answer the next inputs as well.
            EXPECT_EQ(m->map_all_wait_release, c.pad && step > 0);
            // Keys 4 to 27 are offered in turn. A keyboard run stores them, a pad run must ignore
            // them.
            launcher_model_set_captured_key(m.get(), 4 + step);
            launcher_model_map_all_advance(m.get());
        }
        EXPECT_FALSE(m->map_all_active || m->map_all_wait_release || m->capturing || m->capture_pad);
        EXPECT_EQ(m->map_all_step, 0);
        // The last step offers 4 + 23 = 27, which the keyboard runs store and the pad run leaves
        // at 0.
        EXPECT_EQ(m->s.player_key_bind[1][kPsxGamepadBindOrder[23]], c.pad ? 0 : 27);
    }
}

// ---- dispatch ----

struct Files {
    TempDir d;
    std::string cfg = d.file("config.ini"), kb = d.file("keybinds.ini"), pads = d.file("input.ini");
};

// A fake connected pad, so the dispatch can be tested without hardware. Fields not set here are
// zero, and long texts are cut to fit and stay terminated.
LauncherPad pad(uint32_t id, const char* name, const char* guid) {
    LauncherPad p{};
    p.id = id;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    return p;
}

// The load creates the missing files and fills the model's texts. The model arrays count players
// from 0, while the binds calls count from 1.
TEST(Dispatch, LoadFillsTheTexts) {
    Files f;
    PsxModel m(8);
    launcher_binds_load(m.get(), f.cfg.c_str(), f.kb.c_str());
    EXPECT_EQ(read_all(f.pads), read_all(kGolden + "/input.ini"));
    EXPECT_STREQ(m->binds[0][kCross], "X");
    EXPECT_STREQ(m->binds_alt[0][kCross], "(unbound)");
    EXPECT_STREQ(m->pad_binds[0][kCross], "a");
    // The model has eight players but the keyboard store five, so the seventh has no keys to show.
    // Pad texts are filled for all eight; input 9 is l2.
    EXPECT_STREQ(m->binds[6][kCross], "(unbound)");
    EXPECT_STREQ(m->pad_binds[7][9], "lefttrigger");
    // Player 7 exists in the model but not in the keyboard store, and 0 and 9 lie outside both.
    // None of the three calls may change a text or the file.
    launcher_binds_set_button(m.get(), 7, kCross, 4);
    launcher_binds_set_button(m.get(), 0, kCross, 4);
    launcher_binds_set_button(m.get(), 9, kCross, 4);
    EXPECT_STREQ(m->binds[6][kCross], "(unbound)");
    EXPECT_EQ(read_all(f.kb), read_all(kGolden + "/keybinds.ini"));
    // Player 1 is index 0. Key 4 is "A", which triangle held until now, so both texts have to be
    // refreshed, not just that of the edited input.
    launcher_binds_set_button_slot(m.get(), 1, kCross, 1, 4);
    EXPECT_STREQ(m->binds_alt[0][kCross], "A");
    EXPECT_STREQ(m->binds[0][kTriangle], "(unbound)");
}

// Sync runs against the list of polled pads and ties each gamepad player to one. The steps follow
// one controller as its reported name changes.
TEST(Dispatch, SyncTiesGamepadPlayersToPads) {
    Files f;
    PsxModel m;
    launcher_binds_load(m.get(), f.cfg.c_str(), f.kb.c_str());
    m->s.player_src[0] = m->s.player_src[1] = 2;
    LauncherPad one = pad(3, "Real Pad", "g1");
    // A single pad serves both gamepad players, since neither has a GUID yet.
    launcher_binds_sync_psx_pad_sources(m.get(), &one, 1);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], "g1");
    EXPECT_STREQ(m->s.player_gamepad_guid[1], "g1");
    EXPECT_EQ(m->player_pad_id[1], 3u);
    EXPECT_STREQ(m->player_pad_name[0], "Real Pad");
    // A controller whose SDL name changes is remembered under the new one.
    std::snprintf(one.name, sizeof one.name, "Renamed Pad");
    launcher_binds_sync_psx_pad_sources(m.get(), &one, 1);
    EXPECT_STREQ(m->player_pad_name[0], "Renamed Pad");
    EXPECT_TRUE(has_line(read_all(f.pads), "g1 = Renamed Pad"));
    // Unchanged name: the file is not written again.
    write_all(f.pads, read_all(f.pads) + "; mark\n");
    launcher_binds_sync_psx_pad_sources(m.get(), &one, 1);
    EXPECT_NE(read_all(f.pads).find("; mark"), std::string::npos);
    // "Gamepad" never replaces a shown name and is never stored.
    LauncherPad generic = pad(3, "Gamepad", "g1");
    launcher_binds_sync_psx_pad_sources(m.get(), &generic, 1);
    EXPECT_STREQ(m->player_pad_name[0], "Renamed Pad");
    EXPECT_FALSE(has_line(read_all(f.pads), "g1 = Gamepad"));
    // Not polled: id 0, the saved name.
    std::strcpy(m->player_pad_name[0], "Gamepad");
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_EQ(m->player_pad_id[0], 0u);
    EXPECT_STREQ(m->player_pad_name[0], "Renamed Pad");
    // The launch takes any non-empty polled name, "Gamepad" included.
    launcher_binds_prepare_psx_launch(m.get(), &generic, 1);
    EXPECT_TRUE(has_line(read_all(f.pads), "g1 = Gamepad"));
    EXPECT_STREQ(m->player_pad_name[1], "Gamepad");
}

// With no pad connected, a gamepad player is given a saved controller that no other player holds,
// so the bindings can still be edited.
TEST(Dispatch, NoPadTakesASavedController) {
    Files f;
    write_all(f.pads, "[mapping]\nls_up = lefty-\n[gamepads]\n030000005e040000 = Saved\nabc = \n");
    PsxModel m;
    launcher_binds_load(m.get(), f.cfg.c_str(), f.kb.c_str());
    m->s.player_src[1] = 2;
    // Player index 1 gets the first saved entry. Its id stays 0 because the pad is not connected.
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->s.player_gamepad_guid[1], "030000005e040000");
    EXPECT_EQ(m->player_pad_id[1], 0u);
    EXPECT_STREQ(m->player_pad_name[1], "Saved");
    m->s.player_src[0] = 2;
    // The first entry is now held by the other player, so this one gets "abc". That entry has no
    // name and a short GUID, hence the plain "Controller".
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], "abc");
    EXPECT_STREQ(m->player_pad_name[0], "Controller");
    // Nothing saved, nothing polled: no GUID.
    Files g;
    PsxModel n;
    launcher_binds_load(n.get(), g.cfg.c_str(), g.kb.c_str());
    n->s.player_src[1] = 2;
    launcher_binds_sync_psx_pad_sources(n.get(), nullptr, 0);
    EXPECT_STREQ(n->s.player_gamepad_guid[1], "");
}

TEST(Dispatch, CustomNamesPadBindsAndDelete) {
    Files f;
    PsxModel m;
    launcher_binds_load(m.get(), f.cfg.c_str(), f.kb.c_str());
    launcher_model_set_source(m.get(), 0, 2, 4, "SDL Pad", "g1");
    launcher_model_set_source(m.get(), 1, 2, 4, "SDL Pad", "g1");
    // Players count from 1 here, so this renames the pad of index 0. Index 1 uses the same GUID.
    launcher_binds_rename_psx_gamepad(m.get(), 1, "Mine");
    LauncherPad p = pad(4, "Other SDL Name", "g1");
    launcher_binds_sync_psx_pad_sources(m.get(), &p, 1);
    EXPECT_STREQ(m->player_pad_name[0], "Mine");
    // The call takes neither a path nor a model: it answers from the store that the last load
    // opened.
    EXPECT_EQ(launcher_binds_psx_name_is_custom("g1"), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);

    launcher_binds_set_pad_button(m.get(), 1, kCross, 1, 3, 0);
    EXPECT_STREQ(m->pad_binds[0][kCross], "y");
    // Set directly in the model, past the limit of 100, so that the save has to bring it back into
    // range.
    m->s.deadzone[0] = 140;
    launcher_binds_save_psx_gamepad(m.get(), 1);
    EXPECT_TRUE(has_line(device_section(read_all(f.pads), "g1"), "deadzone  = 100"));
    // A reset covers the pad and the keyboard bindings of the player.
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->pad_binds[0][kCross], "a");
    EXPECT_STREQ(m->binds[0][kCross], "X");

    // Without a GUID a pad bind changes nothing.
    const std::string before = read_all(f.pads);
    // Index 2 becomes a keyboard player without a GUID, which is player 3 in the call below.
    launcher_model_set_source(m.get(), 2, 1, 0, nullptr, nullptr);
    launcher_binds_set_pad_button(m.get(), 3, kCross, 1, 3, 0);
    EXPECT_EQ(read_all(f.pads), before);

    // Deleting goes by GUID and not by player: both players that used g1 fall back to the
    // keyboard, and no trace of g1 may stay in the file.
    launcher_binds_delete_psx_gamepad(m.get(), 2);
    EXPECT_EQ(m->s.player_src[0], 1);
    EXPECT_EQ(m->s.player_src[1], 1);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], "");
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
    EXPECT_EQ(read_all(f.pads).find("g1"), std::string::npos);
}

// The calls must return before they touch a file or the model, either with no model or with a
// model whose profile is another console's.
TEST(Dispatch, NullModelAndForeignProfileDoNothing) {
    Files f;
    launcher_binds_load(nullptr, f.cfg.c_str(), f.kb.c_str());
    launcher_binds_sync_psx_pad_sources(nullptr, nullptr, 0);
    launcher_binds_delete_psx_gamepad(nullptr, 1);
    launcher_binds_set_hotkey(nullptr, 0, SDLK_A, 0);
    PsxModel m;
    m->profile = &kSystemProfileSnes;
    m->s.player_src[0] = 2;
    LauncherPad p = pad(1, "Pad", "g1");
    launcher_binds_sync_psx_pad_sources(m.get(), &p, 1);
    launcher_binds_prepare_psx_launch(m.get(), &p, 1);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], "");
    // No input.ini may appear next to the paths that were passed with the null model.
    EXPECT_FALSE(std::filesystem::exists(f.pads));
}

}  // namespace
