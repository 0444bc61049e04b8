// Puts the save-state poll into the core's session table. A static object
// runs the registration before main in every program that links this library
// (its CMake keeps brevian_savestate_register in the link).
#include "brevian/common/run_at_start.h"
#include "brevian/core/core_observers.h"
#include "brevian/savestate/psx_savestate.h"

extern "C" void brevian_savestate_register(void) { g_core_session.savestate_poll = savestate_poll; }

namespace {
const brevian::RunAtStart s_registered(brevian_savestate_register);
}  // namespace
