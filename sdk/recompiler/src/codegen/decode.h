// R3000A instruction decoding for the code generator: MIPS I, COP0 and
// COP2, with the register sets the analysis and the cycle masks need.
#pragma once

#include <cstdint>

namespace Brevian::Codegen {

enum class Op : uint8_t {
    Invalid,
    SLL, SRL, SRA, SLLV, SRLV, SRAV, JR, JALR, SYSCALL, BREAK, SYNC,
    MFHI, MTHI, MFLO, MTLO, MULT, MULTU, DIV, DIVU,
    ADD, ADDU, SUB, SUBU, AND, OR, XOR, NOR, SLT, SLTU,
    BLTZ, BGEZ, BLTZAL, BGEZAL, J, JAL, BEQ, BNE, BLEZ, BGTZ,
    ADDI, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI,
    MFC0, MTC0, RFE, MFC2, CFC2, MTC2, CTC2, COP2,
    LB, LH, LWL, LW, LBU, LHU, LWR, SB, SH, SWL, SW, SWR, LWC2, SWC2,
};

struct Insn {
    uint32_t word = 0;
    Op op = Op::Invalid;
    uint32_t rs = 0, rt = 0, rd = 0, sa = 0;
    uint32_t simm = 0;  // sign-extended immediate
    uint32_t uimm = 0;  // zero-extended immediate

    bool valid() const { return op != Op::Invalid; }
    bool is_cond_branch() const;
    bool is_transfer() const;  // branches and jumps (they have a delay slot)
    bool is_load() const;      // LB..LWR (the timed loads)
    bool is_store() const;
    // General registers read and written (bit n = register n; bit 0 never set).
    uint32_t reads() const;
    uint32_t writes() const;
    // The register mask passed to the cycle functions: the instruction's
    // register fields, and the registers the interpreter counts as read.
    uint32_t field_mask() const;
    uint32_t read_mask() const;
};

Insn decode(uint32_t word);
const char* op_name(Op op);
// A MIPS II trap word (TGE, TGEU, TLT, TLTU, TEQ, TNE): no R3000A
// instruction, it raises the reserved-instruction exception, but code that
// has one goes on after it (its handler passes over it).
inline bool is_trap_word(uint32_t w) {
    const uint32_t f = w & 63;
    return (w >> 26) == 0 && f >= 0x30 && f <= 0x36 && f != 0x35;
}

}  // namespace Brevian::Codegen
