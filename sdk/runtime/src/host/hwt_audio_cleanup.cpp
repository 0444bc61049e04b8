// This title's audio clean-up plugin: a 120 ms fade of the reverb tail while
// the plan names it. A refused setting is reported and the current one kept.
#include "brevian/host/psx_mod_setters.h"
#include "hwt_plugin.h"

namespace {

void audio_cleanup_activate() {
    if (!psx_mod_set_reverb_tail_fade(120)) hwt_report_refused("hwt.audio-cleanup", "120 ms reverb tail fade");
}

struct Registrar {
    Registrar() { hwt_register_plugin("hwt.audio-cleanup", audio_cleanup_activate); }
} s_registrar;
}  // namespace
