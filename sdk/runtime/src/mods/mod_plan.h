// The last stage of a resolution: the plan-wide checks, the merging of
// duplicate and conflicting entries, the verdict and the plan's fingerprint.
// Pure functions over the raw plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brevian/mods/mod_packages.h"

namespace BrevianV4 {

// "main_exe", "disc_raw" or "disc_user".
const char* mod_target_name(ModPatchTarget target);
// TARGET:0xLOC-0xLOC+1, lower-case hex without leading zeros.
std::string byte_resource(ModPatchTarget target, uint64_t location);
std::string hex_bytes(const std::vector<uint8_t>& bytes);
// Whether a write has a shape the runtime can apply: a non-empty guard, a
// whole replacement of its length or sorted disjoint fields inside it, and
// the guard inside the target's bounds (one sector below LBA 2^32 on disc,
// 32 bits of address in the executable).
bool write_shape_valid(const ModResolution::Write& write);
// The text the fingerprint hashes, one line per entry.
std::string canonical_resolution(const std::vector<const ModPackage*>& ordered, const ModSelectionMap& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& source_disc_sha256);
// Appends the write a selected patch of the package yields, if any, or its
// error line.
void build_patch_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                       ModResolution& plan);
// Merges the raw plan in place and gives the verdict: any error empties the
// plan; otherwise it gets its fingerprint and ok.
void coalesce_plan(ModResolution& plan, const ModSelectionMap& selections, const std::string& source_disc_sha256);

}  // namespace BrevianV4
