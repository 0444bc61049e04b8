/* Compiled-in BIOS backends: the generated dispatch entry points of a BIOS
 * image and the facts of the image they were generated from. */
#ifndef PSX_BIOS_BACKEND_H
#define PSX_BIOS_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*BrevianFunc)(CPUState* cpu);

typedef struct DispatchEntry {
    uint32_t addr; /* dispatch key */
    BrevianFunc func;
} DispatchEntry;

typedef struct PsxKernelBody {
    uint32_t key;
    uint32_t body_lo, body_hi; /* RAM range [lo, hi) of the body holding the key */
} PsxKernelBody;

typedef struct PsxBiosImageInfo {
    uint32_t kbless_ram_lo;
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;
    uint32_t shell_entry_phys;
    uint32_t deliver_event_ret;
    uint32_t image_size;
    uint32_t image_crc32;
    uint32_t image_wordsum;
    const char* image_sha256;
    const char* image_id;
    int image_bundled;
} PsxBiosImageInfo;

typedef struct PsxBiosBackend {
    const PsxBiosImageInfo* image;
    void (*dispatch)(CPUState* cpu, uint32_t addr);
    void (*dispatch_call)(CPUState* cpu, uint32_t addr, uint32_t ret_addr);
    const PsxKernelBody* kernel_bodies;
    uint32_t kernel_body_count;
} PsxBiosBackend;

/* The backends compiled into this build, which the build's BIOS library
 * registers before main (none where it is not linked). */
extern const PsxBiosBackend* const* psx_bios_registry;
extern uint32_t psx_bios_registry_count;

/* The active backend: its record, a copy of its image facts and its
 * kernel-body table (sorted by key). */
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImageInfo psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
/* Makes the backend active; 0 for a null backend or one without image. */
int psx_bios_activate(const PsxBiosBackend* backend);

/* The bytes of the image bundled with this build (size in *size, may be
 * null), for memory_init_with_image when no BIOS file is given. */
const uint8_t* psx_bios_bundled_image(uint32_t* size);

/* The read-mask form (units built with PSX_REG_MASK_READ=1, whose cycle
 * counts compare with the interpreter's) of a registered backend, or null. */
const PsxBiosBackend* psx_bios_read_masks_of(const PsxBiosBackend* backend);

/* The first registered backend whose image has this size and CRC-32; null when
 * none does. A BIOS file is used only when such a backend exists. */
const PsxBiosBackend* psx_bios_find_image_match(uint32_t size, uint32_t crc32);

/* Facts of a BIOS file on disk. */
typedef struct PsxBiosFileFacts {
    uint64_t file_size;
    uint32_t crc32;   /* of the whole file */
    uint32_t wordsum; /* of the first 512 KiB, as memory_init computes it */
    const PsxBiosBackend* backend; /* the matching backend, or null */
} PsxBiosFileFacts;

/* Reads the file and fills facts. Returns 1 when a compiled-in backend accepts
 * the image; 0 otherwise, with a one-line message in err naming the file, its
 * size and CRC-32 (or why it could not be read). */
int psx_bios_check_file(const char* path, PsxBiosFileFacts* facts, char* err, size_t err_cap);

#ifdef __cplusplus
}
#endif

#endif
