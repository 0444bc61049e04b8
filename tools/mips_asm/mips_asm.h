// Encoders of R3000A instruction words. Register numbers are plain ints;
// branch offsets are in instructions relative to the delay slot.
#pragma once

#include <cstdint>

namespace mips {

// The values run without gaps from 0 to ra = 31 and go straight into the 5-bit register fields.
// The enum is unscoped, so its names convert to uint32_t without a cast.
enum Reg : uint32_t {
    zero = 0, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
    s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra
};

// The opcode field stays 0. Fields are not masked, so a register or shift amount above 31 would
// spill into its neighbour. addu(v0, a0, a1) gives 0x00851021.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask stops the sign bits of a negative immediate from overwriting the register fields:
// addiu(sp, sp, -8) gives 0x27BDFFF8. A value wider than 16 bits is cut without an error.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x02); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x03); }
// The arguments follow assembly order, value and then amount, although the amount's register goes
// in the higher rs field. The processor uses only its low 5 bits.
constexpr uint32_t sllv(uint32_t rd, uint32_t rt, uint32_t rs) { return r_type(rs, rt, rd, 0, 0x04); }
constexpr uint32_t srlv(uint32_t rd, uint32_t rt, uint32_t rs) { return r_type(rs, rt, rd, 0, 0x06); }
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) { return r_type(rs, rt, rd, 0, 0x07); }
// The instruction after a jump or branch sits in the delay slot and runs before control reaches
// the target.
constexpr uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, 0x08); }
// The link register has no default, so a usual call passes ra: jalr(ra, t9) gives 0x0320F809.
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return r_type(rs, 0, rd, 0, 0x09); }
// The code occupies bits 6 to 25, so it must fit in 20 bits or it would change the opcode.
constexpr uint32_t syscall(uint32_t code = 0) { return (code << 6) | 0x0C; }
// Named brk because break is a C++ keyword. brk(1) gives 0x4D.
constexpr uint32_t brk(uint32_t code = 0) { return (code << 6) | 0x0D; }
constexpr uint32_t mfhi(uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
constexpr uint32_t mthi(uint32_t rs) { return r_type(rs, 0, 0, 0, 0x11); }
constexpr uint32_t mflo(uint32_t rd) { return r_type(0, 0, rd, 0, 0x12); }
constexpr uint32_t mtlo(uint32_t rs) { return r_type(rs, 0, 0, 0, 0x13); }
// The 64-bit product goes to HI and LO, so there is no rd; mfhi and mflo fetch the halves.
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr uint32_t multu(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x19); }
// The quotient goes to LO and the remainder to HI.
constexpr uint32_t div(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x1A); }
constexpr uint32_t divu(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x1B); }
// add, sub and addi raise an exception on signed overflow; addu, subu and addiu wrap.
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x20); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr uint32_t sub(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x22); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x23); }
// The trailing underscore is needed because and, or and xor are operator tokens in C++.
constexpr uint32_t and_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x24); }
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x26); }
constexpr uint32_t nor(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x27); }
constexpr uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x2A); }
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x2B); }

// These four share opcode 1, and the rt field selects the condition and whether to link.
constexpr uint32_t bltz(uint32_t rs, int32_t off) { return i_type(1, rs, 0x00, (uint32_t)off); }
constexpr uint32_t bgez(uint32_t rs, int32_t off) { return i_type(1, rs, 0x01, (uint32_t)off); }
// The linking forms write the return address to ra even when the branch is not taken.
constexpr uint32_t bltzal(uint32_t rs, int32_t off) { return i_type(1, rs, 0x10, (uint32_t)off); }
constexpr uint32_t bgezal(uint32_t rs, int32_t off) { return i_type(1, rs, 0x11, (uint32_t)off); }
// The target is a byte address, stored as a word index: j(0x80010000) gives 0x08004000. The top
// four bits are lost and come from the delay slot's address, so the target must lie in the same
// 256 MiB region.
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
// An offset of -1 branches to the branch itself: beq(zero, zero, -1) gives 0x1000FFFF, an endless
// loop.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return i_type(4, rs, rt, (uint32_t)off); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return i_type(5, rs, rt, (uint32_t)off); }
constexpr uint32_t blez(uint32_t rs, int32_t off) { return i_type(6, rs, 0, (uint32_t)off); }
constexpr uint32_t bgtz(uint32_t rs, int32_t off) { return i_type(7, rs, 0, (uint32_t)off); }
// The destination comes first in the arguments but goes in the rt field, since this format has no
// rd.
constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(8, rs, rt, (uint32_t)imm); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(9, rs, rt, (uint32_t)imm); }
constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(10, rs, rt, (uint32_t)imm); }
// The immediate is sign-extended and then compared as unsigned, so -1 stands for 0xFFFFFFFF and 1
// tests for zero.
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(11, rs, rt, (uint32_t)imm); }
// The logical immediates are zero-extended, hence the unsigned parameter.
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(12, rs, rt, imm); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
constexpr uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(14, rs, rt, imm); }
// Fills the upper half and clears the lower, which ori can then set. With a sign-extending addiu
// or load, a low half of 0x8000 or more needs the upper half raised by one: 0x80018000 is 0x8002
// with -0x8000.
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(15, 0, rt, imm); }
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
// The order stays rt, rd for moves in both directions, so here the source comes first and the
// coprocessor register second.
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t rfe() { return 0x42000010u; }
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
// cfc2 and ctc2 reach the control registers of coprocessor 2, mfc2 and mtc2 its data registers.
constexpr uint32_t cfc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (2u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t ctc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (6u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t lb(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x20, base, rt, (uint32_t)off); }
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x21, base, rt, (uint32_t)off); }
// On a little-endian machine an unaligned word is loaded with lwl at off + 3 and lwr at off; swl
// and swr store it the same way.
constexpr uint32_t lwl(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x22, base, rt, (uint32_t)off); }
// lw(t0, 4, sp) gives 0x8FA80004. On the R3000A the instruction right after a load must not rely
// on the new value.
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x23, base, rt, (uint32_t)off); }
constexpr uint32_t lbu(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x24, base, rt, (uint32_t)off); }
constexpr uint32_t lhu(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x25, base, rt, (uint32_t)off); }
constexpr uint32_t lwr(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x26, base, rt, (uint32_t)off); }
// In stores rt is the source register, though it keeps the first place.
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x28, base, rt, (uint32_t)off); }
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x29, base, rt, (uint32_t)off); }
constexpr uint32_t swl(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x2A, base, rt, (uint32_t)off); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x2B, base, rt, (uint32_t)off); }
constexpr uint32_t swr(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x2E, base, rt, (uint32_t)off); }
// The all-zero word is the same as sll(zero, zero, 0), which has no effect.
constexpr uint32_t nop() { return 0; }

}  // namespace mips
