/* Save states: twelve numbered slots per title, BIOS and disc, each a
 * machine snapshot (.pst) and a 128 x 96 thumbnail (.thumb). Requests only
 * queue; savestate_poll carries them out at an interrupt check. Slots are
 * 0..11 in files and calls, 1..12 on screen (the host draws the menu:
 * brevian/host/psx_host.h). Main thread only. C-compatible. */
#ifndef PSX_SAVESTATE_H
#define PSX_SAVESTATE_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_SLOTS 12
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96
#define SAVESTATE_THUMB_BYTES (12u + 4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H)
/* A slot file read into memory: 1 byte to 8 MiB. */
#define SAVESTATE_SLOT_MAX_BYTES (8u << 20)

typedef struct SavestateThumbHeader {
    char magic[4]; /* "PSTH" */
    uint32_t w, h; /* 128, 96 (little-endian) */
} SavestateThumbHeader;

/* ---- configuration ---- */
void savestate_set_disc_scope(int disc_number);
void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);

/* ---- slot files ---- */
/* The snapshot path; 0 for a slot outside 0..11, a missing or too small
 * buffer, or before configuration. */
int savestate_slot_path(int slot, char* out, size_t cap);
/* The thumbnail path, on the same terms. */
int savestate_thumb_path(int slot, char* out, size_t cap);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t* out_time);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* out_argb, int out_w, int out_h);
/* The whole snapshot file in a new buffer (free() it). */
int savestate_read_slot(int slot, uint8_t** data_out, size_t* size_out);
int savestate_write_slot(int slot, const uint8_t* data, size_t size);
int savestate_slot_compatible(int slot, char* reason, size_t reason_cap);

/* ---- requests and the poll ---- */
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t size);
int savestate_pending(void);
/* Called by the machine core at interrupt checks. A successful load does
 * not return (the guest resumes at the restored pc). */
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
/* Puts savestate_poll into the core's session table (run before main by a
 * static object). */
void brevian_savestate_register(void);
void savestate_status_json(char* buf, size_t cap);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);
/* A saved pc the guest can be resumed at (non-zero, aligned, not an
 * exception vector, dispatchable). */
int savestate_pc_usable(uint32_t pc);

/* Front-end notifications, filled by the host: after every save or load
 * attempt, and after a successful load (before the guest resumes). Null in
 * programs without the host; save and load work the same there. */
typedef struct SavestateFrontend {
    void (*on_notify)(int is_load, int slot, int ok);
    void (*on_loaded)(void);
} SavestateFrontend;
extern SavestateFrontend g_savestate_frontend;

/* Tests: the millisecond clock (null: the monotonic clock) and a fresh
 * module. */
void savestate_set_clock_for_tests(double (*now_ms)(void));
void savestate_reset_for_tests(void);
/* Tests: the guest's resume (null: psx_scheduler_resume_at) and the display
 * the thumbnail samples (null: gpu_get_display_info). */
void savestate_set_resume_for_tests(void (*resume)(uint32_t pc));
struct GpuDisplayInfo;
void savestate_set_display_for_tests(void (*info)(struct GpuDisplayInfo* out));

#ifdef __cplusplus
}
#endif

#endif
