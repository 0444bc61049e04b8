// The scripted launcher driver: LNG_SCRIPT holds commands separated by ';'
// ("view:settings;wait:2;shot:out.png"); the view loop runs one per frame,
// after drawing and before presenting, and the launcher quits when the
// script is used up. Main thread only.
#pragma once

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_platform.h"

// Reads LNG_SCRIPT and splits it into at most 64 commands (each call starts
// the script afresh).
void launcher_debug_init(void);
// Whether a script with at least one command is loaded.
bool launcher_debug_active(void);
// Runs the next command, or counts off a frame of a wait.
void launcher_debug_step(LauncherPlatform* p, LauncherModel* m);
// Saves the current read buffer, w x h pixels from the lower left corner, as
// an RGB PNG (through a temporary file and a rename); prints the outcome.
bool launcher_capture_png(const char* path, int w, int h);
// The window's layout dump: "layout:PATH" arms `arm` so that the next frame
// records its windows' and controls' rectangles, and on the step after that
// frame `write` saves them to PATH. The view loop registers both; without
// them the command is reported and skipped.
void launcher_debug_set_layout_dump(void (*arm)(void), bool (*write)(const char* path));
// The controls of a recorded frame by label: "press:LABEL" clicks the centre
// of the control labelled LABEL (its whole ImGui label, the part before "##",
// or "##" and the id after it) in the next frame; "hover:LABEL" moves the
// mouse onto it; "waitfor:N:LABEL" waits up to N frames for such a
// control and ends the launcher when none shows. `find` gives the centre of
// the first such control of the frame last recorded.
void launcher_debug_set_control_finder(bool (*find)(const char* label, float* x, float* y));
