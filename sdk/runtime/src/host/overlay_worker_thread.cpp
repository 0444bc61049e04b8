// The overlay worker's thread: started at most once, an exception of its
// body kept for the join that reports it.
#include "overlay_worker_thread.h"

#include <cstdio>
#include <exception>

#include "brevian/platform/psx_platform.h"

// Runs a body on a platform thread and carries what it throws to the joining side: the catch
// stores it in exc_, which join_and_report reads only after the join.
void OverlayWorkerThread::trampoline(void* self) {
    auto* t = static_cast<OverlayWorkerThread*>(self);
    try {
        t->body_(t->arg_);
    } catch (...) {
        t->exc_ = std::current_exception();
    }
}

bool OverlayWorkerThread::start(void (*body)(void*), void* arg) {
    if (thread_) return true;
    body_ = body;
    arg_ = arg;
    thread_ = psx_thread_start("overlay-init", trampoline, this);
    if (thread_) return true;
    // Without a thread the body runs on the caller's, and its exception is kept the same way for
    // join_and_report.
    trampoline(this);
    return false;
}

void OverlayWorkerThread::join() {
    if (!thread_) return;
    psx_thread_join(thread_);
    thread_ = nullptr;
}

int OverlayWorkerThread::join_and_report(FILE* err) {
    join();
    if (!exc_) return -1;
    std::exception_ptr e = exc_;
    // Cleared before the rethrow, so a second call returns -1.
    exc_ = nullptr;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        std::fprintf(err, "brevian: overlay cache init failed: %s\n", x.what());
    } catch (...) {
        std::fprintf(err, "brevian: overlay cache init failed: unknown error\n");
    }
    std::fflush(err);
    return 1;
}
