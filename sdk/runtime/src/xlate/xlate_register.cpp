// Puts the translation hooks into the core's dispatch table and the GPU's
// upload slot. A static object runs the registration before main in every
// program that links this library (its CMake keeps brevian_xlate_register in
// the link).
#include "brevian/common/run_at_start.h"
#include "brevian/core/core_observers.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/xlate/text_xlate.h"

extern "C" void brevian_xlate_register(void) {
    g_core_text.dispatch = text_xlate_on_dispatch;
    g_gpu_observers.vram_upload = text_xlate_vram_upload;
}

namespace {
const brevian::RunAtStart s_registered(brevian_xlate_register);
}  // namespace
