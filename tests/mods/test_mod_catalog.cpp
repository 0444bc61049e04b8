// The catalog over temporary mods folders, the legacy move, and state.toml.
#include "mods_fixture.h"

using namespace modtest;
using namespace BrevianV4;

namespace {

// A format 1 manifest without features, which the tests edit as text. Its first 18 characters are
// exactly "format_version = 1", so substr(18) leaves everything after the number. The text ends in
// a newline, so a caller can append lines, and top-level keys can go in front because they then
// still precede [[target]].
std::string legacy(const std::string& id, const std::string& version) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n";
}

// SaveStateGolden depends on the two features differing: hud is on by default, while off sets no
// default. Having features is also what makes the package a non-legacy one there.
std::string featured(const std::string& id, const std::string& version) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hud\"\nname = \"H\"\ndefault_enabled = true\n"
           "[[feature]]\nid = \"off\"\nname = \"O\"\n";
}

// The folder names come from id and version, not from text, so a test can make the path and the
// manifest disagree.
void put(const Scratch& s, const std::string& where, const std::string& id, const std::string& version,
         const std::string& text) {
    s.write("mods/" + where + "/" + id + "/" + version + "/manifest.toml", text);
}

}  // namespace

// A missing folder counts as an empty catalog and an empty state. The mods folder is not created
// here, yet both calls must succeed without recording a scan error.
TEST(ModCatalog, NoModsFolder) {
    Scratch s;
    ModPackageManager m(s / "mods");
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.load_state(&error)) << error;
    EXPECT_TRUE(m.packages().empty());
    EXPECT_TRUE(m.scan_errors().empty());
    EXPECT_TRUE(m.selections().empty());
}

// One scan over good, bad and stray entries. A bad package costs its own version and one line in
// scan_errors(), while scan() still returns true.
TEST(ModCatalog, ScanRules) {
    Scratch s;
    // The same id and version in both roots must merge into a single entry, with the installed
    // copy winning.
    put(s, "bundled", "sample-pack", "1.0.0", legacy("sample-pack", "1.0.0"));
    put(s, "installed", "sample-pack", "1.0.0", legacy("sample-pack", "1.0.0"));
    put(s, "bundled", "other", "1.0.0", legacy("other", "1.0.0"));
    put(s, "installed", "other", "2.0.0", legacy("other", "2.0.0"));
    // The folder says 1.0.0 and the manifest 1.0.1, so the version is refused instead of being
    // listed under either number.
    put(s, "installed", "wrong", "1.0.0", legacy("wrong", "1.0.1"));
    // Swaps the leading "format_version = 1" for format 0 and keeps the rest of the manifest
    // valid, so the format number is the one thing wrong.
    put(s, "installed", "broken", "1.0.0", "format_version = 0" + legacy("broken", "1.0.0").substr(18));
    // A version folder without a manifest is skipped silently: it adds neither a package nor an
    // error, just like the loose files below.
    fs::create_directories(s / "mods/installed/empty/1.0.0");
    s.write("mods/installed/loose.txt", "x");
    s.write("mods/installed/other/loose.txt", "x");
    ModPackageManager m(s / "mods");
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    const auto& p = m.packages();
    ASSERT_EQ(p.count("sample-pack"), 1u);
    ASSERT_EQ(p.at("sample-pack").size(), 1u);
    EXPECT_EQ(p.at("sample-pack").at("1.0.0").origin, ModPackageOrigin::Installed);
    EXPECT_TRUE(p.at("sample-pack").at("1.0.0").shadows_bundled);
    ASSERT_EQ(p.at("other").size(), 2u);
    EXPECT_EQ(p.at("other").at("1.0.0").origin, ModPackageOrigin::Bundled);
    EXPECT_FALSE(p.at("other").at("1.0.0").shadows_bundled);
    // The flag goes by package id, not by version: installed 2.0.0 carries it although the bundled
    // copy is 1.0.0.
    EXPECT_TRUE(p.at("other").at("2.0.0").shadows_bundled);
    EXPECT_EQ(p.count("wrong"), 0u);
    EXPECT_EQ(p.count("empty"), 0u);
    // Exactly two errors also proves that the empty folder and the loose files were not reported.
    // The indexes below rely on broken coming before wrong.
    ASSERT_EQ(m.scan_errors().size(), 2u);
    const std::string broken = (s / "mods/installed/broken/1.0.0/manifest.toml").string();
    EXPECT_EQ(m.scan_errors()[0], broken + ": unsupported format_version");
    EXPECT_EQ(m.scan_errors()[1],
              (s / "mods/installed/wrong/1.0.0/manifest.toml").string() + ": package path does not match manifest id/version");
}

