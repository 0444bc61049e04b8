#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_large_block.h"
#include "brevian/platform/psx_platform.h"
#include "scratch_dir.h"

static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}


static std::string file_type(const std::string& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) return "dir";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISCHR(st.st_mode)) return "chr";
    return S_ISREG(st.st_mode) ? "file" : "other";
}

static void put(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

static void make_socket(const std::string& p) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0);
    close(s);
}

TEST(AtomicWrite, EachKindOfTargetIsReplacedWrittenIntoOrLeftAlone) {
    struct Row {
        const char* name;
        std::function<void(const ScratchDir&)> setup;
        int ok;            // return value
        int err;           // errno on failure
        const char* type;  // what "out" is afterwards
        const char* text;  // its contents afterwards (regular files), or null
        std::vector<std::string> names;  // the folder afterwards
    };
    const std::vector<Row> rows = {
        {"missing target is created", [](const ScratchDir&) {}, 1, 0, "file", "new", {"out"}},
        {"regular target is replaced", [](const ScratchDir& d) { put(d / "out", "old contents"); }, 1, 0, "file",
         "new", {"out"}},
        {"link to a regular file keeps the link",
         [](const ScratchDir& d) {
             put(d / "real", "old");
             ASSERT_EQ(symlink("real", (d / "out").c_str()), 0);
         },
         1, 0, "link", "new", {"out", "real"}},
        {"dangling link is refused",
         [](const ScratchDir& d) { ASSERT_EQ(symlink("nowhere", (d / "out").c_str()), 0); }, 0, ENOENT, "link",
         nullptr, {"out"}},
        {"link loop is refused",
         [](const ScratchDir& d) { ASSERT_EQ(symlink("out", (d / "out").c_str()), 0); }, 0, ELOOP, "link", nullptr,
         {"out"}},
        {"link to a null device is written into, not replaced",
         [](const ScratchDir& d) { ASSERT_EQ(symlink("/dev/null", (d / "out").c_str()), 0); }, 1, 0, "link",
         nullptr, {"out"}},
        {"a full device reports the write error",
         [](const ScratchDir& d) { ASSERT_EQ(symlink("/dev/full", (d / "out").c_str()), 0); }, 0, ENOSPC, "link",
         nullptr, {"out"}},
        {"FIFO without a reader is refused, not blocked on",
         [](const ScratchDir& d) { ASSERT_EQ(mkfifo((d / "out").c_str(), 0600), 0); }, 0, ENXIO, "fifo", nullptr,
         {"out"}},
        {"folder is refused",
         [](const ScratchDir& d) { ASSERT_EQ(mkdir((d / "out").c_str(), 0700), 0); }, 0, EISDIR, "dir", nullptr,
         {"out"}},
        {"socket is refused", [](const ScratchDir& d) { make_socket(d / "out"); }, 0, EOPNOTSUPP, "socket", nullptr,
         {"out"}},
        {"a link planted at the old temporary name redirects nothing",
         [](const ScratchDir& d) {
             put(d / "victim", "keep");
             ASSERT_EQ(symlink("victim", (d / ("out.tmp." + std::to_string(getpid()))).c_str()), 0);
         },
         1, 0, "file", "new", {"out", "out.tmp." + std::to_string(getpid()), "victim"}},
        {"missing folder fails and creates nothing",
         [](const ScratchDir&) {}, 0, ENOENT, "missing", nullptr, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScratchDir d;
        r.setup(d);
        const bool bad_dir = std::string(r.name).find("missing folder") != std::string::npos;
        const std::string target = bad_dir ? d / "no/out" : d / "out";
        errno = 0;
        EXPECT_EQ(psx_atomic_write_file(target.c_str(), "new", 3), r.ok);
        if (!r.ok) {
            EXPECT_EQ(errno, r.err) << std::strerror(errno);
        }
        if (!bad_dir) {
            EXPECT_EQ(file_type(target), r.type);
        }
        if (r.text) {
            EXPECT_EQ(slurp(target), r.text);
        }
        EXPECT_EQ(d.names(), r.names);
        if (d.names().size() > 2) {
            EXPECT_EQ(slurp(d / "victim"), "keep");
        }
    }
    EXPECT_EQ(file_type("/dev/null"), "chr");
}

TEST(AtomicWrite, NewFileModeComesFromTheUmask) {
    ScratchDir d;
    mode_t old = umask(027);
    ASSERT_EQ(psx_atomic_write_file((d / "out").c_str(), "x", 1), 1);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat((d / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicWrite, FifoWithAReaderGetsTheBytesAndStaysAFifo) {
    ScratchDir d;
    const std::string fifo = d / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    std::string big(300000, 'v');  // more than the pipe holds: the writer must wait for the reader
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            ssize_t n = read(rd, buf, sizeof buf);
            if (n > 0) got.append(buf, (size_t)n);
            else if (n == 0 && got.size() >= big.size()) break;
            else if (n < 0 && errno != EAGAIN) break;
            else usleep(1000);
        }
    });
    EXPECT_EQ(psx_atomic_write_file(fifo.c_str(), big.data(), big.size()), 1);
    reader.join();
    close(rd);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(file_type(fifo), "fifo");
    EXPECT_EQ(d.names(), std::vector<std::string>{"pipe"});
}

