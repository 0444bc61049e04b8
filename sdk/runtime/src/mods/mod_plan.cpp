// Plan coalescing: exact duplicates dropped, conflicts refused with a
// diagnostic, then the verdict and the fingerprint text. Every location
// plus length is computed without wrapping past 2^64.
#include "mod_plan.h"

#include <algorithm>
#include <optional>

namespace BrevianV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

const char kHex[] = "0123456789abcdef";

// Builds the digits from the lowest up, inserting each at the front: 0x1f yields "f", then "1f".
// The do-while makes zero come out as "0" instead of an empty string.
std::string hex_number(uint64_t v) {
    std::string out;
    do {
        out.insert(out.begin(), kHex[v & 15]);
        v >>= 4;
    } while (v);
    return out;
}

// A half-open byte range [begin, end) with end saturated at 2^64 - 1 would
// lose the last byte, so ends are carried as begin + size in 128 bits.
using u128 = unsigned __int128;

// A run of bytes that a write really changes, with its old and new contents. The pointers borrow
// from the Write's vectors, so that Write must outlive the span and keep its buffers unmodified.
struct Span {
    uint64_t location;
    const uint8_t* old_bytes;
    const uint8_t* new_bytes;
    uint64_t size;
    u128 end() const { return static_cast<u128>(location) + size; }
};

// A plain write owns its full range as one span; a sparse write owns one span per field, and the
// rest of its guard is only checked. A write at 0x100 with a field at offset 4 gives a span at
// 0x104 whose old bytes come from the guard at index 4. The shape must have been validated first,
// as nothing here checks the offsets.
std::vector<Span> owned_spans(const Write& w) {
    std::vector<Span> out;
    if (w.fields.empty()) {
        out.push_back({w.location, w.expected.data(), w.replacement.data(), w.replacement.size()});
        return out;
    }
    for (const Write::Field& f : w.fields)
        out.push_back({w.location + f.offset, w.expected.data() + f.offset, f.replacement.data(), f.replacement.size()});
    return out;
}

// Ranges that merely touch do not overlap: for [0,4) and [4,8) the second comparison is 4 < 4,
// which is false.
bool overlap(uint64_t a, u128 a_end, uint64_t b, u128 b_end) { return a < b_end && b < a_end; }

std::string pair(const std::string& package, const std::string& feature) { return package + "/" + feature; }

// Records a conflict twice, as plain text and as a structured entry. The first package and feature
// belong to the item being refused, the other pair to the one accepted earlier. The verdict must
// bring its own spaces, as in "a/x collides at main_exe:0x10-0x11 with b/y". The added error also
// makes coalesce_plan reject the whole plan.
void refuse(ModResolution& plan, const std::string& resource, const std::string& package, const std::string& feature,
            const std::string& other_package, const std::string& other_feature, const char* verdict) {
    ModResolution::Diagnostic d;
    d.resource = resource;
    d.package_id = package;
    d.feature_id = feature;
    d.other_package_id = other_package;
    d.other_feature_id = other_feature;
    d.message = pair(package, feature) + verdict + resource + " with " + pair(other_package, other_feature);
    plan.errors.push_back(d.message);
    plan.diagnostics.push_back(std::move(d));
}

// Ownership is left out on purpose of the comparison's result: equal writes from two packages
// count as duplicates. The target is not compared either, so callers must pass writes of the same
// target.
bool identical_write(const Write& a, const Write& b) {
    if (a.location != b.location || a.expected != b.expected || a.replacement != b.replacement ||
        a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); i++)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].replacement != b.fields[i].replacement) return false;
    return true;
}

// The lowest location of the intersection of the guards where they differ.
std::optional<uint64_t> guard_mismatch(const Write& a, const Write& b) {
    const u128 a_end = static_cast<u128>(a.location) + a.expected.size();
    const u128 b_end = static_cast<u128>(b.location) + b.expected.size();
    if (!overlap(a.location, a_end, b.location, b_end)) return std::nullopt;
    const uint64_t lo = std::max(a.location, b.location);
    const u128 hi = std::min(a_end, b_end);
    for (uint64_t x = lo; x < hi; x++)
        if (a.expected[x - a.location] != b.expected[x - b.location]) return x;
    return std::nullopt;
}

