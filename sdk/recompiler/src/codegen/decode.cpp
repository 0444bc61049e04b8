/*
 * Turns a raw instruction word into an Insn, whose op then drives the classification and
 * register-set methods. Two kinds of register set come out of the same fields: reads and writes
 * describe data flow and drop register 0, while field_mask and read_mask keep it for the cycle
 * functions. reads and read_mask share one table, read_fields, so a change there moves both. The
 * load and store tests and the name table depend on the order of the enumerators in Op.
 */
#include "decode.h"

namespace Brevian::Codegen {

namespace {
// Register 0 is hardwired to zero on MIPS, so it carries no dependency and gives an empty set:
// bit(0) is 0, bit(4) is 0x10.
constexpr uint32_t bit(uint32_t r) { return r ? 1u << r : 0u; }
constexpr uint32_t fbit(uint32_t r) { return 1u << r; }  // field bits keep register 0
}  // namespace

// The fields are cut out before the op is known, so they are filled for every word, even where the
// format gives those bits another meaning, as in the target of J. A word that matches no case
// keeps Op::Invalid. Example: 0x8FBF0010 has opcode 0x23, rs 29, rt 31 and simm 0x10, an LW.
Insn decode(uint32_t w) {
    Insn i;
    i.word = w;
    i.rs = (w >> 21) & 31;
    i.rt = (w >> 16) & 31;
    i.rd = (w >> 11) & 31;
    i.sa = (w >> 6) & 31;
    // The int16_t step copies bit 15 upward: 0xFFFC becomes 0xFFFFFFFC here, but stays 0x0000FFFC
    // in uimm.
    i.simm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
    i.uimm = w & 0xFFFFu;
    const uint32_t op = w >> 26;
    switch (op) {
    // The low six bits choose the op. The all-zero word lands on SLL with register 0 throughout,
    // the usual MIPS nop, and its writes() is empty.
    case 0x00:
        switch (w & 63) {
        case 0x00: i.op = Op::SLL; break;
        case 0x02: i.op = Op::SRL; break;
        case 0x03: i.op = Op::SRA; break;
        case 0x04: i.op = Op::SLLV; break;
        case 0x06: i.op = Op::SRLV; break;
        case 0x07: i.op = Op::SRAV; break;
        case 0x08: i.op = Op::JR; break;
        case 0x09: i.op = Op::JALR; break;
        case 0x0C: i.op = Op::SYSCALL; break;
        case 0x0D: i.op = Op::BREAK; break;
        case 0x0F: i.op = Op::SYNC; break;
        case 0x10: i.op = Op::MFHI; break;
        case 0x11: i.op = Op::MTHI; break;
        case 0x12: i.op = Op::MFLO; break;
        case 0x13: i.op = Op::MTLO; break;
        case 0x18: i.op = Op::MULT; break;
        case 0x19: i.op = Op::MULTU; break;
        case 0x1A: i.op = Op::DIV; break;
        case 0x1B: i.op = Op::DIVU; break;
        case 0x20: i.op = Op::ADD; break;
        case 0x21: i.op = Op::ADDU; break;
        case 0x22: i.op = Op::SUB; break;
        case 0x23: i.op = Op::SUBU; break;
        case 0x24: i.op = Op::AND; break;
        case 0x25: i.op = Op::OR; break;
        case 0x26: i.op = Op::XOR; break;
        case 0x27: i.op = Op::NOR; break;
        case 0x2A: i.op = Op::SLT; break;
        case 0x2B: i.op = Op::SLTU; break;
        default: break;
        }
        break;
    // Here rt is a selector for the branch, not a register number.
    case 0x01:
        switch (i.rt) {
        case 0x00: i.op = Op::BLTZ; break;
        case 0x01: i.op = Op::BGEZ; break;
        case 0x10: i.op = Op::BLTZAL; break;
        case 0x11: i.op = Op::BGEZAL; break;
        default: break;
        }
        break;
    case 0x02: i.op = Op::J; break;
    case 0x03: i.op = Op::JAL; break;
    case 0x04: i.op = Op::BEQ; break;
    case 0x05: i.op = Op::BNE; break;
    case 0x06: i.op = Op::BLEZ; break;
    case 0x07: i.op = Op::BGTZ; break;
    case 0x08: i.op = Op::ADDI; break;
    case 0x09: i.op = Op::ADDIU; break;
    case 0x0A: i.op = Op::SLTI; break;
    case 0x0B: i.op = Op::SLTIU; break;
    case 0x0C: i.op = Op::ANDI; break;
    case 0x0D: i.op = Op::ORI; break;
    case 0x0E: i.op = Op::XORI; break;
    case 0x0F: i.op = Op::LUI; break;
    // The rs field selects the form, and 2 and 6 are taken as the same moves as 0 and 4. RFE needs
    // both rs 0x10 and the low six bits 0x10; other COP0 words stay invalid.
    case 0x10:
        if (i.rs == 0 || i.rs == 2)
            i.op = Op::MFC0;
        else if (i.rs == 4 || i.rs == 6)
            i.op = Op::MTC0;
        else if (i.rs == 0x10 && (w & 63) == 0x10)
            i.op = Op::RFE;
        break;
    // An rs of 16 or more means bit 25 is set, which marks a coprocessor command rather than a
    // register move; the command bits remain available in word.
    case 0x12:
        if (i.rs == 0)
            i.op = Op::MFC2;
        else if (i.rs == 2)
            i.op = Op::CFC2;
        else if (i.rs == 4)
            i.op = Op::MTC2;
        else if (i.rs == 6)
            i.op = Op::CTC2;
        else if (i.rs >= 16)
            i.op = Op::COP2;
        break;
    case 0x20: i.op = Op::LB; break;
    case 0x21: i.op = Op::LH; break;
    case 0x22: i.op = Op::LWL; break;
    case 0x23: i.op = Op::LW; break;
    case 0x24: i.op = Op::LBU; break;
    case 0x25: i.op = Op::LHU; break;
    case 0x26: i.op = Op::LWR; break;
    case 0x28: i.op = Op::SB; break;
    case 0x29: i.op = Op::SH; break;
    case 0x2A: i.op = Op::SWL; break;
    case 0x2B: i.op = Op::SW; break;
    case 0x2E: i.op = Op::SWR; break;
    case 0x32: i.op = Op::LWC2; break;
    case 0x3A: i.op = Op::SWC2; break;
    default: break;
    }
    return i;
}

bool Insn::is_cond_branch() const {
    switch (op) {
    case Op::BLTZ: case Op::BGEZ: case Op::BLTZAL: case Op::BGEZAL:
    case Op::BEQ: case Op::BNE: case Op::BLEZ: case Op::BGTZ:
        return true;
    default:
        return false;
    }
}

// SYSCALL and BREAK are not counted, since they have no delay slot.
bool Insn::is_transfer() const {
    return is_cond_branch() || op == Op::J || op == Op::JAL || op == Op::JR || op == Op::JALR;
}

// A range test over Op: LB to LWR must stay contiguous, and an enumerator put between them becomes
// a load. LWC2 lies after SWR, so neither this test nor is_store matches it.
bool Insn::is_load() const { return op >= Op::LB && op <= Op::LWR; }
bool Insn::is_store() const { return op >= Op::SB && op <= Op::SWR; }

namespace {
// The register fields an op reads; the linking REGIMM branches also name
// ra, which only the field mask counts.
enum : unsigned { kReadRs = 1, kReadRt = 2, kReadRa = 4 };
// LWL and LWR read rt as well as the base, because they replace only some bytes of the old value.
// For LWC2 and SWC2 rt names a coprocessor register, so only rs counts.
unsigned read_fields(Op op) {
    switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA:
        return kReadRt;
    case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU:
    case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
    case Op::BEQ: case Op::BNE:
    case Op::SB: case Op::SH: case Op::SWL: case Op::SW: case Op::SWR:
    case Op::LWL: case Op::LWR:
        return kReadRs | kReadRt;
    case Op::BLTZAL: case Op::BGEZAL:
        return kReadRs | kReadRa;
    case Op::JR: case Op::JALR: case Op::MTHI: case Op::MTLO:
    case Op::BLTZ: case Op::BGEZ: case Op::BLEZ: case Op::BGTZ:
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI:
    case Op::LB: case Op::LH: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWC2: case Op::SWC2:
        return kReadRs;
    case Op::MTC0: case Op::MTC2: case Op::CTC2:
        return kReadRt;
    default:
        return 0;
    }
}
}  // namespace

