// psxtool and the files it is handed. Every fixture is made at test time in
// a private folder: FIFOs by mkfifo, sparse files by truncate, link loops,
// folders; device-like targets are FIFOs and links in that folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "tool_run.h"
#include "scratch_dir.h"
#include "time_scale.h"

extern char** environ;

namespace {

const std::string kTool = PSXTOOL_PATH;


void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool is_fifo(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The tool under a wall-clock guard: a reader that blocks shows as exit 124.
ToolRun tool(const std::string& args) {
    return run_tool("timeout " + std::to_string((int)std::ceil(scaled_seconds(20))) + " " + kTool + " " + args);
}

const char* kScript = "GP1 03000000\nGP0 0x020000FF\nGP0 00010010\nGP0 00020020\n";

TEST(PsxtoolFiles, ReadersOpenOnlyRegularFilesWithinTheirLimit) {
    ScratchDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    put(d / "sparse", "");
    ASSERT_EQ(truncate((d / "sparse").c_str(), 3ll << 30), 0);  // 3 GiB without blocks
    ASSERT_EQ(symlink("loop", (d / "loop").c_str()), 0);
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0700), 0);
    const std::vector<std::string> before = d.names();

    struct Reader {
        const char* args;    // the command before the path
        const char* prefix;  // what comes before the helper's "PATH: problem"
        uint64_t limit;      // 0: no size limit (the reader streams)
    };
    const Reader readers[] = {
        {"bios", "psxtool: cannot open BIOS file ", 4u << 20},
        {"gpu-replay", "psxtool: ", 64u << 20},
        {"interp --entry 0x80010000 --load 0x80010000", "psxtool interp: ", 2u << 20},
        {"config", "psxtool: cannot read game config: ", 1u << 20},
        {"disc", "psxtool: ", 0},
        {"exe", "psxtool: @: Failed to open file: ", 0},
    };
    for (const Reader& r : readers) {
        for (const char* kind : {"fifo", "sparse", "loop", "dir"}) {
            const std::string p = d / kind;
            std::string prefix = r.prefix;
            if (size_t at = prefix.find('@'); at != std::string::npos) prefix.replace(at, 1, p);
            std::string want;
            if (!std::strcmp(kind, "loop")) want = prefix + p + ": Too many levels of symbolic links";
            else if (!std::strcmp(kind, "sparse")) {
                if (r.limit)
                    want = prefix + p + ": too large (3221225472 bytes; the limit is " + std::to_string(r.limit) +
                           " bytes)";
            } else {
                want = prefix + p + ": not a regular file";
            }
            // The existing wordings of two readers for special files.
            if (!std::strcmp(r.args, "config") && (!std::strcmp(kind, "fifo") || !std::strcmp(kind, "dir")))
                want = "psxtool: game config is not a regular file: " + p;
            if (!std::strcmp(r.args, "disc") && !std::strcmp(kind, "dir")) want = "psxtool: " + p + ": is a folder, not a disc image";
            if (!std::strcmp(r.args, "disc") && !std::strcmp(kind, "sparse"))
                want = "psxtool: " + p + ": holds more sectors than the 100 minutes a CD can hold";
            if (!std::strcmp(r.args, "exe") && !std::strcmp(kind, "sparse"))
                want = "psxtool: " + p + ": Invalid magic identifier. Expected 'PS-X EXE', got "
                       "'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'";
            SCOPED_TRACE(std::string(r.args) + " " + kind);
            const ToolRun t = tool(std::string(r.args) + " " + p);
            EXPECT_EQ(t.status, 1) << t.out;
            // The first line is the verdict (bios adds "accepted=0").
            EXPECT_EQ(t.out.substr(0, t.out.find('\n')), want);
        }
    }
    EXPECT_TRUE(is_fifo(d / "fifo"));
    EXPECT_EQ(d.names(), before) << "nothing written beside the inputs";
}

