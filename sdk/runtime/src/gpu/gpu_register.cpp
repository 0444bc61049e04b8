// The GPU core's answers to its neighbours' tables, filled before main in
// every binary that links this library.
#include "brevian/common/run_at_start.h"
#include "brevian/gpu/gpu_widescreen.h"
#include "brevian/gte/gte_observers.h"

extern "C" void brevian_gpu_register(void) { g_gte_observers.pgxp_rederive = gpu_pgxp_rederive_enable; }

namespace {
const brevian::RunAtStart s_registered(brevian_gpu_register);
}  // namespace
