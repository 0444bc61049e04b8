// The gamepad binding store: one console's pad described by a constant
// HktPadSpec, its [mapping] of console inputs to SDL gamepad sources and
// up to 16 known controllers (per-controller overrides, names and dead
// zones, keyed by SDL joystick GUID), kept in an input.ini that is rewritten
// in a normal form after every change while every line it does not own
// stays. The PlayStation, SNES and N64 descriptions bind it to their files.
// Main thread only.
#pragma once

#include <cstddef>

struct HktPadSpec {
    const char* const* key_names;  // INI key per input, lower case
    const char* const* defaults;   // default source per input (null: unbound)
    int count;                     // inputs; at most 24 are used
    int cardinal_count;            // d-pad inputs healed at load
    int default_deadzone_pct;
    int key_field_width;           // 0 or less: max(11, longest key)
    const char* file_seed;         // the head of a file with nothing else to keep
    const char* const* legacy_probe_prefixes;  // null-ended; null or empty: no probe
    int cardinal_first;
};

#define HKT_PAD_MAX_STORES 4

// A null path means "input.ini". Every call finds or loads the store of the
// description and does nothing (answering the fallbacks) without one.
void hkt_pad_binds_init(const HktPadSpec* spec, const char* path);
// kind 1 button `code`, kind 2 axis `code` with direction, else clears.
void hkt_pad_binds_set(const HktPadSpec* spec, const char* path, const char* guid, int b, int kind, int code,
                       int axis_dir);
void hkt_pad_binds_reset(const HktPadSpec* spec, const char* path, const char* guid);
void hkt_pad_binds_remember(const HktPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone_pct);
void hkt_pad_binds_save_profile(const HktPadSpec* spec, const char* path, const char* guid, const char* name,
                                int name_custom, int deadzone_pct);
void hkt_pad_binds_rename(const HktPadSpec* spec, const char* path, const char* guid, const char* name);
void hkt_pad_binds_delete(const HktPadSpec* spec, const char* path, const char* guid);
void hkt_pad_binds_label(const HktPadSpec* spec, const char* path, const char* guid, int b, char* out, size_t cap);
int hkt_pad_binds_known_count(const HktPadSpec* spec, const char* path);
int hkt_pad_binds_known_at(const HktPadSpec* spec, const char* path, int index, char* guid, size_t guid_cap,
                           char* name, size_t name_cap);
void hkt_pad_binds_name(const HktPadSpec* spec, const char* path, const char* guid, char* out, size_t cap);
int hkt_pad_binds_name_is_custom(const HktPadSpec* spec, const char* path, const char* guid);
int hkt_pad_binds_deadzone(const HktPadSpec* spec, const char* path, const char* guid);
// out = the folder of ref (through its last '/' or '\\') + file; just file
// when ref is null or has no separator.
void hkt_pad_binds_sibling_path(const char* ref, const char* file, char* out, size_t cap);

// ---- the PlayStation description ----
extern const HktPadSpec kPsxPadSpec;

// ---- the SNES description (no launcher path uses it) ----
extern const HktPadSpec kSnesPadSpec;
// The launcher's SNES input 0..11 as a store input; -1 otherwise.
int hkt_snes_pad_binds_index_from_ui(int ui_button);
// An old SNES token ("DpadUp", "Lb", ...) as a source; null when unknown.
const char* hkt_snes_pad_binds_legacy_token(const char* legacy);

// ---- the N64 description (input.ini beside input.cfg) ----
extern const HktPadSpec kN64PadSpec;
// out = input.ini beside cfg_path ("input.cfg" when null).
void hkt_n64_pad_binds_path(const char* cfg_path, char* out, size_t cap);
