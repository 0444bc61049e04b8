// Child processes and the word rule of command texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/platform/psx_platform.h"
#include "scratch_dir.h"

namespace {

// The -99 is a marker outside the exit codes expected here: if it is still there after a run, no
// exit code was stored.
struct RunResult {
    int started = 0;
    int code = -99;
    std::string out;
};

// Takes argv by value because the null that ends the list is appended to the copy. The result
// keeps only the len bytes reported as captured, so output may hold zero bytes and may be shorter
// than what the child wrote.
RunResult proc_run(std::vector<const char*> argv, const PsxSpawnOptions* opt = nullptr, size_t cap = 65536) {
    argv.push_back(nullptr);
    RunResult r;
    std::vector<char> buf(cap);
    size_t len = 0;
    r.started = psx_process_run(argv.data(), opt, buf.data(), cap, &len, &r.code);
    r.out.assign(buf.data(), len);
    return r;
}

std::string proc_slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// A child ended by a signal is reported as 128 plus the signal number, as shells do: SIGTERM is
// 15, so the code is 143.
TEST(Process, ExitCodesSignalsAndArgumentsPassAsTheyStand) {
    struct Case {
        std::vector<const char*> argv;
        int code;
        const char* out;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, 0, ""},
        {{"/bin/sh", "-c", "exit 7"}, 7, ""},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, ""},
        // stdout and stderr share one pipe, in the order written.
        {{"/bin/sh", "-c", "echo out; echo err >&2; echo out2"}, 0, "out\nerr\nout2\n"},
        // Arguments are words, never re-split or expanded: quotes, a
        // trailing backslash, $ and blanks arrive unchanged.
        {{"/usr/bin/printf", "[%s]", "a \"b", "c\\", "$HOME", "x y"}, 0, "[a \"b][c\\][$HOME][x y]"},
        // A bare name is found on PATH.
        {{"printf", "%s", "bare"}, 0, "bare"},
        // Standard input is /dev/null: cat ends at once.
        {{"/bin/cat"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[c.argv.size() - 1]);
        RunResult r = proc_run(c.argv);
        EXPECT_EQ(r.started, 1);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Process, AProgramThatCannotStartIsReportedNotRun) {
    ScratchDir d;
    std::ofstream(d / "plain") << "#!/bin/sh\necho no\n";  // not executable
    // Three ways to fail: a path that does not exist, a file without the execute bit, and a bare
    // name that PATH does not resolve. The failure must come back from the start itself, not as an
    // exit code of a child.
    for (const std::string& prog : {d / "missing", d / "plain", std::string("brevian-no-such-program")}) {
        SCOPED_TRACE(prog);
        RunResult r = proc_run({prog.c_str()});
        EXPECT_EQ(r.started, 0);
        EXPECT_EQ(r.code, -99);
    }
    // The program exists here, so only the change of folder can fail, and that too counts as not
    // started.
    PsxSpawnOptions bad_dir{};
    bad_dir.cwd = "/nonexistent-brevian-folder";
    EXPECT_EQ(proc_run({"/bin/true"}, &bad_dir).started, 0);
}

TEST(Process, EnvironmentFolderGroupAndDescriptorsAreTheChildsOwn) {
    ScratchDir d;
    // This list replaces the whole environment, so PATH has to be in it for the shell to find env,
    // sort and ps.
    const char* env[] = {"ONLY=1", "PATH=/usr/bin:/bin", nullptr};
    PsxSpawnOptions o{};
    o.envp = env;
    o.cwd = d.path.c_str();
    // A descriptor of this process without close-on-exec must not reach the child.
    const int leak = open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the child's own standard streams. A number in that range would exist
    // in the child anyway and look like a leak.
    ASSERT_GE(leak, 3);
    // The script ends by printing the shell's process group and then its process id, which the
    // last check compares as the final two lines.
    const std::string script = "env | sort; pwd; test -e /proc/self/fd/" + std::to_string(leak) +
                               " && echo leaked; ps -o pgid= -p $$ | tr -d ' '; echo $$";
    RunResult r = proc_run({"/bin/sh", "-c", script.c_str()}, &o);
    close(leak);
    ASSERT_EQ(r.started, 1);
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < r.out.size()) {
        // Without a final newline nl is npos; substr then stops at the end of the text, and
        // setting at to the size ends the loop.
        const size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, nl - at));
        at = nl == std::string::npos ? r.out.size() : nl + 1;
    }
    // sh adds PWD, SHLVL and _ of its own; nothing of this process's environment.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ONLY=1"), lines.end());
    EXPECT_EQ(r.out.find("HOME="), std::string::npos);
    EXPECT_NE(std::find(lines.begin(), lines.end(), d.path), lines.end());
    EXPECT_EQ(r.out.find("leaked"), std::string::npos);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], lines[lines.size() - 1]) << "the child leads its own process group";
}

