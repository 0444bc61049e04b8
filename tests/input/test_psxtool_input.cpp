// psxtool input-files, keymap and pad-probe.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace fs = std::filesystem;

namespace {
// Runs the tool that PSXTOOL_PATH names as a separate process and compares its exit status and
// output with exact expected values. The fixture gives a test its own folder, the test writes
// input files there, run_tool executes a subcommand on them, and text() reads results back as raw
// bytes. The subcommands covered are input-files, keymap and pad-probe. Files must be fully
// written and closed before the tool starts, since the child process sees only what has reached
// the file system.
class PsxtoolInput : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override {
        // The process id and the test name together keep folders apart when several test processes
        // run at the same time.
        dir_ = fs::temp_directory_path() / ("brevian_psxtool_input_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by a killed run is emptied before
        // use.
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
        // The search resumes one character after a hit, not after its end, so overlapping hits
        // count too: "aa" is found twice in "aaa".
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
        return n;
    }
};
}  // namespace

TEST_F(PsxtoolInput, InputFilesAreCreatedOnceThenOnlyRead) {
    const std::string d = dir_.string() + "/";
    ToolRun r = run_tool(tool() + " input-files " + d);
    ASSERT_EQ(r.status, 0) << r.out;
    // The whole output is compared, so an extra line fails the test as well.
    EXPECT_EQ(r.out, "[Keybinds] Wrote " + d + "keybinds.ini\n");
    const std::string kb = text(dir_ / "keybinds.ini"), in = text(dir_ / "input.ini");
    EXPECT_EQ(kb.rfind("# Brevian Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    for (int n = 1; n <= 5; n++) EXPECT_EQ(count(kb, "[player" + std::to_string(n) + "]\n"), 1u) << n;
    EXPECT_EQ(count(in, "\xE2\x88\x92"), 1u);
    EXPECT_EQ(count(in, "\nrs_right = rightx+\n"), 1u);

    // The second run finds both files in place. It must report "Loaded" and leave their bytes
    // exactly as the first run wrote them.
    r = run_tool(tool() + " input-files " + d);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[Keybinds] Loaded " + d + "keybinds.ini\n");
    EXPECT_EQ(text(dir_ / "keybinds.ini"), kb);
    EXPECT_EQ(text(dir_ / "input.ini"), in);
}

TEST_F(PsxtoolInput, KeymapLabelsAndMatches) {
    const fs::path cfg = dir_ / "config.ini";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(cfg) << "[KEYMAP]\nTurbo = Shift+Tab, Tab\nFullscreen = None\n";
    // Turbo has two bindings: the label shows the first, and either one matches. Ctrl+Tab does not
    // match although plain Tab is bound, so an extra modifier counts. "None" gives an empty label,
    // SaveStateMenu is absent from the file and so shows a default, and "turbo" shows that case is
    // ignored in action names.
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
    // An unknown action ends with status 2, which differs from the 1 that an unreadable file
    // gives.
    EXPECT_EQ(run_tool(tool() + " keymap " + cfg.string() + " --label Jump").status, 2);
}

TEST_F(PsxtoolInput, PadProbeSamplesAVirtualGamepad) {
    ToolRun r = run_tool("SDL_VIDEO_DRIVER=dummy " + tool() + " pad-probe --virtual --press a --axis leftx=32767 --frames 2");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("brevian runtime: opened controller for slot: ", 0), 0u) << r.out;
    // A pressed button is a cleared bit: 0xFFFF without bit 14 (0x4000) is 0xBFFF. The axis value
    // 32767 becomes 255, and the untouched axes stay at the centre, 128.
    EXPECT_NE(r.out.find("\nslot0_buttons=0xBFFF\nslot0_sticks=255,128,128,128\n"), std::string::npos) << r.out;

    // Digital: the left stick pushed right presses Right, and no sticks.
    r = run_tool(tool() + " pad-probe --virtual --digital --press a --axis leftx=32767");
    ASSERT_EQ(r.status, 0) << r.out;
    // 0xBFDF is 0xBFFF with bit 5 (0x0020) cleared as well; that is the direction the stick now
    // stands for.
    EXPECT_NE(r.out.find("\nslot0_buttons=0xBFDF\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("slot0_sticks"), std::string::npos) << r.out;
}

// A config.ini named on the command line must be there and be text: the
// tool does not answer from its defaults instead.
TEST_F(PsxtoolInput, KeymapRefusesFilesItCannotRead) {
    const std::string d = dir_.string();
    // Opening a FIFO for reading blocks until a writer appears, and there is none here, so the
    // tool has to look at the file type first.
    ASSERT_EQ(mkfifo((d + "/fifo.ini").c_str(), 0600), 0);
    fs::create_directories(dir_ / "dir.ini");
    std::ofstream(dir_ / "huge.ini");
    // The file is sparse and takes almost no disk space. The ll suffix is needed because 3 << 30 =
    // 3221225472 does not fit a 32-bit int.
    ASSERT_EQ(truncate((d + "/huge.ini").c_str(), 3ll << 30), 0);
    // The link points to itself, so resolving it ends in the system's "too many levels" error.
    ASSERT_EQ(symlink("loop.ini", (d + "/loop.ini").c_str()), 0);
    std::ofstream(dir_ / "nul.ini", std::ios::binary) << std::string(4096, '\0');
    // The explicit length keeps the bytes after the embedded NUL; without it the string would end
    // at "F1".
    std::ofstream(dir_ / "nul_inside.ini", std::ios::binary) << std::string("[KeyMap]\nTurbo = F1\0\n", 22);
    struct Case {
        const char* file;
        const char* problem;
    } const cases[] = {
        {"none.ini", "No such file or directory"},
        {"fifo.ini", "not a regular file"},
        {"dir.ini", "not a regular file"},
        {"huge.ini", "too large (3221225472 bytes; the limit is 1048576 bytes)"},
        {"loop.ini", "Too many levels of symbolic links"},
        {"nul.ini", "holds a NUL byte (not a text file)"},
        {"nul_inside.ini", "holds a NUL byte (not a text file)"},
    };
    for (const Case& c : cases) {
        const std::string p = d + "/" + c.file;
        // If the tool hangs, timeout ends it with a status other than 1, so the test fails instead
        // of stalling the suite.
        const ToolRun r = run_tool("timeout 60 " + tool() + " keymap " + p + " --label Turbo");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "psxtool keymap: " + p + ": " + c.problem + "\n") << c.file;
    }
}

// A [KeyMap] value is echoed with its control bytes escaped.
TEST_F(PsxtoolInput, KeymapEchoesUnknownKeysEscaped) {
    const fs::path cfg = dir_ / "config.ini";
    std::ofstream(cfg, std::ios::binary) << "[KeyMap]\nTurbo = \x1b[2J, F2\nRewind = \x1b]0;t\x07\n";
    const ToolRun r = run_tool(tool() + " keymap " + cfg.string() + " --label Turbo");
    EXPECT_EQ(r.status, 0) << r.out;
    // Each unknown key is reported on its own line before the label. The bad first entry of Turbo
    // is dropped and F2, the second, still counts.
    EXPECT_EQ(r.out, "host_keymap: unknown key '\\x1b[2J'\nhost_keymap: unknown key '\\x1b]0;t\\x07'\nF2\n");
}
