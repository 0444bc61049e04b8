// Analysis (code discovery, bodies, block leaders, jump tables) and C
// emission of the code generator.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brevian/common/psx_printable.h"
#include "brevian_codegen.h"
#include "codegen_ws.h"
#include "decode.h"
#include "overlay_prelude.h"

namespace Brevian::Codegen {

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    va_list ap, aq;
    va_start(ap, f);
    va_copy(aq, ap);
    const int n = std::vsnprintf(nullptr, 0, f, aq);
    va_end(aq);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), (size_t)n + 1, f, ap);
    va_end(ap);
    return s;
}

// The dispatcher's key of a guest address (psx_dispatch_normalize).
uint32_t normalize(const Layout& l, uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    uint32_t p = phys >= 0x800000u ? phys : (address & 0x1FFFFFu);
    if (p - l.kernel_rom_lo < l.kernel_len)
        p = l.kernel_ram_lo + (p - l.kernel_rom_lo);
    else if (p >= l.shell_ram_lo && p < l.shell_ram_hi)
        p = p - l.shell_ram_lo + l.shell_rom_lo;
    return p;
}

// Address comparison that ignores segments and RAM mirrors.
uint32_t fold(uint32_t a) {
    const uint32_t phys = a & 0x1FFFFFFFu;
    return phys < 0x800000u ? (phys & 0x1FFFFFu) : phys;
}

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kPlausibleLimit = 20000;
constexpr size_t kTableLimit = 4096;
// Candidates of an executable found by scanning (JAL words, pointers in data
// and code): a run of this many zero words on the way, or a straight run
// longer than kStraightLimit words, is not a function.
constexpr uint32_t kZeroRun = 4;
constexpr uint32_t kStraightLimit = 1024;
// How far after a call the words are checked for code the call can come back to.
constexpr uint32_t kReturnCheck = 64;
// A run of this many zero words reached as code is padding: real code has
// short runs of NOPs (load and GTE delays), not this.
constexpr uint32_t kPaddingRun = 64;
constexpr int kTableScanBack = 16;
// The longest loop (from its first word to its backward transfer) whose
// blocks take the known-state path: the inner loops where time goes, at a
// fraction of the code the path would add to every loop.
constexpr uint32_t kKnownLoopBytes = 256;
// The most times a body with such loops is written (the known states at
// its loops' leaders grow from round to round).
constexpr int kKnownRounds = 6;

// The load-delay state generated code follows along its known-state path
// (psx_z, psx_cyc_block_known): what the fields hold there, as far as the
// steps since the path's start tell, and what the CPU record holds of them.
// A block of a loop starts with what every way into it leaves known: no load
// armed, slot 0's credit 0, nothing known of ld_absorb or the current slot's
// register (only that its credit is 0), and, for a block the path's exits
// reach, whatever all of those exits leave known (its leader tests that the
// record holds those values). Each charge of that path is a constant; the
// fields it writes are known values, written to the record only where
// something can read them (a call, an exception, the end of the path) and
// only where the record does not hold them already. Where a charge would read
// something not known, the path ends for the block (ok false: the general
// form only).
constexpr int kFields = 37;        // read_absorb 0-32, then these:
constexpr int kWhichField = 33;    // read_absorb_which
constexpr int kFudgeField = 34;    // read_fudge
constexpr int kLdtField = 35;      // ld_which_t
constexpr int kLdaField = 36;      // ld_absorb
constexpr int kPendingLda = -2;    // a value: the record's ld_absorb, not yet copied
struct KnownState {
    bool ok = false;
    int ldt = 32;       // ld_which_t
    int lda = -1;       // ld_absorb, -1 not known
    int which = -1;     // read_absorb_which, -1 not known (its credit 0)
    int fudge = -1;     // read_fudge, -1 not known
    int ra[33] = {};    // read_absorb, -1 not known
    int mem[kFields] = {};  // what the record holds, -1 not known
    int get(int f) const {
        return f <= 32 ? ra[f] : f == kWhichField ? which : f == kFudgeField ? fudge : f == kLdtField ? ldt : lda;
    }
    int& field(int f) {
        return f <= 32 ? ra[f] : f == kWhichField ? which : f == kFudgeField ? fudge : f == kLdtField ? ldt : lda;
    }
    void held() {
        for (int f = 0; f < kFields; f++) mem[f] = get(f);
    }
    void enter() {
        ok = true;
        ldt = 32;
        lda = -1;
        which = -1;
        fudge = -1;
        for (int& v : ra) v = -1;
        ra[0] = 0;
        held();
    }
    void enter(const KnownState& c) {
        *this = c;
        ok = true;
        held();
    }
    // Whether a leader entered in this state passes psx_cyc_block_known's
    // load-delay tests.
    bool entry_holds() const { return ok && ldt == 32 && ra[0] == 0 && (which < 0 || ra[which] == 0); }
    // Whether every field c knows holds c's value here.
    bool refines(const KnownState& c) const {
        for (int f = 0; f < kFields; f++)
            if (c.get(f) >= 0 && get(f) != c.get(f)) return false;
        return true;
    }
    // What this state and o both leave known.
    void meet(const KnownState& o) {
        for (int f = 0; f < kFields; f++)
            if (get(f) != o.get(f)) field(f) = -1;
    }
    bool same(const KnownState& o) const {
        for (int f = 0; f < kFields; f++)
            if (get(f) != o.get(f)) return false;
        return ok == o.ok;
    }
    // The writes that make the record hold this state (ld_absorb last, as a
    // pending copy reads it), and the state then held.
    std::string sync() {
        std::string t;
        for (int f = 0; f < kFields; f++) {
            const int v = get(f);
            if (v == kPendingLda) {
                t += fmt(" PSX_ZA(%d, (uint8_t)cpu->ld_absorb)", f);
                field(f) = mem[f] = -1;
                continue;
            }
            if (v < 0 || mem[f] == v) continue;
            mem[f] = v;
            if (f <= 32) t += fmt(" PSX_ZA(%d, %d)", f, v);
            if (f == kWhichField) t += fmt(" cpu->read_absorb_which = %d;", v);
            if (f == kFudgeField) t += fmt(" cpu->read_fudge = %d;", v);
            if (f == kLdtField) t += fmt(" cpu->ld_which_t = %d;", v);
            if (f == kLdaField) t += fmt(" cpu->ld_absorb = %d;", v);
        }
        return t;
    }
};

// The charges of psx_cyc.h on a KnownState, adding their cycles to cycles;
// false when one reads what is not known (the state is then of no use).
bool known_base(KnownState& z, uint32_t& cycles) {
    if (z.which < 0) {
        cycles++;
        return true;
    }
    int& a = z.ra[z.which];
    if (a < 0) return false;
    if (a > 0)
        a--;
    else
        cycles++;
    return true;
}
void known_deps(KnownState& z, uint32_t mask) {
    for (int r = 1; r < 32; r++)
        if ((mask >> r & 1) && z.ra[r] != 0) z.ra[r] = 0;
}
bool known_retire(KnownState& z, int t) {
    const int v = z.lda >= 0 ? z.lda : kPendingLda;
    if (t == 32) {
        z.ra[32] = v;
        z.fudge = 32;
        return true;
    }
    // A load retiring into a register: the slot's credit becomes ld_absorb
    // and the current slot takes the register's bits.
    if (z.which < 0 && (t != 0 || z.lda != 0)) return false;
    z.ra[t] = v;
    z.fudge = t;
    if (z.which >= 0) z.which |= t;
    z.ldt = 32;
    return true;
}
bool known_step(KnownState& z, uint32_t mask, uint32_t& cycles) {
    if (!known_base(z, cycles)) return false;
    known_deps(z, mask);
    return known_retire(z, z.ldt);
}
// psx_cyc__ram_load_timing.
bool known_load(KnownState& z, int rt, uint32_t mask, uint32_t& cycles) {
    if (!known_base(z, cycles)) return false;
    known_deps(z, mask);
    const int t = rt == z.ldt ? 0 : z.ldt;
    if (!known_retire(z, t)) return false;
    if (z.which >= 0 && z.ra[z.which] != 0) z.ra[z.which] = 0;
    z.which = 0;
    cycles += 5 + ((t >> 4) & 2);
    z.lda = 5;
    z.ldt = rt;
    return true;
}

class Generator {
public:
    Generator(const Input& in, const std::string& prefix, Output& out) : in_(in), p_(prefix), out_(out) {}
    bool run(std::string& err);

private:
    // ---- image --------------------------------------------------------------
    uint32_t nwords() const { return (uint32_t)(in_.bytes.size() / 4); }
    uint32_t word(uint32_t off) const {
        const uint8_t* b = &in_.bytes[off];
        return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
    }
    const Region* region_of(uint32_t off) const {
        for (const Region& r : in_.regions)
            if (off >= r.off_lo && off < r.off_hi) return &r;
        return nullptr;
    }
    uint32_t img(uint32_t off) const { return in_.image_base + off; }
    uint32_t run_of(uint32_t off) const {
        const Region* r = region_of(off);
        return r ? r->run_lo + (off - r->off_lo) : img(off);
    }
    uint32_t key_of(uint32_t off) const {
        const Region* r = region_of(off);
        return r ? r->key_lo + (off - r->off_lo) : normalize(in_.layout, img(off));
    }
    // The image offset a run address executes, or kNone.
    uint32_t off_of_run(uint32_t run) const {
        if (run & 3) return kNone;
        const uint32_t f = fold(run);
        for (const Region& r : in_.regions) {
            const uint32_t d = f - fold(r.run_lo);
            if (d < r.off_hi - r.off_lo) return r.off_lo + d;
        }
        return kNone;
    }
    // Offset of the next instruction within the same region, or kNone.
    uint32_t next_in_region(uint32_t off) const {
        const Region* r = region_of(off);
        return r && off + 4 < r->off_hi ? off + 4 : kNone;
    }
    uint32_t branch_target(uint32_t off, const Insn& i) const { return run_of(off) + 4 + (i.simm << 2); }
    uint32_t jump_target(uint32_t off, const Insn& i) const {
        return ((run_of(off) + 4) & 0xF0000000u) | ((i.word & 0x3FFFFFFu) << 2);
    }

    // ---- discovery ------------------------------------------------------------
    bool reach(std::string& err);
    void push(uint32_t off, uint32_t from) { work_.push_back({off, from}); }
    bool push_target(uint32_t run, uint32_t from_off, bool entry, std::string& err);
    // scanned: an executable's candidate found by scanning, held to the
    // rules against data (zero runs, long straight runs); a learned seed
    // (code the program ran) only has to decode.
    bool plausible(uint32_t off, bool scanned = false) const;
    bool candidate_ok(uint32_t off, bool scanned = true) const;
    bool returns_to(uint32_t off) const;    // the words after a call can be code it comes back to
    bool unconditional(const Insn& i) const {
        return (i.op == Op::BEQ && i.rs == i.rt) || ((i.op == Op::BGEZ || i.op == Op::BLEZ) && i.rs == 0);
    }
    // An executable's address run directly (not through a RAM mirror) inside the image, or kNone.
    uint32_t direct_off(uint32_t run) const {
        const uint32_t phys = run & 0x1FFFFFFFu;
        if (phys >= 0x200000u && phys < 0x800000u) return kNone;
        const uint32_t off = off_of_run(run);
        return off != kNone && off + 4 <= in_.bytes.size() ? off : kNone;
    }
    void note(NoteKind kind, uint32_t off_or_addr, bool is_off, uint32_t from_off, std::string text);
    // A scanned or learned candidate entry: a leader when it lies in known
    // code, else an entry when it decodes as a function. Returns 1 when it was
    // taken as a new entry, 0 when already known, -1 when dropped.
    int take_candidate(uint32_t off, bool scanned = true);
    bool scan_pointers(bool data, bool& changed, std::string& err);
    // Resolves the jump tables of the register jumps reached since the last
    // call (new_jrs_), and reaches their targets, until none is left.
    bool settle_tables(std::string& err);
    void compute_bodies();
    uint32_t body_end(uint32_t entry) const;
    uint32_t body_of(uint32_t off) const;  // entry offset of the body holding off, or kNone
    bool resolve_jump_tables(bool& changed, std::string& err);
    // 0: no table jump; 1: a table whose bound check was found (targets
    // filled); 2: a table jump without a bound check (targets filled as far
    // as the words point into the body).
    int find_table(uint32_t jr_off, uint32_t entry, std::vector<uint32_t>& targets) const;