TEST(AtomicWrite, WriteErrorLeavesTheTargetAndNoTemporary) {
    // A file-size limit makes the temporary's write fail part-way: with
    // SIGXFSZ ignored the write reports EFBIG; at its default action the
    // signal ends the process, and the temporary goes with it.
    struct Case {
        bool ignore_sigxfsz;
        bool killed;
    } cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        ScratchDir d;
        put(d / "out", "old");
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, c.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
            rlimit lim{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &lim);
            std::string big(100000, 'x');
            int ok = psx_atomic_write_file((d / "out").c_str(), big.data(), big.size());
            _exit(ok == 0 && errno == EFBIG ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        if (c.killed)
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGXFSZ) << "status " << st;
        else
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        EXPECT_EQ(slurp(d / "out"), "old");
        EXPECT_EQ(d.names(), std::vector<std::string>{"out"}) << "ignore SIGXFSZ " << c.ignore_sigxfsz;
    }
}

TEST(AtomicWrite, HandledSignalMidWriteRemovesTheTemporary) {
    // A child writes a large file and is sent SIGTERM at once or a little
    // later: the target is absent or whole, and no temporary is left. The
    // rounds go on (up to 200) until one kill has landed before the rename:
    // on a loaded machine the child may finish before the signal arrives.
    int killed_before_rename = 0;
    for (int round = 0; round < 10 || (killed_before_rename == 0 && round < 200); round++) {
        ScratchDir d;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const size_t size = 8u << 20;
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char> big(size, 'z');
            char c = 1;
            (void)!write(ready[1], &c, 1);
            psx_atomic_write_file((d / "out").c_str(), big.data(), big.size());
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        usleep(300 * (round % 10));
        kill(pid, SIGTERM);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        close(ready[0]);
        close(ready[1]);
        std::vector<std::string> names = d.names();
        if (WIFSIGNALED(st)) {
            EXPECT_EQ(WTERMSIG(st), SIGTERM);
            // Either nothing (killed before the rename) or the whole file.
            if (names.empty()) killed_before_rename++;
            if (!names.empty()) {
                EXPECT_EQ(names, std::vector<std::string>{"out"});
                struct stat sb;
                ASSERT_EQ(stat((d / "out").c_str(), &sb), 0);
                EXPECT_EQ((size_t)sb.st_size, size);
            }
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"out"});
        }
    }
    EXPECT_GT(killed_before_rename, 0);
}

