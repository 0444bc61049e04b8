// The interpreter's decoded blocks against its one-word-at-a-time loop: each
// guest program runs from boot state once with blocks and once without, and
// both runs must leave the same registers, load-delay and absorb state,
// clock, counters, execution maps and RAM. The programs aim at what a
// decode cache can get wrong: code rewritten by a store and by a DMA and run
// again, a branch into the middle of a decoded run, exceptions raised in the
// middle of a run, stores dropped while the cache is isolated.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "mips_asm.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_gen_store.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/core/core_observers.h"
#include "brevian/common/psx_hash.h"

using namespace mips;

namespace {

constexpr uint32_t kCode = 0x80100000, kSub = 0x80100400, kData = 0x80180000;
constexpr uint32_t kDmaTarget = 0x80108844;  // an ordering-table word here reads as sll s1, s0, 1

struct Outcome {
    CPUState cpu{};
    int refused = 0;  // the last dispatch found nothing to run
    uint64_t cycles = 0, committed = 0, insns = 0, block_ops = 0, block_decodes = 0;
    uint64_t synced = 0, next_service = 0;  // the devices' last service and the next deadline
    uint32_t batch = 0;
    uint64_t guard_yields = 0;
    std::vector<uint32_t> entries;  // where each dispatch after the first began
    std::vector<uint8_t> data;
    std::vector<uint32_t> exec_map, dispatch_map;
};

class InterpBlocks : public Machine {
protected:
    // Runs the program that setup writes, from kCode as a function called
    // with ra = 0, re-dispatching where an entry leaves until it returns,
    // something refuses the address, or 200 entries ran.
    Outcome run(bool blocks, const std::function<void()>& setup) {
        reset();
        g_interp_blocks = blocks ? 1 : 0;
        cpu.cop0[PSX_COP0_SR] = 0;
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        dirty_ram_ld_delay_discard();
        setup();
        Outcome r;
        const uint64_t c0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run;
        const uint64_t b0 = g_interp_block_ops, d0 = g_interp_block_decodes, y0 = g_dirty_ram_guard_yields;
        cpu.gpr[ra] = 0;
        uint32_t pc = kCode;
        for (int n = 0; n < 200; n++) {
            if (!dirty_ram_dispatch(&cpu, pc, 0)) {
                r.refused = 1;
                break;
            }
            if (cpu.pc == 0) break;
            pc = cpu.pc;
            r.entries.push_back(pc);
        }
        r.guard_yields = g_dirty_ram_guard_yields - y0;
        r.cpu = cpu;
        r.cycles = psx_get_cycle_count() - c0;
        r.committed = psx_cycle_count;
        r.batch = g_psx_cyc_batch;
        psx_devices_get_service_state(&r.synced, &r.next_service);
        r.insns = g_dirty_ram_insns_run - i0;
        r.block_ops = g_interp_block_ops - b0;
        r.block_decodes = g_interp_block_decodes - d0;
        const uint8_t* ram = memory_get_ram_ptr();
        r.data.assign(ram + 0x100000, ram + 0x190000);
        r.exec_map.assign(g_dirty_ram_exec_pc_bitmap + (0x100000 >> 7), g_dirty_ram_exec_pc_bitmap + (0x190000 >> 7));
        r.dispatch_map.assign(g_dirty_ram_dispatch_pc_bitmap + (0x100000 >> 7),
                              g_dirty_ram_dispatch_pc_bitmap + (0x190000 >> 7));
        g_interp_blocks = -1;
        memory_set_sr_ptr(nullptr);
        return r;
    }

    // Both runs, compared field by field; the run with blocks is returned.
    Outcome both(const char* what, const std::function<void()>& setup) {
        const Outcome off = run(false, setup), on = run(true, setup);
        EXPECT_EQ(off.block_ops, 0u) << what;
        EXPECT_GT(on.block_ops, 0u) << what << ": no block ran";
        EXPECT_EQ(on.refused, off.refused) << what;
        for (int i = 0; i < 32; i++) EXPECT_EQ(on.cpu.gpr[i], off.cpu.gpr[i]) << what << ": r" << i;
        EXPECT_EQ(on.cpu.hi, off.cpu.hi) << what;
        EXPECT_EQ(on.cpu.lo, off.cpu.lo) << what;
        EXPECT_EQ(on.cpu.pc, off.cpu.pc) << what;
        for (int i = 0; i < 16; i++) EXPECT_EQ(on.cpu.cop0[i], off.cpu.cop0[i]) << what << ": cop0 " << i;
        EXPECT_EQ(0, std::memcmp(on.cpu.read_absorb, off.cpu.read_absorb, sizeof on.cpu.read_absorb)) << what;
        EXPECT_EQ(on.cpu.read_absorb_which, off.cpu.read_absorb_which) << what;
        EXPECT_EQ(on.cpu.read_fudge, off.cpu.read_fudge) << what;
        EXPECT_EQ(on.cpu.ld_which_t, off.cpu.ld_which_t) << what;
        EXPECT_EQ(on.cpu.ld_absorb, off.cpu.ld_absorb) << what;
        EXPECT_EQ(on.cpu.muldiv_ts_done, off.cpu.muldiv_ts_done) << what;
        EXPECT_EQ(on.cycles, off.cycles) << what;
        EXPECT_EQ(on.committed, off.committed) << what;
        EXPECT_EQ(on.batch, off.batch) << what;
        EXPECT_EQ(on.synced, off.synced) << what << ": the devices ran at other cycles";
        EXPECT_EQ(on.next_service, off.next_service) << what;
        EXPECT_EQ(on.insns, off.insns) << what;
        EXPECT_EQ(on.guard_yields, off.guard_yields) << what;
        EXPECT_TRUE(on.entries == off.entries) << what << ": the entries began at other addresses";
        EXPECT_TRUE(on.data == off.data) << what << ": RAM differs";
        EXPECT_TRUE(on.exec_map == off.exec_map) << what << ": execution map differs";
        EXPECT_TRUE(on.dispatch_map == off.dispatch_map) << what << ": entry map differs";
        return on;
    }

