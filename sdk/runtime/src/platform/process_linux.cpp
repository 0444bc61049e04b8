// Child processes through posix_spawn (fork and execve for one that needs a
// resource limit), and the word rule of command texts.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "brevian/platform/psx_platform.h"

// Starts child processes, collects their output and exit state, and splits a command text into
// words. A start normally goes through posix_spawn; a file size limit or the parent-death signal
// sends it through a hand-written fork that must set up the same environment, so a change to one
// path belongs in the other too. Success fills a PsxProcess with a pid and perhaps a pipe, and a
// wait must follow to close the pipe and reap the child. Running to completion chains these steps:
// spawn with a pipe, drain it, wait.
extern "C" char** environ;

namespace {

// Frees the spawn records however the start ends.
struct SpawnRecords {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    // Set only once the matching init has succeeded, because destroying a record that was never
    // initialised is undefined.
    bool fa_ok = false, attr_ok = false;
    ~SpawnRecords() {
        if (fa_ok) posix_spawn_file_actions_destroy(&fa);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
};

// fork and execve for a child that needs a resource limit or the
// parent-death signal. The same start
// as the posix_spawn path: standard input /dev/null, out on 1 and 2, no other
// descriptor, the folder, default signals, its own group or session. A
// failure in the child before execve reaches the parent through a
// close-on-exec pipe as an errno value. Returns 0 or an errno value.
int spawn_by_fork(const char* const* argv, const PsxSpawnOptions& o, int out, pid_t* pid_out) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    // Taken before the fork so that the child can tell whether its parent has since been replaced
    // by another.
    const pid_t parent = getpid();
    char* const* args = const_cast<char* const*>(argv);
    char* const* env = o.envp ? const_cast<char* const*>(o.envp) : environ;
    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        close(report[0]);
        close(report[1]);
        return e;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        int e = 0;
        sigset_t none;
        sigemptyset(&none);
        // Handlers go back to default before the mask is lifted, so no signal can run this
        // process's handlers in the child. SIGXFSZ is here because exceeding the file size limit
        // raises it, and an inherited "ignore" would survive execve.
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ})
            signal(s, SIG_DFL);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Either call makes the child's pid its group id as well, which psx_process_kill_group
        // relies on.
        if (o.new_session ? setsid() < 0 : setpgid(0, 0) != 0) e = errno;
        // A parent gone before the request took effect is gone for good.
        if (!e && o.die_with_parent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) e = ECHILD;
        const int in = e ? -1 : open("/dev/null", O_RDONLY);
        if (!e && in < 0) e = errno;
        // If descriptor 0 was closed in the parent, open may return 0 itself; closing it then
        // would take away the standard input just set up.
        if (!e && in != 0 && (dup2(in, 0) < 0 || close(in) != 0)) e = errno;
        // The copies made by dup2 lack the close-on-exec flag, so they survive execve. With out at
        // -1 the child keeps the inherited 1 and 2.
        if (!e && out >= 0 && (dup2(out, 1) < 0 || dup2(out, 2) < 0)) e = errno;
        if (!e && o.cwd && o.cwd[0] && chdir(o.cwd) != 0) e = errno;
        // Soft and hard limit are equal, so an unprivileged child cannot raise it again.
        const struct rlimit lim = {(rlim_t)o.file_size_limit, (rlim_t)o.file_size_limit};
        if (!e && o.file_size_limit && setrlimit(RLIMIT_FSIZE, &lim) != 0) e = errno;
        if (!e) {
            // Every descriptor above 2 but the report pipe goes.
            if (report[1] > 3) close_range(3, (unsigned)report[1] - 1, 0);
            close_range((unsigned)report[1] + 1, ~0u, 0);
            if (std::strchr(argv[0], '/')) execve(argv[0], args, env);
            else execvpe(argv[0], args, env);
            e = errno;
        }
        ssize_t w;
        do {
            w = write(report[1], &e, sizeof e);
        } while (w < 0 && errno == EINTR);
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent's write end has to go first, or the read below would never see end of file. That
    // read blocks until the child has either executed its program or reported an error.
    close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A full int means the child failed before its program ran, so it is reaped here and the
    // caller never sees its pid. End of file with no data means execve succeeded.
    if (n == (ssize_t)sizeof child_errno) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return child_errno ? child_errno : ECHILD;
    }
    *pid_out = pid;
    return 0;
}

}  // namespace

