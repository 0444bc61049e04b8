// PGXP: precise 16.16 shadows of the words that carry GTE screen
// coordinates, followed through the GTE registers, the CPU registers, RAM
// and the scratchpad, and asked by the GPU for sub-pixel vertices.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"

extern "C" {
}

namespace {

// Shadows are born in pgxp_gte_push_sxy, carried by the load, store, COP2 and ALU hooks alongside
// the words they describe, and read back by the vertex lookup at the address a packet word came
// from. Each shadow keeps the 32-bit word it stood for, and most consumers compare that with the
// real word, so an untracked change costs precision rather than giving a wrong position. A shadow
// also counts only while its gen equals s_gen, which lets one increment empty all the stores. The
// hooks run only while g_pgxp_active is set, that is, enabled with no suppression open.
constexpr size_t kRamWords = 524288;
// Flag bits saying which parts are precise: kX for the low half of the word, kY for the high half,
// kZ for the depth.
constexpr uint16_t kX = 1, kY = 2, kZ = 4;

// One shadow per 32-bit word of 2 MiB. Allocated when PGXP is first enabled and kept when it is
// disabled; until then mem_shadow gives null for RAM.
PGXPValue* s_ram = nullptr;
PGXPValue s_scratch[256];
// The hooks never fill slot 0, since CPU register 0 cannot hold a moved value.
PGXPValue s_gpr[34];  // 32 HI, 33 LO
PGXPValue s_gte[32];
// Starts at 1 so that zero-filled storage, whose gen is 0, reads as stale.
uint32_t s_gen = 1;
int s_enabled = 0;
int s_cpu_mode = 0;
// Largest fraction of a pixel the vertex lookup may add to the integer position; a negative value
// turns that test off.
float s_tolerance = 0.5f;
// Nesting depth, not a flag: tracking resumes only when every begin has had its end.
uint32_t s_suppress = 0;
bool s_deferred_invalidate = false;
PGXPStats s_stats;

inline bool current(const PGXPValue& v) { return v.gen == s_gen; }
// A current shadow with no precise half: the word is known, but it has nothing better than its
// integers to offer.
inline PGXPValue plain(uint32_t value) { return PGXPValue{0, 0, 0, 0, value, s_gen}; }

PGXPValue* mem_shadow(uint32_t a) {
    // The mask ignores the top three address bits, so 0x00001000, 0x80001000 and 0xA0001000 share
    // a shadow. The index wraps every 2 MiB, so 0x80200000 lands on the entry of 0x80000000.
    if ((a & 0x1F800000u) == 0) return s_ram ? &s_ram[(a >> 2) & 0x7FFFFu] : nullptr;
    // The 1 KiB scratchpad, 256 words. Addresses outside both ranges have no shadow, and callers
    // must handle the null.
    if ((a & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(a >> 2) & 0xFFu];
    return nullptr;
}

// A current shadow about to be copied is checked against the word actually
// moved: a half that changed loses its precision (and Z with it).
inline void validate(PGXPValue& s, uint32_t v) {
    if (!current(s)) return;
    // With a stored 0x00500140 and a moved 0x00500141 only the low halves differ, so X and Z are
    // dropped and Y stays precise.
    if (((s.value ^ v) & 0xFFFFu) && (s.flags & kX)) s.flags &= (uint16_t)~(kX | kZ);
    if (((s.value ^ v) >> 16) && (s.flags & kY)) s.flags &= (uint16_t)~(kY | kZ);
    // Taking over the moved word keeps later comparisons honest for the half that survived.
    s.value = v;
}

// The shadow of src validated against v and copied to dst, or plain.
inline void copy_or_plain(PGXPValue& dst, PGXPValue& src, uint32_t v) {
    // The source is corrected in place too, so a half found changed here stays imprecise for later
    // readers of src.
    if (current(src)) {
        validate(src, v);
        dst = src;
    } else {
        dst = plain(v);
    }
}

// A half (0 low, 1 high) of register reg, whose value is op, is usable.
inline bool usable(uint32_t reg, int half, uint32_t op) {
    // Unlike validate this changes nothing, so the arithmetic cases can probe each operand half
    // and fall back to its integer value when the answer is no.
    if (reg == 0) return false;
    const PGXPValue& s = s_gpr[reg];
    if (!current(s) || !(s.flags & (half ? kY : kX))) return false;
    const int sh = half ? 16 : 0;
    return ((s.value >> sh) & 0xFFFFu) == ((op >> sh) & 0xFFFFu);
}

void clear_all_stores() {
    // The RAM shadow may not have been allocated yet.
    if (s_ram) std::memset(static_cast<void*>(s_ram), 0, kRamWords * sizeof(PGXPValue));
    std::memset(static_cast<void*>(s_scratch), 0, sizeof s_scratch);
    std::memset(static_cast<void*>(s_gpr), 0, sizeof s_gpr);
    std::memset(static_cast<void*>(s_gte), 0, sizeof s_gte);
}

void update_active() { g_pgxp_active = s_enabled && s_suppress == 0; }

}  // namespace

// ---- control ----
extern "C" void pgxp_invalidate_all(void) {
    // Remembered instead of done at once; pgxp_suppress_end carries it out when the outermost
    // suppression closes.
    if (s_suppress) {
        s_deferred_invalidate = true;
        return;
    }
    // One more increment would give 0, the gen of blank entries, and restarting at 1 could revive
    // very old shadows. Wiping the stores first rules out both.
    if (s_gen == 0xFFFFFFFFu) {
        clear_all_stores();
        s_gen = 1;
    } else {
        s_gen++;
    }
}

// Repeating the current setting changes nothing. If the allocation fails, the request is treated
// as a request to disable.
extern "C" void pgxp_set_enabled(int enabled) {
    bool allocated = false;
    if (enabled && !s_ram) {
        s_ram = static_cast<PGXPValue*>(std::calloc(kRamWords, sizeof(PGXPValue)));
        if (!s_ram) {
            std::fprintf(stderr, PSX_LOG_HOST "PGXP off: no memory for its RAM shadow\n");
            enabled = 0;
        } else {
            allocated = true;
        }
    }
    const int e = enabled ? 1 : 0;
    if (e != s_enabled || allocated) {
        s_enabled = e;
        // Words written while PGXP was off went untracked, so shadows from before the change must
        // not count as current afterwards.
        pgxp_invalidate_all();
        update_active();
    }
}

extern "C" int pgxp_enabled(void) { return s_enabled; }
// With this off, precision survives plain moves only: loads, stores, COP2 transfers, and ADD, OR,
// ADDI or ORI used as a copy. Shifts by 16, sums, joins of halves and trips through HI or LO need
// it on.
extern "C" void pgxp_set_cpu_mode(int on) { s_cpu_mode = on ? 1 : 0; }
extern "C" int pgxp_cpu_mode(void) { return s_cpu_mode; }
extern "C" void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
extern "C" float pgxp_tolerance(void) { return s_tolerance; }
extern "C" void pgxp_get_stats(PGXPStats* out) {
    if (out) *out = s_stats;
}

extern "C" void pgxp_suppress_begin(void) {
    s_suppress++;
    g_pgxp_active = 0;
}

extern "C" void pgxp_suppress_end(void) {
    // An end without a begin is ignored; decrementing would wrap the unsigned depth and suppress
    // tracking for good.
    if (s_suppress == 0) return;
    if (--s_suppress == 0) {
        // The depth is already 0 here, so pgxp_invalidate_all acts instead of deferring itself
        // again, and it does so before the hooks are switched back on.
        if (s_deferred_invalidate) {
            s_deferred_invalidate = false;
            pgxp_invalidate_all();
        }
        update_active();
    }
}

// ---- tracking hooks ----
extern "C" void psx_pgxp_load(CPUState*, uint32_t instr, uint32_t addr, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t op = instr >> 26, rt = (instr >> 16) & 31;
    if (rt == 0) return;
    PGXPValue& d = s_gpr[rt];
    PGXPValue* m = mem_shadow(addr);
    switch (op) {
    case 0x21: case 0x25: {  // LH, LHU: Y is the exact extension
        // A loaded 0xFFFB sign-extended to 0xFFFFFFFB gets Y = 0xFFFF0000, which is -1.0;
        // zero-extended it gets 0. X stays unflagged unless the memory shadow can supply it.
        d = PGXPValue{0, (int32_t)(value & 0xFFFF0000u), 0, kY, value, s_gen};
        if (m && current(*m)) {
            const int half = (addr & 2) ? 1 : 0;
            const uint32_t mem16 = (m->value >> (half * 16)) & 0xFFFFu;
            if ((m->flags & (half ? kY : kX)) && mem16 == (value & 0xFFFFu)) {
                // The loaded half always ends up in the register's low half, so a halfword from
                // the upper address turns the memory's Y into the register's X. Depth is not
                // carried over.
                d.x16 = half ? m->y16 : m->x16;
                d.flags = kX | kY;
            }
        }
        break;
    }
    case 0x23:  // LW
        if (m) copy_or_plain(d, *m, value);
        else d = plain(value);
        break;
    // Byte loads and the other load forms keep no precision.
    default: d = plain(value); break;
    }
}

extern "C" void psx_pgxp_store(CPUState*, uint32_t instr, uint32_t addr, uint32_t value) {
    if (!g_pgxp_active) return;
    PGXPValue* m = mem_shadow(addr);
    if (!m) return;
    const uint32_t op = instr >> 26, rt = (instr >> 16) & 31;
    switch (op) {
    case 0x28: {  // SB
        // A stale shadow has no known word to merge the byte into, so it simply stays stale.
        if (!current(*m)) return;
        const uint32_t lane = addr & 3;
        // Lane 1 with byte 0xAB turns 0x11223344 into 0x1122AB44. Only the half that holds the
        // byte loses its flag, along with Z.
        m->value = (m->value & ~(0xFFu << (8 * lane))) | ((value & 0xFFu) << (8 * lane));
        m->flags &= (uint16_t)~((lane >= 2 ? kY : kX) | kZ);
        m->z = 0;
        break;
    }
    case 0x29: {  // SH
        const int half = (addr & 2) ? 1 : 0;
        const uint32_t h16 = value & 0xFFFFu;
        // The other half is unknown here and is entered as 0 without a flag. A second SH to that
        // half can then complete the pair, so X and Y stored separately still form one precise
        // vertex word.
        if (!current(*m)) *m = PGXPValue{0, 0, 0, 0, h16 << (half * 16), s_gen};
        m->value = half ? (m->value & 0xFFFFu) | (h16 << 16) : (m->value & 0xFFFF0000u) | h16;
        m->flags &= (uint16_t)~((half ? kY : kX) | kZ);
        m->z = 0;
        if (rt) {
            const PGXPValue& r = s_gpr[rt];
            // Only the low half is compared, because SH stores nothing else of the register.
            if (current(r) && (r.flags & kX) && (r.value & 0xFFFFu) == h16) {
                // The register's X becomes the memory's Y when the store goes to the upper
                // halfword.
                if (half) m->y16 = r.x16;
                else m->x16 = r.x16;
                m->flags |= half ? kY : kX;
            }
        }
        break;
    }
    case 0x2B:  // SW
        // Register 0 has no shadow, so storing it records a plain zero word.
        if (rt && current(s_gpr[rt])) {
            validate(s_gpr[rt], value);
            *m = s_gpr[rt];
        } else {
            *m = plain(value);
        }
        break;
    // Made stale rather than plain, because the merged word left in memory is not recorded here;
    // gen 0 never matches a running generation.
    default: m->gen = 0; break;  // SWL, SWR
    }
}

extern "C" void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t hi, uint32_t lo) {
    if (!g_pgxp_active) return;
    // Products and quotients carry no precision, but the plain entries replace whatever MTHI or
    // MTLO left there.
    s_gpr[32] = plain(hi);
    s_gpr[33] = plain(lo);
}

