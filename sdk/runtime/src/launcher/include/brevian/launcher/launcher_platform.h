// The thin layer under the launcher's views: the window with its OpenGL
// context and size metrics. One LauncherPlatform per launcher run, owned by
// the caller; main thread only.
#pragma once

struct SDL_Window;
struct SDL_GLContextState;

struct LauncherPlatform {
    SDL_Window* window;
    SDL_GLContextState* gl;
    int logical_w, logical_h;  // the size the views lay out in
    int pixel_w, pixel_h;      // the drawable size
    float display_scale;       // the content scale in use
    float input_scale;         // window units per layout unit
    bool scale_changed, size_changed;
    bool should_quit;
};

// Clears p and opens the window (title null: "Launcher") with its context;
// false on failure.
bool launcher_platform_open(LauncherPlatform* p, const char* title, int logical_w, int logical_h);
// Makes the image the window icon; a null or empty path, or an image that
// does not load, changes nothing.
void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path);
// Destroys the context and the window, then shuts SDL down unless the host
// keeps it.
void launcher_platform_close(LauncherPlatform* p);
// Whether closing the window (or failing to open it) shuts SDL down.
void launcher_platform_set_quit_sdl(bool quit);
