// Mod packages: the records of a parsed manifest.toml, the text rules the mod
// code shares, and the catalog (ModPackageManager) of the package versions in
// a mods folder with the user's selections from its state.toml.
//
// A package is a folder holding manifest.toml and the asset files it names.
// Manifests, state files and archives come from users and downloads: every
// reader here refuses what it cannot vouch for, with one message, and never
// throws to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace BrevianV4 {

enum class ModChannel : int { Stable = 0, Experimental = 1, Developer = 2 };
enum class ModOptionType : int { Boolean = 0, Choice = 1, Integer = 2 };
enum class ModConstraintKind : int { OrderedInteger = 0, RequiresFeature = 1 };
enum class ModConstraintDirection : int { Nondecreasing = 0, Nonincreasing = 1 };
enum class ModPatchTarget : int { MainExe = 0, DiscRaw = 1, DiscUser = 2 };
enum class ModValueEncoding : int { U8 = 0, U16LE = 1, U32LE = 2, MipsLuiOriU32 = 3 };
enum class ModIntegerPredicateOp : int { Equal = 0, NotEqual = 1, Less = 2, LessEqual = 3, Greater = 4, GreaterEqual = 5 };
// Which package folder a version was read from; set by the catalog.
enum class ModPackageOrigin : int32_t { Bundled = 0, Installed = 1 };

// Option id -> required value text.
using ModConditionMap = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

// A title or image the package is made for ("*" matches any title).
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::Stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;  // the one synthetic feature of a package without [[feature]]
};

struct ModChoice {
    std::string value;
    std::string label;
};

// A user setting of a feature. Values are text: "true"/"false", a choice
// value, or canonical decimal text.
struct ModOption {
    std::string feature_id;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::Boolean;
    std::string default_value;
    int64_t min_value = 0;
    int64_t max_value = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;  // a boolean option of the same feature, or empty
};

struct ModConstraint {
    std::string feature_id;
    ModConstraintKind kind = ModConstraintKind::OrderedInteger;
    ModConstraintDirection direction = ModConstraintDirection::Nondecreasing;
    std::vector<std::string> options;
    std::string required_feature_id;
    std::string required_option_id;
    std::string required_value;
};

struct ModIntegerPredicate {
    bool present = false;
    std::string option;
    ModIntegerPredicateOp op = ModIntegerPredicateOp::Equal;
    int64_t value = 0;
};

// One written span of a sparse patch, relative to the patch location.
struct ModPatchField {
    uint64_t offset = 0;
    std::vector<uint8_t> replacement;  // literal bytes; empty for a typed field
    std::string replace_from_option;
    ModValueEncoding replace_encoding = ModValueEncoding::U8;
    int64_t replace_addend = 0;
};

// A guarded byte patch: expected must be found at location before anything
// is written. The replacement is literal, typed (one option value encoded
// into the guard) or sparse (fields).
struct ModPatch {
    std::string feature_id;
    ModPatchTarget target = ModPatchTarget::MainExe;
    uint64_t location = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;
    std::string replace_from_option;
    ModValueEncoding replace_encoding = ModValueEncoding::U8;
    uint64_t replace_offset = 0;
    int64_t replace_addend = 0;
    bool replace_omit_when_default = false;
    std::string when_option;  // the first entry of when (smallest option id)
    std::string when_value;
    ModConditionMap when;
    ModIntegerPredicate when_integer;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// A payload file written over a range of disc bytes.
struct ModOverlay {
    struct FeaturePredicate {
        bool present = false;
        std::string package_id;
        std::string feature_id;
        bool enabled = true;
    };
    std::string feature_id;
    ModPatchTarget target = ModPatchTarget::DiscRaw;
    uint64_t location = 0;
    std::filesystem::path file;  // package root joined with the manifest's path
    std::string sha256;
    std::string expected_sha256;
    uint64_t size = 0;  // measured when the manifest is read
    ModConditionMap when;
    FeaturePredicate when_feature;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature_id;
    std::string id;
    ModConditionMap when;
    int64_t order = 0;
};

// A file or folder the user supplies for a feature.
struct ModResource {
    std::string feature_id;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "directory" or "folder"
    bool required = false;
};

// A whole disc image made from the stock one by a VCDIFF delta (legacy
// packages only).
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditionMap when;
};

