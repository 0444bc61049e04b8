// The overlay worker's thread and its join: the failure kept for the join
// that reports it, reported once; quit and relaunch join without a word; the
// body's writes seen after every kind of join. Small enough to run under
// ThreadSanitizer too (scripts/test.sh), where a missing happens-before
// between the body and the joiner fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "brevian/platform/psx_platform.h"
#include "overlay_worker_thread.h"

namespace {

void throwing_body(void*) { throw std::runtime_error("overlay capture path exceeds runtime limit"); }
void quiet_body(void* arg) { *static_cast<int*>(arg) = 1; }

TEST(OverlayWorkerJoin, FailureReportedOnlyWhenAsked) {
    {
        OverlayWorkerThread t;
        ASSERT_TRUE(t.start(throwing_body, nullptr));
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.join_and_report(stderr), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "brevian: overlay cache init failed: overlay capture path exceeds runtime limit\n");
        EXPECT_EQ(t.join_and_report(stderr), -1) << "reported once";
    }
    {
        // Quit and relaunch join without a word.
        testing::internal::CaptureStderr();
        {
            OverlayWorkerThread t;
            ASSERT_TRUE(t.start(throwing_body, nullptr));
            t.join();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        int ran = 0;
        OverlayWorkerThread t;
        EXPECT_FALSE(t.started());
        EXPECT_EQ(t.join_and_report(stderr), -1) << "never started: nothing to join";
        ASSERT_TRUE(t.start(quiet_body, &ran));
        EXPECT_EQ(t.join_and_report(stderr), -1);
        EXPECT_EQ(ran, 1);
    }
}

struct Slow {
    std::atomic<int> go{0};
    int runs = 0;
    std::string text;
};
// Waits for the test to let it go, then writes plain (unsynchronised) data
// that only the join may publish.
void slow_body(void* arg) {
    auto* s = static_cast<Slow*>(arg);
    while (!s->go.load()) psx_sleep_ns(1000000);
    s->runs++;
    s->text = "written on the worker";
}

TEST(OverlayWorkerJoin, BodyWritesSeenAfterEveryJoin) {
    {
        // A second start while the first runs starts nothing.
        Slow s;
        OverlayWorkerThread t;
        ASSERT_TRUE(t.start(slow_body, &s));
        EXPECT_TRUE(t.start(slow_body, &s));
        s.go = 1;
        EXPECT_EQ(t.join_and_report(stderr), -1);
        EXPECT_EQ(s.runs, 1);
        EXPECT_EQ(s.text, "written on the worker");
        EXPECT_FALSE(t.started());
    }
    {
        // The destructor joins a body still running when the scope ends.
        Slow s;
        {
            OverlayWorkerThread t;
            ASSERT_TRUE(t.start(slow_body, &s));
            s.go = 1;
        }
        EXPECT_EQ(s.runs, 1);
        EXPECT_EQ(s.text, "written on the worker");
    }
}

}  // namespace
