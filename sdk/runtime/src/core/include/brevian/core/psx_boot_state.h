/* The machine snapshot: the whole emulated console in one byte stream (the
 * "BXSP" format), the little-endian writer and reader every device uses for
 * its own section body, save / check / load, the VRAM mirror of raw saves,
 * and the one-shot capture at game start. Main thread only. C-compatible. */
#ifndef PSX_BOOT_STATE_H
#define PSX_BOOT_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- bounds-checked little-endian writer and reader ---- */

/* Without a buffer the writer only counts bytes. */
typedef struct PstW {
    uint8_t* p;
    uint8_t* end;
    size_t written;
} PstW;

typedef struct PstR {
    const uint8_t* p;
    const uint8_t* end;
} PstR;

void pst_w_init(PstW* w, uint8_t* buffer, size_t capacity);
/* 0 (nothing changes) when fewer than n bytes are left in the buffer. */
int pst_w_bytes(PstW* w, const void* src, size_t n);
int pst_w_u8(PstW* w, uint8_t v);
int pst_w_u16(PstW* w, uint16_t v);
int pst_w_u32(PstW* w, uint32_t v);
int pst_w_u64(PstW* w, uint64_t v);
int pst_w_i32(PstW* w, int32_t v);

void pst_r_init(PstR* r, const uint8_t* buffer, size_t length);
/* 0 (nothing consumed) when p is null or fewer than n bytes remain. */
int pst_r_bytes(PstR* r, void* dst, size_t n);
int pst_r_u8(PstR* r, uint8_t* v);
int pst_r_u16(PstR* r, uint16_t* v);
int pst_r_u32(PstR* r, uint32_t* v);
int pst_r_u64(PstR* r, uint64_t* v);
int pst_r_i32(PstR* r, int32_t* v);

/* ---- file format ---- */

#define BOOT_STATE_MAGIC 0x50535842u /* "BXSP" */
#define BOOT_STATE_VERSION 7u
#define BOOT_STATE_CODEGEN_HASH 0xF2C33EF6u
#define BOOT_STATE_ABI_TAG 22
#define BOOT_STATE_CODEGEN_VER 10u
#define BOOT_STATE_SECTION_COUNT 18u
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_MAX_BYTES 0x4000000u /* 64 MiB */
/* A compressed body longer than this is deflated in pieces of this many
 * bytes (the last may be shorter), none referring to another's bytes; the
 * section is one zlib stream all the same. */
#define BOOT_STATE_PIECE_BYTES 0x10000u

typedef struct BootStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t codegen_hash;
    int32_t abi_tag;
    uint32_t codegen_ver;
    uint32_t section_count;
    uint32_t reserved;
} BootStateHeader;

enum {
    BS_SEC_CPU = 1,
    BS_SEC_RAM = 2,
    BS_SEC_SPAD = 3,
    BS_SEC_IRQ = 4,
    BS_SEC_TIMER = 5,
    BS_SEC_CLOCK = 6,
    BS_SEC_GPU = 7,
    BS_SEC_VRAM = 8,
    BS_SEC_SPU = 9,
    BS_SEC_SPURAM = 10,
    BS_SEC_CDROM = 11,
    BS_SEC_DMA = 12,
    BS_SEC_SIO = 13,
    BS_SEC_DIRTY = 14,
    BS_SEC_MDEC = 15,
    BS_SEC_ICACHE = 16,
    /* The machine between two instructions beyond its registers: the CPU's
     * load-delay credit and completion stamps, how far the devices have been
     * stepped and their next deadline, the interrupt cooldown, and the
     * interpreter's pending delayed load and pump counters. Optional: a
     * snapshot without it (an older file) loads with that state reset. */
    BS_SEC_RUN = 17,
    /* What the next audio frames depend on beyond the SPU and CD-ROM
     * bodies: the audio pump's render position, the CD-audio ring's queued
     * frames and the XA resampler. The body: the SPU part's length (uint32),
     * the SPU part, then the CD-ROM part. Optional: a snapshot without it
     * loads with the ring emptied and the pump going on from the clock. */
    BS_SEC_AUDIO = 18,
};
#define BOOT_STATE_RUN_BYTES 104u

/* ---- operations ---- */

/* A compressed snapshot written to path (temporary file, then rename: a
 * failed save leaves an existing file as it was). 1 on success. */
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
/* A compressed snapshot in a new heap buffer (free() it). 0 on failure. */
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           size_t* out_len);
/* A compressed save keeps each compressed section's body and the deflated
 * bytes of each of its pieces, and the next save writes again the kept
 * bytes of every piece whose stretch of the body has not changed (the
 * bytes are those a fresh compression gives); pieces of the same bytes are
 * deflated once. The pieces that changed are compressed on up to n threads
 * at once, the calling one included (n from 1 to 8; 3 at start), never
 * more than the processors the process may run on. */
