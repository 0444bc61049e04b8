// The Game Boy Advance profile: screen kinds, BIOS choice, solar sensor.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
// Describes the console to the launcher as constant data, with no code to run. The tables come
// first and kSystemProfileGba points into them, so they have to live as long as it does. Panel
// lists end in nullptr, while buttons, screen kinds and patterns carry a separate count that has
// to change with the table.
const ButtonDef kGbaPadButtons[10] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
const char* const kDashboard[] = {"game", "controller", nullptr};
const char* const kSettings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kController[] = {"controller_config", nullptr};
const char* const kScreenKinds[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char* const kPatterns[] = {"*.gba", "*.agb", "*.bin"};
}  // namespace

// Designated initialisers must follow the declaration order in SystemProfile, and a field left out
// takes its default, zero if none is declared.
const SystemProfile kSystemProfileGba = {
    .id = "gba",
    .platform = "GAME BOY ADVANCE",
    .theme = "gba",
    .rom_noun = "ROM",
    .controller = {.buttons = kGbaPadButtons, .button_count = 10, .image = "pad_gba.tga", .max_players = 1},
    .save = {.kind = SAVE_SRAM, .slots = 1},
    .video = {.window_scale = 1, .fullscreen = 1, .linear_filter = 1, .widescreen = 1, .screen_kind = 1, .bios = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0x3f5,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .screen_kind_names = kScreenKinds,
    .screen_kind_count = 5,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 3, .desc = "Game Boy Advance ROM (.gba)"},
};
