// The launcher's console profiles: everything that differs between console
// families (controller inputs and pictures, players, controller modes, kind
// of save, which video settings show, how the medium is verified, hotkeys,
// panels, picker patterns, brand pictures), one constant SystemProfile each.
#pragma once

#include <cstdint>

#include "brevian/launcher/recomp_launcher.h"

struct LauncherModel;
struct VerifyResult;

struct ButtonDef {
    const char* label;
    int code;  // index of the input in the binding arrays
};

struct PadModeDef {
    int mode;
    const char* label;
    int button_count;  // inputs that exist in this mode
};

struct ControllerSpec {
    const ButtonDef* buttons;
    int button_count;  // at most 24 are used
    const char* image;
    const char* image_analog;   // per-mode pictures, or null
    const char* image_digital;
    int max_players;
    int has_pad_mode;
    int binds_per_input;  // keyboard keys per input (2: primary and alternate)
    const PadModeDef* modes;
    int mode_count;
    int has_pad_binds;    // gamepad bindings are edited per input
    const int* pad_bind_order;
    int pad_bind_cols;
    int pad_bind_rows;
};

enum SaveKind { SAVE_NONE = 0, SAVE_SRAM = 1, SAVE_MEMCARD = 2 };

// Whether a card can be summarised without the host.
typedef bool (*SaveProbeFn)(const LauncherModel* m, int slot);
// An in-launcher disc check used when the host gives no verdict.
typedef bool (*VerifyProbeFn)(const LauncherModel* m, VerifyResult* out);

struct SaveSpec {
    SaveKind kind;
    int slots;
    SaveProbeFn probe;
};

// 1: the setting is shown.
struct VideoSpec {
    int window_scale;
    int fullscreen;
    int linear_filter;
    int widescreen;
    int renderer;
    int supersampling;
    int screen_kind;
    int frame_interp;
    int aspect;
    int texture_filter;
    int antialiasing;
    int spu_hq;
    int skip_fmv;
    int turbo_loads;
    int bios;
    int deadzone;
    int widescreen_cells;  // also keeps widescreen_cells in 1..16
    int fmv_filter;
};

struct VerifySpec {
    int mode;  // 1 a disc judged by the host's disc_verify, 0 a cartridge judged by checksums
    VerifyProbeFn probe;
};

struct RomFilterSpec {
    const char* const* patterns;
    int pattern_count;
    const char* desc;
};

struct SystemProfile {
    const char* id;        // "psx", "snes", ...
    const char* platform;  // the platform name it answers to
    const char* theme;     // palette name, or null
    const char* rom_noun;
    ControllerSpec controller;
    SaveSpec save;
    VideoSpec video;
    VerifySpec verify;
    uint32_t hotkeys_mask;  // bit n: LngHotkey n is offered
    const char* const* panels_dashboard;   // null-terminated
    const char* const* panels_settings;
    const char* const* panels_controller;
    const char* const* screen_kind_names;  // null: the default four
    int screen_kind_count;
    RomFilterSpec rom_filter;
    const char* const* renderer_labels;    // [0] renderer 0, [1] otherwise; or null
    int hide_audio_freq;
    const char* brand;                     // null: a generic mark; "": none
    const char* wordmark_image;
};

// The built-in profiles.
extern const SystemProfile kSystemProfilePsx;
extern const SystemProfile kSystemProfileSnes;
extern const SystemProfile kSystemProfileN64;
extern const SystemProfile kSystemProfileGenesis;
extern const SystemProfile kSystemProfileGba;
extern const SystemProfile kSystemProfileNes;
extern const SystemProfile kSystemProfileGbc;
extern const SystemProfile kSystemProfileGb;
extern const SystemProfile kSystemProfileNds;
extern const SystemProfile kSystemProfileSmsgg;
extern const SystemProfile kSystemProfileVb;

// Button tables shared between profiles.
extern const ButtonDef kPsxPadButtons[24];
extern const ButtonDef kSnesPadButtons[12];
extern const ButtonDef kGbPadButtons[8];

// The order in which "Auto Map All" asks for the PlayStation inputs; the
// controller view lists them the same way.
extern const int kPsxGamepadBindOrder[24];

// The profile for a game record (platform name, else the capability flags);
// never null.
const SystemProfile* launcher_system_infer(const RecompLauncherCGameInfo* game);
// 1 when both are non-null and equal, ASCII letters without regard to case.
int lps_streq_ci(const char* a, const char* b);
