// Crash services on Linux: sigaltstack, an async-signal-safe atomic write,
// the executable's text segment (dl_iterate_phdr), /proc/self/maps and main
// thread stack walks through a real-time signal and backtrace().
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_platform_crash.h"

// ---- alternate signal stacks --------------------------------------------------------

static thread_local void* t_altstack;
// The base is the high end of the stack and the limit its low end. A base of 0 means the limits
// have not been read on this thread.
static thread_local uintptr_t t_stack_base, t_stack_limit;

// Must run on the thread it is meant for, because sigaltstack and the thread_local fields act on
// the calling thread alone. The stack limits are read here, in ordinary context, so that a signal
// handler later needs only the stored values. Repeated calls keep the first mapping and return 1,
// and failing to read the limits does not make the call fail.
extern "C" int psx_crash_altstack_install(void) {
    if (!t_stack_base) {
        uintptr_t base = 0, bottom = 0;
        if (psx_thread_stack_limits(&base, &bottom)) {
            t_stack_base = base;
            t_stack_limit = bottom;
        }
    }
    if (t_altstack) return 1;
    void* p = mmap(nullptr, PSX_CRASH_ALTSTACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = PSX_CRASH_ALTSTACK_BYTES;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(p, PSX_CRASH_ALTSTACK_BYTES);
        return 0;
    }
    // Recorded only once the kernel has accepted the stack, so the release function never disables
    // or unmaps one that was not installed.
    t_altstack = p;
    return 1;
}

extern "C" void psx_crash_altstack_release(void) {
    if (!t_altstack) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    // Disable before unmapping: a signal arriving in between would otherwise run its handler on
    // memory that is gone.
    sigaltstack(&ss, nullptr);
    munmap(t_altstack, PSX_CRASH_ALTSTACK_BYTES);
    t_altstack = nullptr;
}

// Only copies what psx_crash_altstack_install stored for this thread, and returns 0 without
// touching the outputs if nothing was stored.
extern "C" int psx_crash_thread_stack(uintptr_t* base, uintptr_t* limit) {
    if (!t_stack_base) return 0;
    *base = t_stack_base;
    *limit = t_stack_limit;
    return 1;
}

// ---- atomic write ---------------------------------------------------------------------

// Only a regular file is written: a FIFO, device or folder in the
// temporary's place is left as it is and nothing is written (opening a FIFO
// would wait for a reader, at exit and in a signal handler). O_NONBLOCK
// makes the open itself return at once whatever sits there.
extern "C" int psx_crash_write_file(const char* path, const char* tmp_path, const void* data, size_t len) {
    // O_TRUNC is left out on purpose of the order below: the file is emptied by ftruncate only
    // after fstat has shown it to be regular. O_NOFOLLOW makes the open fail on a symbolic link.
    const int fd = open(tmp_path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return 0;
    }
    const char* p = (const char*)data;
    size_t left = len;
    bool ok = true;
    // write may take only part of the data, so the loop goes on from where it stopped. A result of
    // 0 counts as failure, which keeps the loop from spinning.
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    // The data must reach the disk before the rename, or a power loss could leave path naming an
    // incomplete file. Until the rename succeeds, path keeps its former contents.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp_path, path) != 0) ok = false;
    if (!ok) unlink(tmp_path);
    return ok ? 1 : 0;
}

// ---- text segment -----------------------------------------------------------------------

static uintptr_t s_text_base, s_text_lo, s_text_hi;
// Stored with release after the three plain addresses are written, so a thread that loads 1 with
// acquire also sees them.
static std::atomic<int> s_text_state;  // 0 not looked up, 1 found, 2 none

