// The thin layer under the launcher's views: the window with its OpenGL
// context and size metrics, images and GL textures, polled gamepads and the
// native file dialogs. One LauncherPlatform per launcher run, owned by the
// caller; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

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
    int usable_w, usable_h;  // the screen's usable area when the window opened; 0 unknown
};

struct LauncherTexture {
    unsigned id;  // the GL texture name; 0 = not loaded
    int w, h;
};

struct LauncherPad {
    uint32_t id;  // SDL joystick id (ids start at 1, so 0 is none)
    char name[64];
    char guid[40];
    int has_gyro;  // 1 when a gyro reading was taken this poll
    float gyro_z;  // the third value of that reading
};

// ---- window ----

// Clears p and opens the window (title null: "Launcher") with its context;
// false on failure.
bool launcher_platform_open(LauncherPlatform* p, const char* title, int logical_w, int logical_h);
// Recomputes the sizes and scales; the view loop calls it every frame.
void launcher_platform_refresh_metrics(LauncherPlatform* p);
// Makes the image the window icon; a null or empty path, or an image that
// does not load, changes nothing.
void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path);
// Clears the whole frame to a colour (components 0..1).
void launcher_platform_clear(LauncherPlatform* p, float r, float g, float b, float a);
// Reads w x h pixels of the frame from its lower left corner as tightly
// packed 8-bit RGB rows, bottom row first; false without a GL context.
bool launcher_platform_read_rgb(int w, int h, unsigned char* out);
// Swaps the window's buffers.
void launcher_platform_present(LauncherPlatform* p);
// Destroys the context and the window, then shuts SDL down unless the host
// keeps it.
void launcher_platform_close(LauncherPlatform* p);
// Whether closing the window (or failing to open it) shuts SDL down.
void launcher_platform_set_quit_sdl(bool quit);

// The window size for a requested size in a usable display area: scaled
// down to leave 64 pixels when it does not fit (not below 820 x 600 where
// the area allows). The requested size when the area is under 65 a side.
void launcher_platform_fit(int req_w, int req_h, int area_w, int area_h, int* out_w, int* out_h);

// Where the opened window goes: the wanted size (requested x input scale)
// in the usable area less its borders and a margin.
struct LauncherPlacement {
    int w, h;       // the size to set
    int x, y;       // the position (when positioned)
    bool position;  // set the position (else centre)
    bool maximise;  // maximise after positioning
};
struct LauncherPlacementArea {
    bool usable;  // false: no usable area known
    int x, y, w, h;
    int top, left, bottom, right;  // the window's border sizes
};
LauncherPlacement launcher_platform_place(int req_w, int req_h, float input_scale, const LauncherPlacementArea* area);

// The layout size and scales for a window of w x h (pixel_w x pixel_h
// pixels) on a display of display_scale. force_scale is the text of
// LNG_FORCE_SCALE (null: none); it counts only when the whole text reads
// as a number above 1 and at most 4.
void launcher_platform_metrics(LauncherPlatform* p, int w, int h, int pixel_w, int pixel_h, float display_scale,
                               const char* force_scale);

// "%dx%d" with both numbers above 0 and nothing else; false otherwise.
bool launcher_platform_parse_bounds(const char* text, int* w, int* h);

// ---- images and textures ----

// Decodes a regular file of at most 64 MiB and 8,192 pixels a side into
// 8-bit RGBA rows (top row first); null when it does not decode.
unsigned char* launcher_image_load_rgba(const char* path, int* w, int* h);
void launcher_image_free(unsigned char* pixels);
// Makes the pixels whose red, green and blue each lie within tolerance of
// the top-left pixel's transparent (the top-left pixel always is).
void launcher_image_colorkey(unsigned char* rgba, int w, int h, int tolerance);
LauncherTexture launcher_texture_load(const char* path);
// As launcher_texture_load, with the colour key (a negative tolerance is 0).
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* t);

// ---- gamepads ----

// Fills up to max (at most 8) entries with the connected gamepads in SDL's
// order, opening new ones and closing those gone; returns how many.
int launcher_input_poll(LauncherPad* out, int max, int enable_gyro);
// 1 when the open gamepad has no button 0..25 held and its six axes lie
// within -7999..7999; 1 for an id that is not open.
int launcher_input_gamepad_at_rest(uint32_t id);
// Bit i set while button i (0..25) is held; 0 for an id that is not open.
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
// Closes every open gamepad.
void launcher_input_shutdown(void);

// ---- file dialogs ----

// False under video drivers that show nothing ("offscreen", "dummy").
bool launcher_native_file_picker_available(void);
bool launcher_pick_rom(char* out_path, size_t out_cap);
bool launcher_pick_folder(const char* title, char* out_path, size_t out_cap);
// As launcher_try_pick_file: 1 picked, 0 cancelled, -1 no dialog here.
int launcher_try_pick_folder(const char* title, char* out_path, size_t out_cap);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                                char* out_path, size_t out_cap);
// 1 a file was picked and matches the patterns, 0 cancelled or refused, -1
// no dialog could be shown (or out_path null, out_cap 0).
int launcher_try_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                           char* out_path, size_t out_cap);
bool launcher_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                        char* out_path, size_t out_cap);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                             char* out_path, size_t out_cap);
// Whether a picked path passes the patterns ("*" and "*.*" take anything,
// "*.ext" the extension in any case, others nothing; no patterns: all).
bool launcher_pick_matches(const char* path, const char* const* patterns, int num_patterns);
