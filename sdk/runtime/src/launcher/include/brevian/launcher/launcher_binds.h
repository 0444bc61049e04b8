// The launcher's binding operations: the console's binding stores behind
// the controller views, and the display texts they draw.
#pragma once

#include "brevian/launcher/launcher_model.h"

// Remembers both paths (null or empty: the defaults), loads the profile's
// binding stores and fills every display text of the model.
void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path);
