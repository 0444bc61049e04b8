// The launcher's mod provider: one constant table of C functions over the
// mod runtime's catalog, selection, validation and commit. Every getter
// zeroes its record and cuts each text at the field's capacity minus one.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/launcher/recomp_launcher.h"
#include "brevian/mods/mod_runtime.h"
#include "mod_runtime_state.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

// N is deduced from the array, so the limit follows the field's declaration: a field of 8 given
// "abcdefghij" holds "abcdefg" and the terminator. Passing the text through "%s" keeps percent
// signs in it from being read as a format.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

RuntimeMods& rt() { return mod_runtime_state(); }

// Listing answers nothing while the runtime could not be initialised, so the
// launcher never shows a selection that cannot apply.
bool listing_ok() { return rt().init_error.empty(); }

// A package has no enabled flag of its own here; one enabled feature is enough. The result also
// decides whether a version may be offered for removal.
bool package_has_enabled_feature(const ModPackage& p) {
    for (const auto& f : p.features)
        if (rt().manager.feature_enabled(p.id, f.id)) return true;
    return false;
}

// Looks up the stored value by option id alone, without the feature id, and falls back to the
// default when the package has no selection or the selection has no value for this option.
std::string selected_value(const ModPackage& p, const ModOption& o) {
    const auto& sel = rt().manager.selections();
    const auto it = sel.find(p.id);
    if (it != sel.end()) {
        const auto v = it->second.values.find(o.id);
        if (v != it->second.values.end()) return v->second;
    }
    return o.default_value;
}

// Keeps the package's order, and the position in this list is the index the feature slots use.
// With options A and C in one feature and B between them in another, index 1 of the first feature
// is C. The pointers refer into p.options and must not outlive the package.
std::vector<const ModOption*> provider_feature_options(const ModPackage& p, const std::string& feature_id) {
    std::vector<const ModOption*> out;
    for (const auto& o : p.options)
        if (o.feature_id == feature_id) out.push_back(&o);
    return out;
}

// The value an option shows: the package view's selection value, or the
// feature view's effective value.
std::string shown_value(const ModPackage& p, const ModOption& o, bool feature_view) {
    return feature_view ? rt().manager.feature_option_value(p.id, o.feature_id, o.id) : selected_value(p, o);
}

// disabled_by names another option of the same feature, and that option has to show "true" for
// this one to be disabled. It is read through the same view, so the flag agrees with the values
// listed beside it. A name that matches no option disables nothing.
bool option_is_disabled(const ModPackage& p, const ModOption& o, bool feature_view) {
    if (o.disabled_by.empty()) return false;
    for (const auto& other : p.options)
        if (other.feature_id == o.feature_id && other.id == o.disabled_by)
            return shown_value(p, other, feature_view) == "true";
    return false;
}

// A diagnostic can name two features, and it matches from either side, so a conflict shows up at
// both. Package and feature are compared as a pair, because a feature id alone may occur in
// several packages.
bool diagnostic_matches(const ModResolution::Diagnostic& d, const std::string& package_id,
                        const std::string& feature_id) {
    return (d.package_id == package_id && d.feature_id == feature_id) ||
           (d.other_package_id == package_id && d.other_feature_id == feature_id);
}

void fill_links(const ModPackage& p, RecompLauncherCModAuthorLink (&links)[8], int& count) {
    count = 0;
    for (const auto& l : p.author_links) {
        // The record has room for eight links; further ones are dropped and count gives the number
        // stored.
        if (count == 8) break;
        put(links[count].name, l.name);
        put(links[count].url, l.url);
        count++;
    }
}

