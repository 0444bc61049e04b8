/*
 * Finds a generated guest program by a linear search of the table; the first match wins.
 */
#include "brevian_gen_programs.h"

#include <string.h>

const BrevianGenProgram* brevian_gen_find_by_crc32(uint32_t crc32) {
    for (uint32_t i = 0; i < brevian_gen_program_count; i++)
        if (brevian_gen_programs[i].product->image->image_crc32 == crc32) return &brevian_gen_programs[i];
    return 0;
}

const BrevianGenProgram* brevian_gen_find(const char* name) {
    /* A null name is caught before strcmp and finds nothing. */
    for (uint32_t i = 0; i < brevian_gen_program_count; i++)
        if (name && !strcmp(brevian_gen_programs[i].name, name)) return &brevian_gen_programs[i];
    return 0;
}
