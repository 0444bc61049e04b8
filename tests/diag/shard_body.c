/* Memoised guest functions in the generated-code form (as the code generator
 * emits a body with a data-shard key), for the data-shard tests.
 *
 *   0x80012340 table transform (key 0x80012340):
 *     ADDIU sp,sp,-16; SW ra,12(sp); SW s0,8(sp); OR s0,a0,zero;
 *     ADDIU t2,zero,256; OR v0,zero,zero
 *   loop 0x80012358:
 *     LW t0,0(s0); ADDIU t2,t2,-1; ADDU t1,t0,a2; SW t1,0(a1);
 *     XOR t1,t0,a2; SW t1,1024(a1); ADDU v0,v0,t0; ADDIU s0,s0,4;
 *     ADDIU a1,a1,4; BNE t2,zero,loop; NOP
 *     LW s0,8(sp); LW ra,12(sp); ADDIU sp,sp,16; JR ra; NOP
 *   It reads the 1 KiB table at a0, writes 2 KiB at a1 (table + a2, then
 *   table ^ a2) and returns the sum of the table's words in v0.
 *
 *   0x80012400 outer (key 0x80012400): ADDIU sp,sp,-8; SW ra,4(sp);
 *     JAL 0x80012340; NOP; LW ra,4(sp); ADDIU sp,sp,8; JR ra; NOP
 *
 *   0x80012500 status probe (key 0x80012500): LUI t0,0x1F80;
 *     LW v0,0x1814(t0); JR ra; NOP
 */
#include "shard_body.h"

#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_datashard.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "hand_body.h"


void shard_func_80012340(CPUState* cpu) {
    if (psx_datashard_enter(cpu, 0x80012340u)) return;
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x80012340u);
    LEADER(0x12340, 0x80012340);
    psx_cyc_step(cpu, M(29));
    R(29) = R(29) - 16;
    psx_cyc_step(cpu, M(29) | M(31));
    hand_store_word(cpu, R(29) + 12, R(31), 0x80012344);
    psx_cyc_step(cpu, M(29) | M(16));
    hand_store_word(cpu, R(29) + 8, R(16), 0x80012348);
    psx_cyc_step(cpu, M(16) | M(4));
    R(16) = R(4);
    LINE(0x80012350);
    psx_cyc_step(cpu, M(10));
    R(10) = 256;
    psx_cyc_step(cpu, M(2));
    R(2) = 0;
    {
        int psx_taken;
    label_80012358:
        LEADER(0x12358, 0x80012358);
        R(8) = psx_cyc_load_word(cpu, R(16), 8, M(16));
        psx_cyc_step(cpu, M(10));
        R(10) = R(10) - 1;
        LINE(0x80012360);
        psx_cyc_step(cpu, M(9) | M(8) | M(6));
        R(9) = R(8) + R(6);
        psx_cyc_step(cpu, M(5) | M(9));
        hand_store_word(cpu, R(5), R(9), 0x80012364);
        psx_cyc_step(cpu, M(9) | M(8) | M(6));
        R(9) = R(8) ^ R(6);
        psx_cyc_step(cpu, M(5) | M(9));
        hand_store_word(cpu, R(5) + 1024, R(9), 0x8001236C);
        LINE(0x80012370);
        psx_cyc_step(cpu, M(2) | M(8));
        R(2) = R(2) + R(8);
        psx_cyc_step(cpu, M(16));
        R(16) = R(16) + 4;
        psx_cyc_step(cpu, M(5));
        R(5) = R(5) + 4;
        psx_cyc_step(cpu, M(10));
        psx_taken = R(10) != 0;
        LINE(0x80012380);
        psx_cyc_step(cpu, 0); /* delay slot */
        psx_cyc_bb_defer_flush();
        if (psx_taken) {
            psx_check_interrupts_at(cpu, 0x80012358u);
            goto label_80012358;
        }
    }
    psx_check_interrupts_at(cpu, 0x80012384u);
    LEADER(0x12384, 0x80012384);
    R(16) = psx_cyc_load_word(cpu, R(29) + 8, 16, M(29));
    R(31) = psx_cyc_load_word(cpu, R(29) + 12, 31, M(29));
    psx_cyc_step(cpu, M(29));
    R(29) = R(29) + 16;
    LINE(0x80012390);
    psx_cyc_step(cpu, M(31));
    {
        const uint32_t psx_jrt = R(31);
        psx_cyc_step(cpu, 0);
        psx_datashard_ret(cpu);
        EXIT_TO(psx_jrt);
    }
}

void shard_func_80012400(CPUState* cpu) {
    if (psx_datashard_enter(cpu, 0x80012400u)) return;
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x80012400u);
    LEADER(0x12400, 0x80012400);
    psx_cyc_step(cpu, M(29));
    R(29) = R(29) - 8;
    psx_cyc_step(cpu, M(29) | M(31));
    hand_store_word(cpu, R(29) + 4, R(31), 0x80012404);
    psx_cyc_step(cpu, M(31));
    R(31) = 0x80012410u;
    psx_cyc_step(cpu, 0);
    psx_cyc_bb_defer_flush();
    shard_func_80012340(cpu);
    LEADER(0x12410, 0x80012410);
    R(31) = psx_cyc_load_word(cpu, R(29) + 4, 31, M(29));
    psx_cyc_step(cpu, M(29));
    R(29) = R(29) + 8;
    psx_cyc_step(cpu, M(31));
    {
        const uint32_t psx_jrt = R(31);
        psx_cyc_step(cpu, 0);
        psx_datashard_ret(cpu);
        EXIT_TO(psx_jrt);
    }
}

void shard_func_80012500(CPUState* cpu) {
    if (psx_datashard_enter(cpu, 0x80012500u)) return;
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x80012500u);
    LEADER(0x12500, 0x80012500);
    psx_cyc_step(cpu, M(8));
    R(8) = 0x1F800000u;
    R(2) = psx_cyc_load_word(cpu, R(8) + 0x1814, 2, M(8));
    psx_cyc_step(cpu, M(31));
    {
        const uint32_t psx_jrt = R(31);
        psx_cyc_step(cpu, 0);
        psx_datashard_ret(cpu);
        EXIT_TO(psx_jrt);
    }
}