TEST(Process, AFileSizeLimitHoldsForTheChildAlone) {
    ScratchDir d;
    const std::string out = d / "out";
    int sig = -1;
    PsxSpawnOptions o{};
    o.file_size_limit = 1000;
    // The variable starts at -1, so a later 0 shows that it was written for a normal exit and not
    // merely left alone.
    o.term_signal = &sig;
    o.cwd = d.path.c_str();
    // Within the limit the child runs as any other: its folder, its own
    // group, no descriptor of this process, its output captured.
    const int leak = open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);
    const std::string script = "pwd; test -e /proc/self/fd/" + std::to_string(leak) +
                               " && echo leaked; head -c 1000 /dev/zero > out; ps -o pgid= -p $$ | tr -d ' '; echo $$";
    RunResult r = proc_run({"/bin/sh", "-c", script.c_str()}, &o);
    close(leak);
    ASSERT_EQ(r.started, 1);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(sig, 0);
    EXPECT_EQ(r.out.find("leaked"), std::string::npos);
    EXPECT_EQ(r.out.rfind(d.path + "\n", 0), 0u) << r.out;
    // The output ends in a newline, so the search starts one character before it. With
    // "/d\n42\n42\n" (9 characters) last is 5 and before is 2, and the two pieces compared are
    // both "42": the process group and the process id.
    const size_t last = r.out.rfind('\n', r.out.size() - 2);
    const size_t before = r.out.rfind('\n', last - 1);
    EXPECT_EQ(r.out.substr(before + 1, last - before - 1), r.out.substr(last + 1, r.out.size() - last - 2));
    EXPECT_EQ(proc_slurp(out).size(), 1000u);
    // One byte more ends the writer with SIGXFSZ, reported as a signal.
    r = proc_run({"/bin/sh", "-c", "exec head -c 1001 /dev/zero > out"}, &o);
    // The exec puts head in the shell's place, so the signal ends the direct child. A shell that
    // stayed as parent could turn it into an ordinary exit code, and term_signal would not show
    // SIGXFSZ.
    EXPECT_EQ(r.code, 128 + SIGXFSZ);
    EXPECT_EQ(sig, SIGXFSZ);
    // The shell emptied the file before head ran, so these 1000 bytes are new: writing went up to
    // the limit and the last byte was refused.
    EXPECT_EQ(proc_slurp(out).size(), 1000u);
    // This process keeps its own limit.
    struct rlimit mine {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &mine), 0);
    EXPECT_NE(mine.rlim_cur, (rlim_t)1000);
    // A program that cannot start is reported with its errno.
    errno = 0;
    EXPECT_EQ(proc_run({(d / "missing").c_str()}, &o).started, 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Process, OutputToADescriptorAndBoundedCapture) {
    ScratchDir d;
    const std::string log = d / "log";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    PsxSpawnOptions o{};
    o.output = PSX_PROCESS_OUTPUT_FD;
    o.output_fd = fd;
    PsxProcess p;
    const char* argv[] = {"/bin/sh", "-c", "echo one; echo two >&2", nullptr};
    ASSERT_EQ(psx_process_spawn(argv, &o, &p), 1);
    // The child writes straight to the given descriptor, so there is no pipe for the caller to
    // read. The descriptor stays the caller's to close.
    EXPECT_EQ(p.out_fd, -1);
    EXPECT_EQ(psx_process_wait(&p), 0);
    close(fd);
    EXPECT_EQ(proc_slurp(log), "one\ntwo\n");
    // Output past the cap is drained, not left to block the child.
    RunResult big = proc_run({"/bin/sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x; exit 4"}, nullptr, 11);
    // Code 4 is reached only after the whole million bytes have gone through the pipe, far more
    // than it holds at once. A cap of 11 gives 10 captured bytes.
    EXPECT_EQ(big.code, 4);
    EXPECT_EQ(big.out, "xxxxxxxxxx");
    // Waiting twice: the second has no child.
    EXPECT_EQ(psx_process_wait(&p), -1);
}

