// Selection editing: the version test, feature requirements, cascade and
// constraints, resources, and the removal of installed versions.
#include <gtest/gtest.h>

#include "brevian/mods/mod_packages.h"
#include "mods_tree.h"

using namespace BrevianV4;
using modtest::feature;
using modtest::ModsTree;

namespace {

TEST(ModSelection, VersionSatisfies) {
    struct Row {
        const char* actual;
        const char* requirement;
        bool ok;
    };
    // Without an operator the strings must be identical, so "1.2.00" and " 1.2.0" both fail
    // against 1.2.0. The two "^x" rows show that an operand which is no version matches nothing,
    // even when the actual version is the same "x".
    const Row rows[] = {
        {"1.2.0", "", true},        {"1.2.0", "*", true},       {"1.2.0", "**", false},     {"**", "**", true},
        {"1.2.0", ">=1.2.0", true}, {"1.3.0", ">=1.2.0", true}, {"1.1.9", ">=1.2.0", false}, {"1.2.0", ">1.2.0", false},
        {"1.2.1", ">1.2.0", true},  {"1.2.0", "<=1.2.0", true}, {"1.2.0", "<1.2.0", false}, {"1.9.0", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false}, {"1.1.0", "^1.2.0", false}, {"1.2.0", "^x", false},     {"x", "^x", false},
        {"1.2.0", "1.2.0", true},   {"1.2.0", "1.2.00", false}, {"1.2.0", " 1.2.0", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(version_satisfies(r.actual, r.requirement), r.ok) << r.actual << " against " << r.requirement;
}

// Feature a requires b with mode = p, c requires a, d (on by default)
// requires b, x and y require each other, n holds lo <= hi.
const std::string kEditing =
    feature("a") + feature("b") + feature("c") + feature("d", true) + feature("x") + feature("y") + feature("n", true) +
    "[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"r\"\n"
    "[[option.choice]]\nvalue = \"p\"\nlabel = \"P\"\n[[option.choice]]\nvalue = \"q\"\nlabel = \"Q\"\n"
    "[[option.choice]]\nvalue = \"r\"\nlabel = \"R\"\n\n"
    "[[option]]\nfeature = \"n\"\nid = \"lo\"\nlabel = \"Lo\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n\n"
    "[[option]]\nfeature = \"n\"\nid = \"hi\"\nlabel = \"Hi\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n\n"
    "[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\nrequires_option = \"mode\"\n"
    "requires_value = \"p\"\n\n"
    "[[constraint]]\nfeature = \"c\"\nkind = \"requires_feature\"\nrequires_feature = \"a\"\n\n"
    "[[constraint]]\nfeature = \"d\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n\n"
    "[[constraint]]\nfeature = \"x\"\nkind = \"requires_feature\"\nrequires_feature = \"y\"\n\n"
    "[[constraint]]\nfeature = \"y\"\nkind = \"requires_feature\"\nrequires_feature = \"x\"\n\n"
    "[[constraint]]\nfeature = \"n\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n\n"
    "[[resource]]\nfeature = \"a\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"folder\"\n\n"
    "[[resource]]\nfeature = \"a\"\nid = \"file\"\nlabel = \"File\"\n\n";

// One manager runs through the whole test, so each step starts from the state the previous one
// left; moving or dropping a step changes what the later expectations mean.
TEST(ModSelection, RequirementsSetRequiredValuesAndCascadeOff) {
    ModsTree t;
    t.pkg("e", "1.0.0", kEditing);
    ModPackageManager c = t.catalog();
    std::string error;
    // d is on by default but its requirement b is off: nothing the cascade
    // does not fix can be stored until b is on.
    EXPECT_FALSE(c.set_feature_enabled("e", "x", true, &error));
    // The edit was to x, yet the message names d: a feature edit is checked against the
    // constraints of the whole package, not just those of the edited feature.
    EXPECT_EQ(error, "e/d: requires b to be enabled");
    // The refused call would have switched on x and y; neither may remain behind as a half-applied
    // entry.
    EXPECT_TRUE(c.selections().at("e").features.empty());

    ASSERT_TRUE(c.set_feature_enabled("e", "b", true, &error)) << error;
    // q differs from both the default r and the required p, so a later p can only have come from
    // enabling a.
    ASSERT_TRUE(c.set_feature_option("e", "b", "mode", "q", &error)) << error;
    ASSERT_TRUE(c.set_feature_enabled("e", "a", true, &error)) << error;
    EXPECT_TRUE(c.feature_enabled("e", "b"));
    EXPECT_EQ(c.feature_option_value("e", "b", "mode"), "p");  // replaced the user's q
    // Enabling a again re-applies the required value.
    ASSERT_TRUE(c.set_feature_option("e", "b", "mode", "p", &error));
    ASSERT_TRUE(c.set_feature_enabled("e", "c", true, &error)) << error;
    // mode = q switches a off, and c, which requires a, in the same call.
    ASSERT_TRUE(c.set_feature_option("e", "b", "mode", "q", &error)) << error;
    EXPECT_FALSE(c.feature_enabled("e", "a"));
    EXPECT_FALSE(c.feature_enabled("e", "c"));
    // The cascade runs from a requirement to the features that depend on it. b owns the edited
    // option and depends on nothing, so it stays on.
    EXPECT_TRUE(c.feature_enabled("e", "b"));
    ASSERT_TRUE(c.set_feature_enabled("e", "a", true, &error)) << error;
    EXPECT_EQ(c.feature_option_value("e", "b", "mode"), "p");

    // Disabling b switches off d (on only by default) and a, for good.
    ASSERT_TRUE(c.set_feature_enabled("e", "b", false, &error)) << error;
    EXPECT_FALSE(c.feature_enabled("e", "d"));
    EXPECT_FALSE(c.feature_enabled("e", "a"));
    // The cascade stores an explicit off for d. Without that entry d would fall back to its
    // default and come on again as soon as b is enabled below.
    EXPECT_TRUE(c.selections().at("e").features.at("d").has_enabled);
    ASSERT_TRUE(c.set_feature_enabled("e", "b", true, &error)) << error;
    EXPECT_FALSE(c.feature_enabled("e", "d"));

    // A requirement cycle enables both without endless recursion.
    ASSERT_TRUE(c.set_feature_enabled("e", "x", true, &error)) << error;
    EXPECT_TRUE(c.feature_enabled("e", "x"));
    EXPECT_TRUE(c.feature_enabled("e", "y"));

    // The legacy feature of another package and unknown features.
    EXPECT_FALSE(c.set_feature_enabled("e", "legacy", true, &error));
    EXPECT_EQ(error, "unknown package feature");
    // The package-wide switch is refused for a package that declares features; LegacyEdits covers
    // the kind that accepts it.
    EXPECT_FALSE(c.set_enabled("e", true, &error));
    EXPECT_EQ(error, "feature-style packages must be enabled per feature");
}

TEST(ModSelection, RefusedEditLeavesTheSelectionIdentical) {
    ModsTree t;
    t.pkg("e", "1.0.0", kEditing);
    ModPackageManager c = t.catalog();
    std::string error;
    // b has to come first: d is on by default and requires it, so the edit of hi would otherwise
    // be refused because of d.
    ASSERT_TRUE(c.set_feature_enabled("e", "b", true, &error)) << error;
    ASSERT_TRUE(c.set_feature_option("e", "n", "hi", "7", &error)) << error;
    ASSERT_TRUE(c.save_state(&error)) << error;
    // The saved text is the baseline. Comparing whole files also catches stray entries that a
    // check of single values would miss.
    const std::string before = modtest::read_text(t.scratch / "state.toml");

    // 8 is inside the option's own range 0 to 9, so the refusal comes from the ordering
    // constraint: lo 8 would exceed hi 7.
    EXPECT_FALSE(c.set_feature_option("e", "n", "lo", "8", &error));
    // Just the "package/feature: " prefix is fixed here; the rest of the message may be reworded.
    EXPECT_EQ(error.rfind("e/n: ", 0), 0u) << error;
    EXPECT_FALSE(c.set_feature_option("e", "b", "mode", "z", &error));
    EXPECT_EQ(error, "invalid feature option value");
    EXPECT_FALSE(c.set_feature_option("e", "b", "none", "p", &error));
    EXPECT_EQ(error, "unknown feature option");
    // Saving again writes out the state in memory, so a change leaked by one of the three refused
    // edits would show up in the comparison.
    ASSERT_TRUE(c.save_state(&error)) << error;
    EXPECT_EQ(modtest::read_text(t.scratch / "state.toml"), before);

    // While n is off the same value is accepted, and is the value queried.
    ASSERT_TRUE(c.set_feature_enabled("e", "n", false, &error)) << error;
    ASSERT_TRUE(c.set_feature_option("e", "n", "lo", "8", &error)) << error;
    EXPECT_EQ(c.feature_option_value("e", "n", "lo"), "8");
    // A disabled feature may hold values that break its constraint, here lo 8 with hi 7. The check
    // then happens on enabling, which fails and leaves n off.
    EXPECT_FALSE(c.set_feature_enabled("e", "n", true, &error));
    EXPECT_EQ(error.rfind("e/n: ", 0), 0u) << error;
    EXPECT_FALSE(c.feature_enabled("e", "n"));
}

TEST(ModSelection, ResourcePathsFollowTheirFormat) {
    ModsTree t;
    t.pkg("e", "1.0.0", kEditing);
    const auto dir = t.scratch / "res";
    fs::create_directories(dir);
    const auto file = t.scratch.write("res.bin", "x");
    const auto missing = t.scratch / "none";
    fs::create_symlink(dir, t.scratch / "dirlink");
    ModPackageManager c = t.catalog();
    struct Row {
        const char* resource;
        fs::path path;
        const char* error;
    };
    // The resource "file" declares no format in its manifest and is treated as a regular file. An
    // empty error text marks a row that must succeed.
    const Row rows[] = {
        {"dir", dir, ""},
        {"dir", t.scratch / "dirlink", ""},
        {"dir", file, "selected resource path is not a directory"},
        {"dir", missing, "selected resource path is not a directory"},
        {"file", file, ""},
        {"file", dir, "selected resource path is not a file"},
        {"file", missing, "selected resource path is not a file"},
        {"file", fs::path(), "resource path is empty"},
        {"other", file, "unknown feature resource"},
    };
    for (const Row& r : rows) {
        std::string error;
        // These edits succeed although b is off and d's requirement is unmet, so storing a path is
        // not held back by feature constraints.
        const bool ok = c.set_feature_resource_path("e", "a", r.resource, r.path, &error);
        EXPECT_EQ(ok, !*r.error) << r.resource << " " << r.path;
        EXPECT_EQ(error, r.error) << r.resource << " " << r.path;
        if (ok) {
            // For the dirlink row this also shows that the path is kept as given, not resolved to
            // the folder it points to.
            EXPECT_EQ(c.feature_resource_path("e", "a", r.resource), r.path);
        }
    }
    // The feature's state is untouched, and queries create no entries.
    EXPECT_FALSE(c.feature_enabled("e", "a"));
    // An unknown package yields an empty string or a null pointer. A lookup that inserted missing
    // keys would leave a "zz" entry, which the count below would reveal.
    EXPECT_EQ(c.feature_option_value("zz", "a", "mode"), "");
    EXPECT_EQ(c.selected_feature("zz", "a"), nullptr);
    EXPECT_EQ(c.selections().count("zz"), 0u);
}

TEST(ModSelection, LegacyEdits) {
    ModsTree t;
    // The option names no feature and the manifest declares none; such a package is presented as
    // having one feature called "legacy".
    t.pkg("l", "1.0.0",
          "[[option]]\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n");
    ModPackageManager c = t.catalog();
    std::string error;
    EXPECT_FALSE(c.set_enabled("zz", true, &error));
    EXPECT_EQ(error, "package is not installed");
    ASSERT_TRUE(c.set_enabled("l", true, &error)) << error;
    EXPECT_TRUE(c.feature_enabled("l", "legacy"));
    EXPECT_FALSE(c.set_option("l", "speed", "10", &error));
    EXPECT_EQ(error, "invalid option value");
    EXPECT_FALSE(c.set_option("l", "none", "1", &error));
    EXPECT_EQ(error, "unknown package option");
    ASSERT_TRUE(c.set_option("l", "speed", "4", &error)) << error;
    // Values set through set_option can be read through the feature query under "legacy", but
    // writing through set_feature_option is refused below.
    EXPECT_EQ(c.feature_option_value("l", "legacy", "speed"), "4");
    EXPECT_FALSE(c.select_version("l", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_FALSE(c.set_feature_option("l", "legacy", "speed", "3", &error));
    EXPECT_EQ(error, "unknown feature option");
}

TEST(ModSelection, RemoveVersion) {
    ModsTree t;
    t.pkg("a", "1.4.0", feature("f", true));
    t.pkg("a", "2.0.0", feature("f", true));
    // f is on by default, so b counts as an active dependent of a without any selection being
    // made.
    t.pkg("b", "1.0.0", feature("f", true), "", "[[target]]\ngame_id = \"*\"\n\n[[dependency]]\nid = \"a\"\nversion = \">=1.0.0\"\n");
    t.pkg("s", "1.0.0", feature("f"));
    t.scratch.write("bundled/k/1.0.0/manifest.toml",
                    "format_version = 5\nid = \"k\"\nversion = \"1.0.0\"\nname = \"k\"\n\n[[target]]\ngame_id = \"*\"\n\n" +
                        feature("f"));
    ModPackageManager c = t.catalog();
    struct Row {
        const char* id;
        const char* version;
        const char* error;
    };
    // The order of checks matters: 9.0.0 satisfies b's >=1.0.0, so the dependency message wins
    // although that version does not exist. 2.0.0 is active without having been selected, being
    // the highest installed version.
    const Row rows[] = {
        {"a", "2.0.0", "cannot remove an active package version"},
        {"a", "1.4.0", "cannot remove a version required by b"},  // 2.0.0 would do, but this one is tested
        {"a", "9.0.0", "cannot remove a version required by b"},  // before not-installed
        {"zz", "1.0.0", "package version is not installed"},
        {"k", "1.0.0", "cannot remove a bundled package; it ships with the game"},
    };
    for (const Row& r : rows) {
        std::string error;
        EXPECT_FALSE(c.remove_version(r.id, r.version, &error)) << r.id << "@" << r.version;
        EXPECT_EQ(error, r.error) << r.id << "@" << r.version;
    }
    EXPECT_TRUE(fs::exists(t.scratch / "installed/a/1.4.0/manifest.toml"));

    // The last version of s goes with its id folder; nothing is left under .staging.
    std::string error;
    // f is off by default, so selecting the version does not make it active and the removal is
    // allowed.
    ASSERT_TRUE(c.select_version("s", "1.0.0", &error));
    ASSERT_TRUE(c.remove_version("s", "1.0.0", &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(c.packages().count("s"), 0u);
    EXPECT_FALSE(fs::exists(t.scratch / "installed/s"));
    EXPECT_TRUE(modtest::tree(t.scratch / ".staging").empty());
    // The selection outlives the removed version, so selected_package returns null even though an
    // entry exists; callers have to handle that case.
    EXPECT_EQ(c.selections().at("s").version, "1.0.0");
    EXPECT_EQ(c.selected_package("s"), nullptr);

    // b off: a 1.4.0 may go, a keeps 2.0.0.
    ASSERT_TRUE(c.set_feature_enabled("b", "f", false, &error)) << error;
    ASSERT_TRUE(c.remove_version("a", "1.4.0", &error)) << error;
    EXPECT_EQ(c.packages().at("a").size(), 1u);
    EXPECT_TRUE(fs::exists(t.scratch / "installed/a/2.0.0/manifest.toml"));
    EXPECT_FALSE(fs::exists(t.scratch / "installed/a/1.4.0"));
}

TEST(ModSelection, RemoveRefusesAFolderReachedThroughALink) {
    ModsTree t;
    ModsTree elsewhere;
    elsewhere.pkg("a", "1.0.0", feature("f"));
    fs::create_directories(t.scratch / "installed/a");
    // The id folder is real and just the version folder is a link into the second tree, which
    // holds the actual files.
    fs::create_directory_symlink(elsewhere.scratch / "installed/a/1.0.0", t.scratch / "installed/a/1.0.0");
    ModPackageManager c = t.catalog();
    // The catalog does list the linked package. Without this check, the refusal below could simply
    // mean that nothing was found.
    ASSERT_EQ(c.packages().count("a"), 1u);
    std::string error;
    EXPECT_FALSE(c.remove_version("a", "1.0.0", &error));
    EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
    EXPECT_EQ(c.packages().count("a"), 1u);
    // The files outside the tree must survive; a removal that followed the link would have deleted
    // them.
    EXPECT_TRUE(fs::exists(elsewhere.scratch / "installed/a/1.0.0/manifest.toml"));
}

}  // namespace