TEST(PsxtoolFiles, ScriptsAndOptionsAreCheckedBeforeAnythingRuns) {
    ScratchDir d;
    put(d / "nul.gpu", std::string("GP0 00000000\nGP0 0\0 00\n", 24));
    put(d / "esc.gpu", "GP0 00000000\nGP9 \x1b[2J\n");
    struct Row {
        std::string args, out;
        int status;
    } rows[] = {
        {"gpu-replay " + d / "nul.gpu", "psxtool: " + d / "nul.gpu" + ":2: the line holds a NUL byte\n", 1},
        {"gpu-replay " + d / "esc.gpu",
         "psxtool: " + d / "esc.gpu" + ":2: expected \"GP0 xxxxxxxx\" or \"GP1 xxxxxxxx\", got \"GP9 \\x1b[2J\"\n", 1},
        {"color-probe --screen crt --darken nan 0", "psxtool: --darken: 'nan' is not a finite number\n", 2},
        {"color-probe --screen crt --darken -inf 0", "psxtool: --darken: '-inf' is not a finite number\n", 2},
        {"color-probe --screen crt --darken", "psxtool: --darken needs a value\n", 2},
        {"color-probe --screen crt --darken 0x", "psxtool: --darken: '0x' is not a finite number\n", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args);
        const ToolRun t = tool(r.args);
        EXPECT_EQ(t.status, r.status);
        EXPECT_EQ(t.out, r.out);
    }
    // Nothing was written for the refused scripts.
    EXPECT_EQ(d.names(), (std::vector<std::string>{"esc.gpu", "nul.gpu"}));
}

TEST(PsxtoolFiles, NamesFromFilesArePrintedEscaped) {
    ScratchDir d;
    put(d / "game.toml",
        "[game]\nname = \"A\\u001b[2Jb\\u0000c\"\nexe = \"M\"\nload_address = \"0x80010000\"\n"
        "text_size = \"0x1000\"\nentry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"s\"\n");
    std::string exe(2052, '\0');
    exe.replace(0, 8, std::string("PS\x1b[0m\0E", 8));
    put(d / "bad.exe", exe);
    put(d / "x.cue", "FILE \"\x1b]0;owned\x07.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    struct Row {
        std::string args, expect;
    } rows[] = {
        {"config " + d / "game.toml", "\nname=A\\x1b[2Jb\\x00c\n"},
        {"exe " + d / "bad.exe", "Expected 'PS-X EXE', got 'PS\\x1b[0m\\x00E'"},
        {"disc " + d / "x.cue", "FILE \"\\x1b]0;owned\\x07.bin\" not found next to the cue sheet"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args);
        const ToolRun t = tool(r.args);
        EXPECT_NE(t.out.find(r.expect), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find('\x1b'), std::string::npos) << "a raw escape byte reached the terminal";
    }
}