// kReadRa is ignored here: the linking branches write ra but do not use its old value.
uint32_t Insn::reads() const {
    const unsigned f = read_fields(op);
    return (f & kReadRs ? bit(rs) : 0) | (f & kReadRt ? bit(rt) : 0);
}

// Only general registers appear, so MULT and DIV, whose results go to HI and LO, give 0, as does
// LWC2. The linking branches write ra whether or not they are taken, so bit 31 is set without a
// condition.
uint32_t Insn::writes() const {
    switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::MFHI: case Op::MFLO:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU:
    case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
    case Op::JALR:
        return bit(rd);
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI:
    case Op::LUI: case Op::MFC0: case Op::MFC2: case Op::CFC2:
    case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWR:
        return bit(rt);
    case Op::JAL: case Op::BLTZAL: case Op::BGEZAL:
        return bit(31);
    default:
        return 0;
    }
}

// Unlike reads, this includes destination fields: ADDU with rd 2, rs 4 and rt 5 gives 0x34, where
// read_mask gives 0x30. Loads are the exception and name only their base. The bits follow field
// positions, not meaning, so the rt selector of BGEZAL (0x11) sets bit 17.
uint32_t Insn::field_mask() const {
    switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::JR: case Op::JALR: case Op::MFHI: case Op::MTHI: case Op::MFLO: case Op::MTLO:
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU:
    case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
        return fbit(rs) | fbit(rt) | fbit(rd);
    case Op::BLTZ: case Op::BGEZ: case Op::BLTZAL: case Op::BGEZAL:
    case Op::BEQ: case Op::BNE: case Op::BLEZ: case Op::BGTZ:
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI:
    case Op::LUI:
    case Op::SB: case Op::SH: case Op::SWL: case Op::SW: case Op::SWR: case Op::LWC2: case Op::SWC2:
        return fbit(rs) | fbit(rt);
    case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWR:
        return fbit(rs);
    case Op::JAL:
        return fbit(31);
    default:
        return 0;
    }
}