// feature_view picks the source of both the value and the disabled flag. Only the number of
// choices is stored; their texts are fetched one at a time through the choice slots.
void fill_option(const ModPackage& p, const ModOption& o, bool feature_view, RecompLauncherCModOption* out) {
    std::memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, shown_value(p, o, feature_view));
    put(out->default_value, o.default_value);
    // Whatever is neither Boolean nor Choice is reported as an integer, so a new option type needs
    // its own branch here.
    out->type = o.type == ModOptionType::Boolean  ? RECOMP_MOD_OPTION_BOOLEAN
                : o.type == ModOptionType::Choice ? RECOMP_MOD_OPTION_CHOICE
                                                  : RECOMP_MOD_OPTION_INTEGER;
    out->min_value = o.min_value;
    out->max_value = o.max_value;
    out->step = o.step;
    out->choice_count = (int)o.choices.size();
    out->disabled = option_is_disabled(p, o, feature_view) ? 1 : 0;
}

int fill_choice(const ModOption* o, int index, RecompLauncherCModChoice* out) {
    // The sign is tested before the cast, since a negative index would otherwise turn into a huge
    // size_t. On refusal out is left untouched.
    if (!o || index < 0 || (size_t)index >= o->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->value, o->choices[(size_t)index].value);
    put(out->label, o->choices[(size_t)index].label);
    return 1;
}

// Joins the null test, the listing gate and the lookup, so the slots built on it have a single
// null result to check.
const ModPackage* selected(const char* id) { return id && listing_ok() ? rt().manager.selected_package(id) : nullptr; }

std::vector<const ModResource*> feature_resources(const ModPackage& p, const std::string& feature_id) {
    std::vector<const ModResource*> out;
    for (const auto& r : p.resources)
        if (r.feature_id == feature_id) out.push_back(&r);
    return out;
}

// Every editing slot ends here: the operation's error, or a fresh validation.
int finish_edit(bool ok, const std::string& error) {
    // A failed edit only records its text for provider_error; the last validation stays in place.
    if (!ok) {
        rt().error = error;
        return 0;
    }
    // The listing slots read their diagnostics from the stored validation, so it has to be renewed
    // after an edit to describe the new selection. Its findings do not fail the edit: enabling a
    // feature that conflicts still returns 1, and the conflict appears in the feature's status.
    mod_runtime_revalidate();
    rt().error.clear();
    return 1;
}

// Edits refuse while the runtime could not be initialised.
bool edits_refused() {
    if (rt().initialized) return false;
    // The launcher learns the reason only through provider_error, so a text is set even when
    // init_error is empty.
    rt().error = "mods unavailable: " + (rt().init_error.empty() ? std::string("the mod runtime is not initialised")
                                                                 : rt().init_error);
    return true;
}

// ---- listing slots ----

int provider_package_count(void*) { return listing_ok() ? (int)rt().manager.packages().size() : 0; }

int provider_package_get(void*, int index, RecompLauncherCModPackage* out) {
    if (!out || index < 0 || !listing_ok()) return 0;
    const auto& packages = rt().manager.packages();
    // Must come before the advance, since moving an iterator past the end is undefined.
    if ((size_t)index >= packages.size()) return 0;
    auto it = packages.begin();
    std::advance(it, index);
    // The index picks the package, but the record describes its selected version, not the first
    // one stored.
    const ModPackage* p = rt().manager.selected_package(it->first);
    if (!p) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    fill_links(*p, out->author_links, out->author_link_count);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->enabled = package_has_enabled_feature(*p) ? 1 : 0;
    out->option_count = (int)p->options.size();
    // Reads out->enabled, so it has to follow that assignment. Only an installed package with no
    // enabled feature is removable.
    out->removable = !out->enabled && p->origin == ModPackageOrigin::Installed ? 1 : 0;
    return 1;
}

// The index runs over all options of the package whatever their feature, unlike
// provider_feature_option_get, and the value comes from the package view.
int provider_option_get(void*, const char* package_id, int index, RecompLauncherCModOption* out) {
    const ModPackage* p = selected(package_id);
    if (!p || !out || index < 0 || (size_t)index >= p->options.size()) return 0;
    fill_option(*p, p->options[(size_t)index], false, out);
    return 1;
}

