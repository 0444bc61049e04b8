// A renderer table that records every drawing call as one line of text and
// keeps VRAM access working on the array the GPU core hands it.
#pragma once

#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"

namespace rec {

// Calls since the last clear, e.g. "flat_triangle 0 0 10 0 0 10 c=001f".
extern std::vector<std::string> calls;
// State-setting slots (semi, modulation, precise, perspective, draw area,
// offset, mask, window) are recorded too when this is set.
extern bool record_state;

const GpuRenderBackend* table();
// Install the table, reset the GPU (VRAM cleared) and open the draw area to
// the whole of VRAM, then forget the calls so far.
void install_and_reset();
// Only the drawing calls (fills, copies, primitives).
std::vector<std::string> draws();
void clear();

}  // namespace rec

// GP0 words in order.
void gp0(std::initializer_list<uint32_t> words);
