// The interpreter at widescreen sites: every site kind rewrites its
// instruction's result, in the documented precedence, and nothing changes
// at other pcs or while nothing is configured.
#include <gtest/gtest.h>

#include <vector>

#include "brevian/core/cpu_state.h"
#include "mips_asm.h"
#include "brevian/core/psx_interp.h"
#include "ws_test_config.h"

using namespace mips;
using namespace wstest;

namespace {

constexpr uint32_t kCode = 0x80100000u;
constexpr uint32_t kData = 0x80180000u;
// Kept well apart from the site rows, so that the code written for them does not end up in the
// function examined here.
constexpr uint32_t kAuto = 0x80140000u;  // a function the automatic detection recognises

uint32_t at(int i) { return kCode + 8u * (uint32_t)i; }  // one site per row, delay slot room

// Fixture that executes single instructions through the interpreter and looks at the registers
// afterwards. The site lists decide by pc, and for some kinds also by instruction word, whether a
// result is rewritten.
class WsInterp : public testing::Test {
protected:
    CPUState cpu;
    void SetUp() override {
        reset_machine();
        psx_cpu_record_init(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0;
        // A delayed load still pending from an earlier test could otherwise write a register here.
        dirty_ram_ld_delay_discard();
    }
    // The instruction is both stored in guest RAM and handed over as already fetched, so checks
    // that read memory see the same word. The nop after it overwrites the word at pc + 4, so this
    // helper suits single instructions and not existing functions.
    int exec(uint32_t pc, uint32_t insn) {
        put_words(pc, &insn, 1);
        const uint32_t slot = nop();
        put_words(pc + 4, &slot, 1);
        uint32_t next = 0;
        return exec_one_fetched(&cpu, pc, insn, &next);
    }
};

// The values index the array of site lists in the table test, so a new kind needs a larger array
// as well.
enum Kind { BIAS, SLTI_S, RANGE, LOWER, NEGSUB, VXRANGE, DEPTH, PLANE, XCLIP, KEEP, ANGLE, BOUND, BACKDROP };

// One instruction at its own address. The same row is run twice: expect is the register at 16:9,
// vanilla the one at 4:3.
struct Row {
    const char* what;
    int slot;
    // More than one kind puts the same pc into several lists, which is how precedence is tested.
    std::vector<Kind> kinds;  // lists the row's pc is put in
    uint32_t insn;
    uint32_t a0, a1;
    uint32_t dest;
    uint32_t expect, vanilla;
};

// The widened answers use two different margins: the ADDIU and ADDI bias adds the activation
// margin, 100 + 10 + 55 = 165, while the compares use 53. A subtraction is a negation site only if
// its first operand is r0, so the row with 20 - 10 stays 10 although its pc is listed.
TEST_F(WsInterp, SiteTable) {
    const uint32_t mem_word = 100;
    // The precedence rows can be followed by number. With 360 the plain SLTI site would answer 1,
    // as 360 < 373, but the lower bound 320 - 53 = 267 gives 0. An angle of 512 becomes 604, where
    // the bias would have made 567. The bound -16 becomes -69, where the bias would have made 39.
    const Row rows[] = {
        {"ADDIU bias", 0, {BIAS}, addiu(v0, a0, 10), 100, 0, v0, 165, 110},
        {"ADDI bias", 1, {BIAS}, addi(v0, a0, 10), 100, 0, v0, 165, 110},
        {"SLTIU range", 2, {RANGE}, sltiu(v0, a0, 320), 370, 0, v0, 1, 0},
        {"SLTI site", 3, {SLTI_S}, slti(v0, a0, 320), 360, 0, v0, 1, 0},
        {"SLTI lower bound", 4, {LOWER}, slti(v0, a0, -16), (uint32_t)-60, 0, v0, 0, 1},
        {"SUBU negated", 5, {NEGSUB}, subu(v0, zero, a0), 10, 0, v0, (uint32_t)-63, (uint32_t)-10},
        {"SUB negated", 6, {NEGSUB}, sub(v0, zero, a0), 10, 0, v0, (uint32_t)-63, (uint32_t)-10},
        {"SUBU with rs not r0", 7, {NEGSUB}, subu(v0, a1, a0), 10, 20, v0, 10, 10},
        {"SLTIU vertex range", 8, {VXRANGE}, sltiu(v0, a0, 320), (uint32_t)-40, 0, v0, 1, 0},
        {"SLTI depth", 9, {DEPTH}, slti(v0, a0, -3), (uint32_t)-4, 0, v0, 0, 1},
        {"SLTIU depth", 10, {DEPTH}, sltiu(v0, a0, 300), 350, 0, v0, 1, 0},
        {"LW plane normal", 11, {PLANE}, lw(v0, 0, a1), 0, kData, v0, 75, mem_word},
        {"LW x-clip", 12, {XCLIP}, lw(v0, 0, a1), 0, kData, v0, 0x7FFFFFFF, mem_word},
        {"SLT keep", 13, {KEEP}, slt(v0, a0, a1), 1, 2, v0, 0, 1},
        {"SLTU keep", 14, {KEEP}, sltu(v0, a0, a1), 5, 2, v0, 1, 0},
        {"ADDIU angle", 15, {ANGLE}, addiu(t0, zero, 512), 0, 0, t0, 604, 512},
        {"ADDIU signed bound", 16, {BOUND}, addiu(t0, zero, -16), 0, 0, t0, (uint32_t)-69, (uint32_t)-16},
        {"ORI signed bound", 17, {BOUND}, ori(t0, zero, 336), 0, 0, t0, 389, 336},
        {"LUI player bound", 18, {BOUND}, lui(t0, 320), 0, 0, t0, 426u << 16, 320u << 16},
        // Precedence.
        {"keep beats SLTI", 19, {KEEP, SLTI_S}, slti(v0, a0, 320), 300, 0, v0, 0, 1},
        {"depth beats lower and SLTI", 20, {DEPTH, LOWER, SLTI_S}, slti(v0, a0, 300), 350, 0, v0, 1, 0},
        {"lower beats SLTI", 21, {LOWER, SLTI_S}, slti(v0, a0, 320), 360, 0, v0, 0, 0},
        {"SLTIU depth beats range", 22, {DEPTH, RANGE}, sltiu(v0, a0, 300), 405, 0, v0, 0, 0},
        {"ADDIU angle beats bias", 23, {ANGLE, BIAS}, addiu(t0, zero, 512), 0, 0, t0, 604, 512},
        {"ADDIU bound beats bias", 24, {BOUND, BIAS}, addiu(t0, zero, -16), 0, 0, t0, (uint32_t)-69, (uint32_t)-16},
        {"an unlisted pc", 25, {}, slti(v0, a0, 320), 360, 0, v0, 0, 0},
    };

    // Kinds that also check the instruction word need parallel arrays in which address, word and,
    // for keep sites, result share an index.
    std::vector<uint32_t> lists[13], keep_a, keep_w, keep_r, ang_a, ang_w, bound_a, bound_w;
    for (const Row& r : rows) {
        for (Kind k : r.kinds) {
            lists[k].push_back(at(r.slot));
            if (k == KEEP) {
                keep_a.push_back(at(r.slot));
                keep_w.push_back(r.insn);
                // The forced result of a keep site is the row's expected value, so such a row
                // fails if another rule answers first.
                keep_r.push_back(r.expect);
            } else if (k == ANGLE) {
                ang_a.push_back(at(r.slot));
                ang_w.push_back(r.insn);
            } else if (k == BOUND) {
                bound_a.push_back(at(r.slot));
                bound_w.push_back(r.insn);
            }
        }
    }
    auto install = [&] {
        gpu_ws_set_explicit_cull_sites(lists[BIAS].data(), (int)lists[BIAS].size(), lists[SLTI_S].data(),
                                       (int)lists[SLTI_S].size(), lists[RANGE].data(), (int)lists[RANGE].size());
        gpu_ws_set_slti_lower_cull_sites(lists[LOWER].data(), (int)lists[LOWER].size());
        gpu_ws_set_negsub_cull_sites(lists[NEGSUB].data(), (int)lists[NEGSUB].size());
        gpu_ws_set_vxrange_cull_sites(lists[VXRANGE].data(), (int)lists[VXRANGE].size());
        gpu_ws_set_depth_cull_sites(lists[DEPTH].data(), (int)lists[DEPTH].size());
        gpu_ws_set_plane_nx_sites(lists[PLANE].data(), (int)lists[PLANE].size());
        gpu_ws_set_xclip_load_sites(lists[XCLIP].data(), (int)lists[XCLIP].size());
        gpu_ws_set_cull_keep_sites(keep_a.data(), keep_w.data(), keep_r.data(), (int)keep_a.size());
        gpu_ws_set_angle_sites(ang_a.data(), ang_w.data(), (int)ang_a.size());
        gpu_ws_set_signed_x_bound_sites(bound_a.data(), bound_w.data(), (int)bound_a.size());
    };
    // The lists and the guard are installed once, ahead of the loop, so configure must leave them
    // in place when it switches the aspect.
    install();
    gpu_ws_set_activation_guard_pixels(2);
    put_words(kData, &mem_word, 1);

    // Widened (16:9 x-squash, m = 53, activation margin 55), then at 4:3
    // where every site answers the game's own value.
    for (int widened = 1; widened >= 0; widened--) {
        configure(widened ? 16 : 4, widened ? 9 : 3, 1);
        for (const Row& r : rows) {
            cpu.gpr[a0] = r.a0;
            cpu.gpr[a1] = r.a1;
            // A marker that no row expects, so an instruction that fails to write its destination
            // is noticed.
            cpu.gpr[r.dest] = 0xDEAD;
            EXPECT_EQ(exec(at(r.slot), r.insn), 0) << r.what;
            // Precedence rows whose widened answers equal their vanilla
            // ones still check the widened path.
            EXPECT_EQ(cpu.gpr[r.dest], widened ? r.expect : r.vanilla)
                << r.what << (widened ? " (widened)" : " (4:3)");
        }
    }

    // A keep site whose expected word differs from the instruction there is
    // ignored: the SLTI site answers.
    configure(16, 9, 1);
    const uint32_t other_word = slti(v0, a0, 321);
    // Replaces the whole keep list. The pc of row 19 remains in the SLTI list, which now answers
    // 360 < 373 with 1, not the forced 0.
    const uint32_t ka[] = {at(19)}, kw[] = {other_word}, kr[] = {0};
    gpu_ws_set_cull_keep_sites(ka, kw, kr, 1);
    cpu.gpr[a0] = 360;
    exec(at(19), slti(v0, a0, 320));
    EXPECT_EQ(cpu.gpr[v0], 1u);
    // An angle or bound site with another word runs the game's instruction.
    exec(at(15), addiu(t0, zero, 500));
    EXPECT_EQ(cpu.gpr[t0], 500u);
    exec(at(16), addiu(t0, zero, -15));
    EXPECT_EQ(cpu.gpr[t0], (uint32_t)-15);
}

// The wide aspect alone must not change anything. With no site listed and automatic detection off,
// the overall switch stays 0 and 360 < 320 is answered as the game would.
TEST_F(WsInterp, NothingConfiguredRunsTheGamesCode) {
    configure(16, 9, 1);
    EXPECT_EQ(g_ws_hooks_on, 0);
    cpu.gpr[a0] = 360;
    exec(at(0), slti(v0, a0, 320));
    EXPECT_EQ(cpu.gpr[v0], 0u);
}

// The automatic hooks need no address lists; they recognise the function by its compares with 320
// and 241. It is run with detection off and then on, to show that the switch alone makes the
// difference.
TEST_F(WsInterp, AutomaticSltiAndBltz) {
    configure(16, 9, 1);
    const uint32_t fn[] = {bltz(a0, 6), slti(v0, a0, 320), slti(v1, a1, 241), nop(), nop(), nop(), nop(), jr(ra),
                           nop()};
    put_words(kAuto, fn, 9);
    for (int on = 0; on <= 1; on++) {
        gpu_ws_set_auto_hooks(on, 0);
        cpu.gpr[a0] = 360;
        uint32_t next = 0;
        // Called directly rather than through exec, which would overwrite the next word of the
        // function with a nop and could spoil the pattern.
        exec_one_fetched(&cpu, kAuto + 4, fn[1], &next);
        EXPECT_EQ(cpu.gpr[v0], on ? 1u : 0u) << "slti, auto " << on;
        // An SLTI with another immediate is never an automatic site.
        exec_one_fetched(&cpu, kAuto + 8, slti(v1, a0, 241), &next);
        EXPECT_EQ(cpu.gpr[v1], 0u);

        // -40 is negative, so the game's branch is taken, but it is not below -53, so the widened
        // one is not.
        cpu.gpr[a0] = (uint32_t)-40;
        exec_one_fetched(&cpu, kAuto, fn[0], &next);
        // A branch target counts from the delay slot, in words: kAuto + 4 + 24. An untaken branch
        // continues after the delay slot, at kAuto + 8.
        const uint32_t taken = kAuto + 4 + (6u << 2);
        EXPECT_EQ(cpu.pc, on ? kAuto + 8 : taken) << "bltz, auto " << on;
    }
}

// At a backdrop site the x being stored is squashed about the centre, 160 + (x - 160) * 3 / 4. So
// 0 becomes 40, 320 becomes 280, 160 stays, and -40 becomes 160 - 150 = 10. The register is left
// to the game; what counts is the half-word in memory.
TEST_F(WsInterp, BackdropStoreRemapsX) {
    configure(16, 9, 1);  // x-squash 3/4 about the centre of 320
    const uint32_t site[] = {at(3)};
    psx_ws_set_backdrop_sites(site, 1);
    struct Case {
        uint32_t x;
        uint16_t stored;
    } cases[] = {{0, 40}, {320, 280}, {160, 160}, {(uint32_t)-40, 10}};
    for (const Case& c : cases) {
        cpu.gpr[a0] = c.x;
        cpu.gpr[a1] = kData;
        exec(at(3), sh(a0, 0, a1));
        EXPECT_EQ(psx_read_half(kData), c.stored) << (int)c.x;
    }
    // At a site 0 would be stored as 40, so reading back 0 shows that the neighbouring pc is
    // unaffected. Memory held 10 from the last row, so the store did take place.
    cpu.gpr[a0] = 0;
    exec(at(4), sh(a0, 0, a1));  // not a site
    EXPECT_EQ(psx_read_half(kData), 0u);
}

}  // namespace
