// The renderers psxtool can replay GPU work on: the software rasteriser
// without any window, the hardware back ends on a hidden window of their own.
#pragma once

#include <string>

struct ReplayRenderer;

// The renderer called NAME, or null (the names are listed in the error).
const ReplayRenderer* replay_renderer_find(const char* name, std::string& error);
const char* replay_renderer_name(const ReplayRenderer* r);
// Selects the back end, resets the GPU on it (gpu_init), sets the internal
// scale and, for a hardware renderer, opens the hidden window and the
// context. False when the context fails (the back end has printed why).
bool replay_renderer_start(const ReplayRenderer* r, int scale);
// Brings the CPU copy of VRAM up to date (a no-op for software).
void replay_renderer_sync(const ReplayRenderer* r);
// Closes the context and the window.
void replay_renderer_stop(const ReplayRenderer* r);