    static void put(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4);
            addr += 4;
        }
    }
    static void put_word(uint32_t addr, uint32_t w) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4); }
    static uint32_t word_at(uint32_t addr) {
        uint32_t w;
        std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
        return w;
    }
    static void fill_data() {
        for (uint32_t i = 0; i < 1024; i++) put_word(kData + 4 * i, i * 0x9E3779B1u);
    }
};

// The instruction mix of the interpreter's benchmark, and loads in every
// position the load-delay model treats apart: a use right after the load, a
// load after a load, a load into the next load's base, signed and unsigned
// widths, and the words a block hands to the general path (multiply and
// divide, HI/LO, the checked additions, unaligned loads and stores).
TEST_F(InterpBlocks, SameStateAsOneWordAtATime) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        uint64_t block_percent = 0;  // the least share of the words that blocks run (0: not looked at)
    } cases[] = {
        {"benchmark loop",
         [] {
             fill_data();
             put(kCode, {or_(s7, ra, zero), lui(s0, kData >> 16), addiu(s1, zero, 40),
                         addiu(t0, zero, 0), addiu(t3, zero, 64),
                         sll(t1, t0, 2), addu(t1, t1, s0), lw(t2, 0, t1), addiu(t0, t0, 1), addu(t2, t2, t0),
                         xor_(t2, t2, s1), sw(t2, 0, t1), lbu(t4, 1, t1), addu(v0, v0, t4), sh(t4, 2, t1),
                         bne(t0, t3, -11), srl(t5, v0, 3),
                         jal(kSub), addiu(s1, s1, -1), bgtz(s1, -17), nop(), jr(s7), nop()});
             put(kSub, {mult(v0, t5), mflo(v1), jr(ra), addu(a0, a0, v1)});
         }},
        {"a call whose code shares the loop's cache lines",
         [] {
             // On one pass of thirty the loop calls the routine at
             // kCode + 0x100C, which maps onto the first two lines of the
             // loop's block: the block found them present before, finds
             // them refilled after, and its words pay the misses again.
             put(kCode, {or_(s7, ra, zero), addiu(s1, zero, 30), addiu(t2, zero, 10),
                         // loop:
                         addu(v0, v0, s1), sll(t0, v0, 2), xor_(v1, v1, t0), bne(s1, t2, 3), addiu(a0, a0, 3),
                         jal(kCode + 0x100C), nop(),
                         addiu(s1, s1, -1), bgtz(s1, -9), nop(), jr(s7), nop()});
             put(kCode + 0x100C, {addu(a1, a1, v0), srl(t1, a1, 1), addu(v1, v1, t1), jr(ra), nop()});
         }},
        {"load chains",
         [] {
             fill_data();
             put(kCode, {lui(s0, kData >> 16), addiu(s1, zero, 50),
                         lw(t0, 0, s0), addu(v0, v0, t0),          // used at once
                         lw(t1, 4, s0), lw(t2, 8, s0),              // load after load
                         addu(v0, v0, t1), lh(t3, 6, s0),           // signed half
                         lb(t4, 7, s0), andi(t5, t0, 0xFC),         // signed byte
                         addu(t5, t5, s0), lw(t6, 0, t5),           // a loaded value as the next base
                         lhu(t7, 2, t5), xor_(v1, v1, t6), addu(v1, v1, t7), subu(v1, v1, t4),
                         addu(v0, v0, t3), sw(v0, 16, s0), addiu(s1, s1, -1),
                         bne(s1, zero, -18), lw(a0, 12, s0),        // a load in the delay slot
                         addu(v0, v0, a0), jr(ra), nop()});
         }},
        {"credit outlasting its run",
         [] {
             fill_data();
             // A load's credit runs out over the words after it, is cut
             // short by naming the loaded register, or meets a store.
             put(kCode, {lui(s0, kData >> 16), addiu(s1, zero, 50),
                         lw(t0, 0, s0), addiu(a1, a1, 1), addiu(a2, a2, 1), addiu(a3, a3, 1), xor_(t6, t6, a1),
                         or_(t7, t7, a2), sll(t8, a3, 1), subu(t9, t9, a1), addu(v0, v0, t0),
                         lw(t1, 4, s0), addiu(a1, a1, 1), addu(v0, v0, t1), addiu(a2, a2, 1),
                         lbu(t2, 9, s0), addiu(a3, a3, 1), sw(a3, 20, s0), addu(v1, v1, t2),
                         addiu(s1, s1, -1), bne(s1, zero, -18), nop(), jr(ra), nop()});
         }},
        {"blocks longer than a batch",
         [] {
             // 31 words a pass: the batch reaches its limit inside the block.
             fill_data();
             put(kCode, {lui(s0, kData >> 16), addiu(s1, zero, 40)});
             uint32_t a = kCode + 8;
             const uint32_t regs[7] = {t0, t1, t2, t3, t4, t5, t6};
             for (uint32_t k = 0; k < 7; k++) {
                 put(a, {lw(regs[k], (int32_t)(4 * k), s0), addiu(a1, a1, 1), addiu(a2, a2, (int32_t)k),
                         addu(v0, v0, regs[k])});
                 a += 16;
             }
             put(a, {sw(v0, 64, s0), addiu(s1, s1, -1), bne(s1, zero, -31), nop(), jr(ra), nop()});
         }},
        {"a store into its own page",
         [] {
             // On the last pass only, the store goes to the code's own page
             // (clearing its execution marks) with words of the block after
             // it; on the others, to kData.
             put(kCode, {lui(s2, kData >> 16), lui(s3, 0x0007), ori(s3, s3, 0xFE00), addiu(s1, zero, 6),
                         // loop:
                         addiu(v0, v0, 1), slti(t1, s1, 2), subu(t1, zero, t1), and_(t3, t1, s3),
                         subu(t0, s2, t3), sw(v0, 0x200, t0), addiu(v1, v1, 2), addiu(a0, a0, 3),
                         addiu(s1, s1, -1), bne(s1, zero, -10), nop(), jr(ra), nop()});
         }},
        {"general words inside blocks",
         [] {
             fill_data();
             put(kCode, {lui(s0, kData >> 16), addiu(s1, zero, 30), addiu(t0, zero, 7),
                         mult(s1, t0), addiu(t1, t1, 3), mflo(t2), addu(v0, v0, t2),
                         divu(v0, t0), mfhi(t3), mflo(t4), add(v1, t3, t4), addi(v1, v1, 5),
                         mthi(v1), mfhi(a1), lwl(a2, 7, s0), lwr(a2, 4, s0), swl(a2, 33, s0),
                         swr(a2, 30, s0), subu(a3, a2, t3), addu(v0, v0, a3), addiu(s1, s1, -1),
                         bgez(s1, -19), mflo(a0),                   // a general word in the delay slot
                         jr(ra), nop()});
         }},
        {"loads around the words blocks treat apart",
         [] {
             fill_data();
             put(kCode, {or_(s7, ra, zero), lui(s0, kData >> 16), lui(s3, 0x1F80), addiu(s1, zero, 30),
                         // loop:
                         lw(zero, 0, s0), addu(v0, v0, s1),         // a load into r0, retired by the next word
                         lw(ra, 4, s0), addu(v1, v1, ra),           // a load into ra, used at once
                         addiu(ra, s1, 3), xor_(a0, a0, ra),        // an ALU word writing ra
                         lbu(t0, 9, s0), sw(t0, 0, s3),             // a byte load, then a store off RAM
                         lw(t1, 12, s0), mult(t1, s1),              // a load, then a general word
                         sh(v0, 0x40, s0), lhu(t2, 0x40, s0),       // a store, then a load of what it wrote
                         addu(a1, a1, t2),
                         lw(t4, 20, s0), jal(kSub), nop(),          // a load ending a block
                         addiu(s1, s1, -1),
                         bne(s1, zero, -18), lw(t3, 16, s0),        // a load in the delay slot
                         mflo(a2), addu(a2, a2, t3), or_(ra, s7, zero), jr(ra), nop()});
             put(kSub, {addu(a3, a3, t4), jr(ra), nop()});
         }},
        {"a call whose routine evicts the line it returns to, every pass",
         [] {
             // The routine at kCode + 0x1010 maps onto the line of the
             // loop's return point and each misses the other's line on every
             // pass: both blocks start with their line's refill.
             put(kCode, {or_(s7, ra, zero), addiu(s1, zero, 200),
                         // loop:
                         jal(kCode + 0x1010), nop(),
                         addu(v0, v0, s1), sll(t0, v0, 3), xor_(v1, v1, t0), addiu(s1, s1, -1), bgtz(s1, -7), nop(),
                         jr(s7), nop()});
             put(kCode + 0x1010, {addu(a1, a1, v0), srl(t1, a1, 1), jr(ra), addu(a2, a2, t1)});
         },
         75},
    };
    for (const Case& c : cases) {
        const Outcome r = both(c.what, c.setup);
        EXPECT_EQ(r.cpu.pc, 0u) << c.what << ": the program returned";
        EXPECT_EQ(r.refused, 0) << c.what;
        EXPECT_GE(r.block_ops * 100, r.insns * c.block_percent)
            << c.what << ": blocks ran " << r.block_ops << " of " << r.insns;
    }
}

