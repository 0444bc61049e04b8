// The mod runtime: the one catalog of the process, the commit of the user's
// selection against the picked disc, and the plan applied while the game
// runs (executable writes at the entry point and after state loads, disc
// writes and overlays in every sector read, the plan's plugins).
//
// Everything runs on the main thread and takes no lock. The host calls the
// BrevianV4 functions at start-up; the machine core, the disc reader and the
// GPU reach the C hooks through the core's mod table (g_core_mods), which
// the host fills.
#pragma once

#include <stdint.h>

struct RecompLauncherCModProvider;

#ifdef __cplusplus
extern "C" {
#endif

// The entry step: applies the plan's executable writes the first time the
// game's entry point is dispatched after a commit.
void mod_runtime_on_dispatch(uint32_t target);
// After a save state was loaded: the executable writes again.
void mod_runtime_on_savestate_loaded(void);
// Arms the sector hook once the disc is mounted.
void mod_runtime_enable_disc_patches(void);
// The sector hook: lba in the reader's numbering, raw non-zero for a
// 2352-byte raw sector, the bytes just read.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw_sector, uint8_t* bytes, uint32_t size);
// The plan's plugins: activation once per start, then every vertical blank.
void mod_runtime_activate_plugins(void);
void mod_runtime_on_vblank(void);

#ifdef __cplusplus
}

#include <filesystem>
#include <string>

#include "brevian/mods/mod_packages.h"

namespace BrevianV4 {

// Resets the runtime and loads the catalog under root. False with the
// catalog's text when it cannot be scanned or its state read; the runtime
// then stays without mods (commits succeed without effect, edits refuse).
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id, uint32_t game_entry_pc,
                            const std::filesystem::path& exe_path, std::string* error);
// Resolves the selection against the disc, checks the stock bytes of the
// overlays, builds or reuses a derived disc, saves the selection and puts
// the plan in force. A failure keeps the previous plan.
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error);
// Drops the plan for a netplay start; the selection stays saved.
bool mod_runtime_clear_for_netplay(std::string* error);
const std::string& mod_runtime_fingerprint();
// The derived disc to mount instead of the picked one; empty when none.
const std::filesystem::path& mod_runtime_effective_disc_path();
// The launcher's table of mod operations, valid for the whole run.
const RecompLauncherCModProvider* mod_runtime_launcher_provider();

}  // namespace BrevianV4
#endif