TEST(FileRead, OnlyRegularFilesWithinTheLimitAreRead) {
    ScratchDir d;
    put(d / "small", "hello");
    put(d / "empty", "");
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink("loop", (d / "loop").c_str()), 0);
    ASSERT_EQ(symlink("small", (d / "link").c_str()), 0);
    ASSERT_EQ(truncate((d / "empty").c_str(), 0), 0);
    put(d / "sparse", "");
    ASSERT_EQ(truncate((d / "sparse").c_str(), 3ll << 30), 0);  // 3 GiB, no blocks
    make_socket(d / "sock");
    struct Row {
        std::string path;
        uint64_t limit;
        bool ok;
        std::string text_or_error;
    };
    const std::vector<Row> rows = {
        {d / "small", 5, true, "hello"},
        {d / "link", 100, true, "hello"},
        {d / "empty", 100, true, ""},
        {d / "small", 4, false, d / "small" + ": too large (5 bytes; the limit is 4 bytes)"},
        {d / "sparse", 1 << 20, false, d / "sparse" + ": too large (3221225472 bytes; the limit is 1048576 bytes)"},
        {d / "fifo", 100, false, d / "fifo" + ": not a regular file"},
        {d / "dir", 100, false, d / "dir" + ": not a regular file"},
        {d / "sock", 100, false, d / "sock" + ": not a regular file"},
        {"/dev/zero", 100, false, "/dev/zero: not a regular file"},
        {d / "loop", 100, false, d / "loop" + ": Too many levels of symbolic links"},
        {d / "missing", 100, false, d / "missing" + ": No such file or directory"},
        {"", 100, false, "(empty path): No such file or directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        std::vector<uint8_t> out{1, 2, 3};
        std::string err;
        EXPECT_EQ(psx::read_regular_file(r.path, r.limit, out, err), r.ok);
        if (r.ok) EXPECT_EQ(std::string(out.begin(), out.end()), r.text_or_error);
        else {
            EXPECT_EQ(err, r.text_or_error);
            EXPECT_TRUE(out.empty());
        }
        uint64_t size = 0;
        std::string err2;
        const bool regular = psx::stat_regular_file(r.path, &size, err2);
        if (r.ok) {
            EXPECT_EQ(size, r.text_or_error.size());
        }
        if (!regular) {
            EXPECT_EQ(err2, r.text_or_error);
        }
    }
}

TEST(FileRead, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
    // /proc files report size 0 but hold text: the limit holds while reading.
    std::vector<uint8_t> out;
    std::string err;
    ASSERT_TRUE(psx::read_regular_file("/proc/self/maps", 1 << 20, out, err)) << err;
    EXPECT_FALSE(out.empty());
    EXPECT_FALSE(psx::read_regular_file("/proc/self/maps", 10, out, err));
    EXPECT_EQ(err.rfind("/proc/self/maps: too large (", 0), 0u) << err;
}

TEST(Clock, MonotonicAndSleepsAtLeastAsLongAsAsked) {
    uint64_t a = psx_time_ns();
    psx_sleep_ns(2000000);
    uint64_t b = psx_time_ns();
    EXPECT_GE(b - a, 2000000u);
    EXPECT_STRNE(psx_exe_dir(), "");
}

struct Shared {
    PsxMutex* m;
    PsxCond* c;
    int ready;
};

static void worker(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    psx_mutex_lock(s->m);
    s->ready = 1;
    psx_cond_signal(s->c);
    psx_mutex_unlock(s->m);
}

TEST(Threads, ConditionVariableHandOff) {
    Shared s{psx_mutex_create(), psx_cond_create(), 0};
    psx_mutex_lock(s.m);
    PsxThread* t = psx_thread_start("test-worker", worker, &s);
    ASSERT_NE(t, nullptr);
    while (!s.ready) psx_cond_wait(s.c, s.m, 1000);
    psx_mutex_unlock(s.m);
    psx_thread_join(t);
    EXPECT_EQ(s.ready, 1);
    // A wait with nobody to signal times out.
    psx_mutex_lock(s.m);
    EXPECT_EQ(psx_cond_wait(s.c, s.m, 5), 0);
    psx_mutex_unlock(s.m);
    psx_cond_destroy(s.c);
    psx_mutex_destroy(s.m);
}

