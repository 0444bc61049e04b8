/* Entry points of the parts this program does not have yet (overlay
 * capture, the live compiler and the mod runtime) that the host and its
 * tools call; brevian_stand_ins
 * answers them until each part exists. The core's and the GPU's calls into
 * those parts are in brevian/core/psx_missing_parts.h. C-compatible except
 * for the mod runtime block. */
#ifndef PSX_HOST_MISSING_PARTS_H
#define PSX_HOST_MISSING_PARTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the present diagnostics read of the cycle-advance counters. */
extern uint64_t g_plp_adv_calls, g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;

/* The live compiler. */
void autocompile_shutdown(void);

/* The widescreen engine's anchor, HUD-sprite and native-wide settings. */
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_native_wide;

/* Mods: plugins, disc patches armed at bring-up, the re-check of the
 * executable patches after a save-state load. */
void mod_runtime_activate_plugins(void);
void mod_runtime_enable_disc_patches(void);
void mod_runtime_on_savestate_loaded(void);

/* Stand-ins report their calls here when a test sets it (name, first
 * integer argument). */
extern void (*g_stand_in_call_hook)(const char* name, long arg);

#ifdef __cplusplus
}
#include <filesystem>
#include <string>
namespace BrevianV4 {
/* The mod runtime: catalog, selection, commit against the disc. */
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& exe_path, std::string* error);
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_clear_for_netplay(std::string* error);
const std::filesystem::path& mod_runtime_effective_disc_path();
}  // namespace BrevianV4
#endif

#endif
