// Traps of guest instructions that cannot complete inline (SYSCALL, BREAK,
// overflow, misaligned access, dispatch without a body) and the call-bail
// ledger.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core_env.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_devices.h"

extern "C" {
// Handles what translated guest code cannot finish inline and reports the outcome through cpu->pc.
// A system call either edits SR and registers directly or enters the guest's exception handler,
// while fatal traps format a report and end in trap_crash. A dispatch that found no body is
// checked as a zero address, as the exception sentinel and as a small jump stub before it is
// logged or made fatal. When cpu->pc is left at 0, g_pc0_reason often says why. The bail ledger
// stands apart: a fixed hash table that counts call bails by site and target.
int g_psx_call_bail;
uint64_t g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened, g_psx_bail_anomaly;
// Filled by the first psx_bail_record call and then left alone until the latch is cleared, so
// later bails cannot hide where the trouble began.
uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp, g_bail_first_frame,
    g_bail_first_in_exc;
// Snapshot from psx_ra_tripwire; g_ra_tw_latched guards the rest, which mean nothing while it is
// 0.
uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
uint64_t g_sentinel_reach_traps, g_async_rfe_fire_count;
uint32_t g_sentinel_reach_async;
}

struct BailLedgerSlot {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t first_frame;
    uint8_t used;
};
// Open-addressed table whose length must stay a power of two, because slots are picked with a mask
// of 1023.
static BailLedgerSlot s_bail_ledger[1024];
static uint32_t s_bail_unique;
static bool s_bail_first_latched;
static int s_adel_hits;
// -1 means the environment has not been read yet; after that it holds 0 or 1.
static int s_fail_fast = -1;


// Sign-extends the low half as the CPU does with an immediate: 0xFFFC becomes 0xFFFFFFFC, that is
// -4.
static inline uint32_t sext16(uint32_t x) { return (uint32_t)(int32_t)(int16_t)(x & 0xFFFF); }

// ---- system calls -------------------------------------------------------------

// Back to the current thread's saved state (or a plain RFE when there is no
// thread table yet).
static int syscall_return_from_exception(CPUState* cpu) {
    // The word at 0x80000108 points to a block whose first word is the current thread's save area;
    // a zero at either step means there is no thread to restore.
    const uint32_t pcb = cpu->read_word(0x80000108u);
    const uint32_t tcb = pcb ? cpu->read_word(pcb) : 0;
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    if (pcb && tcb) {
        const uint32_t resume = cpu->read_word(tcb + 136);
        const uint32_t saved = cpu->read_word(tcb + 148);
        // Register i lies at tcb + 8 + 4 * i, so r1 is at +12 and r31 at +132, just below the
        // resume address at +136. r0 is skipped because it must stay zero.
        for (uint32_t i = 1; i < 32; i++) cpu->gpr[i] = cpu->read_word(tcb + 8 + 4 * i);
        cpu->hi = cpu->read_word(tcb + 140);
        cpu->lo = cpu->read_word(tcb + 144);
        // Bits 2-5 of the saved SR move down to 0-3 and bits 4-5 end up clear: a saved 0x404 gives
        // 0x401, so interrupts come back on.
        sr = (saved & ~0x3Fu) | ((saved >> 2) & 0x0Fu);  // the thread restore's pop
        cpu->pc = resume;
        // Outside an exception the caller can simply continue at cpu->pc. Inside one, the host
        // frames of the running handler must be dropped by the long jump, so the escape reason and
        // the pending flag are set before it.
        if (!psx_get_in_exception()) return 1;
        g_exc_escape_reason = PSX_EXC_ESCAPE_SYSCALL_RETURN;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    // Unlike the thread restore above, this keeps bits 4-5 of SR as they are: 0x14 becomes 0x15.
    sr = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);  // the R3000A's RFE
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    return 1;
}

extern "C" int psx_syscall(CPUState* cpu, uint32_t code) { return psx_syscall_in_slot(cpu, code, 0); }