    // ---- emission ----------------------------------------------------------------
    bool emit_units(std::string& err);
    void emit_body(uint32_t entry);
    void emit_body_text(uint32_t entry, uint32_t end, const std::vector<uint32_t>& conts,
                        const std::vector<uint32_t>& branches, bool entry_targeted);
    uint32_t emit_at(uint32_t entry, uint32_t end, uint32_t off, bool first, const std::string& post, bool& live);
    void emit_effect(uint32_t off, const Insn& i, const std::string& dst_override);
    void emit_slot(uint32_t entry, uint32_t end, uint32_t slot_off);
    bool emit_run(uint32_t end, uint32_t& off, bool first, bool& live);
    void emit_exit(uint32_t entry, const std::string& target, bool restore = false);
    void emit_goto_or_exit(uint32_t entry, uint32_t end, uint32_t target_run, bool checked = false);
    bool is_leader(uint32_t off) const { return leaders_.count(off) != 0; }
    // The interrupt check after a flush: inline in the normal form (its
    // quiet case takes no call), the library's own entry in an overlay.
    const char* check() const { return in_.overlay ? "psx_check_interrupts_at" : "psx_check_interrupts_inline"; }
    // One instruction's step. The normal form hands the block's clock state
    // (psx_cf, read at the leader) to the step, and leaves out the retirement
    // of a load when the previous step of the block armed none.
    std::string step_call(uint32_t fm, uint32_t rm) const {
        if (in_.overlay) return fmt("psx_cyc_step(cpu, PSX_RM(0x%Xu, 0x%Xu))", fm, rm);
        return fmt("%s(0x%Xu, 0x%Xu)", prev_nl_ ? "PSX_STEP_NL" : "PSX_STEP", fm, rm);
    }
    // The per-function verifier's hook at an exit of the body at entry.
    std::string lsf_exit(uint32_t entry) const {
        if (in_.overlay) return fmt("if (__builtin_expect(g_lsf_window_on, 0)) ls_func_exit(0x%08Xu, cpu, 1);", run_of(entry));
        return fmt("PSX_LSF_EXIT(0x%08Xu);", run_of(entry));
    }
    // An access's alignment test (the address error, and the body returns),
    // after the way off the known-state path (trap) when there is one.
    std::string align_test(uint32_t mask, uint32_t pc, const std::string& trap) const {
        if (!in_.overlay && trap.empty()) return fmt("        PSX_ALIGN(%uu, 0x%08Xu);", mask, pc);
        return fmt("        if (psx_addr & %uu) {%s\n            psx_unaligned_access(cpu, psx_addr, 0x%08Xu);\n"
                   "            return;\n        }",
                   mask, trap.c_str(), pc);
    }
    std::string load_call(const char* fn, const char* addr, uint32_t rt, uint32_t fm, uint32_t rm) const {
        if (in_.overlay || !std::strcmp(fn, "byte"))
            return fmt("psx_cyc_load_%s(cpu, %s, %u, PSX_RM(0x%Xu, 0x%Xu))", fn, addr, rt, fm, rm);
        return fmt("psx_cyc_load_%s_in(cpu, %s, %u, PSX_RM(0x%Xu, 0x%Xu), psx_cf)", fn, addr, rt, fm, rm);
    }
    bool fall_fetch_known(uint32_t off) const;
    // ---- widescreen sites (normal form) ----
    bool ws_site(uint32_t pc) const { return !in_.overlay && !in_.ws_sites.empty() && in_.ws_sites.count(pc) != 0; }
    // The instructions whose result the interpreter lets the ALU site hook
    // replace.
    bool ws_alu_site(uint32_t pc, const Insn& i) const {
        switch (i.op) {
        case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::OR: case Op::SLT: case Op::SLTU: case Op::ADDI:
        case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ORI: case Op::LUI:
            return ws_site(pc);
        default:
            return false;
        }
    }
    // A destination written unless the hook wrote it (r0: the hook still
    // runs, its value is dropped).
    void emit_ws_set(uint32_t pc, uint32_t word, uint32_t reg, const std::string& v) {
        if (reg)
            line(fmt("    if (!(%s)) %s = %s;", ws_alu_taken(pc, word, "&" + R(reg)).c_str(), R(reg).c_str(), v.c_str()));
        else
            line("    {\n        uint32_t psx_ws_d;\n        (void)(" + ws_alu_taken(pc, word, "&psx_ws_d") + ");\n    }");
    }
    // ---- the known-state path (normal form) ----
    bool zon() const { return !in_.overlay && zf_.ok && zr_.ok; }
    void zoff() { zf_.ok = zr_.ok = false; }
    // Text of the two mask forms: once when they agree.
    static std::string forms(const std::string& f, const std::string& r) {
        return f == r ? f : "\n#if PSX_REG_MASK_READ\n       " + r + "\n#else\n       " + f + "\n#endif\n   ";
    }
    // The writes that make the record hold what the path knows: the clock
    // state (clock) and the load-delay fields, guarded by psx_z. commit: the
    // path goes on after them with the fields held; else (a way off the path,
    // leave: with psx_z cleared) the states stay as they were.
    std::string zwrite(bool commit, bool clock, bool leave) {
        KnownState f = zf_, r = zr_;
        const std::string a = f.sync(), b = r.sync();
        if (commit) {
            zf_ = f;
            zr_ = r;
        }
        if (a.empty() && b.empty() && !clock) return "";
        auto one = [&](const std::string& t) {
            if (clock) return std::string(leave ? "PSX_Z_OFF(" : "PSX_Z_OUT(") + t + ")";
            return "if (psx_z) {" + t + " }";
        };
        return forms(one(a), one(b));
    }
    // Applies a charge to the states of both mask forms: the text of its
    // known-state branch and of the way off the path before it (leave), or
    // false (and the path ended) when either state cannot follow it.
    template <class F>
    bool known_charge(F f, std::string& text, std::string* leave = nullptr) {
        if (!zon()) return false;
        if (leave) *leave = zwrite(false, true, true);
        uint32_t cf = 0, cr = 0;
        if (!f(zf_, true, cf) || !f(zr_, false, cr)) {
            zf_.ok = zr_.ok = true;  // the writes of the state before the charge
            zend();
            return false;
        }
        text = forms(cf ? fmt(" psx_zs.b += %uu;", cf) : "", cr ? fmt(" psx_zs.b += %uu;", cr) : "");
        return true;
    }
    void emit_step(const std::string& call, uint32_t fm, uint32_t rm) {
        std::string t;
        if (known_charge([&](KnownState& z, bool f, uint32_t& c) { return known_step(z, f ? fm : rm, c); }, t))
            line("    if (psx_z) {" + t + " } else " + call + ";");
        else
            line("    " + call + ";");
    }
    void emit_step(uint32_t fm, uint32_t rm) { emit_step(step_call(fm, rm), fm, rm); }
    // The fetch of a line a block enters: on the known-state path a hit is
    // the tag test alone, and a miss ends the path.
    void emit_fetch(uint32_t run) {
        if (zon())
            line(fmt("    if (!(psx_z && psx_cyc_known_hit(0x%08Xu))) {\n        %s\n        psx_icache_fetch_inline(cpu, "
                     "0x%08Xu);\n    }",
                     run, zwrite(false, true, true).c_str(), run));
        else
            line(fmt("    psx_icache_fetch_inline(cpu, 0x%08Xu);", run));
    }
    // A word or half load into var: on the known-state path from RAM its
    // timing is the state's constants, else the general load (which ends
    // the path).
    void emit_load(const char* fn, const char* addr, uint32_t rt, uint32_t fm, uint32_t rm, const std::string& var,
                   const char* indent) {
        const std::string call = load_call(fn, addr, rt, fm, rm);
        std::string t, leave;
        if (std::strcmp(fn, "byte") != 0 &&
            known_charge([&](KnownState& z, bool f, uint32_t& c) { return known_load(z, (int)rt, f ? fm : rm, c); }, t,
                         &leave)) {
            line(fmt("%sif (psx_z && psx_cyc_fast_ram(%s)) {%s %s = psx_cyc_ram_%s(%s); } else {\n"
                     "%s    %s\n%s    %s = %s;\n%s}",
                     indent, addr, t.c_str(), var.c_str(), fn, addr, indent, leave.c_str(), indent, var.c_str(),
                     call.c_str(), indent));
        } else {
            line(fmt("%s%s = %s;", indent, var.c_str(), call.c_str()));
        }
    }
    // Where the known-state path ends before something that can read the
    // state (a call, an exception, an exit): its writes, then the general
    // form only.
    void zend() {
        if (!zon()) return;
        line("    " + zwrite(true, true, true));
        zoff();
    }
    // Leaders of this body the path's exits go to: the leaders of its loops
    // that their transfers reach, each entered in its known state (zentry_).
    bool zloop(uint32_t to) const { return to != kNone && zin_.count(to) != 0; }
    const KnownState& zentry(uint32_t to, bool field) const {
        static const KnownState entered = [] {
            KnownState z;
            z.enter();
            return z;
        }();
        auto it = zentry_.find(to);
        return it == zentry_.end() ? entered : (field ? it->second.first : it->second.second);
    }
    // The leader's test that the record holds what c knows beyond what
    // psx_cyc_block_known tests (slot 0's credit, no load armed).
    static std::string state_test(const KnownState& c) {
        uint64_t want[5] = {}, mask[5] = {};
        bool any = false;
        for (int f = 1; f < kFields; f++) {
            const int v = c.get(f);
            if (v < 0 || f == kLdtField) continue;
            any = true;
            const int at = f == kLdaField ? 36 : f;
            for (int k = 0; k < (f == kLdaField ? 4 : 1); k++) {
                const int byte = at + k;
                want[byte / 8] |= (uint64_t)(((uint32_t)v >> (8 * k)) & 0xFFu) << (8 * (byte % 8));
                mask[byte / 8] |= (uint64_t)0xFFu << (8 * (byte % 8));
            }
        }
        if (!any) return "";
        std::string t;
        for (const uint64_t* v : {want, mask})
            for (int i = 0; i < 5; i++) t += v[i] ? fmt(", 0x%llX", (unsigned long long)v[i]) : std::string(", 0");
        return " && PSX_CYC_STATE_IS(cpu" + t + ")";
    }
    // The exits of the known-state path from the end of a block to each
    // target (a leader of this body, the taken or the fall-through side of a
    // branch named by taken, or the only one), then the path's writes before
    // the exit's own flush. The path ends there.
    void emit_known_exits(const std::vector<std::pair<uint32_t, std::string>>& targets) {
        if (!zon()) return;
        KnownState f = zf_, r = zr_;
        const std::string fields = forms(f.sync(), r.sync());
        std::string t = "    if (psx_z) {\n";
        for (const auto& [to, cond] : targets) {
            if (!zloop(to) || !f.entry_holds() || !r.entry_holds()) continue;
            // What the exits leave known, for the leader's entry.
            auto& ex = zexit_[to];
            if (!ex.first.ok) {
                ex = {f, r};
            } else {
                ex.first.meet(f);
                ex.second.meet(r);
            }
            if (!f.refines(zentry(to, true)) || !r.refines(zentry(to, false))) continue;
            t += fmt("        if (%sPSX_Z_EXIT(0x%08Xu, 0x%08Xu)) {%s goto psx_zin_%08X; }\n",
                     cond.empty() ? "" : (cond + " && ").c_str(), key_of(to), run_of(to), fields.c_str(), img(to));
        }
        line(t + "        psx_gen_z_store(&psx_zs);" + fields + "\n    }");
        zoff();
    }
    bool in_body_leader(uint32_t entry, uint32_t end, uint32_t to) const {
        return to != kNone && to >= entry && to < end && code_[to / 4] && is_leader(to);
    }
    std::string fname(uint32_t body_entry) const {
        if (in_.overlay) return fmt("func_%08X", 0x80000000u | (run_of(body_entry) & 0x1FFFFFFFu));
        return fmt("PSXG(func_%08X)", key_of(body_entry));
    }
    bool emit_overlay_unit(std::string& err);
    // A register's value. Register 0 reads as 0 in the normal form: nothing
    // writes it but the interpreter, which writes 0 after every instruction.
    std::string R(uint32_t r) const { return r ? fmt("cpu->gpr[%u]", r) : in_.overlay ? "cpu->gpr[0]" : "0u"; }
    void line(const std::string& s) { s_ += s; s_ += '\n'; }

    const Input& in_;
    std::string p_;
    Output& out_;

    std::vector<uint8_t> code_;  // per word: 1 reached as an instruction
    std::vector<uint8_t> slot_;  // per word: translated as a delay slot
    std::vector<uint8_t> bad_;   // per word: reached, not decodable (no strict)
    std::vector<uint32_t> from_; // per word: image address it was first reached from
    std::deque<std::pair<uint32_t, uint32_t>> work_;
    std::set<uint32_t> entries_;                       // body entry offsets
    std::set<uint32_t> leaders_;                       // block leader offsets
    std::set<uint32_t> fall_leaders_;                  // after branches, return points
    std::map<uint32_t, std::set<uint32_t>> edges_;     // target offset -> offsets transferring there
    std::map<uint32_t, std::vector<uint32_t>> tables_; // JR offset -> target offsets
    std::set<uint32_t> table_tried_;
    std::map<uint32_t, uint32_t> unknown_;             // key -> run address without code
    std::set<uint32_t> bad_slot_warned_;
    std::set<uint32_t> extra_leaders_;                 // pointer targets and learned seeds in known code
    std::set<std::pair<int, uint32_t>> noted_;         // (kind, address) already in the report
    std::vector<uint8_t> lui_scanned_;                 // per word: its LUI was looked at
    std::vector<uint32_t> new_jrs_;                    // JRs reached and not yet looked at for a table
    mutable std::vector<uint32_t> visit_;              // per word: epoch of the last plausibility walk
    mutable std::vector<uint32_t> straight_;           // per word: valid non-transfer words from it on
    mutable uint32_t epoch_ = 0;
    bool in_run_ = false;  // emitting a folded run: its steps are already charged
    bool prev_nl_ = false;  // the block's previous instruction was charged by a step that armed no load
    bool step_done_ = false;  // the next emit_at's fetch and step were charged by a run
    bool slot_done_ = false;  // the next emit_slot's fetch and step were charged by a run
    uint32_t cur_entry_ = 0;  // entry of the body being emitted
    KnownState zf_, zr_;      // the known-state path's state, per mask form (field, read)
    std::vector<std::pair<uint32_t, uint32_t>> loops_;  // the body's loops: [first, last] offsets
    std::set<uint32_t> zin_;                             // leaders the known-state path's exits reach
    // The known state each of those leaders is entered in, and what the
    // exits emitted so far leave known there (per mask form: field, read).
    std::map<uint32_t, std::pair<KnownState, KnownState>> zentry_, zexit_;
    bool looped(uint32_t off) const {
        for (const auto& [lo, hi] : loops_)
            if (off >= lo && off <= hi) return true;
        return false;
    }
    std::vector<uint32_t> body_entries_;               // sorted
    std::string s_;                                    // the unit being written
};

void Generator::note(NoteKind kind, uint32_t at, bool is_off, uint32_t from_off, std::string text) {
    const uint32_t address = is_off ? img(at) : at;
    if (!noted_.insert({(int)kind, address}).second) return;
    Note n;
    n.kind = kind;
    n.address = address;
    n.from = from_off == kNone ? 0 : img(from_off);
    n.text = std::move(text);
    out_.notes.push_back(std::move(n));
}

bool Generator::push_target(uint32_t run, uint32_t from_off, bool entry, std::string& err) {
    const uint32_t off = off_of_run(run);
    if (off == kNone || off + 4 > in_.bytes.size()) {
        if (in_.exe) {
            // Another program's code (an overlay, the BIOS) or nothing: the
            // dispatcher finds what runs there.
            note(NoteKind::OutsideImage, run, false, from_off,
                 fmt("0x%08X: the transfer at 0x%08X leaves the image; the runtime runs (or interprets) what is there",
                     run, img(from_off)));
            return true;
        }
        if (in_.strict) {
            err = fmt("0x%08X: transfer target 0x%08X lies outside the image", img(from_off), run);
            return false;
        }
        const uint32_t key = normalize(in_.layout, run);
        if (!unknown_.count(key)) {
            unknown_[key] = run;
            out_.warnings.push_back(
                fmt("0x%08X: transfer target 0x%08X lies outside the image (unknown-target stub)", img(from_off), run));
        }
        return true;
    }
    if (entry) entries_.insert(off);
    edges_[off].insert(from_off);
    push(off, from_off);
    return true;
}

