// Selection editing: versions, legacy switches and options, features with
// their requirements, cascade and constraints, resources, and the removal of
// an installed version. Edits change memory only; state.toml is written by
// save_state.
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "brevian/mods/mod_packages.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

// A null error pointer means the caller does not want the text, so the functions here can report
// without testing it first. Several edits use it in a comma expression, which sets the message and
// returns false in one statement.
void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// The result points into package.features, so it holds only while that package and its feature
// list stay unchanged. An unknown id gives null.
const ModFeature* find_feature(const ModPackage& package, const std::string& id) {
    for (const ModFeature& f : package.features)
        if (f.id == id) return &f;
    return nullptr;
}

// Both parts matter: a package with two features is handled per feature here, even if one of them
// carries the legacy flag.
bool is_legacy_package(const ModPackage& package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

// A legacy feature has no switch of its own and follows the package-wide enabled flag. For other
// features has_enabled separates a stored choice from no choice: without it, a record created just
// to hold an option value or a resource would override default_enabled.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    if (feature.legacy) return selection.enabled;
    const ModFeatureSelection* fs = find_feature_selection(package, selection, feature.id);
    return fs && fs->has_enabled ? fs->enabled : feature.default_enabled;
}

bool any_feature_on(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& f : package.features)
        if (feature_on(package, selection, f)) return true;
    return false;
}

// selection_of returns a reference, so an id without a stored selection needs an object that
// outlives the call. Handing out this constant also lets a read avoid creating an entry in
// selections_.
const ModSelection kBlankSelection{};

}  // namespace

// An empty requirement or "*" accepts any version, and text without an operator must match
// exactly. With "^1.2.0", 1.2.0 and 1.9.3 pass, while 1.1.9 is too low and 2.0.0 has another major
// number.
bool version_satisfies(const std::string& actual, const std::string& requirement) {
    const auto starts = [&](const char* prefix) { return requirement.rfind(prefix, 0) == 0; };
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators must be tested before ">" and "<". Otherwise ">=1.2.0" would
    // match ">" and leave "=1.2.0" as the version to compare.
    if (starts(">=")) return compare_semver(actual, requirement.substr(2)) >= 0;
    if (starts("<=")) return compare_semver(actual, requirement.substr(2)) <= 0;
    if (starts(">")) return compare_semver(actual, requirement.substr(1)) > 0;
    if (starts("<")) return compare_semver(actual, requirement.substr(1)) < 0;
    if (starts("^")) {
        const std::string base = requirement.substr(1);
        const SemVer want = parse_semver(base);
        const SemVer have = parse_semver(actual);
        return want.valid && have.valid && want.major == have.major && compare_semver(actual, base) >= 0;
    }
    return actual == requirement;
}

// Null means that nothing is stored, that the feature is not in this package version, or that it
// is legacy. Entries left in the selection for features this version lacks are therefore ignored
// by the lookups built on this one.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id) {
    const ModFeature* f = find_feature(package, feature_id);
    if (!f || f->legacy) return nullptr;
    const auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

bool prospective_feature_enabled(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id) {
    const ModFeature* f = find_feature(package, feature_id);
    return f && feature_on(package, selection, *f);
}

std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature_id, const std::string& option_id) {
    return effective_option_value(package, selection, feature_id, option_id);
}

// The stored value wins over the option's default. Legacy features keep their values directly in
// the selection, others in their own feature record. An option that is neither stored nor declared
// gives an empty string, which a caller cannot tell from a stored empty value.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& id) {
    const ModFeature* f = find_feature(package, feature_id);
    if (f && f->legacy) {
        const auto it = selection.values.find(id);
        if (it != selection.values.end()) return it->second;
    } else if (const ModFeatureSelection* fs = find_feature_selection(package, selection, feature_id)) {
        const auto it = fs->values.find(id);
        if (it != fs->values.end()) return it->second;
    }
    const ModOption* option = find_option(package, feature_id, id);
    return option ? option->default_value : std::string();
}

fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& id) {
    // There is no default to fall back on for resources: an empty path means the user has not
    // chosen one.
    const ModFeatureSelection* fs = find_feature_selection(package, selection, feature_id);
    if (!fs) return {};
    const auto it = fs->resources.find(id);
    return it == fs->resources.end() ? fs::path() : fs::path(it->second);
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* reason) {
    // A constraint binds only while its own feature is on. This is what lets the cascade settle a
    // broken requirement by switching the dependent feature off.
    if (!prospective_feature_enabled(package, selection, constraint.feature_id)) return true;
    switch (constraint.kind) {
    case ModConstraintKind::OrderedInteger:
        // The ordering check gets its values through a callback, so it sees this selection's
        // stored values and defaults without knowing how a selection is laid out.
        return constraint_satisfied(
            package, constraint,
            [&](const std::string& option) {
                return prospective_option_value(package, selection, constraint.feature_id, option);
            },
            reason);
    case ModConstraintKind::RequiresFeature: {
        const ModFeature* required = find_feature(package, constraint.required_feature_id);
        const std::string name =
            required && !required->name.empty() ? required->name : constraint.required_feature_id;
        if (!prospective_feature_enabled(package, selection, constraint.required_feature_id)) {
            set_error(reason, "requires " + name + " to be enabled");
            return false;
        }
        // Without a required option, the other feature being on is enough. With one, the value in
        // effect must equal required_value as text, and a default that matches counts as well as a
        // stored value.
        if (constraint.required_option_id.empty()) return true;
        if (prospective_option_value(package, selection, constraint.required_feature_id,
                                     constraint.required_option_id) == constraint.required_value)
            return true;
        const ModOption* option = find_option(package, constraint.required_feature_id, constraint.required_option_id);
        const std::string label = option && !option->label.empty() ? option->label : constraint.required_option_id;
        set_error(reason, "requires " + name + " " + label + " = " + constraint.required_value);
        return false;
    }
    }
    set_error(reason, "unsupported constraint kind");
    return false;
}

// Stops at the first constraint that fails, in package order, and reports that one. Both output
// pointers are written without a null test, so callers must supply them; they stay untouched when
// everything holds.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature_id, std::string* reason) {
    for (const ModConstraint& c : package.constraints) {
        std::string local;
        if (!runtime_constraint_satisfied(package, selection, c, &local)) {
            *failing_feature_id = c.feature_id;
            *reason = local;
            return false;
        }
    }
    return true;
}

// Switches on what feature_id needs, and in turn what those features need, writing straight into
// the selection. It can fail after some of these writes, so set_feature_enabled runs it on a
// working copy. The feature named by feature_id is left for the caller to switch on.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error) {
    // A feature already on the current path means a cycle. If A requires B and B requires A, the
    // second visit to A returns success here, and the recursion ends instead of running forever.
    if (!visiting.insert(feature_id).second) return true;
    bool ok = true;
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != ModConstraintKind::RequiresFeature || c.feature_id != feature_id) continue;
        const ModFeature* required = find_feature(package, c.required_feature_id);
        // A legacy feature cannot be met this way: its state comes from the package-wide flag, so
        // a feature record written for it would have no effect.
        if (!required || required->legacy) {
            set_error(error, feature_id + ": has an invalid feature requirement");
            ok = false;
            break;
        }
        ModFeatureSelection& fs = selection.features[c.required_feature_id];
        fs.enabled = true;
        fs.has_enabled = true;
        // The required value replaces whatever was stored for that option, including a choice the
        // user made earlier.
        if (!c.required_option_id.empty()) fs.values[c.required_option_id] = c.required_value;
        if (!apply_feature_requirements(package, selection, c.required_feature_id, visiting, error)) {
            ok = false;
            break;
        }
    }
    // The set holds the current path, not everything seen so far. If A requires B and C, and both
    // require D, D is visited once under each of them.
    visiting.erase(feature_id);
    return ok;
}

// Switches off each non-legacy feature whose requirement no longer holds and repeats until a pass
// changes nothing. Say C requires B and B requires A, with C's constraint listed first, and A goes
// off: pass one switches off B, pass two C, and pass three finds nothing. Each change turns a
// feature off and none turns one on, so the loop must end.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            // Ordering constraints are skipped because switching features off is not the answer to
            // them here; finish_feature_edit rejects an edit that breaks one.
            if (c.kind != ModConstraintKind::RequiresFeature) continue;
            const ModFeature* f = find_feature(package, c.feature_id);
            if (!f || f->legacy) continue;
            if (feature_on(package, selection, *f) && !runtime_constraint_satisfied(package, selection, c, nullptr)) {
                ModFeatureSelection& fs = selection.features[c.feature_id];
                fs.enabled = false;
                fs.has_enabled = true;
                changed = true;
            }
        }
    }
}

// Conditions are joined by "and", so an empty map matches. Values are compared as text after
// defaults are applied, and whether the feature itself is on plays no part.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditionMap& conditions) {
    for (const auto& [option, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option) != value) return false;
    return true;
}

// ---- the catalog's edits ------------------------------------------------------

const ModSelection& ModPackageManager::selection_of(const std::string& id) const {
    const auto it = selections_.find(id);
    return it == selections_.end() ? kBlankSelection : it->second;
}

