// manifest.toml: [[patch]], [[overlay]], [[plugin]] and [[derived_disc]].
#include <system_error>

#include "brevian/common/psx_hash.h"
#include "manifest_internal.h"

namespace fs = std::filesystem;

namespace BrevianV4::manifest {

namespace {

// Whether root / rel, after every link is followed, still lies inside the
// package folder. A missing file passes: its reader reports it.
bool resolves_inside(const fs::path& root, const fs::path& joined) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link does not count as missing. It
    // goes on to canonical, which fails on it, and is refused.
    if (fs::symlink_status(joined, ec).type() == fs::file_type::not_found) return true;
    // A manifest opened by bare file name has an empty parent path, which canonical cannot
    // resolve; the current folder stands in for it.
    const fs::path real_root = fs::canonical(root.empty() ? fs::path(".") : root, ec);
    if (ec) return false;
    const fs::path real = fs::canonical(joined, ec);
    if (ec) return false;
    const fs::path rel = real.lexically_relative(real_root);
    // With a real root of /m/p, a link to /m/q/x gives "../q/x" and is refused, while /m/p/data/x
    // gives "data/x" and passes. Comparing the first component whole lets a name such as "..data"
    // through. The root itself gives "." and is refused.
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Where a guard of len bytes from offset holds a field of width bytes.
bool fits_in_guard(uint64_t offset, uint64_t width, size_t guard) { return offset <= guard && guard - offset >= width; }

// Reads a patch whose new bytes come from an integer option. read_patches must already have set
// the feature, target, location and expected bytes, as the checks here use all four. The patch's
// replace settings are stored only once the checks have passed.
void read_typed(const Value& e, const ModPackage& pkg, ModPatch& p) {
    if (pkg.format_version < 2) fail("replace_from requires format_version 2");
    const Value& t = toml::find(e, "replace_from");
    (void)t.as_table();
    refuse_unknown_keys(t, {"option", "encoding", "offset", "addend", "omit_when_default"}, "replace_from");
    const std::string option = toml::find<std::string>(t, "option");
    const std::string encoding = toml::find<std::string>(t, "encoding");
    const int64_t offset = fallback<int64_t>(t, "offset", 0);
    // Tested while still signed: after the cast to uint64_t, -1 would be a huge offset rather than
    // a negative one.
    if (offset < 0) fail("replace_from offset must not be negative");
    const int64_t addend = fallback<int64_t>(t, "addend", 0);
    const bool omit = fallback<bool>(t, "omit_when_default", false);
    ModValueEncoding enc;
    if (!parse_value_encoding(encoding, enc)) fail("replace_from encoding is unsupported");
    // A format 2 manifest may use the other encodings, but not this one or omit_when_default.
    if (pkg.format_version < 3 && (enc == ModValueEncoding::MipsLuiOriU32 || omit))
        fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* o = find_option(pkg, p.feature_id, option);
    if (!o || o->type != ModOptionType::Integer) fail("replace_from must reference a same-feature integer option");
    // The value must lie wholly inside the expected bytes. A 4-byte value at offset 2 needs a
    // guard of at least 6 bytes; with 5, only 3 remain after the offset and it is refused.
    if (!fits_in_guard(static_cast<uint64_t>(offset), value_encoding_size(enc), p.expected.size()))
        fail("replace_from value exceeds expected byte range");
    // The option's range is tested together with the addend while loading, so a setting that
    // cannot be encoded is refused with the manifest rather than when it is chosen.
    if (!option_range_fits_encoding(*o, addend, enc)) fail("replace_from option range/addend does not fit encoding");
    if (enc == ModValueEncoding::MipsLuiOriU32) {
        // LUI sets the upper 16 bits of a register and ORI the lower 16, so 0x12345678 is split
        // into 0x1234 and 0x5678 across two 4-byte instructions. Hence the guard of exactly 8
        // bytes and the 4-byte alignment.
        if (p.target != ModPatchTarget::MainExe || p.expected.size() != 8 || addend != 0 || offset != 0 ||
            p.location % 4 != 0)
            fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
                 "without an addend");
        // The guard check gets a bare pointer with no length, so the size test above has to come
        // first.
        if (!valid_mips_lui_ori_guard(p.expected.data()))
            fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
    p.replace_from_option = option;
    p.replace_encoding = enc;
    p.replace_offset = static_cast<uint64_t>(offset);
    p.replace_addend = addend;
    p.replace_omit_when_default = omit;
}

// Reads a patch that replaces separate parts of one guard. Each field is either literal bytes or
// an encoded option, and bytes between fields may stay uncovered.
void read_sparse(const Value& e, const ModPackage& pkg, ModPatch& p) {
    if (pkg.format_version < 4) fail("sparse patch fields require format_version 4");
    const auto& list = toml::find(e, "fields").as_array();
    if (list.empty()) fail("sparse patch fields must not be empty");
    // Offset and length pairs claimed by earlier fields, counted from the start of the guard.
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    for (const Value& f : list) {
        (void)f.as_table();
        refuse_unknown_keys(f, {"encoding", "replace", "offset", "option", "addend"}, "sparse patch field");
        const int64_t offset = fallback<int64_t>(f, "offset", 0);
        if (offset < 0) fail("sparse patch field offset must not be negative");
        const bool literal = f.contains("replace");
        const bool dynamic = f.contains("option") || f.contains("encoding") || f.contains("addend");
        // Equal flags mean both forms or neither. One option-related key is enough to count as
        // dynamic, so "replace" with a stray "addend" is refused instead of the addend being
        // ignored.
        if (literal == dynamic) fail("sparse patch field requires exactly one of literal replace or option encoding");
        ModPatchField field;
        field.offset = static_cast<uint64_t>(offset);
        uint64_t width = 0;
        if (literal) {
            if (!parse_hex_bytes(toml::find<std::string>(f, "replace"), field.replacement) || field.replacement.empty())
                fail("sparse patch literal field must be non-empty hex");
            width = field.replacement.size();
        } else {
            if (!f.contains("option") || !f.contains("encoding")) fail("sparse dynamic field requires option and encoding");
            const std::string option = toml::find<std::string>(f, "option");
            if (!parse_value_encoding(toml::find<std::string>(f, "encoding"), field.replace_encoding))
                fail("sparse dynamic field encoding is unsupported");
            field.replace_addend = fallback<int64_t>(f, "addend", 0);
            const ModOption* o = find_option(pkg, p.feature_id, option);
            if (!o || o->type != ModOptionType::Integer)
                fail("sparse dynamic field must reference a same-feature integer option");
            if (!option_range_fits_encoding(*o, field.replace_addend, field.replace_encoding))
                fail("sparse dynamic field option range/addend does not fit encoding");
            if (field.replace_encoding == ModValueEncoding::MipsLuiOriU32) {
                // The order of these tests matters: fits_in_guard must hold before the guard
                // pointer is moved by the offset and read. In a 12-byte guard, offset 4 leaves 8
                // bytes and goes on; offset 8 leaves 4 and stops. Alignment is that of location
                // plus offset, so the field need not start the patch.
                const bool ok = field.replace_addend == 0 && p.target == ModPatchTarget::MainExe &&
                                (p.location + field.offset) % 4 == 0 && fits_in_guard(field.offset, 8, p.expected.size()) &&
                                valid_mips_lui_ori_guard(p.expected.data() + field.offset);
                if (!ok)
                    fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
            }
            field.replace_from_option = option;
            width = value_encoding_size(field.replace_encoding);
        }
        // Comes before the overlap test, and also covers literal fields, which have had no bounds
        // check until now.
        if (!fits_in_guard(field.offset, width, p.expected.size())) fail("sparse patch field exceeds expected guard");
        const auto spans = patch_field_ranges(field);
        // Ranges are half-open, so touching fields are allowed: bytes 0 to 3 and a field at 4 do
        // not overlap, but one at 2 would. A field's own ranges are added after the loop, so they
        // are compared with earlier fields and not with each other.
        for (const auto& [at, len] : spans)
            for (const auto& [at2, len2] : taken)
                if (at < at2 + len2 && at2 < at + len) fail("sparse patch fields overlap");
        taken.insert(taken.end(), spans.begin(), spans.end());
        p.fields.push_back(std::move(field));
    }
}

// Reads the patches in file order. The guard is read before the replacement because the three
// replacement forms are checked against it. The first bad entry throws and ends the whole read.
void read_patches(const Value& root, ModPackage& out, bool feature_style) {
    const Value* list = array_of_tables(root, "patch");
    if (!list) return;
    int64_t index = 0;
    for (const Value& e : list->as_array()) {
        ModPatch p;
        p.feature_id = entry_feature(e, feature_style);
        // In a manifest without features the id is "legacy", which read_features has already
        // added, so the same lookup serves both styles.
        if (!has_feature(out, p.feature_id)) fail("patch references unknown feature");
        const std::string target = toml::find<std::string>(e, "target");
        int64_t location = 0;
        if (target == "main_exe") {
            p.target = ModPatchTarget::MainExe;
            location = toml::find<int64_t>(e, "address");
            if (location < 0) fail("patch address is negative");
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // "disc" is accepted as another spelling of "disc_raw".
            p.target = target == "disc_user" ? ModPatchTarget::DiscUser : ModPatchTarget::DiscRaw;
            location = toml::find<int64_t>(e, "offset");
            if (location < 0) fail("patch offset is negative");
        } else {
            fail("patch target must be main_exe, disc_raw, or disc_user");
        }
        p.location = static_cast<uint64_t>(location);
        if (!parse_hex_bytes(toml::find<std::string>(e, "expected"), p.expected) || p.expected.empty())
            fail("patch expected must be non-empty hex");
        const int forms = (e.contains("replace") ? 1 : 0) + (e.contains("replace_from") ? 1 : 0) + (e.contains("fields") ? 1 : 0);
        // With none the patch would have nothing to write, and with several it would be unclear
        // which one applies.
        if (forms != 1) fail("patch requires exactly one of replace, replace_from, or fields");
        if (e.contains("replace")) {
            if (!parse_hex_bytes(toml::find<std::string>(e, "replace"), p.replacement) ||
                p.replacement.size() != p.expected.size())
                fail("patch expected/replace must be equal-length non-empty hex");
        } else if (e.contains("replace_from")) {
            read_typed(e, out, p);
        } else {
            read_sparse(e, out, p);
        }
        const uint64_t len = p.expected.size();
        if (p.target == ModPatchTarget::MainExe) {
            // The first test keeps the subtraction from wrapping. At 0xFFFFFFFC, 4 bytes end
            // exactly at the limit and pass, while 8 are refused. A location of exactly 2^32
            // leaves no room, and the guard is not empty, so it fails too.
            if (p.location > (1ull << 32) || len > (1ull << 32) - p.location)
                fail("main_exe patch exceeds 32-bit guest address space");
        } else {
            const uint64_t sector = sector_size(p.target);
            // The remainder is the patch's place within its sector. With 2352-byte sectors, 4
            // bytes at offset 2350 would end at 2354 and are refused.
            if (p.location % sector + len > sector) fail("disc patch may not cross a sector boundary");
            // The sector number has to fit in 32 bits.
            if (p.location / sector >= (1ull << 32)) fail("disc patch LBA exceeds runtime index range");
        }
        // Without an explicit order, a patch takes its position in the list: the third gets 2. An
        // explicit number may equal another patch's position, so order values need not be unique.
        p.order = fallback<int64_t>(e, "order", index);
        read_conditions(e, out, p.feature_id, p.when, "patch");
        // The single-condition fields mirror the first entry of when. Further conditions are found
        // only in when itself.
        if (!p.when.empty()) {
            p.when_option = p.when.begin()->first;
            p.when_value = p.when.begin()->second;
        }
        if (e.contains("when_integer")) read_when_integer(e, out, p.feature_id, p.when_integer);
        out.patches.push_back(std::move(p));
        index++;
    }
}

void read_overlays(const Value& root, ModPackage& out, bool feature_style) {
    // Presence is what counts: even an empty overlay list is refused in a manifest without
    // features. It also means the list pointer below cannot be null.
    if (!root.contains("overlay")) return;
    if (!feature_style) fail("disc overlays require explicit [[feature]] ownership");
    const Value* list = array_of_tables(root, "overlay");
    int64_t index = 0;
    for (const Value& e : list->as_array()) {
        ModOverlay o;
        o.feature_id = toml::find<std::string>(e, "feature");
        if (!has_feature(out, o.feature_id)) fail("overlay references unknown feature");
        const std::string target = toml::find<std::string>(e, "target");
        if (target == "disc_raw") o.target = ModPatchTarget::DiscRaw;
        else if (target == "disc_user") o.target = ModPatchTarget::DiscUser;
        else fail("overlay target must be disc_raw or disc_user");
        const int64_t offset = toml::find<int64_t>(e, "offset");
        if (offset < 0) fail("overlay offset is negative");
        o.location = static_cast<uint64_t>(offset);
        const std::string file = toml::find<std::string>(e, "file");
        // The name is checked before the join because joining an absolute path would discard the
        // package root.
        if (!safe_archive_name(file)) fail("overlay file path is unsafe");
        o.file = out.root / file;
        o.sha256 = toml::find<std::string>(e, "sha256");
        o.expected_sha256 = present_or<std::string>(e, "expected_sha256", "");
        // The payload's own hash is required, that of the bytes it expects is optional. Lowercase
        // matters because the payload's hash is compared as text below.
        if (!valid_sha256(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256(o.expected_sha256)))
            fail("overlay hashes must be lowercase SHA-256");
        // A link inside the package may not lead out of it.
        if (!resolves_inside(out.root, o.file)) fail("overlay file path is unsafe");
        std::vector<uint8_t> payload;
        std::string why;
        // The payload is read whole to check its hash and then dropped; the overlay keeps its
        // path, size and hash.
        if (!read_file(o.file, payload, &why)) fail(why);
        if (payload.empty()) fail("overlay payload is empty");
        if (psx_sha256_hex_string(payload.data(), payload.size()) != o.sha256) fail("overlay payload checksum failed");
        o.size = payload.size();
        // Ensures that location plus size can be computed later without wrapping.
        if (o.location > UINT64_MAX - o.size) fail("overlay range overflows");
        o.order = fallback<int64_t>(e, "order", index);
        read_conditions(e, out, o.feature_id, o.when, "overlay");
        // Makes the overlay depend on a feature named by package and feature id. Only the form of
        // the ids is checked here, not whether that feature exists. All three keys are required
        // once the table is present.
        if (e.contains("when_feature")) {
            if (out.format_version < 4) fail("overlay when_feature requires format_version 4");
            const Value& t = toml::find(e, "when_feature");
            (void)t.as_table();
            refuse_unknown_keys(t, {"package", "feature", "enabled"}, "overlay when_feature");
            o.when_feature.present = true;
            o.when_feature.package_id = toml::find<std::string>(t, "package");
            o.when_feature.feature_id = toml::find<std::string>(t, "feature");
            o.when_feature.enabled = toml::find<bool>(t, "enabled");
            if (!valid_id(o.when_feature.package_id) || !valid_id(o.when_feature.feature_id))
                fail("overlay when_feature references an invalid id");
        }
        out.overlays.push_back(std::move(o));
        index++;
    }
    // Overlays are tied to exact disc contents, so one target without a valid hash refuses the
    // package. This needs read_targets to have run; an empty overlay list asks for nothing.
    if (!out.overlays.empty())
        for (const ModTarget& t : out.targets)
            if (!valid_sha256(t.disc_sha256)) fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Both the style and the format are tested before any entry is read. What is kept is an id, an
// order and conditions; no file is named or opened.
void read_plugins(const Value& root, ModPackage& out, bool feature_style) {
    if (!root.contains("plugin")) return;
    if (!feature_style) fail("plugins require explicit [[feature]] ownership");
    if (out.format_version < 5) fail("plugins require format_version 5");
    const Value* list = array_of_tables(root, "plugin");
    int64_t index = 0;
    for (const Value& e : list->as_array()) {
        ModPlugin p;
        p.feature_id = toml::find<std::string>(e, "feature");
        if (!has_feature(out, p.feature_id)) fail("plugin references unknown feature");
        p.id = toml::find<std::string>(e, "id");
        if (!valid_id(p.id)) fail("invalid plugin id");
        // Positions are counted separately for patches, overlays and plugins, so the first plugin
        // without an order gets 0 whatever came before it.
        p.order = fallback<int64_t>(e, "order", index);
        read_conditions(e, out, p.feature_id, p.when, "plugin");
        out.plugins.push_back(std::move(p));
        index++;
    }
}

void read_derived_discs(const Value& root, ModPackage& out, bool feature_style) {
    if (!root.contains("derived_disc")) return;
    // The opposite of overlays and plugins: this table is accepted only when the manifest has no
    // feature key.
    if (feature_style) fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    const Value* list = array_of_tables(root, "derived_disc");
    for (const Value& e : list->as_array()) {
        ModDerivedDisc d;
        d.kind = fallback<std::string>(e, "kind", "vcdiff");
        const std::string patch = toml::find<std::string>(e, "patch");
        d.patch_sha256 = toml::find<std::string>(e, "patch_sha256");
        const int64_t output_size = toml::find<int64_t>(e, "output_size");
        d.output_sha256 = toml::find<std::string>(e, "output_sha256");
        if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) fail("derived_disc patch path is unsafe");
        if (!valid_sha256(d.patch_sha256) || !valid_sha256(d.output_sha256))
            fail("derived_disc hashes must be lowercase SHA-256");
        // Tested while signed, which makes the cast below lossless.
        if (output_size < 1) fail("derived_disc output_size must be positive");
        d.output_size = static_cast<uint64_t>(output_size);
        // The owner can be given literally, since feature-style packages were refused above and
        // "legacy" is the only feature left.
        read_conditions(e, out, "legacy", d.when, "derived_disc");
        if (!d.when.empty()) {
            d.when_option = d.when.begin()->first;
            d.when_value = d.when.begin()->second;
        }
        d.patch = out.root / patch;
        if (!resolves_inside(out.root, d.patch)) fail("derived_disc patch path is unsafe");
        std::error_code ec;
        // resolves_inside lets a missing file pass, so its absence is caught here, as is a folder
        // in its place. Unlike an overlay's payload, the patch is not read here; its hash is
        // checked for form alone.
        if (!fs::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + patch);
        out.derived_discs.push_back(std::move(d));
    }
}

}  // namespace

// Needs the targets, features and options to be in the package already. A failure in one reader
// throws past the rest, leaving the lists read so far in out.
void read_changes(const Value& root, ModPackage& out, bool feature_style) {
    read_patches(root, out, feature_style);
    read_overlays(root, out, feature_style);
    read_plugins(root, out, feature_style);
    read_derived_discs(root, out, feature_style);
}

}  // namespace BrevianV4::manifest
