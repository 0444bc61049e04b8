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
    bool outside_folder = false;  // the name leaves the cue's folder (in text or through links) and was refused
    int line = 0;                 // of the FILE line
};

struct CueTrackRef {
    int number = 0;
    bool is_audio = false;
    size_t file_index = 0;  // index into CueSheet::files
    uint32_t index01 = 0;   // sectors from the start of the file
    uint32_t index00 = 0;   // 0 when the track has none
    bool has_index00 = false;
    int line = 0;  // of the INDEX 01 line
};

struct CueSheet {
    bool opened = false;
    // The first problem found, "line N: what is wrong" (empty when none). A
    // cue with a problem is not usable; what could be read is still listed.
    std::string error;
    std::vector<CueFileRef> files;    // in FILE line order
    std::vector<CueTrackRef> tracks;  // in INDEX 01 order

    // Opened without a problem, at least one FILE, every FILE BINARY and present.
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
// A CD holds at most 99 tracks, so a cue names at most 99 files.
constexpr size_t kCueMaxFiles = 99;
// INDEX positions lie within the 100 minutes an MSF address can name.
constexpr uint64_t kCueMaxSectors = 100ull * 60 * 75;

// Reads a cue sheet. Never fails: an unreadable cue gives opened == false
// (and error says why); a cue that breaks the rules gives error
// "line N: ...". The rules: a FILE line is a line whose first word is FILE
// (at most 99, none naming the cue itself); TRACK numbers run 1, 2, 3...
// each after a FILE; every track has one INDEX 01, an INDEX 00 only before
// it and not after it; INDEX times are MM:SS:FF with SS < 60, FF < 75 and
// lie within 100 minutes; within a file each track starts after the last.
CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Resolves a FILE name against the cue's folder, with a case-insensitive
// fallback when the exact name does not exist. Names that leave the folder
// (absolute, drive-qualified or network paths, ".." above the folder, or a
// path whose real location lies outside the folder's real location through
// a symbolic link) are refused: the result is then an empty path.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);

// True when the name, after "\" became "/", would leave the folder it is
// resolved in.
bool cue_name_leaves_folder(const std::string& name);

// The path's extension (with its dot) equals dotted_ext ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const std::string& dotted_ext);

}  // namespace BrevianV4
