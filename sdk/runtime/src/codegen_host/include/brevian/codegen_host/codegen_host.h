/* The Generate & rebuild host: finds the title's project tree, forwards a
 * start to the built product, drives the code generator and schedules the
 * rebuild, checks the build tools and fills the launcher's setup members.
 *
 * Project tree: a root holds the title profile (game.toml), the marker file
 * ".brevian-project" and a code generator command line: the record's
 * brevian_cli_relpath under the root when that is an executable file, else
 * brevian_recomp beside the running executable. Generated sources go to
 * generated/ (the title's, named after its title id: the disc serial, or
 * SHA1- and 8 digits of the SHA-1 of a disc without one) and
 * brevian/generated/ (the BIOS backends); the product is
 * <build folder>/bin/<base name>.
 *
 * The host's state is one record per process, shared by the launcher's
 * worker thread (one job at a time) and the main thread (before and after
 * the launcher runs); it has no lock. */
#ifndef BREVIAN_CODEGEN_HOST_H
#define BREVIAN_CODEGEN_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/psx_game_codegen.h"
#include "brevian/launcher/recomp_launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CodegenHostState {
    const BrevianCodegenHostConfig* cfg;
    char project_root[1024];
    char cli_path[1100];
    char game_toml[1100];
    char cmake[512];
    char build_dir[1100];
    char exe_path[1100];
    char helper_path[1100]; /* the deferred rebuild plan */
    char cmake_target[256], exe_basename[256], display[128];
    char toolchain_bin[1400];
    int ready;
    int relaunch_is_helper;
    char wizard_bios[1100];
    int wizard_bios_explicit;
    char disc_paths[8][1024];
    int num_discs;
    RecompLauncherCDisc disc_roster[8];
    char wizard_discs[8][1024];
    int wizard_disc_count;
    char tc_repair_note[320];
    char loop_breaker_note[1024];
    char old_form_note[2800];
    char host_exe[1100]; /* the setup host's own executable; empty: this process's */
    /* The arguments the setup host was started with (without the program
     * name): the product a rebuild starts is started with them. */
    int launch_argc;
    const char* const* launch_argv;
    /* The rebuild's compile progress, from its "compile" phase events: the
     * units compiled so far, the units the build compiles, the last one. */
    int build_units_done, build_units_total;
    char build_unit[128];
} CodegenHostState;

CodegenHostState* codegen_host_state(void);
/* The host's entry points for a title's constants (brevian/core/
 * psx_game_codegen.h): forward a start to the built product when it exists
 * (does not return then), fill the launcher's setup members, relaunch the
 * product with a disc or exit. */
void brevian_codegen_host_forward_if_built(const BrevianCodegenHostConfig* cfg, int argc, char** argv);
void brevian_codegen_host_apply(struct RecompLauncherCGameInfo* info, const BrevianCodegenHostConfig* cfg);
void brevian_codegen_host_relaunch_or_exit(const char* disc_path);
/* The same for this program's title (psx_game_codegen_config). Called first
 * in the program's entry, in the launcher and after it. */
void psx_game_codegen_forward_if_built(int argc, char** argv);
void psx_game_codegen_setup_apply(struct RecompLauncherCGameInfo* info);
void psx_game_codegen_relaunch_or_exit(const char* disc_path);

/* Empties the whole record (tests, and the tool that drives the host). */
void codegen_host_reset(void);

/* Paths. */
int join_path(char* out, size_t cap, const char* a, const char* b);
void parent_dir(char* out, size_t cap, const char* path);
int file_exists(const char* path);
int dir_exists(const char* path);
int host_paths_same_file(const char* a, const char* b);
int mkdir_p(const char* path);
/* The first line of a file, trailing blanks, tabs, CR and LF removed; 0
 * when the file cannot be read. */
int read_first_line(const char* path, char* out, size_t cap);
/* A line and a line feed through the atomic writer; null or empty removes
 * the file. A failed write prints "brevian: cannot write %s: %s". */
int write_line_file(const char* path, const char* line);
int absolutize_existing_file(char* out, size_t cap, const char* path);

/* 1 when a start of the product with these arguments (without the program
 * name) is to open the launcher, so "--launcher" is to be added: none of
 * them is "--launcher", "--no-launcher" or "--hidden-window" (a headless
 * start ignores "--launcher"). */
