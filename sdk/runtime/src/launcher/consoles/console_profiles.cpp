// The console profiles as data: each console names its inputs, pictures,
// panels, picker patterns and the settings it shows; what most cartridge
// consoles share is written once (kCartridge), and a console close to
// another (Game Boy Color, Virtual Boy) starts from that one and names only
// what differs.
#include "brevian/launcher/launcher_system_profile.h"

// Builds one constant profile per console at compile time from the tables below. from() copies a
// base profile, usually kCartridge, and a lambda overwrites what differs on that console. The
// profiles keep pointers to these tables, not copies, so a table shared by several consoles
// changes for all of them. Array lengths are lost in those pointers: button, pattern and
// screen-kind counts are written by hand beside them, while panel lists end in nullptr. A profile
// used as a base has to be defined before the one derived from it.
const ButtonDef kPsxPadButtons[24] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},        {"Cross", 6},         {"Square", 7},
    {"L1", 8},           {"L2", 9},            {"R1", 10},           {"R2", 11},
    {"L3", 12},          {"R3", 13},           {"Start", 14},        {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
// The Nintendo DS and Master System profiles point at this table too, and the Virtual Boy gets it
// through the Master System, so a change here reaches four consoles. Each entry's number equals
// its position.
const ButtonDef kSnesPadButtons[12] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// The Game Boy and the Game Boy Color; the NES has the same eight inputs.
const ButtonDef kGbPadButtons[8] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};

// D-pad, left stick, the four face buttons (Cross, Circle, Square,
// Triangle), right stick, shoulders, Start and Select, stick clicks.
const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                      20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

