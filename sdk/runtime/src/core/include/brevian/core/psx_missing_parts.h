/* Entry points of the parts this program does not have (the mod runtime and
 * text translation) that the core and the GPU call; core/stand_ins.cpp
 * answers them. */
#ifndef PSX_MISSING_PARTS_H
#define PSX_MISSING_PARTS_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mods: a dispatch to a guest function, a vertical blank. */
void mod_runtime_on_dispatch(uint32_t target);
void mod_runtime_on_vblank(void);

/* Text translation: a dispatch, a VRAM upload. */
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);
void text_xlate_vram_upload(int x, int y, int w, int h);

#ifdef __cplusplus
}
#endif

#endif
