// The Nintendo DS profile: identity panel, BIOS choice, no saves.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
// Constant profile whose panel lists end in nullptr and whose two file patterns are counted in the
// profile. The twelve buttons come from the shared kSnesPadButtons table, so a change there
// reaches this console too.
const char* const kDashboard[] = {"game", "controller", "identity", nullptr};
const char* const kSettings[] = {"video", "audio", "input", nullptr};
const char* const kController[] = {"controller_config", nullptr};
const char* const kPatterns[] = {"*.nds", "*.srl"};
}  // namespace

// With SAVE_NONE no slot count is given, so it takes its default.
const SystemProfile kSystemProfileNds = {
    .id = "nds",
    .platform = "NINTENDO DS",
    .theme = "nds",
    .rom_noun = "ROM",
    .controller = {.buttons = kSnesPadButtons, .button_count = 12, .image = "pad_nds.tga", .max_players = 1},
    .save = {.kind = SAVE_NONE},
    .video = {.window_scale = 1, .fullscreen = 1, .supersampling = 1, .antialiasing = 1, .bios = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 2, .desc = "Nintendo DS ROM (.nds .srl)"},
    .hide_audio_freq = 1,
    .brand = "brand_nds.tga",
};
