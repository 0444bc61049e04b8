// The Sega Genesis profile: 3- and 6-button controller modes.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
// Constant description of the console, with the button table, mode table and panel lists feeding
// the profile at the end. Button numbers follow the order of the binding tables in
// genesis_binds.cpp, so a number means the same input in both. Array counts are written by hand
// and must change with the arrays.
const ButtonDef kGenesisPadButtons[12] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
// The modes cut the same button list at different lengths: 8 covers Up to Start, numbers 0 to 7,
// and 12 adds X, Y, Z and Mode. Those four must therefore stay at the end.
const PadModeDef kGenesisPadModes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
const char* const kDashboard[] = {"game", "controller", nullptr};
const char* const kSettings[] = {"video", "audio", nullptr};
const char* const kController[] = {"controller_config", nullptr};
const char* const kPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
}  // namespace

const SystemProfile kSystemProfileGenesis = {
    .id = "genesis",
    .platform = "SEGA GENESIS",
    .theme = "genesis",
    .rom_noun = "ROM",
    .controller = {.buttons = kGenesisPadButtons,
                   .button_count = 12,
                   .image = "pad_genesis.tga",
                   .max_players = 2,
                   .binds_per_input = 1,
                   .modes = kGenesisPadModes,
                   .mode_count = 2,
                   .has_pad_binds = 1},
    .save = {.kind = SAVE_SRAM, .slots = 1},
    .video = {.window_scale = 1, .fullscreen = 1, .linear_filter = 1, .widescreen = 1, .widescreen_cells = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 4, .desc = "Sega Genesis ROM (.bin/.md/.gen/.smd)"},
    .brand = "brand_genesis.tga",
};