// Unlike a bad manifest, a package root that cannot be listed fails the whole scan. The valid
// installed package must not appear either, so callers don't get half a catalog.
TEST(ModCatalog, AFileNamedBundledStopsTheScan) {
    Scratch s;
    s.write("mods/bundled", "not a folder");
    put(s, "installed", "sample-pack", "1.0.0", legacy("sample-pack", "1.0.0"));
    ModPackageManager m(s / "mods");
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    EXPECT_TRUE(m.packages().empty());
}

// An empty version in the selection means the newest one, and a filled one is an exact pin.
TEST(ModCatalog, FindSelected) {
    Scratch s;
    put(s, "installed", "p", "1.9.0", legacy("p", "1.9.0"));
    put(s, "installed", "p", "1.10.0", legacy("p", "1.10.0"));
    ModPackageManager m(s / "mods");
    ASSERT_TRUE(m.scan(nullptr));
    ModSelection sel;
    const ModPackage* got = find_selected(m.packages(), "p", sel);
    ASSERT_NE(got, nullptr);
    // Versions compare by number: 10 is above 9 in the middle part, whereas comparing text would
    // put "1.9.0" last and pick it.
    EXPECT_EQ(got->version, "1.10.0");
    sel.version = "1.9.0";
    EXPECT_EQ(find_selected(m.packages(), "p", sel)->version, "1.9.0");
    // A pinned version that is absent gives null and does not fall back to 1.9.0 or 1.10.0, so
    // callers must check the result.
    sel.version = "1.2.0";
    EXPECT_EQ(find_selected(m.packages(), "p", sel), nullptr);
    EXPECT_EQ(find_selected(m.packages(), "q", ModSelection()), nullptr);
}

TEST(ModCatalog, DeveloperChannelHidden) {
    Scratch s;
    // Here the channel is a top-level key and covers the whole package. In the mixed package below
    // it sits on feature b alone.
    put(s, "installed", "dev", "1.0.0", "channel = \"developer\"\n" + legacy("dev", "1.0.0"));
    put(s, "installed", "mixed", "1.0.0",
        "format_version = 6\nid = \"mixed\"\nversion = \"1.0.0\"\nname = \"M\"\n[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\nchannel = \"developer\"\n"
        "[[option]]\nfeature = \"b\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n");
    ModPackageManager m(s / "mods");
    ASSERT_TRUE(m.scan(nullptr));
    EXPECT_EQ(m.packages().size(), 2u);
    // The scan after this call applies the new setting; before it, both packages were listed by
    // default.
    m.set_developer_channel_visible(false);
    ASSERT_TRUE(m.scan(nullptr));
    ASSERT_EQ(m.packages().size(), 1u);
    const ModPackage& mixed = m.packages().at("mixed").at("1.0.0");
    // Hiding works per feature: mixed stays with feature a, and option o leaves together with b,
    // the feature it belongs to. Otherwise an option would point at a feature that is not in the
    // record.
    ASSERT_EQ(mixed.features.size(), 1u);
    EXPECT_EQ(mixed.features[0].id, "a");
    EXPECT_TRUE(mixed.options.empty());
    // Hidden packages are left out quietly, not reported as errors.
    EXPECT_TRUE(m.scan_errors().empty());
}

