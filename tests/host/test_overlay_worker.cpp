// The overlay worker over a recording service table: its calls in order,
// where the capture store goes (variables and environment files), the
// compile command it builds or takes. Its thread and the join are in
// test_overlay_worker_join.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brevian/platform/psx_platform.h"
#include "overlay_worker.h"
#include "scratch_dir.h"

namespace {

// One line of text for each service call, in call order. Tests that run the worker more than once
// clear it themselves where only the later run counts.
std::vector<std::string> g_calls;
int g_refuse_paths;  // capture_set_path refuses this many times
int g_toolchain = 1;
int g_backend = 1;   // what backend_resolve answers
// The text given to configure and the last capture path that was accepted. They are kept apart
// from g_calls, where configure leaves only its name, so the order of calls can be compared
// without spelling out the command.
std::string g_configured_cmd, g_configured_cwd, g_capture_path;

void note(const std::string& s) { g_calls.push_back(s); }

// The initialisers are positional, so their order must follow the fields of OverlayWorkerServices.
// The lambdas capture nothing; what they answer and what they record lives in the globals above,
// which SetUp puts back before a test.
const OverlayWorkerServices kRecording = {
    [](const char* p) {
        note(std::string("capture_set_path ") + p);
        // The call is noted before it is refused, so refused attempts show in g_calls too, while
        // g_capture_path changes only on success. With g_refuse_paths at 1 the first call returns
        // 0 and the second is accepted.
        if (g_refuse_paths > 0) {
            g_refuse_paths--;
            return 0;
        }
        g_capture_path = p;
        return 1;
    },
    [](int on) { note("capture_set_enabled " + std::to_string(on)); },
    [](int on, const char* dir, const char* id) {
        // The folder may be null when no history is kept. Adding a null pointer to a std::string
        // is undefined, hence the "(none)" in its place.
        note("capture_configure_history " + std::to_string(on) + " " + (dir ? dir : "(none)") + " " + id);
    },
    [](const char* cache, const char* id, uint32_t hash) {
        note(std::string("loader_init ") + cache + " " + id + " " + std::to_string(hash));
    },
    [](uint32_t a) {
        char t[40];
        // The text takes 27 characters and its terminator, for example "native_block_add
        // 0x80100000", so it fits the 40 bytes uncut.
        std::snprintf(t, sizeof t, "native_block_add 0x%08X", a);
        note(t);
        return 1;
    },
    [](int on) { note("autocapture_set_enabled " + std::to_string(on)); },
    [] {
        note("toolchain_available");
        return g_toolchain;
    },
    [](const char* cfg, int gcc) {
        note(std::string("backend_resolve ") + (cfg ? cfg : "(none)") + " " + std::to_string(gcc));
        return g_backend;
    },
    [](const char* cache, const char* cap) { note(std::string("set_cache_paths ") + cache + " " + cap); },
    [](const char* cmd, const char* cwd) {
        // Copied into strings because the tests read them after the worker has returned.
        g_configured_cmd = cmd;
        g_configured_cwd = cwd;
        note("configure");
    },
    [](int b) {
        note("backend_name");
        // Backend 3 is the tcc tier here and any other number reads as gcc. Tests pick the tier by
        // setting g_backend.
        return b == 3 ? "tcc" : "gcc";
    },
    [](const char* cfg, int gcc) {
        note(std::string("code_provider_init ") + (cfg ? cfg : "(none)") + " " + std::to_string(gcc));
    },
};

// Unset before and after each test of the fixture, so neither the caller's environment nor an
// earlier test decides a result. Another variable read by the worker belongs in this list too.
const char* kVars[] = {"PSX_OVERLAY_CAPTURES",        "PSX_OVERLAY_CAPTURE_ROOT",   "PSX_OVERLAY_AUTOCOMPILE_CMD",
                       "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_TRUST_PROFILE_CMD"};

void write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before chmod. The explicit chmod matters because the umask could strip the
    // group write bit that one test depends on.
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

void mkdirs(const std::string& p) {
    // Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and
    // "/a/b". Starting at 1 skips the leading slash. The results of mkdir are ignored, so folders
    // that already exist do no harm.
    for (size_t i = 1; i <= p.size(); i++)
        if (i == p.size() || p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0700);
}

class OverlayWorker : public ::testing::Test {
protected:
    ScratchDir d;
    StartupValues sv;
    std::string project, exe;
    void SetUp() override {
        for (const char* v : kVars) ::unsetenv(v);
        g_calls.clear();
        g_refuse_paths = 0;
        g_toolchain = 1;
        g_backend = 1;
        g_configured_cmd.clear();
        g_capture_path.clear();
        project = d / "proj";
        // Deep enough that the folder two levels up, a/b, still lies inside the scratch folder;
        // CaptureStoreLocation puts an environment file there.
        exe = d / "a/b/c/bin";
        mkdirs(project);
        mkdirs(exe);
        sv.game_id = "SLUS_000.01";
        sv.deferred_overlay_cache = true;
        sv.deferred_overlay_project_root = project;
        sv.deferred_overlay_config_hash = 77;
    }
    void TearDown() override {
        for (const char* v : kVars) ::unsetenv(v);
    }
    // The result points into the fixture's sv, so a test changes sv first and then runs. No test
    // creates game.toml; its path only has to turn up in the built command.
    OverlayWorkerInputs inputs(int cps = 1) const {
        OverlayWorkerInputs in;
        in.sv = &sv;
        in.exe_dir = exe;
        in.game_config_path = d / "game.toml";
        in.cps_mode = cps;
        return in;
    }
    // Runs the worker; its stdout and stderr.
    std::pair<std::string, std::string> run(int cps = 1) {
        // Both streams stay captured until they are collected below, and a throw from the worker
        // would skip that. The test that expects a throw therefore calls the worker directly with
        // its own capture.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run_deferred_overlay_init(inputs(cps), kRecording);
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }
    void install_toolchain() {
        mkdirs(exe + "/overlay_toolchain/include");
        write(exe + "/overlay_toolchain/brevian_recomp", "#!/bin/sh\n", 0700);
    }
    // The command expected for the current exe: every path in double quotes, --cps only when asked
    // for, and the compiler last. The tcc cases append their --tcc argument to it.
    std::string built(const char* compiler, bool cps) const {
        const std::string tk = exe + "/overlay_toolchain";
        std::string c = "\"" + tk + "/brevian_recomp\" overlays --captures \"" + exe +
                        "/overlay_captures.json\" --game-toml \"" + d.path + "/game.toml\" --runtime-include \"" + tk +
                        "/include\" --out-dir \"" + exe + "/cache\"" + (cps ? " --cps" : "") + " --compiler " + compiler;
        return c;
    }
};

TEST_F(OverlayWorker, CallsInOrder) {
    install_toolchain();
    sv.deferred_overlay_native_block = {0x80100000u};
    sv.deferred_overlay_backend = "gcc";
    const auto [out, err] = run();
    const std::string cap = exe + "/overlay_captures.json", cache = exe + "/cache";
    // The whole list is compared, so an extra call fails as much as a missing one. The capture
    // store is set up before loader_init, and autocapture is switched off early and on again only
    // once the cache paths and the command have been handed over.
    const std::vector<std::string> want = {
        "capture_set_path " + cap,
        "capture_set_enabled 1",
        "capture_configure_history 0 (none) SLUS_000.01",
        "loader_init " + cache + " SLUS_000.01 77",
        "native_block_add 0x80100000",
        "autocapture_set_enabled 0",
        "toolchain_available",
        "backend_resolve gcc 1",
        "set_cache_paths " + cache + " " + cap,
        "configure",
        "autocapture_set_enabled 1",
        "backend_name",
        "code_provider_init gcc 1",
    };
    EXPECT_EQ(g_calls, want);
    EXPECT_NE(out.find("brevian: additive overlay capture store = " + cap + " (+ .d history)\n"), std::string::npos);
    EXPECT_NE(out.find("brevian: overlay native blocklist seeded with 1 entry\n"), std::string::npos) << out;
    EXPECT_NE(out.find("brevian: overlay autocompile enabled (gcc); cache=" + cache + "; captures=" + cap + "\n"),
              std::string::npos)
        << out;
    // With PSX_OVERLAY_AUTOCOMPILE_CWD unset, the command's working folder is the project root.
    EXPECT_EQ(g_configured_cwd, project);
    EXPECT_TRUE(err.empty()) << err;
}

TEST_F(OverlayWorker, WithoutToolchainOrCommandNothingIsConfigured) {
    sv.deferred_overlay_native_block = {1, 2, 3};
    const auto [out, err] = run();
    EXPECT_NE(out.find("seeded with 3 entries\n"), std::string::npos) << out;
    for (const std::string& c : g_calls) EXPECT_NE(c, "configure");
    // "(none)" shows that a backend left unset in the startup values arrives as a null pointer,
    // not as an empty string.
    EXPECT_EQ(g_calls.back(), "code_provider_init (none) 0");
    EXPECT_EQ(std::find(g_calls.begin(), g_calls.end(), "toolchain_available"), g_calls.end())
        << "no toolchain and no profile command: the probe is not asked";
    // The tcc tier says why.
    g_calls.clear();
    g_backend = 3;
    const auto [out2, err2] = run();
    EXPECT_NE(out2.find("brevian: tcc tier active but no bundled toolchain at " + exe + "/overlay_toolchain"),
              std::string::npos)
        << out2;
}

TEST_F(OverlayWorker, BuiltCommandByteForByte) {
    install_toolchain();
    // Works out the expected tcc from this machine's PATH, so the test holds with or without tcc
    // installed: the first folder with an executable tcc gives a full path, otherwise the bare
    // name is expected. For "/x::/y" it tries /x, skips the empty entry and tries /y; the check
    // for the last entry comes after the probe so that /y is not missed.
    const std::string tcc = [] {
        const char* path = std::getenv("PATH");
        for (std::string rest = path ? path : "";;) {
            const size_t c = rest.find(':');
            const std::string dir = rest.substr(0, c);
            if (!dir.empty() && ::access((dir + "/tcc").c_str(), X_OK) == 0) return dir + "/tcc";
            if (c == std::string::npos) return std::string("tcc");
            rest = rest.substr(c + 1);
        }
    }();
    struct Case {
        int backend, cps;
        std::string want;
    } cases[] = {
        {1, 1, built("gcc", true)},
        {1, 0, built("gcc", false)},
        {3, 1, built("tcc", true) + " --tcc \"" + tcc + "\""},
        {3, 0, built("tcc", false) + " --tcc \"" + tcc + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        g_backend = c.backend;
        // Cleared for each case, so a run that configures nothing cannot pass on the command left
        // by the case before.
        g_configured_cmd.clear();
        const auto [out, err] = run(c.cps);
        EXPECT_EQ(g_configured_cmd, c.want);
        EXPECT_NE(out.find("brevian: overlay autocompile command: " + c.want + "\n"), std::string::npos) << out;
        // The command splits back into the words it was built from.
        PsxCommandWords w;
        // Checks that the quoting is undone by the project's own splitter: the first word comes
        // back as the bare path, without its quotes.
        ASSERT_EQ(psx_split_command(g_configured_cmd.c_str(), &w), 1);
        EXPECT_EQ(std::string(w.words[0]), exe + "/overlay_toolchain/brevian_recomp");
        EXPECT_EQ(std::string(w.words[1]), "overlays");
    }
}

TEST_F(OverlayWorker, PathWithQuoteStopsTheBuiltCommand) {
    // The built command wraps paths in double quotes, so a quote inside a path would end the word
    // early. The worker has to report the path and configure nothing, even though the toolchain is
    // present.
    exe = d / "a\"b";
    mkdirs(exe);
    install_toolchain();
    const auto [out, err] = run();
    EXPECT_TRUE(g_configured_cmd.empty());
    EXPECT_NE(err.find("brevian: overlay autocompile off: the path " + exe + "/overlay_toolchain/brevian_recomp holds "
                       "a double quote or a control character"),
              std::string::npos)
        << err;
    EXPECT_EQ(out.find("autocompile enabled"), std::string::npos);
}

TEST_F(OverlayWorker, ProfileCommandRunsOnlyWhenTrusted) {
    install_toolchain();
    sv.deferred_has_overlay_ac = true;
    sv.deferred_overlay_ac = "make overlays; rm -rf x";
    // Not const, because std::tie assigns the later runs to the same two names.
    auto [out, err] = run();
    EXPECT_EQ(g_configured_cmd, built("gcc", true)) << "the built command instead";
    EXPECT_NE(out.find("brevian: game.toml overlay autocompile command not run (set PSX_OVERLAY_TRUST_PROFILE_CMD=1 to "
                       "allow): make overlays; rm -rf x\n"),
              std::string::npos)
        << out;
    ::setenv("PSX_OVERLAY_TRUST_PROFILE_CMD", "1", 1);
    std::tie(out, err) = run();
    // The toolchain is still installed, so this also shows that an allowed profile command comes
    // before the built one.
    EXPECT_EQ(g_configured_cmd, "make overlays; rm -rf x");
    // The user's own variable wins, and the off switch ("0" is not off).
    ::setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "mine --x", 1);
    ::setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "0", 1);
    ::setenv("PSX_OVERLAY_AUTOCOMPILE_CWD", "/w", 1);
    // PSX_OVERLAY_TRUST_PROFILE_CMD is still 1 here, so the user's command is shown to win over a
    // profile command that would otherwise run.
    std::tie(out, err) = run();
    EXPECT_EQ(g_configured_cmd, "mine --x");
    EXPECT_EQ(g_configured_cwd, "/w");
    EXPECT_NE(out.find("brevian: overlay autocompile command overridden by environment\n"), std::string::npos);
    ::setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
    // Both records are emptied so that the checks below see this run alone; the earlier runs had
    // configured a command and switched autocapture on.
    g_configured_cmd.clear();
    g_calls.clear();
    std::tie(out, err) = run();
    EXPECT_TRUE(g_configured_cmd.empty());
    EXPECT_NE(out.find("brevian: overlay autocompile disabled by environment\n"), std::string::npos);
    EXPECT_EQ(std::find(g_calls.begin(), g_calls.end(), "autocapture_set_enabled 1"), g_calls.end());
}