// Loops of more than a million instructions in one call, with no call
// inside: the instruction guard ends each entry after a million and the
// caller enters again where it stopped. Blocks run nearly all of it, whether
// the loop stores into its own code's page (which clears the page's
// execution marks every pass) or the guard's point falls inside a block.
TEST_F(InterpBlocks, LongLoopsWithoutCallsRunInBlocks) {
    struct Case {
        const char* what;
        uint32_t yield_at;  // where the guard ended the first entry
        std::function<void()> setup;
    } cases[] = {
        {"storing into its own page", kCode + 16,  // the loop's head: 4 + 83333 * 12 words
         [] {
             put(kCode, {lui(s0, (kCode + 0x800) >> 16), ori(s0, s0, (kCode + 0x800) & 0xFFFF),
                         lui(s1, 90000 >> 16), ori(s1, s1, 90000 & 0xFFFF),
                         // loop: 12 words
                         sll(t0, v0, 13), xor_(v0, v0, t0), srl(t0, v0, 17), xor_(v0, v0, t0), andi(t1, v0, 0xFC),
                         addu(t1, t1, s0), lw(t2, 0, t1), addu(v1, v1, t2), sw(v1, 0, t1), addiu(s1, s1, -1),
                         bne(s1, zero, -11), addiu(v0, v0, 7), jr(ra), nop()});
         }},
        {"the guard's point inside a block", kCode + 32,  // 4 + 71428 * 14 + 4 words
         [] {
             fill_data();
             put(kCode, {lui(s2, kData >> 16), or_(s0, s2, zero), lui(s1, 80000 >> 16), ori(s1, s1, 80000 & 0xFFFF),
                         // loop: 14 words, s0 walking kData's first 4 KiB
                         lw(t0, 0, s0), addiu(a1, a1, 3), addu(v0, v0, t0), sll(t1, v0, 3), xor_(v1, v1, t1),
                         srl(t2, v1, 5), addu(v0, v0, t2), sw(v0, 0, s0), addiu(a2, a2, 4), andi(a2, a2, 0xFFC),
                         addu(s0, s2, a2), addiu(s1, s1, -1), bne(s1, zero, -13), addiu(t3, t3, 1), jr(ra), nop()});
         }},
    };
    for (const Case& c : cases) {
        const Outcome r = both(c.what, c.setup);
        EXPECT_EQ(r.cpu.pc, 0u) << c.what << ": the program returned";
        EXPECT_GT(r.insns, 1000000u) << c.what;
        EXPECT_EQ(r.guard_yields, 1u) << c.what;
        EXPECT_GT(r.block_ops, r.insns * 9 / 10) << c.what << ": blocks ran " << r.block_ops << " of " << r.insns;
        EXPECT_TRUE(r.entries == std::vector<uint32_t>{c.yield_at}) << c.what;
    }
}

