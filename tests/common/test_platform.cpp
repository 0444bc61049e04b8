#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "psx_platform.h"

static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary) {
    char dir[] = "/tmp/brevian_atomic_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string target = std::string(dir) + "/report.json";
    ASSERT_EQ(psx_atomic_write_file(target.c_str(), "old", 3), 1);
    ASSERT_EQ(psx_atomic_write_file(target.c_str(), "new contents", 12), 1);
    EXPECT_EQ(slurp(target), "new contents");
    // Only the target is left in the folder.
    std::string cmd = std::string("ls -A ") + dir + " | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    int n = 0;
    ASSERT_EQ(fscanf(p, "%d", &n), 1);
    pclose(p);
    EXPECT_EQ(n, 1);
    // A folder that does not exist fails and creates nothing.
    std::string bad = std::string(dir) + "/missing/x.txt";
    EXPECT_EQ(psx_atomic_write_file(bad.c_str(), "x", 1), 0);
    unlink(target.c_str());
    rmdir(dir);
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