extern "C" void psx_pgxp_cop2(CPUState*, uint32_t instr, uint32_t value, uint32_t addr) {
    if (!g_pgxp_active) return;
    const uint32_t op = instr >> 26, rs = (instr >> 21) & 31, rt = (instr >> 16) & 31, rd = (instr >> 11) & 31;
    // Register moves name the GTE register in rd, while LWC2 and SWC2 name it in rt.
    if (op == 0x12) {
        if (rs == 4) {  // MTC2
            if (rt && current(s_gpr[rt])) {
                validate(s_gpr[rt], value);
                s_gte[rd] = s_gpr[rt];
            } else {
                s_gte[rd] = plain(value);
            }
        } else if (rs == 0) {  // MFC2
            if (rt) copy_or_plain(s_gpr[rt], s_gte[rd], value);
        } else if (rs == 2) {  // CFC2
            // Control registers have no shadows; s_gte covers the 32 data registers only.
            if (rt) s_gpr[rt] = plain(value);
        }
    } else if (op == 0x32) {  // LWC2
        PGXPValue* m = mem_shadow(addr);
        if (m) copy_or_plain(s_gte[rt], *m, value);
        else s_gte[rt] = plain(value);
    } else if (op == 0x3A) {  // SWC2
        PGXPValue* m = mem_shadow(addr);
        if (m) copy_or_plain(*m, s_gte[rt], value);
    }
}

