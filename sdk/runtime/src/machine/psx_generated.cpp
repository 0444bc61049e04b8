// The out-of-line helpers of generated code (psx_generated.h).
#include "brevian/machine/psx_generated.h"

// Steps n words from address run, fetching the instruction cache at 16-byte boundaries after the
// first word; only step 0 with nl zero uses psx_cyc_step_in.
extern "C" void psx_gen_steps(CPUState* cpu, uint32_t run, uint32_t n, int nl, const uint32_t* masks, int fast) {
    for (uint32_t j = 0; j < n; j++) {
        const uint32_t a = run + 4 * j;
        if (j > 0 && (a & 15u) == 0) psx_icache_fetch_inline(cpu, a);
        if (j == 0 && !nl)
            psx_cyc_step_in(cpu, masks[j], fast);
        else
            psx_cyc_step_nl(cpu, masks[j], fast);
    }
}
