// The controller port's answers to its neighbours' tables, filled before
// main in every binary that links this library.
#include "brevian/common/run_at_start.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/sio/sio.h"

extern "C" void brevian_sio_register(void) {
    g_gpu_observers.hold_present_for_card = sio_hold_present_for_card;
}

namespace {
const brevian::RunAtStart s_registered(brevian_sio_register);
}  // namespace
