// The launcher's C entry with link-time fakes of the window and the view
// loop: what reaches the host's records and buffers for each way a run ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <functional>
#include <string>

#include "brevian/launcher/launcher_backend.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/launcher_platform.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/launcher_theme/launcher_theme.h"

namespace {
// Runs the launcher's C entry with the platform and backend functions replaced at link time by
// fakes that share one record, g_fake. A test puts the answers into it (whether the window opens,
// which action ends the loop), calls the entry, and then checks the return code, the host's
// settings record, the output buffer and what the fakes noted. The view hook runs inside the faked
// loop and edits the model there, as the real pages would before the loop ends. The fixture resets
// g_fake in SetUp, so a test sets its answers after that.
struct Fakes {
    bool open_ok = true;
    std::string open_title;
    int open_w = 0, open_h = 0;
    int opens = 0, closes = 0, runs = 0;
    bool quit_sdl = true;
    std::string icon;
    LngAction action = LNG_ACTION_QUIT;
    std::function<void(LauncherModel*)> view;
    LauncherTheme theme{};
    std::string game_name;
};
Fakes g_fake;
}  // namespace

// The arguments are noted before the answer is given, so a test can check the requested size even
// when the open is made to fail.
bool launcher_platform_open(LauncherPlatform* p, const char* title, int w, int h) {
    *p = LauncherPlatform{};
    g_fake.opens++;
    // A std::string must not be built from a null pointer, so null is stored as the text "(null)",
    // which a test can also compare with.
    g_fake.open_title = title ? title : "(null)";
    g_fake.open_w = w;
    g_fake.open_h = h;
    return g_fake.open_ok;
}
void launcher_platform_set_icon(LauncherPlatform*, const char* path) { g_fake.icon = path ? path : "(null)"; }
void launcher_platform_close(LauncherPlatform*) { g_fake.closes++; }
void launcher_platform_set_quit_sdl(bool quit) { g_fake.quit_sdl = quit; }
void launcher_platform_refresh_metrics(LauncherPlatform*) {}
void launcher_platform_clear(LauncherPlatform*, float, float, float, float) {}
void launcher_platform_present(LauncherPlatform*) {}
bool launcher_platform_read_rgb(int, int, unsigned char*) { return false; }
bool launcher_backend_wants_window(void) { return true; }
// The theme and the game name are copied before the hook runs, so they show what the entry handed
// over and not what the hook made of it. The copies also outlive the model.
LngAction launcher_backend_run(LauncherPlatform*, LauncherModel* m, const LauncherTheme* th) {
    g_fake.runs++;
    g_fake.theme = *th;
    g_fake.game_name = m->game_name;
    // Calling an empty std::function throws, so a run without a hook skips it.
    if (g_fake.view) g_fake.view(m);
    return g_fake.action;
}

namespace {

class LauncherCall : public ::testing::Test {
protected:
    // The order matters: the record is filled, then given its known values, and only then copied
    // to before. Tests also call this directly to start a loop pass afresh.
    void SetUp() override {
        g_fake = Fakes{};
        std::memset(&io, 0x5A, sizeof io);  // every byte set: a stray write shows
        // Both values are ones that a commit changes: 0 comes back as 1 and -1 comes back as 0. A
        // record that still holds 0 and -1 was not committed.
        io.memcard_enabled[0] = 0;
        io.memcard_enabled[1] = -1;
        // The netplay record starts out non-zero so that its clearing by a launch can be seen.
        io.netplay_launch.enabled = 1;
        io.netplay_launch.session_id = 77;
        // Copied as bytes, padding included, because the tests compare the two records with
        // memcmp.
        std::memcpy(&before, &io, sizeof io);
        std::strcpy(out, "untouched");
        game = RecompLauncherCGameInfo{};
        game.name = "Game";
        game.platform = "PLAYSTATION";
        game.theme = "psx";
        game.window_icon_path = "/icons/game.png";
    }
    // A null buf selects out, whose size is the default length. A caller with its own buffer has
    // to pass that buffer's length too.
    int run(const char* initial_rom = "/discs/initial.cue", char* buf = nullptr, size_t len = sizeof(out)) {
        return recomp_launcher_run_window("Title", &io, &game, "/assets", initial_rom, buf ? buf : out, len);
    }

