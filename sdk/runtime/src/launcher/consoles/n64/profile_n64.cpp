// The Nintendo 64 profile.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
// Constant data for the launcher, ending in one profile that points to the tables before it.
// Button numbers agree with the input order in n64_binds.cpp and n64_pad_binds.cpp, so changing
// one without the others would show a binding under the wrong label.
const ButtonDef kN64PadButtons[18] = {
    {"A", 0},          {"B", 1},           {"Z", 2},            {"Start", 3},        {"D-Pad Up", 4},
    {"D-Pad Down", 5}, {"D-Pad Left", 6},  {"D-Pad Right", 7},  {"L", 8},            {"R", 9},
    {"C-Up", 10},      {"C-Down", 11},     {"C-Left", 12},      {"C-Right", 13},     {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// Order for the gamepad bindings: D-pad, then A, B, Z and Start, the stick, the C buttons, L and
// R. It lists button numbers, each of 0 to 17 once, and its 18 entries match the 3 columns and 6
// rows set in the profile.
const int kOrder[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
const char* const kDashboard[] = {"game", "controller", "tpak", nullptr};
const char* const kSettings[] = {"video", "audio", nullptr};
const char* const kController[] = {"controller_config", nullptr};
const char* const kPatterns[] = {"*.z64", "*.n64", "*.v64"};
}  // namespace

const SystemProfile kSystemProfileN64 = {
    .id = "n64",
    .platform = "NINTENDO 64",
    .theme = "n64",
    .rom_noun = "ROM",
    .controller = {.buttons = kN64PadButtons,
                   .button_count = 18,
                   .image = "pad_n64.tga",
                   .max_players = 4,
                   .binds_per_input = 1,
                   .has_pad_binds = 1,
                   .pad_bind_order = kOrder,
                   .pad_bind_cols = 3,
                   .pad_bind_rows = 6},
    .save = {.kind = SAVE_SRAM, .slots = 1},
    .video = {.fullscreen = 1, .widescreen = 1, .renderer = 1, .supersampling = 1, .antialiasing = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 3, .desc = "N64 ROM (.z64 .n64 .v64)"},
    .brand = "",
    .wordmark_image = "wordmark_n64.tga",
};