// The meaning of s1 and s2 depends on the instruction. For shifts s1 is the value of rt and s2 the
// variable amount; for the other register forms s1 belongs to rs and s2 to rt.
extern "C" void psx_pgxp_alu(CPUState*, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2) {
    if (!g_pgxp_active) return;
    const uint32_t op = instr >> 26, rs = (instr >> 21) & 31, rt = (instr >> 16) & 31, rd = (instr >> 11) & 31;
    if (op == 0) {
        const uint32_t funct = instr & 63;
        if (funct == 0x11 || funct == 0x13) {  // MTHI, MTLO
            PGXPValue& d = s_gpr[funct == 0x11 ? 32 : 33];
            if (s_cpu_mode && rs && current(s_gpr[rs])) {
                validate(s_gpr[rs], result);
                d = s_gpr[rs];
            } else {
                d = plain(result);
            }
            return;
        }
        if (rd == 0) return;
        // The destination may be one of the sources, so each case below finishes reading its
        // operands before it assigns d.
        PGXPValue& d = s_gpr[rd];
        switch (funct) {
        case 0x10: case 0x12: {  // MFHI, MFLO
            PGXPValue& src = s_gpr[funct == 0x10 ? 32 : 33];
            if (s_cpu_mode && current(src)) {
                validate(src, result);
                d = src;
            } else {
                d = plain(result);
            }
            return;
        }
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {  // shifts
            const uint32_t amount = funct < 4 ? (instr >> 6) & 31 : s2 & 31;
            // Only a shift by exactly 16 moves one whole coordinate into the other half; other
            // amounts mix the halves.
            if (!s_cpu_mode || !rt || amount != 16 || !current(s_gpr[rt])) {
                d = plain(result);
                return;
            }
            validate(s_gpr[rt], s1);
            const PGXPValue src = s_gpr[rt];
            PGXPValue n{0, 0, 0, 0, result, s_gen};
            if (funct == 0x00 || funct == 0x04) {  // left: the low half moves up, the new low half is 0
                // A word 0x00000140 with X = 320.5 becomes 0x01400000 with Y = 320.5 and an exact
                // X of 0. Without a precise X only that new zero half can be flagged.
                if (src.flags & kX) {
                    n.y16 = src.x16;
                    n.flags = kX | kY;
                } else {
                    n.flags = kX;
                }
            } else {  // right: the high half moves down, the new high half is exact
                // The result already holds the zero fill or the sign fill, so its high half is
                // used as it stands: 0xFFFF0000, or -1.0, for a negative SRA.
                n.y16 = (int32_t)(result & 0xFFFF0000u);
                if (src.flags & kY) {
                    n.x16 = src.y16;
                    n.flags = kX | kY;
                } else {
                    n.flags = kY;
                }
            }
            d = n;
            return;
        }
        default: break;
        }
        const bool addlike = funct == 0x20 || funct == 0x21, orop = funct == 0x25;
        // Adding or ORing register 0 is a register copy, so it keeps precision, Z included, even
        // outside CPU mode.
        if ((addlike || orop) && (rt == 0 || rs == 0)) {
            const uint32_t src = rt == 0 ? rs : rt;
            if (src == 0 || !current(s_gpr[src])) {
                d = plain(result);
            } else {
                validate(s_gpr[src], result);
                d = s_gpr[src];
            }
            return;
        }
        if (!s_cpu_mode) {
            d = plain(result);
            return;
        }
        if (orop) {
            // Operands that share set bits are not two separate halves being joined.
            if (s1 & s2) {
                d = plain(result);
                return;
            }
            PGXPValue n{0, 0, 0, 0, result, s_gen};
            // Joining rs = 0x00500000 with rt = 0x00000140 takes X from rt, as the low half of rs
            // is zero, and Y from rs.
            const bool lo_from_rt = (s1 & 0xFFFFu) == 0;
            const uint32_t lr = lo_from_rt ? rt : rs, lv = lo_from_rt ? s2 : s1;
            if (usable(lr, 0, lv)) {
                n.x16 = s_gpr[lr].x16;
                n.flags |= kX;
            }
            // A zero half of the result means both inputs were zero there, so it is exact whatever
            // the shadows say.
            if ((result & 0xFFFFu) == 0) {
                n.x16 = 0;
                n.flags |= kX;
            }
            const bool hi_from_rt = s1 < 0x10000u;
            const uint32_t hr = hi_from_rt ? rt : rs, hv = hi_from_rt ? s2 : s1;
            if (usable(hr, 1, hv)) {
                n.y16 = s_gpr[hr].y16;
                n.flags |= kY;
            }
            if ((result >> 16) == 0) {
                n.y16 = 0;
                n.flags |= kY;
            }
            d = n;
            return;
        }
        if (funct >= 0x20 && funct <= 0x23) {  // ADD, ADDU, SUB, SUBU
            const bool sub = funct >= 0x22;
            // The halves are summed separately, so a carry or borrow out of the low half must be
            // caught. 0x0001FFFF + 1 gives 0x10000 here and is refused; a borrow wraps to a huge
            // number and fails the same test.
            const uint32_t lo = sub ? (s1 & 0xFFFFu) - (s2 & 0xFFFFu) : (s1 & 0xFFFFu) + (s2 & 0xFFFFu);
            const uint32_t full = sub ? s1 - s2 : s1 + s2;
            const bool ux1 = usable(rs, 0, s1), uy1 = usable(rs, 1, s1);
            const bool ux2 = usable(rt, 0, s2), uy2 = usable(rt, 1, s2);
            if (lo < 0x10000u && lo == (result & 0xFFFFu) && result == full && (ux1 || uy1 || ux2 || uy2)) {
                // A half without precision joins in as its integer in 16.16: adding a plain 5 to X
                // = 320.5 gives 0x01408000 + 0x00050000, or 325.5. Unsigned arithmetic keeps any
                // wrap defined.
                const uint32_t X1 = ux1 ? (uint32_t)s_gpr[rs].x16 : (s1 & 0xFFFFu) << 16;
                const uint32_t Y1 = uy1 ? (uint32_t)s_gpr[rs].y16 : s1 & 0xFFFF0000u;
                const uint32_t X2 = ux2 ? (uint32_t)s_gpr[rt].x16 : (s2 & 0xFFFFu) << 16;
                const uint32_t Y2 = uy2 ? (uint32_t)s_gpr[rt].y16 : s2 & 0xFFFF0000u;
                d = PGXPValue{(int32_t)(sub ? X1 - X2 : X1 + X2), (int32_t)(sub ? Y1 - Y2 : Y1 + Y2), 0, kX | kY,
                              result, s_gen};
                return;
            }
        }
        d = plain(result);
        return;
    }

    // Immediate forms write rt.
    if (rt == 0) return;
    PGXPValue& d = s_gpr[rt];
    const uint32_t uimm = instr & 0xFFFFu;
    const int32_t imm = (int16_t)uimm;
    switch (op) {
    case 0x08: case 0x09: {  // ADDI, ADDIU
        if (imm == 0) {
            if (rs && current(s_gpr[rs])) {
                validate(s_gpr[rs], result);
                d = s_gpr[rs];
            } else {
                d = plain(result);
            }
            return;
        }
        if (s_cpu_mode && rs) {
            // The immediate is signed and may touch only the low half. A low half of 5 plus -8
            // gives -3, a borrow from Y, so the result goes plain.
            const int32_t lo = (int32_t)(s1 & 0xFFFFu) + imm;
            const bool ux = usable(rs, 0, s1), uy = usable(rs, 1, s1);
            if (lo >= 0 && lo <= 0xFFFF && (uint32_t)lo == (result & 0xFFFFu) && result == s1 + (uint32_t)imm &&
                current(s_gpr[rs]) && (ux || uy)) {
                // In unsigned arithmetic an immediate of -1 becomes 0xFFFF0000, which subtracts
                // exactly 1.0.
                const uint32_t X = (ux ? (uint32_t)s_gpr[rs].x16 : s1 << 16) + (uint32_t)imm * 0x10000u;
                const uint32_t Y = uy ? (uint32_t)s_gpr[rs].y16 : s1 & 0xFFFF0000u;
                d = PGXPValue{(int32_t)X, (int32_t)Y, 0, kX | kY, result, s_gen};
                return;
            }
        }
        d = plain(result);
        return;
    }
    case 0x0D: {  // ORI
        // ORI keeps precision in two cases: a zero immediate is a copy, and in CPU mode an empty
        // low half is simply filled with the immediate.
        if (!(uimm == 0 || (s_cpu_mode && (s1 & 0xFFFFu) == 0))) {
            d = plain(result);
            return;
        }
        PGXPValue n = plain(result);
        if (rs == 0 || !current(s_gpr[rs])) {
            // Nothing is known about the high half here, but the low half equals the immediate
            // exactly.
            if (uimm) {
                n.x16 = (int32_t)(uimm << 16);
                n.flags = kX;
            }
        } else {
            if (usable(rs, 1, s1)) {
                n.y16 = s_gpr[rs].y16;
                n.flags |= kY;
            }
            if (uimm == 0) {
                if (usable(rs, 0, s1)) {
                    n.x16 = s_gpr[rs].x16;
                    n.flags |= kX;
                }
            } else {
                n.x16 = (int32_t)(uimm << 16);
                n.flags |= kX;
            }
        }
        d = n;
        return;
    }
    case 0x0F:  // LUI
        // Both halves are exact, so in CPU mode LUI 0x0050 followed by ORI 0x0140 yields a
        // constant with X = 320.0 and Y = 80.0.
        d = PGXPValue{0, (int32_t)(result & 0xFFFF0000u), 0, kX | kY, result, s_gen};
        return;
    default: d = plain(result); return;
    }
}

