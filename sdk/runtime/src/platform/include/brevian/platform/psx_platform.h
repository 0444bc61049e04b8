/* The platform layer: the few operating-system services the runtime needs,
 * behind plain C functions. */
#ifndef PSX_PLATFORM_H
#define PSX_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic clock in nanoseconds, and precise sleeps on it. */
uint64_t psx_time_ns(void);
void psx_sleep_ns(uint64_t ns);
/* Sleeps until the monotonic clock reads at least deadline_ns. */
void psx_sleep_until_ns(uint64_t deadline_ns);

/* Folder of the running executable, without a trailing slash ("." if it
 * cannot be found). The text lives for the whole run. */
const char* psx_exe_dir(void);

/* Writes the bytes to path so that readers never see a half-written file.
 * A regular (or missing) target is replaced through a temporary file in its
 * folder (".NAME.XXXXXX.tmp", created exclusively, never through a link,
 * mode from the umask), flushed to disk and renamed over the target; a
 * symbolic link to a regular file is kept and its target replaced. A FIFO or
 * character device is written straight into (opened without creating; a
 * FIFO must already have a reader, else ENXIO); a folder (EISDIR), block
 * device or socket (EOPNOTSUPP) is refused and left alone. Returns 1 on
 * success, 0 on failure (errno set; the target unchanged and the temporary
 * removed). The temporary is also removed when SIGINT, SIGTERM, SIGHUP or
 * SIGQUIT ends the process mid-write (where the program left them at their
 * default action). */
int psx_atomic_write_file(const char* path, const void* data, size_t len);

/* Writes the bytes to rel, a relative path of the folder base, as
 * psx_atomic_write_file does, so that the write cannot leave base: each
 * folder of rel is opened from the one before it without following a link
 * (missing ones created when make_dirs), and the file goes into the folder
 * found that way. An empty, ".", ".." or absolute component, a link named
 * anywhere in rel, or a final name that is a folder is refused (EINVAL,
 * ELOOP, ENOTDIR, EISDIR). Returns 1 on success, 0 on failure (errno set,
 * nothing changed). */
int psx_atomic_write_below(const char* base, const char* rel, int make_dirs, const void* data, size_t len);

/* Diagnostics files named by a peer (the debug protocol): a bare file name
 * (no '/', '\\' or "..", at most 255 bytes) written atomically into the
 * configured diagnostics folder (psx_user_dirs.h), else the "diagnostics"
 * folder beside the executable; the folder is created when
 * missing; a link named as the file is refused. 1 on success; 0 for a refused name (EINVAL) or a failed write,
 * and then nothing is written. */
int psx_diag_file_name_ok(const char* name);
int psx_diag_write_file(const char* name, const void* data, size_t len);

/* Threads, mutexes and condition variables. */
typedef struct PsxThread PsxThread;
typedef void (*PsxThreadFn)(void* arg);
/* Starts fn(arg) on a new thread; null on failure. */
PsxThread* psx_thread_start(const char* name, PsxThreadFn fn, void* arg);
/* Waits for the thread to end and frees it. */
void psx_thread_join(PsxThread* t);
/* The processors this process may run on (at least 1). */
int psx_cpu_count(void);

typedef struct PsxMutex PsxMutex;
PsxMutex* psx_mutex_create(void);
void psx_mutex_destroy(PsxMutex* m);
void psx_mutex_lock(PsxMutex* m);
void psx_mutex_unlock(PsxMutex* m);

typedef struct PsxCond PsxCond;
PsxCond* psx_cond_create(void);
void psx_cond_destroy(PsxCond* c);
/* Waits with m held; returns 0 when the timeout passed, 1 when woken (spurious
 * wake-ups are possible: callers re-check their predicate). timeout_ms < 0
 * waits without limit. */
int psx_cond_wait(PsxCond* c, PsxMutex* m, int timeout_ms);
void psx_cond_signal(PsxCond* c);
void psx_cond_broadcast(PsxCond* c);

/* Fibers: cooperative contexts on the calling thread, each with its own
 * stack (guarded below by an inaccessible page). A fiber is an opaque
 * pointer. The calling thread counts as a fiber from the start; converting
 * it returns that fiber. */
void* psx_fiber_convert_thread(void);
void* psx_fiber_current(void);
/* The fiber psx_fiber_switch last switched the calling thread to, null
 * before its first switch: while it holds the same word the same fiber runs,
 * so a cache kept per running fiber can test it instead of calling
 * psx_fiber_current(). */
extern __thread void* g_psx_fiber_switched_to;
/* Null when the stack cannot be had. entry must never return. */
void* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg);
void psx_fiber_switch(void* target);
/* Ignores null; never the running fiber or the thread's own. */
void psx_fiber_destroy(void* fiber);
/* The usable stack of a created fiber, [*lo, *hi) above its guard page:
 * returns 1. A thread's own fiber runs on the thread's stack: returns 0. */
