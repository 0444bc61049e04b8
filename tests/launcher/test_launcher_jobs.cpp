// The background build jobs with fake host callbacks on the real worker
// thread: progress hand-over, results and their texts, the chained rebuild
// and relaunch, refused starts, and the launcher's entry waiting for a job.
// Also run under ThreadSanitizer (scripts/test.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/recomp_launcher.h"
#include "scratch_dir.h"
#include "time_scale.h"

namespace {

// Owns a LauncherModel on the heap and forwards -> to it, so tests can write m->field and pass
// m.get() to the launcher's functions. The model is freed when the test body ends.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};

// A gate the fake callbacks wait at, opened by the test.
std::atomic<int> g_step{0};
// g_step says how far a callback has come, g_go how far the test lets it go. The worker and the
// test thread both touch them, hence the atomics.
std::atomic<int> g_go{0};
// Where the fake rebuilds put the game (a scratch folder: the sidecars
// follow it); set before a job starts.
std::string g_out_exe;

// Tries the condition first, then again after each sleep of a millisecond, and returns false once
// the deadline has passed, so a stuck worker fails a test instead of hanging it. The condition
// runs on the calling thread and may therefore poll the model.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_duration(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Blocks a fake callback until the test has raised g_go to n or more. The result is dropped: after
// a timeout the callback simply carries on.
void wait_go(int n) {
    wait_until([n] { return g_go.load() >= n; });
}

// Reports twice and stops after each report, so the test can look at the model in between. Its
// result is the source with a suffix: /discs/game.cue gives /discs/game.cue.prepared.
int prepare_reporting(const char* source, char* out, size_t cap, char*, size_t, RecompLauncherCPrepareProgressFn p,
                      void* ctx) {
    p(ctx, 0.5f, "half");
    g_step = 1;
    wait_go(1);
    p(ctx, -1.0f, "msg");
    g_step = 2;
    wait_go(2);
    std::snprintf(out, cap, "%s.prepared", source);
    return 1;
}

// Claims success but leaves the output buffer untouched.
int prepare_empty_out(const char*, char*, size_t, char*, size_t, RecompLauncherCPrepareProgressFn, void*) {
    return 1;
}

// Hands the source back as the prepared disc, for tests that care about what follows the prepare.
int prepare_to_source(const char* source, char* out, size_t cap, char*, size_t, RecompLauncherCPrepareProgressFn,
                      void*) {
    std::snprintf(out, cap, "%s", source);
    return 1;
}

int rebuild_to_exe(const char*, char* out, size_t cap, char*, size_t, RecompLauncherCPrepareProgressFn, void*) {
    std::snprintf(out, cap, "%s", g_out_exe.c_str());
    return 1;
}

// Signals that it is running, then holds the worker until g_go reaches 1, so a test can try other
// starts while the job is certainly busy.
int rebuild_blocking(const char*, char* out, size_t cap, char*, size_t, RecompLauncherCPrepareProgressFn, void*) {
    g_step = 1;
    wait_go(1);
    std::snprintf(out, cap, "%s", g_out_exe.c_str());
    g_step = 2;
    return 1;
}

// Gives the game a toolchain step to offer. The test that uses it expects the start to be refused
// before a worker exists.
int toolchain_never(int, const char*, char*, size_t, RecompLauncherCPrepareProgressFn, void*) { return 1; }

RecompLauncherCGameInfo job_game() {
    RecompLauncherCGameInfo g{};
    g.name = "Game";
    g.platform = "PLAYSTATION";
    g.setup_wizard_supported = 1;
    return g;
}

// The poll carries the worker's result into the model, so waiting has to go through it. A failed
// ASSERT here leaves this helper but not the test that called it.
void poll_until_idle(LauncherModel* m) {
    ASSERT_TRUE(wait_until([m] {
        launcher_model_poll_prepare_disc(m);
        return !m->setup_preparing;
    })) << "the job did not end";
}

// Gives each test its own working folder, executable folder, output folder and configuration home,
// so a sidecar written to the wrong place shows up as an unexpected name.
class LauncherJobs : public ::testing::Test {
protected:
    void SetUp() override {
        // The gates are globals and TearDown leaves g_go at 100, which would let the next test's
        // callbacks run straight through.
        g_step = 0;
        g_go = 0;
        ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(chdir(cwd.path.c_str()), 0);
        lm_sidecar_exe_dir_for_tests(exe.path.c_str());
        g_out_exe = out / "game";
        // The sidecars' configuration folder: home/brevian.
        setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    }
    void TearDown() override {
        // Opens all gates, as no callback waits for a number near 100. This must come before the
        // wait, or a callback still held after a failed test would keep it waiting until the gate
        // times out.
        g_go = 100;
        // The worker has to end before the executable folder is reset and the scratch folders go,
        // since a job may still use them.
        lm_job_wait();
        lm_sidecar_exe_dir_for_tests(nullptr);
        EXPECT_EQ(chdir(old_cwd), 0);
    }
    ScratchDir cwd, exe, out, home;
    char old_cwd[4096] = "";
};

TEST_F(LauncherJobs, ProgressKeepsTheLastFraction) {
    RecompLauncherCGameInfo g = job_game();
    g.prepare_with_progress = prepare_reporting;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_start_prepare_disc(m.get(), "/discs/game.cue");
    ASSERT_TRUE(m->setup_preparing);
    EXPECT_STREQ(m->setup_status, "Preparing disc image\xE2\x80\xA6");
    // Before the first report there is no fraction, which the model shows as -1.
    EXPECT_FLOAT_EQ(m->setup_prepare_fraction, -1.0f);

    // The callback raises g_step after its report has returned, so one poll is enough to pick the
    // report up.
    ASSERT_TRUE(wait_until([] { return g_step.load() >= 1; }));
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->setup_prepare_fraction, 0.5f);
    EXPECT_STREQ(m->setup_status, "half");
    // The pulse after exactly one poll.
    EXPECT_FLOAT_EQ(m->setup_prepare_pulse, 0.02f);
    g_go = 1;
    ASSERT_TRUE(wait_until([] { return g_step.load() >= 2; }));
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->setup_prepare_fraction, 0.5f) << "a negative fraction keeps the last one";
    EXPECT_STREQ(m->setup_status, "msg");
    EXPECT_TRUE(m->setup_preparing);
    g_go = 2;
    poll_until_idle(m.get());
    EXPECT_STREQ(m->rom_full, "/discs/game.cue.prepared");
    EXPECT_STREQ(m->setup_status, "Disc ready.");
    EXPECT_TRUE(m->setup_prepare_satisfied);
    // The end of the job sets the fraction back to -1, unlike the -1 reported during the run,
    // which left 0.5 standing.
    EXPECT_FLOAT_EQ(m->setup_prepare_fraction, -1.0f);
    EXPECT_FALSE(lm_job_thread_alive()) << "the poll joins the finished worker";
}