int provider_choice_get(void*, const char* package_id, const char* option_id, int index,
                        RecompLauncherCModChoice* out) {
    const ModPackage* p = selected(package_id);
    if (!p || !option_id || !out) return 0;
    // The first option with this id answers, whichever feature it belongs to;
    // provider_feature_choice_get is the lookup that also compares the feature.
    for (const auto& o : p->options)
        if (o.id == option_id) return fill_choice(&o, index, out);
    return 0;
}

int provider_version_count(void*, const char* package_id) {
    if (!package_id || !listing_ok()) return 0;
    const auto it = rt().manager.packages().find(package_id);
    return it == rt().manager.packages().end() ? 0 : (int)it->second.size();
}

int provider_version_get(void*, const char* package_id, int index, RecompLauncherCModVersion* out) {
    if (!package_id || !out || index < 0 || !listing_ok()) return 0;
    const auto it = rt().manager.packages().find(package_id);
    if (it == rt().manager.packages().end() || (size_t)index >= it->second.size()) return 0;
    auto v = it->second.begin();
    std::advance(v, index);
    const ModPackage* sel = rt().manager.selected_package(package_id);
    std::memset(out, 0, sizeof *out);
    put(out->version, v->first);
    const bool is_selected = sel && sel->version == v->first;
    out->selected = is_selected ? 1 : 0;
    // Being in use blocks removal only for the selected version. With installed versions 1.0 and
    // 2.0, 1.0 selected and one of its features enabled, 1.0 gives 0 and 2.0 gives 1.
    out->removable = is_selected && package_has_enabled_feature(*sel)       ? 0
                     : v->second.origin == ModPackageOrigin::Installed ? 1
                                                                           : 0;
    return 1;
}

// Features of all packages form one flat list, counted over each package's selected version.
// provider_feature_get walks the packages in the same order and skips the same ones, so the two
// must change together.
int provider_feature_count(void*) {
    if (!listing_ok()) return 0;
    size_t n = 0;
    for (const auto& [id, versions] : rt().manager.packages())
        if (const ModPackage* p = rt().manager.selected_package(id)) n += p->features.size();
    return (int)n;
}

int provider_feature_get(void*, int index, RecompLauncherCModFeature* out) {
    if (!out || index < 0 || !listing_ok()) return 0;
    // left is the index still to be covered. With packages of 2, 0 and 3 features, index 3 drops
    // to 1 after the first, stays 1 after the second, and picks the second feature of the third.
    size_t left = (size_t)index;
    for (const auto& [id, versions] : rt().manager.packages()) {
        const ModPackage* p = rt().manager.selected_package(id);
        if (!p) continue;
        if (left >= p->features.size()) {
            left -= p->features.size();
            continue;
        }
        const ModFeature& f = p->features[left];
        std::memset(out, 0, sizeof *out);
        put(out->id, f.id);
        put(out->package_id, p->id);
        put(out->package_version, p->version);
        put(out->package_name, p->name);
        put(out->name, f.name);
        // A feature may name its own author; the package's author fills in when it does not.
        put(out->author, f.author.empty() ? p->author : f.author);
        fill_links(*p, out->author_links, out->author_link_count);
        put(out->description, f.description);
        put(out->source_name, p->source_name);
        put(out->source_url, p->source_url);
        put(out->group, f.group);
        // The status has room for one message, so the first matching diagnostic wins. The others
        // are reached through provider_diagnostic_get.
        for (const auto& d : rt().validation.diagnostics)
            if (diagnostic_matches(d, p->id, f.id)) {
                out->has_error = 1;
                put(out->status, d.message);
                break;
            }
        out->enabled = rt().manager.feature_enabled(p->id, f.id) ? 1 : 0;
        out->option_count = (int)provider_feature_options(*p, f.id).size();
        out->hidden = f.hidden ? 1 : 0;
        out->channel = (int)f.channel;
        return 1;
    }
    return 0;
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                RecompLauncherCModOption* out) {
    const ModPackage* p = selected(package_id);
    if (!p || !feature_id || !out || index < 0) return 0;
    // Builds the same filtered list that gave the feature's option_count, so index runs from 0 to
    // that count minus one.
    const auto options = provider_feature_options(*p, feature_id);
    if ((size_t)index >= options.size()) return 0;
    fill_option(*p, *options[(size_t)index], true, out);
    return 1;
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                int index, RecompLauncherCModChoice* out) {
    const ModPackage* p = selected(package_id);
    if (!p || !feature_id || !option_id || !out) return 0;
    // Comparing the feature as well keeps apart options that share an id in different features of
    // one package.
    for (const auto& o : p->options)
        if (o.feature_id == feature_id && o.id == option_id) return fill_choice(&o, index, out);
    return 0;
}

int provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    int n = 0;
    // Counts in the stored validation without resolving again, using the same test as
    // provider_diagnostic_get so that count and index agree.
    for (const auto& d : rt().validation.diagnostics)
        if (diagnostic_matches(d, package_id, feature_id)) n++;
    return n;
}

int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            RecompLauncherCModDiagnostic* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    int left = index;
    for (const auto& d : rt().validation.diagnostics) {
        // The decrement runs only for a matching diagnostic, because the first test
        // short-circuits. For index 1 the first match lowers left from 1 to 0 and is skipped; the
        // second finds 0 and is returned.
        if (!diagnostic_matches(d, package_id, feature_id) || left-- > 0) continue;
        std::memset(out, 0, sizeof *out);
        out->severity = RECOMP_MOD_DIAGNOSTIC_ERROR;
        put(out->resource, d.resource);
        put(out->message, d.message);
        // The related side is the one that did not ask. For a conflict between A and B, asking for
        // A names B and asking for B names A.
        const bool own = d.package_id == package_id && d.feature_id == feature_id;
        put(out->related_package_id, own ? d.other_package_id : d.package_id);
        put(out->related_feature_id, own ? d.other_feature_id : d.feature_id);
        return 1;
    }
    return 0;
}

int provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
    const ModPackage* p = selected(package_id);
    return p && feature_id ? (int)feature_resources(*p, feature_id).size() : 0;
}

