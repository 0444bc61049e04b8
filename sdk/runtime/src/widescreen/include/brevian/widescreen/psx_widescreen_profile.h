// The title profile's widescreen values turned into the engine's settings:
// one mapping that the host frontend and the developer tools share.
#pragma once

#include "config_loader.h"

// The mode is 0 for a 4:3 aspect, 2 when native-wide is chosen, else 1.
int ws_profile_mode(int aspect_num, int aspect_den, bool native_wide);

// The profile's cull-site lists (guards, compare, range, depth, plane, clip,
// keep and angle sites), its signed x-bound sites and its aspect cone, each
// set on the engine as listed.
void ws_apply_cull_sites(const BrevianV4::GameConfig& gc);
void ws_apply_signed_x_bound_sites(const BrevianV4::GameConfig& gc);
void ws_apply_aspect_cone(const BrevianV4::GameConfig& gc);

// Configures the widescreen engine (and the GTE's X-squash) from gc with the
// display aspect aspect_num:aspect_den (the profile's [video] aspect_ratio
// unless the caller overrides it). Returns the mode.
int ws_apply_game_config(const BrevianV4::GameConfig& gc, int aspect_num, int aspect_den);