// Taking a's spans in order and, for each, b's spans in order: the lowest
// location of an intersection where old or new bytes differ.
std::optional<uint64_t> owned_mismatch(const std::vector<Span>& a, const std::vector<Span>& b) {
    // Overlapping spans that agree byte for byte are no conflict, so two partly overlapping writes
    // can both stay. Since owned spans lie inside their guards, old bytes already agree once
    // guard_mismatch has found nothing, and the new bytes decide.
    for (const Span& s : a)
        for (const Span& t : b) {
            if (!overlap(s.location, s.end(), t.location, t.end())) continue;
            const uint64_t lo = std::max(s.location, t.location);
            const u128 hi = std::min(s.end(), t.end());
            for (uint64_t x = lo; x < hi; x++) {
                const uint64_t i = x - s.location, j = x - t.location;
                if (s.old_bytes[i] != t.old_bytes[j] || s.new_bytes[i] != t.new_bytes[j]) return x;
            }
        }
    return std::nullopt;
}

// Compares the payload with what the write leaves behind, not with its guard. An overlay that
// covers guard-only bytes, or repeats the written bytes exactly, does not conflict.
std::optional<uint64_t> overlay_write_mismatch(const std::vector<Span>& spans, const Overlay& o) {
    const u128 o_end = static_cast<u128>(o.location) + o.payload.size();
    for (const Span& s : spans) {
        if (!overlap(s.location, s.end(), o.location, o_end)) continue;
        const uint64_t lo = std::max(s.location, o.location);
        const u128 hi = std::min(s.end(), o_end);
        for (uint64_t x = lo; x < hi; x++)
            if (s.new_bytes[x - s.location] != o.payload[x - o.location]) return x;
    }
    return std::nullopt;
}

// Writes of one target, kept with their spans and bounds for the scans.
struct Accepted {
    // Points into plan.writes, so that vector must not be resized or moved from while the scans
    // run.
    const Write* write;
    std::vector<Span> spans;
    u128 guard_end;
    // Start of the first span and end of the last. They bound all spans because validated fields
    // are in ascending order; gaps may lie between them.
    uint64_t span_lo;
    u128 span_hi;
};

}  // namespace

// These names become part of the resource labels and the fingerprint text, so renaming one changes
// the fingerprint of plans that use it.
const char* mod_target_name(ModPatchTarget target) {
    switch (target) {
    case ModPatchTarget::MainExe: return "main_exe";
    case ModPatchTarget::DiscRaw: return "disc_raw";
    case ModPatchTarget::DiscUser: return "disc_user";
    }
    return "main_exe";
}

// Names a single byte as a half-open range: location 255 in the executable gives
// "main_exe:0xff-0x100". The following address is computed in 128 bits, and for the very last
// location it is spelled out, since it no longer fits hex_number.
std::string byte_resource(ModPatchTarget target, uint64_t location) {
    const u128 next = static_cast<u128>(location) + 1;
    const std::string next_text =
        next >> 64 ? std::string("10000000000000000") : hex_number(static_cast<uint64_t>(next));
    return std::string(mod_target_name(target)) + ":0x" + hex_number(location) + "-0x" + next_text;
}

// Two digits for each byte, so 5 becomes "05". Unlike hex_number it keeps leading zeros, which
// leaves byte boundaries unambiguous.
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Accepts a write whose guard is non-empty and which has either a replacement of equal length or a
// list of fields, not both. The rest of the coalescing relies on this: spans are never empty and
// stay inside the guard.
bool write_shape_valid(const Write& w) {
    if (w.expected.empty()) return false;
    const uint64_t len = w.expected.size();
    if (w.fields.empty()) {
        if (w.replacement.size() != len) return false;
    } else {
        if (!w.replacement.empty()) return false;
        uint64_t end = 0;
        for (const Write::Field& f : w.fields) {
            // Fields must be non-empty, ascending and disjoint, though they may touch. The test of
            // offset against len comes before the subtraction, which would otherwise wrap. With
            // len 4, a two-byte field at 0 and a one-byte field at 2 pass, moving end to 2 and
            // then 3.
            if (f.replacement.empty() || f.offset < end || f.offset > len || f.replacement.size() > len - f.offset)
                return false;
            end = f.offset + f.replacement.size();
        }
    }
    // The write must end at or before 2^32. A location of exactly 2^32 leaves room for zero bytes
    // and so fails, because the guard is not empty.
    if (w.target == ModPatchTarget::MainExe) return w.location <= (1ull << 32) && len <= (1ull << 32) - w.location;
    if (w.target != ModPatchTarget::DiscRaw && w.target != ModPatchTarget::DiscUser) return false;
    const uint64_t sector = sector_size(w.target);
    // A disc write may not cross a sector boundary. If a sector held 2048 bytes, a write starting
    // 2040 bytes in could be at most 8 bytes long.
    return w.location % sector + len <= sector && w.location / sector < (1ull << 32);
}