bool Generator::reach(std::string& err) {
    while (!work_.empty()) {
        const auto [off, from] = work_.front();
        work_.pop_front();
        const uint32_t wi = off / 4;
        if (code_[wi] || bad_[wi]) continue;
        const Insn i = decode(word(off));
        if (!i.valid()) {
            if (in_.exe) {
                // What the interpreter does with the word is what the program
                // gets: the generated code leaves to the runtime there.
                bad_[wi] = 1;
                const Insn fi = from != kNone ? decode(word(from)) : Insn{};
                uint32_t target = kNone;
                if (fi.op == Op::J || fi.op == Op::JAL)
                    target = off_of_run(jump_target(from, fi));
                else if (fi.is_cond_branch())
                    target = off_of_run(branch_target(from, fi));
                if (from != kNone && target == off)
                    note(NoteKind::BranchIntoData, off, true, from,
                         fmt("0x%08X: the branch at 0x%08X goes into data (0x%08X is not an R3000A instruction); the "
                             "runtime interprets there if the program goes there",
                             img(off), img(from), i.word));
                else if (is_trap_word(i.word)) {
                    // Code goes on after a trap word: a handler that passes
                    // over it returns to the next word.
                    note(NoteKind::NotInstruction, off, true, from,
                         fmt("0x%08X: 0x%08X is not an R3000A instruction (reached from 0x%08X); the runtime "
                             "interprets there (the console's reserved-instruction exception), and the code after "
                             "it is generated",
                             img(off), i.word, from == kNone ? img(off) : img(from)));
                    const uint32_t n = next_in_region(off);
                    if (n != kNone) {
                        fall_leaders_.insert(n);
                        push(n, off);
                    }
                } else
                    note(NoteKind::NotInstruction, off, true, from,
                         fmt("0x%08X: 0x%08X is not an R3000A instruction (reached from 0x%08X); the runtime "
                             "interprets there, as the console takes the word (a reserved one raises the "
                             "reserved-instruction exception), if the program goes there",
                             img(off), i.word, from == kNone ? img(off) : img(from)));
                continue;
            }
            if (in_.strict) {
                err = fmt("0x%08X: 0x%08X is not an R3000A instruction (reached from 0x%08X)", img(off), i.word,
                          from == kNone ? img(off) : img(from));
                return false;
            }
            bad_[wi] = 1;
            const uint32_t key = key_of(off);
            unknown_[key] = run_of(off);
            out_.warnings.push_back(
                fmt("0x%08X: 0x%08X is not an R3000A instruction (unknown-target stub)", img(off), i.word));
            continue;
        }
        if (in_.exe && i.word == 0 && (off == 0 || word(off - 4) != 0 || from != off - 4)) {
            // The first zero word of a run on this path: a long run is padding.
            uint32_t n = 0;
            for (uint32_t o = off; o != kNone && n < kPaddingRun && word(o) == 0; o = next_in_region(o)) n++;
            if (n >= kPaddingRun) {
                bad_[wi] = 1;
                note(NoteKind::ZeroPadding, off, true, from,
                     fmt("0x%08X: a run of %u or more zero words (padding, not code) reached from 0x%08X; the "
                         "runtime interprets there if the program goes there",
                         img(off), kPaddingRun, from == kNone ? img(off) : img(from)));
                continue;
            }
        }
        if ((in_.exe || in_.overlay) && i.is_transfer()) {
            // A transfer the generated form cannot hold (its delay slot is no
            // instruction, another transfer or outside the image) is left to
            // the interpreter, which takes the slot as the console does (a
            // reserved word there raises its exception with BD set).
            const uint32_t slot = next_in_region(off);
            const Insn si = slot == kNone ? Insn{} : decode(word(slot));
            if (slot == kNone || !si.valid() || si.is_transfer()) {
                bad_[wi] = 1;
                const char* why = slot == kNone   ? "lies outside the image"
                                  : !si.valid() ? "is not an R3000A instruction"
                                                : "holds another transfer";
                if (in_.exe) {
                    note(NoteKind::BadDelaySlot, off, true, from,
                         fmt("0x%08X: the delay slot of this transfer %s; the runtime interprets there if the "
                             "program goes there",
                             img(off), why));
                } else {
                    unknown_[key_of(off)] = run_of(off);
                    out_.warnings.push_back(
                        fmt("0x%08X: the delay slot of this transfer %s (unknown-target stub)", img(off), why));
                }
                continue;
            }
        }
        code_[wi] = 1;
        from_[wi] = from == kNone ? img(off) : img(from);
        if (i.op == Op::JR) new_jrs_.push_back(off);
        if (i.op == Op::BREAK) continue;
        if (!i.is_transfer()) {
            const uint32_t n = next_in_region(off);
            if (n != kNone) push(n, off);
            continue;
        }
        const uint32_t slot = next_in_region(off);
        if (slot == kNone) {
            err = fmt("0x%08X: the delay slot of this transfer lies outside the code", img(off));
            return false;
        }
        const Insn si = decode(word(slot));
        slot_[slot / 4] = 1;
        if (!si.valid() || si.is_transfer()) {
            if (in_.strict) {
                if (!si.valid())
                    err = fmt("0x%08X: 0x%08X is not an R3000A instruction (reached from 0x%08X)", img(slot), si.word,
                              img(off));
                else
                    err = fmt("0x%08X: a transfer in the delay slot of 0x%08X", img(slot), img(off));
                return false;
            }
            if (bad_slot_warned_.insert(slot).second)
                out_.warnings.push_back(fmt("0x%08X: delay slot of 0x%08X is translated as a no-op", img(slot), img(off)));
        }
        const uint32_t after = next_in_region(slot);
        // The way on after a call: in an executable only when the words
        // there can be code the call comes back to.
        auto call_returns = [&]() {
            if (after == kNone || !in_.exe || returns_to(after)) return after != kNone;
            note(NoteKind::NoReturn, after, true, off,
                 fmt("0x%08X: the call at 0x%08X does not come back here (the words after it are not code); the "
                     "runtime interprets there if it ever returns",
                     img(after), img(off)));
            return false;
        };
        switch (i.op) {
        case Op::J:
            if (!push_target(jump_target(off, i), off, false, err)) return false;
            break;
        case Op::JAL:
            if (!push_target(jump_target(off, i), off, true, err)) return false;
            if (call_returns()) {
                fall_leaders_.insert(after);
                push(after, off);
            }
            break;
        case Op::JALR:
            if (call_returns()) {
                fall_leaders_.insert(after);
                push(after, off);
            }
            break;
        case Op::JR:
            break;
        default:  // conditional branches
            if (!push_target(branch_target(off, i), off, false, err)) return false;
            // An always-taken branch (B, BEQ r, r) has no way on; a BGEZAL
            // zero (BAL) comes back after its delay slot like a call.
            if (i.op == Op::BGEZAL && i.rs == 0) {
                if (!call_returns()) break;
            } else if ((in_.exe && unconditional(i)) || after == kNone) {
                break;
            }
            fall_leaders_.insert(after);
            push(after, off);
            break;
        }
    }
    return true;
}

// Whether code starting at off decodes cleanly as far as it flows (bounded);
// used for entries found by scanning rather than by flow.
bool Generator::plausible(uint32_t start, bool scanned) const {
    if (visit_.size() != nwords()) visit_.assign(nwords(), 0);
    if (++epoch_ == 0) {
        std::fill(visit_.begin(), visit_.end(), 0);
        epoch_ = 1;
    }
    const bool exe = in_.exe, rules = in_.exe && scanned;
    if (rules && straight_.size() != nwords()) {
        // Once per image: where a walk would go straight for too long, it
        // fails at once (data such as a table of pointers decodes as loads).
        straight_.assign(nwords() + 1, 0);
        for (uint32_t k = nwords(); k-- > 0;) {
            const Insn i = decode(word(k * 4));
            const bool on = i.valid() && !i.is_transfer() && i.op != Op::BREAK && next_in_region(k * 4) != kNone;
            straight_[k] = on ? std::min<uint32_t>(straight_[k + 1] + 1, kStraightLimit) : 0;
        }
        straight_.resize(nwords());
    }
    size_t seen = 0;
    // Walk entries: the offset and the zero words and straight-line words
    // before it on its path.
    struct W {
        uint32_t off, zeros, straight;
    };
    std::vector<W> stack{{start, 0, 0}};
    while (!stack.empty()) {
        const W w = stack.back();
        stack.pop_back();
        const uint32_t off = w.off;
        if (off == kNone || code_[off / 4] || visit_[off / 4] == epoch_) continue;
        if (rules && w.straight == 0 && straight_[off / 4] >= kStraightLimit) return false;
        visit_[off / 4] = epoch_;
        if (++seen > kPlausibleLimit) return true;
        const uint32_t raw = word(off);
        const uint32_t zeros = raw == 0 ? w.zeros + 1 : 0;
        if (rules && (zeros >= kZeroRun || w.straight >= kStraightLimit)) return false;
        const Insn i = decode(raw);
        if (!i.valid() && !(exe && is_trap_word(raw))) return false;
        if (i.op == Op::BREAK) continue;
        if (!i.is_transfer()) {
            const uint32_t n = next_in_region(off);
            if (exe && n == kNone) return false;  // runs off the end of the image
            stack.push_back({n, zeros, w.straight + 1});
            continue;
        }
        const uint32_t slot = next_in_region(off);
        if (slot == kNone) return false;
        const Insn si = decode(word(slot));
        if (!si.valid() || si.is_transfer()) return false;
        const uint32_t after = next_in_region(slot);
        uint32_t t = kNone;
        if (i.op == Op::J || i.op == Op::JAL)
            t = jump_target(off, i);
        else if (i.is_cond_branch())
            t = branch_target(off, i);
        if (t != kNone) {
            const uint32_t to = exe ? direct_off(t) : off_of_run(t);
            if (to == kNone) {
                // A call may go to code outside the image (RAM only).
                if (!(exe && i.op == Op::JAL && (t & 0x1FFFFFFFu) < 0x200000u)) return false;
            } else {
                stack.push_back({to, 0, 0});
            }
        }
        if (i.op != Op::J && i.op != Op::JR && !(exe && unconditional(i))) {
            if (exe && after == kNone) return false;
            stack.push_back({after, 0, 0});
        }
    }
    return true;
}

bool Generator::candidate_ok(uint32_t off, bool scanned) const {
    if (off == kNone || off + 4 > in_.bytes.size()) return false;
    if (in_.exe && scanned && word(off) == 0) return false;  // a function does not start with padding
    return plausible(off, scanned);
}

// The words after a call can be code it comes back to: straight on from off
// they decode, without a run of zero words, up to the first transfer (with a
// valid delay slot) or known code.
bool Generator::returns_to(uint32_t off) const {
    uint32_t zeros = 0;
    for (uint32_t k = 0; k < kReturnCheck; k++) {
        if (off == kNone) return false;
        if (code_[off / 4]) return true;
        const uint32_t raw = word(off);
        zeros = raw == 0 ? zeros + 1 : 0;
        if (zeros >= kZeroRun) return false;
        const Insn i = decode(raw);
        if (!i.valid() && !(in_.exe && is_trap_word(raw))) return false;
        if (i.op == Op::BREAK) return true;
        if (i.is_transfer()) {
            const uint32_t slot = next_in_region(off);
            if (slot == kNone) return false;
            const Insn si = decode(word(slot));
            return si.valid() && !si.is_transfer();
        }
        off = next_in_region(off);
    }
    return true;
}

int Generator::take_candidate(uint32_t off, bool scanned) {
    if (entries_.count(off)) return 0;
    if (code_[off / 4]) {
        extra_leaders_.insert(off);
        return 0;
    }
    if (bad_[off / 4] || !candidate_ok(off, scanned)) return -1;
    entries_.insert(off);
    push(off, kNone);
    return 1;
}

// Pointers to functions: the words of the data (data) or the LUI/ADDIU and
// LUI/ORI pairs of the code reached so far (not data) that hold the address
// of a word inside the image. Each is a leader when it lies in known code and
// an entry when the code there decodes as a function; anything else is data.
bool Generator::scan_pointers(bool data, bool& changed, std::string& err) {
    auto take = [&](uint32_t value, uint32_t& counter) -> bool {
        if ((value >> 28) != 8u) return true;  // functions are called in KSEG0
        const uint32_t to = direct_off(value);
        if (to == kNone) return true;
        const int r = take_candidate(to);
        if (r > 0) {
            counter++;
            changed = true;
            if (!reach(err)) return false;
        } else if (r < 0) {
            out_.found.dropped++;
        }
        return true;
    };
    if (data) {
        // Every word: an instruction word never looks like such a pointer
        // (it would be LB zero/at, imm(zero)), and data that discovery took
        // for code must not hide the pointers it holds. The targets are
        // taken in address order, each with the jump tables of the code it
        // reaches, so that a switch's case labels in a jump table (data
        // too) are labels of the function taken before them, not entries.
        std::vector<uint32_t> cands;
        for (uint32_t wi = 0; wi < nwords(); wi++) {
            const uint32_t v = word(wi * 4);
            if ((v & 3) == 0 && (v >> 28) == 8u && direct_off(v) != kNone) cands.push_back(v);
        }
        std::sort(cands.begin(), cands.end(), [this](uint32_t a, uint32_t b) { return direct_off(a) < direct_off(b); });
        cands.erase(std::unique(cands.begin(), cands.end(),
                                [this](uint32_t a, uint32_t b) { return direct_off(a) == direct_off(b); }),
                    cands.end());
        for (uint32_t v : cands) {
            if (!take(v, out_.found.data_pointers)) return false;
            if (!new_jrs_.empty() && !settle_tables(err)) return false;
        }
        return true;
    }
    if (lui_scanned_.size() != nwords()) lui_scanned_.assign(nwords(), 0);
    for (uint32_t wi = 0; wi < nwords(); wi++) {
        if (!code_[wi] || lui_scanned_[wi]) continue;
        lui_scanned_[wi] = 1;
        const Insn l = decode(word(wi * 4));
        if (l.op != Op::LUI || l.rt == 0) continue;
        // The pair's second half within a few instructions of the same
        // straight line (the delay slot of a transfer included).
        uint32_t off = wi * 4;
        bool was_transfer = false;
        for (int n = 0; n < 8 && !was_transfer; n++) {
            was_transfer = decode(word(off)).is_transfer() && off != wi * 4;
            off = next_in_region(off);
            if (off == kNone || (!code_[off / 4] && !slot_[off / 4])) break;
            const Insn a = decode(word(off));
            uint32_t v = kNone;
            if (a.op == Op::ADDIU && a.rs == l.rt)
                v = (l.uimm << 16) + a.simm;
            else if (a.op == Op::ORI && a.rs == l.rt)
                v = (l.uimm << 16) | a.uimm;
            if (v != kNone && (v & 3) == 0 && !take(v, out_.found.code_pointers)) return false;
            if (a.writes() & (1u << l.rt)) break;
        }
    }
    return true;
}

void Generator::compute_bodies() { body_entries_.assign(entries_.begin(), entries_.end()); }

uint32_t Generator::body_end(uint32_t entry) const {
    const Region* r = region_of(entry);
    uint32_t end = r ? r->off_hi : entry + 4;
    auto it = std::upper_bound(body_entries_.begin(), body_entries_.end(), entry);
    if (it != body_entries_.end() && *it < end) end = *it;
    return end;
}

uint32_t Generator::body_of(uint32_t off) const {
    auto it = std::upper_bound(body_entries_.begin(), body_entries_.end(), off);
    if (it == body_entries_.begin()) return kNone;
    const uint32_t e = *(it - 1);
    if (region_of(e) != region_of(off) || off >= body_end(e)) return kNone;
    return e;
}

