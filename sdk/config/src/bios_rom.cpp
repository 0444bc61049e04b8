// Finding a BIOS image by its model token when the configured file is absent
// (a profile names bios-SCPH1001.bin, the user has SCPH1001.BIN).
#include <algorithm>
#include <cctype>
#include <system_error>

#include "config_loader.h"

namespace BrevianV4 {

namespace fs = std::filesystem;

std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

bool bios_name_matches(const fs::path& candidate, const std::string& wanted) {
    if (wanted.empty()) return false;
    std::string ext = candidate.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".bin" && ext != ".rom") return false;
    return bios_model_token(candidate) == wanted;
}

namespace {

// The first matching regular file of dir, in name order (directory order
// differs between file systems and runs); empty when none or dir cannot be read.
fs::path first_match(const fs::path& dir, const std::string& wanted) {
    std::error_code ec;
    std::vector<fs::path> hits;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return {};
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        if (!it->is_regular_file(tec) || tec) continue;
        if (bios_name_matches(it->path(), wanted)) hits.push_back(it->path());
    }
    if (hits.empty()) return {};
    return *std::min_element(hits.begin(), hits.end(),
                             [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
}

}  // namespace

fs::path resolve_bios_rom(const fs::path& configured) {
    if (configured.empty()) return configured;
    std::error_code ec;
    const fs::file_status st = fs::status(configured, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return configured;
    const std::string wanted = bios_model_token(configured);
    const fs::path dir = configured.parent_path();
    fs::path hit = first_match(dir.empty() ? fs::path(".") : dir, wanted);
    if (hit.empty()) hit = first_match(dir / "bios", wanted);
    if (hit.empty()) return configured;
    // A bare file name was looked up in the current folder: keep it bare.
    return dir.empty() && hit.parent_path() == "." ? hit.filename() : hit;
}

}  // namespace BrevianV4