int codegen_host_wants_launcher_arg(int argc, const char* const* argv);

/* Discovery. */
int looks_like_project_root(const char* root);
int walk_up_for_project_root(const char* start, char* out, size_t cap);
int try_lantric_src_current(const char* start, char* out, size_t cap);
int discover_project_root(char* out, size_t cap);
int resolve_host_exe_dir(char* out, size_t cap);
int resolve_cli_path(const char* root, char* out, size_t cap);
int resolve_build_paths(void);
/* The generation marker relative to the root (the record's, else a fixed
 * default). */
const char* codegen_host_marker_relpath(void);
/* 1 when the sources are missing: the title's marker, or every BIOS
 * backend, or when they are in the single-file form of earlier versions. */
int brevian_codegen_host_sources_missing(const BrevianCodegenHostConfig* cfg);
/* The single-file form of earlier versions: a marker (<prefix>_dispatch.c,
 * the title's or a BIOS backend's under brevian/generated/) without the
 * <prefix>_units.txt that names the units the product compiles. 1 and the
 * first such marker (relative to the project root) when there is one. */
int codegen_host_old_form(char* rel_out, size_t cap);
/* The launcher's note (also written to stderr) that the project must be
 * generated again, naming its folder and the marker; NULL when its sources
 * are not of that form. */
const char* codegen_host_old_form_note(void);
int bios_backends_missing(void);
/* The relaunch with the path the launcher recorded; never returns. */
void codegen_host_relaunch_path_or_exit(const char* relaunch_path, const char* disc_path);

/* Generate & rebuild. */
typedef struct CliTail {
    char last[480];
    char last_err[480];
} CliTail;
int host_persist_setup(void* ctx, const char* rom_path, const char* bios_path);
int host_persist_setup_discs(void* ctx, const char* const* disc_paths, int disc_count, const char* bios_path);
int host_prepare_generate(const char* source_path, char* out_path, size_t out_cap, char* err_msg, size_t err_cap,
                          RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx);
int host_rebuild_game(const char* disc_path, char* out_exe_path, size_t out_cap, char* err_msg, size_t err_cap,
                      RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx);
int host_pgo_optimize(const char* disc_path, char* out_exe_path, size_t out_cap, char* err_msg, size_t err_cap,
                      RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx);
int host_rebuild_game_ex(const char* disc_path, int force_pgo, char* out_exe_path, size_t out_cap, char* err_msg,
                         size_t err_cap, RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx);
void handle_progress_line(const char* line, RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx);
void cli_tail_note(CliTail* t, const char* line);
int resolve_bios_arg(char* out, size_t cap);
const char* host_loop_breaker_note(void);
void host_clear_generate_stamp(void);
/* The CRC-32 of the supported retail BIOS image; tests set another. */
uint32_t codegen_host_retail_bios_crc(void);
void codegen_host_set_retail_bios_crc(uint32_t crc);
/* The stamp's clock, in seconds since 1970; 0 returns to the system clock
 * (tests). */
void codegen_host_set_now(long long now);

/* Project files for a disc: writes ".brevian-project", an empty seeds file
 * named after the disc's boot serial and game.toml (the title's name, the
 * serial as id, "boot/<boot executable>" as exe, the image's SHA-1 as
 * disc_sha1, and the seeds and out_dir "generated" for the recompiler) into
 * root, made when missing. display_name may be null (the volume id is used).
 * Refuses a folder that already holds a game.toml and a disc without a boot
 * serial or executable; 0 with the path, the problem and what to do in err. */
int brevian_codegen_host_create_project(const char* root, const char* disc_path, const char* display_name, char* err,
                                        size_t err_cap);

/* The launcher's members for the guided step (installed by apply):
 * create_project (the files above, then the record wired again with the new
 * root, which is also put in the project root variable for this process) and
 * rebuild_in_window (the product built while the window stays open: the
 * build tools checked, each compiled unit reported, the build's output kept
 * in <build folder>/brevian_rebuild.log, the product's path returned). */
int host_create_project(const char* disc_path, const char* project_dir, char* err, size_t err_cap);
int host_rebuild_in_window(const char* disc_path, char* out_exe_path, size_t out_cap, char* err_msg, size_t err_cap,
                           RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx);
