// ---- stand-in: model operations of the disc selection and the ROM patch
// that the pages use and that do not exist yet (their weak definitions are in stand_ins.cpp).
// Removed, with those definitions, by the change that brings the real ones.
#pragma once

#include "brevian/launcher/launcher_model.h"

const char* launcher_model_rom_path(const LauncherModel* m);
bool launcher_model_netplay_disc_ok(const LauncherModel* m);
void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* m);
void launcher_model_toggle_rom_patch(LauncherModel* m);
