// The live overlay compiler: a compile tool started as a child in its own
// process group (no shell, its own environment), its output read on a watch
// thread, the libraries it announces prepared on a prepare thread and
// committed to the loader on the main thread, one per host frame.
#include "brevian/overlay/overlay_autocompile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "brevian/overlay/overlay_diag.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/platform/psx_platform.h"

// Runs a configured compile command as a child process and feeds the libraries it announces to the
// overlay loader. A request resets the run's counters, spawns the child and starts two threads:
// the watch thread turns output lines into queued paths and finally reaps the child, while the
// prepare thread turns paths into prepared images. The main thread's poll commits one image per
// call and, once the queues are drained, joins the threads, rescans the cache and judges the run.
// Threads and main thread meet in two queues and a set of counters under one output lock, with one
// condition variable announcing changes. A failed run delays the next request by a growing
// back-off.
extern char** environ;

namespace {

// The request moves idle to running, the prepare thread moves running to done, and the main
// thread's poll moves done back to idle after settling the run.
enum { AC_IDLE = 0, AC_RUNNING = 1, AC_DONE = 2 };
// One prepared image may wait for its commit, so the prepare thread stays at most one library
// ahead of the main thread.
constexpr int kPublishReadyLimit = 1;
constexpr int kPrepareAttempts = 3;
// The pause comes before the second and third attempt, so a library that cannot be prepared costs
// at most 200 ms of sleep.
constexpr int kPrepareRetryMs = 100;
constexpr size_t kLineCap = 1024;
constexpr size_t kTailCap = 8192;
constexpr size_t kPathCap = 768;
constexpr int kTermGraceMs = 2000;

// One announced library on its way through the run. The watch thread allocates it, the queue or
// the thread that popped it owns it, and image stays null until the prepare thread has succeeded.
struct PublishItem {
    PublishItem* next = nullptr;
    OverlayPreparedImage* image = nullptr;
    char path[kPathCap] = {};
};

// First-in, first-out list linked through the items themselves. It does no locking and frees
// nothing: callers hold the output lock, and a popped item belongs to the caller.
struct Queue {
    PublishItem* head = nullptr;
    PublishItem* tail = nullptr;
    void push(PublishItem* it) {
        it->next = nullptr;
        if (tail) tail->next = it;
        else head = it;
        tail = it;
    }
    PublishItem* pop() {
        PublishItem* it = head;
        if (it) {
            head = it->next;
            // Taking the last item must clear tail as well, or the next push would link onto an
            // item that has already left the queue.
            if (!head) tail = nullptr;
            it->next = nullptr;
        }
        return it;
    }
    bool empty() const { return head == nullptr; }
};

// The output lock and its condition variable are never destroyed: threads of
// a run may still wait on them while the process exits.
std::mutex& out_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::condition_variable& publish_cv() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

// Configuration.
char s_cmd[4096], s_cwd[512], s_cache_dir[512], s_captures[512];
// Holds the first problem recorded; empty means not degraded.
char s_degraded[600];
// Set by autocompile_configure; until then poll and shutdown return at once and the status leaves
// the lock alone.
bool s_configured_once;
bool s_warned;

// Run state and counters.
std::atomic<int> s_state{AC_IDLE};
uint32_t s_runs, s_fails, s_consecutive_fails, s_rescans, s_shard_fail_total;
// Clock time in milliseconds before which requests are refused; 0 means no wait is in force.
uint64_t s_retry_not_before_ms;
// Stays -1 from the start of a run until the watch thread has reaped the child.
int s_exit_code = -1;
uint32_t s_shard_ok, s_shard_fail, s_shard_skipped;
int s_shard_result_seen;
// Counted afresh for each run; a nonzero value in any of the three makes the run a failure even
// when the child exits with 0.
uint32_t s_publish_drops_run, s_publish_parse_fail_run, s_publish_load_fail_run;
uint32_t s_publish_ready_count, s_publish_ready_highwater, s_publish_preparing, s_publish_commit_active;
uint32_t s_publish_prepare_count, s_publish_prepare_fail, s_publish_prepare_giveup, s_publish_prepare_retry;
uint64_t s_publish_prepare_total_us, s_publish_prepare_max_us, s_publish_prepare_last_us;
// The first is set once the child's output has ended and its exit code is stored; the second tells
// the prepare thread to leave without finishing the queue.
int s_publish_input_done, s_publish_stop;

// Child output (under the output lock).
char s_child_line[kLineCap];
size_t s_child_line_len;
bool s_child_line_overflow;
char s_out[kTailCap];
size_t s_out_len;

// Paths waiting to be prepared, and prepared images waiting for the main thread; both are guarded
// by the output lock.
Queue s_raw, s_ready;

// The child (under the output lock): live until the watch thread reaps it,
// so its process group can be signalled only while it exists.
PsxProcess s_proc{0, -1};
bool s_proc_live;
PsxThread* s_watch;
PsxThread* s_prepare;

uint64_t (*s_now_ms)(void) = nullptr;

uint64_t now_ms() { return s_now_ms ? s_now_ms() : psx_time_ns() / 1000000ull; }

// Null becomes the empty string, and text that is too long is cut but still terminated.
void copy_text(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

void set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_degraded(const char* fmt, ...) {
    // The first reason wins: a bad path found at configuration is not replaced by the later
    // message about repeated failures, which is its consequence.
    if (s_degraded[0]) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
    va_end(ap);
}

// Appends bytes to the output tail, keeping its last kTailCap bytes.
void tail_append(const char* p, size_t n) {
    // A block at least as large as the buffer replaces it entirely with the block's own last
    // bytes.
    if (n >= kTailCap) {
        std::memcpy(s_out, p + n - kTailCap, kTailCap);
        s_out_len = kTailCap;
        return;
    }
    if (s_out_len + n > kTailCap) {
        // Drops just enough of the oldest bytes. With 8,000 held and 500 arriving, drop is 308,
        // 7,692 bytes move to the front and the tail ends up exactly full at 8,192.
        const size_t drop = s_out_len + n - kTailCap;
        std::memmove(s_out, s_out + drop, s_out_len - drop);
        s_out_len -= drop;
    }
    std::memcpy(s_out + s_out_len, p, n);
    s_out_len += n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u", then only blanks and
// name=digits items.
bool shard_result_values(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    unsigned a = 0, b = 0, c = 0;
    int used = 0;
    // sscanf does not count %n in its result, so 3 means all the numbers were read; used then
    // gives the offset where the optional items begin.
    if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &used) != 3 || used <= 0)
        return false;
    const char* p = line + used;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') p++;
        if (!*p) break;
        const char* n = p;
        while (is_name_char(*p)) p++;
        // Each further item needs a name followed by '='. "PSX_SHARD_RESULT ok=3 failed=0
        // skipped=12 ms=45" is accepted, while a trailing word such as "done" rejects the whole
        // line.
        if (p == n || *p != '=') return false;
        p++;
        const char* d = p;
        while (is_digit(*p)) p++;
        if (p == d) return false;
        // The digits must run up to a blank or the end of the line, so "ms=45s" is rejected. The
        // outputs are written after the loop, which leaves them untouched on a rejected line.
        if (*p && *p != ' ' && *p != '\t' && *p != '\r') return false;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return true;
}

// One complete line of the child's output (lock held).
void child_line_done() {
    // An overlong line was stored incompletely, so it is counted as a parse failure instead of
    // being interpreted; a cut path could name a different file.
    if (s_child_line_overflow) {
        s_publish_parse_fail_run++;
    } else {
        // The watch thread stores at most kLineCap - 1 bytes, which leaves room for this
        // terminator.
        s_child_line[s_child_line_len] = 0;
        uint32_t ok, failed, skipped;
        static const char kPub[] = "PSX_SHARD_PUBLISHED ";
        // A later result line in the same run overwrites the values of an earlier one. Lines that
        // are neither a result nor a publication are ignored here and survive just in the output
        // tail.
        if (shard_result_values(s_child_line, &ok, &failed, &skipped)) {
            s_shard_ok = ok;
            s_shard_fail = failed;
            s_shard_skipped = skipped;
            s_shard_result_seen = 1;
        } else if (std::strncmp(s_child_line, kPub, sizeof kPub - 1) == 0 && s_child_line[sizeof kPub - 1]) {
            const char* path = s_child_line + sizeof kPub - 1;
            // A path that would be cut by the copy is refused, since the shortened text would no
            // longer name the announced library.
            if (std::strlen(path) >= kPathCap) {
                s_publish_parse_fail_run++;
            } else if (auto* it = new (std::nothrow) PublishItem) {
                copy_text(it->path, sizeof it->path, path);
                s_raw.push(it);
                publish_cv().notify_all();
            } else {
                // Without memory for the item the library is lost to this run; the drop count
                // makes the run fail so that a later request can try again.
                s_publish_drops_run++;
            }
        }
    }
    s_child_line_len = 0;
    s_child_line_overflow = false;
}

// Hands the pipe's descriptor to the watch thread, which deletes the record at its end; if that
// thread cannot start, the request deletes it.
struct WatchCtx {
    int fd;
};

// Reads the child's output until end of file or an error, splitting it into lines, then reaps the
// child and publishes its exit code. The lock is taken per block read, so the main thread is not
// held up while the child is silent.
void watch_main(void* arg) {
    WatchCtx* ctx = static_cast<WatchCtx*>(arg);
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(ctx->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(out_lock());
        for (ssize_t i = 0; i < n; i++) {
            const char ch = buf[i];
            // Carriage returns are left out of the line, so "\r\n" endings parse like "\n"; the
            // output tail below still receives the raw bytes.
            if (ch == '\r') continue;
            if (ch == '\n') {
                child_line_done();
            } else if (s_child_line_len < kLineCap - 1) {
                s_child_line[s_child_line_len++] = ch;
            } else {
                s_child_line_overflow = true;
            }
        }
        tail_append(buf, (size_t)n);
    }
    PsxProcess p;
    {
        std::lock_guard<std::mutex> lock(out_lock());
        p = s_proc;
        // Cleared before the wait, because a process group id may be reused once the child is
        // reaped; shutdown signals the group just while this flag is set.
        s_proc_live = false;
    }
    // Waits outside the lock, since this can block and both the poll and the prepare thread need
    // the lock.
    const int code = psx_process_wait(&p);
    std::lock_guard<std::mutex> lock(out_lock());
    // Output that ends without a newline leaves an unfinished line. It is not interpreted but
    // counted as a parse failure, so even a child that exits with 0 then has a failed run.
    if (s_child_line_len || s_child_line_overflow) {
        s_publish_parse_fail_run++;
        s_child_line_len = 0;
        s_child_line_overflow = false;
    }
    s_proc = PsxProcess{0, -1};
    delete ctx;
    s_exit_code = code;
    // Set under the same lock as the exit code, so when the prepare thread sees the end of input
    // and reports the run done, the code is already in place.
    s_publish_input_done = 1;
    publish_cv().notify_all();
}

// Takes announced paths one at a time, prepares each off the main thread and leaves the image in
// the ready queue. It ends on a stop request, or marks the run done when the input has ended and
// no path is left.
void prepare_main(void*) {
    std::unique_lock<std::mutex> lock(out_lock());
    for (;;) {
        publish_cv().wait(lock, [] {
            if (s_publish_stop) return true;
            // A new path is taken up when no image is waiting and no commit is running, so
            // preparing does not overlap with the main thread's commit of the previous library.
            if (!s_raw.empty()) return s_publish_commit_active == 0 && s_ready.empty();
            return s_publish_input_done != 0;
        });
        if (s_publish_stop) break;
        // Reached when input has ended and no path is queued. The last image may still be in the
        // ready queue, which is why the poll checks the queues itself before it settles the run.
        if (s_raw.empty()) {
            s_state.store(AC_DONE);
            break;
        }
        PublishItem* it = s_raw.pop();
        s_publish_preparing++;
        // Preparing may take long and sleeps between attempts, so it runs unlocked;
        // s_publish_preparing tells the other side that an item is in this thread's hands.
        lock.unlock();
        OverlayPreparedImage* img = nullptr;
        uint64_t us = 0;
        bool stopped = false;
        for (int attempt = 0; attempt < kPrepareAttempts; attempt++) {
            if (attempt > 0) {
                {
                    std::lock_guard<std::mutex> g(out_lock());
                    s_publish_prepare_retry++;
                    // The stop flag is checked between attempts so that a shutdown does not have
                    // to sit through the remaining retries.
                    stopped = s_publish_stop != 0;
                }
                if (stopped) break;
                psx_sleep_ns((uint64_t)kPrepareRetryMs * 1000000ull);
            }
            const uint64_t t0 = psx_time_ns();
            img = overlay_loader_prepare_published(it->path);
            // Covers the current attempt alone, so the timing counters record the last attempt of
            // each library, without earlier attempts or the pauses.
            us = (psx_time_ns() - t0) / 1000u;
            if (img) break;
        }
        lock.lock();
        s_publish_preparing--;
        s_publish_prepare_count++;
        s_publish_prepare_total_us += us;
        if (us > s_publish_prepare_max_us) s_publish_prepare_max_us = us;
        s_publish_prepare_last_us = us;
        if (!img) {
            s_publish_prepare_fail++;
            s_publish_prepare_giveup++;
            s_publish_load_fail_run++;
            // A library given up is not queued again in this run; its load failure makes the poll
            // treat the run as failed.
            delete it;
            publish_cv().notify_all();
            continue;
        }
        // The lock was released while preparing, so the room in the ready queue has to be checked
        // again before the image goes in.
        publish_cv().wait(lock, [] { return s_publish_stop || s_publish_ready_count < (uint32_t)kPublishReadyLimit; });
        if (s_publish_stop) {
            // After a stop no poll will commit this image, and it is in no queue yet, so it has to
            // be discarded here.
            overlay_loader_discard_prepared(img);
            delete it;
            break;
        }
        it->image = img;
        s_ready.push(it);
        s_publish_ready_count = 1;
        if (s_publish_ready_count > s_publish_ready_highwater) s_publish_ready_highwater = s_publish_ready_count;
        publish_cv().notify_all();
    }
}

// Frees raw items and discards ready images (lock held); false while a
// commit or a prepare is in flight.
bool publish_discard_all() {
    // An item in flight is in neither queue, so emptying them would not end its use. A request
    // that gets false starts no run.
    if (s_publish_commit_active || s_publish_preparing) return false;
    while (PublishItem* it = s_raw.pop()) delete it;
    while (PublishItem* it = s_ready.pop()) {
        if (it->image) overlay_loader_discard_prepared(it->image);
        delete it;
    }
    s_publish_ready_count = 0;
    return true;
}

// Counts a failed run and sets the back-off; at the third failure in a row it warns once. Call it
// without the output lock, which it takes itself to read the tail and which is not recursive.
void note_failure() {
    s_fails++;
    // Stops counting at 31, well beyond the point where the delay has reached its ceiling.
    if (s_consecutive_fails <= 30) s_consecutive_fails++;
    // The wait doubles with each failure in a row: 1 s, 2 s, 4 s, up to 256 s for the ninth; the
    // tenth would give 512 s and is held to 300 s. The shift limit keeps the multiplication far
    // from overflow.
    const uint32_t shift = s_consecutive_fails - 1 < 18 ? s_consecutive_fails - 1 : 18;
    uint64_t delay = 1000ull << shift;
    if (delay > 300000ull) delay = 300000ull;
    s_retry_not_before_ms = now_ms() + delay;
    // A success resets the failure count but not s_warned, so a later series of failures prints no
    // second warning.
    if (s_consecutive_fails >= 3 && !s_warned) {
        s_warned = true;
        set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
                     "native code, so overlay execution stays in the interpreter. Check [runtime] "
                     "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
                     "directory.",
                     s_consecutive_fails, s_exit_code);
        std::string tail;
        {
            std::lock_guard<std::mutex> lock(out_lock());
            const size_t n = s_out_len > kTailCap - 1 ? kTailCap - 1 : s_out_len;
            tail.assign(s_out + s_out_len - n, n);
        }
        if (tail.empty()) tail = "    (no output captured)\n";
        std::printf("brevian: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                    "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                    "  frame times will be far worse than this build is capable of.\n"
                    "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                    "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
                    "exist.\n"
                    "  Last compiler output:\n%s%s",
                    s_consecutive_fails, s_exit_code, tail.c_str(), tail.back() == '\n' ? "" : "\n");
        std::fflush(stdout);
    }
}

