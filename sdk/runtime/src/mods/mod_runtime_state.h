// The mod runtime's one record, shared by the runtime, the plugin interface
// and the launcher's provider. Created on first use; main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brevian/mods/mod_packages.h"

namespace BrevianV4 {

using ModSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution plan;        // the last plan put in force
    ModResolution validation;  // the last resolution computed, ok or not
    ModSectorIndex raw_disc_index;
    ModSectorIndex user_disc_index;
    ModSectorIndex raw_overlay_index;
    ModSectorIndex user_overlay_index;
    std::string game_id;
    std::string error;
    // Why the last initialisation failed; empty after one that succeeded.
    std::string init_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;
    uint32_t entry_phys = 0;
    bool initialized = false;
    bool main_applied = false;
    // The entry step found a guard byte that differs: the plan's executable
    // writes stay off until the next commit, also after a state load.
    bool main_rejected = false;
    bool disc_enabled = false;
    bool disc_guard_failed = false;
    const ModResolution::Plugin* current_plugin = nullptr;
};

RuntimeMods& mod_runtime_state();
// Re-resolves the selection into validation after an edit (empty without a
// committed disc).
void mod_runtime_revalidate();
// Puts a plan in force as a commit does, without a catalog or a disc (the
// runtime counts as initialised).
void mod_runtime_put_plan_for_tests(ModResolution plan);

}  // namespace BrevianV4