static int find_exe_text(struct dl_phdr_info* info, size_t, void*) {
    // The first object listed is the executable itself.
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            s_text_base = (uintptr_t)info->dlpi_addr;
            // A non-PIE executable is loaded at its link address.
            uintptr_t lowest = UINTPTR_MAX;
            for (int j = 0; j < info->dlpi_phnum; j++)
                if (info->dlpi_phdr[j].p_type == PT_LOAD && info->dlpi_phdr[j].p_vaddr < lowest)
                    lowest = info->dlpi_phdr[j].p_vaddr;
            // With dlpi_addr 0 and a lowest segment at 0x400040, the mask rounds down to a page
            // and the base becomes 0x400000. A position-independent executable whose lowest
            // address is 0 keeps dlpi_addr as its base.
            if (lowest != UINTPTR_MAX) s_text_base += lowest & ~(uintptr_t)0xFFF;
            s_text_lo = (uintptr_t)info->dlpi_addr + ph.p_vaddr;
            s_text_hi = s_text_lo + ph.p_memsz;
            break;
        }
    }
    // A nonzero result stops dl_iterate_phdr after this first object, so shared libraries are
    // never looked at.
    return 1;
}

// The lookup runs once and a failed one is remembered as state 2. dl_iterate_phdr can take the
// dynamic loader's lock, so calling this early leaves later calls with nothing but loads.
extern "C" int psx_crash_text_segment(uintptr_t* base, uintptr_t* lo, uintptr_t* hi) {
    if (s_text_state.load(std::memory_order_acquire) == 0) {
        dl_iterate_phdr(find_exe_text, nullptr);
        s_text_state.store(s_text_hi > s_text_lo ? 1 : 2, std::memory_order_release);
    }
    if (s_text_state.load(std::memory_order_acquire) != 1) return 0;
    *base = s_text_base;
    *lo = s_text_lo;
    *hi = s_text_hi;
    return 1;
}

// ---- memory map -----------------------------------------------------------------------

static char s_maps_text[1 << 20];
// Each path points into s_maps_text, so the next psx_crash_maps_load overwrites the text behind
// regions copied out earlier.
static PsxCrashRegion s_regions[8192];
static int s_region_count;

// Advances p past the digits and stops at the first other character: "1a-" gives 1 * 16 + 10 = 26
// and leaves p on the dash. Without digits it returns 0. Uppercase digits are not accepted, as the
// kernel prints lowercase.
static uintptr_t parse_hex(const char*& p, const char* end) {
    uintptr_t v = 0;
    while (p < end) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else break;
        v = v * 16 + (uintptr_t)d;
        p++;
    }
    return v;
}

// Works in static buffers without allocating, so calls must not overlap. Returns the number of
// regions stored, and 0 also when the map cannot be opened.
extern "C" int psx_crash_maps_load(void) {
    s_region_count = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t len = 0;
    // The kernel hands this file out in pieces, so reading goes on until it returns 0. One byte is
    // kept back for the terminator.
    while (len < sizeof s_maps_text - 1) {
        const ssize_t n = read(fd, s_maps_text + len, sizeof s_maps_text - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += (size_t)n;
    }
    close(fd);
    s_maps_text[len] = 0;
    // Lines: "lo-hi perms offset dev inode   path"; the text is cut into
    // terminated paths in place.
    char* p = s_maps_text;
    char* const end = s_maps_text + len;
    while (p < end && s_region_count < (int)(sizeof s_regions / sizeof s_regions[0])) {
        char* nl = (char*)memchr(p, '\n', (size_t)(end - p));
        if (!nl) break;  // a cut last line
        *nl = 0;
        const char* q = p;
        PsxCrashRegion r{};
        r.lo = parse_hex(q, nl);
        if (q < nl && *q == '-') q++;
        r.hi = parse_hex(q, nl);
        // q stands on the space before a field like "r-xp", so q[1] is the read flag and q[3] the
        // execute flag. The length test keeps those reads within the line.
        if (q + 5 <= nl && *q == ' ') {
            r.readable = q[1] == 'r';
            r.executable = q[3] == 'x';
        }
        // Skip perms, offset, device and inode; the path follows.
        const char* s = q;
        for (int field = 0; field < 4; field++) {
            while (s < nl && *s == ' ') s++;
            while (s < nl && *s != ' ') s++;
        }
        while (s < nl && *s == ' ') s++;
        r.path = s;
        r.module_base = r.lo;
        // A module's mappings share a path, so the nearest earlier region with the same path
        // passes on the base it was given, which is that of the first one. Regions without a path
        // keep their own start.
        if (*s)
            for (int i = s_region_count - 1; i >= 0; i--)
                if (!strcmp(s_regions[i].path, s)) {
                    r.module_base = s_regions[i].module_base;
                    break;
                }
        s_regions[s_region_count++] = r;
        p = nl + 1;
    }
    return s_region_count;
}

// The binary search relies on the kernel listing regions in ascending order without overlap. The
// upper bound is exclusive, and with no regions loaded hi is -1 and the loop never runs.
extern "C" int psx_crash_region_of(uintptr_t addr, PsxCrashRegion* out) {
    int lo = 0, hi = s_region_count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (addr < s_regions[mid].lo) hi = mid - 1;
        else if (addr >= s_regions[mid].hi) lo = mid + 1;
        else {
            *out = s_regions[mid];
            return 1;
        }
    }
    return 0;
}

