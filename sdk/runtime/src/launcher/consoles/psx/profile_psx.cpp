// The PlayStation profile: 24 inputs with two keys each, up to eight players
// (multitap), digital and analog modes, two memory cards, discs judged by
// the host.
#include "brevian/launcher/launcher_system_profile.h"

// The position of an input is its number, and psx_pad_binds.cpp lists its keys and default sources
// in this same order: 4 is Triangle here, "triangle" and "y" there. Inserting or moving an entry
// therefore means changing those two tables, kPsxGamepadBindOrder and both counts of 24 as well.
const ButtonDef kPsxPadButtons[24] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},        {"Cross", 6},         {"Square", 7},
    {"L1", 8},           {"L2", 9},            {"R1", 10},           {"R2", 11},
    {"L3", 12},          {"R3", 13},           {"Start", 14},        {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};

// D-pad, left stick, the four face buttons (Cross, Circle, Square,
// Triangle), right stick, shoulders, Start and Select, stick clicks.
const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                      20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {
const char* const kDashboard[] = {"game", "controller", "save", nullptr};
// The "hotkeys" page goes with a non-zero .hotkeys_mask below; the NES profile has neither.
const char* const kSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kController[] = {"controller_config", nullptr};
// Six patterns, counted by .pattern_count and spelled out again in .desc, so a new extension has
// to be added in three places.
const char* const kPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.chd", "*.car"};
}  // namespace

// The tables above reach the launcher through this record by pointer, which works because they
// have static storage. The mask 0x8391 has bits 0, 4, 7, 8, 9 and 15 set. Both .probe members are
// null, so the profile supplies no check of its own for saves or discs.
const SystemProfile kSystemProfilePsx = {
    .id = "psx",
    .platform = "PLAYSTATION",
    .theme = "psx",
    .rom_noun = "Disc",
    .controller = {.buttons = kPsxPadButtons,
                   .button_count = 24,
                   .image = "pad.tga",
                   .image_analog = "pad_analog.tga",
                   .image_digital = "pad_digital.tga",
                   .max_players = 8,
                   .has_pad_mode = 1,
                   .binds_per_input = 2},
    .save = {.kind = SAVE_MEMCARD, .slots = 2, .probe = nullptr},
    .video = {.fullscreen = 1,
              .renderer = 1,
              .supersampling = 1,
              .screen_kind = 1,
              .frame_interp = 1,
              .aspect = 1,
              .texture_filter = 1,
              .antialiasing = 1,
              .spu_hq = 1,
              .skip_fmv = 1,
              .turbo_loads = 1,
              .bios = 1,
              .deadzone = 1,
              .fmv_filter = 1},
    .verify = {.mode = 1, .probe = nullptr},
    .hotkeys_mask = 0x8391,
    .panels_dashboard = kDashboard,
    .panels_settings = kSettings,
    .panels_controller = kController,
    .rom_filter = {.patterns = kPatterns, .pattern_count = 6, .desc = "PlayStation disc image (.cue .bin .img .iso .chd .car)"},
    .brand = "brand_psx.tga",
};