struct ModPackage {
    uint32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::Stable;
    ModPackageOrigin origin = ModPackageOrigin::Installed;
    bool shadows_bundled = false;
    std::filesystem::path root;  // the folder holding manifest.toml
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string suffix;  // the text after the first '-'
    bool valid = false;
};

// The user's choices for one feature of a feature package.
struct ModFeatureSelection {
    bool enabled = false;
    bool has_enabled = false;  // false: the manifest's default_enabled counts
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;  // resource id -> path text
};

// The user's choices for one package id.
struct ModSelection {
    bool enabled = false;  // legacy packages only
    std::string version;   // empty: the highest version present
    std::map<std::string, std::string> values;  // legacy packages only
    std::map<std::string, ModFeatureSelection> features;
};

using ModPackageVersions = std::map<std::string, ModPackage>;      // version text -> package
using ModPackageMap = std::map<std::string, ModPackageVersions>;   // package id -> versions
using ModSelectionMap = std::map<std::string, ModSelection>;       // package id -> selection

// ---- text rules -------------------------------------------------------------

// "stable" for Stable and for any value that is no enumerator.
const char* mod_channel_name(ModChannel channel);
// Exactly "stable", "experimental" or "developer"; out unchanged otherwise.
bool mod_channel_from_name(const std::string& name, ModChannel& out);
// Begins with "https://" or "http://".
bool valid_web_url(const std::string& text);
// 1 to 96 bytes of [a-z0-9._-], neither first nor last byte '.'.
bool valid_id(const std::string& text);
// 64 lower-case hex digits.
bool valid_sha256(const std::string& text);

// MAJOR.MINOR.PATCH of ASCII digits (each fitting a signed 64-bit number),
// optionally followed by '-' and any suffix.
SemVer parse_semver(const std::string& text);
// Negative, zero or positive as a sorts before, with or after b. Valid
// versions compare by number, then a suffix sorts before none, then suffixes
// byte by byte; when either side is invalid the whole texts compare.
int compare_semver(const std::string& a, const std::string& b);

// The canonical decimal text of a signed 64-bit number: what formatting the
// number gives back (no '+', blanks, leading zeros or "-0").
bool parse_canonical_int64(const std::string& text, int64_t& out);
// The step is at least 1 and the unsigned distance from min to value is a
// multiple of it.
bool integer_step_aligned(int64_t value, int64_t min, int64_t step);
// a + b without signed overflow.
bool checked_add_int64(int64_t a, int64_t b, int64_t& out);

const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);
bool valid_option_value(const ModOption& option, const std::string& value);
// Tests an OrderedInteger constraint against the value texts value_for gives
// (false, reason untouched, for any other kind).
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_for, std::string* reason);

// Hex digit pairs; blanks and '_' are dropped.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out);
bool parse_value_encoding(const std::string& text, ModValueEncoding& out);
// Bytes an encoding writes (1, 2, 4, or 8 for the LUI/ORI pair) and the
// largest value it holds.
size_t value_encoding_size(ModValueEncoding encoding);
uint64_t value_encoding_max(ModValueEncoding encoding);
// 2352 for DiscRaw, 2048 for DiscUser, 0 for MainExe.
uint64_t sector_size(ModPatchTarget target);
// The option's range plus the addend lies within 0..value_encoding_max.
bool option_range_fits_encoding(const ModOption& option, int64_t addend, ModValueEncoding encoding);
// The (offset, length) spans a sparse field writes: one span, or the two
// immediates of a LUI/ORI pair.
std::vector<std::pair<uint64_t, uint64_t>> patch_field_ranges(const ModPatchField& field);
// Eight guard bytes holding "lui rt, hi" followed by "ori rt, rt, lo", rt not 0.
bool valid_mips_lui_ori_guard(const uint8_t* guard);

