// Renderer table of the replay tools. A hardware back end is one line of
// kRenderers: its back-end id, the window flag its context needs, and its
// context, read-back and shutdown entry points.
#include "replay_renderer.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "host_session.h"
#include "brevian/host/psx_host.h"

// One row of the table. The software row leaves all three entry points null, and its zero
// window_flag is what keeps replay_renderer_start from ever calling its init_context.
struct ReplayRenderer {
    const char* name;
    GrBackend backend;
    SDL_WindowFlags window_flag;  // 0: no window (software)
    // Returns nonzero on success; the argument is the SDL_Window passed as void*.
    int (*init_context)(void* window);
    void (*sync_cpu)(void);
    void (*shutdown)(void);
};

namespace {

const ReplayRenderer kRenderers[] = {
    {"software", GR_BACKEND_SOFTWARE, 0, nullptr, nullptr, nullptr},
    {"opengl", GR_BACKEND_OPENGL, SDL_WINDOW_OPENGL, gl_renderer_init_context, gl_renderer_sync_cpu,
     gl_renderer_shutdown},
    {"vulkan", GR_BACKEND_VULKAN, SDL_WINDOW_VULKAN, vk_renderer_init_context, vk_renderer_sync_cpu,
     vk_renderer_shutdown},
};

// The one hidden window, shared by start and stop, so one hardware renderer can be up at a time.
SDL_Window* s_window;

}  // namespace

// Returns a pointer into the static table, which the caller must not free. The error is written on
// a miss alone: "foo" gives unknown renderer "foo" (known: software, opengl, vulkan).
const ReplayRenderer* replay_renderer_find(const char* name, std::string& error) {
    std::string names;
    for (const ReplayRenderer& r : kRenderers) {
        if (!std::strcmp(r.name, name)) return &r;
        names += names.empty() ? "" : ", ";
        names += r.name;
    }
    error = std::string("unknown renderer \"") + name + "\" (known: " + names + ")";
    return nullptr;
}

const char* replay_renderer_name(const ReplayRenderer* r) { return r->name; }

bool replay_renderer_start(const ReplayRenderer* r, int scale) {
    gr_set_backend(r->backend);
    gpu_init();
    gr_set_scale(scale);
    if (!r->window_flag) return true;
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "psxtool: SDL video start failed: %s\n", SDL_GetError());
        return false;
    }
    // SDL reads the GL attributes when it creates the window, so they must be set first.
    if (r->window_flag & SDL_WINDOW_OPENGL) configure_core_gl_context_attributes();
    s_window = SDL_CreateWindow("psxtool replay", 640, 480, r->window_flag | SDL_WINDOW_HIDDEN);
    if (!s_window) {
        std::fprintf(stderr, "psxtool: cannot open a hidden %s window: %s\n", r->name, SDL_GetError());
        return false;
    }
    if (!r->init_context(s_window)) {
        // Without a context the hardware back end cannot draw, so selection falls back to
        // software.
        gr_set_backend(GR_BACKEND_SOFTWARE);
        return false;
    }
    return true;
}

void replay_renderer_sync(const ReplayRenderer* r) {
    if (r->sync_cpu) r->sync_cpu();
}

void replay_renderer_stop(const ReplayRenderer* r) {
    // The context goes first because it lives on the window destroyed next.
    if (r->shutdown) r->shutdown();
    if (s_window) SDL_DestroyWindow(s_window);
    s_window = nullptr;
    if (r->window_flag) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