// The environment of the child: this process's, with the four compile
// variables set for it alone.
std::vector<std::string> child_environment() {
    const char* keys[] = {"PSX_OVERLAY_CACHE_DIR=", "PSX_OVERLAY_CAPTURES=", "PSX_OVERLAY_LIVE_AUTOCOMPILE=",
                          "PSX_OVERLAY_FLAVOR="};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++) {
        bool ours = false;
        // The keys include '=', so a variable whose name merely begins with one of them is kept.
        // Inherited values are removed first, leaving the child a single setting of each.
        for (const char* k : keys) ours = ours || std::strncmp(*e, k, std::strlen(k)) == 0;
        if (!ours) env.emplace_back(*e);
    }
    // With no folder configured the variable is absent from the child's environment, even if this
    // process has one.
    if (s_cache_dir[0]) env.push_back(std::string(keys[0]) + s_cache_dir);
    if (s_captures[0]) env.push_back(std::string(keys[1]) + s_captures);
    env.push_back(std::string(keys[2]) + "1");
    env.push_back(std::string(keys[3]) + "0");
    return env;
}

bool executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program a command's first word names: a path when it holds '/'
// (relative to the working folder), else the first executable regular file
// of that name on PATH. Empty when there is none.
std::string resolve_program(const char* word, const char* cwd) {
    if (std::strchr(word, '/')) {
        std::string p = word;
        // A relative program path is taken from the command's working folder: "tools/run" with
        // folder "/game" becomes "/game/tools/run".
        if (p[0] != '/' && cwd && cwd[0]) p = std::string(cwd) + "/" + p;
        return executable_file(p) ? p : std::string();
    }
    const char* path = std::getenv("PATH");
    if (!path) return {};
    for (const char* s = path;;) {
        const char* e = std::strchr(s, ':');
        const size_t n = e ? (size_t)(e - s) : std::strlen(s);
        // Empty PATH entries and those of 480 bytes or more are skipped; an empty entry is not
        // read as the current folder.
        if (n > 0 && n < 480) {
            const std::string cand = std::string(s, n) + "/" + word;
            if (executable_file(cand)) return cand;
        }
        if (!e) break;
        s = e + 1;
    }
    return {};
}

