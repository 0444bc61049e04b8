/* The live overlay compiler: the code provider "gcc" behind which an
 * external compile tool runs in a child process while the game plays. The
 * host configures it at start-up, the autocapture asks it for runs, the host
 * frame polls it and the shutdown stops it; the loader registers it with
 * the core (code_provider_register). Its status and degraded reason are in
 * brevian/overlay/overlay_diag.h. Main thread unless said otherwise. */
#ifndef BREVIAN_OVERLAY_AUTOCOMPILE_H
#define BREVIAN_OVERLAY_AUTOCOMPILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The provider's entry points: whether a command is configured, a run
 * requested (1 started), whether one runs, and the main thread's poll (a
 * finished run's libraries committed). */
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
/* Stores the command text and working folder ("" for null; cut to 4,095 and
 * 511 bytes) and checks the command: its words (psx_split_command), the
 * program (a path when it holds '/', else found on PATH) and the folders of
 * --recompiler and --runtime-include. A problem is recorded as the degraded
 * reason and printed; the command is still run on request. */
void autocompile_configure(const char* cmd, const char* cwd);
/* The overlay cache folder and capture store path handed to the child
 * (PSX_OVERLAY_CACHE_DIR, PSX_OVERLAY_CAPTURES); at most 511 bytes each. */
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
/* 1 when some PATH folder holds an executable "gcc", "cc" or "clang"; asked
 * once per process. Any thread. */
int autocompile_toolchain_available(void);
/* Stops a running child (SIGTERM to its process group, SIGKILL after 2 s),
 * joins the run's threads and discards what was not committed. */
void autocompile_shutdown(void);

/* Tests: the millisecond clock (null restores the real one), and a fresh
 * state (after autocompile_shutdown). */
void autocompile_set_clock_for_tests(uint64_t (*now_ms)(void));
void autocompile_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
