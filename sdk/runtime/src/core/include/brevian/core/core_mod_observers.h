/* What the mod runtime hears from the machine core and the devices, through
 * a table the core owns and the host fills at start-up: every dispatch (the
 * entry step), every interpreted function entry (function-entry plugins),
 * every sector the disc reader delivers (disc writes and overlays; raw
 * non-zero for a 2352-byte sector) and every vertical blank (the plan's
 * plugins). An empty slot means no mod runtime. Emulation thread only. */
#ifndef PSX_CORE_MOD_OBSERVERS_H
#define PSX_CORE_MOD_OBSERVERS_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreModObservers {
    void (*dispatch)(uint32_t target);
    void (*function_entry)(CPUState* cpu, uint32_t address);
    void (*disc_sector)(uint32_t lba, int raw, uint8_t* bytes, uint32_t size);
    void (*vblank)(void);
} CoreModObservers;
extern CoreModObservers g_core_mods;

static inline void core_mods_dispatch(uint32_t target) {
    if (g_core_mods.dispatch) g_core_mods.dispatch(target);
}
static inline void core_mods_function_entry(CPUState* cpu, uint32_t address) {
    if (g_core_mods.function_entry) g_core_mods.function_entry(cpu, address);
}
static inline void core_mods_disc_sector(uint32_t lba, int raw, uint8_t* bytes, uint32_t size) {
    if (g_core_mods.disc_sector) g_core_mods.disc_sector(lba, raw, bytes, size);
}
static inline void core_mods_vblank(void) {
    if (g_core_mods.vblank) g_core_mods.vblank();
}

#ifdef __cplusplus
}
#endif

#endif
