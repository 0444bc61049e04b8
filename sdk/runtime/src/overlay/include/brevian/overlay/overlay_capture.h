/* The overlay capture: recording of CD-ROM loads after game start,
 * preservation of executed code before a transfer overwrites it, the capture
 * store on disk (the latest file, content-addressed copies in "<path>.d",
 * the optional history) and the periodic autocapture. The DMA controller
 * hears it through its capture hooks (brevian/core/psx_dma.h), filled at
 * start-up; more counters the debug server reads are in
 * brevian/overlay/overlay_diag.h. Main thread unless said otherwise. */
#ifndef BREVIAN_OVERLAY_CAPTURE_H
#define BREVIAN_OVERLAY_CAPTURE_H

#include <stdint.h>

#include "brevian/core/psx_dispatch.h"
#include "brevian/platform/psx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A snapshot of the machine taken on the main thread and written elsewhere;
 * every buffer is owned. */
typedef struct AutocapWriteJob {
    uint8_t* ram;                 /* 2 MiB guest RAM */
    uint32_t* dispatch_pc_bitmap; /* 16,384 words */
    uint32_t* exec_pc_bitmap;     /* 16,384 words */
    uint32_t* bitmap;             /* bitmap_words words: the pages to write */
    uint32_t bitmap_words;
    uint64_t manifest_sig; /* the commit's signature; 0: not (yet) written */
    uint64_t sequence;
    uint64_t retry_frame; /* first frame a failed write may be retried */
    unsigned attempts;    /* failed writes */
} AutocapWriteJob;

/* ---- the store ---- */

/* Capture path "<out_dir>/overlay_captures.json" ("." when null), cut to
 * 767 characters; starts the preserve writer. */
void overlay_capture_init(const char* out_dir);
void overlay_capture_set_out_dir(const char* out_dir);
/* Null or empty: "overlay_captures.json". 0 with nothing changed for a path
 * of 768 bytes or more; else 1 (the preserve writer started). */
int overlay_capture_set_path(const char* path);
/* The capture path in use (empty before any setter). */
const char* overlay_capture_path(void);
/* History: the addendum beside the capture path, immutable copies in
 * persist_dir when given. Call after the capture path is final. */
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
/* A snapshot of the live machine's executed pages in [scope_lo, scope_hi)
 * written on the calling thread: its signature, 0 on failure or while the
 * capture is not active. */
uint64_t overlay_capture_write_current(const char* reason, uint32_t scope_lo, uint32_t scope_hi, int include_halo);
/* Writes and commits one snapshot from the given buffers (bw page-bitmap
 * words) on the calling thread: the signature, 0 on failure. Any thread. */
uint64_t write_and_commit_snapshot(uint32_t bw, const uint32_t* page_bitmap, const uint32_t* dispatch_pc_bitmap,
                                   const uint32_t* exec_pc_bitmap, const uint8_t* ram, const char* reason,
                                   uint64_t sequence);
/* The next snapshot sequence number (the first is 1). Any thread. */
uint64_t overlay_capture_next_sequence(void);
/* Sets in page_bitmap (bw words) the pages of [scope_lo, scope_hi) that
 * hold a set bit of exec_pc_bitmap, with a page either side when halo. */
void overlay_capture_mark_scope(uint32_t* page_bitmap, uint32_t bw, const uint32_t* exec_pc_bitmap,
                                uint32_t scope_lo, uint32_t scope_hi, int halo);

/* ---- recording and preservation ---- */

/* A CD-ROM transfer into RAM: before its first word (preserves executed
 * code about to be overwritten) and after its last (records the load). */
void overlay_capture_before_dma(uint32_t address, uint32_t bytes);
void overlay_capture_on_dma(uint32_t address, uint32_t bytes, const uint8_t* ram);
/* The autocapture's switch, triggers and last instruction delta; the
 * entries captured; the capture file written now. */
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta);
int overlay_capture_count(void);
void overlay_capture_write_json(void);

void overlay_capture_set_enabled(int enabled);
/* 1 from the first CD-ROM load after game start on. */
int overlay_capture_is_active(void);
/* CRC-32 of [region_start, region_start + region_size) as the recorded
 * loads paint it over zeros (0 when the image cannot be allocated). */
uint32_t overlay_capture_get_region_crc(uint32_t region_start, uint32_t region_size);
/* A job holding copies of RAM and both pc bitmaps, the executed pages of
 * the scope marked with a one-page halo and the next sequence number; null
 * on any allocation failure. */
AutocapWriteJob* capture_snapshot_create(uint32_t scope_lo, uint32_t scope_hi);
void capture_job_free(AutocapWriteJob* job);
/* Moves the job into the preserve writer's queue (the record is freed); 0
 * when the writer cannot start or the entry cannot be allocated, and the
 * caller still owns the job. */
int preserve_snapshot_enqueue_owned(AutocapWriteJob* job);
/* Starts the preserve writer unless it runs: 0 on failure. */
int preserve_writer_start(void);
/* Settles the autocapture's held job and stops the preserve writer once its
 * queue is written (shutdown). */
void overlay_capture_wait_pending(void);

/* ---- autocapture ---- */

void overlay_autocapture_set_enabled(int on);
/* One scheduling step, once per host frame. */
void overlay_autocapture_tick(void);
/* Joins a writer in flight and frees its job (shutdown, before
 * overlay_capture_wait_pending). */
void overlay_autocapture_shutdown(void);

/* ---- tests ---- */

/* Forgets the entries, the activity, the sequences, the history and the
 * autocapture's state; stops the preserve writer. */
void overlay_capture_reset_for_tests(void);
/* Replaces the thread starter of both writers (null: the platform's). */
void overlay_capture_set_thread_start_for_tests(PsxThread* (*start)(const char* name, PsxThreadFn fn, void* arg));
/* Replaces the autocapture's clock (ms), frame counter and code provider
 * (each null: the real one). */
void overlay_autocapture_set_sources_for_tests(uint64_t (*now_ms)(void), uint64_t (*frame)(void),
                                              const CodeProvider* (*provider)(void));
/* Replaces the game-started test of the load recorder (null: the real). */
void overlay_capture_set_game_started_for_tests(int (*started)(void));
/* The ".d" folder's limits (files, bytes); 1,024 and 1 GiB unless set. */
void overlay_capture_set_store_limits_for_tests(uint32_t max_files, uint64_t max_bytes);
/* Held job of the autocapture (null when none). */
const AutocapWriteJob* overlay_autocapture_held_job_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
