// The launcher pages that come with a later change (mods, netplay, lobby):
// their entry points, which the frame calls. Until they exist, stand-ins in
// the launcher's stand-in file draw nothing.
#pragma once

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher_theme/launcher_theme.h"

namespace lv {
void draw_mods(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_page(LauncherModel* m, const LauncherTheme* th);
void draw_lobby(LauncherModel* m, const LauncherTheme* th);
void draw_netplay_modals(LauncherModel* m, const LauncherTheme* th);
// The footer row of the netplay and lobby pages, at (x, y) in the window,
// w wide.
void draw_netplay_footer(LauncherModel* m, const LauncherTheme* th, float x, float y, float w);
// The header's right-hand part on the netplay and lobby pages (right: the
// content region's right edge).
void draw_netplay_header(LauncherModel* m, const LauncherTheme* th, float right);
// Whether the player is seated in a lobby.
bool netplay_seated(const LauncherModel* m);
}  // namespace lv
