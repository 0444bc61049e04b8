// The hand-assembled PS-X EXE of the code generator's edge-case test: one
// routine per case, each entered with ra = the caller's stop address.
#pragma once

#include <cstdint>

namespace edge {
constexpr uint32_t kLoad = 0x80010000u;
// Routines (run address = image address).
constexpr uint32_t kDiv = 0x80010000u;         // div a0, a1; v0 = LO, v1 = HI
constexpr uint32_t kDivu = 0x80010040u;        // divu a0, a1; v0 = LO, v1 = HI
constexpr uint32_t kBneSlot = 0x80010080u;     // bne v0, zero, T with v0 = 0 in the slot; v1 = 2 taken, 1 not
constexpr uint32_t kJalSlotRa = 0x80010100u;   // jal with ra = 0x1234 in the slot; v0 = ra seen by the callee
constexpr uint32_t kJalCallee = 0x80010180u;   // v0 = ra; goes back to kJalLink
constexpr uint32_t kJalLink = kJalSlotRa + 12; // the link JAL writes (jal at +4), before its slot
constexpr uint32_t kJalSlotValue = 0x1234u;    // what the slot writes over it
constexpr uint32_t kLoadK0 = 0x800101C0u;      // lw k0, 0x4C38(k0); or at, zero, k0
constexpr uint32_t kJrSlot = 0x80010200u;      // jr t0 with t0 = 0 in the slot
constexpr uint32_t kJrTarget = 0x80010240u;    // v0 = 7
constexpr uint32_t kRfe = 0x80010280u;         // rfe
constexpr uint32_t kAddOverflow = 0x800102C0u; // add v0, a0, a1 at +0
constexpr uint32_t kLwMisaligned = 0x80010300u;// lw v0, 0(a0)
constexpr uint32_t kLwlLwr = 0x80010340u;      // lwl v0, 3(a0); lwr v0, 0(a0) on the same address
constexpr uint32_t kMtc0Cause = 0x80010380u;   // mtc0 a0, CAUSE
constexpr uint32_t kFallA = 0x800103C0u;       // v0 = 1, falls into kFallB
constexpr uint32_t kFallB = 0x800103C8u;       // v1 = v0 + 1
constexpr uint32_t kLoop = 0x80010400u;        // counts v0 down to 0 in a backward branch loop
constexpr uint32_t kLoadLoop = 0x80010440u;    // v0 passes of a1 += *a0, the load's credit spent before a1 is named
constexpr uint32_t kEnd = 0x80010800u;
}  // namespace edge