extern "C" const PGXPHooks* pgxp_hooks(void) {
    // The entries are positional and must follow the member order of PGXPHooks.
    static const PGXPHooks s_hooks = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};
    return &s_hooks;
}

// ---- GTE side ----
extern "C" void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t sz3, uint32_t packed) {
    if (!g_pgxp_active) return;
    s_stats.produced++;
    // Entries 12 to 14 are the three-deep screen coordinate queue and must shift oldest first;
    // entry 15 mirrors the newest.
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    s_gte[14] = PGXPValue{x16, y16, (uint16_t)sz3, (uint16_t)(sz3 ? kX | kY | kZ : kX | kY), packed, s_gen};
    s_gte[15] = s_gte[14];
}

extern "C" void pgxp_gte_reg_written(int reg, uint32_t value) {
    // This tests the suppression depth rather than g_pgxp_active, so it also records plain values
    // while PGXP is disabled.
    if (s_suppress || reg < 0 || reg > 31) return;
    s_gte[reg] = plain(value);
}

// Indexes 0 to 3 map to GTE registers 12 to 15. On a 0 return the outputs are left untouched;
// expect matters only when check is set.
extern "C" int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t expect, int check, int32_t* x16, int32_t* y16) {
    if (index > 3) return 0;
    const PGXPValue& s = s_gte[12 + index];
    if (!current(s) || (s.flags & (kX | kY)) != (kX | kY)) return 0;
    if (check && s.value != expect) return 0;
    if (x16) *x16 = s.x16;
    if (y16) *y16 = s.y16;
    return 1;
}

