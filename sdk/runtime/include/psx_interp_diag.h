/* The interpreter's diagnostics: the crossing probe's watch list. Main
 * thread only. */
#ifndef PSX_INTERP_DIAG_H
#define PSX_INTERP_DIAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XPROBE_WATCH_MAX 32

/* Replaces the watch list with the addresses in spec: unsigned numbers (0x
 * hexadecimal, a leading 0 octal, otherwise decimal) separated by spaces,
 * tabs, commas or semicolons; unreadable tokens are skipped, at most 32
 * are kept, each as its physical address. Returns the count. Until a first
 * call the list comes from PSX_XPROBE_WATCH, read at the first query. */
int dirty_ram_xprobe_watch_set(const char* spec);
/* 1 with *phys_out set when index names a watched address. */
int dirty_ram_xprobe_watch_get(int index, uint32_t* phys_out);
int dirty_ram_xprobe_watch_count(void);
/* 1 when t's physical address is watched. */
int g_xprobe_watch(uint32_t t);

/* Tests: forgets the list and the environment answer. */
void interp_diag_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
