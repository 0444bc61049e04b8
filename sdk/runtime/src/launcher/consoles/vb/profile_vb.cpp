// The Virtual Boy profile.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
const char* const kDashboard[] = {"game", "controller", nullptr};
const char* const kSettings[] = {"video", "audio", "hotkeys", nullptr};
const char* const kController[] = {"controller_config", nullptr};
}  // namespace

// The pad is borrowed from the SNES profile, so .button_count has to follow the length of
// kSnesPadButtons. Unlike that profile, this one sets no .rom_filter and no gamepad binding
// members, which keep their defaults.
const SystemProfile kSystemProfileVb = {
    .id = "vb",
    .platform = "VIRTUAL BOY",
    .theme = nullptr,
    .rom_noun = "ROM",
    .controller = {.buttons = kSnesPadButtons, .button_count = 12, .image = "pad.tga", .max_players = 2},
    .save = {.kind = SAVE_NONE},
    .video = {.window_scale = 1, .linear_filter = 1},
    .verify = {.mode = 0},
    .hotkeys_mask = 0x7ff,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
};
