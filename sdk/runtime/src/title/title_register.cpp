// This title's fixes in the devices' tables, filled before main in every
// binary that links this library.
#include "brevian/gte/gte_observers.h"
#include "brevian/title/qov_intro_ot.h"

extern "C" void brevian_title_register(void) { g_gte_observers.after_rtpt = qov_after_rtpt; }

namespace {
struct Registrar {
    Registrar() { brevian_title_register(); }
} s_registrar;
}  // namespace
