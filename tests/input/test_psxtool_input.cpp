// psxtool input-files, keymap and pad-probe.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace fs = std::filesystem;

namespace {
class PsxtoolInput : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("brevian_psxtool_input_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string tool() { return PSXTOOL_PATH; }
    static std::string text(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static size_t count(const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
        return n;
    }
};
}  // namespace

TEST_F(PsxtoolInput, InputFilesAreCreatedOnceThenOnlyRead) {
    const std::string d = dir_.string() + "/";
    ToolRun r = run_tool(tool() + " input-files " + d);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[Keybinds] Wrote " + d + "keybinds.ini\n");
    const std::string kb = text(dir_ / "keybinds.ini"), in = text(dir_ / "input.ini");
    EXPECT_EQ(kb.rfind("# Brevian Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    for (int n = 1; n <= 5; n++) EXPECT_EQ(count(kb, "[player" + std::to_string(n) + "]\n"), 1u) << n;
    EXPECT_EQ(count(in, "\xE2\x88\x92"), 1u);
    EXPECT_EQ(count(in, "\nrs_right = rightx+\n"), 1u);

    r = run_tool(tool() + " input-files " + d);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[Keybinds] Loaded " + d + "keybinds.ini\n");
    EXPECT_EQ(text(dir_ / "keybinds.ini"), kb);
    EXPECT_EQ(text(dir_ / "input.ini"), in);
}

TEST_F(PsxtoolInput, KeymapLabelsAndMatches) {
    const fs::path cfg = dir_ / "config.ini";
    std::ofstream(cfg) << "[KEYMAP]\nTurbo = Shift+Tab, Tab\nFullscreen = None\n";
    struct Case {
        std::string args, out;
    } cases[] = {
        {"--label Fullscreen", "\n"},
        {"--match Turbo Ctrl+Tab", "no match\n"},
        {"--match Turbo Shift+Tab", "match\n"},
        {"--match Turbo Tab", "match\n"},
        {"--label SaveStateMenu", "F7\n"},
        {"--label turbo", "Shift+TAB\n"},
    };
    for (const Case& c : cases) {
        ToolRun r = run_tool(tool() + " keymap " + cfg.string() + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    EXPECT_EQ(run_tool(tool() + " keymap " + cfg.string() + " --label Jump").status, 2);
}

TEST_F(PsxtoolInput, PadProbeSamplesAVirtualGamepad) {
    ToolRun r = run_tool("SDL_VIDEO_DRIVER=dummy " + tool() + " pad-probe --virtual --press a --axis leftx=32767 --frames 2");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("brevian runtime: opened controller for slot: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nslot0_buttons=0xBFFF\nslot0_sticks=255,128,128,128\n"), std::string::npos) << r.out;

    // Digital: the left stick pushed right presses Right, and no sticks.
    r = run_tool(tool() + " pad-probe --virtual --digital --press a --axis leftx=32767");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nslot0_buttons=0xBFDF\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("slot0_sticks"), std::string::npos) << r.out;
}