// scan() itself moves mods/packages into mods/installed before the catalog is read, so x is
// already listed as installed after one call.
TEST(ModCatalog, LegacyMigration) {
    Scratch s;
    put(s, "packages", "x", "1.0.0", legacy("x", "1.0.0"));
    s.write("mods/packages/x/1.0.0/data/a.bin", "payload");
    // The target is relative to the link's own folder, so the link still resolves after the
    // version folder moves.
    fs::create_symlink("data/a.bin", s / "mods/packages/x/1.0.0/link.bin");
    // The bundled root already has y 1.0.0, so this copy is dropped instead of moved, even though
    // its text differs by the added line.
    put(s, "packages", "y", "1.0.0", legacy("y", "1.0.0") + "# legacy copy\n");
    put(s, "bundled", "y", "1.0.0", legacy("y", "1.0.0"));
    s.write("mods/packages/loose.txt", "x");
    ModPackageManager m(s / "mods");
    ASSERT_TRUE(m.scan(nullptr));
    // The old root goes completely, including loose.txt, which belongs to no package.
    EXPECT_FALSE(fs::exists(s / "mods/packages"));
    EXPECT_EQ(read_text(s / "mods/installed/x/1.0.0/data/a.bin"), "payload");
    // The link is moved as a link.
    EXPECT_TRUE(fs::is_symlink(s / "mods/installed/x/1.0.0/link.bin"));
    EXPECT_FALSE(fs::exists(s / "mods/installed/y"));
    EXPECT_EQ(m.packages().at("x").at("1.0.0").origin, ModPackageOrigin::Installed);
    EXPECT_TRUE(m.scan_errors().empty());

    // A version that cannot be moved: the old catalog stays and says so.
    Scratch t;
    put(t, "packages", "z", "1.0.0", legacy("z", "1.0.0"));
    // With a regular file at installed/z, the folder installed/z/1.0.0 cannot be created, which
    // forces the move to fail.
    t.write("mods/installed/z", "a file where the package folder belongs");
    ModPackageManager n(t / "mods");
    // A failed move is a scan error and not a failed scan, so the rest of the catalog remains
    // usable.
    ASSERT_TRUE(n.scan(nullptr));
    ASSERT_EQ(n.scan_errors().size(), 1u);
    EXPECT_EQ(n.scan_errors()[0], (t / "mods/packages").string() + ": could not migrate 1 package version(s) to " +
                                      (t / "mods/installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(t / "mods/packages/z/1.0.0/manifest.toml"));
}

TEST(ModCatalog, LoadStateRules) {
    Scratch s;
    // Each call uses a new manager, so the selections come from this text alone, and no scan is
    // needed to load them. They are returned even on failure, which lets a test see what was kept.
    const auto load = [&](const std::string& text, std::string* error) {
        s.write("mods/state.toml", text);
        ModPackageManager m(s / "mods");
        const bool ok = m.load_state(error);
        return std::make_pair(ok, m.selections());
    };
    const std::string path = (s / "mods/state.toml").string();
    std::string error;
    EXPECT_FALSE(load("format_version = 3\n", &error).first);
    EXPECT_EQ(error, path + ": unsupported state format_version");

    // Option values are kept as strings whatever their TOML type: the integer 2 becomes "2" and
    // true becomes "true".
    auto r = load("format_version = 2\n[[package]]\nid = \"a\"\nversion = \"1.0.0\"\nenabled = true\n"
                  "[package.values]\nn = 2\nb = true\ns = \"x\"\nneg = -5\n",
                  &error);
    ASSERT_TRUE(r.first) << error;
    EXPECT_TRUE(r.second.at("a").enabled);
    EXPECT_EQ(r.second.at("a").version, "1.0.0");
    EXPECT_EQ(r.second.at("a").values,
              (std::map<std::string, std::string>{{"n", "2"}, {"b", "true"}, {"s", "x"}, {"neg", "-5"}}));

    // Strings, integers and booleans are accepted as values, but a float is refused and fails the
    // load.
    r = load("format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nf = 1.5\n", &error);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(error, path + ": state option values must be scalar");

    // Rows before the failing one stay.
    r = load("format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"Bad\"\n", &error);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(error, path + ": invalid state package id");
    EXPECT_EQ(r.second.count("a"), 1u);

    // Format 1 ignores feature rows; format 2 needs their enabled key.
    r = load("format_version = 1\n[[package]]\nid = \"a\"\nenabled = \"yes\"\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", &error);
    // In format 1, enabled = "yes" is no error: a value that is not a boolean reads as false.
    ASSERT_TRUE(r.first) << error;
    EXPECT_FALSE(r.second.at("a").enabled);
    EXPECT_TRUE(r.second.at("a").features.empty());
    r = load("format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", &error);
    EXPECT_FALSE(r.first);
    // Just the path prefix is checked, leaving the wording after it open.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u);

    // Resource ids and feature ids are refused with a capital letter, as package ids are: Rom
    // here, and F in the last case.
    r = load("format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nRom = \"x\"\n", &error);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(error, path + ": invalid state feature resource id");
    // Resource paths are not converted as option values are, so the integer 1 is an error and does
    // not become "1".
    r = load("format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nrom = 1\n", &error);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(error, path + ": state feature resource paths must be strings");
    r = load("format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n", &error);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(error, path + ": invalid state feature identity");
}

// Compares the written file byte for byte, then loads it again. The scan has to come first,
// because what is written for a package depends on whether the catalog holds it and whether it has
// features.
TEST(ModCatalog, SaveStateGolden) {
    Scratch s;
    put(s, "installed", "legacy-pack", "1.0.0", legacy("legacy-pack", "1.0.0"));
    put(s, "installed", "feat", "2.0.0", featured("feat", "2.0.0"));
    ModPackageManager m(s / "mods");
    ASSERT_TRUE(m.scan(nullptr));
    ModSelectionMap sel;
    sel["legacy-pack"].enabled = true;
    sel["legacy-pack"].values = {{"mode.fast", "on"}, {"speed", "3"}};
    sel["feat"].version = "2.0.0";
    sel["feat"].enabled = true;                  // not a legacy package: not written
    sel["feat"].values = {{"ignored", "1"}};
    sel["feat"].features["hud"].has_enabled = false;  // the manifest's default: true
    sel["feat"].features["off"].enabled = true;
    sel["feat"].features["off"].has_enabled = true;
    sel["feat"].features["off"].values = {{"level", "2"}};
    sel["feat"].features["off"].resources = {{"rom", "/tmp/a \"b\"\\c\nd\x01"}};
    sel["gone"].enabled = true;  // not in the catalog: id and version only
    sel["gone"].version = "0.1.0";
    sel["gone"].features["x"].enabled = true;  // has_enabled false, package absent: stored value
    m.set_selections(sel);
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Package rows come first, then feature rows, both ordered by id and not by insertion. An
    // empty version is left out, as for legacy-pack, and a key with a dot is quoted while speed
    // stays bare.
    const std::string golden =
        "format_version = 2\n"
        "\n[[package]]\nid = \"feat\"\nversion = \"2.0.0\"\n"
        "\n[[package]]\nid = \"gone\"\nversion = \"0.1.0\"\n"
        "\n[[package]]\nid = \"legacy-pack\"\nenabled = true\n[package.values]\n\"mode.fast\" = \"on\"\nspeed = \"3\"\n"
        "\n[[feature]]\npackage_id = \"feat\"\nid = \"hud\"\nenabled = true\n"
        "\n[[feature]]\npackage_id = \"feat\"\nid = \"off\"\nenabled = true\n[feature.values]\nlevel = \"2\"\n"
        "[feature.resources]\nrom = \"/tmp/a \\\"b\\\"\\\\c\\nd\\u0001\"\n"
        "\n[[feature]]\npackage_id = \"gone\"\nid = \"x\"\nenabled = true\n";
    EXPECT_EQ(read_text(s / "mods/state.toml"), golden);
    // The exact listing also shows that saving leaves no temporary file beside state.toml.
    EXPECT_EQ(tree(s / "mods"), (std::vector<std::string>{"installed", "installed/feat", "installed/feat/2.0.0",
                                                          "installed/feat/2.0.0/manifest.toml", "installed/legacy-pack",
                                                          "installed/legacy-pack/1.0.0",
                                                          "installed/legacy-pack/1.0.0/manifest.toml", "state.toml"}));

    // What was written reads back as the same selections.
    ModPackageManager back(s / "mods");
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.selections().at("legacy-pack").values, sel["legacy-pack"].values);
    EXPECT_EQ(back.selections().at("feat").features.at("off").resources, sel["feat"].features["off"].resources);
    // The default was written out as enabled = true, so it returns as an explicit choice:
    // has_enabled was false before the save and is true now.
    EXPECT_TRUE(back.selections().at("feat").features.at("hud").enabled);
    EXPECT_TRUE(back.selections().at("feat").features.at("hud").has_enabled);
    // The flag was true in memory but is not written for a package outside the catalog, so it
    // reads back as false.
    EXPECT_FALSE(back.selections().at("gone").enabled);
}

TEST(ModCatalog, SaveStateFailures) {
    Scratch s;
    ModSelectionMap sel;
    sel["a"].version = "1.0.0";
    std::string error;
    // A regular file in the middle of the path makes creating file/mods impossible.
    s.write("file", "x");
    ModPackageManager under_file(s / "file/mods");
    under_file.set_selections(sel);
    EXPECT_FALSE(under_file.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
    // A folder where the state belongs is refused and left as it is.
    s.write("mods/state.toml/keep", "x");
    ModPackageManager m(s / "mods");
    m.set_selections(sel);
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error, "cannot write " + (s / "mods/state.toml").string() + ": Is a directory");
    // The folder keeps its content, and the failed save leaves no temporary file next to it.
    EXPECT_EQ(tree(s / "mods"), (std::vector<std::string>{"state.toml", "state.toml/keep"}));
}
