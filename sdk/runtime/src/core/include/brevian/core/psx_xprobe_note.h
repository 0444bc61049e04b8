/* The crossing probe's note of a call that native overlay code makes into
 * the dispatcher: the loader notes the call (phase 0) and its return
 * (phase 1); the probe, when it is linked, sets the hook and keeps the note
 * when the target is watched. Main thread only. */
#ifndef PSX_XPROBE_NOTE_H
#define PSX_XPROBE_NOTE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*XprobeCallNoteFn)(CPUState* cpu, uint32_t target, uint32_t ra, uint8_t phase);
/* Null until the crossing probe sets it. */
extern XprobeCallNoteFn g_xprobe_call_note;

static inline void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ra, uint8_t phase) {
    if (g_xprobe_call_note) g_xprobe_call_note(cpu, target, ra, phase);
}

#ifdef __cplusplus
}
#endif

#endif
