// manifest.toml: the package-level keys, [[author_link]], [[target]],
// [[dependency]], conflicts and [[feature]]; the option and change tables
// are read by mod_manifest_options.cpp and mod_manifest_changes.cpp.
#include <algorithm>
#include <exception>
#include <set>

#include "manifest_internal.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace manifest {

// The scan sees the features already in the package, so read_features has to run before the
// readers that check ownership with this.
bool has_feature(const ModPackage& package, const std::string& id) {
    return std::any_of(package.features.begin(), package.features.end(),
                       [&](const ModFeature& f) { return f.id == id; });
}

// In feature style a missing "feature" key throws. Otherwise the entry goes to "legacy", the id
// read_features gives the one feature it makes up when the manifest has no feature key.
std::string entry_feature(const Value& entry, bool feature_style) {
    return feature_style ? toml::find<std::string>(entry, "feature") : std::string("legacy");
}

// Null means the key is absent, while an empty array gives a non-null pointer; read_features
// relies on that difference. The pointer leads into root and must not outlive it.
const Value* array_of_tables(const Value& root, const char* key) {
    if (!root.contains(key)) return nullptr;
    const Value& v = toml::find(root, key);
    (void)v.as_array();  // the library's type error for anything else
    // Touching each element as a table raises the type error here, before a caller has read part
    // of the list.
    for (const Value& e : v.as_array()) (void)e.as_table();
    return &v;
}

// Keeps a misspelt optional key from being silently replaced by its default. One field is
// reported, the first in sorted order, so the message does not depend on the table's iteration
// order: unknown keys "zeta" and "alpha" give "alpha".
void refuse_unknown_keys(const Value& table, std::initializer_list<const char*> known, const std::string& what) {
    std::vector<std::string> unknown;
    for (const auto& [key, value] : table.as_table()) {
        (void)value;
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) unknown.push_back(key);
    }
    if (!unknown.empty()) {
        std::sort(unknown.begin(), unknown.end());
        fail(what + " has unknown field: " + unknown.front());
    }
}

}  // namespace manifest