// Null is an expected result that callers must handle: an id can have a stored selection and still
// yield no package.
const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
    return find_selected(packages_, id, selection_of(id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
    const ModPackage* p = selected_package(package_id);
    return p ? find_feature(*p, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModPackage* p = selected_package(package_id);
    return p && prospective_feature_enabled(*p, selection_of(package_id), feature_id);
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* p = selected_package(package_id);
    return p ? effective_option_value(*p, selection_of(package_id), feature_id, option_id) : std::string();
}

fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
    const ModPackage* p = selected_package(package_id);
    return p ? effective_resource_path(*p, selection_of(package_id), feature_id, resource_id) : fs::path();
}

bool ModPackageManager::set_enabled(const std::string& id, bool enabled, std::string* error) {
    // Testing the id first keeps two failures apart: nothing installed under this id, or a
    // selection that does not lead to an installed version.
    if (!packages_.count(id)) return set_error(error, "package is not installed"), false;
    const ModPackage* p = selected_package(id);
    if (!p) return set_error(error, "package/version is not installed"), false;
    if (!is_legacy_package(*p)) return set_error(error, "feature-style packages must be enabled per feature"), false;
    // Indexing creates the selection if this is the first edit for the id. It comes after the
    // checks, so a refused call adds no entry.
    selections_[id].enabled = enabled;
    return true;
}

// Changes the version alone. Switches, values and resource paths stored for the id stay, and later
// lookups read them against the features and options of the newly selected version.
bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error) {
    const auto it = packages_.find(id);
    if (it == packages_.end() || !it->second.count(version))
        return set_error(error, "package version is not installed"), false;
    selections_[id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& id, const std::string& option_id, const std::string& value,
                                   std::string* error) {
    const ModPackage* p = selected_package(id);
    if (!p) return set_error(error, "package/version is not installed"), false;
    if (!is_legacy_package(*p)) return set_error(error, "feature-style package options must name a feature"), false;
    // find_option matches on the feature id too, so a legacy package's options are found only if
    // they carry the feature id "legacy".
    const ModOption* option = find_option(*p, "legacy", option_id);
    if (!option) return set_error(error, "unknown package option"), false;
    if (!valid_option_value(*option, value)) return set_error(error, "invalid option value"), false;
    selections_[id].values[option_id] = value;
    return true;
}

namespace {

// Stores the working copy when every constraint holds.
bool finish_feature_edit(const ModPackage& package, const std::string& package_id, const std::string& feature_id,
                         ModSelection& copy, ModSelection& stored, std::string* error) {
    // The failing constraint may belong to another feature than the one edited. The message names
    // the feature that owns it, so the user sees what stands in the way.
    std::string failing, reason;
    if (!package_constraints_satisfied(package, copy, &failing, &reason)) {
        set_error(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + reason);
        return false;
    }
    // This is the one point where a feature switch or option edit reaches the stored selection. A
    // refused edit leaves the earlier choices as they were; after a success the working copy has
    // been moved from and must not be read.
    stored = std::move(copy);
    return true;
}

}  // namespace

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                                            bool enabled, std::string* error) {
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f || f->legacy) return set_error(error, "unknown package feature"), false;
    // Requirements and cascades may touch several features before the result is known to be valid,
    // so they work on a copy.
    ModSelection copy = selection_of(package_id);
    if (enabled) {
        std::set<std::string> visiting;
        // Forced values can upset a feature that is already on. If A needs mode "x" of B and C
        // needs mode "y", enabling C while A is on sets "y", A's constraint then fails, and
        // finish_feature_edit refuses the whole edit.
        if (!apply_feature_requirements(*p, copy, feature_id, visiting, error)) return false;
    }
    ModFeatureSelection& fs = copy.features[feature_id];
    fs.enabled = enabled;
    fs.has_enabled = true;
    // Switching a feature off takes its dependents with it instead of refusing. This must follow
    // the write above, because the cascade judges requirements by the state in the copy.
    if (!enabled) cascade_unsatisfied_feature_requirements(*p, copy);
    return finish_feature_edit(*p, package_id, feature_id, copy, selections_[package_id], error);
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    const ModOption* option = f ? find_option(*p, feature_id, option_id) : nullptr;
    if (!option || f->legacy) return set_error(error, "unknown feature option"), false;
    if (!valid_option_value(*option, value)) return set_error(error, "invalid feature option value"), false;
    ModSelection copy = selection_of(package_id);
    copy.features[feature_id].values[option_id] = value;
    // A new value can break a requirement that names this option. The dependent feature is then
    // switched off and the edit goes through, whereas a broken ordering constraint makes the next
    // step refuse it.
    cascade_unsatisfied_feature_requirements(*p, copy);
    return finish_feature_edit(*p, package_id, feature_id, copy, selections_[package_id], error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    const ModResource* resource = nullptr;
    // A resource id is matched together with its feature id, so two features may use the same
    // resource id without being confused.
    if (f && !f->legacy)
        for (const ModResource& r : p->resources)
            if (r.feature_id == feature_id && r.id == resource_id) {
                resource = &r;
                break;
            }
    if (!resource) return set_error(error, "unknown feature resource"), false;
    if (path.empty()) return set_error(error, "resource path is empty"), false;
    const bool want_folder = resource->format == "folder" || resource->format == "directory";
    std::error_code ec;
    // status follows links, so a link to a file or folder of the right kind is accepted. If the
    // path is missing or cannot be examined, the result is neither a directory nor a regular file,
    // and both checks below refuse it without ec being read.
    const fs::file_status st = fs::status(path, ec);
    if (want_folder && !fs::is_directory(st)) return set_error(error, "selected resource path is not a directory"), false;
    if (!want_folder && !fs::is_regular_file(st)) return set_error(error, "selected resource path is not a file"), false;
    // Written directly, without a working copy: the constraint kinds handled here look at switches
    // and option values, so a path cannot break one.
    selections_[package_id].features[feature_id].resources[resource_id] = path.string();
    return true;
}

