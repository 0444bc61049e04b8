// What this title's activation plugins share: registration at start-up and
// the report of a setting the runtime refused (the current one is kept).
#pragma once

#include <cstdio>

#include "brevian/common/psx_common.h"
#include "brevian/mods/mod_plugins.h"

inline void hwt_report_refused(const char* plugin, const char* setting) {
    std::fprintf(stderr, "%s%s: the %s was refused; keeping the current one\n", PSX_LOG_HOST, plugin, setting);
    std::fflush(stderr);
}

inline void hwt_register_plugin(const char* plugin, void (*activate)(void)) {
    if (!psx_mod_register_activation_plugin(plugin, activate)) {
        std::fprintf(stderr, "%s%s: the plugin could not be registered\n", PSX_LOG_HOST, plugin);
        std::fflush(stderr);
    }
}
