// Disc image files for the mod runtime: SHA-256 fingerprints of an image and
// of the stock bytes an overlay replaces, the data file of a cue sheet, and
// the derived disc a legacy package's VCDIFF delta builds, cached under the
// plan's fingerprint. Every failure is a text and a false result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "brevian/mods/mod_packages.h"

namespace BrevianV4 {

// Lower-case hex digest of a whole image (a .chd over its raw sectors) or of
// any file. An empty path succeeds with an empty digest.
bool sha256_file(const std::filesystem::path& path, std::string& out, std::string* error);
// Digest of length bytes at location in the target's address space of the
// stock image (raw or user-data sectors).
bool sha256_disc_range(const std::filesystem::path& image, ModPatchTarget target, uint64_t location, uint64_t length,
                       std::string& out, std::string* error);
// The size in bytes of the target's address space of an image: its sectors
// times 2352 (raw) or 2048 (user data).
bool disc_space_size(const std::filesystem::path& image, ModPatchTarget target, uint64_t& size, std::string* error);
// The file holding a cue's data (its first FILE entry); any other path as it
// stands. Empty with the error set when the cue names none it may use.
std::filesystem::path raw_image_path(const std::filesystem::path& path, std::string* error);
// The derived disc of the resolution, built into root/cache when its cached
// copy is not verified; effective stays empty for a plan without one.
bool materialize_derived_disc(const ModResolution& resolution, const std::filesystem::path& root,
                              const std::filesystem::path& image, std::filesystem::path& effective,
                              std::string* error);
// The cached image's sidecar matches the file and the plan's output digest.
bool valid_cached_disc(const std::filesystem::path& path, const ModResolution::DerivedDisc& derived);
// The decoder to run: BREVIAN_XDELTA3, else xdelta3 beside the executable
// (the mods root's parent) when it is a regular file, else the system's.
std::filesystem::path xdelta_decoder_path(const std::filesystem::path& root);
// Removes the derived-disc temporaries in cache whose building process is
// gone ("<fingerprint>.tmp.<pid>"), printing how many and their bytes.
void remove_stale_temporaries(const std::filesystem::path& cache);
// Runs decoder -f -n -d -s source patch output with the output limited to
// output_limit bytes (0: no limit).
bool run_xdelta_decode(const std::filesystem::path& executable, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output, uint64_t output_limit,
                       std::string* error);
// Quoting that the Windows command-line parser undoes.
std::wstring quote_windows_argument(const std::wstring& value);

}  // namespace BrevianV4