// The compiler's jump through a table: [SLTIU c, i, N; BEQ/BNE c, zero ...]
// SLL x, i, 2; LUI b, hi [; ADDIU b, b, lo]; ADDU a, x, b; LW t, lo(a); JR t.
int Generator::find_table(uint32_t jr_off, uint32_t entry, std::vector<uint32_t>& targets) const {
    const Insn jr = decode(word(jr_off));
    auto writer = [&](uint32_t reg, uint32_t before, uint32_t& at) -> bool {
        for (int n = 0; n < kTableScanBack && before >= entry + 4; n++) {
            before -= 4;
            if (!code_[before / 4] && !slot_[before / 4]) return false;
            const Insn i = decode(word(before));
            if (i.writes() & (1u << reg)) {
                at = before;
                return true;
            }
        }
        return false;
    };
    uint32_t lw_at = 0, add_at = 0, sll_at = 0;
    if (!writer(jr.rs, jr_off, lw_at)) return 0;
    const Insn lw = decode(word(lw_at));
    if (lw.op != Op::LW || !writer(lw.rs, lw_at, add_at)) return 0;
    const Insn add = decode(word(add_at));
    if (add.op != Op::ADDU) return 0;
    uint32_t base = 0, index_reg = 0;
    bool have_base = false, have_index = false;
    for (uint32_t reg : {add.rs, add.rt}) {
        uint32_t at;
        if (!writer(reg, add_at, at)) return 0;
        const Insn w = decode(word(at));
        if (w.op == Op::SLL && w.sa == 2) {
            have_index = true;
            index_reg = w.rt;
            sll_at = at;
        } else if (w.op == Op::LUI) {
            have_base = true;
            base = w.uimm << 16;
        } else if (w.op == Op::ADDIU && w.rs == w.rt) {
            uint32_t lui_at;
            if (!writer(w.rs, at, lui_at)) return 0;
            const Insn l = decode(word(lui_at));
            if (l.op != Op::LUI) return 0;
            have_base = true;
            base = (l.uimm << 16) + w.simm;
        } else {
            return 0;
        }
    }
    if (!have_base || !have_index) return 0;
    base += lw.simm;
    // The bound check, when it is there, limits the table.
    size_t limit = kTableLimit;
    uint32_t at = add_at;
    uint32_t sltiu_at = kNone, sltiu_reg = 0;
    for (int n = 0; n < kTableScanBack && at >= entry + 4; n++) {
        at -= 4;
        if (!code_[at / 4] && !slot_[at / 4]) break;
        const Insn i = decode(word(at));
        if (i.op == Op::SLTIU && i.rs == index_reg) {
            limit = std::min<size_t>(limit, i.uimm);
            sltiu_at = at;
            sltiu_reg = i.rt;
            break;
        }
        // Above the shift, a write of the index ends the search (the shift
        // itself may write the index it shifts).
        if (in_.exe && at < sll_at && (i.writes() & (1u << index_reg))) break;
    }
    // The bound is proved when the check's result is tested against zero
    // between the check and the jump, by a branch around the table.
    bool proved = false;
    if (sltiu_at != kNone && sltiu_reg != 0)
        for (uint32_t b = sltiu_at + 4; b < jr_off; b += 4) {
            const Insn i = decode(word(b));
            if ((i.op == Op::BEQ || i.op == Op::BNE) &&
                ((i.rs == sltiu_reg && i.rt == 0) || (i.rt == sltiu_reg && i.rs == 0))) {
                proved = true;
                break;
            }
            if (i.writes() & (1u << sltiu_reg)) break;
        }
    const uint32_t end = body_end(entry);
    for (size_t k = 0; k < limit; k++) {
        const uint32_t woff = off_of_run(base + 4 * (uint32_t)k);
        if (woff == kNone || woff + 4 > in_.bytes.size()) {
            // The table may lie outside the code regions (read-only data).
            const uint32_t d = base + 4 * (uint32_t)k - in_.image_base;
            if ((base + 4 * (uint32_t)k) < in_.image_base || d + 4 > in_.bytes.size()) break;
            const uint32_t t = word(d);
            const uint32_t to = off_of_run(t);
            if (to == kNone || to < entry || to >= end) break;
            targets.push_back(to);
            continue;
        }
        const uint32_t t = word(woff);
        const uint32_t to = off_of_run(t);
        if (to == kNone || to < entry || to >= end) break;
        targets.push_back(to);
    }
    if (targets.empty()) return 0;
    return proved ? 1 : 2;
}

bool Generator::settle_tables(std::string& err) {
    while (!new_jrs_.empty()) {
        compute_bodies();
        std::vector<uint32_t> jrs;
        jrs.swap(new_jrs_);
        for (uint32_t off : jrs) {
            const uint32_t e = body_of(off);
            if (e == kNone) continue;
            std::vector<uint32_t> t;
            const int kind = find_table(off, e, t);
            if (kind != 1) continue;  // the round after says what is not proved
            tables_[off] = t;
            for (uint32_t to : t) {
                edges_[to].insert(off);
                if (!code_[to / 4]) push(to, off);
            }
        }
        if (!reach(err)) return false;
    }
    return true;
}

bool Generator::resolve_jump_tables(bool& changed, std::string& err) {
    (void)err;
    changed = false;
    for (uint32_t wi = 0; wi < nwords(); wi++) {
        if (!code_[wi]) continue;
        const uint32_t off = wi * 4;
        const Insn i = decode(word(off));
        if (i.op != Op::JR) continue;
        const uint32_t e = body_of(off);
        if (e == kNone) continue;
        std::vector<uint32_t> t;
        const int kind = find_table(off, e, t);
        if (!kind) continue;
        if (kind == 2 && in_.exe) {
            // Without a bound the table's end is a guess: the jump leaves to
            // the dispatcher, which runs the target natively where it is a
            // leader (the data scan makes the table's words leaders).
            note(NoteKind::UnprovedTable, off, true, kNone,
                 fmt("0x%08X: a jump through a table whose bounds are not proved (no bound check before it); "
                     "the runtime interprets a target that is not generated code",
                     img(off)));
            continue;
        }
        auto& cur = tables_[off];
        if (cur == t) continue;
        cur = t;
        for (uint32_t to : t) {
            edges_[to].insert(off);
            if (!code_[to / 4]) {
                push(to, off);
                changed = true;
            }
        }
        changed = true;
    }
    return true;
}

bool Generator::run(std::string& err) {
    if (in_.bytes.size() % 4 || in_.bytes.empty()) {
        err = "the image is not a whole number of words";
        return false;
    }
    code_.assign(nwords(), 0);
    bad_.assign(nwords(), 0);
    slot_.assign(nwords(), 0);
    from_.assign(nwords(), 0);
    for (uint32_t s : in_.seeds) {
        const uint32_t off = off_of_run(s);
        if (in_.exe && (off == kNone || off + 4 > in_.bytes.size())) {
            // An entry point outside the payload (a header that lies, a
            // program loaded in pieces): the runtime runs what is there.
            note(NoteKind::OutsideImage, s, false, kNone,
                 fmt("0x%08X: the entry lies outside the image; the runtime runs (or interprets) what is there", s));
            continue;
        }
        if (off == kNone || off + 4 > in_.bytes.size()) {
            err = fmt("seed 0x%08X lies outside the code", s);
            return false;
        }
        entries_.insert(off);
        push(off, kNone);
    }
    for (uint32_t s : in_.exports) {
        const uint32_t off = off_of_run(s);
        if (off == kNone) {
            err = fmt("runtime export 0x%08X lies outside the code", s);
            return false;
        }
        entries_.insert(off);
        push(off, kNone);
    }
    if (!reach(err)) return false;
    // Learned seeds: kept where a function (or a block of known code) starts.
    for (uint32_t s : in_.learned_seeds) {
        const uint32_t off = in_.exe ? direct_off(s) : off_of_run(s);
        const int r = off == kNone ? -1 : take_candidate(off, false);
        if (r < 0) {
            note(NoteKind::DroppedSeed, s, false, kNone,
                 fmt("0x%08X: learned seed dropped: %s", s,
                     off == kNone ? "it lies outside the image" : "the code there does not decode as a function"));
            continue;
        }
        out_.found.learned++;
        if (!reach(err)) return false;
    }
    if (in_.whole_image) {
        // Every JAL of the code regions names a function entry, when the code
        // there decodes (in an executable: a word of the image itself, not
        // one of its RAM mirrors, that starts a plausible function).
        std::set<uint32_t> cands;
        for (const Region& r : in_.regions)
            for (uint32_t off = r.off_lo; off + 4 <= r.off_hi && off + 4 <= in_.bytes.size(); off += 4) {
                const Insn i = decode(word(off));
                if (i.op != Op::JAL) continue;
                const uint32_t to = in_.exe ? direct_off(jump_target(off, i)) : off_of_run(jump_target(off, i));
                if (to != kNone && to + 4 <= in_.bytes.size() && !entries_.count(to)) cands.insert(to);
            }
        for (uint32_t to : cands) {
            if (code_[to / 4]) {
                entries_.insert(to);
                continue;
            }
            if (in_.exe ? !candidate_ok(to) : !plausible(to)) {
                if (in_.exe) out_.found.dropped++;
                continue;
            }
            entries_.insert(to);
            if (in_.exe) out_.found.jal_entries++;
            push(to, kNone);
            if (!reach(err)) return false;
        }
    }
    // Jump tables, and in an executable the pointers to functions in its
    // code and data, until nothing new is found.
    bool data_scanned = false;
    for (int round = 0; round < (in_.exe ? 64 : 16); round++) {
        compute_bodies();
        bool changed = false;
        if (!resolve_jump_tables(changed, err)) return false;
        if (changed) {
            if (!reach(err)) return false;
            continue;
        }
        if (!in_.exe || !in_.whole_image) break;
        if (!scan_pointers(false, changed, err)) return false;
        if (!data_scanned) {
            data_scanned = true;
            if (!scan_pointers(true, changed, err)) return false;
            changed = true;  // the tables of the new code are looked at once more
        }
        if (!changed) break;
    }
    out_.found.jump_tables = (uint32_t)tables_.size();
    // An entry whose first word was left to the runtime is no body: the
    // dispatcher hands the address to the interpreter.
    if (in_.exe)
        for (auto it = entries_.begin(); it != entries_.end();)
            it = code_[*it / 4] ? std::next(it) : entries_.erase(it);
    compute_bodies();
    // Leaders: entries, fall-through points, every transfer target.
    for (uint32_t e : entries_) leaders_.insert(e);
    for (uint32_t f : fall_leaders_)
        if (code_[f / 4]) leaders_.insert(f);
    for (const auto& [to, froms] : edges_)
        if (code_[to / 4]) leaders_.insert(to);
    for (uint32_t l : extra_leaders_)
        if (code_[l / 4]) leaders_.insert(l);
    std::stable_sort(out_.notes.begin(), out_.notes.end(),
                     [](const Note& a, const Note& b) { return a.address < b.address; });
    return emit_units(err);
}

// ---- emission ---------------------------------------------------------------------

void Generator::emit_exit(uint32_t entry, const std::string& target, bool restore) {
    line(fmt("    {\n        const uint32_t psx_xt = %s;\n        psx_cyc_bb_defer_flush();\n"
             "        %s(cpu, psx_xt);\n        cpu->pc = psx_xt;",
             target.c_str(), check()));
    if (restore) line("        psx_restore_state_escape();");
    if (in_.exe) line("        " + lsf_exit(entry));
    line("        return;\n    }");
}

// After the flush: to a label of this body, or out of it (checked: the
// interrupt check for target_run was made already).
void Generator::emit_goto_or_exit(uint32_t entry, uint32_t end, uint32_t target_run, bool checked) {
    const uint32_t to = off_of_run(target_run);
    if (!checked) line(fmt("    %s(cpu, 0x%08Xu);", check(), target_run));
    if (to != kNone && to >= entry && to < end && code_[to / 4] && is_leader(to)) {
        line(fmt("    goto label_%08X;", img(to)));
        return;
    }
    line(fmt("    cpu->pc = 0x%08Xu;", target_run));
    if (in_.exe) line("    " + lsf_exit(entry));
    line("    return;");
}

static bool plain_alu(const Insn& i);

// What the known-state path follows past its step: plain instructions, the
// word and half loads it charges, RAM stores, MFC0's arming, an
// undecodable slot's no-op.
static bool known_follows(const Insn& i) {
    if (plain_alu(i) || !i.valid()) return true;
    switch (i.op) {
    case Op::SB: case Op::SH: case Op::SW: case Op::SYNC: case Op::ADD: case Op::ADDI: case Op::SUB:
    case Op::MTHI: case Op::MTLO: case Op::LW: case Op::LH: case Op::LHU: case Op::LWL: case Op::LWR:
    case Op::MFC0:
        return true;
    default:
        return false;
    }
}

// Instructions whose effect, after their step, leaves the load-delay state
// as the step's retirement left it: nothing armed, nothing to retire next.
static bool keeps_retired(const Insn& i) {
    if (plain_alu(i) || i.is_store()) return true;
    switch (i.op) {
    case Op::SYNC: case Op::MFHI: case Op::MFLO: case Op::MTHI: case Op::MTLO: case Op::MULT: case Op::MULTU:
    case Op::DIV: case Op::DIVU:
        return true;
    default:
        return false;
    }
}