namespace {

using manifest::array_of_tables;
using manifest::fail;
using manifest::fallback;
using manifest::present_or;
using manifest::Value;

// Manifests hold hex guards and replacements of whole sectors on one line,
// so their lines may be far longer than a profile's; the depth stays small.
TomlGuardLimits manifest_limits() {
    TomlGuardLimits l;
    l.max_bytes = 8u << 20;
    l.max_depth = 16;
    l.max_line_bytes = 256u << 10;
    return l;
}

void read_package_keys(const Value& root, ModPackage& out) {
    // The value stays 64-bit until its range is tested. Narrowed first, 4294967298 would become 2
    // and pass as a supported format; here it becomes 0, which check_package_values refuses.
    const int64_t format = toml::find<int64_t>(root, "format_version");
    // Outside 1..6 it is refused after the package keys are read.
    out.format_version = format >= 1 && format <= 6 ? static_cast<uint32_t>(format) : 0;
    out.id = toml::find<std::string>(root, "id");
    out.version = toml::find<std::string>(root, "version");
    out.name = toml::find<std::string>(root, "name");
    out.author = present_or<std::string>(root, "author", "");
    if (const Value* links = array_of_tables(root, "author_link")) {
        std::set<std::string> names;
        for (const Value& e : links->as_array()) {
            ModAuthorLink link;
            link.name = toml::find<std::string>(e, "name");
            link.url = toml::find<std::string>(e, "url");
            // The insert doubles as the duplicate test: it reports false when an earlier link has
            // this name. Two links may share a URL.
            if (link.name.empty() || !names.insert(link.name).second) fail("empty or duplicate author link name");
            if (!valid_web_url(link.url)) fail("author link URL must use http or https");
            out.author_links.push_back(std::move(link));
        }
    }
    out.description = present_or<std::string>(root, "description", "");
    out.license = present_or<std::string>(root, "license", "");
    out.source_name = present_or<std::string>(root, "source_name", "");
    out.source_url = present_or<std::string>(root, "source_url", "");
    // The default label is given only when there is a URL to label; a source_name without a URL is
    // kept as written.
    if (!out.source_url.empty()) {
        if (!valid_web_url(out.source_url)) fail("source URL must use http or https");
        if (out.source_name.empty()) out.source_name = "Project page";
    }
    out.resolver = present_or<std::string>(root, "resolver", "declarative");
    out.save_compatibility = present_or<std::string>(root, "save_compatibility", "shared");
    // Without the key, the channel keeps the value a new ModPackage starts with. read_features
    // then hands the package's channel down to its features.
    if (root.contains("channel") && !mod_channel_from_name(toml::find<std::string>(root, "channel"), out.channel))
        fail("channel must be stable, experimental or developer");
}

// Runs before the target, feature and change readers, so their format_version comparisons can
// count on a value from 1 to 6.
void check_package_values(const ModPackage& p) {
    if (p.format_version < 1 || p.format_version > 6) fail("unsupported format_version");
    if (!valid_id(p.id)) fail("invalid package id");
    if (!parse_semver(p.version).valid) fail("invalid semantic version");
    if (p.name.empty()) fail("package name is empty");
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
        fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        fail("save_compatibility must be shared or isolated");
}

// Hashes are kept as written here, since a target may omit them. read_overlays later requires a
// valid disc_sha256 on each target if the package has overlays.
void read_targets(const Value& root, ModPackage& out) {
    if (const Value* targets = array_of_tables(root, "target")) {
        for (const Value& e : targets->as_array()) {
            ModTarget t;
            t.game_id = toml::find<std::string>(e, "game_id");
            if (t.game_id.empty()) fail("target game_id is empty");
            t.exe_sha256 = present_or<std::string>(e, "exe_sha256", "");
            t.disc_sha256 = present_or<std::string>(e, "disc_sha256", "");
            out.targets.push_back(std::move(t));
        }
    }
    if (out.targets.empty()) fail("package has no [[target]] entries");
}

void read_dependencies(const Value& root, ModPackage& out) {
    if (const Value* deps = array_of_tables(root, "dependency")) {
        for (const Value& e : deps->as_array()) {
            ModRequirement r;
            r.id = toml::find<std::string>(e, "id");
            // A dependency that names no version gets "*". The text is stored without being parsed
            // here.
            r.version = present_or<std::string>(e, "version", "*");
            if (!valid_id(r.id)) fail("invalid dependency id");
            out.dependencies.push_back(std::move(r));
        }
    }
    if (root.contains("conflicts")) {
        out.conflicts = toml::find<std::vector<std::string>>(root, "conflicts");
        for (const std::string& c : out.conflicts)
            if (!valid_id(c)) fail("invalid conflict id");
    }
}

// A missing feature key yields one feature named "legacy" that copies the package's name, author,
// description and channel. A key with an empty array is refused at the end instead.
void read_features(const Value& root, ModPackage& out) {
    const Value* features = array_of_tables(root, "feature");
    if (!features) {
        ModFeature f;
        f.id = "legacy";
        f.name = out.name;
        f.author = out.author;
        f.description = out.description;
        f.channel = out.channel;
        f.legacy = true;
        out.features.push_back(std::move(f));
        return;
    }
    std::set<std::string> ids;
    for (const Value& e : features->as_array()) {
        ModFeature f;
        f.id = toml::find<std::string>(e, "id");
        f.name = toml::find<std::string>(e, "name");
        f.author = present_or<std::string>(e, "author", "");
        f.description = present_or<std::string>(e, "description", "");
        f.group = present_or<std::string>(e, "group", "General");
        f.default_enabled = fallback<bool>(e, "default_enabled", false);
        f.hidden = fallback<bool>(e, "hidden", false);
        f.channel = out.channel;
        const bool has_channel = e.contains("channel");
        const std::string channel = has_channel ? toml::find<std::string>(e, "channel") : std::string();
        // The key's presence decides, not its value, so a format 5 manifest is refused even if the
        // feature repeats the package's own channel.
        if (has_channel) {
            if (out.format_version < 6) fail("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(channel, f.channel)) fail("channel must be stable, experimental or developer");
        }
        // The id is inserted only after it has proved valid, and a failed insert means an earlier
        // feature took it.
        if (!valid_id(f.id) || !ids.insert(f.id).second) fail("invalid or duplicate feature id");
        if (f.name.empty()) fail("feature name is empty");
        out.features.push_back(std::move(f));
    }
    if (out.features.empty()) fail("package has no [[feature]] entries");
}

// The order matters: later readers look up what earlier ones stored. A parse failure leaves out
// untouched, because it is reset only after parsing; a later failure leaves it partly filled.
void read_manifest_or_throw(const fs::path& path, ModPackage& out) {
    const Value root = parse_toml_file_guarded(path, "mod manifest", manifest_limits());
    out = ModPackage();
    read_package_keys(root, out);
    // Overlay and derived disc paths are joined to this folder. During an install it is the
    // staging folder, and install_archive rebases those paths after publishing.
    out.root = path.parent_path();
    check_package_values(out);
    read_targets(root, out);
    read_dependencies(root, out);
    const bool feature_style = root.contains("feature");
    read_features(root, out);
    // Options come before changes because a patch may take its bytes from an option, which
    // read_changes finds through the package.
    manifest::read_options(root, out, feature_style);
    manifest::read_changes(root, out, feature_style);
}

}  // namespace

// Turns the readers' exceptions into false and a message led by the manifest's path. After false,
// out may hold a partly read package and must not be used.
bool ModPackageManager::read_manifest(const fs::path& path, ModPackage& out, std::string* error) {
    try {
        read_manifest_or_throw(path, out);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path.string() + ": " + e.what();
    } catch (...) {
        if (error) *error = path.string() + ": unexpected failure while reading the manifest";
    }
    return false;
}

}  // namespace BrevianV4
