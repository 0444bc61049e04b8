// Resolution: which package versions take part, in dependency order, and the
// raw plan their manifests build; the last stage (mod_plan.cpp) merges it and
// gives the verdict.
#include <algorithm>

#include "brevian/common/psx_hash.h"
#include "brevian/mods/mod_packages.h"
#include "brevian/mods/mod_plugins.h"
#include "mod_plan.h"

namespace BrevianV4 {

namespace {

using Write = ModResolution::Write;

const ModFeature* find_feature(const ModPackage& package, const std::string& id) {
    for (const ModFeature& f : package.features)
        if (f.id == id) return &f;
    return nullptr;
}

// Gives resolution one place to ask whether a feature is on; the answer comes from the selection,
// not from the manifest alone.
bool feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature_id) {
    return prospective_feature_enabled(package, selection, feature_id);
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& f : package.features)
        if (feature_on(package, selection, f.id)) return true;
    return false;
}

// One target entry has to match on all three counts; matches spread over several entries do not
// add up. An empty hash in the entry accepts any image and "*" any game, but a package with no
// targets matches nothing.
bool target_matches(const ModPackage& package, const std::string& game, const std::string& exe,
                    const std::string& disc) {
    for (const ModTarget& t : package.targets)
        if ((t.game_id == "*" || t.game_id == game) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
            (t.disc_sha256.empty() || t.disc_sha256 == disc))
            return true;
    return false;
}

// An absent predicate holds. A present one fails when the option's value is not a canonical
// integer, whatever the operator, so even NotEqual is false for unreadable text.
bool integer_predicate_matches(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                               const ModIntegerPredicate& p) {
    if (!p.present) return true;
    int64_t v = 0;
    if (!parse_canonical_int64(effective_option_value(package, selection, feature_id, p.option), v)) return false;
    switch (p.op) {
    case ModIntegerPredicateOp::Equal: return v == p.value;
    case ModIntegerPredicateOp::NotEqual: return v != p.value;
    case ModIntegerPredicateOp::Less: return v < p.value;
    case ModIntegerPredicateOp::LessEqual: return v <= p.value;
    case ModIntegerPredicateOp::Greater: return v > p.value;
    case ModIntegerPredicateOp::GreaterEqual: return v >= p.value;
    }
    return false;
}

// Writes the value low byte first in the width of the encoding: with a size of 2, 0x1234 becomes
// 34 12. Negative or too large values are refused instead of being cut short. The LUI/ORI pair is
// refused here because its bytes are not contiguous; mips_split handles it.
bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, std::vector<uint8_t>& out) {
    if (encoding == ModValueEncoding::MipsLuiOriU32) return false;
    const size_t size = value_encoding_size(encoding);
    if (value < 0 || size == 0 || static_cast<uint64_t>(value) > value_encoding_max(encoding)) return false;
    out.resize(size);
    for (size_t i = 0; i < size; i++) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return true;
}

// The two 16-bit immediates of a LUI/ORI pair, low byte first: bytes for
// offsets 0-1 and 4-5.
bool mips_split(int64_t value, uint8_t hi[2], uint8_t lo[2]) {
    // For 0x80012345, hi becomes 01 80 and lo becomes 45 23. The upper half needs no carry
    // correction, because ORI zero-extends its immediate.
    if (value < 0 || value > 0xFFFFFFFFll) return false;
    const uint32_t v = static_cast<uint32_t>(value);
    hi[0] = static_cast<uint8_t>((v >> 16) & 0xFF);
    hi[1] = static_cast<uint8_t>(v >> 24);
    lo[0] = static_cast<uint8_t>(v & 0xFF);
    lo[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    return true;
}

// Fails when the option's value is not a canonical integer or when adding the addend would
// overflow, so callers can report both cases with one message.
bool option_sum(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                const std::string& option, int64_t addend, int64_t& out) {
    int64_t v = 0;
    return parse_canonical_int64(effective_option_value(package, selection, feature_id, option), v) &&
           checked_add_int64(v, addend, out);
}

}  // namespace

