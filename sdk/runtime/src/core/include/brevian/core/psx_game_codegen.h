/* This title's glue to the Generate & rebuild host. */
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

/* Called first in the program's entry: forwards to the built product when it
 * exists (does not return then). */
void psx_game_codegen_forward_if_built(int argc, char** argv);
void psx_game_codegen_setup_apply(struct RecompLauncherCGameInfo* info);
void psx_game_codegen_relaunch_or_exit(const char* disc_path);

/* The Generate & rebuild host's side. */
void brevian_codegen_host_forward_if_built(const BrevianCodegenHostConfig* cfg, int argc, char** argv);
void brevian_codegen_host_apply(struct RecompLauncherCGameInfo* info, const BrevianCodegenHostConfig* cfg);
void brevian_codegen_host_relaunch_or_exit(const char* disc_path);

#ifdef __cplusplus
}
#endif

#endif