TEST_F(OverlayWorker, CapturePathRefusedTwiceThrows) {
    // Two refusals use up both attempts, the resolved path and then the one beside the executable.
    // With no variable set these are the same path. The exact count of two calls below shows that
    // the throw comes before any further service is used.
    g_refuse_paths = 2;
    testing::internal::CaptureStdout();
    try {
        run_deferred_overlay_init(inputs(), kRecording);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "overlay capture path exceeds runtime limit");
    }
    // The text is not needed, but the capture must be ended: run() below starts another one, and
    // gtest allows only one on stdout at a time.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1], "capture_set_path " + exe + "/overlay_captures.json");
    // Refused once: the path beside the executable is used.
    g_calls.clear();
    g_refuse_paths = 1;
    ::setenv("PSX_OVERLAY_CAPTURES", "/x/y.json", 1);
    run();
    EXPECT_EQ(g_capture_path, exe + "/overlay_captures.json");
}

// The steps build on each other, since files written by one stay for the next. The check for the
// path beside the executable must come before any environment file exists, and the file in a/b
// must still be there when the project's own file is shown to win over it.
TEST_F(OverlayWorker, CaptureStoreLocation) {
    const std::string game = "SLUS_000.01";
    // A relative PSX_OVERLAY_CAPTURES is joined to the project root.
    ::setenv("PSX_OVERLAY_CAPTURES", "caps/store.json", 1);
    EXPECT_EQ(resolve_overlay_capture_path(project, exe, game), fs::path(project + "/caps/store.json"));
    ::unsetenv("PSX_OVERLAY_CAPTURES");
    // The root alone: root / game id / overlay_captures.json.
    ::setenv("PSX_OVERLAY_CAPTURE_ROOT", (d / "root").c_str(), 1);
    EXPECT_EQ(resolve_overlay_capture_path(project, exe, game), fs::path(d / "root/" + game + "/overlay_captures.json"));
    ::unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
    // Nothing: beside the executable.
    EXPECT_EQ(resolve_overlay_capture_path(project, exe, game), fs::path(exe + "/overlay_captures.json"));
    // A .brevian.env two folders above the executable with a quoted relative
    // root: the quotes go, the value is joined to that file's folder; a line
    // without "=" and a comment are ignored.
    write(d / "a/b/.brevian.env",
          "# PSX_OVERLAY_CAPTURES=/no\nPSX_OVERLAY_CAPTURES\n  PSX_OVERLAY_CAPTURE_ROOT = \"store\"  \n");
    EXPECT_EQ(resolve_overlay_capture_path(project, exe, game), fs::path(d / "a/b/store/" + game + "/overlay_captures.json"));
    // An .env in the project root with both keys: CAPTURES wins, the files
    // beside the executable are not read.
    write(project + "/.env", "PSX_OVERLAY_CAPTURE_ROOT=r\nPSX_OVERLAY_CAPTURES='c.json'\n");
    // CAPTURES wins although it stands second in the file, so the order of the lines does not
    // decide. Its single quotes are dropped and the relative name is joined to the project root,
    // the folder of that file.
    EXPECT_EQ(resolve_overlay_capture_path(project, exe, game), fs::path(project + "/c.json"));
    // A variable set means no file is read.
    ::setenv("PSX_OVERLAY_CAPTURE_ROOT", "/abs", 1);
    testing::internal::CaptureStderr();
    const fs::path p = resolve_overlay_capture_path(project, exe, game);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.parent_path().parent_path(), fs::path("/abs"));
}

