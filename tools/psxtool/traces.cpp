// The parity and device traces under psxtool: armed from the environment as
// the host does, and summed up in one line each after the run, with the
// return-address tripwire when it latched.

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "brevian/diag/psx_parity_trace.h"
#include "brevian/core/psx_traps.h"
#include "psxtool.h"

void psxtool_traces_arm(void) { parity_trace_arm_from_env(); }

void psxtool_traces_print(void) {
    if (parity_trace_is_armed()) {
        std::vector<ParityEntry> rows(PARITY_RING_SIZE);
        const uint32_t n = parity_trace_get(rows.data(), PARITY_RING_SIZE);
        uint64_t kinds[8] = {};
        for (uint32_t i = 0; i < n; i++) kinds[rows[i].kind < 7 ? rows[i].kind : 7]++;
        std::printf("parity_trace events=%" PRIu64 " frozen=%d", parity_trace_total(), parity_trace_is_frozen());
        for (uint32_t k = 0; k < 7; k++)
            if (kinds[k]) std::printf(" %s=%" PRIu64, parity_kind_str(k), kinds[k]);
        std::printf("\n");
        // The newest thread switch, for comparing two runs.
        for (uint32_t i = n; i-- > 0;) {
            if (rows[i].kind != PARITY_KIND_YIELD) continue;
            std::printf("parity_last_yield seq=%" PRIu64 " tcb=0x%08X target=0x%08X\n", rows[i].seq,
                        rows[i].current_tcb, rows[i].target);
            break;
        }
    }
    // Where interpreted code first made ra 1, when it did (on standard error:
    // compiled code has no tripwire, and runs of both are compared).
    if (g_ra_tw_latched)
        std::fprintf(stderr, "ra_tripwire site=%u pc=0x%08X prev_ra=0x%08X frame=%u in_exc=%u sp=0x%08X\n", g_ra_tw_site,
                    g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp);
    if (device_trace_is_armed()) {
        std::vector<DevEvent> rows(DEVTRACE_RING_SIZE);
        const uint32_t n = device_trace_get(rows.data(), DEVTRACE_RING_SIZE);
        uint64_t sources[12] = {};
        for (uint32_t i = 0; i < n; i++) sources[rows[i].source < 11 ? rows[i].source : 11]++;
        std::printf("device_trace events=%" PRIu64, device_trace_total());
        for (uint32_t s = 0; s < 12; s++)
            if (sources[s]) std::printf(" %s=%" PRIu64, device_source_str(s), sources[s]);
        std::printf("\n");
    }
}
