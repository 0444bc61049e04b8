// Machine bring-up: the core's tables filled before main in every program
// that links the machine.
#include "brevian/machine/machine.h"
#include "machine_internal.h"

extern "C" void brevian_machine_register(void) {
    machine_bus_register();
    machine_devices_register();
    machine_ws_sites_register();
    machine_snapshot_register();
}

namespace {
struct Register {
    Register() { brevian_machine_register(); }
} s_register;
}  // namespace
