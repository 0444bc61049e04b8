// psxtool mods: manifest, scan and install from the shell.
#include "brevian/mods/mod_packages.h"
#include "mods_fixture.h"
#include "mods_tree.h"
#include "tool_run.h"

using namespace modtest;

namespace {

// Runs one mods subcommand and returns its exit status and output. The arguments are pasted into a
// command line, so callers put single quotes around paths. Across these tests 0 is success, 1 a
// refused operation or unusable data, and 2 a malformed command.
ToolRun psxtool(const std::string& args) { return run_tool(std::string(PSXTOOL_PATH) + " mods " + args); }

}  // namespace

TEST(PsxtoolMods, Manifest) {
    Scratch s;
    const fs::path ok = s.write("p/manifest.toml", manifest(1, "", ""));
    ToolRun r = psxtool("manifest '" + ok.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok pk 1.0.0 features=1\n");
    // The first 18 characters are exactly "format_version = 1", so this swaps only the version
    // line. It relies on manifest() starting with that text.
    const fs::path bad = s.write("q/manifest.toml", manifest(1, "", "").replace(0, 18, "format_version = 7"));
    r = psxtool("manifest '" + bad.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "psxtool: " + bad.string() + ": unsupported format_version\n");
}

TEST(PsxtoolMods, Scan) {
    Scratch s;
    const auto text = [](const char* version) {
        return std::string("format_version = 1\nid = \"sample-pack\"\nversion = \"") + version +
               "\"\nname = \"S\"\n[[target]]\ngame_id = \"*\"\n";
    };
    s.write("mods/bundled/sample-pack/1.0.0/manifest.toml", text("1.0.0"));
    s.write("mods/installed/sample-pack/1.1.0/manifest.toml", text("1.1.0"));
    // The directory says 1.2.0 while the manifest says 1.2.1. A package like this is reported and
    // left out of the listing, yet the scan still exits with 0 and lists the others.
    s.write("mods/installed/sample-pack/1.2.0/manifest.toml", text("1.2.1"));
    ToolRun r = psxtool("scan --mods '" + (s / "mods").string() + "'");
    EXPECT_EQ(r.status, 0);
    // An installed package is marked as shadowing by id alone: 1.1.0 shadows the bundled 1.0.0
    // although the versions differ.
    EXPECT_EQ(r.out, "sample-pack 1.0.0 bundled shadows_bundled=0\nsample-pack 1.1.0 installed shadows_bundled=1\n"
                     "scan error: " + (s / "mods/installed/sample-pack/1.2.0/manifest.toml").string() +
                     ": package path does not match manifest id/version\n");
    // A plain file where the bundled directory belongs fails the whole scan, unlike one bad
    // package.
    s.write("broken/bundled", "x");
    r = psxtool("scan --mods '" + (s / "broken").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "psxtool: cannot scan packages: Not a directory\n");
}

TEST(PsxtoolMods, InstallTwice) {
    Scratch s;
    // The archive comes from a Python script; if that fails, the test stops here, as nothing below
    // could mean anything.
    ASSERT_EQ(std::system(("python3 '" + std::string(MAKE_ARCHIVES) + "' '" + s.dir().string() + "' good").c_str()), 0);
    const std::string archive = (s / "good.zip").string();
    const std::string args = "install '" + archive + "' --mods '" + (s / "mods").string() + "'";
    ToolRun r = psxtool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "installed sample-pack 1.0.0\n");
    r = psxtool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: package version is already installed\n");
    // A refused install must leave nothing behind in the staging directory.
    EXPECT_TRUE(fs::is_empty(s / "mods/.staging"));
    EXPECT_EQ(psxtool("install").status, 2);
}

namespace {

// One feature, on by default, with a two-byte guard and a one-byte field at offset 1. With the
// default of 9 the plan writes a single byte, 09, at 0x80010001.
const char* kSparse =
    "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n"
    "[[option]]\nfeature = \"f\"\nid = \"v\"\nlabel = \"V\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 9\n\n"
    "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"0102\"\n"
    "fields = [{ offset = 1, option = \"v\", encoding = \"u8\" }]\n";

}  // namespace

