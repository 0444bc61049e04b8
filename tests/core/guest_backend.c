/* A small hand-written backend in the generated-code form: a few guest
 * routines translated the way the code generator translates BIOS bodies, so
 * that the dispatcher, the interrupt delivery and the cycle charges can be
 * exercised on real body code. Written in C, as generated code is.
 *
 * Guest program (run address = image address, RAM code):
 *
 *   0x80005000 ack handler:  LW t1,0x2000(zero); NOP; LUI at,0x1F80;
 *                            SW t1,0x1070(at); MFC0 t2,SR; SW t2,0x2008(zero);
 *                            MFC0 k0,EPC; SW k0,0x200C(zero); ADDIU t1,zero,1;
 *                            SW t1,0x2004(zero); JR k0; RFE
 *   0x80005100 nest handler: LW t3,0x2010(zero); NOP; ADDIU t3,t3,1;
 *                            SW t3,0x2010(zero); MFC0 t2,SR; ORI t2,t2,1;
 *                            MTC0 t2,SR; J 0x80005140; NOP
 *   0x80005140 nest tail:    LW k0,0x2014(zero); LUI at,0x1F80;
 *                            SW zero,0x1070(at); JR k0; RFE
 *   0x80010000 wait loop:    LW t0,0x2004(zero); NOP; BEQ t0,zero,0x80010000;
 *                            NOP; JR ra; NOP
 *   0x80010100 callee:       ADDIU t3,zero,7; SW t3,0x2020(zero); JR ra; NOP
 *   0x80010200 vector target:ADDIU t3,zero,9; SW t3,0x2024(zero); JR ra; NOP
 *   0x80010234 k0 probe:     SW k0,0x2018(zero); MFC0 k0,EPC; JR k0; RFE
 *   0x80010280 deeper frame: ADDIU sp,sp,-16; J 0x80010300; NOP
 *   0x80010300 stop body:    ADDIU sp,sp,16; LW t3,0x2028(zero); NOP;
 *                            ADDIU t3,t3,1; SW t3,0x2028(zero); JR ra; NOP
 *   0x80010380 returns 0:    JR t2; NOP               (t2 holds 0)
 *   0x80010400 to stop:      J 0x80010300; NOP
 *   0x80010500 thread A:     ADDIU a0,zero,3; LUI a1,hi(B); ORI a1,a1,lo(B) (B from
 *                            RAM word 0x2038 here); SYSCALL; JR ra; NOP
 *   0x80010540 A resumed:    ADDIU t3,zero,0xA; SW t3,0x2034(zero); JR t2; NOP
 *   0x80010600 thread B:     ADDIU t3,zero,0xB; SW t3,0x2030(zero); JR ra; NOP
 *   0x80010700 overflow:     ADD t0,t1,t2; JR ra; NOP
 *   0x80030000 shell entry:  ADDIU t3,zero,5; SW t3,0x202C(zero); JR ra; NOP
 */
#include "guest_backend.h"

#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_traps.h"
#include "hand_body.h"
#define SEXT16(x) ((uint32_t)(int32_t)(int16_t)(x))


static void rfe(CPUState* cpu) {
    uint32_t sr = cpu->cop0[12];
    cpu->cop0[12] = (sr & 0xFFFFFFC0u) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
}

static void mfc0(CPUState* cpu, uint32_t rt, uint32_t rd) {
    cpu->gpr[rt] = cpu->cop0[rd];
    cpu->ld_absorb = 0;
    cpu->ld_which_t = (uint8_t)rt;
}

void TestBIOS_func_00005000(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x5000);
    LEADER(0x5000, 0x80005000);
    R(9) = psx_cyc_load_word(cpu, R(0) + 0x2000, 9, M(0));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, M(1));
    R(1) = 0x1F800000u;
    psx_cyc_step(cpu, M(1) | M(9));
    hand_store_word(cpu, R(1) + 0x1070, R(9), 0x8000500C);
    LINE(0x80005010);
    psx_cyc_step(cpu, M(10));
    mfc0(cpu, 10, 12);
    psx_cyc_step(cpu, M(10));
    hand_store_word(cpu, R(0) + 0x2008, R(10), 0x80005014);
    psx_cyc_step(cpu, M(26));
    mfc0(cpu, 26, 14);
    psx_cyc_step(cpu, M(26));
    hand_store_word(cpu, R(0) + 0x200C, R(26), 0x8000501C);
    LINE(0x80005020);
    psx_cyc_step(cpu, M(9));
    R(9) = 1;
    psx_cyc_step(cpu, M(9));
    hand_store_word(cpu, R(0) + 0x2004, R(9), 0x80005024);
    psx_cyc_step(cpu, M(26)); /* JR k0 */
    psx_cyc_step(cpu, 0);     /* RFE in the delay slot */
    rfe(cpu);
    EXIT_TO(R(26));
}

