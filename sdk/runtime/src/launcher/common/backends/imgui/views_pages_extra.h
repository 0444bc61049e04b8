// The pieces the mods, netplay and lobby pages share: the colour-emoji
// glyphs and widgets, the chat panel and the mod option rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevian/launcher/launcher_netplay_page.h"
#include "imgui.h"
#include "views_internal.h"

namespace lv {
// ---- colour emoji ----
// The flag sheet from assets/img/flags.png beside the executable.
void emoji_load_flag_sheet(void);
// At every font-atlas build, after the fonts: the sprites at the body size
// and their glyph source merged into the body font.
void emoji_atlas_reserve(ImFont* body, float body_size);
// Names the colour-emoji renderer on stderr, once per process. Finding out
// opens the emoji font, which takes longer than the whole first frame, so
// the view loop asks only after the window has been shown.
void emoji_log_backend_once(void);
// Keeps an edit field in display form while the user types.
int emoji_input_callback(ImGuiInputTextCallbackData* data);
// The flag of a two-letter country code, inline.
void np_draw_country_flag(const LauncherTheme& th, const char* cc);

// ---- chat ----
void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_hint, const char* input_hint, const char* send_fail,
                     char* edit, size_t edit_cap, uint32_t* seen_seq, bool* focus);

// ---- mods ----
void draw_linkified_mod_author(const char* author_text, const RecompLauncherCModAuthorLink* author_links,
                               int author_link_count, const LauncherTheme& th);
bool draw_mod_text_option(const RecompLauncherCModOption& option, char* next, size_t next_size);
bool draw_mod_integer_option(const RecompLauncherCModOption& option, char* next, size_t next_size);
void draw_mod_feature_option(LauncherModel* m, const RecompLauncherCModFeature& f, const RecompLauncherCModOption& o);
void draw_mod_feature_diagnostics(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCModFeature& f);
}  // namespace lv