// Turns a plan into one line per item, in the order given. Nothing is sorted here, so the same
// content in another order yields different text and a different fingerprint input.
std::string canonical_resolution(const std::vector<const ModPackage*>& ordered, const ModSelectionMap& selections,
                                 const std::vector<Write>& writes, const std::vector<Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& source_disc_sha256) {
    // Stands in for packages that have no entry in the selections, so the helpers always receive a
    // selection object.
    static const ModSelection blank{};
    std::string t = "source_disc=" + source_disc_sha256 + "\n";
    for (const ModPackage* p : ordered) {
        const auto it = selections.find(p->id);
        const ModSelection& sel = it == selections.end() ? blank : it->second;
        t += p->id + "@" + p->version + "\n";
        for (const ModFeature& f : p->features) {
            t += "feature:" + f.id + "=" + (prospective_feature_enabled(*p, sel, f.id) ? "enabled" : "disabled") + "\n";
            // Options are listed for disabled features too, so changing one still changes the
            // text.
            for (const ModOption& o : p->options)
                if (o.feature_id == f.id)
                    t += "feature:" + f.id + ":" + o.id + "=" + effective_option_value(*p, sel, f.id, o.id) + "\n";
        }
    }
    for (const Write& w : writes) {
        // A one-byte plain write reads "main_exe@1f:90>cc:" followed by its owner. A sparse one
        // lists offsets relative to its start, such as ":guard=01020304:owned=1=ff,". The separate
        // prefix keeps the two forms distinct even where they change the same bytes.
        if (w.fields.empty()) {
            t += std::string(mod_target_name(w.target)) + "@" + hex_number(w.location) + ":" + hex_bytes(w.expected) +
                 ">" + hex_bytes(w.replacement);
        } else {
            t += std::string("sparse_") + mod_target_name(w.target) + "@" + hex_number(w.location) +
                 ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const Write::Field& f : w.fields) t += hex_number(f.offset) + "=" + hex_bytes(f.replacement) + ",";
        }
        t += ":" + w.package_id + ":" + w.feature_id + "\n";
    }
    for (const Overlay& o : overlays)
        t += std::string(o.target == ModPatchTarget::DiscRaw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
             hex_number(o.location) + ":" + o.payload_sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
             o.feature_id + "\n";
    for (const auto& d : derived_discs)
        t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
             d.output_sha256 + ":" + d.package_id + "\n";
    for (const auto& p : plugins) t += "plugin:" + p.id + ":" + p.package_id + ":" + p.feature_id + "\n";
    for (const auto& r : resources)
        t += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.id + "=" + r.path.string() + "\n";
    return t;
}

// For a plan that coalesce_plan accepted, the same selections and disc hash reproduce the text its
// fingerprint was made from.
std::string mod_plan_text(const ModResolution& plan, const ModSelectionMap& selections,
                          const std::string& source_disc_sha256) {
    return canonical_resolution(plan.ordered, selections, plan.writes, plan.overlays, plan.derived_discs, plan.plugins,
                                plan.resources, source_disc_sha256);
}

