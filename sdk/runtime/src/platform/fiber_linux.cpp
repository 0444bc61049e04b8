// Fibers over ucontext: each fiber has an mmap'd stack with a guard page at
// its low end, so an overflow faults instead of corrupting memory.
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "brevian/platform/psx_platform.h"

__thread void* g_psx_fiber_switched_to;  // null: the thread runs its own fiber

namespace {
struct Fiber {
    ucontext_t ctx;
    void* stack_base;  // mapping including the guard page (null for a thread's own fiber)
    size_t stack_len;
    void (*entry)(void*);
    void* arg;
};

thread_local Fiber t_thread_fiber;  // the thread itself

Fiber* current() { return g_psx_fiber_switched_to ? (Fiber*)g_psx_fiber_switched_to : &t_thread_fiber; }

void trampoline() {
    Fiber* f = current();
    f->entry(f->arg);
    // A fiber's entry must switch away for good; returning has nowhere to go.
    std::fprintf(stderr, "FATAL: fiber entry returned\n");
    std::_Exit(1);
}
}  // namespace

extern "C" void* psx_fiber_convert_thread(void) { return current(); }
extern "C" void* psx_fiber_current(void) { return current(); }

extern "C" void* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg) {
    if (!entry) return nullptr;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t len = ((stack_bytes + page - 1) / page) * page + page;
    void* mem = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    if (mprotect(mem, page, PROT_NONE) != 0) {
        munmap(mem, len);
        return nullptr;
    }
    Fiber* f = new (std::nothrow) Fiber{};
    if (!f) {
        munmap(mem, len);
        return nullptr;
    }
    f->stack_base = mem;
    f->stack_len = len;
    f->entry = entry;
    f->arg = arg;
    if (getcontext(&f->ctx) != 0) {
        munmap(mem, len);
        delete f;
        return nullptr;
    }
    f->ctx.uc_stack.ss_sp = (char*)mem + page;
    f->ctx.uc_stack.ss_size = len - page;
    f->ctx.uc_link = nullptr;
    makecontext(&f->ctx, trampoline, 0);
    return f;
}

extern "C" void psx_fiber_switch(void* target) {
    Fiber* to = (Fiber*)target;
    Fiber* from = current();
    if (!to || to == from) return;
    g_psx_fiber_switched_to = to;
    swapcontext(&from->ctx, &to->ctx);
}

extern "C" void psx_fiber_destroy(void* fiber) {
    Fiber* f = (Fiber*)fiber;
    if (!f || f == &t_thread_fiber || f == current()) return;
    if (f->stack_base) munmap(f->stack_base, f->stack_len);
    delete f;
}

extern "C" int psx_fiber_stack_range(void* fiber, uintptr_t* lo, uintptr_t* hi) {
    const Fiber* f = (const Fiber*)fiber;
    if (!f || !f->stack_base) return 0;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    *lo = (uintptr_t)f->stack_base + page;
    *hi = (uintptr_t)f->stack_base + f->stack_len;
    return 1;
}

extern "C" int psx_thread_stack_limits(uintptr_t* base, uintptr_t* bottom) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* addr = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !addr || !size) return 0;
    *bottom = (uintptr_t)addr;
    *base = (uintptr_t)addr + size;
    return 1;
}