TEST(PsxtoolFiles, VramIntoAFifoBeingReadStaysAFifo) {
    ScratchDir d;
    put(d / "s.gpu", kScript);
    const std::string fifo = d / "vram";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    std::string got;
    bool done = false;
    std::thread reader([&] {
        char buf[65536];
        while (!done || got.size() < 1048576) {
            ssize_t n = read(rd, buf, sizeof buf);
            if (n > 0) got.append(buf, (size_t)n);
            else if (n == 0 && done) break;
            else usleep(1000);
        }
    });
    const ToolRun t = tool("gpu-replay " + d / "s.gpu" + " --vram " + fifo + " --png " + d / "s.png");
    done = true;
    reader.join();
    close(rd);
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_EQ(got.size(), 1048576u);
    char crc[32];
    std::snprintf(crc, sizeof crc, "vram_crc32=0x%08X", crc32_compute(got.data(), got.size()));
    EXPECT_NE(t.out.find(crc), std::string::npos) << t.out;
    EXPECT_TRUE(is_fifo(fifo));

    // No reader: refused at once rather than waiting, and left a FIFO.
    const ToolRun none = tool("gpu-replay " + d / "s.gpu" + " --vram " + fifo + " --png " + d / "s.png");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("psxtool: " + fifo + ": cannot write: No such device or address"), std::string::npos)
        << none.out;
    EXPECT_TRUE(is_fifo(fifo));
    // A folder is refused and left alone; a link keeps pointing at its file.
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0700), 0);
    const ToolRun dir = tool("gpu-replay " + d / "s.gpu" + " --vram " + d / "dir" + " --png " + d / "s.png");
    EXPECT_EQ(dir.status, 1);
    EXPECT_NE(dir.out.find("psxtool: " + d / "dir" + ": cannot write: Is a directory"), std::string::npos) << dir.out;
    put(d / "real.vram", "old");
    ASSERT_EQ(symlink("real.vram", (d / "link.vram").c_str()), 0);
    EXPECT_EQ(tool("gpu-replay " + d / "s.gpu" + " --vram " + d / "link.vram" + " --png " + d / "s.png").status, 0);
    EXPECT_EQ(slurp(d / "real.vram").size(), 1048576u);
    struct stat st;
    ASSERT_EQ(lstat((d / "link.vram").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Runs killed at random moments leave the target absent or whole; after a
// signal the runtime handles (SIGTERM, SIGINT) no temporary is left.
TEST(PsxtoolFiles, KilledWritesLeaveTheTargetAbsentOrWhole) {
    ScratchDir d;
    put(d / "s.gpu", kScript);
    const std::string target = d / "out.vram";
    // A run that is not killed gives the whole file; its length sets the
    // range of the kill moments.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run_tool(kTool + " gpu-replay " + d / "s.gpu" + " --vram " + target + " --png " + d / "out.png").status, 0);
    const int run_us =
        (int)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string whole = slurp(target);
    ASSERT_EQ(whole.size(), 1048576u);

    std::mt19937 rng(20261215);
    int absent = 0, complete = 0, handled = 0, killed = 0, leftover_after_kill = 0;
    double delay_us = run_us / 2.0;
    for (int run = 0; run < 100; run++) {
        unlink(target.c_str());
        unlink((d / "out.png").c_str());
        std::vector<std::string> args = {kTool, "gpu-replay", d / "s.gpu", "--vram", target, "--png", d / "out.png"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The kill moment follows a staircase around the moment the run
        // completes: later after a run that left nothing, earlier after a
        // whole one. A single measured length is no guide on a loaded or
        // sanitised machine, and the staircase keeps the kills near the
        // write and rename where they matter.
        usleep((useconds_t)(delay_us * std::uniform_real_distribution<double>(0.8, 1.2)(rng)));
        const int sig = run % 3 == 0 ? SIGKILL : run % 3 == 1 ? SIGTERM : SIGINT;
        kill(pid, sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        struct stat sb;
        if (stat(target.c_str(), &sb) != 0) {
            absent++;
            delay_us = std::min(delay_us * 1.3, 20.0 * run_us);
        } else {
            EXPECT_EQ(slurp(target), whole) << "run " << run << ": the target is not whole";
            complete++;
            delay_us = std::max(delay_us / 1.3, 100.0);
        }
        for (const std::string& n : d.names()) {
            if (n.rfind(".out.vram.", 0) != 0 && n.rfind(".out.png.", 0) != 0) continue;
            EXPECT_EQ(n.substr(n.size() - 4), ".tmp") << n;
            if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
                leftover_after_kill++;
            } else {
                ADD_FAILURE() << "run " << run << " (signal " << sig << ") left " << n;
            }
            unlink((d / n).c_str());
        }
        if (WIFSIGNALED(st)) (WTERMSIG(st) == SIGKILL ? killed : handled)++;
    }
    std::printf("100 killed runs: %d absent, %d whole; %d ended by a handled signal, %d by SIGKILL "
                "(%d temporaries left by SIGKILL)\n",
                absent, complete, handled, killed, leftover_after_kill);
    // The delays cover both outcomes, else the loop proves nothing.
    EXPECT_GT(absent, 0);
    EXPECT_GT(complete, 0);
}

// The script and card readers: a FIFO, a device behind a link, a huge sparse
// file and a folder are refused at once, named in the message, and nothing
// runs.
TEST(PsxtoolFiles, ScriptAndCardReadersOpenOnlyRegularFiles) {
    ScratchDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (d / "zero").c_str()), 0);
    put(d / "sparse", "");
    ASSERT_EQ(truncate((d / "sparse").c_str(), 3ll << 30), 0);
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0700), 0);
    const std::vector<std::string> before = d.names();
    struct Reader {
        const char* args;  // the command; @ stands for the path
        const char* prefix;
        uint64_t limit;
    } readers[] = {
        {"sio @", "psxtool sio: ", 1u << 20},
        {"cdrom @", "psxtool cdrom: ", 1u << 20},
        {"card frame @ 0", "psxtool card: ", 131072},
    };
    for (const Reader& r : readers) {
        for (const char* kind : {"fifo", "zero", "sparse", "dir"}) {
            const std::string p = d / kind;
            std::string args = r.args;
            args.replace(args.find('@'), 1, p);
            const std::string want =
                std::string(r.prefix) + p +
                (std::strcmp(kind, "sparse") ? ": not a regular file"
                                             : ": too large (3221225472 bytes; the limit is " +
                                                   std::to_string(r.limit) + " bytes)");
            SCOPED_TRACE(args);
            const ToolRun t = tool(args);
            EXPECT_EQ(t.status, 1) << t.out;
            EXPECT_EQ(t.out, want + "\n");
        }
    }
    EXPECT_TRUE(is_fifo(d / "fifo"));
    EXPECT_EQ(d.names(), before) << "nothing written beside the inputs";
}

}  // namespace