// Works in place: plugins, then writes, then overlays are reduced to one accepted set, where the
// earlier item wins and the later one is dropped or refused. Conflicts do not stop the scan, so
// one call can report several. At the end the plan is either complete with a fingerprint or
// emptied, with its errors and diagnostics kept.
void coalesce_plan(ModResolution& plan, const ModSelectionMap& selections, const std::string& source_disc_sha256) {
    if (plan.derived_discs.size() > 1) {
        std::string providers;
        for (const auto& d : plan.derived_discs) providers += (providers.empty() ? "" : ", ") + d.package_id;
        plan.errors.push_back("more than one derived-disc provider is active: " + providers);
    }

    std::vector<ModResolution::Plugin> plugins;
    for (ModResolution::Plugin& p : plan.plugins) {
        // The first plugin with an id is kept. A repeat from the same package and feature
        // disappears silently; one from another owner is refused.
        const auto q = std::find_if(plugins.begin(), plugins.end(), [&](const auto& e) { return e.id == p.id; });
        if (q == plugins.end()) {
            plugins.push_back(std::move(p));
        } else if (q->package_id != p.package_id || q->feature_id != p.feature_id) {
            refuse(plan, "plugin:" + p.id, p.package_id, p.feature_id, q->package_id, q->feature_id, " collides at ");
        }
    }
    plan.plugins = std::move(plugins);

    // Accepted writes are scanned pairwise in acceptance order, but only
    // those of the same target whose guard or owned bytes can meet the new
    // write are looked at; the sorted index below finds them.
    std::vector<Accepted> accepted;
    // The target's enum value is the index, so the three targets must have the values 0 to 2.
    // write_shape_valid turns away other targets before the array is touched.
    std::vector<size_t> by_start[3];  // indices into accepted, per target
    u128 widest[3] = {0, 0, 0};       // the longest guard or span range per target
    std::vector<char> keep(plan.writes.size(), 0);
    std::vector<size_t> near;
    accepted.reserve(plan.writes.size());
    for (size_t wi = 0; wi < plan.writes.size(); wi++) {
        const Write& w = plan.writes[wi];
        // Must precede owned_spans and the front() and back() calls below, which depend on
        // ordered, non-empty fields inside the guard.
        if (!write_shape_valid(w)) {
            plan.errors.push_back(pair(w.package_id, w.feature_id) + ": resolver emitted invalid write");
            continue;
        }
        const int t = static_cast<int>(w.target);
        Accepted cand{&w, owned_spans(w), static_cast<u128>(w.location) + w.expected.size(), 0, 0};
        cand.span_lo = cand.spans.front().location;
        cand.span_hi = cand.spans.back().end();
        const uint64_t lo = std::min(w.location, cand.span_lo);
        const u128 hi = std::max(cand.guard_end, cand.span_hi);
        // Candidates: accepted writes whose start lies within widest of this range.
        auto& index = by_start[t];
        // An accepted write can reach lo only if it starts less than its own length before it, and
        // none is longer than widest. With widest 8 and lo 100 the search starts at 92; a write at
        // 91 ends by 99. Near zero the start is clamped instead of wrapping.
        const u128 reach = widest[t];
        const uint64_t from = static_cast<u128>(lo) > reach ? static_cast<uint64_t>(lo - reach) : 0;
        auto first = std::lower_bound(index.begin(), index.end(), from, [&](size_t i, uint64_t v) {
            return std::min(accepted[i].write->location, accepted[i].span_lo) < v;
        });
        near.clear();
        for (auto it = first; it != index.end(); ++it) {
            const Accepted& a = accepted[*it];
            // The index is sorted by start, so once one candidate begins at or past hi, the later
            // ones do too.
            if (std::min(a.write->location, a.span_lo) >= hi) break;
            near.push_back(*it);
        }
        // The index yields location order; sorting by position makes the earliest accepted write
        // the one named in a conflict.
        std::sort(near.begin(), near.end());  // acceptance order
        bool take = true;
        for (size_t ai : near) {
            const Accepted& a = accepted[ai];
            // Duplicates leave silently before the conflict checks. The guard test then precedes
            // the owned test, so differing expectations are reported as a guard problem and not as
            // a collision. Each write stops at its first conflict, and a refused write is not
            // compared with later ones.
            if (identical_write(*a.write, w)) {
                take = false;
                break;
            }
            if (const auto x = guard_mismatch(*a.write, w)) {
                refuse(plan, byte_resource(w.target, *x), w.package_id, w.feature_id, a.write->package_id,
                       a.write->feature_id, " has an incompatible guard at ");
                take = false;
                break;
            }
            if (const auto x = owned_mismatch(a.spans, cand.spans)) {
                refuse(plan, byte_resource(w.target, *x), w.package_id, w.feature_id, a.write->package_id,
                       a.write->feature_id, " collides at ");
                take = false;
                break;
            }
        }
        if (!take) continue;
        keep[wi] = 1;
        const size_t id = accepted.size();
        accepted.push_back(std::move(cand));
        const Accepted& me = accepted.back();
        const uint64_t my_lo = std::min(w.location, me.span_lo);
        // Grows with each accepted write and never shrinks, which keeps the search start low
        // enough for all entries in the index.
        widest[t] = std::max(widest[t], std::max(me.guard_end, me.span_hi) - my_lo);
        const auto pos = std::upper_bound(index.begin(), index.end(), my_lo, [&](uint64_t v, size_t i) {
            return v < std::min(accepted[i].write->location, accepted[i].span_lo);
        });
        // Inserting at the found position keeps the index sorted, as the binary searches require.
        index.insert(pos, id);
    }

    std::vector<Overlay> overlays;
    // Overlays come after all writes, so in a clash with a write the overlay is the refused party.
    // The check against the outer bounds is a quick filter; the helper then tests each span, and
    // an overlay lying in a gap between two fields passes.
    for (Overlay& o : plan.overlays) {
        const u128 o_end = static_cast<u128>(o.location) + o.payload.size();
        bool take = true;
        for (const Accepted& a : accepted) {
            if (a.write->target != o.target || !overlap(a.span_lo, a.span_hi, o.location, o_end)) continue;
            if (const auto x = overlay_write_mismatch(a.spans, o)) {
                refuse(plan, byte_resource(o.target, *x), o.package_id, o.feature_id, a.write->package_id,
                       a.write->feature_id, " collides at ");
                take = false;
                break;
            }
        }
        for (size_t i = 0; take && i < overlays.size(); i++) {
            const Overlay& p = overlays[i];
            const u128 p_end = static_cast<u128>(p.location) + p.payload.size();
            if (p.target != o.target || !overlap(p.location, p_end, o.location, o_end)) continue;
            // Two overlays are duplicates only if the expected hash matches as well. Overlays that
            // overlap partly with equal bytes are both kept.
            if (p.location == o.location && p.payload == o.payload && p.expected_sha256 == o.expected_sha256) {
                take = false;
                break;
            }
            const uint64_t lo = std::max(p.location, o.location);
            const u128 hi = std::min(p_end, o_end);
            for (uint64_t x = lo; x < hi; x++)
                if (p.payload[x - p.location] != o.payload[x - o.location]) {
                    refuse(plan, byte_resource(o.target, x), o.package_id, o.feature_id, p.package_id, p.feature_id,
                           " collides at ");
                    take = false;
                    // Leaves only the byte loop; the take test in the outer loop's condition ends
                    // the scan over earlier overlays.
                    break;
                }
        }
        if (take) overlays.push_back(std::move(o));
    }

    // Writes may be moved only now, because the accepted entries used by the overlay scan point
    // into them. Those entries must not be used after this. The keep flags preserve the original
    // order.
    std::vector<Write> writes;
    writes.reserve(plan.writes.size());
    for (size_t i = 0; i < plan.writes.size(); i++)
        if (keep[i]) writes.push_back(std::move(plan.writes[i]));
    plan.writes = std::move(writes);
    plan.overlays = std::move(overlays);

    // Errors that were in the plan before this call count too. A single one empties the plan, so a
    // caller cannot apply a partial result.
    if (!plan.errors.empty()) {
        plan.ordered.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
        plan.ok = false;
        plan.fingerprint.clear();
        return;
    }
    // Computed after coalescing, so dropped duplicates do not appear in the fingerprinted lists.
    plan.fingerprint = fingerprint_text(canonical_resolution(plan.ordered, selections, plan.writes, plan.overlays,
                                                             plan.derived_discs, plan.plugins, plan.resources,
                                                             source_disc_sha256));
    plan.ok = true;
}

}  // namespace BrevianV4