// Effect of a non-transfer instruction. dst_override, when set, receives a
// load's value instead of rt (a value held back over the delay slot).
void Generator::emit_effect(uint32_t off, const Insn& i, const std::string& dst_override) {
    const uint32_t A = img(off);
    const std::string rs = R(i.rs), rt = R(i.rt), rd = R(i.rd);
    const bool ws_alu = ws_alu_site(A, i);
    auto set = [&](uint32_t reg, const std::string& v) {
        if (ws_alu)
            emit_ws_set(A, i.word, reg, v);
        else if (reg)
            line(fmt("    %s = %s;", R(reg).c_str(), v.c_str()));
    };
    // Anything the known-state path does not follow can read the state: the
    // path ends before its effect.
    auto step = [&]() {
        if (!in_run_) emit_step(i.field_mask(), i.read_mask());
        if (!known_follows(i)) zend();
    };
    // The way off the path into an exception, after the step.
    auto trap = [&]() { return zon() ? "\n            " + zwrite(false, true, true) : std::string(); };
    const std::string imm = fmt("0x%Xu", i.simm), uimm = fmt("0x%Xu", i.uimm);
    switch (i.op) {
    case Op::SLL: step(); set(i.rd, fmt("%s << %u", rt.c_str(), i.sa)); break;
    case Op::SRL: step(); set(i.rd, fmt("%s >> %u", rt.c_str(), i.sa)); break;
    case Op::SRA: step(); set(i.rd, fmt("(uint32_t)((int32_t)%s >> %u)", rt.c_str(), i.sa)); break;
    case Op::SLLV: step(); set(i.rd, fmt("%s << (%s & 31u)", rt.c_str(), rs.c_str())); break;
    case Op::SRLV: step(); set(i.rd, fmt("%s >> (%s & 31u)", rt.c_str(), rs.c_str())); break;
    case Op::SRAV: step(); set(i.rd, fmt("(uint32_t)((int32_t)%s >> (%s & 31u))", rt.c_str(), rs.c_str())); break;
    case Op::SYSCALL:
        step();
        line(fmt("    cpu->pc = 0x%08Xu;", A));
        line(fmt("    if (psx_syscall(cpu, 0x%Xu)) return;", (i.word >> 6) & 0xFFFFFu));
        if (!in_.overlay) line("    psx_cf = psx_cyc_block_fast();");  // the handler ran: read it again
        zoff();
        break;
    case Op::BREAK:
        step();
        if (in_.overlay)
            line(fmt("    psx_ovl_trap(cpu, 0x%08Xu);\n    return;", A));
        else
            line(fmt("    psx_break(cpu, 0x%Xu, 0x%08Xu);", (i.word >> 6) & 0xFFFFFu, A));
        break;
    case Op::SYNC: step(); break;
    case Op::MFHI: step(); set(i.rd, "cpu->hi"); line("    psx_muldiv_stall(cpu);"); break;
    case Op::MFLO: step(); set(i.rd, "cpu->lo"); line("    psx_muldiv_stall(cpu);"); break;
    case Op::MTHI: step(); line(fmt("    cpu->hi = %s;", rs.c_str())); break;
    case Op::MTLO: step(); line(fmt("    cpu->lo = %s;", rs.c_str())); break;
    case Op::MULT:
        step();
        line(fmt("    {\n        const int64_t psx_p = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s;\n"
                 "        cpu->hi = (uint32_t)((uint64_t)psx_p >> 32);\n        cpu->lo = (uint32_t)psx_p;\n"
                 "        psx_muldiv_set(cpu, psx_mult_latency_s((int32_t)%s));\n    }",
                 rs.c_str(), rt.c_str(), rs.c_str()));
        break;
    case Op::MULTU:
        step();
        line(fmt("    {\n        const uint64_t psx_p = (uint64_t)%s * (uint64_t)%s;\n"
                 "        cpu->hi = (uint32_t)(psx_p >> 32);\n        cpu->lo = (uint32_t)psx_p;\n"
                 "        psx_muldiv_set(cpu, psx_mult_latency_u(%s));\n    }",
                 rs.c_str(), rt.c_str(), rs.c_str()));
        break;
    case Op::DIV:
        step();
        line(fmt("    {\n        const int32_t psx_n = (int32_t)%s, psx_d = (int32_t)%s;\n"
                 "        if (psx_d == 0) {\n            cpu->lo = psx_n < 0 ? 1u : 0xFFFFFFFFu;\n"
                 "            cpu->hi = (uint32_t)psx_n;\n"
                 "        } else if ((uint32_t)psx_n == 0x80000000u && psx_d == -1) {\n"
                 "            cpu->lo = 0x80000000u;\n            cpu->hi = 0;\n        } else {\n"
                 "            const int32_t psx_q = psx_n / psx_d, psx_r = psx_n - psx_q * psx_d;\n"
                 "            cpu->lo = (uint32_t)psx_q;\n            cpu->hi = (uint32_t)psx_r;\n        }\n"
                 "        psx_muldiv_set(cpu, 37);\n    }",
                 rs.c_str(), rt.c_str()));
        break;
    case Op::DIVU:
        step();
        line(fmt("    {\n        const uint32_t psx_n = %s, psx_d = %s;\n"
                 "        if (psx_d == 0) {\n            cpu->lo = 0xFFFFFFFFu;\n            cpu->hi = psx_n;\n"
                 "        } else {\n            cpu->lo = psx_n / psx_d;\n            cpu->hi = psx_n %% psx_d;\n        }\n"
                 "        psx_muldiv_set(cpu, 37);\n    }",
                 rs.c_str(), rt.c_str()));
        break;
    case Op::ADD: case Op::ADDI: case Op::SUB: {
        step();
        const bool sub = i.op == Op::SUB;
        const std::string b = i.op == Op::ADDI ? fmt("(int32_t)0x%Xu", i.simm) : "(int32_t)" + rt;
        const uint32_t dst = i.op == Op::ADDI ? i.rt : i.rd;
        if (ws_alu) {  // the hook's result, else the checked sum
            if (!dst) line("    {\n        uint32_t psx_ws_d;");
            line("    if (!(" + ws_alu_taken(A, i.word, dst ? "&" + R(dst) : "&psx_ws_d") + "))");
        }
        line(fmt("    {\n        const int32_t psx_a = (int32_t)%s, psx_b = %s;\n"
                 "        const int64_t psx_r = (int64_t)psx_a %c (int64_t)psx_b;\n"
                 "        if (psx_r < INT32_MIN || psx_r > INT32_MAX) {\n            cpu->pc = 0x%08Xu;%s\n"
                 "            %s\n        }",
                 rs.c_str(), b.c_str(), sub ? '-' : '+', A, trap().c_str(),
                 in_.overlay ? fmt("psx_ovl_trap(cpu, 0x%08Xu);\n            return;", A).c_str()
                             : "psx_arith_overflow(cpu);"));
        if (dst) line(fmt("        %s = (uint32_t)psx_r;", R(dst).c_str()));
        line("    }");
        if (ws_alu && !dst) line("    }");
        break;
    }
    case Op::ADDU: step(); set(i.rd, rs + " + " + rt); break;
    case Op::SUBU: step(); set(i.rd, rs + " - " + rt); break;
    case Op::AND: step(); set(i.rd, rs + " & " + rt); break;
    case Op::OR: step(); set(i.rd, rs + " | " + rt); break;
    case Op::XOR: step(); set(i.rd, rs + " ^ " + rt); break;
    case Op::NOR: step(); set(i.rd, "~(" + rs + " | " + rt + ")"); break;
    case Op::SLT: step(); set(i.rd, fmt("(uint32_t)((int32_t)%s < (int32_t)%s)", rs.c_str(), rt.c_str())); break;
    case Op::SLTU: step(); set(i.rd, fmt("(uint32_t)(%s < %s)", rs.c_str(), rt.c_str())); break;
    case Op::ADDIU: step(); set(i.rt, rs + " + " + imm); break;
    case Op::SLTI: step(); set(i.rt, fmt("(uint32_t)((int32_t)%s < (int32_t)%s)", rs.c_str(), imm.c_str())); break;
    case Op::SLTIU: step(); set(i.rt, fmt("(uint32_t)(%s < %s)", rs.c_str(), imm.c_str())); break;
    case Op::ANDI: step(); set(i.rt, rs + " & " + uimm); break;
    case Op::ORI: step(); set(i.rt, rs + " | " + uimm); break;
    case Op::XORI: step(); set(i.rt, rs + " ^ " + uimm); break;
    case Op::LUI: step(); set(i.rt, fmt("0x%08Xu", i.uimm << 16)); break;
    case Op::MFC0:
        step();
        set(i.rt, fmt("cpu->cop0[%u]", i.rd));
        if (zon()) line("    " + zwrite(true, false, false));  // the record then holds what the path knows
        line(fmt("    cpu->ld_absorb = 0;\n    cpu->ld_which_t = %u;", i.rt));
        break;
    case Op::MTC0:
        step();
        if (i.rd == 13)  // only the software-interrupt bits of CAUSE are writable
            line(fmt("    cpu->cop0[13] = (cpu->cop0[13] & ~0x300u) | (%s & 0x300u);", rt.c_str()));
        else
            line(fmt("    cpu->cop0[%u] = %s;", i.rd, rt.c_str()));
        break;
    case Op::RFE:
        step();
        line("    {\n        const uint32_t sr = cpu->cop0[12];\n"
             "        cpu->cop0[12] = (sr & 0xFFFFFFC0u) | ((sr >> 2) & 0xFu);\n    }\n    psx_rfe_mark_escape();");
        break;
    case Op::MFC2: case Op::CFC2:
        step();
        line(fmt("    psx_gte_read(cpu, %u);", i.rt));
        if (i.rt)
            set(i.rt, fmt("gte_read_%s(cpu, %u)", i.op == Op::MFC2 ? "data" : "ctrl", i.rd));
        else
            line(fmt("    (void)gte_read_%s(cpu, %u);", i.op == Op::MFC2 ? "data" : "ctrl", i.rd));
        line(fmt("    if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_cop2(cpu, 0x%08Xu, %s, 0);", i.word, rt.c_str()));
        break;
    case Op::MTC2: case Op::CTC2:
        step();
        line("    psx_gte_stall(cpu);");
        line(fmt("    gte_write_%s(cpu, %u, %s);", i.op == Op::MTC2 ? "data" : "ctrl", i.rd, rt.c_str()));
        if (i.op == Op::MTC2)
            line(fmt("    if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_cop2(cpu, 0x%08Xu, %s, 0);", i.word,
                     rt.c_str()));
        break;
    case Op::COP2:
        step();
        line(fmt("    gte_execute_at(cpu, 0x%07Xu, 0x%08Xu);", i.word & 0x1FFFFFFu, A));
        break;
    case Op::LB: case Op::LBU: case Op::LH: case Op::LHU: case Op::LW: {
        if (i.op == Op::LB || i.op == Op::LBU) zend();  // a byte load's timing is out of line
        const std::string unaligned = trap();
        const std::string dst = !dst_override.empty() ? dst_override : (i.rt ? rt : "");
        line(fmt("    {\n        const uint32_t psx_addr = %s + %s;", rs.c_str(), imm.c_str()));
        const uint32_t align = (i.op == Op::LW) ? 3 : (i.op == Op::LH || i.op == Op::LHU) ? 1 : 0;
        if (align) line(align_test(align, A, unaligned));
        const char* fn = i.op == Op::LW ? "word" : (align ? "half" : "byte");
        std::string v = load_call(fn, "psx_addr", i.rt, i.field_mask(), i.read_mask());
        const char* cast = i.op == Op::LB    ? "(uint32_t)(int32_t)(int8_t)"
                           : i.op == Op::LH  ? "(uint32_t)(int32_t)(int16_t)"
                           : i.op == Op::LBU ? "(uint32_t)(uint8_t)"
                           : i.op == Op::LHU ? "(uint32_t)(uint16_t)"
                                             : "";
        if (zon() && std::strcmp(fn, "byte") != 0) {
            line("        uint32_t psx_lv;");
            emit_load(fn, "psx_addr", i.rt, i.field_mask(), i.read_mask(), "psx_lv", "        ");
            if (dst.empty())
                line("        (void)psx_lv;");
            else
                line(fmt("        %s = %spsx_lv;", dst.c_str(), cast));
        } else if (dst.empty()) {
            line(fmt("        (void)%s%s;", cast, v.c_str()));
        } else {
            line(fmt("        %s = %s%s;", dst.c_str(), cast, v.c_str()));
        }
        if (i.op == Op::LW && !dst.empty() && ws_site(A)) line(ws_load_word(A, dst, "        "));
        line("    }");
        break;
    }
    case Op::LWL: case Op::LWR: {
        const bool l = i.op == Op::LWL;
        line(fmt("    {\n        const uint32_t psx_addr = %s + %s;\n        const uint32_t psx_aligned = psx_addr & ~3u;\n"
                 "        const uint32_t psx_byte_offset = psx_addr & 3u;",
                 rs.c_str(), imm.c_str()));
        if (l)
            line("        const uint32_t psx_shift_left = (3u - psx_byte_offset) * 8u;\n"
                 "        const uint32_t psx_keep_mask = ~(0xFFFFFFFFu << psx_shift_left);");
        else
            line("        const uint32_t psx_shift_right = psx_byte_offset * 8u;\n"
                 "        const uint32_t psx_keep_mask = ~(0xFFFFFFFFu >> psx_shift_right);");
        if (zon()) {
            line(fmt("        const uint32_t psx_old_rt = %s;\n        uint32_t psx_word;", rt.c_str()));
            emit_load("word", "psx_aligned", i.rt, i.field_mask(), i.read_mask(), "psx_word", "        ");
        } else {
            line(fmt("        const uint32_t psx_old_rt = %s;\n        const uint32_t psx_word = %s;", rt.c_str(),
                     load_call("word", "psx_aligned", i.rt, i.field_mask(), i.read_mask()).c_str()));
        }
        const std::string v = l ? "(psx_word << psx_shift_left) | (psx_old_rt & psx_keep_mask)"
                                : "(psx_word >> psx_shift_right) | (psx_old_rt & psx_keep_mask)";
        if (i.rt)
            line(fmt("        %s = %s;", rt.c_str(), v.c_str()));
        else
            line("        (void)psx_word;\n        (void)psx_old_rt;\n        (void)psx_keep_mask;");
        line("    }");
        break;
    }
    case Op::SB: case Op::SH: case Op::SW: case Op::SWL: case Op::SWR: {
        step();
        line(fmt("    {\n        const uint32_t psx_addr = %s + %s;", rs.c_str(), imm.c_str()));
        const uint32_t align = i.op == Op::SW ? 3 : i.op == Op::SH ? 1 : 0;
        if (align) line(align_test(align, A, trap()));
        // The half-word a widescreen backdrop site stores, asked for once.
        const bool ws_half = i.op == Op::SH && ws_site(A);
        if (ws_half) line("        const uint32_t psx_ws_h = " + ws_store_half(A, R(i.rt)) + ";");
        const std::string rt = ws_half ? "psx_ws_h" : R(i.rt);
        // The normal form's plain stores call psx_gen_store_*, which set the
        // store pc themselves and store to plain RAM without the bus.
        const bool plain_store = !in_.overlay && (i.op == Op::SB || i.op == Op::SH || i.op == Op::SW);
        if (!plain_store) line(fmt("        g_debug_last_store_pc = 0x%08Xu;", A));
        // A library counts its cycles itself: a store to anything but RAM
        // (a device register) hands them over first, so the device sees it
        // at the cycle the interpreter would.
        if (in_.overlay) line("        if (!psx_ovl_ram(psx_addr)) psx_ovl_flush();");
        if (in_.overlay) {
            if (i.op == Op::SB) line(fmt("        cpu->write_byte(psx_addr, (uint8_t)%s);", rt.c_str()));
            if (i.op == Op::SH) line(fmt("        cpu->write_half(psx_addr, (uint16_t)%s);", rt.c_str()));
            if (i.op == Op::SW) line(fmt("        cpu->write_word(psx_addr, %s);", rt.c_str()));
        } else if (plain_store) {
            const char* w = i.op == Op::SB ? "byte" : i.op == Op::SH ? "half" : "word";
            if (!zon()) {
                line(fmt("        psx_gen_store_%s(cpu, psx_addr, %s, 0x%08Xu);", w, rt.c_str(), A));
            } else {
                // The known-state path takes a quiet RAM store inline, which
                // reads nothing the path keeps: the load-delay fields are
                // written for both ways, the clock state only before the
                // entry, and read again after a store that left the quiet
                // RAM path (one that went to the bus may have changed it).
                const std::string fields = zwrite(true, false, false);
                if (!fields.empty()) line("        " + fields);
                line(fmt("        if (!psx_gen_store_%s_quiet(cpu, psx_addr, %s, 0x%08Xu)) {\n"
                         "            %s\n"
                         "            if (!psx_gen_store_%s(cpu, psx_addr, %s, 0x%08Xu) && psx_z) psx_z = psx_gen_z_load(cpu, &psx_zs);\n"
                         "        }",
                         w, rt.c_str(), A, zwrite(true, true, false).c_str(), w, rt.c_str(), A));
            }
        }
        if (i.op == Op::SWL || i.op == Op::SWR)
            line(fmt("        const uint32_t psx_word = cpu->read_word(psx_addr & ~3u);\n"
                     "        cpu->write_word(psx_addr & ~3u, psx_gen_%s_merge(psx_word, %s, psx_addr & 3u));",
                     i.op == Op::SWL ? "swl" : "swr", rt.c_str()));
        line("    }");
        break;
    }
    case Op::LWC2: case Op::SWC2: {
        step();
        line(fmt("    {\n        const uint32_t psx_addr = %s + %s;\n        if (psx_addr & 3u) {\n"
                 "            psx_unaligned_access(cpu, psx_addr, 0x%08Xu);\n            return;\n        }\n"
                 "        psx_gte_stall(cpu);",
                 rs.c_str(), imm.c_str(), A));
        if (i.op == Op::LWC2) {
            line(fmt("        const uint32_t psx_word = psx_cyc_lwc2_read(cpu, psx_addr);\n"
                     "        gte_write_data(cpu, %u, psx_word);\n"
                     "        if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_cop2(cpu, 0x%08Xu, psx_word, psx_addr);",
                     i.rt, i.word));
        } else {
            if (in_.overlay) line("        if (!psx_ovl_ram(psx_addr)) psx_ovl_flush();");
            line(fmt("        g_debug_last_store_pc = 0x%08Xu;\n        const uint32_t psx_word = gte_read_data(cpu, %u);\n"
                     "        cpu->write_word(psx_addr, psx_word);\n        gte_precision_store_word(psx_addr, %u);\n"
                     "        if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_cop2(cpu, 0x%08Xu, psx_word, psx_addr);",
                     A, i.rt, i.rt, i.word));
        }
        line("    }");
        break;
    }
    default:
        // Transfers are emitted by emit_at; an undecodable delay slot (no
        // strict) becomes a no-op that still takes its cycle.
        emit_step(0, 0);
        break;
    }
    prev_nl_ = keeps_retired(i);
    // MFC0 arms its register with the record written; anything the path does
    // not follow ended it.
    if (i.op == Op::MFC0) {
        for (KnownState* z : {&zf_, &zr_}) {
            z->lda = z->mem[kLdaField] = 0;
            z->ldt = z->mem[kLdtField] = (int)i.rt;
        }
    } else if (!known_follows(i)) {
        zoff();
    }
}