// Returns 1 with the child's pid, or 0 with errno set. out_fd is the read end of the pipe when
// piped output was asked for, otherwise -1.
extern "C" int psx_process_spawn(const char* const* argv, const PsxSpawnOptions* opt, PsxProcess* p) {
    if (p) {
        p->pid = 0;
        p->out_fd = -1;
    }
    if (!argv || !argv[0] || !argv[0][0] || !p) {
        errno = EINVAL;
        return 0;
    }
    PsxSpawnOptions o{};
    if (opt) o = *opt;
    if (o.output == PSX_PROCESS_OUTPUT_FD && o.output_fd < 0) {
        errno = EBADF;
        return 0;
    }
    int pipe_fd[2] = {-1, -1};
    if (o.output == PSX_PROCESS_OUTPUT_PIPE && pipe2(pipe_fd, O_CLOEXEC) != 0) return 0;
    auto close_pipe = [&] {
        // close may change errno, so the caller's error is carried across it.
        const int e = errno;
        if (pipe_fd[0] >= 0) close(pipe_fd[0]);
        if (pipe_fd[1] >= 0) close(pipe_fd[1]);
        errno = e;
    };

    SpawnRecords r;
    int rc = posix_spawn_file_actions_init(&r.fa);
    r.fa_ok = rc == 0;
    if (rc == 0) rc = posix_spawnattr_init(&r.attr);
    r.attr_ok = r.fa_ok && rc == 0;
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&r.fa, 0, "/dev/null", O_RDONLY, 0);
    const int out = o.output == PSX_PROCESS_OUTPUT_PIPE ? pipe_fd[1] : o.output == PSX_PROCESS_OUTPUT_FD ? o.output_fd : -1;
    if (rc == 0 && out >= 0) rc = posix_spawn_file_actions_adddup2(&r.fa, out, 1);
    if (rc == 0 && out >= 0) rc = posix_spawn_file_actions_adddup2(&r.fa, out, 2);
    // Must follow the dup2 actions: actions run in the order added, and the source descriptor is
    // normally among those closed here.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&r.fa, 3);
    if (rc == 0 && o.cwd && o.cwd[0]) rc = posix_spawn_file_actions_addchdir_np(&r.fa, o.cwd);
    // The child starts with every signal at its default and none blocked,
    // whatever this process ignores or masks.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&defaults, s);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    flags |= o.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setsigmask(&r.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&r.attr, &defaults);
    // Group 0 means a new group numbered after the child's own pid.
    if (rc == 0 && !o.new_session) rc = posix_spawnattr_setpgroup(&r.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setflags(&r.attr, flags);
    pid_t pid = 0;
    if (rc == 0 && (o.file_size_limit || o.die_with_parent)) {
        // posix_spawn cannot set a limit or a parent-death signal for the
        // child alone: fork, set them and the rest of the start by hand,
        // then execve.
        rc = spawn_by_fork(argv, o, out, &pid);
    } else if (rc == 0) {
        char* const* args = const_cast<char* const*>(argv);
        char* const* env = o.envp ? const_cast<char* const*>(o.envp) : environ;
        rc = std::strchr(argv[0], '/') ? posix_spawn(&pid, argv[0], &r.fa, &r.attr, args, env)
                                       : posix_spawnp(&pid, argv[0], &r.fa, &r.attr, args, env);
    }
    if (rc != 0) {
        // The posix_spawn family returns its error instead of setting errno.
        errno = rc;
        close_pipe();
        return 0;
    }
    // While this process held the write end, a reader would not see end of file after the child
    // exits.
    if (pipe_fd[1] >= 0) close(pipe_fd[1]);
    p->pid = (int)pid;
    p->out_fd = pipe_fd[0];
    return 1;
}

extern "C" int psx_process_wait(PsxProcess* p) { return psx_process_wait_signal(p, nullptr); }