namespace {

// The VmFlags line of the mapping of this process that holds address p.
std::string vm_flags_at(const void* p) {
    std::ifstream in("/proc/self/smaps");
    std::string line, flags;
    bool inside = false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    while (std::getline(in, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
            inside = at >= lo && at < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return flags;
}

alignas(2 << 20) uint8_t s_advised[6 << 20];

}  // namespace

// Large pages are asked for over the whole large pages inside an existing
// block only, and what the block holds stays as it was.
TEST(LargeBlock, AdviceCoversTheWholeLargePagesInsideAndKeepsTheContents) {
    constexpr size_t kLarge = size_t(2) << 20;
    for (size_t i = 0; i < kLarge; i += 4096) s_advised[i] = uint8_t(i >> 12 | 1);  // the first large page, written
    psx_advise_large(s_advised + 1, sizeof s_advised - 2);
    for (size_t i = 0; i < kLarge; i += 4096) ASSERT_EQ(s_advised[i], uint8_t(i >> 12 | 1)) << "byte " << i;
    for (size_t i = kLarge; i < sizeof s_advised; i += 4096) s_advised[i] = uint8_t(i >> 12);
    for (size_t i = kLarge; i < sizeof s_advised; i += 4096) ASSERT_EQ(s_advised[i], uint8_t(i >> 12)) << "byte " << i;
    // Only the whole large pages inside the block given: the middle one (the
    // first starts one byte before it, the last ends one byte after it).
    const auto advised = [](const std::string& flags) { return flags.find(" hg") != std::string::npos; };
    EXPECT_FALSE(advised(vm_flags_at(s_advised))) << vm_flags_at(s_advised);
    EXPECT_TRUE(advised(vm_flags_at(s_advised + kLarge))) << vm_flags_at(s_advised + kLarge);
    EXPECT_TRUE(advised(vm_flags_at(s_advised + 2 * kLarge - 1)));
    EXPECT_FALSE(advised(vm_flags_at(s_advised + 2 * kLarge))) << vm_flags_at(s_advised + 2 * kLarge);
    psx_advise_large(nullptr, kLarge);  // nothing to advise: no effect, no fault
    psx_advise_large(s_advised, 100);
}

namespace {

// The pages of [p, p + bytes) that are in memory, by the kernel's residency map.
size_t resident_pages(const void* p, size_t bytes) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t start = (uintptr_t)p & ~(page - 1), end = ((uintptr_t)p + bytes + page - 1) & ~(page - 1);
    std::vector<unsigned char> v((end - start) / page);
    if (mincore((void*)start, end - start, v.data()) != 0) return 0;
    return (size_t)std::count_if(v.begin(), v.end(), [](unsigned char c) { return (c & 1) != 0; });
}

// Waits (bounded) until every page of the block is in memory; the commits run
// on a helper thread.
bool all_resident_soon(const void* p, size_t bytes) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const size_t want = (((uintptr_t)p + bytes + page - 1) & ~(page - 1)) - ((uintptr_t)p & ~(page - 1));
    for (int i = 0; i < 2000; i++) {
        if (resident_pages(p, bytes) == want / page) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

alignas(4096) uint8_t s_recorder[3 << 20];

}  // namespace

// A registered recorder is committed whole by one call, and what was written
// into it before (a record at the front) stays; pages nobody touched are in
// memory afterwards, so its writer faults none.
TEST(LargeBlock, RegisteredRecorderIsCommittedWholeAndKeepsItsContents) {
    // The block's first byte sits past a page start: the page holding it is
    // committed too.
    uint8_t* const block = s_recorder + 100;
    const size_t bytes = sizeof s_recorder - 200;
    std::memset(block, 0x5A, 64);
    ASSERT_LT(resident_pages(block, bytes), bytes / 4096) << "the test's block is already in memory";
    ASSERT_EQ(psx_register_committed(block, bytes), 1);
    psx_commit_registered();
    ASSERT_TRUE(all_resident_soon(block, bytes)) << resident_pages(block, bytes) << " pages in memory";
    for (int i = 0; i < 64; i++) ASSERT_EQ(block[i], 0x5A) << "byte " << i;
    for (size_t i = 64; i < bytes; i += 4093) ASSERT_EQ(block[i], 0) << "byte " << i;
    psx_commit_registered();  // nothing registered since: no second pass, no harm
    for (int i = 0; i < 64; i++) ASSERT_EQ(block[i], 0x5A) << "byte " << i;
}

// A committed heap ring (its start need not be on a page) is zero-filled and
// every page of it ends up in memory.
TEST(LargeBlock, CommittedCallocIsZeroedAndInMemory) {
    constexpr size_t kCount = 300000, kSize = 24;  // ~7 MiB: a fresh mapping, not on a page start
    auto* p = static_cast<uint8_t*>(psx_calloc_committed(kCount, kSize));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_resident_soon(p, kCount * kSize)) << resident_pages(p, kCount * kSize) << " pages in memory";
    for (size_t i = 0; i < kCount * kSize; i += 4099) ASSERT_EQ(p[i], 0) << "byte " << i;
    std::free(p);
}