// A store rewrites a word further down its own block (on the third pass) and
// the word runs rewritten on that pass and every later one; then the host
// puts the old word back between two entries and it runs old again.
TEST_F(InterpBlocks, CodeRewrittenByAStoreRunsRewritten) {
    constexpr uint32_t kPatched = kCode + 4 * 9;
    const uint32_t fresh = addiu(v0, v0, 100);
    const auto setup = [&] {
        put(kCode, {addiu(s1, zero, 6), lui(t0, kPatched >> 16), ori(t0, t0, kPatched & 0xFFFF),
                    lui(t1, fresh >> 16), ori(t1, t1, fresh & 0xFFFF), addiu(t2, zero, 3),
                    // loop:
                    bne(s1, t2, 2), nop(),
                    sw(t1, 0, t0),                 // on the pass with s1 == 3
                    addiu(v0, v0, 1),              // kPatched
                    addiu(s1, s1, -1), bne(s1, zero, -6), nop(), jr(ra), nop()});
    };
    const Outcome r = both("store", setup);
    ASSERT_EQ(word_at(kPatched), fresh);
    // Passes with s1 = 6, 5, 4 add 1; 3, 2, 1 add 100.
    EXPECT_EQ(r.cpu.gpr[v0], 3u + 300u);

    // The same code entered again after the host restored the old word.
    const auto again = [&] {
        setup();
        // A first call rewrites the word; the host puts it back; the second
        // call must see the old word until its own store.
        cpu.gpr[ra] = 0;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
        put_word(kPatched, addiu(v0, v0, 1));
        cpu.gpr[v0] = 0;
    };
    const Outcome r2 = both("store, then the host", again);
    EXPECT_EQ(r2.cpu.gpr[v0], 303u);
}

// An ordering-table DMA started by the guest's own store overwrites the
// first word of a routine it called many times before; the calls after it
// run the new word.
TEST_F(InterpBlocks, CodeRewrittenByADmaRunsRewritten) {
    const auto setup = [] {
        // The routine: s1 = s0 + 5 until the DMA makes its first word
        // sll s1, s0, 1 (the table's link word for kDmaTarget - 4).
        put(kDmaTarget - 4, {nop(), addiu(s1, s0, 5), jr(ra), nop()});
        put(kCode, {or_(s7, ra, zero), addiu(s0, zero, 21), addiu(s2, zero, 40),
                    // before: 40 calls
                    jal(kDmaTarget), nop(), addu(v0, v0, s1), addiu(s2, s2, -1), bne(s2, zero, -5), nop(),
                    // DPCR: every channel on; channel 6 from kDmaTarget, 2 words
                    lui(t0, 0x1F80), lui(t1, 0x0FED), ori(t1, t1, 0xCBA9), sw(t1, 0x10F0, t0),
                    lui(t1, kDmaTarget >> 16), ori(t1, t1, kDmaTarget & 0xFFFF), sw(t1, 0x10E0, t0),
                    addiu(t1, zero, 2), sw(t1, 0x10E4, t0), lui(t1, 0x1100), ori(t1, t1, 2), sw(t1, 0x10E8, t0),
                    // after: 40 calls
                    addiu(s2, zero, 40), jal(kDmaTarget), nop(), addu(v1, v1, s1), addiu(s2, s2, -1),
                    bne(s2, zero, -5), nop(), jr(s7), nop()});
    };
    const Outcome r = both("dma", setup);
    ASSERT_EQ(word_at(kDmaTarget), sll(s1, s0, 1)) << "the table's link word";
    EXPECT_EQ(r.cpu.gpr[v0], 40u * 26u);
    EXPECT_EQ(r.cpu.gpr[v1], 40u * 42u);
    EXPECT_GE(r.block_decodes, 3u) << "the routine's block decoded again after the DMA";
}

// One block entered at its first word and, on other calls, two words in:
// each entry runs only what follows it.
TEST_F(InterpBlocks, BranchIntoTheMiddleOfADecodedRun) {
    const Outcome r = both("middle", [] {
        put(kSub, {addiu(v0, v0, 1), addiu(v0, v0, 2), addiu(v0, v0, 4), addiu(v0, v0, 8), jr(ra), nop()});
        put(kCode, {or_(s7, ra, zero), addiu(s1, zero, 20),
                    jal(kSub), nop(), jal(kSub + 8), nop(), addiu(s1, s1, -1), bne(s1, zero, -6), nop(),
                    jr(s7), nop()});
    });
    EXPECT_EQ(r.cpu.gpr[v0], 20u * (15u + 12u));
}