// Built from the same table as reads, but with register 0 kept and bit 31 added for the linking
// branches.
uint32_t Insn::read_mask() const {
    const unsigned f = read_fields(op);
    return (f & kReadRs ? fbit(rs) : 0) | (f & kReadRt ? fbit(rt) : 0) | (f & kReadRa ? fbit(31) : 0);
}

const char* op_name(Op op) {
    // Indexed by the numeric value of Op, so the strings must follow the enumerators one for one;
    // a missing entry would shift each later name. The returned pointers refer to static storage
    // and need no release.
    static const char* const names[] = {
        "invalid", "SLL", "SRL", "SRA", "SLLV", "SRLV", "SRAV", "JR", "JALR", "SYSCALL", "BREAK", "SYNC",
        "MFHI", "MTHI", "MFLO", "MTLO", "MULT", "MULTU", "DIV", "DIVU",
        "ADD", "ADDU", "SUB", "SUBU", "AND", "OR", "XOR", "NOR", "SLT", "SLTU",
        "BLTZ", "BGEZ", "BLTZAL", "BGEZAL", "J", "JAL", "BEQ", "BNE", "BLEZ", "BGTZ",
        "ADDI", "ADDIU", "SLTI", "SLTIU", "ANDI", "ORI", "XORI", "LUI",
        "MFC0", "MTC0", "RFE", "MFC2", "CFC2", "MTC2", "CTC2", "COP2",
        "LB", "LH", "LWL", "LW", "LBU", "LHU", "LWR", "SB", "SH", "SWL", "SW", "SWR", "LWC2", "SWC2",
    };
    return names[(int)op];
}

}  // namespace Brevian::Codegen