void codegen_project_wire(struct RecompLauncherCGameInfo* gi, const BrevianCodegenHostConfig* cfg);
/* rebuild_in_window_note: what Generate & rebuild does in the window, naming
 * this project's folders (none while the loop-breaker note applies). */
void codegen_project_wire_note(struct RecompLauncherCGameInfo* gi);

/* Build tools. */
int version_cmp(const char* a, const char* b);
void activate_toolchain_path(void);
/* Checks cmake (at least the product's minimum), the C and C++ compilers,
 * the build program and a probe compile. 1 when all are there; else 0
 * with the message in err and the repair note set. */
int codegen_check_build_tools(char* err, size_t err_cap);
int host_toolchain_is_ready(void);
const char* host_toolchain_repair_note(void);
int host_ensure_toolchain_with_progress(int download, const char* zip_path, char* err_msg, size_t err_cap,
                                        RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx);
int host_toolchain_update_available(char* local_ver, size_t local_cap, char* remote_ver, size_t remote_cap);
int host_install_toolchain_from_zip(const char* zip_path, RecompLauncherCPrepareProgressFn on_progress,
                                    void* progress_ctx, char* err_msg, size_t err_cap);

/* Learning from play. While armed, every address of the title's text
 * [text_lo, text_lo + text_size) the interpreter is entered at (the core's
 * CoreInterpObservers) goes into an in-memory set; it is merged into the
 * learned-seeds file of the title's build folder every 300 frames while it
 * grows (codegen_host_learn_poll, once a frame) and at exit. The next
 * rebuild seeds the code generator with the file; the rebuild records what
 * it used in CODEGEN_LEARNED_SEEDS_USED beside it. Arming needs a project
 * root (0 without one). */
#define CODEGEN_LEARNED_SEEDS_NAME "learned_seeds.txt"
#define CODEGEN_LEARNED_SEEDS_USED "learned_seeds.used.txt"
int codegen_host_learn_arm(uint32_t text_lo, uint32_t text_size);
/* Stops recording and drops what is not written yet (arming again writes
 * the record of the session before first). */
void codegen_host_learn_disarm(void);
void codegen_host_learn_poll(void);
int codegen_host_learn_flush(void);
/* Addresses recorded since arming. */
uint32_t codegen_host_learn_count(void);
/* <build folder>/learned_seeds.txt of the project (found when not yet). */
int codegen_host_learned_seeds_path(char* out, size_t cap);
/* The number of addresses of the learned-seeds file that the last rebuild
 * did not use (0 without a file, or with a damaged one). */
int codegen_host_learned_growth(void);
/* Reads a learned-seeds file: 1 with the addresses (malloc'd, ascending;
 * the caller frees them), 0 when there is no file, -1 when it is truncated,
 * corrupted or unreadable (err: the path and the problem, one line). */
int codegen_learned_seeds_read(const char* path, uint32_t** out, size_t* count, char* err, size_t err_cap);
/* Writes one (sorted, without repeats) through the atomic writer. */
int codegen_learned_seeds_write(const char* path, const uint32_t* addrs, size_t n);

/* The title profile's disc list ([game] discs), at most 8 paths of under
 * 1024 bytes; the count. */
int read_profile_discs(const char* toml_path, char out[8][1024]);
/* The [game] id of the title profile; 0 when there is none. */
int read_profile_id(const char* toml_path, char* out, size_t cap);
/* A string value of the profile's [game] table (key = "..." on one line); 0
 * when there is none or it is empty. */
int read_profile_string(const char* toml_path, const char* key, char* out, size_t cap);
/* The title id of a project: the profile's [game] id, else the id derived
 * from its disc_sha1 (SHA1- and its first eight digits); 0 when it names
 * neither. */
int codegen_host_profile_title_id(const char* toml_path, char* out, size_t cap);
/* The title id of a disc image: its boot serial, else the id derived from
 * its SHA-1. 0 with the reason in err when the image cannot be read. */
int codegen_host_disc_title_id(const char* disc, char* out, size_t cap, char* err, size_t err_cap);

#ifdef __cplusplus
}
#endif

#endif
