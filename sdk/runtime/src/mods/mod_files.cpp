// File helpers of the mod code and the small catalog helpers the other mod
// parts share.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "brevian/common/psx_hash.h"
#include "brevian/mods/mod_packages.h"
#include "brevian/platform/psx_file_read.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

// Takes the size once at opening and reads exactly that many bytes, so later growth of the file is
// ignored. The descriptor is closed by hand, so each new return path must close it too. After a
// failed allocation or read out is empty, but a failed open or an oversized file leaves its old
// content.
bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error) {
    const std::string text = path.string();
    std::string why;
    uint64_t size = 0;
    // The size is measured before anything is allocated; the limit is
    // applied here so that its text is the same for every caller.
    const int fd = psx::open_regular_file(text, UINT64_MAX, &size, why);
    if (fd < 0) {
        if (error) *error = "cannot open " + why;
        return false;
    }
    // Must stay ahead of the resize, so that an oversized file costs no memory.
    if (size > kModFileLimit) {
        close(fd);
        if (error) *error = "archive is too large";
        return false;
    }
    out.clear();
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        close(fd);
        if (error) *error = "cannot read " + text + ": out of memory";
        return false;
    }
    size_t got = 0;
    while (got < out.size()) {
        const size_t want = std::min<size_t>(out.size() - got, 1 << 16);
        const ssize_t n = ::read(fd, out.data() + got, want);
        if (n < 0 && errno == EINTR) continue;
        // Zero here means that the file became shorter after it was measured.
        if (n <= 0) {
            // The reason is taken before close, which may change errno.
            const std::string reason = n < 0 ? std::strerror(errno) : "file ended early";
            close(fd);
            out.clear();
            if (error) *error = "cannot read " + text + ": " + reason;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

bool safe_archive_name(const std::string& name) {
    if (name.empty() || name.size() > 512) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    // Refuses drive prefixes such as "C:", which are not absolute by the slash test above.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    // Both separators split components; the lexical normal form drops "."
    // and repeated separators and lets ".." remove the component before it.
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // "a/./b" becomes "a/b" and "a/../b" becomes "b", and both pass. "a/../../b" becomes "../b"
    // and is refused, as is "dir/", whose trailing separator leaves an empty last part.
    const fs::path normal = fs::path(slashed).lexically_normal();
    for (const fs::path& part : normal) {
        const std::string t = part.string();
        if (t.empty() || t == "." || t == "..") return false;
    }
    return true;
}

std::string fingerprint_text(const std::string& text) { return psx_sha256_hex_string(text.data(), text.size()); }

// A named version must match exactly; without one the highest version wins. The result points into
// packages, so it is valid only while that entry stays in the map. Null means that the id or the
// version is not there.
const ModPackage* find_selected(const ModPackageMap& packages, const std::string& id, const ModSelection& selection) {
    const auto it = packages.find(id);
    if (it == packages.end() || it->second.empty()) return nullptr;
    if (!selection.version.empty()) {
        const auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    const ModPackage* best = nullptr;
    // Versions are ranked by compare_semver and not by the map's order, so 1.10.0 beats 1.9.0.
    for (const auto& [version, package] : it->second)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

// Collects the ids first, because the features carrying them are erased too, then removes
// everything that belongs to those features. False means that no feature is left; the package has
// been changed by then.
bool strip_developer_features(ModPackage& package) {
    std::set<std::string> gone;
    for (const ModFeature& f : package.features)
        if (f.channel == ModChannel::Developer) gone.insert(f.id);
    if (!gone.empty()) {
        // One generic step for all the lists: feature_of tells which feature an entry belongs to,
        // and the remaining entries keep their order. A new list tied to features needs its own
        // call here, or its entries would outlive their feature.
        const auto drop = [&](auto& list, auto feature_of) {
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const auto& e) { return gone.count(feature_of(e)) != 0; }),
                       list.end());
        };
        drop(package.features, [](const ModFeature& f) { return f.id; });
        drop(package.options, [](const ModOption& o) { return o.feature_id; });
        drop(package.constraints, [](const ModConstraint& c) { return c.feature_id; });
        drop(package.patches, [](const ModPatch& p) { return p.feature_id; });
        drop(package.overlays, [](const ModOverlay& o) { return o.feature_id; });
        drop(package.plugins, [](const ModPlugin& p) { return p.feature_id; });
        drop(package.resources, [](const ModResource& r) { return r.feature_id; });
    }
    return !package.features.empty();
}

}  // namespace BrevianV4
