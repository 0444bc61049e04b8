/* The host values mods may change, through setters that validate their
 * arguments: 1 accepted (the line on standard output), 0 refused (the line
 * on standard error, nothing changed). Called while the start-up sequence
 * activates the mods' plugins, on the main thread. C-compatible. */
#ifndef PSX_MOD_SETTERS_H
#define PSX_MOD_SETTERS_H

#include <stdint.h>

#include "brevian/host/psx_input.h"

#ifdef __cplusplus
extern "C" {
#endif

int psx_mod_set_native_vblank_rate(uint32_t frames_per_second);
int psx_mod_set_frame_interpolation(uint32_t frames_per_second);
int psx_mod_set_frame_interpolation_blend(uint32_t blend_mode);
int psx_mod_set_auto_skip_fmv(int enabled);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_reverb_tail_fade(uint32_t milliseconds);
int psx_mod_set_load_acceleration(uint32_t wall_clock_multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_max_per_frame);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t controller_mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, ROVAviControllerPresentationCallback callback,
                                               uint32_t initial_mode, int config_capable);

#ifdef __cplusplus
}
#endif

#endif
