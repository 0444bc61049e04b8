// This title's constants for the Generate & rebuild host, and the three calls
// that hand them over.
#include <cctype>
#include <cstdio>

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

extern "C" void psx_game_codegen_forward_if_built(int argc, char** argv) {
    brevian_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

extern "C" void psx_game_codegen_setup_apply(struct RecompLauncherCGameInfo* info) {
    brevian_codegen_host_apply(info, &kCodegenConfig);
}

extern "C" void psx_game_codegen_relaunch_or_exit(const char* disc_path) { brevian_codegen_host_relaunch_or_exit(disc_path); }