// Exceptions raised part way through a block that ran whole on the passes
// before: a misaligned load, a misaligned store and a misaligned jump
// target, once t0 reaches 5. The run stops at the exception vector (which
// nothing interprets here) with EPC, CAUSE and BadVaddr naming the
// instruction.
TEST_F(InterpBlocks, ExceptionInTheMiddleOfARun) {
    constexpr uint32_t kAfterJump = kCode + 4 * 11;
    struct Case {
        const char* what;
        uint32_t faulting;  // at kCode + 4 * 9, after t2 was worked out
        uint32_t code;      // ExcCode
    } cases[] = {
        {"load", lw(t3, 0, t2), 4},
        {"store", sh(t3, 0, t2), 5},
        {"jump", jr(t2), 4},
    };
    for (const Case& c : cases) {
        const bool jump = c.faulting == jr(t2);
        const Outcome r = both(c.what, [&] {
            fill_data();
            // t2: kData + 4 * t0 (the jump: kAfterJump), plus 1 from t0 = 5 on.
            const uint32_t base = jump ? kAfterJump : kData;
            put(kCode, {lui(s0, base >> 16), ori(s0, s0, base & 0xFFFF), addiu(t4, zero, 9),
                        // loop:
                        sll(t2, t0, jump ? 0 : 2), addu(t2, t2, s0), slti(t5, t0, 5), xori(t5, t5, 1),
                        addu(t2, t2, t5), addiu(v0, v0, 1), c.faulting, nop(),
                        // kAfterJump:
                        addiu(v1, v1, 1), addiu(t0, t0, 1), bne(t0, t4, -11), nop(), jr(ra), nop()});
            if (jump) put(kCode + 4 * 3, {or_(t2, zero, zero)});
        });
        EXPECT_EQ(r.refused, 1) << c.what << ": stopped at the vector";
        EXPECT_EQ((r.cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, c.code) << c.what;
        EXPECT_EQ(r.cpu.cop0[PSX_COP0_EPC], kCode + 4 * 9) << c.what;
        EXPECT_EQ(r.cpu.cop0[8], r.cpu.gpr[t2]) << c.what << ": BadVaddr";
        EXPECT_EQ(r.cpu.gpr[t0], 5u) << c.what;
        EXPECT_EQ(r.cpu.gpr[v0], 6u) << c.what;
    }
}

// While SR isolates the cache, a store over a routine's word reaches no
// RAM: the routine runs as before, and rewritten once isolation ends.
TEST_F(InterpBlocks, StoresDroppedWhileTheCacheIsIsolated) {
    const uint32_t fresh = addiu(s1, zero, 99);
    const Outcome r = both("isolated", [&] {
        put(kSub, {addiu(s1, zero, 7), jr(ra), nop()});
        put(kCode, {or_(s7, ra, zero), lui(t0, kSub >> 16), ori(t0, t0, kSub & 0xFFFF), lui(t1, fresh >> 16),
                    ori(t1, t1, fresh & 0xFFFF), addiu(s2, zero, 10),
                    jal(kSub), nop(), addu(v0, v0, s1), addiu(s2, s2, -1), bne(s2, zero, -5), nop(),
                    lui(t2, 1), mtc0(t2, 12), sw(t1, 0, t0), mtc0(zero, 12),  // isolated: dropped
                    addiu(s2, zero, 10), jal(kSub), nop(), addu(v1, v1, s1), addiu(s2, s2, -1), bne(s2, zero, -5),
                    nop(),
                    sw(t1, 0, t0),  // not isolated: stored
                    jal(kSub), nop(), or_(a0, s1, zero), jr(s7), nop()});
    });
    EXPECT_EQ(r.cpu.gpr[v0], 70u);
    EXPECT_EQ(r.cpu.gpr[v1], 70u);
    EXPECT_EQ(r.cpu.gpr[a0], 99u);
}

// What the store observers see, for the blocks' inline stores against the
// bus: a stand-in write tracer keeps the fingerprint on every store (its
// plain work) and records the stores it looks at (a gated page, its bit set);
// a stand-in parity trace records the writers it notes while its bit is set.
struct SeenStore {
    uint32_t off, old_val, new_val, width, pc;
    bool operator==(const SeenStore&) const = default;
};
std::vector<SeenStore> s_traced, s_noted;

void tracer_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width) {
    constexpr uint64_t kPrime = PSX_FNV64_PRIME;
    g_fp_wr_hash = (((g_fp_wr_hash ^ phys) * kPrime) ^ new_val) * kPrime;
    g_fp_pc_hash = (g_fp_pc_hash ^ g_debug_last_store_pc) * kPrime;
    g_fp_write_count++;
    const uint32_t page = (phys & 0x1FFFFFu) >> 12;
    if ((g_psx_store_watch & PSX_STORE_WATCH_TRACE) || ((g_psx_store_gate[page >> 5] >> (page & 31)) & 1u))
        s_traced.push_back({phys, old_val, new_val, width, g_debug_last_store_pc});
}

void parity_note(uint32_t addr, uint32_t width, uint32_t pc) {
    if (g_psx_store_watch & PSX_STORE_WATCH_PARITY) s_noted.push_back({addr, 0, 0, width, pc});
}

TEST_F(InterpBlocks, StoreObserversSeeWhatTheBusShows) {
    const auto saved_check = g_core_diag.write_check;
    const auto saved_parity = g_core_diag.parity_note_write;
    const auto saved_hook = g_psx_store_fp_hook;
    g_core_diag.write_check = tracer_write_check;
    g_core_diag.parity_note_write = parity_note;
    g_psx_store_fp_hook = tracer_write_check;
    psx_store_path_sync();
    constexpr uint32_t kDataPage = (kData & 0x1FFFFFu) >> 12;
    struct Case {
        const char* what;
        uint32_t watch;
        bool gate_data_page, gate_next_page;
        size_t traced, noted;  // the stores each one sees (8 passes of a word, a half and a byte)
        uint32_t base = kData;  // where the stores go
    } cases[] = {
        {"nothing armed", 0, false, false, 0, 0},
        {"onto the running code's page", 0, false, false, 0, 0, kCode + 0x800},
        {"the data page gated", 0, true, false, 16, 0},
        {"the next page gated", 0, false, true, 8, 0},
        {"the tracer recording", PSX_STORE_WATCH_TRACE, false, false, 24, 0},
        {"the parity trace armed", PSX_STORE_WATCH_PARITY, false, false, 0, 24},
    };
    for (const Case& c : cases) {
        const auto setup = [&] {
            fill_data();
            put(kCode, {lui(t0, c.base >> 16), ori(t0, t0, c.base & 0xFFFF), addiu(s2, zero, 8),
                        // loop:
                        sw(s2, 0, t0), sh(s2, 0x1002, t0), sb(s2, 7, t0), addiu(t0, t0, 4), addiu(s2, s2, -1),
                        bne(s2, zero, -6), nop(), jr(ra), nop()});
            g_psx_store_watch = c.watch;
            psx_store_path_sync();
            std::memset(g_psx_store_gate, 0, sizeof g_psx_store_gate);
            if (c.gate_data_page) g_psx_store_gate[kDataPage >> 5] |= 1u << (kDataPage & 31);
            if (c.gate_next_page) g_psx_store_gate[(kDataPage + 1) >> 5] |= 1u << ((kDataPage + 1) & 31);
            psx_store_noted_sync();
            g_fp_wr_hash = g_fp_pc_hash = PSX_FNV64_BASIS;
            g_fp_write_count = 0;
            s_traced.clear();
            s_noted.clear();
        };
        struct Seen {
            uint64_t wr, pc, n, stores;
            std::vector<SeenStore> traced, noted;
        };
        const auto observe = [&](bool blocks) {
            const uint64_t s0 = g_guest_store_count;
            const Outcome o = run(blocks, setup);
            EXPECT_EQ(o.block_ops > 0, blocks) << c.what;
            return Seen{g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_guest_store_count - s0, s_traced, s_noted};
        };
        const Seen off = observe(false), on = observe(true);
        EXPECT_EQ(on.n, 24u) << c.what;
        EXPECT_EQ(on.wr, off.wr) << c.what;
        EXPECT_EQ(on.pc, off.pc) << c.what;
        EXPECT_EQ(on.n, off.n) << c.what;
        EXPECT_EQ(on.stores, off.stores) << c.what;
        EXPECT_EQ(on.traced.size(), c.traced) << c.what;
        EXPECT_TRUE(on.traced == off.traced) << c.what;
        EXPECT_EQ(on.noted.size(), c.noted) << c.what;
        EXPECT_TRUE(on.noted == off.noted) << c.what;
    }
    g_psx_store_watch = 0;
    std::memset(g_psx_store_gate, 0, sizeof g_psx_store_gate);
    psx_store_noted_sync();
    g_core_diag.write_check = saved_check;
    g_core_diag.parity_note_write = saved_parity;
    g_psx_store_fp_hook = saved_hook;
    psx_store_path_sync();
}

