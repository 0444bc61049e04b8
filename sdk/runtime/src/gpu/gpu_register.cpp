// The GPU core's answers to its neighbours' tables, filled before main in
// every binary that links this library.
#include "brevian/gpu/psx_widescreen.h"
#include "brevian/gte/gte_observers.h"

extern "C" void brevian_gpu_register(void) {
    g_gte_observers.ws_present_native_43 = gpu_ws_present_native_43;
    g_gte_observers.ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    g_gte_observers.ws_note_project = psx_ws_note_gte_project;
    g_gte_observers.pgxp_rederive = gpu_pgxp_rederive_enable;
}

namespace {
struct Registrar {
    Registrar() { brevian_gpu_register(); }
} s_registrar;
}  // namespace