// Returns 0 with cpu->pc at 0 for the two critical-section calls, and 1 with cpu->pc as the
// restore or the handler left it for the others, except that a thread change hands on its own
// non-negative result. The delay-slot flag matters only for the Cause value of a call that goes to
// the guest handler.
extern "C" int psx_syscall_in_slot(CPUState* cpu, uint32_t code, int in_delay_slot) {
    (void)code;  // the function is a0
    const uint32_t fn = cpu->gpr[4];
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    switch (fn) {
    case 1:  // EnterCriticalSection
        // The caller gets the old interrupt-enable bit in v0, so it has to be read before the next
        // line clears it.
        cpu->gpr[2] = sr & 1u;
        sr &= ~1u;
        // A dispatch miss also leaves cpu->pc at 0; the reason is what tells the two apart.
        g_pc0_reason = PSX_PC0_CRIT_SECTION;
        cpu->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        // Sets bit 0, the interrupt enable, together with bit 10, the mask bit of the hardware
        // interrupt line. v0 is left untouched.
        sr |= 0x401u;
        g_pc0_reason = PSX_PC0_CRIT_SECTION;
        cpu->pc = 0;
        return 0;
    case 3: {  // ChangeThread
        const bool in_exc = psx_get_in_exception() != 0;
        core_diag_thread_event(in_exc ? 24 : 20, cpu, psx_sched_current_tcb(cpu), cpu->gpr[5], cpu->pc);
        // Only a call from outside an exception tries a real switch. Inside one, or when
        // psx_change_thread answers with a negative number, the current thread's saved state is
        // restored instead.
        if (!in_exc) {
            const int r = psx_change_thread(cpu, cpu->gpr[5]);
            if (r >= 0) return r;
        }
        return syscall_return_from_exception(cpu);
    }
    default: {
        // A zero first word at the RAM vector is taken as no handler installed, and dispatching
        // there would run empty memory.
        if (cpu->read_word(0x80000080u) == 0) trap_crashf("SYSCALL %u with no handler @ PC=0x%08X", fn, cpu->pc);
        // Bit 22 of SR chooses the boot ROM vector over the one in RAM.
        const bool bev = (sr & 0x400000u) != 0;
        cpu->cop0[PSX_COP0_EPC] = cpu->pc;
        cpu->cop0[PSX_COP0_CAUSE] = psx_exception_cause(cpu->cop0[PSX_COP0_CAUSE], PSX_EXC_SYSCALL, in_delay_slot);
        // The exception push, which mirrors the pop in syscall_return_from_exception: 0x401
        // becomes 0x404, with interrupts off and the old mode pair one level up.
        sr = (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2);
        psx_dispatch(cpu, bev ? 0xBFC00180u : 0x80000080u);
        return 1;
    }
    }
}

// ---- fatal traps ------------------------------------------------------------------

extern "C" void psx_break(CPUState*, uint32_t code, uint32_t pc) { trap_crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code); }

extern "C" void psx_arith_overflow(CPUState* cpu) { trap_crashf("OVERFLOW @ PC=0x%08X", cpu->pc); }

extern "C" void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc) {
    // The table at 0x800DFEE0 and the mask word at 0x800DFF0C are this
    // title's callback table, whose contents explain its bad pointers.
    char buf[1024];
    int n = std::snprintf(buf, sizeof buf,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback "
                          "table at 0x800DFEE0:",
                          addr, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], ++s_adel_hits);
    // snprintf returns the length it wanted, not what fitted, so n can pass the end of the buffer.
    // The test stops the loop then; otherwise sizeof buf - n would wrap to a huge size.
    for (int i = 0; i <= 10 && n > 0 && (size_t)n < sizeof buf; i++)
        n += std::snprintf(buf + n, sizeof buf - n, " [%d]=0x%08X", i, cpu->read_word(0x800DFEE0u + 4 * i));
    if (n > 0 && (size_t)n < sizeof buf)
        std::snprintf(buf + n, sizeof buf - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      cpu->read_word(0x800DFF0Cu), cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    trap_crash(buf);
}

