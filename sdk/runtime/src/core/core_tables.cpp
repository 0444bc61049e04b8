// The core's tables of what it reaches outside itself, empty until the
// machine fills them, and the flags its hot paths test before calling
// through them.
#include "brevian/core/core_tables.h"

extern "C" {
CoreBusRoutes g_core_bus_routes;
CoreDeviceService g_core_device_service;
CoreMachineHooks g_core_machine_hooks;
CoreCop2 g_core_cop2;
CorePgxpHooks g_core_pgxp;
int g_pgxp_active = 0;
CoreWsSites g_core_ws_sites;
int g_ws_hooks_on;
CoreGpuListHooks g_core_gpu_list;
}
