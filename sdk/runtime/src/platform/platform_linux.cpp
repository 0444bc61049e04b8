// Linux implementation of the platform layer.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "brevian/platform/psx_large_block.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_platform_crash.h"

// Gives the runtime its clock, sleeps, threads, locks and large memory blocks on Linux. Time and
// sleeps share CLOCK_MONOTONIC, so a deadline computed from the current time can be slept on
// directly. Threads, mutexes and conditions are heap objects that the caller gives back through
// the matching join or destroy. The memory functions align blocks for 2 MiB pages and populate
// pages ahead of use: registered blocks wait in a fixed table until a later call hands the new
// ones to a detached helper thread, while a single block can get a helper at once.
extern "C" uint64_t psx_time_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// The deadline is absolute, so a sleep cut short by a signal resumes towards the same instant
// without drifting. A deadline already past returns at once.
extern "C" void psx_sleep_until_ns(uint64_t deadline_ns) {
    timespec ts;
    ts.tv_sec = (time_t)(deadline_ns / 1000000000ull);
    ts.tv_nsec = (long)(deadline_ns % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

extern "C" void psx_sleep_ns(uint64_t ns) { psx_sleep_until_ns(psx_time_ns() + ns); }

// Worked out on the first call and kept, so the pointer stays valid for later callers.
// "/opt/game/run" gives "/opt/game" and "/run" gives "/"; when the link cannot be read the answer
// is ".".
extern "C" const char* psx_exe_dir(void) {
    static std::string s_dir = [] {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string(".");
        // readlink does not terminate its result; the size passed above leaves room for this byte.
        buf[n] = 0;
        std::string p(buf);
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) return std::string(".");
        if (slash == 0) return std::string("/");
        return p.substr(0, slash);
    }();
    return s_dir.c_str();
}

struct PsxThread {
    std::thread t;
};

extern "C" PsxThread* psx_thread_start(const char* name, PsxThreadFn fn, void* arg) {
    try {
        auto* t = new PsxThread;
        // Linux thread names hold 15 characters and a terminator; pthread_setname_np refuses a
        // longer one outright, so the name is cut first.
        std::string n = name ? std::string(name).substr(0, 15) : std::string();
        t->t = std::thread([fn, arg, n] {
            if (!n.empty()) pthread_setname_np(pthread_self(), n.c_str());
            psx_crash_altstack_install();  // fault handlers run on it
            fn(arg);
            psx_crash_altstack_release();
        });
        return t;
    } catch (...) {
        return nullptr;
    }
}

// Waits for the thread function to return, then frees the handle, which must not be used again. A
// thread cannot join itself.
extern "C" void psx_thread_join(PsxThread* t) {
    if (!t) return;
    if (t->t.joinable()) t->t.join();
    delete t;
}

// Counts the processors this process may run on, not those in the machine: bound to 2 of 16, it
// answers 2. A failed query answers 1, so callers can size a pool by it.
extern "C" int psx_cpu_count(void) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

struct PsxMutex {
    std::mutex m;
};
struct PsxCond {
    // The _any variant waits on the already locked std::mutex itself; std::condition_variable
    // would need it wrapped in a unique_lock.
    std::condition_variable_any cv;
};

extern "C" PsxMutex* psx_mutex_create(void) { return new (std::nothrow) PsxMutex; }
extern "C" void psx_mutex_destroy(PsxMutex* m) { delete m; }
extern "C" void psx_mutex_lock(PsxMutex* m) { m->m.lock(); }
extern "C" void psx_mutex_unlock(PsxMutex* m) { m->m.unlock(); }
extern "C" PsxCond* psx_cond_create(void) { return new (std::nothrow) PsxCond; }
extern "C" void psx_cond_destroy(PsxCond* c) { delete c; }

// The caller holds m; it is released during the wait and held again on return. A negative timeout
// waits without limit. 1 means woken, which may be spurious, so the caller tests its condition
// again; 0 means the time ran out.
extern "C" int psx_cond_wait(PsxCond* c, PsxMutex* m, int timeout_ms) {
    if (timeout_ms < 0) {
        c->cv.wait(m->m);
        return 1;
    }
    return c->cv.wait_for(m->m, std::chrono::milliseconds(timeout_ms)) == std::cv_status::no_timeout;
}
extern "C" void psx_cond_signal(PsxCond* c) { c->cv.notify_one(); }
extern "C" void psx_cond_broadcast(PsxCond* c) { c->cv.notify_all(); }

extern "C" void* psx_alloc_zeroed_large(size_t bytes) {
    constexpr size_t kLarge = (size_t)2 << 20;
    if (bytes == 0) return nullptr;
    // Rounds up to whole 2 MiB pages. For 3 MiB, len is 4 MiB and 6 MiB are mapped; if the mapping
    // begins 1 MiB past a boundary, 1 MiB is trimmed from the front and 1 MiB from the back. Fresh
    // anonymous pages read as zero, so no clearing is needed.
    const size_t len = (bytes + kLarge - 1) & ~(kLarge - 1);
    // Over-map by one large page and trim, so the block starts on a
    // large-page boundary.
    void* m = mmap(nullptr, len + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t base = (uintptr_t)m, start = (base + kLarge - 1) & ~(uintptr_t)(kLarge - 1);
    if (start > base) munmap(m, start - base);
    const uintptr_t end = start + len, map_end = base + len + kLarge;
    if (map_end > end) munmap((void*)end, map_end - end);
#ifdef MADV_HUGEPAGE
    // Only advice: the result is ignored because the block works with small pages too.
    madvise((void*)start, len, MADV_HUGEPAGE);
#endif
    return (void*)start;
}

extern "C" void psx_advise_large(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kLarge = (uintptr_t)2 << 20;
    // The start rounds up and the end rounds down, so the advice covers only large pages wholly
    // inside the block. A 5 MiB block starting 1 MiB past a boundary gets 4 MiB advised; one that
    // holds no full large page gets none.
    const uintptr_t start = ((uintptr_t)block + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = ((uintptr_t)block + bytes) & ~(kLarge - 1);
    if (block && end > start) madvise((void*)start, end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

extern "C" void* psx_calloc_committed(size_t count, size_t size) {
    void* p = std::calloc(count, size);
    // calloc has already refused a product that overflows, so multiplying again here is exact.
    if (p) psx_commit_large_async(p, count * size);
    return p;
}

namespace {
struct CommitEntry {
    void* block;
    size_t bytes;
};
constexpr int kCommitMax = 64;
CommitEntry s_commit[kCommitMax];
std::atomic<int> s_commit_count{0};
// Entries below this index have been handed to a helper. It is a plain int, so calls to
// psx_commit_registered must not overlap.
int s_commit_done;
}  // namespace

// The atomic increment gives each caller a slot of its own. Once the table is full the answer is 0
// and the block is simply not populated early.
extern "C" int psx_register_committed(void* block, size_t bytes) {
    const int i = s_commit_count.fetch_add(1);
    if (i >= kCommitMax) {
        s_commit_count.store(kCommitMax);
        return 0;
    }
    s_commit[i] = CommitEntry{block, bytes};
    return 1;
}

extern "C" void psx_commit_registered(void) {
    const int n = s_commit_count.load() < kCommitMax ? s_commit_count.load() : kCommitMax;
    if (s_commit_done >= n) return;
    // Each call takes only what was registered since the last: with 5 blocks, then 3 more, the
    // first call covers entries 0 to 4 and the second 5 to 7.
    const int from = s_commit_done;
    s_commit_done = n;
#ifdef MADV_POPULATE_WRITE
    // On a helper thread, so that start-up does not wait for the clearing;
    // the kernel's populate leaves what the emulation thread writes alone.
    std::thread([from, n] {
        const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
        // The small blocks first (the machine's memory among them): they are
        // written soonest and cost least.
        CommitEntry order[kCommitMax];
        for (int i = from; i < n; i++) order[i - from] = s_commit[i];
        std::sort(order, order + (n - from), [](const CommitEntry& a, const CommitEntry& b) { return a.bytes < b.bytes; });
        for (int i = 0; i < n - from; i++) {
            // madvise needs a page-aligned start, so the range grows outwards to whole pages. With
            // 4096-byte pages, 0x20 bytes at 0x1010 become 0x1000 to 0x2000.
            const uintptr_t start = (uintptr_t)order[i].block & ~(page - 1);
            const uintptr_t end = ((uintptr_t)order[i].block + order[i].bytes + page - 1) & ~(page - 1);
            constexpr uintptr_t kStep = (uintptr_t)2 << 20;  // short holds of the mapping lock
            for (uintptr_t at = start; at < end; at += kStep) {
                const uintptr_t len = end - at < kStep ? end - at : kStep;
                if (madvise((void*)at, len, MADV_POPULATE_WRITE) != 0) break;  // the next block still
            }
        }
    }).detach();
#endif
}

extern "C" void psx_commit_large_async(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (!block || bytes == 0) return;
    // From the start of the page that holds the block's first byte (a heap
    // block need not start on one): the populate leaves contents alone.
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const size_t lead = (uintptr_t)block & (page - 1);
    block = (char*)block - lead;
    bytes += lead;
    std::thread([block, bytes] {
        // In 8 MiB steps from the front, where the writer starts.
        constexpr size_t kStep = (size_t)8 << 20;
        for (size_t at = 0; at < bytes; at += kStep) {
            const size_t n = bytes - at < kStep ? bytes - at : kStep;
            // Giving up costs only the head start: pages not populated here are still supplied by
            // the kernel on first touch.
            if (madvise((char*)block + at, n, MADV_POPULATE_WRITE) != 0) return;
        }
    }).detach();
#else
    (void)block;
    (void)bytes;
#endif
}