TEST(PsxtoolMods, Resolve) {
    ModsTree t;
    const std::string mods = " --mods '" + t.scratch.dir().string() + "' --game-id G";
    ToolRun r = psxtool("resolve" + mods);
    EXPECT_EQ(r.status, 0);
    // With no packages the plan still has a fingerprint. The same value returns below once the
    // only feature is disabled, so a package with nothing enabled adds nothing to the plan.
    EXPECT_EQ(r.out, "ok 21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b\n");

    t.pkg("p", "1.0.0", kSparse);
    r = psxtool("resolve" + mods + " --canonical");
    EXPECT_EQ(r.status, 0);
    // In the last line "owned=1=09" reads as offset 1 receiving byte 09; the guard keeps both
    // bytes, though only the second is written.
    const std::string text = "source_disc=\np@1.0.0\nfeature:f=enabled\nfeature:f:v=9\n"
                             "sparse_main_exe@80010000:guard=0102:owned=1=09,:p:f\n";
    EXPECT_EQ(r.out, text);
    r = psxtool("resolve" + mods + " --remove p@1.0.0");
    EXPECT_EQ(r.status, 0);
    // A refused edit is reported but does not change the exit status, and the plan is resolved
    // without it. The fingerprint is taken over the canonical text, so expected values can be
    // computed from that text.
    EXPECT_EQ(r.out, "edit --remove p@1.0.0: cannot remove an active package version\nok " +
                         BrevianV4::fingerprint_text(text) + "\np@1.0.0\nsparse_main_exe@80010000:guard=0102:owned=1=09,:p:f\n");
    // Edits run in order; 2 over the guard's own 02 at offset 1 gives no write.
    r = psxtool("resolve" + mods + " --set p/f/v=300 --set p/f/v=2 --canonical");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "edit --set p/f/v=300: invalid feature option value\nedit --set p/f/v=2: ok\n"
                     "source_disc=\np@1.0.0\nfeature:f=enabled\nfeature:f:v=2\n");
    // Three edits, two of them refused: the valid disable still takes effect, and "--enable p"
    // fails for want of a feature part.
    r = psxtool("resolve" + mods + " --disable p/f --select p@2.0.0 --enable p");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "edit --disable p/f: ok\nedit --select p@2.0.0: package version is not installed\n"
                     "edit --enable p: expected PACKAGE/FEATURE\nok 21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b\n");

    t.pkg("q", "1.0.0", "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n", "conflicts = [\"p\"]");
    r = psxtool("resolve" + mods);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: q conflicts with p\n");

    // The manifest for q is replaced by one with no conflict entry, so the packages now meet only
    // through their bytes. Replacing 0102 with 0103 changes just the second byte, the one p/f
    // writes, so the reported range is 0x80010001 up to but not including 0x80010002.
    t.pkg("q", "1.0.0",
          "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n\n"
          "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"0102\"\nreplace = \"0103\"\n");
    r = psxtool("resolve" + mods);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: q/g collides at main_exe:0x80010001-0x80010002 with p/f\n"
                     "diagnostic: main_exe:0x80010001-0x80010002 q/g p/f\n");
    // Leaving out --game-id is a usage error.
    EXPECT_EQ(psxtool("resolve --mods x").status, 2);
}

// Each step reports on its own line and the first refusal ends the run with 1. Status 2 covers a
// step short of an argument, an unknown word, no steps at all and a missing --mods.
TEST(PsxtoolMods, StepsRunInOrderAndStopAtTheFirstRefusal) {
    ModsTree t;
    t.pkg("p", "1.0.0", kSparse);
    // Two versions are installed so that select has a real choice to make.
    t.pkg("p", "2.0.0", kSparse);
    const std::string mods = "--mods '" + t.scratch.dir().string() + "' ";
    struct Row {
        std::string args;
        int status;
        std::string out;
    };
    const Row rows[] = {
        // Options stand anywhere among the steps.
        {"select p 1.0.0 " + mods + "set p f v 7 disable p f list", 0,
         "ok select\nok set\nok disable\npackage p 1.0.0 enabled=0\nfeature p/f enabled=0\n"},
        // The refusal ends the run: the list after it never runs.
        {mods + "enable p f select p 9.9.9 list", 1, "ok enable\nerror: package version is not installed\n"},
        {mods + "set p f v 300", 1, "error: invalid feature option value\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const ToolRun r = psxtool(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
    }
    // state.toml is written by a commit only, whose line names the plan.
    EXPECT_FALSE(fs::exists(t.scratch / "state.toml"));
    // rfind with position 0 matches only at the very start, so this is a prefix test; the rest of
    // the line varies with the plan.
    EXPECT_EQ(psxtool(mods + "commit").out.rfind("committed ", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(t.scratch / "state.toml"));
    // A state.toml that cannot be read commits nothing, and says so.
    fs::remove(t.scratch / "state.toml");
    // A directory of that name exists but cannot be read as a file, which forces the read failure
    // without touching permissions.
    fs::create_directory(t.scratch / "state.toml");
    const ToolRun unreadable = psxtool(mods + "commit");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.out.find("error: mods unavailable: "), std::string::npos) << unreadable.out;
    EXPECT_EQ(unreadable.out.find("committed"), std::string::npos) << unreadable.out;
    fs::remove(t.scratch / "state.toml");
    // Malformed step lists are refused before anything runs.
    for (const std::string& bad : {mods + "enable p", mods + "frobnicate", mods, std::string("enable p f")})
        EXPECT_EQ(psxtool(bad).status, 2) << bad;
}
