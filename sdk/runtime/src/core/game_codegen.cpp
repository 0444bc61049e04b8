// This title's constants for the Generate & rebuild host.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "brevian/core/psx_game_codegen.h"

// The generated dispatch source of the title, named after its disc serial;
// set from the title profile before the host needs it.
static char s_gen_marker[96];

static BrevianCodegenHostConfig kCodegenConfig = {
    "Marrow Lute",
    "HWT_PROJECT_ROOT",
    "HWT_BUILD_DIR",
    "HWT_FORCE_SETUP",
    "brevian/brevian_cli.py",
    "game.toml",
    "game.toml",
    nullptr,
    "build-release",
    "psx-runtime",
    "MarrowLute_Recompiled",
    "Uses your legal Marrow Lute disc with the local brevian SDK to generate BIOS + game C, then cmake --build. The "
    "product is built in build-release/ in your project folder; starting this program again forwards there.",
    "Uses your legal Marrow Lute disc with the local brevian SDK to generate BIOS + game C, then quits and rebuilds "
    "via a helper. Afterward, this program forwards to build-release/ in your project folder.",
    "Uses your legal Marrow Lute disc with the local brevian SDK to generate BIOS + game C. Rebuild into "
    "build-release/ in your project folder, then start this program again.",
};

extern "C" const BrevianCodegenHostConfig* psx_game_codegen_config(void) { return &kCodegenConfig; }

extern "C" int psx_game_codegen_set_serial(const char* serial) {
    if (!serial || !*serial) return 0;
    char under[64];
    size_t n = 0;
    for (const char* p = serial; *p; p++) {
        if (n + 1 >= sizeof under) return 0;
        const unsigned char c = (unsigned char)*p;
        under[n++] = std::isalnum(c) ? (char)std::toupper(c) : '_';
    }
    under[n] = 0;
    std::snprintf(s_gen_marker, sizeof s_gen_marker, "generated/%s_dispatch.c", under);
    kCodegenConfig.gen_marker_relpath = s_gen_marker;
    return 1;
}

// The names a title profile gives: the display name as written, the
// product's base name made of the name's words (letters and digits, each
// word's first letter in upper case) and "_Recompiled", and the notes.
// "Marrow Lute" gives this title's own names above.
static char s_display[128], s_basename[96], s_note[3][400];

extern "C" int psx_game_codegen_set_title(const char* name) {
    if (!name || !*name || std::strlen(name) >= sizeof s_display) return 0;
    char base[96];
    size_t n = 0;
    bool word_start = true;
    for (const char* p = name; *p && n + 12 < sizeof base; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c >= 0x80 || !std::isalnum(c)) {
            word_start = true;
            continue;
        }
        base[n++] = word_start ? (char)std::toupper(c) : (char)c;
        word_start = false;
    }
    if (n == 0) return 0;
    std::snprintf(base + n, sizeof base - n, "_Recompiled");
    std::snprintf(s_display, sizeof s_display, "%s", name);
    std::snprintf(s_basename, sizeof s_basename, "%s", base);
    std::snprintf(s_note[0], sizeof s_note[0],
                  "Uses your legal %s disc with the local brevian SDK to generate BIOS + game C, then cmake --build. The "
                  "product lives under build-release/; reopening this setup exe forwards there.",
                  name);
    std::snprintf(s_note[1], sizeof s_note[1],
                  "Uses your legal %s disc with the local brevian SDK to generate BIOS + game C, then quits and "
                  "rebuilds via a helper. Afterward, this setup exe forwards to build-release/.",
                  name);
    std::snprintf(s_note[2], sizeof s_note[2],
                  "Uses your legal %s disc with the local brevian SDK to generate BIOS + game C. Rebuild into "
                  "build-release/, then relaunch this setup exe.",
                  name);
    kCodegenConfig.display_name = s_display;
    kCodegenConfig.exe_basename = s_basename;
    kCodegenConfig.prepare_note = s_note[0];
    kCodegenConfig.prepare_note_windows = s_note[1];
    kCodegenConfig.prepare_note_no_cmake = s_note[2];
    return 1;
}