TEST_F(OverlayWorker, GroupWritableEnvFileIsSkipped) {
    // Mode 0620 adds group write. Skipping the file does not end the search: the .env beside it is
    // read next and its relative path is used.
    write(project + "/.brevian.env", "PSX_OVERLAY_CAPTURES=/elsewhere.json\n", 0620);
    write(project + "/.env", "PSX_OVERLAY_CAPTURES=own.json\n", 0600);
    testing::internal::CaptureStderr();
    const fs::path p = resolve_overlay_capture_path(project, exe, "G");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, fs::path(project + "/own.json"));
    EXPECT_NE(err.find("brevian: skipping environment file " + project +
                       "/.brevian.env: not owned by this user, or writable by group or others\n"),
              std::string::npos)
        << err;
}

TEST_F(OverlayWorker, StoreFolderThatCannotBeMadeFallsBack) {
    // A regular file stands where a folder is needed, so making file/sub fails whatever the user's
    // rights are.
    write(d / "file", "x");
    ::setenv("PSX_OVERLAY_CAPTURES", (d / "file/sub/c.json").c_str(), 1);
    testing::internal::CaptureStderr();
    const fs::path p = resolve_overlay_capture_path(project, exe, "G");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, fs::path(exe + "/overlay_captures.json"));
    EXPECT_NE(err.find("brevian: cannot create overlay capture store " + d.path + "/file/sub: "), std::string::npos)
        << err;
}

TEST_F(OverlayWorker, HistoryFolderBelowTheProjectRoot) {
    sv.deferred_overlay_capture_history = true;
    sv.deferred_overlay_capture_persist_dir = "hist/caps";
    run();
    // Index 2 is the third call, after capture_set_path and capture_set_enabled. The relative
    // folder arrives joined to the project root.
    EXPECT_EQ(g_calls[2], "capture_configure_history 1 " + project + "/hist/caps SLUS_000.01");
    struct stat st;
    // The recording table creates no folders, so finding this one shows that the worker made it
    // itself, with its parent hist.
    EXPECT_EQ(::stat((project + "/hist/caps").c_str(), &st), 0);
}

}  // namespace
