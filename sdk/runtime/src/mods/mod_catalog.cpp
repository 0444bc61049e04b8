// The catalog of package versions in a mods folder, the one-time move of the
// old packages/ folder, and the selections in state.toml.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "brevian/mods/mod_packages.h"
#include "brevian/platform/psx_platform.h"
#include "config_toml.h"
#include "mods_internal.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// A link counts as present even when its target is gone, because the link itself is examined. A
// path whose status cannot be read counts as absent. The call that fills ec has to stay left of
// the && so that ec is tested afterwards.
bool exists_nofollow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The names in a folder, sorted, of the entries that are folders (links
// followed when follow is set); false with ec set when it cannot be listed.
bool list_folders(const fs::path& dir, bool follow, std::vector<std::string>& out, std::error_code& ec) {
    out.clear();
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        // The entry's status gets its own error code, so one unreadable entry is skipped instead
        // of failing the whole listing.
        std::error_code sec;
        const fs::file_status st = follow ? it->status(sec) : it->symlink_status(sec);
        if (!sec && fs::is_directory(st)) out.push_back(it->path().filename().string());
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so only
    // this test tells a broken listing from a finished one.
    if (ec) return false;
    std::sort(out.begin(), out.end());
    return true;
}

// Bounds for parsing state.toml: 4 MiB for the file, 16 levels of nesting and 65536 bytes for a
// line.
TomlGuardLimits state_limits() {
    TomlGuardLimits l;
    l.max_bytes = 4u << 20;
    l.max_depth = 16;
    l.max_line_bytes = 64u << 10;
    return l;
}

using Value = TomlDocument;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Flattens the row's values table to text, so 7 becomes "7" and true becomes "true". write_table
// later writes them as quoted strings, which read back to the same text. Floats, dates, arrays and
// tables throw scalar_text; a missing table gives an empty map.
std::map<std::string, std::string> read_values(const Value& row, const char* scalar_text) {
    std::map<std::string, std::string> out;
    if (!row.contains("values")) return out;
    for (const auto& [key, v] : toml::find(row, "values").as_table()) {
        if (v.is_string()) out[key] = v.as_string().str;
        else if (v.is_boolean()) out[key] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer()) out[key] = std::to_string(v.as_integer());
        else fail(scalar_text);
    }
    return out;
}

// Decides whether write_table may leave a key unquoted. A key such as a.b has to be quoted,
// because TOML would read the bare form as key b inside table a.
bool bare_key(const std::string& key) {
    if (key.empty()) return false;
    // The unsigned type matters: isalnum is undefined for the negative values a plain char can
    // hold.
    for (const unsigned char c : key)
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    return true;
}

// TOML attaches a header such as [package.values] to the latest [[package]] row, so this must be
// called right after the row it belongs to. An empty map writes no header, which read_values reads
// back as empty.
void write_table(std::string& out, const char* header, const std::map<std::string, std::string>& entries) {
    if (entries.empty()) return;
    out += header;
    out += "\n";
    for (const auto& [key, value] : entries) out += (bare_key(key) ? key : quote_toml(key)) + " = " + quote_toml(value) + "\n";
}

}  // namespace

