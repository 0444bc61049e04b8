// Cue sheets: the FILE entries of a .cue with their resolved paths, and its
// tracks with their INDEX 00 / INDEX 01 positions inside their file. C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace BrevianV4 {

struct CueFileRef {
    std::string name;             // as written in the cue, without quotes
    std::filesystem::path path;   // resolved against the cue's folder; empty when refused
    bool is_binary = false;       // the FILE line's type is BINARY
    bool exists = false;          // path exists and is not a directory
    bool outside_folder = false;  // the name leaves the cue's folder and was refused
};

struct CueTrackRef {
    int number = 0;
    bool is_audio = false;
    size_t file_index = 0;  // index into CueSheet::files
    uint32_t index01 = 0;   // sectors from the start of the file
    uint32_t index00 = 0;   // 0 when the track has none
    bool has_index00 = false;
};

struct CueSheet {
    bool opened = false;
    std::vector<CueFileRef> files;    // in FILE line order
    std::vector<CueTrackRef> tracks;  // in INDEX 01 order

    // Opened, at least one FILE, every FILE BINARY and present.
    bool usable() const;
    // Some FILE is not BINARY.
    bool has_non_binary_file() const;
    // Some FILE name was refused because it leaves the cue's folder.
    bool has_outside_file() const;
    // file_index of the first data track whose file exists in the list; 0 if none.
    size_t data_file_index() const;
};

// Cue sheets larger than this are not cue sheets; they read as unopenable.
constexpr uintmax_t kCueSheetMaxBytes = 1u << 20;

// Reads a cue sheet. Never fails: an unreadable cue gives opened == false.
CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Resolves a FILE name against the cue's folder, with a case-insensitive
// fallback when the exact name does not exist. Names that leave the folder
// (absolute, drive-qualified or network paths, or ".." above the folder) are
// refused: the result is then an empty path.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);

// True when the name, after "\" became "/", would leave the folder it is
// resolved in.
bool cue_name_leaves_folder(const std::string& name);

// The path's extension (with its dot) equals dotted_ext ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const std::string& dotted_ext);

}  // namespace BrevianV4
