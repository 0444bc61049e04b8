// The guest clock's globals, the latency tables and the out-of-line timed
// loads.
#include <cctype>
#include <cstdlib>

#include "core_env.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"

extern "C" {
uint64_t psx_cycle_count;
uint32_t g_psx_cyc_batch;
uint32_t g_psx_cyc_batch_limit;
int g_psx_cyc_bb_defer;
uint32_t* g_psx_cyc_local_acc;
uint64_t psx_next_service_cycle;
int psx_in_device_service;
int g_event_step_conservative;
int g_ls_replay_active;
int g_psx_load_delay = -1;
int g_psx_mmio_wait = -1;

// Leading zeros of (operand | 0x400): 0-11 need more than 20 bits (14
// cycles), 12-20 need 12-20 bits (10), 21 and up 11 bits or fewer (7).
const uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                    10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// Completion latency of each GTE command beyond the issuing instruction.
const uint8_t PSX_GTE_LAT_M1[64] = {
    /* 0x00 */ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /* 0x10 */ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /* 0x20 */ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /* 0x30 */ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};
}

int g_psx_poll_proof = -1;

extern "C" int psx_load_delay_init(void) {
    g_psx_load_delay = core_env_on_unless_0("PSX_LOAD_DELAY");
    return g_psx_load_delay;
}

extern "C" int psx_mmio_wait_init(void) {
    g_psx_mmio_wait = core_env_on_unless_0("PSX_MMIO_WAIT");
    return g_psx_mmio_wait;
}

static int mmio_wait_enabled() { return psx_mmio_wait_enabled(); }

extern "C" uint32_t psx_cyc_poll_proof(void) {
    if (g_psx_poll_proof < 0) {
        uint64_t n = core_env_leading_uint("PSX_POLL_PROOF", 0);
        g_psx_poll_proof = n > 0xFFFFu ? 0xFFFF : (int)n;  // beyond any useful pad
    }
    return (uint32_t)g_psx_poll_proof;
}

extern "C" void psx_cyc_reset_switches_for_tests(void) {
    g_psx_load_delay = -1;
    g_psx_mmio_wait = -1;
    g_psx_poll_proof = -1;
}

extern "C" void psx_cyc_charge_slow(uint32_t n) { psx_cyc_charge(n); }

extern "C" uint64_t psx_get_cycle_count(void) {
    uint64_t c = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
    return c;
}

extern "C" uint32_t psx_cyc_read_wait(uint32_t phys, uint32_t size) {
    if (phys < 0x800000u) return 3;
    if (phys < 0x1F801000u || phys > 0x1F802FFFu || !mmio_wait_enabled()) return 0;
    if ((phys & 0x1F803C00u) == 0x1F801C00u) return size == 4 ? 36 : 16;
    if ((phys & 0x1F803FF0u) == 0x1F801800u) return 6 * size;
    if (phys < 0x1F801024u) return 1;                              // memory control
    if (phys >= 0x1F801040u && phys <= 0x1F80105Fu) return 1;      // serial port
    if (phys >= 0x1F801070u && phys <= 0x1F801077u) return 1;      // interrupt controller
    if (phys >= 0x1F801080u && phys <= 0x1F80113Fu) return 1;      // DMA, timers
    if (phys >= 0x1F801810u && phys <= 0x1F801817u) return 1;      // GPU
    if (phys >= 0x1F801820u && phys <= 0x1F801827u) return 1;      // MDEC
    return 0;
}

extern "C" void psx_cyc_readmem(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t compl_cost, uint32_t arm_rt) {
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {  // scratchpad: no wait, nothing to absorb
        cpu->ld_absorb = 0;
        cpu->ld_which_t = (uint8_t)arm_rt;
        return;
    }
    uint32_t wait = psx_cyc_read_wait(phys, size);
    cpu->ld_absorb = compl_cost + wait;
    psx_advance_cycles(compl_cost + wait + ((cpu->read_fudge >> 4) & 2u));
    cpu->ld_which_t = (uint8_t)arm_rt;
    if (phys <= 0x7FFFFFu) {
        uint32_t n = psx_cyc_poll_proof();
        if (n >= 1) psx_advance_cycles(n);
    }
}

extern "C" void psx_cyc_load_timing(CPUState* cpu, uint32_t addr, uint32_t size, uint32_t rt, uint32_t reg_mask) {
    if (!psx_load_delay_enabled()) return;
    psx_cyc_base(cpu);
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc__retire(cpu, rt == cpu->ld_which_t ? 0u : cpu->ld_which_t);
    psx_cyc_readmem(cpu, addr & 0x1FFFFFFFu, size, 2, rt);
}

extern "C" uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask) {
    psx_cyc_load_timing(cpu, addr, 4, rt, reg_mask);
    return psx_read_word(addr);
}

extern "C" uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask) {
    psx_cyc_load_timing(cpu, addr, 2, rt, reg_mask);
    return psx_read_half(addr);
}

extern "C" uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask) {
    psx_cyc_load_timing(cpu, addr, 1, rt, reg_mask);
    return psx_read_byte(addr);
}

extern "C" void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask) {
    psx_cyc_load_timing(cpu, addr, 4, rt, reg_mask);
}

extern "C" uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) {
    psx_cyc_readmem(cpu, addr & 0x1FFFFFFFu, 4, 1, 32);
    return psx_read_word(addr);
}