// Looks for problems that would make every run fail and reports them at configuration instead of
// after several attempts. It changes nothing about the command, so a later request still runs it
// as written.
void check_command() {
    PsxCommandWords w;
    if (!psx_split_command(s_cmd, &w)) {
        set_degraded("overlay autocompile command cannot be split into words (an unclosed quote, no word, over %d "
                     "words or over %d bytes): %s",
                     PSX_SPLIT_MAX_WORDS, PSX_SPLIT_MAX_BYTES, s_cmd);
        std::printf("brevian: WARNING: overlay autocompile command refused (an unclosed quote, no word, over %d words "
                    "or over %d bytes): %s\n",
                    PSX_SPLIT_MAX_WORDS, PSX_SPLIT_MAX_BYTES, s_cmd);
        std::fflush(stdout);
        return;
    }
    const char* token = w.words[0];
    if (token[0]) {
        const std::string found = resolve_program(token, s_cwd);
        if (!found.empty()) {
            std::printf("brevian: overlay autocompile interpreter: %s\n", found.c_str());
        } else {
            set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will "
                         "fail and overlay execution will stay in the interpreter.",
                         token);
            std::printf("brevian: overlay autocompile interpreter '%s' does not resolve on PATH — every compile run "
                        "will fail.\n",
                        token);
        }
        std::fflush(stdout);
    }
    for (const char* flag : {"--recompiler", "--runtime-include"}) {
        const size_t fl = std::strlen(flag);
        std::string value;
        bool seen = false;
        // The first occurrence of the flag decides, written as "--recompiler PATH" or
        // "--recompiler=PATH". A flag that ends the command leaves the value empty and is not
        // reported.
        for (int i = 0; i < w.count && !seen; i++) {
            if (std::strcmp(w.words[i], flag) == 0) {
                seen = true;
                if (i + 1 < w.count) value = w.words[i + 1];
            } else if (std::strncmp(w.words[i], flag, fl) == 0 && w.words[i][fl] == '=') {
                seen = true;
                value = w.words[i] + fl + 1;
            }
        }
        if (value.empty()) continue;
        std::string resolved = value;
        // Relative values are resolved against the configured working folder, where the child will
        // be started.
        if (value[0] != '/' && s_cwd[0]) resolved = std::string(s_cwd) + "/" + value;
        struct stat st;
        if (::stat(resolved.c_str(), &st) == 0) continue;
        set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile "
                     "will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                     "overlay_autocompile_cmd, or build the recompiler where it points.",
                     flag, value.c_str(), resolved.c_str());
        std::printf("brevian: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                    "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                    "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                    "console.\n",
                    flag, value.c_str(), resolved.c_str());
        std::fflush(stdout);
    }
}

