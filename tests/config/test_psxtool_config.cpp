// psxtool config FILE: the record dump with the hash line, or the loader's
// message and exit code 1.
#include "config_fixture.h"
#include "tool_run.h"

using namespace cfgtest;

namespace {

ToolRun psxtool(const fs::path& profile) {
    return run_tool(std::string(PSXTOOL_PATH) + " config '" + profile.string() + "'");
}

}  // namespace

TEST(PsxtoolConfig, DumpsTheRecordAndTheHash) {
    Scratch s;
    const fs::path p = s.write("game.toml", std::string(kBase) +
                                                "mod_function_entry_funcs = [\"0x80030000\", \"0x80030000\"]\n"
                                                "[widescreen.cull]\nscreen_w_imms = []\nscreen_h_imms = []\n");
    const ToolRun r = psxtool(p);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("config_path=" + p.string() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nmod_function_entry_funcs=0x80030000,0x80030000\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nload_address=0x80010000\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nruntime.audio_buffer_ms=180\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nws_bg2d_packet_cap=1000\n"), std::string::npos);
    const std::string last = "overlay_codegen_config_hash=0xBDD3C64E\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

TEST(PsxtoolConfig, RefusalPrintsTheMessage) {
    Scratch s;
    const fs::path p = s.write("game.toml", std::string(kBase) + "discovery = \"fast\"\n");
    const ToolRun r = psxtool(p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "psxtool: " + p.string() + ": [recompiler].discovery must be 'whole-image' or 'reachable'\n");
    const ToolRun missing = psxtool(s.dir() / "none.toml");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "psxtool: game config not found: " + (s.dir() / "none.toml").string() + "\n");
}