TEST_F(LauncherJobs, SuccessWithoutAnOutputIsAFailure) {
    RecompLauncherCGameInfo g = job_game();
    g.prepare_with_progress = prepare_empty_out;
    g.prepare_required_before_continue = 1;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Closed by hand, so that finding it open at the end proves the failure reopened it.
    m->setup_wizard_open = false;
    launcher_model_start_prepare_disc(m.get(), "/discs/game.cue");
    poll_until_idle(m.get());
    EXPECT_STREQ(m->setup_error, "Disc prepare failed.");
    EXPECT_STREQ(m->setup_status, "");
    EXPECT_FALSE(m->setup_prepare_satisfied);
    EXPECT_TRUE(m->setup_wizard_open) << "preparing is required: back to the media page";
    EXPECT_EQ(m->setup_page, 1);
}

// One start leads through two jobs: the poll that takes the prepare's result starts the rebuild,
// and the poll that takes the rebuild's result asks for the relaunch.
TEST_F(LauncherJobs, PrepareChainsRebuildAndRelaunch) {
    RecompLauncherCGameInfo g = job_game();
    g.prepare_with_progress = prepare_to_source;
    g.rebuild_with_progress = rebuild_to_exe;
    g.rebuild_after_prepare = 1;
    g.relaunch_after_rebuild = 1;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_start_prepare_disc(m.get(), "/discs/game.cue");
    // The prepare's result starts the rebuild: still busy in between.
    bool saw_rebuild = false;
    ASSERT_TRUE(wait_until([&] {
        launcher_model_poll_prepare_disc(m.get());
        // Looked at right after each poll on the same thread, so the building phase cannot slip by
        // between two looks.
        if (m->setup_preparing && std::strcmp(m->setup_status, "Building game\xE2\x80\xA6") == 0) saw_rebuild = true;
        return m->action == LNG_ACTION_RELAUNCH;
    }));
    EXPECT_TRUE(saw_rebuild);
    EXPECT_FALSE(m->setup_preparing);
    EXPECT_STREQ(m->setup_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
    EXPECT_EQ(m->relaunch_exe, out / "game");
    EXPECT_TRUE(m->setup_prepare_satisfied);
    EXPECT_STREQ(m->setup_error, "");
    // The sidecars went out into the configuration folder, where the new
    // executable reads them too: none into the working folder or beside
    // either executable.
    EXPECT_EQ(cwd.names(), std::vector<std::string>{});
    // The configuration home holds nothing but the brevian folder; the next two checks look for
    // the sidecars inside it.
    EXPECT_EQ(home.names(), std::vector<std::string>{"brevian"});
    EXPECT_EQ(access((home / "brevian/disc.cfg").c_str(), F_OK), 0);
    EXPECT_EQ(access((home / "brevian/rom.cfg").c_str(), F_OK), 0);
    EXPECT_EQ(out.names(), std::vector<std::string>{});
    EXPECT_EQ(exe.names(), std::vector<std::string>{});
}

// Fails with a message of its own, so if the chain picks the wrong rebuild, the text in
// setup_error says so.
int rebuild_must_not_run(const char*, char*, size_t, char* err, size_t cap, RecompLauncherCPrepareProgressFn, void*) {
    std::snprintf(err, cap, "the deferred rebuild ran");
    return 0;
}

// With a rebuild in the window the prepare chains into it (not into the
// rebuild that needs the launcher closed), the window stays, and at its end
// the launcher offers to run the product instead of restarting.
TEST_F(LauncherJobs, RebuildInTheWindowOffersToRun) {
    RecompLauncherCGameInfo g = job_game();
    g.prepare_with_progress = prepare_to_source;
    // Both rebuilds are set, and the one in the window must win.
    g.rebuild_with_progress = rebuild_must_not_run;
    g.rebuild_in_window = rebuild_to_exe;
    g.rebuild_in_window_note = "Builds here.";
    g.prepare_disc_note = "Quits and rebuilds via a helper.";
    g.rebuild_after_prepare = 1;
    // Asks for a relaunch, yet the action must stay at none below: with a rebuild in the window
    // the offer to run takes its place.
    g.relaunch_after_rebuild = 1;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Of the two notes, the one for the rebuild in the window replaces the prepare's note.
    EXPECT_STREQ(m->prepare_disc_note, "Builds here.");
    m->setup_wizard_open = true;
    launcher_model_start_prepare_disc(m.get(), "/discs/game.cue");
    bool saw_building = false;
    ASSERT_TRUE(wait_until([&] {
        launcher_model_poll_prepare_disc(m.get());
        if (m->setup_preparing && std::strcmp(m->setup_status, "Building the game\xE2\x80\xA6") == 0) saw_building = true;
        // Ends on an error too, so a failed chain is reported at once with its text instead of at
        // the deadline.
        return m->rebuild_offer_run || (!m->setup_preparing && m->setup_error[0]);
    }));
    EXPECT_TRUE(saw_building);
    EXPECT_STREQ(m->setup_error, "");
    EXPECT_EQ(m->action, LNG_ACTION_NONE) << "the window stays until the user chooses";
    EXPECT_FALSE(m->setup_wizard_open);
    EXPECT_EQ(m->relaunch_exe, out / "game");
    EXPECT_EQ(std::string(m->setup_status), "Build complete: " + (out / "game"));
}

// Counts the calls that reach the host, which tells a refusal by the model from one by the host.
int g_create_calls;
// The create callbacks get no context pointer, so the record they fill in is reached through this
// global. It points at a local of the test and is valid while that test runs.
RecompLauncherCGameInfo* g_created_record;
int create_refusing(const char*, const char*, char* err, size_t cap) {
    g_create_calls++;
    std::snprintf(err, cap, "/p/game.toml already exists: this folder holds a project. Choose an empty folder.");
    return 0;
}
// Checks that the model passes on the chosen disc and folder, then changes the record during the
// call, before the model reads it again.
int create_wiring(const char* disc, const char* dir, char*, size_t) {
    g_create_calls++;
    EXPECT_STREQ(disc, "/discs/game.cue");
    EXPECT_STREQ(dir, "/p");
    // As the host does: the record wired for Generate & rebuild.
    g_created_record->prepare_with_progress = prepare_to_source;
    g_created_record->rebuild_with_progress = rebuild_to_exe;
    g_created_record->rebuild_in_window = rebuild_to_exe;
    g_created_record->prepare_disc_label = "Generate & rebuild\xE2\x80\xA6";
    return 1;
}

// Generate & rebuild's first step: refused without a disc or a folder and
// when the host refuses (its message shown); once the host has made the
// project, the model offers Generate & rebuild from the record read again.
TEST_F(LauncherJobs, CreateProjectWiresGenerate) {
    RecompLauncherCGameInfo g = job_game();
    g.create_project = create_refusing;
    g_created_record = &g;
    g_create_calls = 0;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Disc and folder are both missing here, and the message is about the disc: that check comes
    // first.
    EXPECT_FALSE(launcher_model_create_project(m.get()));
    EXPECT_STREQ(m->setup_error, "Choose the disc first: the project is made for that disc.");
    std::snprintf(m->rom_full, sizeof m->rom_full, "/discs/game.cue");
    EXPECT_FALSE(launcher_model_create_project(m.get()));
    EXPECT_STREQ(m->setup_error, "Choose the folder for the project first.");
    std::snprintf(m->project_dir, sizeof m->project_dir, "/p");
    EXPECT_FALSE(launcher_model_create_project(m.get()));
    EXPECT_STREQ(m->setup_error, "/p/game.toml already exists: this folder holds a project. Choose an empty folder.");
    // After a refusal the model still has no prepare to offer.
    EXPECT_EQ(m->prepare_with_progress_cb, nullptr);
    // The model took its own copy of the callback at init, so changing the record alone would not
    // reach it. Both are set, so the record read again after success agrees with the model.
    g.create_project = create_wiring;
    m->create_project_cb = create_wiring;
    EXPECT_TRUE(launcher_model_create_project(m.get()));
    // One call for the host's refusal and one for the success; the two attempts without a disc or
    // a folder did not reach the host.
    EXPECT_EQ(g_create_calls, 2);
    EXPECT_STREQ(m->setup_error, "");
    EXPECT_STREQ(m->setup_status, "Project created in /p.");
    EXPECT_EQ(m->prepare_with_progress_cb, prepare_to_source);
    EXPECT_EQ(m->rebuild_in_window_cb, rebuild_to_exe);
    EXPECT_STREQ(m->prepare_disc_label, "Generate & rebuild\xE2\x80\xA6");
}

TEST_F(LauncherJobs, ToolchainWithoutDownloadOrZip) {
    RecompLauncherCGameInfo g = job_game();
    g.setup_needs_toolchain = 1;
    g.ensure_toolchain_with_progress = toolchain_never;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Neither way to get a toolchain is left: no automatic download and no zip.
    m->setup_tc_auto = false;
    m->setup_tc_zip[0] = '\0';
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->setup_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    EXPECT_FALSE(m->setup_preparing);
    EXPECT_FALSE(lm_job_thread_alive());
}

TEST_F(LauncherJobs, SecondStartIsRefused) {
    RecompLauncherCGameInfo g = job_game();
    g.rebuild_with_progress = rebuild_blocking;
    g.prepare_with_progress = prepare_to_source;
    Model m;
    launcher_model_init(m.get(), nullptr, &g, "/discs/game.cue");
    launcher_model_start_rebuild(m.get());
    ASSERT_TRUE(m->setup_preparing);
    // Waits until the worker is inside the callback, so the second start meets a job that is
    // really running.
    ASSERT_TRUE(wait_until([] { return g_step.load() >= 1; }));
    launcher_model_start_prepare_disc(m.get(), "/discs/other.cue");
    EXPECT_STREQ(m->rom_full, "/discs/game.cue") << "a refused start changes nothing";

    // Another model (a second launcher run) may not start under the worker.
    Model other;
    // Shares the game record but not the model: the worker is one for the whole process, so a
    // separate model is refused as well.
    launcher_model_init(other.get(), nullptr, &g, "/discs/game.cue");
    launcher_model_start_rebuild(other.get());
    EXPECT_FALSE(other->setup_preparing);
    EXPECT_STREQ(other->setup_error, "Wait for the current job to finish");
    // A poll from the model that does not own the job must not take its result or end it; the
    // first model stays busy.
    launcher_model_poll_prepare_disc(other.get());
    EXPECT_TRUE(m->setup_preparing);

    g_go = 1;
    poll_until_idle(m.get());
    EXPECT_STREQ(m->setup_status, "Build complete.");
    EXPECT_EQ(m->relaunch_exe, out / "game");
    // This game does not ask for a relaunch after a rebuild, so the new executable is recorded but
    // no action follows.
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
}

}  // namespace