// Waits for both threads of the run and clears the handles, so a second call does nothing. It must
// be called without the output lock, which both threads need in order to finish.
void join_run_threads() {
    if (s_prepare) psx_thread_join(s_prepare);
    if (s_watch) psx_thread_join(s_watch);
    s_prepare = s_watch = nullptr;
}

// Escapes into out (capacity cap, always terminated).
void json_escape_into(char* out, size_t cap, const char* s, size_t n) {
    size_t o = 0;
    // Room for eight more bytes is required before each character: the longest escape takes six
    // and the terminator one, so the text is cut between characters and not inside an escape.
    for (size_t i = 0; i < n && o + 8 < cap; i++) {
        const unsigned char c = (unsigned char)s[i];
        if (c == '\t') {
            out[o++] = '\\';
            out[o++] = 't';
        } else if (c == '\n') {
            out[o++] = '\\';
            // Carriage returns, handled by the next branch, are dropped, so "\r\n" in the child's
            // output appears as a single escaped newline.
            out[o++] = 'n';
        } else if (c == '\r') {
        } else if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = (char)c;
        } else if (c < 0x20 || c >= 0x80) {
            // Bytes from 0x80 up are escaped one by one, which keeps the result plain ASCII even
            // when the tail begins in the middle of a multi-byte character.
            o += (size_t)std::snprintf(out + o, cap - o, "\\u%04x", c);
        } else {
            out[o++] = (char)c;
        }
    }
    if (cap) out[o < cap ? o : cap - 1] = 0;
}

}  // namespace