std::string quote_toml(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    // As unsigned values, UTF-8 bytes from 0x80 up miss the control test and are copied unchanged.
    // Signed ones would compare below 0x20 and index kHex with a negative number.
    for (const unsigned char c : value) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            // Other control bytes are not allowed raw in a TOML string.
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

ModPackageManager::ModPackageManager(fs::path mods_root) : root_(std::move(mods_root)) {}

// Packages and selections belong to the old root, so both are dropped; scan and load_state have to
// run again to fill them.
void ModPackageManager::set_root(const fs::path& mods_root) {
    root_ = mods_root;
    packages_.clear();
    selections_.clear();
}

// The order matters. Migration comes first so that moved versions are found by the installed pass,
// and bundled packages come before installed ones because scan_root looks for bundled entries to
// set shadows_bundled. A bad package only adds to scan_errors_, while a folder that cannot be
// listed makes the scan fail.
bool ModPackageManager::scan(std::string* error) {
    packages_.clear();
    scan_errors_.clear();
    migrate_legacy_root();
    if (!scan_root(bundled_root(), ModPackageOrigin::Bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::Installed, error);
}

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root_ / "packages";
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(legacy, ec);
    if (ec || st.type() == fs::file_type::not_found) return;
    unsigned failures = 0;
    bool listed = true;
    std::vector<std::string> ids;
    // The old catalog's folders are taken as they are: a link is moved or
    // copied as a link, never followed.
    if (!list_folders(legacy, false, ids, ec)) listed = false;
    for (size_t i = 0; listed && i < ids.size(); i++) {
        const std::string& id = ids[i];
        std::vector<std::string> versions;
        if (!list_folders(legacy / id, false, versions, ec)) {
            listed = false;
            break;
        }
        for (const std::string& version : versions) {
            const fs::path from = legacy / id / version;
            std::error_code rc;
            // A version already present in either root wins, and the old copy is deleted rather
            // than merged.
            if (exists_nofollow(bundled_root() / id / version) || exists_nofollow(installed_root() / id / version)) {
                fs::remove_all(from, rc);
                continue;
            }
            // The parent folder must exist before the rename, which does not create it.
            fs::create_directories(installed_root() / id, rc);
            if (rc) {
                failures++;
                continue;
            }
            const fs::path to = installed_root() / id / version;
            // A rename cannot cross file systems, so when it fails the version is copied and the
            // original removed afterwards.
            fs::rename(from, to, rc);
            if (!rc) continue;
            rc.clear();
            fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, rc);
            if (rc) {
                // A part copy would pass for an installed version and make the
                // next scan delete the original as a duplicate.
                std::error_code ignore;
                fs::remove_all(to, ignore);
                failures++;
                continue;
            }
            fs::remove_all(from, rc);
        }
    }
    // After any failure the old folder stays, since it may hold the only copy of a version.
    // Versions already moved stay moved, and the next scan tries the rest again.
    if (failures || !listed) {
        scan_errors_.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                               " package version(s) to " + installed_root().string() +
                               "; the old catalog was left in place");
        return;
    }
    // By now each listed version was moved, copied or dropped as a duplicate, so this clears the
    // emptied id folders and any loose files.
    fs::remove_all(legacy, ec);
}

