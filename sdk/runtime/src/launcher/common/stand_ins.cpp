// Stand-ins for the launcher parts that do not exist yet, one block each.
// They are weak, so a program or test that links the real part (or its own
// fake) gets that one. Each block is removed by the change that brings the
// real part.
#include <SDL3/SDL.h>


// ---- stand-in: mods, netplay and lobby pages ----
// Until those pages exist: empty pages, no netplay modals, never seated.
#include "backends/imgui/views_pages.h"
namespace lv {
__attribute__((weak)) void draw_mods(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void draw_netplay_page(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void draw_lobby(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void draw_netplay_modals(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void draw_netplay_footer(LauncherModel*, const LauncherTheme*, float, float, float) {}
__attribute__((weak)) void draw_netplay_header(LauncherModel*, const LauncherTheme*, float) {}
__attribute__((weak)) bool netplay_seated(const LauncherModel*) { return false; }
}  // namespace lv
