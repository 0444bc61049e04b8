// The Super Nintendo profile, also the fallback for records that name no
// known platform and ask for no PlayStation setting.
#include "brevian/launcher/launcher_system_profile.h"

// This numbering is the launcher's, not that of the binding store: Start is 10 and Select 11 here
// but 5 and 4 there, and hkt_snes_pad_binds_index_from_ui converts. The Virtual Boy profile uses
// the same array, so a change here reaches it too.
const ButtonDef kSnesPadButtons[12] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};

namespace {
// The identity order: inputs are listed as numbered. The profile's 3 columns by 4 rows give
// exactly the 12 cells it needs.
const int kOrder[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const char* const kDashboard[] = {"game", "controller", nullptr};
const char* const kSettings[] = {"video", "audio", "hotkeys", nullptr};
const char* const kController[] = {"controller_config", nullptr};
const char* const kPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
}  // namespace

// The mask 0x7ff sets bits 0 to 10.
const SystemProfile kSystemProfileSnes = {
    .id = "snes",
    .platform = "SUPER NINTENDO",
    .theme = nullptr,
    .rom_noun = "ROM",
    .controller = {.buttons = kSnesPadButtons,
                   .button_count = 12,
                   .image = "pad.tga",
                   .max_players = 2,
                   .binds_per_input = 1,
                   .has_pad_binds = 1,
                   .pad_bind_order = kOrder,
                   .pad_bind_cols = 3,
                   .pad_bind_rows = 4},
    .save = {.kind = SAVE_SRAM, .slots = 1},
    .video = {.window_scale = 1, .fullscreen = 1, .linear_filter = 1, .widescreen = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0x7ff,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 4, .desc = "SNES ROM (.sfc .smc .fig .swc)"},
};