void TestBIOS_func_00005100(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x5100);
    LEADER(0x5100, 0x80005100);
    R(11) = psx_cyc_load_word(cpu, R(0) + 0x2010, 11, M(0));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, M(11));
    R(11) = R(11) + 1;
    psx_cyc_step(cpu, M(11));
    hand_store_word(cpu, R(0) + 0x2010, R(11), 0x8000510C);
    LINE(0x80005110);
    psx_cyc_step(cpu, M(10));
    mfc0(cpu, 10, 12);
    psx_cyc_step(cpu, M(10));
    R(10) |= 1;
    psx_cyc_step(cpu, M(10));
    cpu->cop0[12] = R(10);
    psx_cyc_step(cpu, 0); /* J */
    psx_cyc_step(cpu, 0); /* delay slot */
    EXIT_TO(0x80005140u);
}

void TestBIOS_func_00005140(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x5140);
    LEADER(0x5140, 0x80005140);
    R(26) = psx_cyc_load_word(cpu, R(0) + 0x2014, 26, M(0));
    psx_cyc_step(cpu, M(1));
    R(1) = 0x1F800000u;
    psx_cyc_step(cpu, M(1));
    hand_store_word(cpu, R(1) + 0x1070, 0, 0x80005148);
    psx_cyc_step(cpu, M(26));
    {
        const uint32_t psx_jrt = R(26);
        psx_cyc_step(cpu, 0);
        rfe(cpu);
        EXIT_TO(psx_jrt);
    }
}

void TestBIOS_func_00010000(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10000);
    int psx_taken_80010008 = 0;
label_80010000:
    LEADER(0x10000, 0x80010000);
    R(8) = psx_cyc_load_word(cpu, R(0) + 0x2004, 8, M(0));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, M(8));
    {
        const uint32_t psx_brA = R(8), psx_brB = R(0);
        psx_taken_80010008 = psx_brA == psx_brB;
    }
    psx_cyc_step(cpu, 0); /* delay slot */
    psx_cyc_bb_defer_flush();
    if (psx_taken_80010008) {
        psx_check_interrupts_at(cpu, 0x80010000u);
        goto label_80010000;
    }
    psx_check_interrupts_at(cpu, 0x80010010u);
    LEADER(0x10010, 0x80010010);
    psx_cyc_step(cpu, M(31));
    {
        const uint32_t psx_jrt = R(31);
        psx_cyc_step(cpu, 0);
        EXIT_TO(psx_jrt);
    }
}

void TestBIOS_func_00010100(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10100);
    LEADER(0x10100, 0x80010100);
    psx_cyc_step(cpu, M(11));
    R(11) = 7;
    psx_cyc_step(cpu, M(11));
    hand_store_word(cpu, R(0) + 0x2020, R(11), 0x80010104);
    psx_cyc_step(cpu, M(31));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(31));
}

void TestBIOS_func_00010200(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10200);
    LEADER(0x10200, 0x80010200);
    psx_cyc_step(cpu, M(11));
    R(11) = 9;
    psx_cyc_step(cpu, M(11));
    hand_store_word(cpu, R(0) + 0x2024, R(11), 0x80010204);
    psx_cyc_step(cpu, M(31));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(31));
}

void TestBIOS_func_00010234(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10234);
    LEADER(0x10234, 0x80010234);
    psx_cyc_step(cpu, M(26));
    hand_store_word(cpu, R(0) + 0x2018, R(26), 0x80010234);
    psx_cyc_step(cpu, M(26));
    mfc0(cpu, 26, 14);
    psx_cyc_step(cpu, M(26));
    {
        const uint32_t psx_jrt = R(26);
        psx_cyc_step(cpu, 0);
        rfe(cpu);
        EXIT_TO(psx_jrt);
    }
}

void TestBIOS_func_00010280(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10280);
    LEADER(0x10280, 0x80010280);
    psx_cyc_step(cpu, M(29));
    R(29) = R(29) + SEXT16(0xFFF0);
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, 0);
    EXIT_TO(0x80010300u);
}

void TestBIOS_func_00010300(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10300);
    LEADER(0x10300, 0x80010300);
    psx_cyc_step(cpu, M(29));
    R(29) = R(29) + 16;
    R(11) = psx_cyc_load_word(cpu, R(0) + 0x2028, 11, M(0));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, M(11));
    R(11) = R(11) + 1;
    LINE(0x80010310);
    psx_cyc_step(cpu, M(11));
    hand_store_word(cpu, R(0) + 0x2028, R(11), 0x80010310);
    psx_cyc_step(cpu, M(31));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(31));
}

void TestBIOS_func_00010380(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10380);
    LEADER(0x10380, 0x80010380);
    psx_cyc_step(cpu, M(10));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(10));
}

