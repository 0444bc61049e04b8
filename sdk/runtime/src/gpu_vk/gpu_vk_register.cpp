// Registration of this back end in the GPU core's renderer table, run before
// main in every binary that links this library.
#include "brevian/common/run_at_start.h"
#include "brevian/gpu/gpu_render.h"
#include "vk_internal.h"

extern "C" void brevian_gpu_vk_register(void) { gr_register_backend(GR_BACKEND_VULKAN, vk_backend_get()); }

namespace {
const brevian::RunAtStart s_registered(brevian_gpu_vk_register);
}  // namespace
