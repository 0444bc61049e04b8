/* What the crossing probe hears from the core, through hooks the probe sets
 * when it is linked: the note of a call that native overlay code makes into
 * the dispatcher (the loader notes the call, phase 0, and its return, phase
 * 1), and, while the probe is on, every call the interpreter makes (JAL and
 * JALR) with the call's result. Main thread only. */
#ifndef PSX_XPROBE_NOTE_H
#define PSX_XPROBE_NOTE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The probe is on (armed by its debug command or its environment
 * variables): the interpreter reports its calls and the loader its notes.
 * Off, each pays one test. */
extern int g_xprobe_on;

typedef void (*XprobeCallNoteFn)(CPUState* cpu, uint32_t target, uint32_t ra, uint8_t phase);
/* Null until the crossing probe sets it. */
extern XprobeCallNoteFn g_xprobe_call_note;

static inline void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ra, uint8_t phase) {
    if (__builtin_expect(g_xprobe_on != 0, 0) && g_xprobe_call_note) g_xprobe_call_note(cpu, target, ra, phase);
}
/* Calls from the interpreter that are out in native code or the dispatcher
 * now, kept by the interpreter while the probe is on: above 0, interpreted
 * code runs nested inside a crossing. */
extern int g_mixed_depth;

/* A call's result as the interpreter reports it. */
enum {
    XPROBE_RES_BAIL = 6,        /* native code bailed */
    XPROBE_RES_LEFT_PC = 7,     /* native code left a pc to resume at */
    XPROBE_RES_CONTRACT = 8,    /* native code broke the call contract */
    XPROBE_RES_RETURNED = 9,    /* native code returned */
    XPROBE_RES_DISPATCHED = 10, /* handed to the dispatcher */
    XPROBE_RES_LOCAL = 11,      /* the callee runs on in the interpreter */
    XPROBE_RES_UNDECODABLE = 12 /* the callee's first word is no code: dispatched */
};
typedef struct XprobeInterpHooks {
    /* A JAL (op 0) or JALR (op 1) at pc to target, its delay-slot word;
     * cpu holds the linked return address. */
    void (*call)(const CPUState* cpu, uint32_t pc, uint8_t op, uint32_t target, uint32_t ds_insn);
    /* The call's result (site as above). */
    void (*result)(const CPUState* cpu, uint32_t pc, uint32_t target, uint8_t site);
} XprobeInterpHooks;
/* Null members until the probe sets them. */
extern XprobeInterpHooks g_xprobe_interp;

#ifdef __cplusplus
}
#endif

#endif
