// The scripted launcher driver over a fake platform: no window, and the PNG
// shot replaced by a recorder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_debug.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_platform.h"

namespace {
// Feeds scripts to the launcher's debug driver through LNG_SCRIPT and steps it by hand, one call
// per frame, checking the model after each step. The replaced capture function adds its arguments
// to g_shots, which SetUp empties. A step runs at most one command, and the step after the last
// command asks the model to quit. No step does anything while the model already holds an action,
// so a test that goes on after a quit has to clear it.
struct Shot {
    std::string path;
    int w, h;
};
std::vector<Shot> g_shots;
}  // namespace

// Reports success without writing anything, so the path in a script need not be a usable one.
bool launcher_capture_png(const char* path, int w, int h) {
    g_shots.push_back({path, w, h});
    return true;
}

namespace {

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        g_shots.clear();
        launcher_model_init(m.get(), nullptr, nullptr, nullptr);
        // No window sets these sizes here; a shot is expected to be taken with exactly these
        // numbers.
        p.pixel_w = 1100;
        p.pixel_h = 880;
    }
    // The environment outlives the test, and a script left in it could be picked up by a later
    // one.
    void TearDown() override { unsetenv("LNG_SCRIPT"); }
    void load(const char* script) {
        setenv("LNG_SCRIPT", script, 1);
        // Variables are cached once read. Without the reset a second load in the same process
        // would get the earlier script.
        psx_env_reset_cache_for_tests();
        launcher_debug_init();
    }
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherPlatform p{};
};

TEST_F(Driver, OneCommandPerFrameThenQuit) {
    testing::internal::CaptureStderr();
    load("view:settings;wait:2;shot:F");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 3 commands\n");
    ASSERT_TRUE(launcher_debug_active());
    ASSERT_NE(m->view, LNG_VIEW_SETTINGS);
    // The state after each step. Three commands need six frames: one for each command, two for the
    // wait, and one that finds the script at its end.
    struct Frame {
        LngView view;
        size_t shots;
        LngAction action;
    } const frames[] = {
        {LNG_VIEW_SETTINGS, 0, LNG_ACTION_NONE},  // 1: the page switches
        {LNG_VIEW_SETTINGS, 0, LNG_ACTION_NONE},  // 2: the wait is set
        {LNG_VIEW_SETTINGS, 0, LNG_ACTION_NONE},  // 3: skipped
        {LNG_VIEW_SETTINGS, 0, LNG_ACTION_NONE},  // 4: skipped
        {LNG_VIEW_SETTINGS, 1, LNG_ACTION_NONE},  // 5: the shot
        {LNG_VIEW_SETTINGS, 1, LNG_ACTION_QUIT},  // 6: the script is used up
    };
    int n = 1;
    for (const Frame& f : frames) {
        launcher_debug_step(&p, m.get());
        EXPECT_EQ(m->view, f.view) << "frame " << n;
        EXPECT_EQ(g_shots.size(), f.shots) << "frame " << n;
        EXPECT_EQ(m->action, f.action) << "frame " << n;
        n++;
    }
    ASSERT_EQ(g_shots.size(), 1u);
    EXPECT_EQ(g_shots[0].path, "F");
    EXPECT_EQ(g_shots[0].w, 1100);
    EXPECT_EQ(g_shots[0].h, 880);
}

TEST_F(Driver, LoadingRules) {
    // Empty entries are not commands, and a script made only of them leaves the driver off.
    load(";;");
    EXPECT_FALSE(launcher_debug_active());
    load("  ;   ; quit");
    EXPECT_TRUE(launcher_debug_active());
    launcher_debug_step(&p, m.get());
    EXPECT_EQ(m->action, LNG_ACTION_QUIT) << "leading spaces are skipped";

    // 65 commands: the last one, a quit, is dropped.
    std::string s;
    // The driver keeps 64 commands. The quit is number 65, so step 64 must end without an action
    // and step 65 quits only because the script is over.
    for (int i = 0; i < 64; i++) s += "player:1;";
    s += "quit";
    testing::internal::CaptureStderr();
    load(s.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
    // The quit from the script before is still in the model and would block every step below.
    m->action = LNG_ACTION_NONE;
    for (int i = 0; i < 64; i++) launcher_debug_step(&p, m.get());
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    launcher_debug_step(&p, m.get());
    EXPECT_EQ(m->action, LNG_ACTION_QUIT) << "ended by the script's end, not by the dropped quit";
}

TEST_F(Driver, CommandTable) {
    struct Case {
        const char* cmd;
        // The player number is held within 0 to 7, so 12 gives 7 and -1 gives 0.
        int player;
        LngView view;
        // An empty string means the command must stay silent. That includes known commands with a
        // bad argument or an unavailable page, which change nothing, while an unknown command or
        // key is reported.
        const char* err;
    } const cases[] = {
        {"player:12", 7, LNG_VIEW_DASHBOARD, ""},
        {"player:-1", 0, LNG_VIEW_DASHBOARD, ""},
        {"player:3", 3, LNG_VIEW_DASHBOARD, ""},
        {"view:credits", 0, LNG_VIEW_CREDITS, ""},
        {"view:mods", 0, LNG_VIEW_DASHBOARD, ""},
        {"View:credits", 0, LNG_VIEW_DASHBOARD, "[dbg] unknown command: View:credits\n"},
        {"jump", 0, LNG_VIEW_DASHBOARD, "[dbg] unknown command: jump\n"},
        {"key:nosuchkey", 0, LNG_VIEW_DASHBOARD, "[dbg] unknown key: nosuchkey\n"},
        {"size:axb", 0, LNG_VIEW_DASHBOARD, ""},
        {"click:1", 0, LNG_VIEW_DASHBOARD, ""},
    };
    for (const Case& c : cases) {
        launcher_model_init(m.get(), nullptr, nullptr, nullptr);
        m->view = LNG_VIEW_DASHBOARD;
        m->cfg_player = 0;
        // Loading prints its own line with the number of commands, so it comes before the capture
        // starts.
        load(c.cmd);
        testing::internal::CaptureStderr();
        launcher_debug_step(&p, m.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.cmd;
        EXPECT_EQ(m->cfg_player, c.player) << c.cmd;
        EXPECT_EQ(m->view, c.view) << c.cmd;
        // The one command is used up, but the quit comes only with the next step.
        EXPECT_EQ(m->action, LNG_ACTION_NONE) << c.cmd;
    }
    // Nothing runs while the model holds an action.
    load("player:5");
    // Set after the load and before the step: the waiting player:5 must then leave both fields
    // alone.
    m->action = LNG_ACTION_LAUNCH;
    m->cfg_player = 0;
    launcher_debug_step(&p, m.get());
    EXPECT_EQ(m->cfg_player, 0);
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
}

}  // namespace
