// psxtool mods: manifest, scan and install from the shell.
#include "mods_fixture.h"
#include "tool_run.h"

using namespace modtest;

namespace {

ToolRun psxtool(const std::string& args) { return run_tool(std::string(PSXTOOL_PATH) + " mods " + args); }

}  // namespace

TEST(PsxtoolMods, Manifest) {
    Scratch s;
    const fs::path ok = s.write("p/manifest.toml", manifest(1, "", ""));
    ToolRun r = psxtool("manifest '" + ok.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok pk 1.0.0 features=1\n");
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
    s.write("mods/installed/sample-pack/1.2.0/manifest.toml", text("1.2.1"));
    ToolRun r = psxtool("scan --mods '" + (s / "mods").string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sample-pack 1.0.0 bundled shadows_bundled=0\nsample-pack 1.1.0 installed shadows_bundled=1\n"
                     "scan error: " + (s / "mods/installed/sample-pack/1.2.0/manifest.toml").string() +
                     ": package path does not match manifest id/version\n");
    s.write("broken/bundled", "x");
    r = psxtool("scan --mods '" + (s / "broken").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "psxtool: cannot scan packages: Not a directory\n");
}

TEST(PsxtoolMods, InstallTwice) {
    Scratch s;
    ASSERT_EQ(std::system(("python3 '" + std::string(MAKE_ARCHIVES) + "' '" + s.dir().string() + "' good").c_str()), 0);
    const std::string archive = (s / "good.zip").string();
    const std::string args = "install '" + archive + "' --mods '" + (s / "mods").string() + "'";
    ToolRun r = psxtool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "installed sample-pack 1.0.0\n");
    r = psxtool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "psxtool: " + archive + ": package version is already installed\n");
    EXPECT_TRUE(fs::is_empty(s / "mods/.staging"));
    EXPECT_EQ(psxtool("install").status, 2);
}