extern "C" int pgxp_get_gte_sxy(uint32_t index, int32_t* x16, int32_t* y16) {
    return pgxp_get_gte_sxy_checked(index, 0, 0, x16, y16);
}

extern "C" void pgxp_store_gte_reg(uint32_t addr, uint32_t reg) {
    if (!g_pgxp_active) return;
    PGXPValue* m = mem_shadow(addr);
    // The shadow is copied as it is, since the caller passes no word to validate it against.
    if (!m || !current(s_gte[reg & 31])) return;
    *m = s_gte[reg & 31];
    s_stats.swc2_stores++;
}

extern "C" int pgxp_load_precise_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z) {
    if (!s_enabled) return 0;
    const PGXPValue* m = mem_shadow(addr);
    if (!m || !current(*m) || m->value != packed || (m->flags & (kX | kY)) != (kX | kY)) return 0;
    if (x16) *x16 = m->x16;
    if (y16) *y16 = m->y16;
    const bool zv = (m->flags & kZ) != 0;
    if (z) *z = zv ? m->z : 0;
    // The return value speaks for the depth only: X and Y may have been filled in even when it is
    // 0.
    return zv && m->z != 0;
}

// ---- GPU side ----
extern "C" int pgxp_get_precise_vertex(uint32_t addr, uint32_t packet_word, int int_x, int int_y, int32_t* x16,
                                       int32_t* y16, int16_t* sz) {
    // Returns 2 for a position from the memory shadow, 1 for one from the geometry correction
    // lookup and 0 for the plain integers. Non-null outputs are filled in all three cases.
    s_stats.lookups++;
    int source = 0;
    int32_t px = 0, py = 0;
    uint16_t pz = 0;
    if (addr != 0xFFFFFFFFu && s_enabled) {
        const PGXPValue* m = mem_shadow(addr);
        if (m && current(*m) && (m->flags & (kX | kY))) {
            if ((m->flags & (kX | kY)) == (kX | kY) && m->value == packet_word) {
                px = m->x16;
                py = m->y16;
                pz = (m->flags & kZ) ? m->z : 0;
                source = 2;
            } else {
                // Counts shadows that had some precision but lacked a half or belonged to another
                // word. Plain words are not counted.
                s_stats.value_mismatch++;
            }
        }
    }
    // Tried after any miss above, even with PGXP disabled. It is keyed by the packet word alone
    // and yields no depth.
    if (!source && gte_geometry_correction_lookup(packet_word, &px, &py)) {
        pz = 0;
        source = 1;
    }
    if (source) {
        // The shift rounds down, so -0.5 has whole part -1. The whole parts must equal the
        // integers the GPU is about to use.
        if ((px >> 16) != int_x || (py >> 16) != int_y) {
            // With the whole parts equal, each difference is a fraction from 0 up to just under 1,
            // so no absolute value is needed. A tolerance of 0.5 accepts 320.5 and refuses 320.75.
            s_stats.trunc_reject++;
        } else if (s_tolerance >= 0.0f &&
                   ((float)(px - (int32_t)((uint32_t)int_x << 16)) / 65536.0f > s_tolerance ||
                    (float)(py - (int32_t)((uint32_t)int_y << 16)) / 65536.0f > s_tolerance)) {
            s_stats.tolerance_reject++;
        } else {
            if (source == 2) s_stats.dataflow_hit++;
            else s_stats.fallback_hit++;
            if (pz) s_stats.w_valid++;
            if (x16) *x16 = px;
            if (y16) *y16 = py;
            if (sz) *sz = (int16_t)pz;
            return source;
        }
    }
    // A candidate rejected above also ends here; the lookup does not go back to try the other
    // source.
    s_stats.native++;
    if (x16) *x16 = (int32_t)((uint32_t)int_x << 16);
    if (y16) *y16 = (int32_t)((uint32_t)int_y << 16);
    if (sz) *sz = 0;
    return 0;
}