extern "C" int psx_process_wait_signal(PsxProcess* p, int* signal_out) {
    if (signal_out) *signal_out = 0;
    if (!p) return -1;
    // Closed before waiting, so a child still writing gets an error or SIGPIPE rather than
    // blocking forever on a full pipe. Output not yet read is lost.
    if (p->out_fd >= 0) {
        close(p->out_fd);
        p->out_fd = -1;
    }
    if (p->pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid((pid_t)p->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Forgetting the pid makes a second wait return -1 and keeps psx_process_kill_group away from
    // a number the system may have reused.
    p->pid = 0;
    if (r < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        if (signal_out) *signal_out = WTERMSIG(status);
        // The shell's convention: a child ended by SIGKILL, signal 9, gives 137.
        return 128 + WTERMSIG(status);
    }
    return -1;
}

extern "C" int psx_process_kill_group(const PsxProcess* p, int sig) {
    // A pid of 0 would make kill address this process's own group.
    if (!p || p->pid <= 0) return 0;
    return kill(-(pid_t)p->pid, sig) == 0;
}

// Returns 1 once the child was started, however it ended; exit_code carries its result. out_len
// counts the bytes kept, not those the child wrote.
extern "C" int psx_process_run(const char* const* argv, const PsxSpawnOptions* opt, char* out, size_t cap,
                               size_t* out_len, int* exit_code) {
    if (out_len) *out_len = 0;
    if (out && cap) out[0] = 0;
    if (opt && opt->term_signal) *opt->term_signal = 0;
    PsxSpawnOptions o{};
    if (opt) o = *opt;
    o.output = PSX_PROCESS_OUTPUT_PIPE;
    PsxProcess p;
    if (!psx_process_spawn(argv, &o, &p)) return 0;
    size_t kept = 0;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(p.out_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on after the buffer is full, since the child would otherwise block on the
        // pipe. A cap of 8 keeps 7 bytes and the terminator.
        if (out && cap > 1 && kept < cap - 1) {
            const size_t take = std::min((size_t)n, cap - 1 - kept);
            std::memcpy(out + kept, chunk, take);
            kept += take;
        }
    }
    if (out && cap) out[kept] = 0;
    if (out_len) *out_len = kept;
    const int code = psx_process_wait_signal(&p, o.term_signal);
    if (exit_code) *exit_code = code;
    return 1;
}

// Words are copied into out->buf and the pointers refer to it, so a plain copy of the struct would
// still point into the original. The text a "b c"d 'e f' gives three words: a, b cd and e f. Blank
// text, too many words or an open quote return 0 with no words.
extern "C" int psx_split_command(const char* text, PsxCommandWords* out) {
    if (!out) return 0;
    out->count = 0;
    out->words[0] = nullptr;
    if (!text || std::strlen(text) > PSX_SPLIT_MAX_BYTES) return 0;
    char* w = out->buf;
    int count = 0;
    const char* s = text;
    for (;;) {
        while (*s == ' ' || *s == '\t') s++;
        if (!*s) break;
        if (count == PSX_SPLIT_MAX_WORDS) {
            out->count = 0;
            out->words[0] = nullptr;
            return 0;
        }
        // Recorded before any character is read, so a pair of quotes with nothing between them
        // still counts as an empty word.
        out->words[count++] = w;
        while (*s && *s != ' ' && *s != '\t') {
            if (*s == '"') {
                s++;
                while (*s && *s != '"') {
                    // Inside double quotes a backslash escapes only a quote or another backslash;
                    // before anything else it stays, as it does in single quotes and in bare text.
                    if (*s == '\\' && (s[1] == '"' || s[1] == '\\')) s++;
                    *w++ = *s++;
                }
                if (!*s) {
                    out->words[0] = nullptr;
                    return 0;
                }
                s++;
            } else if (*s == '\'') {
                s++;
                while (*s && *s != '\'') *w++ = *s++;
                if (!*s) {
                    out->words[0] = nullptr;
                    return 0;
                }
                s++;
            } else {
                *w++ = *s++;
            }
        }
        *w++ = 0;
    }
    out->words[count] = nullptr;
    if (count == 0) return 0;
    out->count = count;
    return 1;
}
