/* This title's constants for the Generate & rebuild host (brevian_codegen_host
 * reads them through psx_game_codegen_config). */
#ifndef PSX_GAME_CODEGEN_H
#define PSX_GAME_CODEGEN_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BrevianCodegenHostConfig {
    const char* display_name;
    const char* project_root_env;
    const char* build_dir_env;
    const char* force_setup_env;
    const char* brevian_cli_relpath;
    const char* seed_cfg_relpath;
    const char* game_toml_relpath;
    const char* gen_marker_relpath;
    const char* build_dir_name;
    const char* cmake_target;
    const char* exe_basename;
    const char* prepare_note;
    const char* prepare_note_windows;
    const char* prepare_note_no_cmake;
} BrevianCodegenHostConfig;

struct RecompLauncherCGameInfo;

/* This title's constants. The generated dispatch source is named after the
 * disc serial: set it from the title profile (underscore form, e.g.
 * "ABCD-12345" gives "generated/ABCD_12345_dispatch.c"); 0 for an empty or
 * over-long serial. */
const BrevianCodegenHostConfig* psx_game_codegen_config(void);
int psx_game_codegen_set_serial(const char* serial);
/* The display name, the product's base name and the notes from the title
 * profile's [game] name: "Marrow Lute" gives "MarrowLute_Recompiled", "The
 * 3rd demo!" "The3rdDemo_Recompiled". 0 (nothing changed) for a name empty,
 * of 128 bytes or more, or without a letter or digit. */
int psx_game_codegen_set_title(const char* name);

#ifdef __cplusplus
}
#endif

#endif