// Turns one manifest patch into at most one planned write. Sparse fields are tried first, then a
// value taken from an option, then the fixed replacement. A value that cannot be encoded adds an
// error and no write; a write that would change nothing can be left out without an error.
void build_patch_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch, ModResolution& plan) {
    const std::string& k = package.id;
    const std::string& f = patch.feature_id;
    Write w;
    w.target = patch.target;
    w.location = patch.location;
    w.expected = patch.expected;
    w.package_id = k;
    w.feature_id = f;

    if (!patch.fields.empty()) {
        // Pieces are gathered apart from the write, so a field that fails later on leaves nothing
        // half built in the plan.
        std::vector<Write::Field> pieces;
        for (const ModPatchField& field : patch.fields) {
            if (!field.replacement.empty()) {
                pieces.push_back({field.offset, field.replacement});
                continue;
            }
            int64_t sum = 0;
            bool ok = option_sum(package, selection, f, field.replace_from_option, field.replace_addend, sum);
            if (ok && field.replace_encoding == ModValueEncoding::MipsLuiOriU32) {
                uint8_t hi[2], lo[2];
                ok = mips_split(sum, hi, lo);
                if (ok) {
                    pieces.push_back({field.offset, {hi[0], hi[1]}});
                    // The second instruction of the pair starts four bytes on, and its immediate
                    // is the low half of that little-endian word. The two bytes after each
                    // immediate, which hold the opcode half, are not touched.
                    pieces.push_back({field.offset + 4, {lo[0], lo[1]}});
                }
            } else if (ok) {
                std::vector<uint8_t> bytes;
                ok = encode_unsigned_value(field.replace_encoding, sum, bytes);
                if (ok) pieces.push_back({field.offset, std::move(bytes)});
            }
            if (!ok) {
                plan.errors.push_back(k + "/" + f + ": could not encode sparse field option " +
                                      field.replace_from_option);
                return;
            }
        }
        for (Write::Field& piece : pieces) {
            // The manifest keeps every field inside the guard; a piece that
            // would not fit is kept, so the shape check refuses the write.
            const bool inside = piece.offset <= w.expected.size() &&
                                piece.replacement.size() <= w.expected.size() - piece.offset;
            // A piece equal to the guard bytes at its place changes nothing and is dropped. The
            // inside test must come first, because the comparison steps into expected by the
            // piece's offset.
            if (inside && std::equal(piece.replacement.begin(), piece.replacement.end(),
                                     w.expected.begin() + static_cast<std::ptrdiff_t>(piece.offset)))
                continue;
            w.fields.push_back(std::move(piece));
        }
        // With every piece dropped the stock bytes already are the wanted ones, so no write is
        // planned.
        if (w.fields.empty()) return;
        // Manifest order is not offset order, and an option pair adds two pieces four bytes apart,
        // so the pieces are sorted here.
        std::stable_sort(w.fields.begin(), w.fields.end(),
                         [](const Write::Field& a, const Write::Field& b) { return a.offset < b.offset; });
        plan.writes.push_back(std::move(w));
        return;
    }

    if (!patch.replace_from_option.empty()) {
        const std::string value = effective_option_value(package, selection, f, patch.replace_from_option);
        const ModOption* source = find_option(package, f, patch.replace_from_option);
        // An option left at its default means the stock code stays, so the write is skipped before
        // the value is even parsed.
        if (source && patch.replace_omit_when_default && value == source->default_value) return;
        const std::string failure = k + "/" + f + ": could not encode replace_from option " + patch.replace_from_option;
        int64_t sum = 0;
        int64_t v = 0;
        if (!parse_canonical_int64(value, v) || !checked_add_int64(v, patch.replace_addend, sum)) {
            plan.errors.push_back(failure);
            return;
        }
        // Starting from the guard bytes keeps everything around the encoded value as it was. With
        // a guard of AA BB CC DD, offset 1 and encoded bytes 34 12, the result is AA 34 12 DD.
        w.replacement = w.expected;
        if (patch.replace_encoding == ModValueEncoding::MipsLuiOriU32) {
            uint8_t hi[2], lo[2];
            // The pair stores up to index 5, so the guard must cover at least six bytes.
            if (!mips_split(sum, hi, lo) || w.replacement.size() < 6) {
                plan.errors.push_back(failure);
                return;
            }
            w.replacement[0] = hi[0];
            w.replacement[1] = hi[1];
            w.replacement[4] = lo[0];
            w.replacement[5] = lo[1];
        } else {
            std::vector<uint8_t> bytes;
            // The offset is compared with the size before the subtraction, which would otherwise
            // wrap round and let an outside range pass.
            if (!encode_unsigned_value(patch.replace_encoding, sum, bytes) ||
                patch.replace_offset > w.replacement.size() || bytes.size() > w.replacement.size() - patch.replace_offset) {
                plan.errors.push_back(failure);
                return;
            }
            std::copy(bytes.begin(), bytes.end(), w.replacement.begin() + static_cast<std::ptrdiff_t>(patch.replace_offset));
        }
        // A result equal to the guard is normally dropped. With replace_omit_when_default set it
        // is kept, because then the comparison with the default value above has already decided
        // about leaving it out.
        if (w.replacement == w.expected && !patch.replace_omit_when_default) return;
        plan.writes.push_back(std::move(w));
        return;
    }

    w.replacement = patch.replacement;
    plan.writes.push_back(std::move(w));
}

namespace {

// Sorts by the manifest's order number; entries with the same number keep the sequence in which
// they were collected.
template <class Entry>
std::vector<const Entry*> stable_by_order(std::vector<const Entry*> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    return entries;
}

}  // namespace

