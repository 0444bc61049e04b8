/* The pause between two polls of a device register in the ROM's waits.
 *
 * Each read of a device register brings the machine's devices up to date
 * first, so a wait that reads its register back to back costs the host a
 * device catch-up every few cycles. The waits here read it about every 350
 * cycles instead: eight divides whose results are waited for (MFLO), 37
 * cycles each, in few instructions. The MFLO results are not used, so a
 * divide right after an MFLO (which could change what the MFLO reads) does
 * no harm. A wait so spaced sees its event a few hundred cycles late at
 * most, about a thousandth of a frame. */
#ifndef BIOS_POLL_H
#define BIOS_POLL_H

#include <stdint.h>

#define POLL_PAUSE_STEP "divu $0, %1, %1\n\tmflo %0\n\t"

static inline void k_poll_pause(void) {
    uint32_t t;
    __asm__ volatile(".set push\n\t.set noreorder\n\t" POLL_PAUSE_STEP POLL_PAUSE_STEP POLL_PAUSE_STEP
                     POLL_PAUSE_STEP POLL_PAUSE_STEP POLL_PAUSE_STEP POLL_PAUSE_STEP POLL_PAUSE_STEP
                     ".set pop"
                     : "=&r"(t)
                     : "r"(1u)
                     : "hi", "lo");
    (void)t;
}

#endif