int psx_fiber_stack_range(void* fiber, uintptr_t* lo, uintptr_t* hi);
/* The calling thread's own stack: its base (highest address) and the lowest
 * address of its reservation. 0 when the system cannot tell. */
int psx_thread_stack_limits(uintptr_t* base, uintptr_t* bottom);

/* Child processes. Nothing here starts a shell: a program and its arguments
 * pass as a vector, each argument one word whatever it holds. */
typedef struct PsxProcess {
    int pid;    /* > 0 while the child is known */
    int out_fd; /* read end of the child's output pipe; -1 when there is none */
} PsxProcess;

/* Where the child's standard output and error go: both into one new pipe
 * (read from PsxProcess.out_fd), the parent's own two, or one descriptor. */
enum { PSX_PROCESS_OUTPUT_PIPE = 0, PSX_PROCESS_OUTPUT_INHERIT = 1, PSX_PROCESS_OUTPUT_FD = 2 };

typedef struct PsxSpawnOptions {
    const char* const* envp; /* null-terminated; null: this process's environment */
    const char* cwd;         /* working folder; null or empty: this process's */
    int output;              /* PSX_PROCESS_OUTPUT_* */
    int output_fd;           /* with PSX_PROCESS_OUTPUT_FD */
    int new_session;         /* a new session (no controlling terminal) instead of a new process group */
    /* The child's RLIMIT_FSIZE in bytes (0: inherited). A file grown past
     * it ends the child with SIGXFSZ. */
    uint64_t file_size_limit;
    /* psx_process_run stores here the signal that ended the child, 0 when
     * it exited; may be null. */
    int* term_signal;
    /* The child is killed (SIGKILL) when the thread that started it ends,
     * with this process or alone: a helper that only writes files for this
     * process never outlives it, however it ends. */
    int die_with_parent;
} PsxSpawnOptions;

/* Starts argv[0] with the null-terminated argument vector argv. A program
 * name holding '/' is a path; a bare name is searched on this process's
 * PATH. Standard input is /dev/null; the child leads a new process group
 * (or session) and inherits no descriptor but 0, 1 and 2. opt null: the
 * defaults above (pipe, this environment and folder). Returns 1 and fills
 * *p; 0 with errno set (the program missing or not executable, a bad
 * folder) and *p = {0, -1}. */
int psx_process_spawn(const char* const* argv, const PsxSpawnOptions* opt, PsxProcess* p);
/* Waits for the child and closes its pipe end when still open. Returns its
 * exit code, 128 + the signal that ended it, or -1 when the status cannot
 * be read (no such child). */
int psx_process_wait(PsxProcess* p);
/* The same, and *signal_out (when given) the signal that ended the child or
 * 0 when it exited. */
int psx_process_wait_signal(PsxProcess* p, int* signal_out);
/* Sends sig to the child's process group; 1 when it was sent. */
int psx_process_kill_group(const PsxProcess* p, int sig);
/* One-shot run: spawns with the options (output forced into the pipe),
 * keeps the first cap - 1 bytes of the output in out (terminated; the rest
 * is read and dropped so the child never blocks), *out_len the bytes kept,
 * waits and stores the code of psx_process_wait in *exit_code. 1 when the
 * child ran, 0 when it could not start (errno set). out, out_len and
 * exit_code may be null. */
int psx_process_run(const char* const* argv, const PsxSpawnOptions* opt, char* out, size_t cap, size_t* out_len,
                    int* exit_code);

/* Command text split into words, for commands a user writes as one line.
 * Blanks (space, tab) separate words; a double-quoted part keeps blanks and
 * turns \" and \\ into " and \ (any other backslash stays); a
 * single-quoted part runs to the next single quote, taken as it stands;
 * quoted parts and plain text next to each other make one word ("" alone is
 * an empty word). Nothing else is special: $, ~, *, ;, |, &, <, > and a
 * backslash outside double quotes pass unchanged. An unclosed quote, a text
 * without a word, more than PSX_SPLIT_MAX_WORDS words or more than
 * PSX_SPLIT_MAX_BYTES bytes refuse the text: 0 and count 0; else 1. */
#define PSX_SPLIT_MAX_WORDS 64
#define PSX_SPLIT_MAX_BYTES 4096
typedef struct PsxCommandWords {
    char buf[PSX_SPLIT_MAX_BYTES + PSX_SPLIT_MAX_WORDS + 1];
    char* words[PSX_SPLIT_MAX_WORDS + 1]; /* null after the last */
    int count;
} PsxCommandWords;
int psx_split_command(const char* text, PsxCommandWords* out);

#ifdef __cplusplus
}
#endif

#endif