extern "C" void autocompile_configure(const char* cmd, const char* cwd) {
    copy_text(s_cmd, sizeof s_cmd, cmd);
    copy_text(s_cwd, sizeof s_cwd, cwd);
    (void)out_lock();
    (void)publish_cv();
    // Set even for an empty command; whether a run can be requested depends on the command text
    // alone.
    s_configured_once = true;
    if (s_cmd[0]) check_command();
}

extern "C" void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
    copy_text(s_cache_dir, sizeof s_cache_dir, cache_dir);
    copy_text(s_captures, sizeof s_captures, captures);
}

extern "C" int autocompile_configured(void) { return s_cmd[0] ? 1 : 0; }

// A finished run still counts as busy until the poll has settled it, so no new run can reset the
// counters before they are judged.
extern "C" int autocompile_busy(void) { return s_state.load() != AC_IDLE ? 1 : 0; }

extern "C" int autocompile_toolchain_available(void) {
    // The initialiser of a local static runs once even when several threads arrive together; later
    // changes to PATH do not alter the answer.
    static const int answer = [] {
        const char* path = std::getenv("PATH");
        if (!path) return 0;
        for (const char* s = path;;) {
            const char* e = std::strchr(s, ':');
            const size_t n = e ? (size_t)(e - s) : std::strlen(s);
            if (n >= 1 && n <= 479)
                for (const char* cc : {"gcc", "cc", "clang"})
                    if (executable_file(std::string(s, n) + "/" + cc)) return 1;
            if (!e) break;
            s = e + 1;
        }
        return 0;
    }();
    return answer;
}

