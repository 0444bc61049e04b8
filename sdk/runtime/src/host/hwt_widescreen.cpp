// This title's widescreen plugin: a fixed 16:9 display aspect while the
// plan names it. A refused setting is reported and the current one kept.
#include <cstdio>

#include "brevian/common/psx_common.h"
#include "brevian/host/psx_host.h"
#include "brevian/mods/mod_plugins.h"

namespace {

void widescreen_activate() {
    if (!psx_mod_set_fixed_display_aspect(16, 9)) {
        std::fprintf(stderr, "%shwt.widescreen: the 16:9 display aspect was refused; keeping the current one\n",
                     PSX_LOG_HOST);
        std::fflush(stderr);
    }
}

void hwt_register_widescreen(void) {
    if (!psx_mod_register_activation_plugin("hwt.widescreen", widescreen_activate)) {
        std::fprintf(stderr, "%shwt.widescreen: the plugin could not be registered\n", PSX_LOG_HOST);
        std::fflush(stderr);
    }
}

struct Registrar {
    Registrar() { hwt_register_widescreen(); }
} s_registrar;
}  // namespace
