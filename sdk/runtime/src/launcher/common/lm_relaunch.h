// The executable the last launcher run asked to start after a rebuild. It
// lives apart from the window's entry so that a program reading it (the
// Generate & rebuild host) does not pull in the launcher window.
#pragma once

// Remembers the path (null or "": none).
void lm_set_relaunch_exe(const char* path);