// All refusals come before the first change on disk. After that the order is: move the folder
// aside, update the catalog, then delete the files.
bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
    // The selected version is protected while one of its features is on. Other versions of the
    // same package pass this test, and so does a selected version with everything switched off.
    if (const ModPackage* p = selected_package(id); p && p->version == version && any_feature_on(*p, selection_of(id)))
        return set_error(error, "cannot remove an active package version"), false;
    for (const auto& [other, versions] : packages_) {
        if (other == id) continue;
        const ModPackage* q = selected_package(other);
        // Packages with every feature off do not hold their dependencies in place. For the rest,
        // the version to be removed is tested against the stated range, whether or not another
        // installed version would also fit.
        if (!q || !any_feature_on(*q, selection_of(other))) continue;
        for (const ModRequirement& d : q->dependencies)
            if (d.id == id && version_satisfies(version, d.version))
                return set_error(error, "cannot remove a version required by " + other), false;
    }
    const auto it = packages_.find(id);
    // For an unknown id there is no version map to search, so v is a default iterator. The next
    // test checks the id first and short-circuits, which keeps that iterator from being compared.
    const auto v = it == packages_.end() ? ModPackageVersions::iterator() : it->second.find(version);
    if (it == packages_.end() || v == it->second.end())
        return set_error(error, "package version is not installed"), false;
    if (v->second.origin == ModPackageOrigin::Bundled)
        return set_error(error, "cannot remove a bundled package; it ships with the game"), false;

    // The folder must be a real folder under installed/, never a link.
    const fs::path root = v->second.root;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder is not reported as a
    // directory and is refused below.
    const fs::file_status own = fs::symlink_status(root, ec);
    const fs::path real_installed = fs::canonical(installed_root(), ec);
    // A successful call clears ec, so each step runs only if the one before it succeeded. Without
    // these tests a later success could hide an earlier failure.
    const fs::path real_root = ec ? fs::path() : fs::canonical(root, ec);
    const fs::path rel = ec ? fs::path() : real_root.lexically_relative(real_installed);
    // With both paths resolved, a normal folder gives something like "foo/1.2.0". A first part of
    // ".." means the folder lies outside, "." means it is the installed folder itself, and an
    // empty result means no relation could be formed. Each of these is refused, since the folder
    // is about to be moved and deleted.
    if (ec || !fs::is_directory(own) || rel.empty() || *rel.begin() == ".." || rel == ".")
        return set_error(error, "cannot remove package version: its folder is not under " + installed_root().string()),
               false;

    // Moved aside first, so a failure half-way never leaves a broken version
    // in the catalog.
    const fs::path staging = root_ / ".staging";
    fs::create_directories(staging, ec);
    // The process id keeps two processes removing the same version from choosing the same name.
    const fs::path aside =
        staging / ("remove-" + id + "-" + version + "-" + std::to_string(static_cast<long>(getpid())));
    ec.clear();
    fs::rename(real_root, aside, ec);
    // Also catches a staging folder that could not be created, since the move then has no
    // destination. The catalog is still untouched at this point.
    if (ec) return set_error(error, "cannot remove package version: " + ec.message()), false;

    it->second.erase(v);
    // An id without versions must not stay in the map, because set_enabled takes the presence of
    // the id to mean that something is installed.
    if (it->second.empty()) packages_.erase(it);
    const fs::path id_folder = real_root.parent_path();
    // Removes the version's parent folder once its last entry is gone. The comparison protects the
    // installed folder itself, which is the parent when a version sits directly in it. A failure
    // here is ignored, as the removal has already taken effect.
    if (id_folder != real_installed && fs::is_empty(id_folder, ec) && !ec) fs::remove(id_folder, ec);

    ec.clear();
    fs::remove_all(aside, ec);  // removes links themselves, never their targets
    // Returns true with a message set: the version is gone from the catalog but files remain in
    // staging. Callers that want to show this must look at the error text even on success.
    if (ec) set_error(error, "removed package version, but could not delete " + aside.string() + ": " + ec.message());
    return true;
}

}  // namespace BrevianV4
