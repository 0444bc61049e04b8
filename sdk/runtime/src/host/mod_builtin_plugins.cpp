// The runtime's built-in mod plugins: load acceleration, disc speed, PGXP,
// the bezel artwork and the CRT preset. Each registers an activation
// callback before main (in this order) and reads the user's option values
// of its own package; the setters check their ranges and refuse on their
// own.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu_sw/psx_crt_filter.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/host/psx_mod_setters.h"
#include "brevian/mods/mod_plugins.h"

namespace {

// A flag is on only when its value is exactly "true".
bool option_flag(const char* package, const char* feature, const char* option) {
    char buf[16];
    return psx_mod_option_value(package, feature, option, buf, sizeof buf) && !std::strcmp(buf, "true");
}

// A decimal number that fills its whole text and is above 0, else fallback.
int option_number(const char* package, const char* feature, const char* option, int fallback) {
    char buf[32];
    if (!psx_mod_option_value(package, feature, option, buf, sizeof buf) || !buf[0]) return fallback;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(buf, &end, 10);
    if (errno || end == buf || *end || v > INT_MAX || v < INT_MIN || v <= 0) return fallback;
    return (int)v;
}

const char* const kFastPackage = "psx.enhancement.fast-loading";
const char* const kSpeedPackage = "psx.enhancement.cd-speed";

void fast_loading_activate() {
    if (option_flag(kFastPackage, "fast-loading", "uncapped")) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration((uint32_t)option_number(kFastPackage, "fast-loading", "multiplier", 4), 0);
}

void cd_speed_activate() {
    if (option_flag(kSpeedPackage, "cd-speed", "instant")) {
        psx_mod_set_disc_speed(0, (uint32_t)option_number(kSpeedPackage, "cd-speed", "instant_budget", 32));
        return;
    }
    psx_mod_set_disc_speed((uint32_t)option_number(kSpeedPackage, "cd-speed", "multiplier", 4), 0);
}

void pgxp_activate() {
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    pgxp_set_cpu_mode(option_flag("psx.enhancement.pgxp", "pgxp", "cpu_mode") ? 1 : 0);
}

void bezel_activate() {
    char path[1024];
    if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
        psx_mod_set_bezel_artwork(path);
        return;
    }
    std::printf("%sbezel artwork enabled with no image selected\n", PSX_LOG_HOST);
    std::fflush(stdout);
}

void crt_activate() {
    char preset[32];
    uint32_t choice = 0;
    if (psx_mod_option_value("psx.presentation.crt", "crt", "preset", preset, sizeof preset)) {
        if (!std::strcmp(preset, "jvc")) choice = 1;
        else if (!std::strcmp(preset, "trinitron")) choice = 2;
    }
    psx_mod_set_crt_preset(choice);
}

struct BuiltinRegistrar {
    BuiltinRegistrar() {
        psx_mod_register_activation_plugin("psx.fast-loading", fast_loading_activate);
        psx_mod_register_activation_plugin("psx.cd-speed", cd_speed_activate);
        psx_mod_register_activation_plugin("psx.pgxp", pgxp_activate);
        psx_mod_register_activation_plugin("psx.bezel", bezel_activate);
        psx_mod_register_activation_plugin("psx.crt", crt_activate);
    }
} s_builtin_registrar;

}  // namespace