// Works in stages: choose the active packages, check them against each other, order them by
// dependency, then collect writes, overlays, plugins and resources package by package. Errors from
// the first stages end it early, so later stages may rely on a consistent active set. Errors found
// while collecting do not stop the loop, so one call can report several.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256) const {
    ModResolution plan;
    ModActivePackages active;

    for (const auto& [id, versions] : packages_) {
        const auto sel = selections_.find(id);
        const ModSelection& selection = selection_of(id);
        const ModPackage* package = find_selected(packages_, id, selection);
        if (!package) {
            // Having no matching version is an error only if a selection is stored for the id;
            // otherwise the package is passed over.
            if (sel != selections_.end()) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // This comes before the target check, so a package for another game causes no error as
        // long as all its features are off.
        if (!has_enabled_feature(*package, selection)) continue;
        if (!target_matches(*package, game_id, exe_sha256, disc_sha256)) {
            plan.errors.push_back("package does not target this game/image: " + id);
            continue;
        }
        active[id] = package;
    }

    for (const auto& [id, package] : active) {
        for (const ModRequirement& d : package->dependencies) {
            // Dependencies are looked up among the active packages, so one that is installed but
            // switched off, or that failed its target check, counts as missing.
            const auto dep = active.find(d.id);
            if (dep == active.end())
                plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(dep->second->version, d.version))
                plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        // A conflict needs to be declared by only one side; if both declare it, two errors are
        // reported.
        for (const std::string& c : package->conflicts)
            if (active.count(c)) plan.errors.push_back(id + " conflicts with " + c);
        const ModSelection& selection = selection_of(id);
        std::string failing, reason;
        if (!package_constraints_satisfied(*package, selection, &failing, &reason))
            plan.errors.push_back(id + "/" + failing + ": " + reason);
        // Stored option values are checked here, and only for features that are on, so a bad value
        // under a disabled feature does not block the plan.
        if (selections_.count(id)) {
            for (const ModOption& o : package->options) {
                const ModFeature* f = find_feature(*package, o.feature_id);
                if (!f || !feature_on(*package, selection, f->id)) continue;
                const std::map<std::string, std::string>* values = &selection.values;
                // A legacy feature keeps its values directly in the package's selection, other
                // features in their own entry. Without such an entry there is nothing to check.
                if (!f->legacy) {
                    const ModFeatureSelection* fs = find_feature_selection(*package, selection, f->id);
                    values = fs ? &fs->values : nullptr;
                }
                if (!values) continue;
                const auto v = values->find(o.id);
                if (v != values->end() && !valid_option_value(o, v->second))
                    plan.errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
            }
        }
        // rfind with position 0 is a prefix test, and 8 is the length of "builtin:", so
        // "builtin:abc" asks for the resolver "abc".
        if (package->resolver.rfind("builtin:", 0) == 0) {
            const std::string resolver = package->resolver.substr(8);
            if (!mod_find_builtin_resolver(resolver))
                plan.errors.push_back(id + ": built-in resolver is unavailable: " + resolver);
        }
    }

    enum class Visit { None = 0, Active = 1, Done = 2 };
    std::map<std::string, Visit> visits;
    // Depth-first walk that appends a package after its dependencies. If A requires C and B,
    // visiting A gives B, C, A. The lambda receives itself as an argument, since it cannot name
    // itself while being defined.
    const auto visit = [&](const auto& self, const std::string& id) -> void {
        Visit& state = visits[id];
        if (state == Visit::Done) return;
        // Reaching a package that is still being visited closes a loop: with A requiring B and B
        // requiring A, the walk goes A, B, A and reports A. Returning here also stops the
        // recursion.
        if (state == Visit::Active) {
            plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        state = Visit::Active;
        const ModPackage* package = active.at(id);
        std::vector<std::string> deps;
        // Inactive dependencies were reported above and are left out, since active.at would throw
        // for them.
        for (const ModRequirement& d : package->dependencies)
            if (active.count(d.id)) deps.push_back(d.id);
        // Sorting by id makes the order independent of how the manifest lists its dependencies.
        std::sort(deps.begin(), deps.end());
        for (const std::string& d : deps) self(self, d);
        visits[id] = Visit::Done;
        plan.ordered.push_back(package);
    };
    for (const auto& entry : active) visit(visit, entry.first);

    // The order is emptied so that a failed plan carries its messages but no packages.
    if (!plan.errors.empty()) {
        plan.ordered.clear();
        return plan;
    }

    // The context points at the local active map, so it is valid only until this function returns.
    const ModBuiltinResolverContext context{&active, &selections_};
    for (const ModPackage* package : plan.ordered) {
        const std::string& id = package->id;
        const ModSelection& selection = selection_of(id);
        // The feature must exist in the selected version as well as be on, so an entry naming an
        // unknown feature is left out.
        const auto enabled = [&](const std::string& feature_id) {
            return find_feature(*package, feature_id) && feature_on(*package, selection, feature_id);
        };
        if (package->resolver == "declarative") {
            // Derived discs are taken only from a package whose first feature is the legacy one,
            // and their conditions are evaluated under the feature id "legacy".
            if (!package->features.empty() && package->features[0].legacy && selection.enabled)
                for (const ModDerivedDisc& d : package->derived_discs)
                    if (conditions_match(*package, selection, "legacy", d.when))
                        plan.derived_discs.push_back(
                            {d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, id});
            // Filtering comes before sorting, and the sorted order is the order in which the
            // writes enter the plan.
            std::vector<const ModPatch*> patches;
            for (const ModPatch& p : package->patches)
                if (enabled(p.feature_id) && conditions_match(*package, selection, p.feature_id, p.when) &&
                    integer_predicate_matches(*package, selection, p.feature_id, p.when_integer))
                    patches.push_back(&p);
            for (const ModPatch* p : stable_by_order(std::move(patches))) build_patch_write(*package, selection, *p, plan);
        } else if (package->resolver.rfind("builtin:", 0) == 0) {
            // A resolver appends straight to the plan's writes and errors. The general message is
            // added only if no error has been recorded so far, so it does not follow a more exact
            // one.
            if (const ModBuiltinResolver* r = mod_find_builtin_resolver(package->resolver.substr(8)))
                if (!(*r)(*package, selection, context, plan.writes, plan.errors) && plan.errors.empty())
                    plan.errors.push_back(id + ": built-in resolver failed");
        }

        std::vector<const ModOverlay*> overlays;
        for (const ModOverlay& o : package->overlays) {
            if (!enabled(o.feature_id) || !conditions_match(*package, selection, o.feature_id, o.when)) continue;
            // A package that is not active, or lacks the named feature, counts as off. An overlay
            // that asks for the feature to be disabled is therefore used when the other package is
            // absent.
            if (o.when_feature.present) {
                bool on = false;
                const auto other = active.find(o.when_feature.package_id);
                if (other != active.end() && find_feature(*other->second, o.when_feature.feature_id))
                    on = feature_on(*other->second, selection_of(other->first), o.when_feature.feature_id);
                if (on != o.when_feature.enabled) continue;
            }
            overlays.push_back(&o);
        }
        for (const ModOverlay* o : stable_by_order(std::move(overlays))) {
            ModResolution::Overlay out;
            std::string error;
            if (!read_file(o->file, out.payload, &error)) {
                plan.errors.push_back(id + "/" + o->feature_id + ": " + error);
                continue;
            }
            // The file may have changed on disk since it was installed, so size and hash are
            // compared again on each resolve; the size goes first and spares hashing a file of the
            // wrong length.
            if (out.payload.size() != o->size ||
                psx_sha256_hex_string(out.payload.data(), out.payload.size()) != o->sha256) {
                plan.errors.push_back(id + "/" + o->feature_id + ": overlay payload changed after installation");
                continue;
            }
            out.target = o->target;
            out.location = o->location;
            out.payload_sha256 = o->sha256;
            out.expected_sha256 = o->expected_sha256;
            out.package_id = id;
            out.feature_id = o->feature_id;
            plan.overlays.push_back(std::move(out));
        }

        std::vector<const ModPlugin*> plugins;
        for (const ModPlugin& p : package->plugins)
            if (enabled(p.feature_id) && conditions_match(*package, selection, p.feature_id, p.when))
                plugins.push_back(&p);
        for (const ModPlugin* p : stable_by_order(std::move(plugins))) {
            // Plugins are code built into the program, so a manifest can only name one that has
            // been registered; an unknown id is an error, not a silent skip.
            if (mod_plugin_registered(p->id))
                plan.plugins.push_back({p->id, id, p->feature_id});
            else
                plan.errors.push_back(id + "/" + p->feature_id + ": trusted plugin is unavailable: " + p->id);
        }

        // A resource without a path is an error only when required. Optional ones are left out of
        // the plan.
        for (const ModResource& r : package->resources) {
            if (!enabled(r.feature_id)) continue;
            std::filesystem::path path = effective_resource_path(*package, selection, r.feature_id, r.id);
            if (!path.empty())
                plan.resources.push_back({id, r.feature_id, r.id, std::move(path)});
            else if (r.required)
                plan.errors.push_back(id + "/" + r.feature_id + ": required resource not selected: " + r.id);
        }
    }

    // Runs last because merging needs the writes and overlays of all packages together.
    coalesce_plan(plan, selections_, disc_sha256);
    return plan;
}

}  // namespace BrevianV4