// ---- dispatch without a body ----------------------------------------------------

[[noreturn]] static void misaligned_target(CPUState* cpu, uint32_t addr, uint32_t key) {
    // Static so that the 16 KiB report does not need stack space at the point of failure.
    static char buf[16384];
    size_t n = (size_t)std::snprintf(
        buf, sizeof buf,
        "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n  cpu->pc:      "
        "0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n  $a0:          0x%08X\n  "
        "$a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n  COP0_SR:      "
        "0x%08X\n  COP0_Cause:   0x%08X\n",
        addr, addr & ~3u, key, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4], cpu->gpr[5],
        cpu->gpr[6], cpu->gpr[7], cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE]);
    const uint64_t total = core_diag_dispatch_seq();
    // Shows the last 32 dispatches at most, oldest first: with a total of 100 the loop prints
    // numbers 68 to 99.
    const int tail = total < 32 ? (int)total : 32;
    n += (size_t)std::snprintf(buf + n, sizeof buf - n, "\n  dispatch_tail (last %d of %llu):\n", tail,
                               (unsigned long long)total);
    // A line here takes 21 characters, so stopping at 16336 of 16384 bytes keeps each one whole.
    for (int i = 0; i < tail && n < 16336; i++)
        n += (size_t)std::snprintf(buf + n, sizeof buf - n, "    [%3d] 0x%08X\n", i,
                                   core_diag_dispatch_ring(total - (uint64_t)tail + (uint64_t)i));
    const uint8_t* ram = memory_get_ram_ptr();
    // Looks for both the bad pointer and its aligned form, since either may be the word that guest
    // data holds. They differ, because this is reached only with a low address bit set.
    for (uint32_t needle : {addr, addr & ~3u}) {
        n += (size_t)std::snprintf(buf + n, sizeof buf - n, "\n  RAM scan for 0x%08X:\n", needle);
        int hits = 0;
        // 0x1FFFFC is the last word of the 2 MB. Sixteen hits end the scan, so a common value
        // cannot flood the report.
        for (uint32_t off = 0; off <= 0x1FFFFCu && hits < 16 && n <= 16319; off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w != needle) continue;
            n += (size_t)std::snprintf(buf + n, sizeof buf - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, needle);
            hits++;
        }
        if (!hits && n < sizeof buf) n += (size_t)std::snprintf(buf + n, sizeof buf - n, "    (not found in 2MB PSX RAM)\n");
        // After a truncated print n lies past the end; it is pulled back so that the size left for
        // the second needle cannot wrap.
        if (n >= sizeof buf) n = sizeof buf - 1;
    }
    std::fputs(buf, stderr);
    std::fflush(stderr);
    trap_crash(buf);
}

