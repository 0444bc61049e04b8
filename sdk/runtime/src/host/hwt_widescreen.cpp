// This title's widescreen plugin: a fixed 16:9 display aspect while the
// plan names it. A refused setting is reported and the current one kept.
#include "brevian/host/psx_host.h"
#include "hwt_plugin.h"

namespace {

void widescreen_activate() {
    if (!psx_mod_set_fixed_display_aspect(16, 9)) hwt_report_refused("hwt.widescreen", "16:9 display aspect");
}

struct Registrar {
    Registrar() { hwt_register_plugin("hwt.widescreen", widescreen_activate); }
} s_registrar;
}  // namespace