// Reads packages_root/id/version/manifest.toml for each folder pair. A missing root is an empty
// catalog and succeeds.
bool ModPackageManager::scan_root(const fs::path& packages_root, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    if (fs::symlink_status(packages_root, ec).type() == fs::file_type::not_found || ec) return true;
    std::vector<std::string> ids;
    const auto listing_failed = [&](const std::error_code& why) {
        set_error(error, "cannot scan packages: " + why.message());
        return false;
    };
    if (!list_folders(packages_root, true, ids, ec)) return listing_failed(ec);
    for (const std::string& id : ids) {
        std::vector<std::string> versions;
        if (!list_folders(packages_root / id, true, versions, ec)) return listing_failed(ec);
        for (const std::string& version : versions) {
            const fs::path manifest = packages_root / id / version / "manifest.toml";
            // A version folder without a manifest is passed over without a scan error.
            if (!exists_nofollow(manifest)) continue;
            ModPackage package;
            std::string why;
            if (!read_manifest(manifest, package, &why)) {
                scan_errors_.push_back(why);
                continue;
            }
            // packages_ is keyed by the folder names, so the manifest must agree with them: a
            // folder 1.0 whose manifest says 1.1 is refused.
            if (package.id != id || package.version != version) {
                scan_errors_.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            // With the developer channel off, a package for which strip_developer_features returns
            // false is left out without a scan error.
            if (!developer_channel_ && !strip_developer_features(package)) continue;
            package.origin = origin;
            package.shadows_bundled = false;
            // This check has to precede the store below, which replaces a bundled entry of the
            // same version. With 1.0 both bundled and installed, the bundled one is still seen
            // here and then overwritten. A bundled entry of a different version sets the flag too.
            if (origin == ModPackageOrigin::Installed) {
                const auto it = packages_.find(id);
                if (it != packages_.end())
                    for (const auto& [v, other] : it->second)
                        if (other.origin == ModPackageOrigin::Bundled) package.shadows_bundled = true;
            }
            packages_[id][version] = std::move(package);
        }
    }
    return true;
}

// A missing state file means no selections and succeeds. Missing required keys, wrong types and
// invalid ids all throw inside the try block and come back as false with the path in the text.
bool ModPackageManager::load_state(std::string* error) {
    selections_.clear();
    const fs::path path = root_ / "state.toml";
    if (!exists_nofollow(path)) return true;
    try {
        const Value root = parse_toml_file_guarded(path, "mod state", state_limits());
        const int64_t format = toml::find<int64_t>(root, "format_version");
        if (format != 1 && format != 2) fail("unsupported state format_version");
        if (root.contains("package")) {
            for (const Value& row : toml::find(root, "package").as_array()) {
                const std::string id = toml::find<std::string>(row, "id");
                if (!valid_id(id)) fail("invalid state package id");
                ModSelection s;
                s.enabled = toml::find_or<bool>(row, "enabled", false);
                s.version = toml::find_or<std::string>(row, "version", "");
                s.values = read_values(row, "state option values must be scalar");
                // This replaces the whole selection, features included, so package rows must be
                // read before feature rows. For a repeated id the last row wins.
                selections_[id] = std::move(s);
            }
        }
        // Feature rows count only in format 2; in a format 1 file they are ignored.
        if (format == 2 && root.contains("feature")) {
            for (const Value& row : toml::find(root, "feature").as_array()) {
                const std::string package_id = toml::find<std::string>(row, "package_id");
                const std::string id = toml::find<std::string>(row, "id");
                if (!valid_id(package_id) || !valid_id(id)) fail("invalid state feature identity");
                ModFeatureSelection f;
                f.enabled = toml::find<bool>(row, "enabled");
                f.has_enabled = true;
                f.values = read_values(row, "state feature option values must be scalar");
                if (row.contains("resources")) {
                    for (const auto& [key, v] : toml::find(row, "resources").as_table()) {
                        if (!valid_id(key)) fail("invalid state feature resource id");
                        if (!v.is_string()) fail("state feature resource paths must be strings");
                        f.resources[key] = v.as_string().str;
                    }
                }
                // Indexing creates the package's selection when no package row named it, so a
                // feature row can stand alone.
                selections_[package_id].features[id] = std::move(f);
            }
        }
        return true;
    } catch (const std::exception& e) {
        set_error(error, path.string() + ": " + e.what());
    } catch (...) {
        set_error(error, path.string() + ": unexpected failure while reading the state");
    }
    return false;
}

// Always writes format 2, so a format 1 state is converted by its first save.
bool ModPackageManager::save_state(std::string* error) const {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) {
        set_error(error, "cannot create mods directory: " + ec.message());
        return false;
    }
    std::string out = "format_version = 2\n";
    for (const auto& [id, s] : selections_) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!s.version.empty()) out += "version = " + quote_toml(s.version) + "\n";
        const ModPackage* p = find_selected(packages_, id, s);
        // Only a package whose single feature is a legacy one keeps its switch and values in the
        // package row. Other rows carry just the id and, when set, the version.
        if (p && p->features.size() == 1 && p->features[0].legacy) {
            out += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
            // The table must come last in the row, because key lines after its header would become
            // part of it.
            write_table(out, "[package.values]", s.values);
        }
    }
    for (const auto& [id, s] : selections_) {
        const ModPackage* p = find_selected(packages_, id, s);
        for (const auto& [feature_id, f] : s.features) {
            // load_state requires enabled in each feature row, so a feature the user never
            // switched is saved with its manifest default. With default_enabled true it is written
            // as true and from the next load counts as an explicit choice, even if the manifest's
            // default changes later.
            bool enabled = f.enabled;
            if (!f.has_enabled && p)
                for (const ModFeature& feature : p->features)
                    if (feature.id == feature_id) enabled = feature.default_enabled;
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
                   "\nenabled = " + (enabled ? "true" : "false") + "\n";
            write_table(out, "[feature.values]", f.values);
            write_table(out, "[feature.resources]", f.resources);
        }
    }
    // The old state stays in place until the new one is complete on disk.
    const fs::path path = root_ / "state.toml";
    if (!psx_atomic_write_file(path.string().c_str(), out.data(), out.size())) {
        set_error(error, "cannot write " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace BrevianV4
