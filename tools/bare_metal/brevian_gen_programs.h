/* The guest programs whose code the build generated (brevian_generate()),
 * each in the product form and the read-mask form. */
#ifndef BREVIAN_GEN_PROGRAMS_H
#define BREVIAN_GEN_PROGRAMS_H

#include <stdint.h>

#include "brevian/core/psx_bios_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BrevianGenProgram {
    const char* name;
    const PsxBiosBackend* product;
    const PsxBiosBackend* read_masks;
} BrevianGenProgram;

extern const BrevianGenProgram brevian_gen_programs[];
extern const uint32_t brevian_gen_program_count;

/* The program generated from an EXE file with this CRC-32, or null. */
const BrevianGenProgram* brevian_gen_find_by_crc32(uint32_t crc32);
/* The program of this name, or null. */
const BrevianGenProgram* brevian_gen_find(const char* name);

#ifdef __cplusplus
}
#endif

#endif
