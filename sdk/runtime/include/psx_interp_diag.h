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

/* Per-frame entry counts at two of the title's interpreter entry points. */
#define SITE_RING 32
typedef struct SiteEntry {
    uint32_t frame, count;
    uint64_t cycle;
} SiteEntry;
typedef struct SiteRec {
    SiteEntry ring[SITE_RING]; /* finished frames, at seq & 31 */
    uint64_t seq;
    uint32_t cur;        /* entries in the frame being counted */
    uint32_t last_frame; /* the frame being counted (0xFFFFFFFF: none yet) */
    uint32_t maxf;       /* the most entries seen in one frame */
} SiteRec;
extern SiteRec g_site_interp, g_site_dd954, g_site_dd264;
/* An interpreter entry at addr (any segment), counted when it is one of
 * the two sites. */
void interp_diag_site_entry(uint32_t addr);
/* One site as a JSON member ("  \"name\": {...},\n"), its history cut
 * where fewer than 96 bytes remain; the length written (at most cap - 1). */
int site_json(char* out, int cap, const char* name, const SiteRec* r);
/* The three sites' members, one after the other. */
int dirty_ram_re954_json(char* out, int cap);

/* Tests: forgets the list, the site counts and the environment answer. */
void interp_diag_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
