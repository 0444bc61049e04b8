// The widescreen sites of a title profile as the code generator takes them.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "config_loader.h"

// Collects the instruction sites the generated code offers to the
// widescreen hooks (sites) and the entries of the sprite-tag functions
// (sprite_tags), as run addresses of the program whose code lies at
// [code_lo, code_hi). The column-streaming sites are checked the same way.
// False, with the reason naming the address and its profile key, when a
// site lies outside the code, is not the start of an instruction or is
// named twice.
bool ws_collect_sites(const BrevianV4::GameConfig& cfg, uint32_t code_lo, uint32_t code_hi, const std::string& source,
                      std::set<uint32_t>& sites, std::set<uint32_t>& sprite_tags, std::string& err);
