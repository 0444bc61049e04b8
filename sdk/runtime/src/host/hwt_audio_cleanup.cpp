// This title's audio clean-up plugin: a 120 ms fade of the reverb tail while
// the plan names it. A refused setting is reported and the current one kept.
#include <cstdio>

#include "brevian/common/psx_common.h"
#include "brevian/host/psx_mod_setters.h"
#include "brevian/mods/mod_plugins.h"

namespace {

void audio_cleanup_activate() {
    if (!psx_mod_set_reverb_tail_fade(120)) {
        std::fprintf(stderr, "%shwt.audio-cleanup: the 120 ms reverb tail fade was refused; keeping the current one\n",
                     PSX_LOG_HOST);
        std::fflush(stderr);
    }
}

void hwt_register_audio_cleanup(void) {
    if (!psx_mod_register_activation_plugin("hwt.audio-cleanup", audio_cleanup_activate)) {
        std::fprintf(stderr, "%shwt.audio-cleanup: the plugin could not be registered\n", PSX_LOG_HOST);
        std::fflush(stderr);
    }
}

struct Registrar {
    Registrar() { hwt_register_audio_cleanup(); }
} s_registrar;
}  // namespace
