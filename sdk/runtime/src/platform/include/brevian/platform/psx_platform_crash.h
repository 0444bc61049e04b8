/* Crash services of the platform layer: per-thread alternate signal stacks,
 * an async-signal-safe atomic file write, the executable's text segment, a
 * snapshot of the process's memory map, and stack walks of the main thread
 * taken from another thread. Everything here may run in a signal handler
 * unless it says otherwise. */
#ifndef PSX_PLATFORM_CRASH_H
#define PSX_PLATFORM_CRASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of each thread's alternate signal stack. */
#define PSX_CRASH_ALTSTACK_BYTES 65536u

/* Gives the calling thread a 64 KiB alternate signal stack (once per thread)
 * and remembers its stack bounds. Not for signal handlers. 1 on success. */
int psx_crash_altstack_install(void);
/* Takes the calling thread's alternate stack away and frees it (at the end
 * of a thread the platform layer started). */
void psx_crash_altstack_release(void);
/* The calling thread's stack: base (highest address) and limit (lowest), as
 * remembered by psx_crash_altstack_install; 0 when not known. */
int psx_crash_thread_stack(uintptr_t* base, uintptr_t* limit);

/* Writes len bytes to tmp_path (a fixed name, never through a link), flushes
 * them to disk and renames tmp_path over path. Only open, write, fsync,
 * rename, close and unlink. 1 on success; 0 with the target unchanged. */
int psx_crash_write_file(const char* path, const char* tmp_path, const void* data, size_t len);

/* The executable's own load base and its executable segment [lo, hi). The
 * first call (not from a signal handler) looks them up; later calls return
 * what it found. 0 when there is none. */
int psx_crash_text_segment(uintptr_t* base, uintptr_t* lo, uintptr_t* hi);

/* A region of the memory map. */
typedef struct PsxCrashRegion {
    uintptr_t lo, hi;
    int readable, executable;
    const char* path;      /* "" for anonymous mappings */
    uintptr_t module_base; /* lowest address mapped from the same file */
} PsxCrashRegion;
/* Reads /proc/self/maps into static storage (replacing the last snapshot);
 * the number of regions held. */
int psx_crash_maps_load(void);
/* The region of the last snapshot that holds addr; 0 when none. */
int psx_crash_region_of(uintptr_t addr, PsxCrashRegion* out);

/* Stack walks of the thread that called psx_crash_walk_init (the main
 * thread). init warms the unwinder and installs the real-time signal that
 * asks the main thread for its return addresses. */
void psx_crash_walk_init(void);
/* 1 on the thread that called psx_crash_walk_init. */
int psx_crash_on_walk_thread(void);
/* Up to max return addresses of the main thread, innermost first: signals
 * it, waits at most timeout_ms for its answer. -1 on the main thread
 * itself, before init, or when no answer came in time. */
int psx_crash_walk_main(void** frames, int max, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
