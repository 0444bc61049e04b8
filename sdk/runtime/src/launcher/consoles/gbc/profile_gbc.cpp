// The Game Boy Color profile.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
// Builds a constant profile from small tables of panels, screen kinds and file patterns, and takes
// its eight buttons from the shared kGbPadButtons. A nullptr ends each panel list; the other
// tables are counted by hand in the profile.
const char* const kDashboard[] = {"game", "controller", nullptr};
const char* const kSettings[] = {"video", "audio", nullptr};
const char* const kController[] = {"controller_config", nullptr};
// Seven names, matching screen_kind_count; a name's position is its number, so inserting one in
// the middle renumbers those after it.
const char* const kScreenKinds[] = {"DMG",           "Game Boy Pocket",  "Game Boy Light",
                                    "Black & White", "Amber (Phosphor)", "Super Game Boy",
                                    "Super Game Boy (No Border)"};
const char* const kPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
}  // namespace

const SystemProfile kSystemProfileGbc = {
    .id = "gbc",
    .platform = "GAME BOY COLOR",
    .theme = "gbc",
    .rom_noun = "ROM",
    .controller = {.buttons = kGbPadButtons, .button_count = 8, .image = "pad_gbc.tga", .max_players = 1},
    .save = {.kind = SAVE_SRAM, .slots = 1},
    .video = {.window_scale = 1, .fullscreen = 1, .linear_filter = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .screen_kind_names = kScreenKinds,
    .screen_kind_count = 7,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 3, .desc = "Game Boy Color ROM (.gbc/.gb)"},
    .brand = "brand_gbc.tga",
};