void Generator::emit_slot(uint32_t entry, uint32_t end, uint32_t slot_off) {
    (void)entry;
    (void)end;
    // A slot charged with the transfer's run has had its line's fetch and
    // its step there.
    const bool charged = slot_done_;
    slot_done_ = false;
    if (!charged && slot_off % 16 == 0) emit_fetch(run_of(slot_off));
    Insn si = decode(word(slot_off));
    if (si.is_transfer()) si = Insn{};  // no strict: translated as a no-op
    const bool was_in_run = in_run_;
    in_run_ = charged;
    emit_effect(slot_off, si, "");
    in_run_ = was_in_run;
}

// Instructions whose effect neither traps nor touches memory, the clock or
// any state but their destination register.
static bool plain_alu(const Insn& i) {
    switch (i.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADDU: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT:
    case Op::SLTU: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI:
    case Op::LUI:
        return true;
    default:
        return false;
    }
}

// Instructions that leave a load delay armed for the next step.
static bool arms_load(const Insn& i) {
    return i.is_load() || i.op == Op::MFC0 || i.op == Op::MFC2 || i.op == Op::CFC2;
}

// A store or a transfer ends a run: its step is charged with the run, its
// effect (the bus store, the branch and its delay slot) follows the run's
// effects, as it follows its own step.
static bool run_last(const Insn& i) {
    switch (i.op) {
    case Op::SB: case Op::SH: case Op::SW: case Op::SWL: case Op::SWR:
    case Op::BEQ: case Op::BNE: case Op::BLEZ: case Op::BGTZ: case Op::BLTZ: case Op::BGEZ:
    case Op::J: case Op::JR:
        return true;
    default:
        return false;
    }
}

// Two or more steps of one block with no load between them (plain ALU
// instructions, then possibly one store or transfer, and after a transfer
// its delay slot when that is a plain ALU instruction or a store) are
// charged together up front when the clock state allows (psx_cyc_fold_ok)
// and the cache lines the run enters after its first hit, one by one with
// their fetches otherwise; then their effects follow. Returns false (nothing emitted) when
// off starts no such run.
bool Generator::emit_run(uint32_t end, uint32_t& off, bool first, bool& live) {
    if (!first && off >= 4 && code_[(off - 4) / 4] && arms_load(decode(word(off - 4)))) return false;
    uint32_t o = off;
    std::vector<Insn> insns;
    bool last = false;
    while (o < end && code_[o / 4] && (o == off || !is_leader(o))) {
        const Insn i = decode(word(o));
        if (plain_alu(i)) {
        } else if (run_last(i)) {
            last = true;
        } else {
            break;
        }
        insns.push_back(i);
        o += 4;
        if (last) break;
    }
    if (insns.size() < 2) return false;
    // The normal form charges a transfer's delay slot with the run when the
    // slot is a plain ALU instruction or a store: no load is armed before it
    // and its step comes before its effect as in any run. The slot's copy
    // after the transfer is the transfer's own, whether or not the slot is
    // also a leader.
    const Insn last_insn = insns.back();
    bool slot_in = false;
    if (!in_.overlay && last && last_insn.is_transfer() && o < end && (code_[o / 4] || slot_[o / 4])) {
        const Insn si = decode(word(o));
        if (plain_alu(si) || (run_last(si) && !si.is_transfer())) {
            insns.push_back(si);
            slot_in = true;
        }
    }
    const uint32_t n = (uint32_t)insns.size();
    // The normal form lists a table's nonzero entries only.
    auto table = [&](const uint8_t* k) {
        std::string t;
        if (!in_.overlay) {
            for (int r = 0; r < 32; r++)
                if (k[r]) t += fmt("%s[%d] = %u", t.empty() ? "" : ", ", r, k[r]);
            return t.empty() ? std::string("0") : t;
        }
        for (int r = 0; r < 32; r++) t += fmt("%s%u", r ? ", " : "", k[r]);
        return t;
    };
    // The masks of steps [b, e) together, and the first step (from 1) of
    // the run naming each register, per mask form.
    struct Naming {
        uint8_t kf[32] = {}, kr[32] = {};
        uint32_t fm = 0, rm = 0;
    };
    auto naming = [&](uint32_t b, uint32_t e) {
        Naming k;
        for (uint32_t j = b; j < e; j++) {
            k.fm |= insns[j].field_mask();
            k.rm |= insns[j].read_mask();
            for (uint32_t r = 1; r < 32; r++) {
                if (!k.kf[r] && (insns[j].field_mask() >> r & 1)) k.kf[r] = (uint8_t)(j - b + 1);
                if (!k.kr[r] && (insns[j].read_mask() >> r & 1)) k.kr[r] = (uint8_t)(j - b + 1);
            }
        }
        return k;
    };
    // Charges steps [b, e) of the run: folded when the clock state allows
    // and every cache line the steps enter after the first hits, else one by
    // one with the fetches of those lines.
    auto charge = [&](uint32_t b, uint32_t e) {
        const uint32_t m = e - b;
        if (m == 1) {
            emit_step(insns[b].field_mask(), insns[b].read_mask());
            return;
        }
        const Naming k = naming(b, e);
        const uint8_t *kf = k.kf, *kr = k.kr;
        const uint32_t fm = k.fm, rm = k.rm;
        std::string cond = in_.overlay ? fmt("psx_cyc_fold_ok(cpu, %uu)", m)
                                       : fmt("psx_cyc_fold_ok_in(cpu, psx_cf, %d)", prev_nl_ ? 1 : 0),
                    steps;
        const bool nl = prev_nl_;
        // The normal form takes the steps one by one out of line
        // (psx_gen_steps, from a table of their masks) where the run's
        // addresses are its image's, in the same place within the cache's
        // lines; else, and in a library, they are written out.
        bool out_of_line = !in_.overlay;
        std::string masks;
        for (uint32_t j = b; j < e; j++) {
            const uint32_t a = off + 4 * j;
            if (run_of(a) != run_of(off + 4 * b) + 4 * (j - b) || run_of(a) % 16 != a % 16) out_of_line = false;
            if (j > b && a % 16 == 0) {
                cond += fmt(" && psx_icache_hit_inline(0x%08Xu)", run_of(a));
                steps += fmt("        psx_icache_fetch_inline(cpu, 0x%08Xu);\n", run_of(a));
            }
            prev_nl_ = j > b || nl;  // every step of the run after its first follows one that armed no load
            steps += "        " + step_call(insns[j].field_mask(), insns[j].read_mask()) + ";\n";
            masks += fmt("%sPSX_RM(0x%Xu, 0x%Xu)", j > b ? ", " : "", insns[j].field_mask(), insns[j].read_mask());
        }
        prev_nl_ = true;
        const uint32_t A = img(off + 4 * b);
        std::string tables;
        if (out_of_line) {
            tables = fmt("\n        static const uint32_t psx_m_%08X[%u] = {%s};", A, m, masks.c_str());
            steps = fmt("        psx_gen_steps(cpu, 0x%08Xu, %uu, %d, psx_m_%08X, psx_cf);\n", run_of(off + 4 * b), m,
                        nl ? 1 : 0, A);
        }
        // On the known-state path the run's steps are its state's constants
        // when the lines it enters hit.
        // A line that misses leaves the path (its steps take the refills).
        std::string known, hits, leave;
        for (uint32_t j = b + 1; j < e; j++)
            if ((off + 4 * j) % 16 == 0) hits += fmt(" && psx_cyc_known_hit(0x%08Xu)", run_of(off + 4 * j));
        const bool z = known_charge(
            [&](KnownState& st, bool f, uint32_t& c) {
                for (uint32_t j = b; j < e; j++)
                    if (!known_step(st, f ? insns[j].field_mask() : insns[j].read_mask(), c)) return false;
                return true;
            },
            known, &leave);
        line(fmt("    {\n        static const uint8_t psx_k_%08X[2][32] = {{%s},\n            {%s}};%s\n"
                 "        %sif (%s) {\n            %s(cpu, %uu, PSX_RM(0x%Xu, 0x%Xu), psx_k_%08X[PSX_REG_MASK_READ]);\n"
                 "        } else {\n%s%s        }\n    }",
                 A, table(kf).c_str(), table(kr).c_str(), tables.c_str(),
                 z ? fmt("if (psx_z%s) {%s\n        } else ", hits.c_str(), known.c_str()).c_str() : "", cond.c_str(),
                 !in_.overlay && nl ? "psx_cyc_fold_nl" : "psx_cyc_fold", m, fm, rm, A,
                 z && !hits.empty() ? ("        " + leave + "\n").c_str() : "", steps.c_str()));
    };
    if (!first && off % 16 == 0) emit_fetch(run_of(off));
    // A library's part of a run (at most one cache line: four steps) is one
    // call of the prelude's psx_ovl_run with the part's table: the fold when
    // the clock state allows, else the steps one by one, as the inline form
    // does.
    auto charge_ovl = [&](uint32_t b, uint32_t e) {
        if (e - b == 1) {
            charge(b, e);
            return;
        }
        const Naming k = naming(b, e);
        const uint8_t *kf = k.kf, *kr = k.kr;
        const uint32_t fm = k.fm, rm = k.rm;
        std::string masks;
        for (uint32_t j = b; j < e; j++)
            masks += fmt("%sPSX_RM(0x%Xu, 0x%Xu)", j > b ? ", " : "", insns[j].field_mask(), insns[j].read_mask());
        // The tables up to their last nonzero entry (the rest are zero).
        auto short_table = [](const uint8_t* k) {
            int last = 0;
            for (int r = 0; r < 32; r++)
                if (k[r]) last = r;
            std::string t;
            for (int r = 0; r <= last; r++) t += fmt("%s%u", r ? "," : "", k[r]);
            return t;
        };
        const uint32_t A = img(off + 4 * b);
        line(fmt("    {\n        static const PsxOvlRun psx_r_%08X = {%uu, PSX_RM(0x%Xu, 0x%Xu), {%s}, {{%s}, {%s}}};\n"
                 "        psx_ovl_run(cpu, &psx_r_%08X);\n    }",
                 A, e - b, fm, rm, masks.c_str(), short_table(kf).c_str(), short_table(kr).c_str(), A));
    };
    if (in_.overlay) {
        // A library cannot see the cache's tags (its hit test is always
        // false), so a run over several lines would never fold: each line's
        // part folds on its own, the line's fetch between. The same charges
        // in the same order as the steps: a fold is the steps of its part.
        uint32_t b = 0;
        for (uint32_t j = 1; j <= n; j++) {
            if (j < n && (off + 4 * j) % 16 != 0) continue;
            charge_ovl(b, j);
            if (j < n) line(fmt("    psx_icache_fetch_inline(cpu, 0x%08Xu);", run_of(off + 4 * j)));
            b = j;
        }
    } else {
        charge(0, n);
    }
    const uint32_t stop = last ? o - 4 : o;
    in_run_ = true;
    for (uint32_t p = off; p < stop; p += 4) emit_effect(p, decode(word(p)), "");
    live = true;
    off = stop;
    if (last) {
        const Insn li = last_insn;
        if (li.is_transfer()) {
            in_run_ = false;
            step_done_ = true;
            slot_done_ = slot_in;
            off = emit_at(cur_entry_, end, stop, false, "", live);
            step_done_ = false;
            slot_done_ = false;
        } else {
            emit_effect(stop, li, "");
            in_run_ = false;
            off = stop + 4;
        }
    }
    in_run_ = false;
    return true;
}

