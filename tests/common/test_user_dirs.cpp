// The user's folders (XDG rules), the folder tree maker, the one-line text of
// a refused file and the diagnostics folder's choice.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_user_dirs.h"
#include "scratch_dir.h"

namespace {

// Sets (or, for null, unsets) a variable for the scope.
struct EnvVar {
    std::string name, old;
    bool had;
    EnvVar(const char* n, const char* value) : name(n) {
        const char* o = getenv(n);
        had = o != nullptr;
        if (had) old = o;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvVar() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

TEST(UserDirs, XdgRules) {
    struct Case {
        const char *xdg, *home, *config;
    } cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg/brevian"},
        {nullptr, "/home/u", "/home/u/.config/brevian"},
        {"", "/home/u", "/home/u/.config/brevian"},          // empty: unset
        {"rel/cfg", "/home/u", "/home/u/.config/brevian"},   // relative: ignored
        {nullptr, "relative-home", ""},                      // nothing absolute
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EnvVar x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home), s("XDG_STATE_HOME", nullptr);
        EXPECT_EQ(psx::user_config_dir(), c.config);
        const std::string state = c.home && c.home[0] == '/' ? std::string(c.home) + "/.local/state/brevian" : "";
        EXPECT_EQ(psx::user_state_dir(), state);
    }
    EnvVar s("XDG_STATE_HOME", "/x/state");
    EXPECT_EQ(psx::user_state_dir(), "/x/state/brevian");
}

TEST(UserDirs, MakeDirTree) {
    ScratchDir d;
    std::string err;
    ASSERT_TRUE(psx::make_dir_tree(d / "a/b/c", err)) << err;
    struct stat st;
    ASSERT_EQ(stat((d / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(psx::make_dir_tree(d / "a/b/c", err)) << "an existing tree is fine";
    std::ofstream(d / "file") << "x";
    EXPECT_FALSE(psx::make_dir_tree(d / "file/sub", err));
    EXPECT_EQ(err, (d / "file") + ": Not a directory");
}

TEST(UserDirs, RefusalIsOneLine) {
    char out[256];
    EXPECT_STREQ(psx_file_refusal_text("/p/bios.bin", "5 bytes,\nnot a BIOS", "choose\tanother", out, sizeof out),
                 "/p/bios.bin: 5 bytes, not a BIOS; choose another");
    EXPECT_STREQ(psx_file_refusal_text("/p/x.cue", "no such file", nullptr, out, sizeof out), "/p/x.cue: no such file");
    EXPECT_STREQ(psx_file_refusal_text(nullptr, nullptr, "", out, sizeof out), "(no file named): refused");
    EXPECT_STREQ(psx_file_refusal_text("/long/path", "problem", "remedy", out, 8), "/long/p");  // cut to fit
}

// Last in this program: the folder, once configured, stays so.
TEST(UserDirs, DiagnosticsFolder) {
    char path[64];
    // A program that configures nothing (the tools): the current folder, or
    // the writer's own default folder.
    ASSERT_EQ(psx_diag_output_automatic(), 1);
    ASSERT_EQ(psx_diag_output_path(nullptr, "report.json", path, sizeof path), 1);
    EXPECT_STREQ(path, "report.json");
    ASSERT_EQ(psx_diag_output_path("/exe", "crash.txt", path, sizeof path), 1);
    EXPECT_STREQ(path, "/exe/crash.txt");

    // Configured, not asked for: nothing automatic, the folder kept for the
    // files a debug command asks for.
    ScratchDir d;
    const std::string dir = d / "state/diagnostics";
    ASSERT_EQ(psx_diag_output_configure(0, dir.c_str()), 1);
    EXPECT_EQ(psx_diag_output_automatic(), 0);
    EXPECT_EQ(psx_diag_output_path("/exe", "crash.txt", path, sizeof path), 0);
    EXPECT_EQ(std::string(psx_diag_output_dir()), dir);
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0) << "not made before it is needed";

    // Asked for: into the folder, which is made.
    ASSERT_EQ(psx_diag_output_configure(1, dir.c_str()), 1);
    EXPECT_EQ(psx_diag_output_automatic(), 1);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    char long_path[512];
    ASSERT_EQ(psx_diag_output_path("/exe", "crash.txt", long_path, sizeof long_path), 1);
    EXPECT_EQ(std::string(long_path), dir + "/crash.txt");
    EXPECT_EQ(psx_diag_output_path(nullptr, "crash.txt", long_path, dir.size() + 2), 0) << "does not fit";

    // A folder that cannot be made: nothing is written.
    std::ofstream(d / "file") << "x";
    EXPECT_EQ(psx_diag_output_configure(1, (d / "file/diag").c_str()), 0);
    EXPECT_EQ(psx_diag_output_automatic(), 0);
    EXPECT_EQ(psx_diag_output_path(nullptr, "x.json", long_path, sizeof long_path), 0);
}

}  // namespace