// ---- files ------------------------------------------------------------------

// Largest file any mod reader takes (archives, payloads): 256 MiB.
constexpr uint64_t kModFileLimit = 268435456;

// The whole content of a regular file of at most kModFileLimit bytes. Errors
// "cannot open PATH: reason", "archive is too large", "cannot read PATH: reason".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
// Whether a relative path may be created under a folder: 1 to 512 bytes, not
// absolute, no drive letter, and after lexical normalisation no empty, "."
// or ".." component.
bool safe_archive_name(const std::string& name);
// Lower-case hex SHA-256 of the text's bytes.
std::string fingerprint_text(const std::string& text);

// The version in effect for a package id: the selected one exactly, or the
// highest by compare_semver; null when there is none.
const ModPackage* find_selected(const ModPackageMap& packages, const std::string& id, const ModSelection& selection);
// Removes the developer-channel features and everything they own; true when
// a feature remains.
bool strip_developer_features(ModPackage& package);


// ---- the plan ---------------------------------------------------------------

// What a resolution gives: the packages that take part in dependency order,
// and every guarded write, overlay, derived disc, plugin and resource they
// contribute, or the error lines that refused the selection.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;  // from the write's location
            std::vector<uint8_t> replacement;
        };
        ModPatchTarget target = ModPatchTarget::MainExe;
        uint64_t location = 0;
        std::vector<uint8_t> expected;     // the guard
        std::vector<uint8_t> replacement;  // whole write: as long as expected; sparse: empty
        std::vector<Field> fields;         // sparse write: sorted, non-empty, disjoint
        std::string package_id;
        std::string feature_id;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::DiscRaw;
        uint64_t location = 0;
        std::vector<uint8_t> payload;
        std::string payload_sha256;
        std::string expected_sha256;
        std::string package_id;
        std::string feature_id;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };
    struct Plugin {
        std::string id;
        std::string package_id;
        std::string feature_id;
    };
    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string id;
        std::filesystem::path path;
    };
    // A refused entry (first pair) and the accepted one it met (other pair).
    struct Diagnostic {
        std::string message;
        std::string resource;  // "plugin:ID" or a byte_resource
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
    };

    bool ok = false;
    std::string fingerprint;  // 64 hex digits, only when ok
    std::vector<const ModPackage*> ordered;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

using ModActivePackages = std::map<std::string, const ModPackage*>;

// What a built-in resolver sees besides its own package and selection; valid
// only during the resolve call.
struct ModBuiltinResolverContext {
    const ModActivePackages* active_packages = nullptr;
    const ModSelectionMap* selections = nullptr;
};

// Appends a package's writes and error lines; false on failure.
using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors)>;

// Registers a built-in resolver for manifests naming "builtin:ID". Refused
// (false) for an invalid id, an empty resolver or an id already taken.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
void mod_clear_builtin_resolvers_for_tests();
// The registered resolver of an id, or null.
const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& id);

// The text a successful plan's fingerprint is the SHA-256 of: the source disc
// hash, each package with every feature state and option value, then every
// write, overlay, derived disc, plugin and resource, one line each.
std::string mod_plan_text(const ModResolution& plan, const ModSelectionMap& selections,
                          const std::string& source_disc_sha256);

// ---- selection rules --------------------------------------------------------