// ---- tests and diagnostics ----
extern "C" void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t packed, int32_t x16, int32_t y16, uint16_t z,
                                       int valid) {
    if (index > 3) return;
    // A zero valid stores gen 0, which makes the entry stale whatever its contents.
    s_gte[12 + index] = PGXPValue{x16, y16, z, (uint16_t)(z ? kX | kY | kZ : kX | kY), packed, valid ? s_gen : 0};
}

extern "C" void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* packed, int32_t* x16, int32_t* y16, uint16_t* z,
                                      int* valid) {
    if (index > 3) return;
    const PGXPValue& s = s_gte[12 + index];
    if (packed) *packed = s.value;
    if (x16) *x16 = s.x16;
    if (y16) *y16 = s.y16;
    if (z) *z = s.z;
    // One precise half is enough here, whereas pgxp_get_gte_sxy_checked asks for both.
    if (valid) *valid = current(s) && (s.flags & (kX | kY)) != 0;
}

extern "C" uint32_t pgxp_test_generation(void) { return s_gen; }
// Setting 0xFFFFFFFF makes the next unsuppressed pgxp_invalidate_all take its wiping branch.
extern "C" void pgxp_test_set_generation(uint32_t gen) { s_gen = gen; }
extern "C" uint32_t pgxp_test_suppress_depth(void) { return s_suppress; }
extern "C" int pgxp_test_active(void) { return g_pgxp_active; }
