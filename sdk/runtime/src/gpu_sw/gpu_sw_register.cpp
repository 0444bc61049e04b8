// Registration of the software back end in the GPU core's renderer table,
// run before main in every binary that links this library.
#include "brevian/common/run_at_start.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/gpu_sw/gpu_sw.h"

extern "C" void brevian_gpu_sw_register(void) { gr_register_backend(GR_BACKEND_SOFTWARE, &SW_BACKEND); }

namespace {
const brevian::RunAtStart s_registered(brevian_gpu_sw_register);
}  // namespace
