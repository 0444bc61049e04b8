// The parts of the machine's bring-up, each filling the core's tables for
// one concern (brevian_machine_register calls them in order).
#ifndef BREVIAN_MACHINE_INTERNAL_H
#define BREVIAN_MACHINE_INTERNAL_H

void machine_bus_register(void);
void machine_devices_register(void);
void machine_ws_sites_register(void);
void machine_snapshot_register(void);

#endif