// Starts a run and returns without waiting for it. It returns 0 without a command, while a run is
// unsettled, during the back-off, or when the start fails; a failed start counts as a failed run
// and lengthens the back-off.
extern "C" int autocompile_request(void) {
    if (!s_cmd[0]) return 0;
    if (s_state.load() != AC_IDLE) return 0;
    if (s_retry_not_before_ms && now_ms() < s_retry_not_before_ms) return 0;
    {
        std::lock_guard<std::mutex> lock(out_lock());
        // Leftovers of an earlier run must go before the counters are cleared, or they would be
        // credited to the new run.
        if (!publish_discard_all()) return 0;
        s_exit_code = -1;
        s_shard_ok = s_shard_fail = s_shard_skipped = 0;
        s_shard_result_seen = 0;
        s_publish_drops_run = s_publish_parse_fail_run = s_publish_load_fail_run = 0;
        s_publish_ready_highwater = s_publish_preparing = s_publish_commit_active = 0;
        s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_giveup = s_publish_prepare_retry = 0;
        s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
        s_publish_input_done = s_publish_stop = 0;
        s_child_line_len = 0;
        s_child_line_overflow = false;
    }
    PsxCommandWords words;
    if (!psx_split_command(s_cmd, &words)) {
        note_failure();
        return 0;
    }
    const std::vector<std::string> env = child_environment();
    std::vector<const char*> envp;
    // These pointers refer to the strings in env, which therefore has to stay alive and unchanged
    // until the spawn returns.
    for (const std::string& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    PsxSpawnOptions opt{};
    opt.envp = envp.data();
    opt.cwd = s_cwd;
    opt.output = PSX_PROCESS_OUTPUT_PIPE;
    PsxProcess p;
    if (!psx_process_spawn(words.words, &opt, &p)) {
        // Saved at once, because the calls that follow may change errno.
        const int e = errno;
        char line[600];
        const int n = std::snprintf(line, sizeof line, "brevian: cannot start %s: %s\n", words.words[0], std::strerror(e));
        {
            std::lock_guard<std::mutex> lock(out_lock());
            // Puts the start error where the child's output would be, so the warning and the
            // status can show it. snprintf returns the uncut length, hence the limit to what line
            // really holds.
            tail_append(line, n > 0 ? std::min((size_t)n, sizeof line - 1) : 0);
        }
        note_failure();
        return 0;
    }
    auto* ctx = new (std::nothrow) WatchCtx{p.out_fd};
    {
        std::lock_guard<std::mutex> lock(out_lock());
        // Recorded before the watch thread starts, because that thread takes its copy of the
        // process from here.
        s_proc = p;
        s_proc_live = true;
    }
    // Must precede the thread start: the prepare thread itself stores AC_DONE, and storing
    // AC_RUNNING afterwards could overwrite it and leave the run unsettled.
    s_state.store(AC_RUNNING);
    s_runs++;
    s_prepare = psx_thread_start("overlay-ac-prep", prepare_main, nullptr);
    if (ctx && s_prepare) s_watch = psx_thread_start("overlay-ac-watch", watch_main, ctx);
    // Without both threads nobody would read the output or finish the run, so the child is killed
    // and reaped here, and a prepare thread that did start is told to stop and joined.
    if (!ctx || !s_prepare || !s_watch) {
        psx_process_kill_group(&p, SIGKILL);
        psx_process_wait(&p);
        {
            std::lock_guard<std::mutex> lock(out_lock());
            s_proc = PsxProcess{0, -1};
            s_proc_live = false;
            s_publish_stop = 1;
            publish_cv().notify_all();
        }
        if (s_prepare) psx_thread_join(s_prepare);
        s_prepare = nullptr;
        delete ctx;
        s_state.store(AC_IDLE);
        note_failure();
        return 0;
    }
    return 1;
}

// Commits at most one ready image and, when the run is done with nothing left in flight, settles
// it. Committing one per call spreads the loading work of a large run over several frames.
extern "C" void autocompile_poll_main(void) {
    if (!s_configured_once) return;
    PublishItem* it = nullptr;
    {
        std::lock_guard<std::mutex> lock(out_lock());
        it = s_ready.pop();
        if (it) {
            s_publish_ready_count--;
            // Raised in the same locked step as the pop, so the prepare thread cannot see an empty
            // ready queue without also seeing the commit under way.
            s_publish_commit_active++;
        }
    }
    if (it) {
        // Runs without the lock so the watch thread can go on reading; the loader consumes the
        // image, leaving just the item to free.
        const int r = overlay_loader_commit_published(it->image);
        delete it;
        std::lock_guard<std::mutex> lock(out_lock());
        // A result of zero or below counts as a load failure and makes the whole run fail.
        if (r <= 0) s_publish_load_fail_run++;
        if (s_publish_commit_active) s_publish_commit_active--;
        publish_cv().notify_all();
        s_rescans++;
    }
    if (s_state.load() != AC_DONE) return;
    {
        std::lock_guard<std::mutex> lock(out_lock());
        // The prepare thread reports done as soon as no path is left, which can be while its last
        // image still waits; that image is then committed by a later call.
        if (!s_raw.empty() || !s_ready.empty() || s_publish_preparing || s_publish_commit_active) return;
    }
    // After the join no other thread touches the run's results, which lets the code below read
    // them without the lock.
    join_run_threads();
    // Fallback for a result that was not recognised as a line of its own, for example one printed
    // after other text on the same line; the last occurrence in the tail is parsed.
    if (!s_shard_result_seen) {
        std::lock_guard<std::mutex> lock(out_lock());
        const std::string tail(s_out, s_out_len);
        const size_t at = tail.rfind("PSX_SHARD_RESULT");
        if (at != std::string::npos) {
            size_t end = tail.find('\n', at);
            if (end == std::string::npos) end = tail.size();
            const std::string ln = tail.substr(at, std::min<size_t>(end - at, 255));
            uint32_t ok, failed, skipped;
            if (shard_result_values(ln.c_str(), &ok, &failed, &skipped)) {
                s_shard_ok = ok;
                s_shard_fail = failed;
                s_shard_skipped = skipped;
                s_shard_result_seen = 1;
            }
        }
    }
    if (s_shard_result_seen && s_shard_fail > 0) s_shard_fail_total += s_shard_fail;
    s_state.store(AC_IDLE);
    overlay_loader_rescan();
    s_rescans++;
    // An exit code of 0 is not enough: the child must also have reported its result, with no
    // failed shard, and no library may have been dropped, misread or refused. Exit 0 with
    // "failed=1" still counts as a failed run and starts the back-off.
    const bool good = s_exit_code == 0 && s_shard_result_seen && s_shard_fail == 0 && !s_publish_drops_run &&
                      !s_publish_load_fail_run && !s_publish_parse_fail_run;
    if (good) {
        s_consecutive_fails = 0;
        s_retry_not_before_ms = 0;
    } else {
        note_failure();
    }
}

// Stops the threads and the child, then frees what is left in the queues. The stop flag stays set
// until the next request clears it.
extern "C" void autocompile_shutdown(void) {
    if (!s_configured_once) return;
    {
        std::unique_lock<std::mutex> lock(out_lock());
        s_publish_stop = 1;
        publish_cv().notify_all();
        if (s_proc_live) {
            psx_process_kill_group(&s_proc, SIGTERM);
            // Waiting releases the lock, which the watch thread needs to store the exit code and
            // signal the end of input.
            const bool ended = publish_cv().wait_for(lock, std::chrono::milliseconds(kTermGraceMs),
                                                      [] { return s_publish_input_done != 0 || !s_watch; });
            if (!ended && s_proc_live) psx_process_kill_group(&s_proc, SIGKILL);
        }
    }
    join_run_threads();
    {
        std::lock_guard<std::mutex> lock(out_lock());
        // Both threads are joined and commits happen on the main thread, so nothing is in flight;
        // clearing the counters keeps publish_discard_all from refusing.
        s_publish_commit_active = 0;
        s_publish_preparing = 0;
        publish_discard_all();
    }
    s_state.store(AC_IDLE);
}

extern "C" const char* autocompile_degraded_reason(void) { return s_degraded[0] ? s_degraded : nullptr; }

// Builds the status from one locked snapshot of the run's counters. The result is snprintf's
// length, so a value of cap or more means the text was cut.
extern "C" int autocompile_status_json(char* out, int cap) {
    if (!out || cap <= 0) return 0;
    char reason[720], tail[2048];
    json_escape_into(reason, sizeof reason, s_degraded, std::strlen(s_degraded));
    const int st = s_state.load();
    const char* state = st == AC_RUNNING ? "running" : st == AC_DONE ? "done" : "idle";
    const uint64_t now = now_ms();
    // Milliseconds left of the back-off, 0 once it has passed or when none is set.
    const unsigned long long retry =
        s_retry_not_before_ms > now ? (unsigned long long)(s_retry_not_before_ms - now) : 0ull;
    uint32_t ready = 0, high = 0, preparing = 0, pcount = 0, pfail = 0, pretry = 0, pgiveup = 0;
    uint64_t ptotal = 0, pmax = 0, plast = 0;
    // The watch thread writes the result line's values and the exit code.
    int exit_code = s_exit_code, seen = s_shard_result_seen;
    uint32_t sok = s_shard_ok, sfail = s_shard_fail, sskip = s_shard_skipped;
    tail[0] = 0;
    if (s_configured_once) {
        std::lock_guard<std::mutex> lock(out_lock());
        exit_code = s_exit_code;
        seen = s_shard_result_seen;
        sok = s_shard_ok;
        sfail = s_shard_fail;
        sskip = s_shard_skipped;
        ready = s_publish_ready_count;
        high = s_publish_ready_highwater;
        preparing = s_publish_preparing;
        pcount = s_publish_prepare_count;
        pfail = s_publish_prepare_fail;
        pretry = s_publish_prepare_retry;
        pgiveup = s_publish_prepare_giveup;
        ptotal = s_publish_prepare_total_us;
        pmax = s_publish_prepare_max_us;
        plast = s_publish_prepare_last_us;
        // The last 900 bytes usually fit the 2,048-byte buffer even when escaped; output full of
        // six-byte escapes is cut at its end.
        const size_t n = s_out_len > 900 ? 900 : s_out_len;
        json_escape_into(tail, sizeof tail, s_out + s_out_len - n, n);
    }
    const int n = std::snprintf(
        out, (size_t)cap,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        s_degraded[0] ? 1 : 0, reason, autocompile_configured(), state, s_runs, s_fails, s_rescans, exit_code,
        s_consecutive_fails, retry, sok, sfail, sskip, s_shard_fail_total, seen,
        ready, high, preparing, pcount, pfail, pretry, pgiveup, (unsigned long long)ptotal, (unsigned long long)pmax,
        (unsigned long long)plast, tail);
    return n;
}

extern "C" void autocompile_set_clock_for_tests(uint64_t (*now)(void)) { s_now_ms = now; }

extern "C" void autocompile_reset_for_tests(void) {
    // Comes first so that no thread of a run is left to write into the state being cleared. The
    // replaced clock is not restored here.
    autocompile_shutdown();
    s_cmd[0] = s_cwd[0] = s_cache_dir[0] = s_captures[0] = s_degraded[0] = 0;
    s_configured_once = s_warned = false;
    s_runs = s_fails = s_consecutive_fails = s_rescans = s_shard_fail_total = 0;
    s_retry_not_before_ms = 0;
    s_exit_code = -1;
    s_shard_ok = s_shard_fail = s_shard_skipped = 0;
    s_shard_result_seen = 0;
    std::lock_guard<std::mutex> lock(out_lock());
    s_out_len = 0;
    s_publish_ready_highwater = s_publish_prepare_count = s_publish_prepare_fail = 0;
    s_publish_prepare_giveup = s_publish_prepare_retry = 0;
    s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
}
