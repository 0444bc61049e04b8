// The widescreen calls of generated code (codegen_ws.cpp): at each site the
// title profile names, the instruction is offered to the runtime's
// widescreen site hooks exactly as the interpreter offers it (the same hook,
// the same pc, instruction word and operands), and a sprite-tag function
// records its tag as its body is entered.
#pragma once

#include <cstdint>
#include <string>

namespace Brevian::Codegen {

// The condition that is true when the ALU site hook replaced the result of
// the instruction (pc, word): the hook then wrote it through dst_ptr.
std::string ws_alu_taken(uint32_t pc, uint32_t word, const std::string& dst_ptr);
// The statement that passes a loaded word (in var) through the load hook.
std::string ws_load_word(uint32_t pc, const std::string& var, const char* indent);
// The expression of the half-word an SH at a site stores.
std::string ws_store_half(uint32_t pc, const std::string& value);
// The declaration and the call of the sprite tag at a body's entry.
std::string ws_sprite_tag_decl();
std::string ws_sprite_tag_call();

}  // namespace Brevian::Codegen
