// The launcher's view loop: draws the pages every frame until the model
// holds an action or the window closes.
#pragma once

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_platform.h"
#include "brevian/launcher_theme/launcher_theme.h"

// Runs the views over an open window and an initialised model; returns the
// model's final action (LNG_ACTION_QUIT when the window closed).
LngAction launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* th);
// Whether the views have anything to show; false keeps the window closed.
bool launcher_backend_wants_window(void);
