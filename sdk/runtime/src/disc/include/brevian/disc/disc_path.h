// Which file to mount for the file the user picked: a bare image whose cue
// lies beside it is mounted through the cue, and a broken cue falls back to a
// file that still holds the data track. C++ only.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace BrevianV4 {

struct DiscPathResolution {
    std::filesystem::path picked;  // the pick, made absolute
    std::filesystem::path mount;   // what the disc reader opens
    std::filesystem::path data;    // the file holding the data track
    bool from_cue = false;         // mount is a cue whose files all resolve
    bool upgraded_to_cue = false;  // a bare image was picked; its cue is mounted
    bool cue_fallback = false;     // a cue was picked that cannot be mounted
    std::string note;              // for the user; empty when nothing to say
};

inline constexpr std::array<const char*, 4> kImageExtensions = {".bin", ".img", ".iso", ".car"};

// Never fails; problems are reported in note.
DiscPathResolution resolve_disc_path(const std::filesystem::path& picked);

std::filesystem::path absolute_or_self(const std::filesystem::path& p);
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The cue beside a bare image that names it and can be mounted: the one with
// the image's name first, then the others in name order. Cues that name the
// image but cannot be mounted are passed over; each adds a sentence to *note.
std::optional<std::filesystem::path> find_owning_cue(const std::filesystem::path& image);
std::optional<std::filesystem::path> find_owning_cue(const std::filesystem::path& image, std::string* note);

}  // namespace BrevianV4