uint32_t Generator::emit_at(uint32_t entry, uint32_t end, uint32_t off, bool first, const std::string& post,
                            bool& live) {
    const Insn i = decode(word(off));
    const uint32_t A = img(off);
    const bool charged = step_done_;
    step_done_ = false;
    if (!first && off % 16 == 0 && !charged) emit_fetch(run_of(off));
    live = true;
    if (!i.is_transfer()) {
        // A load whose delay slot reads its register: the slot sees the old
        // value. A write of the slot to that register wins over the load; an
        // LWL/LWR there merges into the loaded value.
        const uint32_t slot = off + 4;
        if (i.is_load() && i.op != Op::LWL && i.op != Op::LWR && i.rt != 0 && post.empty() && slot < end &&
            code_[slot / 4] && !is_leader(slot)) {
            const Insn si = decode(word(slot));
            const bool merge = (si.op == Op::LWL || si.op == Op::LWR) && si.rt == i.rt;
            if (si.valid() && (si.reads() & (1u << i.rt)) && !merge) {
                const std::string v = fmt("psx_ldd_%08X", A);
                line(fmt("    {\n    uint32_t %s;", v.c_str()));
                emit_effect(off, i, v);
                const bool slot_writes = (si.writes() & (1u << i.rt)) != 0;
                const std::string after = slot_writes ? fmt("    (void)%s;", v.c_str())
                                                      : fmt("    %s = %s;", R(i.rt).c_str(), v.c_str());
                const uint32_t next = emit_at(entry, end, slot, false, after, live);
                line("    }");
                return next;
            }
        }
        emit_effect(off, i, "");
        if (!post.empty()) line(post);
        if (i.op == Op::BREAK) live = false;
        return off + 4;
    }

    const uint32_t slot = off + 4, after = off + 8;
    const uint32_t resume = is_leader(slot) && slot < end ? slot : after;
    const std::string step_text = charged ? "" : step_call(i.field_mask(), i.read_mask());
    auto step = [&]() {
        if (!step_text.empty()) emit_step(step_text, i.field_mask(), i.read_mask());
    };
    prev_nl_ = true;  // the transfer arms no load: its delay slot has nothing to retire
    const uint32_t link = run_of(off) + 8;
    live = false;
    if (i.is_cond_branch()) {
        step();
        const uint32_t T = branch_target(off, i), F = run_of(after);
        // The condition is taken before the delay slot runs.
        const std::string a = R(i.rs), b = R(i.rt);
        std::string cond;
        switch (i.op) {
        case Op::BEQ: cond = a + " == " + b; break;
        case Op::BNE: cond = a + " != " + b; break;
        case Op::BLEZ: cond = "(int32_t)" + a + " <= 0"; break;
        case Op::BGTZ: cond = "(int32_t)" + a + " > 0"; break;
        case Op::BLTZ: case Op::BLTZAL: cond = "(int32_t)" + a + " < 0"; break;
        default: cond = "(int32_t)" + a + " >= 0"; break;
        }
        line(fmt("    psx_taken_%08X = %s;", A, cond.c_str()));
        if (i.op == Op::BLTZAL || i.op == Op::BGEZAL) line(fmt("    cpu->gpr[31] = 0x%08Xu;", link));
        if (!post.empty()) line(post);
        emit_slot(entry, end, slot);
        // The known-state path's exit to a leader of this body, either way.
        const uint32_t to = off_of_run(T);
        const bool tin = in_body_leader(entry, end, to), fin = after < end && code_[after / 4];
        std::vector<std::pair<uint32_t, std::string>> ts;
        if (tin) ts.push_back({to, fmt("psx_taken_%08X", A)});
        if (fin) ts.push_back({after, fmt("!psx_taken_%08X", A)});
        emit_known_exits(ts);
        line("    psx_cyc_bb_defer_flush();");
        // The normal form makes one check at the address the branch goes to.
        const bool one = !in_.overlay;
        if (one) line(fmt("    %s(cpu, psx_taken_%08X ? 0x%08Xu : 0x%08Xu);", check(), A, T, F));
        line(fmt("    if (psx_taken_%08X) {", A));
        emit_goto_or_exit(entry, end, T, one);
        line("    }");
        if (!one) line(fmt("    %s(cpu, 0x%08Xu);", check(), F));
        if (after < end && code_[after / 4]) {
            if (resume == after) {
                live = true;
            } else {
                line(fmt("    goto label_%08X;", img(after)));
            }
        } else {
            line(fmt("    cpu->pc = 0x%08Xu;", F));
            if (in_.exe)
                line("    " + lsf_exit(entry));
            line("    return;");
        }
        return resume;
    }
    const Insn si = decode(word(slot));
    switch (i.op) {
    case Op::J: {
        step();
        if (!post.empty()) line(post);
        emit_slot(entry, end, slot);
        const uint32_t to = off_of_run(jump_target(off, i));
        emit_known_exits({{in_body_leader(entry, end, to) ? to : kNone, ""}});
        line("    psx_cyc_bb_defer_flush();");
        emit_goto_or_exit(entry, end, jump_target(off, i));
        break;
    }
    case Op::JAL: {
        step();
        line(fmt("    cpu->gpr[31] = 0x%08Xu;", link));
        if (!post.empty()) line(post);
        emit_slot(entry, end, slot);
        zend();
        // The link is written as the jump runs: a slot that writes ra
        // leaves its own value, as on the console.
        if (!(si.writes() & (1u << 31))) line(fmt("    cpu->gpr[31] = 0x%08Xu;", link));
        emit_exit(entry, fmt("0x%08Xu", jump_target(off, i)));
        break;
    }
    case Op::JR: case Op::JALR: {
        step();
        const bool jalr = i.op == Op::JALR;
        const bool capture = !post.empty() || (si.writes() & (1u << i.rs)) || (jalr && i.rd == i.rs && i.rd);
        const std::string jrt = fmt("psx_jrt_%08X", A);
        line("    {");
        if (capture) line(fmt("    const uint32_t %s = %s;", jrt.c_str(), R(i.rs).c_str()));
        if (jalr && i.rd) line(fmt("    %s = 0x%08Xu;", R(i.rd).c_str(), link));
        if (!post.empty()) line(post);
        emit_slot(entry, end, slot);
        zend();
        line(fmt("    const uint32_t _t = %s;", capture ? jrt.c_str() : R(i.rs).c_str()));
        if (jalr && i.rd && !(si.writes() & (1u << i.rd))) line(fmt("    %s = 0x%08Xu;", R(i.rd).c_str(), link));
        auto tab = tables_.find(off);
        if (!jalr && tab != tables_.end()) {
            line("    psx_cyc_bb_defer_flush();\n    switch (_t) {");
            std::set<uint32_t> done;
            for (uint32_t to : tab->second) {
                if (!done.insert(to).second) continue;
                line(fmt("    case 0x%08Xu:\n        %s(cpu, 0x%08Xu);\n        goto label_%08X;",
                         run_of(to), check(), run_of(to), img(to)));
            }
            line("    default:\n        break;\n    }");
        }
        emit_exit(entry, "_t", !jalr && in_.restore_escape.count(run_of(entry)) != 0);
        line("    }");
        break;
    }
    default:
        break;
    }
    return resume;
}

// Instructions whose code reaches the runtime only through calls that run
// no guest code, so the instruction cache's tags stay as they were (loads
// and stores, the multiply unit, the plain ones).
static bool fetch_neutral(const Insn& i) {
    if (plain_alu(i) || i.is_load()) return true;
    switch (i.op) {
    case Op::SYNC: case Op::MFHI: case Op::MFLO: case Op::MTHI: case Op::MTLO: case Op::MULT: case Op::MULTU:
    case Op::DIV: case Op::DIVU: case Op::ADD: case Op::ADDI: case Op::SUB:
    case Op::SB: case Op::SH: case Op::SWL: case Op::SW: case Op::SWR:
        return true;
    default:
        return false;
    }
}

// True when, on the way into off straight from off - 4, the cache line
// holding off was fetched at off's word or before it (at the line's first
// word or at a leader) and nothing since may have replaced its tags: the
// fetch at off would hit and do nothing.
bool Generator::fall_fetch_known(uint32_t off) const {
    if (off % 16 == 0 || off < cur_entry_ + 4) return false;
    for (uint32_t p = off - 4;; p -= 4) {
        if (!code_[p / 4] || !fetch_neutral(decode(word(p)))) return false;
        if (p >= 4 && code_[(p - 4) / 4] && decode(word(p - 4)).is_transfer()) return false;  // a delay slot
        if (p % 16 == 0 || is_leader(p)) return true;
        if (p <= cur_entry_) return false;
    }
}

void Generator::emit_body(uint32_t entry) {
    cur_entry_ = entry;
    const uint32_t end = body_end(entry);
    std::vector<uint32_t> conts, branches;
    bool entry_targeted = false;
    for (uint32_t off = entry; off < end; off += 4) {
        if (!code_[off / 4]) continue;
        if (off != entry && is_leader(off)) conts.push_back(off);
        const Insn i = decode(word(off));
        if (i.is_cond_branch()) branches.push_back(off);
    }
    // The known-state path is taken in the body's short loops only (the
    // blocks from a backward branch's or jump's target to its delay slot, at
    // most kKnownLoopBytes), and its exits go to the leaders their transfers
    // reach.
    loops_.clear();
    zin_.clear();
    if (!in_.overlay) {
        for (uint32_t off = entry; off < end; off += 4) {
            if (!code_[off / 4]) continue;
            const Insn i = decode(word(off));
            if (!i.is_cond_branch() && i.op != Op::J) continue;
            const uint32_t to = off_of_run(i.op == Op::J ? jump_target(off, i) : branch_target(off, i));
            if (in_body_leader(entry, end, to) && to <= off && off - to < kKnownLoopBytes) loops_.push_back({to, off + 4});
        }
        auto reach = [&](uint32_t to) {
            if (in_body_leader(entry, end, to) && looped(to)) zin_.insert(to);
        };
        for (uint32_t off = entry; off < end; off += 4) {
            if (!code_[off / 4] || !looped(off)) continue;
            const Insn i = decode(word(off));
            if (!i.is_cond_branch() && i.op != Op::J) continue;
            reach(off_of_run(i.op == Op::J ? jump_target(off, i) : branch_target(off, i)));
            if (i.is_cond_branch()) reach(off + 8);
        }
    }
    // Is the entry a target of a transfer inside this body?
    auto eit = edges_.find(entry);
    if (eit != edges_.end())
        for (uint32_t f : eit->second)
            if (f >= entry && f < end) entry_targeted = true;
    // The body is written again while the known states its exits leave at
    // their leaders grow (each round's leaders entered in what the round
    // before left known there), at most kKnownRounds times; an exit whose
    // state is not its leader's is not taken.
    const size_t mark = s_.size();
    const uint32_t bodies0 = out_.bodies, conts0 = out_.continuations;
    zentry_.clear();
    for (int round = 0;; round++) {
        s_.resize(mark);
        out_.bodies = bodies0;
        out_.continuations = conts0;
        zexit_.clear();
        emit_body_text(entry, end, conts, branches, entry_targeted);
        if (zin_.empty() || round + 1 == kKnownRounds) break;
        std::map<uint32_t, std::pair<KnownState, KnownState>> next;
        for (uint32_t t : zin_) {
            auto it = zexit_.find(t);
            if (it != zexit_.end()) next[t] = it->second;
        }
        bool same = next.size() == zentry_.size();
        for (const auto& [t, st] : next) {
            auto it = zentry_.find(t);
            if (it == zentry_.end() || !it->second.first.same(st.first) || !it->second.second.same(st.second)) same = false;
        }
        if (same) break;
        zentry_ = std::move(next);
    }
}

void Generator::emit_body_text(uint32_t entry, uint32_t end, const std::vector<uint32_t>& conts,
                               const std::vector<uint32_t>& branches, bool entry_targeted) {
    const uint32_t key = key_of(entry);
    out_.bodies++;
    out_.continuations += (uint32_t)conts.size();

    if (in_.overlay) {
        const uint32_t ephys = run_of(entry) & 0x1FFFFFFFu, owner = 0x80000000u | ephys;
        line(fmt("PSX_OVL_EXPORT void %s(CPUState* cpu) {", fname(entry).c_str()));
        line(fmt("    debug_server_log_call_entry(0x%08Xu);", key));
        for (uint32_t b : branches) line(fmt("    int psx_taken_%08X = 0;", img(b)));
        line(fmt("    {\n        const uint32_t _cont = cpu->pc, _cp = _cont & 0x1FFFFFFFu;\n"
                 "        if (psx_ovl_trap_pc && _cp == psx_ovl_trap_pc) {\n            psx_ovl_trap_pc = 0;\n"
                 "            psx_native_bad_entry(cpu, 0x%08Xu, _cont);\n            return;\n        }\n"
                 "        if (_cont != 0) {\n            cpu->pc = 0;",
                 owner));
        if (in_.overlay_cps && !conts.empty()) {
            line("            switch (_cp) {");
            for (uint32_t c : conts) line(fmt("            case 0x%08Xu: goto label_%08X;", img(c) & 0x1FFFFFFFu, img(c)));
            line("            default: break;\n            }");
        }
        line(fmt("            if (_cp != 0x%08Xu) {\n                cpu->pc = _cont;\n"
                 "                psx_native_bad_entry(cpu, 0x%08Xu, _cont);\n                return;\n            }\n"
                 "        }\n    }",
                 ephys, owner));
    } else {
    const bool sprite_tag = in_.exe && in_.ws_sprite_tags.count(run_of(entry)) != 0;
    if (sprite_tag) line(ws_sprite_tag_decl());
    line(fmt("void %s(CPUState* cpu) {", fname(entry).c_str()));
    line("    PSX_CYC_BB_GUARD;");
    line(fmt("    debug_server_log_call_entry(0x%08Xu);", key));
    if (in_.exe) line(fmt("    if (__builtin_expect(g_lsf_window_on, 0)) ls_func_enter(0x%08Xu, cpu);", run_of(entry)));
    for (uint32_t b : branches) line(fmt("    int psx_taken_%08X = 0;", img(b)));
    line("    int psx_cf = 0;");
    if (!loops_.empty())
        line("    int psx_z __attribute__((unused)) = 0;\n    PsxGenZ psx_zs __attribute__((unused)) = {0, 0, 0, 0, 0};");
    if (!conts.empty()) {
        line("    {\n        const uint32_t _cont = cpu->pc;\n        if (_cont != 0) {\n            cpu->pc = 0;\n"
             "            switch (_cont) {");
        for (uint32_t c : conts) line(fmt("            case 0x%08Xu: goto label_%08X;", img(c), img(c)));
        line("            default: break;\n            }\n        }\n    }");
    }
    if (sprite_tag) line(ws_sprite_tag_call());  // entered at its start, not resumed
    }
    bool live = false;
    uint32_t off = entry;
    while (off < end) {
        if (!code_[off / 4]) {
            if (live) {
                // Into a word that holds no code.
                zend();
                line(fmt("    psx_cyc_bb_defer_flush();\n    %s(cpu, 0x%08Xu);\n"
                         "    cpu->pc = 0x%08Xu;\n    return;",
                         check(), run_of(off), img(off)));
                live = false;
            }
            off += 4;
            continue;
        }
        const bool leader = is_leader(off);
        if (!leader && !live) {
            off += 4;
            continue;
        }
        if (leader) {
            if (live) zend();  // falling into the leader
            // A library's fetch is a runtime call even on a hit: the way in
            // from the instruction before skips one that would hit.
            const bool skip = in_.overlay && live && fall_fetch_known(off);
            if (skip) line(fmt("    goto psx_fall_%08X;", img(off)));
            if (off != entry || entry_targeted || skip) line(fmt("label_%08X:", img(off)));
            if (in_.overlay)
                line(fmt("    psx_leader_observe(0x%08Xu);\n    psx_icache_fetch_inline(cpu, 0x%08Xu);", key_of(off),
                         run_of(off)));
            else if (!looped(off))  // the same observation and fetch, then the block's clock state
                line(fmt("    psx_cf = psx_gen_leader(cpu, 0x%08Xu, 0x%08Xu);", key_of(off), run_of(off)));
            else  // in a loop, its known-state test too, and the path's clock state
                line(fmt("    psx_cf = psx_gen_leader(cpu, 0x%08Xu, 0x%08Xu);\n"
                         "    psx_z = psx_cyc_block_known(cpu, psx_cf)%s && psx_gen_z_load(cpu, &psx_zs);",
                         key_of(off), run_of(off),
                         forms(state_test(zentry(off, true)), state_test(zentry(off, false))).c_str()));
            if (zin_.count(off)) line(fmt("psx_zin_%08X: __attribute__((unused));", img(off)));
            if (skip) line(fmt("psx_fall_%08X:;", img(off)));
            prev_nl_ = false;  // a way in from elsewhere may have a load armed
            if (!in_.overlay && looped(off)) {
                zf_.enter(zentry(off, true));
                zr_.enter(zentry(off, false));
            } else {
                zoff();
            }
        }
        if (!emit_run(end, off, leader, live)) off = emit_at(entry, end, off, leader, "", live);
    }
    if (live) {
        // Plain fall-through past the body's last instruction.
        zend();
        const uint32_t run_next = off < in_.bytes.size() && region_of(off) ? run_of(off) : run_of(off - 4) + 4;
        line(fmt("    psx_cyc_bb_defer_flush();\n    %s(cpu, 0x%08Xu);\n    cpu->pc = 0x%08Xu;",
                 check(), run_next, img(off)));
        if (in_.exe) line("    " + lsf_exit(entry));
    }
    line("}\n");
    if (in_.overlay) return;
    for (uint32_t c : conts)
        line(fmt("void PSXG(func_%08X_cont_%08X)(CPUState* cpu) {\n    cpu->pc = 0x%08Xu;\n    %s(cpu);\n}\n", key,
                 img(c), img(c), fname(entry).c_str()));
}