    RecompLauncherCSettings io;
    RecompLauncherCSettings before;
    RecompLauncherCGameInfo game;
    char out[64];
};

// A failed open answers 2. The loop is not entered, and close is not called for a window that did
// not open.
TEST_F(LauncherCall, WindowFailureTouchesNothing) {
    g_fake.open_ok = false;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(std::memcmp(&io, &before, sizeof io), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(g_fake.runs, 0);
    EXPECT_EQ(g_fake.closes, 0);
    EXPECT_EQ(g_fake.open_w, 1100);
    EXPECT_EQ(g_fake.open_h, 880);
}

TEST_F(LauncherCall, QuitAndOtherActionsDropEveryEdit) {
    // The hook and the counters stay in g_fake over the three passes. The cast value 9 has to end
    // like a quit: result 1 and nothing written.
    for (LngAction a : {LNG_ACTION_QUIT, LNG_ACTION_NONE, static_cast<LngAction>(9)}) {
        g_fake.action = a;
        // One edit for each way out of the model: the settings, the disc path and the path to
        // relaunch. None of them may reach the host.
        g_fake.view = [](LauncherModel* m) {
            m->s.volume = 3;
            std::strcpy(m->rom_full, "/picked.cue");
            std::strcpy(m->relaunch_exe, "/built/game");
        };
        std::strcpy(out, "untouched");
        EXPECT_EQ(run(), 1) << a;
        EXPECT_EQ(std::memcmp(&io, &before, sizeof io), 0) << a;
        EXPECT_STREQ(out, "untouched") << a;
        EXPECT_EQ(g_fake.closes, g_fake.runs) << "the window closes after every run";
        char exe[16] = "keep";
        // The hook did fill relaunch_exe, yet 0 comes back and the buffer keeps its text: the path
        // is kept for the relaunch action and not for these.
        EXPECT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 0);
        EXPECT_STREQ(exe, "keep");
    }
}

TEST_F(LauncherCall, LaunchCommitsTheModelAndNamesTheDiscToStart) {
    // The order of choice is the patched disc, then the picked one, then the initial one, and an
    // empty string if there is none. In the second row all three are given and /cache/patched.bin
    // wins.
    struct Case {
        const char* rom_full;
        const char* patched;
        const char* initial;
        const char* want;
    } cases[] = {
        {"/discs/picked.cue", "", "/discs/initial.cue", "/discs/picked.cue"},
        {"/discs/picked.cue", "/cache/patched.bin", "/discs/initial.cue", "/cache/patched.bin"},
        {"", "", "/discs/initial.cue", "/discs/initial.cue"},
        {"", "", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Without a fresh start the second pass would find the memory card and netplay values
        // already committed by the first, and the checks below would prove nothing.
        SetUp();
        g_fake.action = LNG_ACTION_LAUNCH;
        g_fake.view = [&c](LauncherModel* m) {
            std::strcpy(m->rom_full, c.rom_full);
            std::strcpy(m->rom_patch_prepared_path, c.patched);
            m->s.volume = 42;
        };
        EXPECT_EQ(run(c.initial), 0);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(io.volume, 42);
        // The starting values were 0 and -1, so both entries have changed.
        EXPECT_EQ(io.memcard_enabled[0], 1);
        EXPECT_EQ(io.memcard_enabled[1], 0);
        RecompLauncherCNetplayLaunch zero{};
        EXPECT_EQ(std::memcmp(&io.netplay_launch, &zero, sizeof zero), 0);
    }
}

TEST_F(LauncherCall, OutputBufferIsBoundedAndOptional) {
    g_fake.action = LNG_ACTION_LAUNCH;
    g_fake.view = [](LauncherModel* m) { std::strcpy(m->rom_full, "/discs/game.cue"); };
    // Five bytes hold four characters and the terminator, so "/discs/game.cue" is cut to "/dis".
    // The run still counts as a launch.
    char small[5] = "xxxx";
    EXPECT_EQ(run("/i.cue", small, sizeof small), 0);
    EXPECT_STREQ(small, "/dis");
    char none[4] = "abc";
    // With a length of 0 not even a terminator is written, and the result is still 0.
    EXPECT_EQ(run("/i.cue", none, 0), 0);
    EXPECT_STREQ(none, "abc");
    // A null buffer is accepted even with a length of 16, and so are null records and strings.
    EXPECT_EQ(recomp_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 16), 0);
}

TEST_F(LauncherCall, RelaunchKeepsTheExecutableUntilTheNextRun) {
    g_fake.action = LNG_ACTION_RELAUNCH;
    g_fake.view = [](LauncherModel* m) { std::strcpy(m->relaunch_exe, "/x/y"); };
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(io.memcard_enabled[1], 0) << "a relaunch commits the settings too";
    // Four bytes take "/x/" and the terminator. A cut path is still reported as 1, so the return
    // value does not tell the caller that the buffer was too short.
    char buf[4] = "";
    EXPECT_EQ(recomp_launcher_relaunch_exe(buf, 4), 1);
    EXPECT_STREQ(buf, "/x/");
    char full[16] = "";
    EXPECT_EQ(recomp_launcher_relaunch_exe(full, sizeof full), 1) << "it may be asked for again";
    EXPECT_STREQ(full, "/x/y");
    // A null buffer or a length of 0 gives 0 although a path is held at this point.
    EXPECT_EQ(recomp_launcher_relaunch_exe(nullptr, 16), 0);
    EXPECT_EQ(recomp_launcher_relaunch_exe(full, 0), 0);

    // A later run that ends in a plain launch drops the path held from the relaunch before it.
    g_fake.action = LNG_ACTION_LAUNCH;
    g_fake.view = nullptr;
    EXPECT_EQ(run(), 0);
    std::strcpy(full, "keep");
    EXPECT_EQ(recomp_launcher_relaunch_exe(full, sizeof full), 0);
    EXPECT_STREQ(full, "keep");

    // A relaunch without a path still answers 3; there is nothing to fetch.
    g_fake.action = LNG_ACTION_RELAUNCH;
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(recomp_launcher_relaunch_exe(full, sizeof full), 0);
}

TEST_F(LauncherCall, GameRecordPicksIconThemeAndTitle) {
    // The fake's default action is a quit, hence the result 1. What was opened and shown is
    // recorded all the same.
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(g_fake.open_title, "Title");
    EXPECT_EQ(g_fake.icon, "/icons/game.png");
    EXPECT_EQ(g_fake.game_name, "Game");
    LauncherTheme psx = launcher_theme_psx();
    EXPECT_EQ(std::memcmp(&g_fake.theme, &psx, sizeof psx), 0);

    // No game record: default icon, default theme, the built-in model.
    EXPECT_EQ(recomp_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(g_fake.open_title, "Launcher");
    EXPECT_EQ(g_fake.icon, "(null)");
    EXPECT_EQ(g_fake.game_name, "Unknown Game");
    LauncherTheme def = launcher_theme_default();
    EXPECT_EQ(std::memcmp(&g_fake.theme, &def, sizeof def), 0);
}

// A build job still running when the window closes is waited for: no host
// callback runs after the call returned.
std::atomic<bool> g_job_finished{false};
// Sleeps long enough for the hook to return and the loop to end while the job is still at work.
// The flag is set last, so seeing it true means the callback got to its end. It is atomic because
// the job has its own thread.
int slow_rebuild(const char*, char* out, size_t cap, char*, size_t, RecompLauncherCPrepareProgressFn, void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::snprintf(out, cap, "/x/game");
    g_job_finished = true;
    return 1;
}

TEST_F(LauncherCall, ReturnsOnlyAfterTheRunningJob) {
    game.setup_wizard_supported = 1;
    game.rebuild_with_progress = slow_rebuild;
    g_job_finished = false;
    g_fake.action = LNG_ACTION_QUIT;
    g_fake.view = [](LauncherModel* m) {
        launcher_model_start_rebuild(m);
        // Shows that the job really began; otherwise there would be nothing to wait for. A failed
        // ASSERT in a lambda leaves only the lambda, and the run goes on.
        ASSERT_TRUE(m->setup_preparing);
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Read straight after the call with no wait in the test itself, so it holds only if the entry
    // waited for the job.
    EXPECT_TRUE(g_job_finished);
    EXPECT_FALSE(lm_job_thread_alive());
    EXPECT_EQ(err, "[launcher] waiting for the build job to finish\n");
    EXPECT_EQ(g_fake.closes, 1);
}

// The switch is the inverse of the argument and reaches the platform at once, without a run. SetUp
// leaves quit_sdl true, so the first check needs a real change.
TEST_F(LauncherCall, PreserveSdlClearsThePlatformsQuitSwitch) {
    recomp_launcher_set_preserve_sdl(1);
    EXPECT_FALSE(g_fake.quit_sdl);
    recomp_launcher_set_preserve_sdl(0);
    EXPECT_TRUE(g_fake.quit_sdl);
}

}  // namespace
