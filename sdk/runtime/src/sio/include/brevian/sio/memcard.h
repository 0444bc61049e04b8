/* Memory-card images: two raw 131,072-byte images (16 blocks of 8 KiB,
 * 1,024 frames of 128 bytes), each bound to a .mcd file. Every write of a
 * file replaces it whole and atomically, so a failed or interrupted save
 * leaves the previous file. Main thread only. */
#ifndef MEMCARD_H
#define MEMCARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_SIZE 131072u
#define MEMCARD_FRAME_SIZE 128u
#define MEMCARD_FRAMES 1024u
#define MEMCARD_PATH_MAX 512u /* paths of at most 511 characters */

typedef struct MemcardSlotConfig {
    const char* path; /* null or empty: the default file in the folder */
    int enabled;
} MemcardSlotConfig;

typedef struct MemcardSummary {
    int exists;
    int valid;
    int used_blocks;
    int total_blocks; /* always 15 */
    uint8_t block_used[15];
    long long mtime;
    long long size_bytes;
} MemcardSummary;

void memcard_init_slots(const char* dir, const MemcardSlotConfig* slots);
void memcard_init(const char* dir);
void memcard_ensure_dir(const char* dir);
/* Writes a freshly formatted image: 0 written, -1 failed. */
int memcard_format_file(const char* path);
/* Fills a freshly formatted image into buf (131,072 bytes). */
void memcard_format_image(uint8_t* buf);
int memcard_summary_path(const char* path, MemcardSummary* out);
int memcard_read_sector(int card, int frame, uint8_t* buf);
int memcard_write_sector(int card, int frame, const uint8_t* buf);
void memcard_flush(int card);
void memcard_flush_all(void);
int memcard_is_present(int card);
/* 1 while the slot's image differs from its file. */
int memcard_is_dirty(int card);
int memcard_debug_info(int card, const char** path, uint8_t* magic, int* present, int* dirty);
int memcard_debug_read_buffer(int card, uint32_t offset, uint32_t len, uint8_t* dst);
int memcard_export_raw(int card, uint8_t* dst);
int memcard_import_raw(int card, const uint8_t* src);
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* path0, const char* path1);
int memcard_rebind_path(int card, const char* path);
int memcard_reload_bound(void);

/* Tests only: the folder maker memcard_ensure_dir calls (null: mkdir). */
void memcard_set_mkdir_for_tests(int (*make_dir)(const char* path));

#ifdef __cplusplus
}
#endif

#endif