// The simple stubs a dispatch miss can follow; 1 with cpu->pc set.
static int follow_stub(CPUState* cpu, uint32_t addr) {
    const uint32_t w0 = cpu->read_word(addr), w1 = cpu->read_word(addr + 4), w2 = cpu->read_word(addr + 8);
    const uint32_t op0 = w0 >> 26;
    // The whole word is compared, so a JR with stray bits in its unused fields does not match.
    auto is_jr = [](uint32_t w, uint32_t rs) { return w == (0x00000008u | (rs << 21)); };
    if (op0 == 0 && (w0 & 0x3F) == 8 && (w0 & 0x001FFFC0u) == 0) {  // JR rs
        cpu->pc = cpu->gpr[(w0 >> 21) & 31];
        return 1;
    }
    if (op0 == 2) {  // J target
        // The top four address bits come from the stub itself: 0x08008000 at 0x80010000 goes to
        // 0x80020000.
        cpu->pc = (addr & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
        return 1;
    }
    const uint32_t rt = (w0 >> 16) & 31;
    if (op0 == 9 && ((w0 >> 21) & 31) == 0 && is_jr(w1, rt)) {  // ADDIU rt, $zero, imm / JR rt
        cpu->pc = sext16(w0);
        // The word after the JR is its delay slot and takes effect before the target runs. An
        // ADDIU from $zero is applied here, typically the function number of a BIOS call; a
        // destination of r0 is dropped so that $zero stays zero.
        if ((w2 & 0xFFE00000u) == 0x24000000u) {
            const uint32_t rx = (w2 >> 16) & 31;
            if (rx) cpu->gpr[rx] = sext16(w2);
        }
        return 1;
    }
    if (op0 == 15) {  // LUI rt, hi; then ORI or ADDIU rt, rt, lo
        const uint32_t op1 = w1 >> 26;
        // Both halves must build the address in the same register, or the sequence is not one this
        // function can follow.
        if ((op1 != 13 && op1 != 9) || ((w1 >> 21) & 31) != rt || ((w1 >> 16) & 31) != rt) return 0;
        const uint32_t hi = (w0 & 0xFFFFu) << 16;
        // ORI fills the low half, ADDIU adds a signed one: with LUI 0x8001 and 0x8000, ORI gives
        // 0x80018000 but ADDIU gives 0x80008000.
        const uint32_t value = op1 == 13 ? (hi | (w1 & 0xFFFFu)) : hi + sext16(w1);
        if (is_jr(w2, rt)) {
            cpu->pc = value;
            return 1;
        }
        // SLL rd, rx, 2 / ADD(U) rt, rt, rd / LW rt, off(rt) / [NOP] JR rt: a jump table.
        const uint32_t w3 = cpu->read_word(addr + 12), w4 = cpu->read_word(addr + 16);
        if ((w2 & 0xFC0007FFu) != 0x80u) return 0;
        const uint32_t rd = (w2 >> 11) & 31, rx = (w2 >> 16) & 31;
        // The mask leaves out bit 0 of the function field, which accepts both ADD (0x20) and ADDU
        // (0x21).
        if ((w3 & 0xFC0007FEu) != 0x20u || ((w3 >> 21) & 31) != rt || ((w3 >> 16) & 31) != rd ||
            ((w3 >> 11) & 31) != rt)
            return 0;
        if ((w4 >> 26) != 35 || ((w4 >> 21) & 31) != rt || ((w4 >> 16) & 31) != rt) return 0;
        uint32_t w5 = cpu->read_word(addr + 20);
        // A NOP may fill the load delay slot, in which case the JR is one word further on.
        if (w5 == 0) w5 = cpu->read_word(addr + 24);
        if (!is_jr(w5, rt)) return 0;
        cpu->pc = cpu->read_word(value + 4 * cpu->gpr[rx]);
        return 1;
    }
    return 0;
}

// On by default: only a value that begins with '0' turns it off. The answer is cached after the
// first call.
static int fail_fast_unknown_dispatch() {
    if (s_fail_fast < 0) {
        const char* v = psx_env_text("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        s_fail_fast = !(v && v[0] == '0');
    }
    return s_fail_fast;
}

extern "C" void psx_unknown_dispatch(CPUState* cpu, uint32_t addr, uint32_t key) {
    if (addr == 0) {
        g_pc0_reason = PSX_PC0_DISPATCH_MISS;
        cpu->pc = 0;
        return;
    }
    if (addr == PSX_EXC_SENTINEL_PC) {
        // Reaching the sentinel during an exception means the handler has returned, so the host
        // stack is unwound to where the exception was entered.
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        // Outside an exception the event is counted and the resume address kept, even when it is
        // 0. A nonzero one continues there; with 0 the address goes on through the checks below.
        g_sentinel_reach_traps++;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (g_async_rfe_resume_pc) {
            g_async_rfe_fire_count++;
            cpu->pc = g_async_rfe_resume_pc;
            return;
        }
    }
    if (key == 0xE10u) {  // ends the dispatch in the compiled-in image
        cpu->pc = 0;
        return;
    }
    // Must precede follow_stub, which reads instruction words at the address. This call does not
    // return.
    if (addr & 3u) misaligned_target(cpu, addr, key);
    if (follow_stub(cpu, addr)) return;
    // Logged before the fail-fast choice, so a run that survives the miss still leaves a trace of
    // it.
    core_diag_unknown_dispatch(addr, key, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    if (!fail_fast_unknown_dispatch()) {
        g_pc0_reason = PSX_PC0_DISPATCH_MISS;
        cpu->pc = 0;
        return;
    }
    // The interpreter declined the address because its first word, or the
    // delay slot of a branch there, is not an instruction it runs: say so,
    // as it does later in a block.
    if (g_unsupported_seen && (g_unsupported_pc == addr || g_unsupported_pc == addr + 4))
        trap_crashf("unsupported instruction 0x%08X at 0x%08X (%s)", g_unsupported_insn, g_unsupported_pc,
                    g_unsupported_reason ? g_unsupported_reason : "?");
    core_diag_crash_dump("fail_fast_unknown_dispatch", nullptr);
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X\n(recompiler discovery gap: if addr is BIOS ROM, seed it — recompiler/seeds/ "
                  "— and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                  addr, key, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    trap_crash(buf);
}

// ---- call-bail ledger -----------------------------------------------------------

extern "C" void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    const uint32_t frame = (uint32_t)debug_server_frame_count();
    // Only the first bail passes here; the latch is what keeps its values.
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame;
        g_bail_first_in_exc = (uint32_t)psx_get_in_exception();
    }
    const uint32_t h = (site_ra * 433u) ^ (wild_pc * 567u);
    // Probes 16 neighbouring slots with wrap-around: a hash that lands on 1020 tries 1020-1023 and
    // then 0-11.
    for (uint32_t i = 0; i < 16; i++) {
        BailLedgerSlot& s = s_bail_ledger[(h + i) & 1023];
        // Slots are not freed one by one, so an empty slot proves that the pair is not further
        // along and can be added here.
        if (!s.used) {
            s.site_ra = site_ra;
            s.wild_pc = wild_pc;
            s.site_sp = site_sp;
            s.guest_sp = guest_sp;
            s.count = 1;
            s.first_frame = frame;
            s.used = 1;  // last: readers test it without a lock
            s_bail_unique++;
            return;
        }
        // Only the site and the wild target form the key; the stack pointers and the frame stay
        // those of the first occurrence.
        if (s.site_ra == site_ra && s.wild_pc == wild_pc) {
            s.count++;
            return;
        }
    }
    // With all 16 slots held by other pairs, the bail is added to the home slot: the sum of counts
    // stays right, though that slot's share and the unique count no longer describe this pair.
    s_bail_ledger[h & 1023].count++;
}

extern "C" void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                                    uint64_t* count, uint32_t* unique) {
    // The strict comparison lets the earliest slot win a tie. With an empty ledger the outputs are
    // zero, and a null output pointer is skipped.
    const BailLedgerSlot* best = nullptr;
    for (const BailLedgerSlot& s : s_bail_ledger)
        if (s.used && (!best || s.count > best->count)) best = &s;
    if (site_ra) *site_ra = best ? best->site_ra : 0;
    if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = s_bail_unique;
}

extern "C" void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    // Fires once, at the first change of ra from some other value to 1; a register that already
    // held 1 is not news.
    if (g_ra_tw_latched || prev_ra == 1 || cpu->gpr[31] != 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = (uint32_t)debug_server_frame_count();
    g_ra_tw_in_exc = (uint32_t)psx_get_in_exception();
    g_ra_tw_sp = cpu->gpr[29];
}

// Clearing the latches is enough for the first-bail and tripwire values, which the next event
// overwrites.
extern "C" void psx_traps_reset_for_tests(void) {
    std::memset(s_bail_ledger, 0, sizeof s_bail_ledger);
    s_bail_unique = 0;
    s_bail_first_latched = false;
    s_fail_fast = -1;
    g_ra_tw_latched = 0;
}