// ---- main-thread stack walks ---------------------------------------------------------

static pthread_t s_walk_thread;
static std::atomic<int> s_walk_ready;
static sem_t s_walk_sem;
static void* s_walk_frames[128];
static std::atomic<int> s_walk_count;
static std::atomic<unsigned> s_walk_request, s_walk_answer;
// There is one frame buffer and one semaphore, so only one walk may be under way at a time.
static PsxMutex* s_walk_lock;

// A function because SIGRTMIN is not a compile-time constant in glibc.
static int walk_signal(void) { return SIGRTMIN + 3; }

// Runs on the walked thread. The frames and count are written before the request number is echoed
// with release, so a waiter that sees its own number also sees them. errno is restored because the
// interrupted code may be about to read it.
static void walk_handler(int) {
    const int saved = errno;
    const unsigned req = s_walk_request.load(std::memory_order_acquire);
    s_walk_count.store(backtrace(s_walk_frames, 128), std::memory_order_relaxed);
    s_walk_answer.store(req, std::memory_order_release);
    sem_post(&s_walk_sem);
    errno = saved;
}

// Must be called on the thread that is to be walked. A later call from another thread only changes
// the target.
extern "C" void psx_crash_walk_init(void) {
    if (s_walk_ready.load()) {
        s_walk_thread = pthread_self();  // the emulation thread moved
        return;
    }
    // backtrace() loads the unwinder on its first use, which allocates:
    // do that here, never in the handler.
    void* warm[4];
    backtrace(warm, 4);
    if (sem_init(&s_walk_sem, 0, 0) != 0) return;
    s_walk_lock = psx_mutex_create();
    struct sigaction sa{};
    sa.sa_handler = walk_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(walk_signal(), &sa, nullptr) != 0) return;
    s_walk_thread = pthread_self();
    // Set last, so a failed step above leaves walks refused.
    s_walk_ready.store(1);
}

extern "C" int psx_crash_on_walk_thread(void) {
    return s_walk_ready.load() && pthread_equal(pthread_self(), s_walk_thread);
}

// Returns the number of frames copied, at most max, or -1 if the walk is refused, the signal
// cannot be sent or the time runs out. The calling thread cannot walk itself here, as the test on
// the walk thread turns it away. The first frames belong to the signal handler, since backtrace
// runs inside it.
extern "C" int psx_crash_walk_main(void** frames, int max, int timeout_ms) {
    if (!s_walk_ready.load() || psx_crash_on_walk_thread() || !s_walk_lock) return -1;
    psx_mutex_lock(s_walk_lock);
    const unsigned req = s_walk_request.load() + 1;
    s_walk_request.store(req, std::memory_order_release);
    int n = -1;
    if (pthread_kill(s_walk_thread, walk_signal()) == 0) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        // sem_timedwait takes an absolute CLOCK_REALTIME time with tv_nsec below one second, hence
        // the carry: 900000000 ns plus 250 ms is 1150000000, which becomes one more second and
        // 150000000 ns.
        until.tv_nsec += (long)timeout_ms * 1000000L;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        // A late answer to an earlier request only posts once more: skip it.
        for (;;) {
            if (sem_timedwait(&s_walk_sem, &until) != 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (s_walk_answer.load(std::memory_order_acquire) == req) {
                n = s_walk_count.load(std::memory_order_relaxed);
                if (n > max) n = max;
                for (int i = 0; i < n; i++) frames[i] = s_walk_frames[i];
                break;
            }
        }
    }
    psx_mutex_unlock(s_walk_lock);
    return n;
}