// A dependency's version requirement: "", "*", ">=V", "<=V", ">V", "<V",
// "^V" (same major, at least V) or the exact text.
bool version_satisfies(const std::string& actual, const std::string& requirement);
// The stored selection of a non-legacy feature, or null.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id);
// Whether the feature is on: the legacy switch, the decided state, or the
// manifest default. False for an unknown feature.
bool prospective_feature_enabled(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id);
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature_id, const std::string& option_id);
// The stored value of an option, else its default, else empty.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& id);
// The stored path of a non-legacy feature's resource, else empty.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& id);
// Whether one constraint holds; a constraint of a feature that is off holds.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* reason);
// Every constraint in manifest order; the first failing one names its feature
// and reason.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature_id, std::string* reason);
// Switches on what a feature requires, recursively, with the required option
// values; visiting breaks requirement cycles.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);
// Switches off, in whole passes until nothing changes, every enabled feature
// whose requirement no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
// Every (option id, value) pair equals the option's effective value.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditionMap& conditions);

// ---- the catalog ------------------------------------------------------------

// One mods folder: bundled/ and installed/ package versions, state.toml with
// the selections, .staging/ for installation. Used on one thread.
class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path mods_root = {});

    // Replaces the root and drops the packages and selections.
    void set_root(const std::filesystem::path& mods_root);
    const std::filesystem::path& root() const { return root_; }
    void set_developer_channel_visible(bool visible) { developer_channel_ = visible; }
    bool developer_channel_visible() const { return developer_channel_; }
    std::filesystem::path bundled_root() const { return root_ / "bundled"; }
    std::filesystem::path installed_root() const { return root_ / "installed"; }

    // Rebuilds the packages and scan errors from disk: the legacy packages/
    // folder is migrated, then bundled/ is read (a failure stops there),
    // then installed/.
    bool scan(std::string* error = nullptr);
    // Rebuilds the selections from state.toml (none when it is missing).
    bool load_state(std::string* error = nullptr);
    // Writes the selections to state.toml atomically.
    bool save_state(std::string* error = nullptr) const;

    const ModPackageMap& packages() const { return packages_; }
    const ModSelectionMap& selections() const { return selections_; }
    const std::vector<std::string>& scan_errors() const { return scan_errors_; }
    // Replaces the selections in memory (state.toml is written by save_state).
    void set_selections(ModSelectionMap selections) { selections_ = std::move(selections); }

    // Parses one manifest.toml into out, all or nothing. On failure error is
    // the path, ": " and the reason, and out is to be discarded.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& out, std::string* error = nullptr);

    // Installs one package version from a ZIP archive as
    // installed/{id}/{version}. Nothing is replaced; the catalog gains the
    // version without a rescan.
    bool install_archive(const std::filesystem::path& archive, std::string* installed_id, std::string* installed_version,
                         std::string* error);

    // ---- selection editing: memory only; state.toml is written by save_state.
    // Each returns false with the error text and changes no choice on failure.

    // Removes an installed version that is neither active nor required by an
    // active package: its folder is moved under .staging, dropped from the
    // catalog, then deleted. When only the delete fails the call succeeds and
    // error names the folder left under .staging.
    bool remove_version(const std::string& id, const std::string& version, std::string* error = nullptr);
    bool set_enabled(const std::string& id, bool enabled, std::string* error = nullptr);
    bool select_version(const std::string& id, const std::string& version, std::string* error = nullptr);
    bool set_option(const std::string& id, const std::string& option_id, const std::string& value,
                    std::string* error = nullptr);
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error = nullptr);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* error = nullptr);
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error = nullptr);

    // Queries; none creates a selection entry.
    const ModPackage* selected_package(const std::string& id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;

    // The plan for one title and image. Reads no byte of the executable or the
    // disc; the only files opened are overlay payloads.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256) const;

private:
    const ModSelection& selection_of(const std::string& id) const;
    void migrate_legacy_root();
    bool scan_root(const std::filesystem::path& packages_root, ModPackageOrigin origin, std::string* error);

    std::filesystem::path root_;
    bool developer_channel_ = true;
    std::vector<std::string> scan_errors_;
    ModPackageMap packages_;
    ModSelectionMap selections_;
};

}  // namespace BrevianV4