TEST(Process, KillGroupEndsTheChildAndItsChildren) {
    ScratchDir d;
    PsxProcess p;
    const std::string marker = d / "late";
    // The background subshell would create the marker after two seconds, while the foreground
    // sleep keeps the shell alive. Killing the shell alone would leave the subshell running.
    const std::string script = "(sleep 2; touch " + marker + ") & sleep 30";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_EQ(psx_process_spawn(argv, nullptr, &p), 1);
    EXPECT_EQ(psx_process_kill_group(&p, SIGKILL), 1);
    EXPECT_EQ(psx_process_wait(&p), 128 + SIGKILL);
    // Longer than the subshell's two seconds, so a survivor would have made the marker by now.
    sleep(3);
    EXPECT_EQ(access(marker.c_str(), F_OK), -1) << "the grandchild was in the group and ended too";
    // The child has been waited for, so there is no group left to signal and the call reports 0.
    EXPECT_EQ(psx_process_kill_group(&p, SIGKILL), 0);
}

// Inside double quotes a backslash escapes only a quote or another backslash, so "c\d" keeps its
// backslash; in single quotes and outside quotes it is an ordinary character. Touching pieces join
// into one word, and an empty pair of quotes makes an empty word. An unclosed quote fails, and so
// does a text without words.
TEST(SplitCommand, WordRule) {
    struct Case {
        const char* text;
        int ok;
        std::vector<std::string> words;
    } cases[] = {
        {"a \"b c\" d", 1, {"a", "b c", "d"}},
        {"\"x\\\"y\"", 1, {"x\"y"}},
        {"\"a\\\\b\" \"c\\d\"", 1, {"a\\b", "c\\d"}},
        {"'a b'", 1, {"a b"}},
        {"'a\\\"b'", 1, {"a\\\"b"}},
        {"a\\ b", 1, {"a\\", "b"}},
        {"pre\"mid dle\"'post fix'", 1, {"premid dlepost fix"}},
        {"\"\" x", 1, {"", "x"}},
        {"  \tlead  trail\t ", 1, {"lead", "trail"}},
        {"$HOME ~ *.so ; | > &&", 1, {"$HOME", "~", "*.so", ";", "|", ">", "&&"}},
        {"a \"b", 0, {}},
        {"a 'b", 0, {}},
        {"", 0, {}},
        {" \t ", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PsxCommandWords w;
        EXPECT_EQ(psx_split_command(c.text, &w), c.ok);
        std::vector<std::string> got;
        for (int i = 0; i < w.count; i++) got.push_back(w.words[i]);
        EXPECT_EQ(got, c.words);
        // The list ends in a null, as an argv must. This holds after a failure too, where count is
        // 0 and the first entry is null.
        EXPECT_EQ(w.words[w.count], nullptr);
    }
}

TEST(SplitCommand, LimitsOnWordsAndBytes) {
    std::string words64, words65;
    // The text ends in a blank, which must not count as a 65th word.
    for (int i = 0; i < 64; i++) words64 += "w ";
    words65 = words64 + "w";
    PsxCommandWords w;
    EXPECT_EQ(psx_split_command(words64.c_str(), &w), 1);
    EXPECT_EQ(w.count, 64);
    EXPECT_EQ(psx_split_command(words65.c_str(), &w), 0);
    // A refused text leaves no words behind, although the same object held 64 from the call
    // before.
    EXPECT_EQ(w.count, 0);
    const std::string at_limit(PSX_SPLIT_MAX_BYTES, 'x'), over(PSX_SPLIT_MAX_BYTES + 1, 'x');
    EXPECT_EQ(psx_split_command(at_limit.c_str(), &w), 1);
    // The byte limit does not include the terminating null: a single word of exactly that length
    // fits whole, and one byte more is refused.
    EXPECT_EQ(std::strlen(w.words[0]), (size_t)PSX_SPLIT_MAX_BYTES);
    EXPECT_EQ(psx_split_command(over.c_str(), &w), 0);
}
