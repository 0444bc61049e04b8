// The widescreen calls of generated code. Each is guarded as the
// interpreter guards it: nothing but the test of g_ws_hooks_on runs while
// the runtime has no widescreen site configured.
#include "codegen_ws.h"

#include <cstdio>

namespace Brevian::Codegen {

namespace {

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08Xu", v);
    return b;
}

}  // namespace

std::string ws_alu_taken(uint32_t pc, uint32_t word, const std::string& dst_ptr) {
    return "__builtin_expect(g_ws_hooks_on, 0) && g_core_ws_sites.alu && g_core_ws_sites.alu(cpu, " + hex(pc) + ", " +
           hex(word) + ", " + dst_ptr + ")";
}

std::string ws_load_word(uint32_t pc, const std::string& var, const char* indent) {
    return std::string(indent) + "if (__builtin_expect(g_ws_hooks_on, 0) && g_core_ws_sites.load_word) " + var +
           " = g_core_ws_sites.load_word(" + hex(pc) + ", " + var + ");";
}

std::string ws_store_half(uint32_t pc, const std::string& value) {
    return "(__builtin_expect(g_ws_hooks_on, 0) && g_core_ws_sites.store_half ? (uint32_t)g_core_ws_sites.store_half(" +
           hex(pc) + ", (uint16_t)" + value + ") : " + value + ")";
}

std::string ws_sprite_tag_decl() { return "void psx_ws_sprite_tag(CPUState* cpu);"; }

std::string ws_sprite_tag_call() { return "    psx_ws_sprite_tag(cpu);"; }

}  // namespace Brevian::Codegen
