// The NES profile: renderer labels of its own, no audio-rate setting.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
// The number in each entry equals its position. The profile repeats the length as .button_count,
// so a change to this array has to change both.
const ButtonDef kNesPadButtons[8] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
// The page lists carry no count; their end is the nullptr, which has to stay last.
const char* const kDashboard[] = {"game", "controller", nullptr};
const char* const kSettings[] = {"video", "audio", nullptr};
const char* const kController[] = {"controller_config", nullptr};
const char* const kPatterns[] = {"*.nes"};
// Neither a terminator nor a count goes with these two labels in the profile.
const char* const kRenderers[] = {"Accelerated", "Software"};
}  // namespace

// Designated initialisers have to follow the member order of SystemProfile, and members left out
// take their defaults.
const SystemProfile kSystemProfileNes = {
    .id = "nes",
    .platform = "NINTENDO ENTERTAINMENT SYSTEM",
    .theme = "nes",
    .rom_noun = "ROM",
    .controller = {.buttons = kNesPadButtons, .button_count = 8, .image = "pad_nes.tga", .max_players = 2},
    .save = {.kind = SAVE_SRAM, .slots = 1},
    .video = {.window_scale = 1, .fullscreen = 1, .linear_filter = 1, .widescreen = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 1, .desc = "NES ROM (.nes)"},
    .renderer_labels = kRenderers,
    .hide_audio_freq = 1,
    .brand = "brand_nes.tga",
};