void TestBIOS_func_00010400(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10400);
    LEADER(0x10400, 0x80010400);
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, 0);
    EXIT_TO(0x80010300u);
}

void TestBIOS_func_1FC0A500(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x1FC0A500);
    LEADER(0x1FC0A500, 0x80030000);
    psx_cyc_step(cpu, M(11));
    R(11) = 5;
    psx_cyc_step(cpu, M(11));
    hand_store_word(cpu, R(0) + 0x202C, R(11), 0xBFC0A504);
    psx_cyc_step(cpu, M(31));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(31));
}

void TestBIOS_func_00010500(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10500);
    LEADER(0x10500, 0x80010500);
    psx_cyc_step(cpu, M(4));
    R(4) = 3;
    R(5) = psx_cyc_load_word(cpu, R(0) + 0x2038, 5, M(0));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, 0);
    cpu->pc = 0x8001050C;
    if (psx_syscall(cpu, 0)) return;
    LINE(0x80010510);
    psx_cyc_step(cpu, M(31));
    {
        const uint32_t psx_jrt = R(31);
        psx_cyc_step(cpu, 0);
        EXIT_TO(psx_jrt);
    }
}

void TestBIOS_func_00010540(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10540);
    LEADER(0x10540, 0x80010540);
    psx_cyc_step(cpu, M(11));
    R(11) = 0xA;
    psx_cyc_step(cpu, M(11));
    hand_store_word(cpu, R(0) + 0x2034, R(11), 0x80010544);
    psx_cyc_step(cpu, M(10));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(10));
}

void TestBIOS_func_00010600(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10600);
    LEADER(0x10600, 0x80010600);
    psx_cyc_step(cpu, M(11));
    R(11) = 0xB;
    psx_cyc_step(cpu, M(11));
    hand_store_word(cpu, R(0) + 0x2030, R(11), 0x80010604);
    psx_cyc_step(cpu, M(31));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(31));
}

void TestBIOS_func_00010700(CPUState* cpu) {
    PSX_CYC_BB_GUARD;
    debug_server_log_call_entry(0x10700);
    LEADER(0x10700, 0x80010700);
    psx_cyc_step(cpu, M(8) | M(9) | M(10));
    {
        const int32_t psx_a = (int32_t)R(9), psx_b = (int32_t)R(10);
        const int64_t psx_r = (int64_t)psx_a + (int64_t)psx_b;
        if (psx_r < INT32_MIN || psx_r > INT32_MAX) {
            cpu->pc = 0x80010700;
            psx_arith_overflow(cpu);
            return;
        }
        R(8) = (uint32_t)psx_r;
    }
    psx_cyc_step(cpu, M(31));
    psx_cyc_step(cpu, 0);
    EXIT_TO(R(31));
}

static const DispatchEntry s_rows[] = {
    {0x00005000, TestBIOS_func_00005000}, {0x00005100, TestBIOS_func_00005100},
    {0x00005140, TestBIOS_func_00005140}, {0x00010000, TestBIOS_func_00010000},
    {0x00010100, TestBIOS_func_00010100}, {0x00010200, TestBIOS_func_00010200},
    {0x00010234, TestBIOS_func_00010234}, {0x00010280, TestBIOS_func_00010280},
    {0x00010300, TestBIOS_func_00010300}, {0x00010380, TestBIOS_func_00010380},
    {0x00010400, TestBIOS_func_00010400}, {0x00010500, TestBIOS_func_00010500},
    {0x00010540, TestBIOS_func_00010540}, {0x00010600, TestBIOS_func_00010600},
    {0x00010700, TestBIOS_func_00010700}, {0x1FC0A500, TestBIOS_func_1FC0A500},
};

static const PsxDispatchTable s_table = {s_rows, sizeof s_rows / sizeof s_rows[0], PSX_DISPATCH_LAYOUT_OPENBIOS};

static void psx_dispatch_impl(CPUState* cpu, uint32_t address, uint32_t stop) {
    psx_dispatch_run(&s_table, cpu, address, stop);
}

static void TestBIOS_psx_dispatch(CPUState* cpu, uint32_t address) { psx_dispatch_impl(cpu, address, 0); }
static void TestBIOS_psx_dispatch_call(CPUState* cpu, uint32_t address, uint32_t ret) {
    psx_dispatch_impl(cpu, address, ret);
}

static const PsxBiosImageInfo s_image = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0, 0, "", "TESTBIOS", 1};

const PsxBiosBackend TestBIOS_psx_bios_backend = {&s_image, TestBIOS_psx_dispatch, TestBIOS_psx_dispatch_call, 0,
                                                  0};

const PsxDispatchTable* test_backend_table(void) { return &s_table; }
