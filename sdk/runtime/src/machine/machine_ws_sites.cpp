// The widescreen engine's guest-code sites as the interpreter meets them:
// an ALU or compare result, a loaded word, a BLTZ decision, a stored
// half-word. The core calls these only while g_ws_hooks_on is set.
#include <cstdint>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "machine_internal.h"

// The replaced result of an ALU or compare instruction at a configured (or
// automatically recognised) widescreen site: 1 with *out the value for its
// destination register, 0 when the instruction runs as the game wrote it.
int machine_ws_alu_site(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* out) {
    const uint32_t* r = cpu->gpr;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const uint32_t imm = (uint32_t)(int32_t)(int16_t)insn, uimm = insn & 0xFFFFu;
    const bool listed = psx_ws_maybe_site(pc) != 0;
    switch (op) {
    case 0x00:
        switch (insn & 63) {
        case 0x21: case 0x25:  // ADDU, OR: automatic backdrop window
            return psx_ws_backdrop_preload() &&
                   psx_ws_backdrop_interp(cpu, pc, (insn & 63) == 0x21 ? r[rs] + r[rt] : r[rs] | r[rt], out);
        case 0x22: case 0x23: {  // SUB, SUBU with rs = r0: negated subtract
            if (rs != 0 || !listed || !psx_ws_is_cull_negsub_site(pc)) return 0;
            const int m = psx_ws_x_margin();
            if (m <= 0) return 0;
            *out = 0u - r[rt] - (uint32_t)m;
            return 1;
        }
        case 0x2A: {  // SLT
            if (!listed) return 0;
            const uint32_t vanilla = (int32_t)r[rs] < (int32_t)r[rt];
            return psx_ws_aspect_cone_site(cpu, pc, insn, vanilla, out) ||
                   psx_ws_cull_keep_site(pc, insn, vanilla, out);
        }
        case 0x2B:  // SLTU
            return listed && psx_ws_cull_keep_site(pc, insn, r[rs] < r[rt], out);
        default:
            return 0;
        }
    case 0x08: case 0x09:  // ADDI, ADDIU
        if (psx_ws_backdrop_preload() && psx_ws_backdrop_interp(cpu, pc, r[rs] + imm, out)) return 1;
        if (!listed) return 0;
        if (psx_ws_angle_site(pc, insn, out)) return 1;
        if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, insn)) {
            *out = (uint32_t)psx_ws_screen_x_bound((int32_t)imm);
            return 1;
        }
        if (psx_ws_is_cull_bias_site(pc)) {
            *out = r[rs] + imm + (uint32_t)psx_ws_activation_margin();
            return 1;
        }
        return 0;
    case 0x0A: {  // SLTI
        const uint32_t vanilla = (int32_t)r[rs] < (int32_t)imm;
        if (listed) {
            if (psx_ws_aspect_cone_site(cpu, pc, insn, vanilla, out)) return 1;
            if (psx_ws_cull_keep_site(pc, insn, vanilla, out)) return 1;
            if (psx_ws_is_cull_depth_site(pc)) {
                *out = (int32_t)r[rs] < psx_ws_depth_bound((int32_t)imm);
                return 1;
            }
            if (psx_ws_is_cull_slti_lower_site(pc)) {
                *out = psx_ws_cull_slti_lower(r[rs], insn);
                return 1;
            }
            if (psx_ws_is_cull_slti_site(pc)) {
                *out = psx_ws_cull_slti(r[rs], uimm);
                return 1;
            }
        }
        if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc)) {
            *out = psx_ws_cull_slti(r[rs], uimm);
            return 1;
        }
        return 0;
    }
    case 0x0B: {  // SLTIU
        if (listed) {
            if (psx_ws_cull_keep_site(pc, insn, r[rs] < imm, out)) return 1;
            if (psx_ws_is_cull_depth_site(pc)) {
                *out = r[rs] < (uint32_t)psx_ws_depth_bound((int32_t)imm);
                return 1;
            }
            if (psx_ws_is_cull_vxrange_site(pc)) {
                *out = psx_ws_cull_vxrange(r[rs], insn);
                return 1;
            }
            if (psx_ws_is_cull_range_site(pc)) {
                *out = r[rs] < imm + 2u * (uint32_t)psx_ws_activation_margin();
                return 1;
            }
        }
        if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc)) {
            *out = psx_ws_cull_sltiu(r[rs], uimm);
            return 1;
        }
        return 0;
    }
    case 0x0D:  // ORI r0: a signed screen-edge bound
        if (rs != 0 || rt == 0 || !listed || !psx_ws_is_signed_x_bound_site(pc, insn)) return 0;
        *out = (uint32_t)psx_ws_screen_x_bound((int32_t)uimm);
        return 1;
    case 0x0F:  // LUI: a player x bound
        if (!listed || !psx_ws_is_signed_x_bound_site(pc, insn)) return 0;
        *out = (uint32_t)psx_ws_player_x_bound((int32_t)(uimm << 16));
        return 1;
    default:
        return 0;
    }
}

// A loaded word at a plane-normal or x-clip load site.
uint32_t machine_ws_load_site(uint32_t pc, uint32_t v) {
    if (!psx_ws_maybe_site(pc)) return v;
    if (psx_ws_is_cull_plane_nx_site(pc)) return (uint32_t)psx_ws_plane_nx((int32_t)v);
    if (psx_ws_is_cull_xclip_load_site(pc)) return psx_ws_xclip_bound(v);
    return v;
}

// The branch decision of a BLTZ that automatic detection recognises as a
// screen-x cull: -1 when it is none.
int machine_ws_bltz_site(uint32_t pc, uint32_t v) {
    if (!psx_ws_auto_cull_on() || !ws_cull_bltz_site(pc)) return -1;
    return psx_ws_cull_bltz(v) ? 1 : 0;
}

// The half-word an SH stores at a backdrop x site.
uint16_t machine_ws_store_half_site(uint32_t pc, uint16_t v) {
    if (!psx_ws_maybe_site(pc) || !psx_ws_is_backdrop_site(pc)) return v;
    return (uint16_t)psx_ws_backdrop_x((int16_t)v);
}
