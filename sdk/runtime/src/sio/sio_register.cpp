// The controller port's answers to its neighbours' tables, filled before
// main in every binary that links this library.
#include "brevian/gpu/gpu_observers.h"
#include "brevian/sio/sio.h"

extern "C" void brevian_sio_register(void) {
    g_gpu_observers.hold_present_for_card = sio_hold_present_for_card;
}

namespace {
struct Registrar {
    Registrar() { brevian_sio_register(); }
} s_registrar;
}  // namespace