int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                  RecompLauncherCModResource* out) {
    const ModPackage* p = selected(package_id);
    if (!p || !feature_id || !out || index < 0) return 0;
    const auto resources = feature_resources(*p, feature_id);
    if ((size_t)index >= resources.size()) return 0;
    const ModResource& r = *resources[(size_t)index];
    std::memset(out, 0, sizeof *out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    const fs::path path = rt().manager.feature_resource_path(p->id, feature_id, r.id);
    put(out->path, path.string());
    // verified means that something of the right kind exists at the path at this moment; its
    // contents are not read. The formats "folder" and "directory" ask for a directory, every other
    // format for a regular file.
    bool verified = false;
    if (!path.empty()) {
        struct stat st {};
        // stat follows symbolic links, so a link to the right kind of target counts.
        if (stat(path.c_str(), &st) == 0)
            verified = (r.format == "folder" || r.format == "directory") ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    }
    // An empty path means that nothing was chosen. The last text also covers a path that exists
    // but is of the wrong kind.
    put(out->status, path.empty() ? "Not selected" : verified ? "Selected" : "Selected path is missing");
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    out->required = r.required ? 1 : 0;
    out->verified = verified ? 1 : 0;
    put(out->format, r.format);
    return 1;
}

// ---- editing slots ----

int provider_install(void*, const char* path) {
    if (!path) return 0;
    if (edits_refused()) return 0;
    std::string id, version, error;
    ModPackageManager& m = rt().manager;
    // The order matters: install_archive fills in the id and version that select_version needs,
    // with the scan between them. The chain stops at the first failure, so error holds that step's
    // text.
    const bool ok = m.install_archive(path, &id, &version, &error) && m.scan(&error) &&
                    m.select_version(id, version, &error);
    return finish_edit(ok, error);
}

int provider_remove(void*, const char* id, const char* version) {
    if (!id || !version || edits_refused()) return 0;
    std::string error;
    return finish_edit(rt().manager.remove_version(id, version, &error), error);
}

int provider_enable(void*, const char* id, int enabled) {
    if (!id || edits_refused()) return 0;
    std::string error;
    // Any non-zero value from the C side counts as on.
    return finish_edit(rt().manager.set_enabled(id, enabled != 0, &error), error);
}

int provider_select(void*, const char* id, const char* version) {
    if (!id || !version || edits_refused()) return 0;
    std::string error;
    return finish_edit(rt().manager.select_version(id, version, &error), error);
}

int provider_set_option(void*, const char* id, const char* option, const char* value) {
    if (!id || !option || !value || edits_refused()) return 0;
    std::string error;
    return finish_edit(rt().manager.set_option(id, option, value, &error), error);
}

// Tells the two feature editing slots which manager call to use. An unknown feature counts as not
// legacy and goes to the per-feature call.
bool legacy_feature(const char* package_id, const char* feature_id) {
    const ModFeature* f = rt().manager.selected_feature(package_id, feature_id);
    return f && f->legacy;
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled) {
    if (!package_id || !feature_id || edits_refused()) return 0;
    std::string error;
    ModPackageManager& m = rt().manager;
    // A legacy feature is switched through its whole package, so the change is not confined to the
    // one feature the launcher named.
    const bool ok = legacy_feature(package_id, feature_id)
                        ? m.set_enabled(package_id, enabled != 0, &error)
                        : m.set_feature_enabled(package_id, feature_id, enabled != 0, &error);
    return finish_edit(ok, error);
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
    if (!package_id || !feature_id || !option_id || !value || edits_refused()) return 0;
    std::string error;
    ModPackageManager& m = rt().manager;
    // For a legacy feature the value is set by option id on the package and feature_id is not
    // passed on.
    const bool ok = legacy_feature(package_id, feature_id)
                        ? m.set_option(package_id, option_id, value, &error)
                        : m.set_feature_option(package_id, feature_id, option_id, value, &error);
    return finish_edit(ok, error);
}

int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path) {
    // Only a null path is refused here; an empty string is handed to the manager.
    if (!package_id || !feature_id || !resource_id || !path || edits_refused()) return 0;
    std::string error;
    return finish_edit(rt().manager.set_feature_resource_path(package_id, feature_id, resource_id, path, &error),
                       error);
}

// ---- commit slots ----

int provider_commit(void*, const char* image_path) {
    std::string error;
    // A null image path is passed on as an empty one. The commit does not go through finish_edit,
    // so the stored validation is not renewed by this slot.
    if (!mod_runtime_commit(image_path ? fs::path(image_path) : fs::path(), &error)) {
        rt().error = error;
        return 0;
    }
    rt().error.clear();
    return 1;
}

int provider_commit_netplay(void*, const char*) {
    std::string ignored;
    mod_runtime_clear_for_netplay(&ignored);
    rt().error.clear();
    return 1;
}

// The pointer refers to the runtime's own string. A later slot call may change or clear it, so the
// launcher has to use or copy the text first.
const char* provider_error(void*) { return rt().error.c_str(); }

// Filled by position, so the order must match the struct's fields and each nullptr keeps its
// place. provider_remove and provider_select have the same signature, so swapping them would still
// compile.
constexpr RecompLauncherCModProvider provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    nullptr,
    nullptr,
};

}  // namespace

// Without a disc path there is nothing to resolve against, and the validation is reset to an empty
// one, which clears old diagnostics. Only m.validation is written; m.plan, which the running
// plugins use, is not touched.
void mod_runtime_revalidate() {
    RuntimeMods& m = rt();
    m.validation = m.disc_path.empty() ? ModResolution{} : m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256);
}

// The table has static storage, so the pointer stays valid for the whole run and the caller must
// not free it.
const RecompLauncherCModProvider* mod_runtime_launcher_provider() { return &provider; }

}  // namespace BrevianV4