// A store in a transfer's delay slot, run with the transfer: to plain RAM
// (every width), off RAM, over the running code's own page, onto a gated
// page, and misaligned on the fifth pass, after the block ran whole (the
// address error names the branch, with BD set). The write tracer's
// fingerprint and records show the pc each store ran at.
TEST_F(InterpBlocks, StoreInADelaySlot) {
    const auto saved_check = g_core_diag.write_check;
    const auto saved_hook = g_psx_store_fp_hook;
    g_core_diag.write_check = tracer_write_check;
    g_psx_store_fp_hook = tracer_write_check;
    psx_store_path_sync();
    constexpr uint32_t kDataPage = (kData & 0x1FFFFFu) >> 12, kBranch = kCode + 4 * 8;
    struct Case {
        const char* what;
        uint32_t base;     // t0 before the first pass
        uint32_t slot;     // the store, at t1 = t0 + (1 from s2 == 3 on when misaligned)
        bool misaligned, gate, trace;
    } cases[] = {
        {"word", kData, sw(s2, 0, t1), false, false, false},
        {"half", kData, sh(s2, 2, t1), false, false, false},
        {"byte", kData, sb(s2, 3, t1), false, false, false},
        {"word, traced", kData, sw(s2, 0, t1), false, false, true},
        {"word onto a gated page", kData, sw(s2, 0, t1), false, true, false},
        {"word to the scratchpad", 0x1F800100, sw(s2, 0, t1), false, false, false},
        {"word over the code's own page", kCode + 0x800, sw(s2, 0, t1), false, false, false},
        {"misaligned word", kData, sw(s2, 0, t1), true, false, false},
        {"misaligned half", kData, sh(s2, 0, t1), true, false, false},
    };
    for (const Case& c : cases) {
        const auto setup = [&] {
            fill_data();
            put(kCode, {lui(t0, c.base >> 16), ori(t0, t0, c.base & 0xFFFF), addiu(s2, zero, 8),
                        // loop:
                        addiu(t0, t0, 4), addiu(s2, s2, -1), slti(t5, s2, 4), andi(t5, t5, c.misaligned ? 1 : 0),
                        addu(t1, t0, t5), bne(s2, zero, -6), c.slot, addiu(v0, v0, 1), jr(ra), nop()});
            g_psx_store_watch = c.trace ? PSX_STORE_WATCH_TRACE : 0;
            psx_store_path_sync();
            std::memset(g_psx_store_gate, 0, sizeof g_psx_store_gate);
            if (c.gate) g_psx_store_gate[kDataPage >> 5] |= 1u << (kDataPage & 31);
            psx_store_noted_sync();
            g_fp_wr_hash = g_fp_pc_hash = PSX_FNV64_BASIS;
            g_fp_write_count = 0;
            s_traced.clear();
        };
        struct Seen {
            Outcome o;
            uint64_t wr, pc, n, stores, last_store_pc;
            std::vector<SeenStore> traced;
        };
        const auto observe = [&](bool blocks) {
            const uint64_t s0 = g_guest_store_count;
            g_debug_last_store_pc = 0;
            const Outcome o = run(blocks, setup);
            return Seen{o, g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_guest_store_count - s0,
                        g_debug_last_store_pc, s_traced};
        };
        const Seen off = observe(false);
        const Seen on = observe(true);
        const Outcome r = both(c.what, setup);
        EXPECT_EQ(on.wr, off.wr) << c.what;
        EXPECT_EQ(on.pc, off.pc) << c.what;
        EXPECT_EQ(on.n, off.n) << c.what;
        EXPECT_EQ(on.stores, off.stores) << c.what;
        EXPECT_EQ(on.last_store_pc, off.last_store_pc) << c.what;
        EXPECT_EQ(on.last_store_pc, kBranch + 4) << c.what;
        EXPECT_TRUE(on.traced == off.traced) << c.what;
        if (c.trace || c.gate) EXPECT_EQ(on.traced.size(), c.misaligned ? 4u : 8u) << c.what;
        if (c.misaligned) {
            EXPECT_EQ(r.refused, 1) << c.what << ": stopped at the vector";
            EXPECT_EQ((r.cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, 5u) << c.what;
            EXPECT_EQ(r.cpu.cop0[PSX_COP0_CAUSE] >> 31, 1u) << c.what << ": BD";
            EXPECT_EQ(r.cpu.cop0[PSX_COP0_EPC], kBranch) << c.what;
            EXPECT_EQ(r.cpu.cop0[8], r.cpu.gpr[t1]) << c.what << ": BadVaddr";
            EXPECT_EQ(r.cpu.gpr[s2], 3u) << c.what;
        } else {
            EXPECT_EQ(r.refused, 0) << c.what;
            EXPECT_EQ(r.cpu.gpr[v0], 1u) << c.what;
            EXPECT_EQ(r.cpu.gpr[s2], 0u) << c.what;
        }
    }
    g_psx_store_watch = 0;
    std::memset(g_psx_store_gate, 0, sizeof g_psx_store_gate);
    psx_store_noted_sync();
    g_core_diag.write_check = saved_check;
    g_psx_store_fp_hook = saved_hook;
    psx_store_path_sync();
}

// The stores a mode sends to the bus, seen through a write check that is the
// fingerprint's own hook: a fast path keeps the fingerprint inline, so only
// a store the bus takes reaches the hook. Another write check counts the
// stores that reach it and keeps no fingerprint.
uint64_t s_bus_checks;

void bus_fingerprint_check(uint32_t phys, uint32_t, uint32_t new_val, uint8_t) {
    constexpr uint64_t kPrime = PSX_FNV64_PRIME;
    g_fp_wr_hash = (((g_fp_wr_hash ^ phys) * kPrime) ^ new_val) * kPrime;
    g_fp_pc_hash = (g_fp_pc_hash ^ g_debug_last_store_pc) * kPrime;
    g_fp_write_count++;
    s_bus_checks++;
}

void counting_check(uint32_t, uint32_t, uint32_t, uint8_t) { s_bus_checks++; }

void no_flush() {}

// Each mode a plain RAM store depends on, armed as the runtime arms it (the
// mode, then psx_store_path_sync; the store watch setter and the SR do their
// part themselves), sends the stores of interpreter blocks and of generated
// code's store entries to the bus, and disarmed lets them take the fast path
// again: 24 stores of every width from a block loop (whose first pass runs
// before its block is decoded), then one of each width through
// psx_gen_store_word/half/byte, which say 1 only for a quiet RAM store.
TEST_F(InterpBlocks, ArmedModesSendStoresToTheBus) {
    const auto saved_check = g_core_diag.write_check;
    const auto saved_hook = g_psx_store_fp_hook;
    g_psx_store_fp_hook = bus_fingerprint_check;
    struct Case {
        const char* what;
        std::function<void(CPUState&)> arm, disarm;
        bool bus;      // the stores reach the write check
        bool dropped;  // the bus drops them (nothing written, no fingerprint)
        bool other;    // the write check is not the fingerprint's hook
    } cases[] = {
        {"nothing armed", [](CPUState&) {}, [](CPUState&) {}, false, false, false},
        {"a store watch bit", [](CPUState&) { psx_store_watch_set(PSX_STORE_WATCH_CARD, 1); },
         [](CPUState&) { psx_store_watch_set(PSX_STORE_WATCH_CARD, 0); }, true, false, false},
        {"the cache isolated", [](CPUState& c) { c.cop0[PSX_COP0_SR] |= 0x10000u; },
         [](CPUState& c) { c.cop0[PSX_COP0_SR] &= ~0x10000u; }, false, true, false},
        {"a DMA in progress",
         [](CPUState&) {
             g_dma_exec_depth++;
             psx_store_path_sync();
         },
         [](CPUState&) {
             g_dma_exec_depth--;
             psx_store_path_sync();
         },
         true, false, false},
        {"the load/store verifier's mode",
         [](CPUState&) {
             g_ls_mode = 1;
             psx_store_path_sync();
         },
         [](CPUState&) {
             g_ls_mode = 0;
             psx_store_path_sync();
         },
         true, false, false},
        {"data-shard recording",
         [](CPUState&) {
             g_ds_recording = 1;
             psx_store_path_sync();
         },
         [](CPUState&) {
             g_ds_recording = 0;
             psx_store_path_sync();
         },
         true, false, false},
        {"an overlay flush pending",
         [](CPUState&) {
             g_overlay_flush_pending_cycles = no_flush;
             psx_store_path_sync();
         },
         [](CPUState&) {
             g_overlay_flush_pending_cycles = nullptr;
             psx_store_path_sync();
         },
         true, false, false},
        {"another write check",
         [](CPUState&) {
             g_core_diag.write_check = counting_check;
             psx_store_path_sync();
         },
         [](CPUState&) {
             g_core_diag.write_check = bus_fingerprint_check;
             psx_store_path_sync();
         },
         true, false, true},
    };
    struct Seen {
        uint64_t checks, fingerprints, stores;
        bool written;
    };
    const auto expect = [](const Case& c, const Seen& s, uint64_t stores, const char* where) {
        EXPECT_EQ(s.stores, stores) << c.what << where;
        if (c.bus) {
            EXPECT_EQ(s.checks, stores) << c.what << where;
        } else if (!c.dropped) {
            EXPECT_LT(s.checks, stores / 2) << c.what << where << ": the fast path";
        } else {
            EXPECT_EQ(s.checks, 0u) << c.what << where;
        }
        EXPECT_EQ(s.fingerprints, c.dropped || c.other ? 0u : stores) << c.what << where;
        EXPECT_EQ(s.written, !c.dropped) << c.what << where;
    };
    for (const Case& c : cases) {
        g_core_diag.write_check = bus_fingerprint_check;
        psx_store_path_sync();
        // Interpreter blocks.
        uint64_t s0 = 0;
        const Outcome o = run(true, [&] {
            fill_data();
            put(kCode, {lui(t0, kData >> 16), ori(t0, t0, kData & 0xFFFF), addiu(s2, zero, 8),
                        // loop:
                        sw(s2, 0, t0), sh(s2, 0x1002, t0), sb(s2, 7, t0), addiu(t0, t0, 4), addiu(s2, s2, -1),
                        bne(s2, zero, -6), nop(), jr(ra), nop()});
            c.arm(cpu);
            g_fp_write_count = 0;
            s_bus_checks = 0;
            s0 = g_guest_store_count;
        });
        const Seen blocks{s_bus_checks, g_fp_write_count, g_guest_store_count - s0,
                          std::memcmp(&o.data[(kData & 0x1FFFFFu) - 0x100000], "\x08\x00\x00\x00", 4) == 0};
        c.disarm(cpu);
        EXPECT_GT(o.block_ops, 0u) << c.what << ": no block ran";
        EXPECT_EQ(o.refused, 0) << c.what;
        expect(c, blocks, 24, " (blocks)");
        // Generated code's store entries.
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        fill_data();
        c.arm(cpu);
        g_fp_wr_hash = g_fp_pc_hash = PSX_FNV64_BASIS;
        g_fp_write_count = 0;
        s_bus_checks = 0;
        s0 = g_guest_store_count;
        // Each entry says whether its store took the quiet RAM path.
        const int quiet = psx_gen_store_word(&cpu, kData + 0x200, 0x11223344u, kCode) +
                          psx_gen_store_half(&cpu, kData + 0x206, 0x5566u, kCode + 4) +
                          psx_gen_store_byte(&cpu, kData + 0x20B, 0x77u, kCode + 8);
        EXPECT_EQ(quiet, c.bus || c.dropped ? 0 : 3) << c.what;
        const Seen gen{s_bus_checks, g_fp_write_count, g_guest_store_count - s0,
                       word_at(kData + 0x200) == 0x11223344u};
        const uint64_t wr = g_fp_wr_hash, pcs = g_fp_pc_hash;
        EXPECT_EQ(g_debug_last_store_pc, kCode + 8) << c.what;
        // The same stores through the inline quiet path: taken where the
        // entries took it, with the same fingerprint, else left untouched.
        fill_data();
        g_fp_wr_hash = g_fp_pc_hash = PSX_FNV64_BASIS;
        g_fp_write_count = 0;
        s0 = g_guest_store_count;
        const uint64_t fp0 = g_fp_write_count;
        const uint32_t last_pc = g_debug_last_store_pc;
        const int inline_quiet = psx_gen_store_word_quiet(&cpu, kData + 0x200, 0x11223344u, kCode) +
                                 psx_gen_store_half_quiet(&cpu, kData + 0x206, 0x5566u, kCode + 4) +
                                 psx_gen_store_byte_quiet(&cpu, kData + 0x20B, 0x77u, kCode + 8);
        EXPECT_EQ(inline_quiet, quiet) << c.what;
        EXPECT_EQ(g_guest_store_count - s0, (uint64_t)inline_quiet) << c.what;
        EXPECT_EQ(word_at(kData + 0x200) == 0x11223344u, inline_quiet == 3) << c.what;
        if (inline_quiet == 3) {
            EXPECT_EQ(g_fp_write_count, gen.fingerprints) << c.what;
            EXPECT_EQ(g_fp_wr_hash, wr) << c.what;
            EXPECT_EQ(g_fp_pc_hash, pcs) << c.what;
            EXPECT_EQ(g_debug_last_store_pc, kCode + 8) << c.what;
        } else {
            EXPECT_EQ(g_fp_write_count, fp0) << c.what;
            EXPECT_EQ(g_debug_last_store_pc, last_pc) << c.what;
        }
        c.disarm(cpu);
        memory_set_sr_ptr(nullptr);
        expect(c, gen, 3, " (generated code)");
        EXPECT_EQ(g_psx_store_path, PSX_STORE_PATH_FINGERPRINT) << c.what << ": disarmed";
    }
    g_core_diag.write_check = saved_check;
    g_psx_store_fp_hook = saved_hook;
    psx_store_path_sync();
}

// Each page map a quiet store depends on, changed by its writer, sends
// generated code's stores to the page the longer way (where the page's step
// runs), and lets them be quiet again once it lets the page go: at once for
// the gate and the store-watch map, after one more store for executed code
// (the store that clears a page's execution marks leaves its quiet-map bit,
// and the next one, finding nothing to note, clears it). The low 64 KiB and
// the watched word's page are never quiet, at any width.
TEST_F(InterpBlocks, PageMapChangesSendStoresTheLongWay) {
    const auto saved_check = g_core_diag.write_check;
    constexpr uint32_t kPage = kCode + 0x800;  // the program's page, past its words
    // Three word stores along the page: q for each the entry calls quiet.
    const auto stores = [&](uint32_t a) {
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        std::string seen;
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t at = a + 0x40 * k;
            const int inline_quiet = psx_gen_store_word_quiet(&cpu, at, 0xA0u + k, kCode);
            seen += psx_gen_store_word(&cpu, at, 0xA0u + k, kCode) ? 'q' : 'n';
            EXPECT_EQ(inline_quiet, seen.back() == 'q') << std::hex << at;
        }
        EXPECT_EQ(word_at(a + 0x80), 0xA2u);
        return seen;
    };
    const auto page_bit = [](const uint32_t* map, uint32_t a) {
        const uint32_t p = (a & 0x1FFFFFu) >> 12;
        return (map[p >> 5] >> (p & 31)) & 1u;
    };
    struct Case {
        const char* what;
        std::function<void()> mark, unmark;
        std::function<bool()> stepped;  // the page's step ran for the marked stores
        const char *marked, *unmarked;
    } cases[] = {
        {"executed code",
         [&] {
             run(true, [&] { put(kCode, {addiu(v0, zero, 1), jr(ra), nop()}); });
             EXPECT_EQ(page_bit(g_dirty_ram_exec_page_bitmap, kPage), 1u) << "the interpreter's marks";
         },
         [] {}, [&] { return page_bit(g_dirty_ram_exec_page_bitmap, kPage) == 0; }, "nnq", "qqq"},
        {"the store gate",
         [&] {
             g_psx_store_gate[((kPage & 0x1FFFFFu) >> 12) >> 5] |= 1u << (((kPage & 0x1FFFFFu) >> 12) & 31);
             psx_store_noted_sync();
         },
         [] {
             std::memset(g_psx_store_gate, 0, sizeof g_psx_store_gate);
             psx_store_noted_sync();
         },
         [] { return true; }, "nnn", "qqq"},
        {"an overlay watch page", [] { overlay_watch_set_range(kPage & 0x1FFFFFu, 4); },
         [] { overlay_watch_clear_range(kPage & 0x1FFFFFu, 4); },
         [] { return overlay_watch_pagegen_sum(kPage & 0x1FFFFFu, 4) != 0; }, "nnn", "qqq"},
    };
    for (const Case& c : cases) {
        reset();
        cpu.cop0[PSX_COP0_SR] = 0;
        g_core_diag.write_check = nullptr;
        psx_store_path_sync();
        EXPECT_EQ(stores(kPage), "qqq") << c.what << ": before";
        c.mark();
        EXPECT_EQ(stores(kPage), c.marked) << c.what;
        EXPECT_TRUE(c.stepped()) << c.what;
        c.unmark();
        EXPECT_EQ(stores(kPage), c.unmarked) << c.what << ": let go";
    }
    // The pages marked for good.
    reset();
    cpu.cop0[PSX_COP0_SR] = 0;
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    for (const uint32_t a : {0x80008000u, 0x80000000u | (PSX_D44_RAM_OFFSET & ~0xFFFu) | 0x100u}) {
        EXPECT_EQ(stores(a), "nnn") << std::hex << a;
        EXPECT_EQ(psx_gen_store_half(&cpu, a + 2, 1, kCode) + psx_gen_store_byte(&cpu, a + 5, 1, kCode), 0) << std::hex << a;
    }
    memory_set_sr_ptr(nullptr);
    g_core_diag.write_check = saved_check;
    psx_store_path_sync();
}

}  // namespace