void boot_state_set_save_workers(int n);
/* Forgets the kept sections: the next compressed save compresses all. */
void boot_state_drop_kept_sections(void);
/* The body bytes the last compressed save deflated (the rest it took from
 * the kept pieces, or from a piece of the same bytes it deflated). */
size_t boot_state_last_deflated_bytes(void);
/* Raw mode: nothing compressed, VRAM through the mirror fed by the GPU's
 * dirty rows (the self-check's form). */
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len);
/* 1 when the header is acceptable; else 0 with the mismatches in reason. */
int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                            size_t reason_cap);
/* Validates every section first and applies only a snapshot that is whole;
 * 1 on success. On failure the machine is as it was. */
int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
/* The CPU record's pc stored in a snapshot, read without applying anything
 * (only the CPU section is inflated); 0 when it cannot be found. */
int boot_state_peek_pc(const uint8_t* data, size_t len, uint32_t* pc_out);

/* The run state (tag 17) of the last successful load, handed once to each
 * resync after a restore: the cycle side (CPU timing, device service,
 * interpreter) from psx_cycles_resync_after_restore, the interrupt cooldown
 * from interrupts_resync_after_restore. 0 when there is nothing to hand
 * (the snapshot had no such section, or it was handed already). */
int boot_state_take_run_cycles(CPUState* cpu);
int boot_state_take_run_irq(void);

/* One-shot capture at game start. A path longer than 511 characters is
 * refused (0, with a message). */
int boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* cpu);

/* ---- the sections' layout ---- */

/* A save being written; boot_state_put_section appends one section (tag and
 * body; compressed unless the save is raw or the body is small). */
typedef struct BootStateOut BootStateOut;
void boot_state_put_section(BootStateOut* out, uint32_t tag, const uint8_t* body, size_t len);

/* Which load-timing figure a section's apply adds to. */
enum { BS_TIMING_OTHER = 0, BS_TIMING_VRAM = 1, BS_TIMING_SPURAM = 2 };

/* A section whose body a device owns. expected_size gives the length the
 * body must have on load (-1: any multiple of 4; -3: any, the body checks
 * itself) for a body of len bytes; save appends the section (use_mirror:
 * a raw save of the self-check) and returns 0 when the body came out
 * wrong; apply loads a checked body and returns 0 when the device refuses
 * it. */
typedef struct BootStateSection {
    uint32_t tag;
    long (*expected_size)(size_t len);
    int (*save)(BootStateOut* out, int use_mirror);
    int (*apply)(const uint8_t* body, size_t len);
    int timing;
} BootStateSection;

/* The machine's sections: every tag in the order a save writes them (the
 * core writes those that no device section claims), the device sections,
 * and what runs after a successful load (had_audio: the snapshot carried
 * the audio section). Null restores the core's own sections alone. */
typedef struct BootStateLayout {
    const uint32_t* order;
    uint32_t count;
    const BootStateSection* devices;
    uint32_t device_count;
    void (*after_load)(int had_audio);
} BootStateLayout;
void boot_state_set_layout(const BootStateLayout* layout);

/* One section as stored: payload at data + offset, stored bytes, raw body
 * size (after inflation). */
typedef struct BootStateSectionInfo {
    uint32_t tag, flags;
    uint64_t stored;
    uint32_t raw;
    size_t offset;
} BootStateSectionInfo;

/* Checks a snapshot as a load would (header against its own BIOS checksum
 * and entry pc; every section framed, inflated and size-checked) without
 * applying it, and lists up to max sections into out. Returns the section
 * count, or -1 after printing the reject line (name: the file, or null for
 * "<buffer>"). */
int boot_state_describe(const uint8_t* data, size_t len, const char* name, BootStateSectionInfo* out, int max);

/* ---- what the snapshot calls in the devices ---- */

/* Section bodies: bytes() is the size; write() fills exactly that many bytes;
 * read() returns 1 accepted, 0 refused (a body of the wrong length too). */
uint32_t gpu_snapshot_bytes(void);
void gpu_snapshot_write(uint8_t* p);
int gpu_snapshot_read(const uint8_t* p, uint32_t len);
/* The audio section's parts (section 18). */
/* SPU RAM (section 10). */

#ifdef __cplusplus
}

#include <string>
#include <vector>
/* Reads a whole snapshot file the way a load does (a regular file of 36
 * bytes to 64 MiB); false with the reject text in err. */
bool boot_state_read_file(const char* path, std::vector<uint8_t>& out, std::string& err);
#endif

#endif