// Numbers belong to one console's table and do not carry over by name: L and R come before Start
// here, so Start is 8, while it is 10 on the SNES and 6 on the Game Boy.
const ButtonDef kGbaPadButtons[10] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
// The order matters: the first eight entries, Up to Start, form the 3-button pad, and X, Y, Z and
// Mode follow. An input inserted before Start would shift the split that kGenesisPadModes relies
// on.
const ButtonDef kGenesisPadButtons[12] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
// The D-pad starts at 4 here, not at 0 as in the other tables, so code or data that assumes
// directions come first does not fit this console.
const ButtonDef kN64PadButtons[18] = {
    {"A", 0},          {"B", 1},           {"Z", 2},            {"Start", 3},        {"D-Pad Up", 4},
    {"D-Pad Down", 5}, {"D-Pad Left", 6},  {"D-Pad Right", 7},  {"L", 8},            {"R", 9},
    {"C-Up", 10},      {"C-Down", 11},     {"C-Left", 12},      {"C-Right", 13},     {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// The last number is how many leading entries of kGenesisPadButtons the mode covers: 8 stops after
// Start, 12 takes in X, Y, Z and Mode.
const PadModeDef kGenesisPadModes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
// D-pad, A, B, Z and Start, stick, C buttons, then L and R. The values are numbers from
// kN64PadButtons, each appearing once: position 4 holds 0, which is A, and position 16 holds 8,
// which is L.
const int kN64PadBindOrder[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
// The same order as the button table, spelled out because the profile takes its binding order as a
// pointer to a list.
const int kSnesPadBindOrder[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Panels (null-terminated).
const char* const kGameController[] = {"game", "controller", nullptr};
// The default from kCartridge; the N64, Genesis, NES, Game Boy and Game Boy Color profiles keep it
// by not setting panels_settings.
const char* const kVideoAudio[] = {"video", "audio", nullptr};
const char* const kVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char* const kControllerConfig[] = {"controller_config", nullptr};
const char* const kPsxDashboard[] = {"game", "controller", "save", nullptr};
const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kN64Dashboard[] = {"game", "controller", "tpak", nullptr};
const char* const kGbaSettings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kNdsDashboard[] = {"game", "controller", "identity", nullptr};
const char* const kNdsSettings[] = {"video", "audio", "input", nullptr};

// Seven names, matched by screen_kind_count in the Game Boy profile; the Game Boy Color inherits
// both the pointer and the count, so a new name needs only that one count raised.
const char* const kGbScreenKinds[] = {"DMG",           "Game Boy Pocket",  "Game Boy Light",
                                      "Black & White", "Amber (Phosphor)", "Super Game Boy",
                                      "Super Game Boy (No Border)"};
const char* const kGbaScreenKinds[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// The profile stores this pointer without a count, so nothing in the data here tells a reader that
// there are two labels.
const char* const kNesRenderers[] = {"Accelerated", "Software"};

const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.chd", "*.car"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
// "*.bin" also appears in the PlayStation and Genesis lists, so a file matching it does not tell
// which console it is for.
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};

// A cartridge console: one save, checksums judge the medium, the game and
// controller panels, video and audio settings, the controller page.
constexpr SystemProfile kCartridge = {
    .rom_noun = "ROM",
    .save = {.kind = SAVE_SRAM, .slots = 1},
    .verify = {.mode = 0},
    .panels_dashboard = kGameController,
    .panels_settings = kVideoAudio,
    .panels_controller = kControllerConfig,
};

// The profile p with the changes `edit` makes.
template <typename Edit>
constexpr SystemProfile from(SystemProfile p, Edit edit) {
    // p was passed by value, so the edit changes a private copy and the base profile stays as it
    // was. The edit has to be usable in a constant expression, because the results initialize
    // constexpr objects.
    edit(p);
    return p;
}

// The video settings most cartridge consoles show.
constexpr VideoSpec kScaledVideo = {.window_scale = 1, .fullscreen = 1, .linear_filter = 1};

}  // namespace

// 24 inputs with two keys each, up to eight players (multitap), digital and
// analog modes, two memory cards, discs judged by the host.
extern constexpr SystemProfile kSystemProfilePsx = from(kCartridge, [](SystemProfile& p) {
    p.id = p.theme = "psx";
    p.platform = "PLAYSTATION";
    p.rom_noun = "Disc";
    // Assigning a braced value replaces the whole controller spec: fields left out fall back to
    // their defaults instead of keeping what the base had. The designators must also follow the
    // order in which the struct declares its fields.
    p.controller = {.buttons = kPsxPadButtons, .button_count = 24, .image = "pad.tga",
                    .image_analog = "pad_analog.tga", .image_digital = "pad_digital.tga",
                    .max_players = 8, .has_pad_mode = 1, .binds_per_input = 2};
    p.save = {.kind = SAVE_MEMCARD, .slots = 2};
    p.video = {.fullscreen = 1, .renderer = 1, .supersampling = 1, .screen_kind = 1, .frame_interp = 1,
               .aspect = 1, .texture_filter = 1, .antialiasing = 1, .spu_hq = 1, .skip_fmv = 1,
               .turbo_loads = 1, .bios = 1, .deadzone = 1, .fmv_filter = 1};
    // Sets one field in place, so the rest of the verify spec stays as kCartridge has it.
    p.verify.mode = 1;
    // Bits 0, 4, 7 to 9 and 15 to 18 are set. The four highest lie outside 0x7ff, the mask of the
    // SNES and Master System profiles, which covers bits 0 to 10.
    p.hotkeys_mask = 0x78391;
    p.panels_dashboard = kPsxDashboard;
    p.panels_settings = kPsxSettings;
    // The 6 is the number of entries in kPsxPatterns and has to change with it. The description is
    // separate text that repeats the extensions by hand, so it needs the same edit.
    p.rom_filter = {kPsxPatterns, 6, "PlayStation disc image (.cue .bin .img .iso .chd .car)"};
    p.brand = "brand_psx.tga";
});

// Also the fallback for records that name no known platform and ask for no
// PlayStation setting.
extern constexpr SystemProfile kSystemProfileSnes = from(kCartridge, [](SystemProfile& p) {
    p.id = "snes";
    p.platform = "SUPER NINTENDO";
    // The binding grid of 3 columns by 4 rows has 12 cells, one for each entry of
    // kSnesPadBindOrder and each button.
    p.controller = {.buttons = kSnesPadButtons, .button_count = 12, .image = "pad.tga", .max_players = 2,
                    .binds_per_input = 1, .has_pad_binds = 1, .pad_bind_order = kSnesPadBindOrder,
                    .pad_bind_cols = 3, .pad_bind_rows = 4};
    p.video = kScaledVideo;
    // Has to come after the copy of kScaledVideo, which would otherwise overwrite it; the shared
    // constant itself is not changed.
    p.video.widescreen = 1;
    p.hotkeys_mask = 0x7ff;
    p.panels_settings = kVideoAudioHotkeys;
    p.rom_filter = {kSnesPatterns, 4, "SNES ROM (.sfc .smc .fig .swc)"};
});

// Save kind, checksum mode and settings panels come unchanged from kCartridge. The binding grid is
// 3 by 6, which gives 18 cells for the 18 inputs.
extern constexpr SystemProfile kSystemProfileN64 = from(kCartridge, [](SystemProfile& p) {
    p.id = p.theme = "n64";
    p.platform = "NINTENDO 64";
    p.controller = {.buttons = kN64PadButtons, .button_count = 18, .image = "pad_n64.tga", .max_players = 4,
                    .binds_per_input = 1, .has_pad_binds = 1, .pad_bind_order = kN64PadBindOrder,
                    .pad_bind_cols = 3, .pad_bind_rows = 6};
    // Written out in full instead of starting from kScaledVideo, so window_scale and linear_filter
    // stay at their defaults.
    p.video = {.fullscreen = 1, .widescreen = 1, .renderer = 1, .supersampling = 1, .antialiasing = 1};
    p.panels_dashboard = kN64Dashboard;
    p.rom_filter = {kN64Patterns, 3, "N64 ROM (.z64 .n64 .v64)"};
    p.brand = "";
    p.wordmark_image = "wordmark_n64.tga";
});

// 3- and 6-button controller modes.
extern constexpr SystemProfile kSystemProfileGenesis = from(kCartridge, [](SystemProfile& p) {
    p.id = p.theme = "genesis";
    p.platform = "SEGA GENESIS";
    // button_count covers the larger of the two modes, 12 inputs; the 3-button mode narrows that
    // to 8 through kGenesisPadModes.
    p.controller = {.buttons = kGenesisPadButtons, .button_count = 12, .image = "pad_genesis.tga",
                    .max_players = 2, .binds_per_input = 1, .modes = kGenesisPadModes, .mode_count = 2,
                    .has_pad_binds = 1};
    p.video = kScaledVideo;
    p.video.widescreen = p.video.widescreen_cells = 1;
    p.rom_filter = {kGenesisPatterns, 4, "Sega Genesis ROM (.bin/.md/.gen/.smd)"};
    p.brand = "brand_genesis.tga";
});

// Screen kinds, BIOS choice, solar sensor.
extern constexpr SystemProfile kSystemProfileGba = from(kCartridge, [](SystemProfile& p) {
    p.id = p.theme = "gba";
    p.platform = "GAME BOY ADVANCE";
    p.controller = {.buttons = kGbaPadButtons, .button_count = 10, .image = "pad_gba.tga", .max_players = 1};
    p.video = kScaledVideo;
    p.video.widescreen = p.video.screen_kind = p.video.bios = 1;
    // Bits 0, 2 and 4 to 9: compared with 0x7ff, bits 1, 3 and 10 are left out.
    p.hotkeys_mask = 0x3f5;
    p.panels_settings = kGbaSettings;
    p.screen_kind_names = kGbaScreenKinds;
    p.screen_kind_count = 5;
    p.rom_filter = {kGbaPatterns, 3, "Game Boy Advance ROM (.gba)"};
});

// Renderer labels of its own, no audio-rate setting.
extern constexpr SystemProfile kSystemProfileNes = from(kCartridge, [](SystemProfile& p) {
    p.id = p.theme = "nes";
    p.platform = "NINTENDO ENTERTAINMENT SYSTEM";
    p.controller = {.buttons = kGbPadButtons, .button_count = 8, .image = "pad_nes.tga", .max_players = 2};
    p.video = kScaledVideo;
    p.video.widescreen = 1;
    p.rom_filter = {kNesPatterns, 1, "NES ROM (.nes)"};
    p.renderer_labels = kNesRenderers;
    p.hide_audio_freq = 1;
    p.brand = "brand_nes.tga";
});

// Also the base of the Game Boy Color profile, so a setting changed here carries over there unless
// that profile sets it again.
extern constexpr SystemProfile kSystemProfileGb = from(kCartridge, [](SystemProfile& p) {
    p.id = p.theme = "gb";
    p.platform = "GAME BOY";
    p.controller = {.buttons = kGbPadButtons, .button_count = 8, .image = "pad_gb.tga", .max_players = 1};
    p.video = kScaledVideo;
    p.screen_kind_names = kGbScreenKinds;
    p.screen_kind_count = 7;
    p.rom_filter = {kGbPatterns, 3, "Game Boy ROM (.gb/.gbc)"};
    p.brand = "brand_gb.tga";
});

// The Game Boy's inputs, screen kinds and patterns.
extern constexpr SystemProfile kSystemProfileGbc = from(kSystemProfileGb, [](SystemProfile& p) {
    p.id = p.theme = "gbc";
    p.platform = "GAME BOY COLOR";
    // Only the picture changes; assigning a whole controller spec here would drop the inherited
    // button table, its count and the player limit.
    p.controller.image = "pad_gbc.tga";
    // Replaces the text alone, so the pattern pointer and its count of 3 stay paired as the Game
    // Boy set them.
    p.rom_filter.desc = "Game Boy Color ROM (.gbc/.gb)";
    p.brand = "brand_gbc.tga";
});

// Identity panel, BIOS choice, no saves.
extern constexpr SystemProfile kSystemProfileNds = from(kCartridge, [](SystemProfile& p) {
    p.id = p.theme = "nds";
    p.platform = "NINTENDO DS";
    p.controller = {.buttons = kSnesPadButtons, .button_count = 12, .image = "pad_nds.tga", .max_players = 1};
    // Replaces the whole save spec, so the single slot from kCartridge is not carried over and
    // slots returns to its default.
    p.save = {.kind = SAVE_NONE};
    p.video = {.window_scale = 1, .fullscreen = 1, .supersampling = 1, .antialiasing = 1, .bios = 1};
    p.panels_dashboard = kNdsDashboard;
    p.panels_settings = kNdsSettings;
    p.rom_filter = {kNdsPatterns, 2, "Nintendo DS ROM (.nds .srl)"};
    p.hide_audio_freq = 1;
    p.brand = "brand_nds.tga";
});

// No saves, no picker patterns, the generic pad picture.
extern constexpr SystemProfile kSystemProfileSmsgg = from(kCartridge, [](SystemProfile& p) {
    // Sets id without theme, as the SNES profile does, so theme keeps the value kCartridge left it
    // with, and the Virtual Boy inherits that.
    p.id = "smsgg";
    p.platform = "MASTER SYSTEM";
    p.controller = {.buttons = kSnesPadButtons, .button_count = 12, .image = "pad.tga", .max_players = 2};
    p.save = {.kind = SAVE_NONE};
    p.video = {.window_scale = 1, .linear_filter = 1};
    p.hotkeys_mask = 0x7ff;
    p.panels_settings = kVideoAudioHotkeys;
});

// The Master System's settings.
extern constexpr SystemProfile kSystemProfileVb = from(kSystemProfileSmsgg, [](SystemProfile& p) {
    // Both names have to be set again, or the copy would still carry the Master System's id and
    // platform.
    p.id = "vb";
    p.platform = "VIRTUAL BOY";
});