bool Generator::emit_overlay_unit(std::string& err) {
    (void)err;
    s_.clear();
    line(fmt("/* Generated from %s by brevian_recomp: a native overlay library. Do not edit. */", in_.source.c_str()));
    s_ += kOverlayPrelude;
    for (uint32_t e : body_entries_) line(fmt("PSX_OVL_EXPORT void %s(CPUState* cpu);", fname(e).c_str()));
    line("");
    for (uint32_t e : body_entries_) {
        const uint32_t end = body_end(e);
        uint32_t last = e;
        for (uint32_t off = e; off < end; off += 4)
            if (code_[off / 4] || slot_[off / 4]) last = off;
        out_.functions.push_back({run_of(e), run_of(last) + 4});
        emit_body(e);
    }
    out_.rows = (uint32_t)body_entries_.size();
    out_.full_c = std::move(s_);
    return true;
}

bool Generator::emit_units(std::string& err) {
    if (in_.overlay) return emit_overlay_unit(err);
    const std::string prefix_block = fmt(
        "#if PSX_REG_MASK_READ\n#define PSXG(name) %s_rm_##name\n#else\n#define PSXG(name) %s_##name\n#endif\n",
        p_.c_str(), p_.c_str());
    struct Row {
        uint32_t key;
        std::string func;
        uint32_t body_lo, body_hi;
    };
    std::vector<Row> rows;
    // Bodies go into units by windows of the image (kUnitWindowBytes from
    // offset 0, by the entry's offset), in address order: a function's unit
    // depends only on its own address and the functions of its window, so
    // a change in one function changes only the units of its window. A
    // window whose C would pass kUnitMaxBytes is cut further before the
    // body that passes it; only a unit of one body can be larger.
    auto unit_head = [&](const char* what) {
        s_.clear();
        line(fmt("/* Generated from %s by brevian_recomp: %s. Do not edit. */", in_.source.c_str(), what));
        line("#include \"brevian/machine/psx_generated.h\"\n");
        line(prefix_block);
    };
    auto unit_close = [&](const std::string& name) {
        out_.units.push_back({p_ + "_" + name, std::move(s_)});
        s_.clear();
    };
    uint32_t window = kNone, piece = 0;
    size_t head_size = 0;
    for (uint32_t e : body_entries_) {
        const uint32_t w = e / kUnitWindowBytes;
        if (w != window) {
            if (window != kNone) unit_close(fmt("full_%08X_%u", img(window * kUnitWindowBytes), piece));
            piece = 0;
            window = w;
            unit_head("function bodies and continuation stubs");
            head_size = s_.size();
        }
        const size_t before = s_.size();
        const uint32_t end = body_end(e);
        const uint32_t lo = run_of(e) & 0x1FFFFFFFu, hi = lo + (end - e);
        rows.push_back({key_of(e), fname(e), lo, hi});
        for (uint32_t off = e + 4; off < end; off += 4)
            if (code_[off / 4] && is_leader(off))
                rows.push_back({key_of(off), fmt("PSXG(func_%08X_cont_%08X)", key_of(e), img(off)), lo, hi});
        emit_body(e);
        // A body that takes its unit past the bound starts the next one.
        if (before > head_size && s_.size() > kUnitMaxBytes) {
            std::string body = s_.substr(before);
            s_.resize(before);
            unit_close(fmt("full_%08X_%u", img(window * kUnitWindowBytes), piece++));
            unit_head("function bodies and continuation stubs");
            head_size = s_.size();
            s_ += body;
        }
    }
    if (window != kNone) unit_close(fmt("full_%08X_%u", img(window * kUnitWindowBytes), piece));
    std::set<uint32_t> keys;
    for (const Row& r : rows) keys.insert(r.key);
    unit_head("stubs of transfers to addresses that hold no code");
    for (const auto& [key, run] : unknown_) {
        if (keys.count(key)) continue;
        const uint32_t off = off_of_run(run);
        const uint32_t image_addr = off != kNone ? img(off) : run;
        line(fmt("void PSXG(func_%08X)(CPUState* cpu) {\n    psx_unknown_dispatch(cpu, 0x%08Xu, 0x%08Xu);\n}\n", key,
                 image_addr, key));
        rows.push_back({key, fmt("PSXG(func_%08X)", key), key, key + 4});
        keys.insert(key);
        out_.stubs++;
    }
    unit_close("full_stubs");

    // Aliases run the function of their target key.
    for (const auto& [alias, target] : in_.aliases) {
        const Row* t = nullptr;
        for (const Row& r : rows)
            if (r.key == target) t = &r;
        if (!t) {
            err = fmt("alias 0x%08X: target key 0x%08X has no generated function", alias, target);
            return false;
        }
        if (keys.count(alias)) {
            err = fmt("alias 0x%08X: key 0x%08X already has a generated function", alias, alias);
            return false;
        }
        const Row copy = *t;
        rows.push_back({alias, copy.func, copy.body_lo, copy.body_hi});
        keys.insert(alias);
    }

    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    s_.clear();
    line(fmt("/* Generated from %s by brevian_recomp: dispatch table and backend record. Do not edit. */",
             in_.source.c_str()));
    line("#include \"brevian/machine/psx_generated.h\"\n");
    line(prefix_block);
    for (const Row& r : rows) line(fmt("void %s(CPUState* cpu);", r.func.c_str()));
    line("\nstatic const DispatchEntry s_rows[] = {");
    for (const Row& r : rows) line(fmt("    {0x%08Xu, %s},", r.key, r.func.c_str()));
    line("};\n");
    const Layout& l = in_.layout;
    line(fmt("static const PsxDispatchTable s_table = {s_rows, %zuu, {0x%08Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%08Xu}};\n",
             rows.size(), l.kernel_rom_lo, l.kernel_len, l.kernel_ram_lo, l.shell_ram_lo, l.shell_ram_hi,
             l.shell_rom_lo));
    // The table itself, for a program that runs these keys from its own
    // dispatch loop (a title's code beside the BIOS backend).
    line("const PsxDispatchTable* const PSXG(psx_dispatch_table) = &s_table;\n");
    line("static void psx_dispatch_impl(CPUState* cpu, uint32_t address, uint32_t stop) {\n"
         "    psx_dispatch_run(&s_table, cpu, address, stop);\n}\n");
    line("void PSXG(psx_dispatch)(CPUState* cpu, uint32_t address) { psx_dispatch_impl(cpu, address, 0); }");
    line("void PSXG(psx_dispatch_call)(CPUState* cpu, uint32_t address, uint32_t ret) {\n"
         "    psx_dispatch_impl(cpu, address, ret);\n}\n");
    line(fmt("const PsxBiosImageInfo PSXG(psx_bios_image) = {0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%zXu, 0x%08Xu, 0x%08Xu,\n"
             "    \"%s\", \"%s\", %d};\n",
             in_.kbless_ram_lo, in_.kbless_ram_hi, in_.kbless_rom_off, in_.shell_entry_phys, in_.deliver_event_ret,
             in_.image_size ? (size_t)in_.image_size : in_.bytes.size(),
             in_.crc32, in_.wordsum, in_.sha256.c_str(), in_.image_id.c_str(), in_.image_bundled));
    std::vector<const Row*> kernel;
    if (in_.bios)
        for (const Row& r : rows)
            if (r.key >= in_.kbless_ram_lo && r.key < in_.kbless_ram_hi) kernel.push_back(&r);
    if (kernel.size() > in_.max_kernel_rows) {
        err = fmt("%zu kernel keys in [0x%X, 0x%X): the runtime tracks at most %u", kernel.size(), in_.kbless_ram_lo,
                  in_.kbless_ram_hi, in_.max_kernel_rows);
        return false;
    }
    if (!kernel.empty()) {
        line("const PsxKernelBody PSXG(psx_bios_kernel_bodies)[] = {");
        for (const Row* r : kernel) line(fmt("    {0x%08Xu, 0x%08Xu, 0x%08Xu},", r->key, r->body_lo, r->body_hi));
        line("};\n");
        line(fmt("const PsxBiosBackend PSXG(psx_bios_backend) = {&PSXG(psx_bios_image), PSXG(psx_dispatch),\n"
                 "    PSXG(psx_dispatch_call), PSXG(psx_bios_kernel_bodies), %zuu};",
                 kernel.size()));
    } else {
        line("const PsxBiosBackend PSXG(psx_bios_backend) = {&PSXG(psx_bios_image), PSXG(psx_dispatch),\n"
             "    PSXG(psx_dispatch_call), 0, 0u};");
    }
    if (in_.bios)
        line("\n__attribute__((constructor)) static void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }");
    out_.rows = (uint32_t)rows.size();
    out_.kernel_rows = (uint32_t)kernel.size();
    out_.dispatch_c = std::move(s_);
    for (size_t k = 1; k < rows.size(); k++)
        if (rows[k].key == rows[k - 1].key) out_.warnings.push_back(fmt("duplicate key 0x%08X", rows[k].key));
    return true;
}

}  // namespace

uint32_t dispatch_key(const Layout& layout, uint32_t address) { return normalize(layout, address); }

std::string units_list(const std::string& prefix, const Output& out) {
    std::string t;
    for (const Unit& u : out.units) t += u.stem + ".c\n";
    return t + prefix + "_dispatch.c\n";
}

std::string report_text(const Input& in, const std::string& prefix, const Output& out) {
    std::string t = fmt("Generation report for %s (prefix %s)\n", in.source.c_str(), prefix.c_str());
    t += fmt("bodies=%u stubs=%u continuations=%u rows=%u\n", out.bodies, out.stubs, out.continuations, out.rows);
    const DiscoveryCounts& f = out.found;
    t += fmt("entries found by scanning: %u JAL targets, %u pointers in data, %u LUI/ADDIU or LUI/ORI pairs; "
             "%u learned seeds kept; %u candidates dropped (no plausible function there)\n",
             f.jal_entries, f.data_pointers, f.code_pointers, f.learned, f.dropped);
    t += fmt("jumps through tables with proved bounds: %u\n", f.jump_tables);
    t += fmt("places left to the runtime: %zu\n", out.notes.size());
    for (const Note& n : out.notes) t += "  " + n.text + "\n";
    for (const std::string& w : out.warnings) t += "warning: " + w + "\n";
    return t;
}

bool generate(const Input& in, const std::string& prefix, Output& out, std::string& err) {
    out = Output{};
    Generator g(in, prefix, out);
    return g.run(err);
}

bool parse_seeds(const std::string& text, std::vector<uint32_t>& seeds, std::set<uint32_t>& restore_escape,
                 std::string& err) {
    size_t pos = 0;
    unsigned lineno = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string ln = text.substr(pos, nl - pos);
        pos = nl + 1;
        lineno++;
        const size_t hash = ln.find('#');
        if (hash != std::string::npos) ln.resize(hash);
        std::vector<std::string> words;
        size_t i = 0;
        while (i < ln.size()) {
            while (i < ln.size() && (ln[i] == ' ' || ln[i] == '\t' || ln[i] == '\r')) i++;
            size_t j = i;
            while (j < ln.size() && ln[j] != ' ' && ln[j] != '\t' && ln[j] != '\r') j++;
            if (j > i) words.push_back(ln.substr(i, j - i));
            i = j;
        }
        if (words.empty()) continue;
        std::string w = words[0];
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) w = w.substr(2);
        bool ok = !w.empty() && w.size() <= 8;
        uint32_t v = 0;
        for (char c : w) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                     : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) ok = false;
            v = v << 4 | (uint32_t)(d < 0 ? 0 : d);
        }
        if (ok && (v & 3)) ok = false;
        if (!ok || words.size() > 2 || (words.size() == 2 && words[1] != "restore_escape")) {
            // The word may be any bytes (a binary file handed as seeds): shown
            // escaped, and only its start when it is long.
            std::string shown = words[0].size() > 32 ? words[0].substr(0, 32) : words[0];
            shown = psx::printable(shown) + (words[0].size() > 32 ? "..." : "");
            err = fmt("line %u: bad seed '%s' (one word-aligned hexadecimal address, optionally followed by "
                      "restore_escape)",
                      lineno, shown.c_str());
            return false;
        }
        seeds.push_back(v);
        if (words.size() == 2) restore_escape.insert(v);
        if (pos > text.size()) break;
    }
    return true;
}

}  // namespace Brevian::Codegen
