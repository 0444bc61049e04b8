// The thread the overlay worker runs on and its join (overlay_worker_thread.cpp):
// apart from the worker's body so that its tests link the platform layer
// alone.
#pragma once

#include <cstdio>
#include <exception>

struct PsxThread;

// The worker thread and its join: started at most once, joined on every way
// out (the destructor), its failure reported only where start-up asks.
class OverlayWorkerThread {
public:
    OverlayWorkerThread() = default;
    OverlayWorkerThread(const OverlayWorkerThread&) = delete;
    OverlayWorkerThread& operator=(const OverlayWorkerThread&) = delete;
    ~OverlayWorkerThread() { join(); }

    // Runs body(arg) on a platform thread; an exception it throws is kept.
    // False when the thread cannot start (the body then runs here).
    bool start(void (*body)(void*), void* arg);
    bool started() const { return thread_ != nullptr; }
    // Waits for the thread, keeping any failure unreported.
    void join();
    // Joins, then reports a failure: "brevian: overlay cache init failed: %s"
    // on err and 1; -1 when there was none.
    int join_and_report(FILE* err);

private:
    static void trampoline(void* self);
    PsxThread* thread_ = nullptr;
    void (*body_)(void*) = nullptr;
    void* arg_ = nullptr;
    std::exception_ptr exc_;
};
