// Resolution, plan coalescing, the fingerprint text and the registries.
#include <gtest/gtest.h>

#include "brevian/common/psx_hash.h"
#include "brevian/mods/mod_packages.h"
#include "brevian/mods/mod_plugins.h"
#include "mod_plan.h"
#include "mods_tree.h"

using namespace BrevianV4;
using modtest::feature;
using modtest::ModsTree;

namespace {

// Fingerprint of a plan with no packages and no disc hash. Written out instead of computed, so a
// change to the plan text or to the hash shows up here even if both sides of the other comparisons
// move together.
constexpr const char* kEmptyFingerprint = "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b";

// Replaces the default target text of a test package, which is why it starts with a wildcard
// target of its own; without that the manifest would have no target and be refused.
std::string deps(std::initializer_list<const char*> ids) {
    std::string t = "[[target]]\ngame_id = \"*\"\n\n";
    for (const char* id : ids) t += "[[dependency]]\nid = \"" + std::string(id) + "\"\n\n";
    return t;
}

// A feature for packages built in memory. The name repeats the id, and other fields keep their
// defaults, so it is off unless a test turns it on.
ModFeature make_feature(const char* id) {
    ModFeature f;
    f.id = id;
    f.name = id;
    return f;
}

// Follows the pointers in ordered, so the catalogue that the resolution came from must still be
// alive when this is called.
std::vector<std::string> order_of(const ModResolution& r) {
    std::vector<std::string> out;
    for (const ModPackage* p : r.ordered) out.push_back(p->id);
    return out;
}

// Which packages take part, and in what order: dependencies before the packages that need them,
// and a cycle as an error.
TEST(ModResolve, TakingPartAndOrder) {
    {
        ModsTree t;
        // The catalogue is a temporary that is gone after this statement. That is fine here, as
        // only values held by the resolution itself are read.
        const ModResolution r = t.catalog().resolve("G", "", "");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.fingerprint, kEmptyFingerprint);
    }
    {
        ModsTree t;
        // Package a lists z before m, yet the expected order is m, z, a. The order follows the ids
        // where dependencies leave it open, not the order in which they are listed.
        t.pkg("a", "1.0.0", feature("f", true), "", deps({"z", "m"}));
        t.pkg("m", "1.0.0", feature("f", true));
        t.pkg("z", "1.0.0", feature("f", true));
        // Its target does not fit the game, but nothing in it is enabled, so it stays out without
        // an error. In the next test an enabled package with the same target is reported.
        t.pkg("off", "1.0.0", feature("f"), "", "[[target]]\ngame_id = \"OTHER\"\n");
        t.pkg("l", "1.0.0", "");  // legacy, no selection: never takes part
        const ModPackageManager c = t.catalog();  // ordered points into it
        const ModResolution r = c.resolve("G", "", "");
        ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_EQ(order_of(r), (std::vector<std::string>{"m", "z", "a"}));
    }
    {
        ModsTree t;
        t.pkg("a", "1.0.0", feature("f", true), "", deps({"b"}));
        t.pkg("b", "1.0.0", feature("f", true), "", deps({"a"}));
        const ModResolution r = t.catalog().resolve("G", "", "");
        EXPECT_FALSE(r.ok);
        // The cycle of a and b is reported once, under a, and not again when b is reached.
        EXPECT_EQ(r.errors, (std::vector<std::string>{"dependency cycle includes a"}));
        EXPECT_TRUE(r.ordered.empty());
    }
}

// Errors are gathered, not cut off at the first one, so a single resolve tells the user everything
// that is wrong with the selection.
TEST(ModResolve, ActivationAndValidationErrors) {
    ModsTree t;
    t.pkg("a", "1.0.0", feature("f", true), "conflicts = [\"b\"]", deps({"gone"}));
    t.pkg("b", "1.0.0", feature("f", true), "conflicts = [\"a\"]");
    t.pkg("c", "1.0.0", feature("f"));
    t.pkg("w", "1.0.0", feature("f", true), "", "[[target]]\ngame_id = \"OTHER\"\n");
    ModPackageManager c = t.catalog();
    std::string error;
    // Creates the selection entry for c with a version that exists. The lines below then change
    // that entry by hand, since a version that is not installed is what the test needs.
    ASSERT_TRUE(c.select_version("c", "1.0.0", &error));
    ModSelectionMap sel = c.selections();
    sel["c"].version = "9.0.0";  // names a version that is not installed, with nothing enabled
    c.set_selections(sel);
    const ModResolution r = c.resolve("G", "", "");
    // The sequence is part of the check: problems with the selection and the target come first,
    // then dependencies and conflicts between active packages. A conflict that both sides declare
    // is reported from both sides.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"selected package/version is not installed: c",
                                                  "package does not target this game/image: w",
                                                  "a requires enabled package gone", "a conflicts with b",
                                                  "b conflicts with a"}));
    // With any error present the plan must offer no writes that a caller could apply by mistake.
    EXPECT_TRUE(r.writes.empty());
}

// Errors found while the contributions of an active feature are collected: a changed payload, an
// unknown plugin and a resource nobody selected.
TEST(ModResolve, BuildingErrors) {
    ModsTree t;
    const std::string payload(64, 'p');
    // The fingerprint helper hashes any text, so it also serves to make the overlay's SHA-256.
    const std::string sha = fingerprint_text(payload);
    const std::string disc(64, 'd');
    // The payload must be in the package directory before the catalogue reads the manifest,
    // because the reader verifies its hash.
    t.scratch.write("installed/o/1.0.0/data/o.bin", payload);
    t.pkg("o", "1.0.0",
          feature("f", true) + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"data/o.bin\"\nsha256 = \"" +
              sha + "\"\n\n[[plugin]]\nfeature = \"f\"\nid = \"nowhere\"\n\n"
                    "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nrequired = true\n",
          "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc + "\"\n");
    // Taken while the payload is still good. The overwrite that follows keeps the length at 64
    // bytes, so a size comparison would miss it and the second hash check has to catch it.
    ModPackageManager c = t.catalog();
    t.scratch.write("installed/o/1.0.0/data/o.bin", std::string(64, 'q'));  // same size, other bytes
    // The disc hash must equal the one in the target; otherwise the package is turned away before
    // its contributions are looked at.
    const ModResolution r = c.resolve("G", "", disc);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"o/f: overlay payload changed after installation",
                                                  "o/f: trusted plugin is unavailable: nowhere",
                                                  "o/f: required resource not selected: r"}));
    EXPECT_TRUE(r.overlays.empty() && r.plugins.empty() && r.resources.empty());
    // With no disc hash the exact target does not match, and that is the one error reported. The
    // three from above are absent because building never starts for this package.
    EXPECT_EQ(c.resolve("G", "", "").errors, (std::vector<std::string>{"package does not target this game/image: o"}));
}

// Negative orders come before the default ones, and patches with equal order keep their place in
// the manifest.
TEST(ModResolve, PatchOrderIsStableBySignedOrder) {
    ModsTree t;
    std::string body = feature("f", true);
    // Orders 5, 5 and -1: the third patch moves to the front, and the first two stay in sequence
    // behind it.
    const char* rows[][2] = {{"0x80010000", "5"}, {"0x80010010", "5"}, {"0x80010020", "-1"}};
    for (const auto& row : rows)
        body += std::string("[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = ") + row[0] +
                "\nexpected = \"00\"\nreplace = \"00\"\norder = " + row[1] + "\n\n";
    t.pkg("p", "1.0.0", body);
    const ModResolution r = t.catalog().resolve("G", "", "");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.writes.size(), 3u);  // literal writes equal to their guard are kept
    EXPECT_EQ(r.writes[0].location, 0x80010020u);
    EXPECT_EQ(r.writes[1].location, 0x80010000u);
    EXPECT_EQ(r.writes[2].location, 0x80010010u);
}

// The write building of single patches, over a package made in memory (the
// manifest reader would refuse some of these option ranges).
TEST(ModResolve, WriteBuilding) {
    ModPackage pkg;
    pkg.id = "k";
    pkg.features.push_back(make_feature("f"));
    // The wide range admits values that the encodings cannot hold, which the reader would have
    // refused; the encoder must therefore report them itself.
    ModOption v;
    v.feature_id = "f";
    v.id = "v";
    v.type = ModOptionType::Integer;
    v.min_value = -5;
    v.max_value = 0x7FFFFFFF;
    // The default decides the rows that omit a write at the default: 7 gives no write, other
    // values do.
    v.default_value = "7";
    pkg.options.push_back(v);
    // The halves at offsets 0 and 4 are 0x1234 and 0x5678 in little-endian order, so the pair
    // already stands for 0x12345678, which is 305419896.
    const std::vector<uint8_t> lui_ori = {0x34, 0x12, 0x04, 0x3C, 0x78, 0x56, 0x84, 0x34};
    const auto field = [](uint64_t offset, ModValueEncoding e, int64_t addend = 0) {
        ModPatchField f;
        f.offset = offset;
        f.replace_from_option = "v";
        f.replace_encoding = e;
        f.replace_addend = addend;
        return f;
    };
    // A row describes either sparse fields or, through from, one whole write. An empty error
    // together with an empty line means that the patch is valid but changes nothing.
    struct Row {
        const char* label;
        std::vector<uint8_t> guard;
        std::vector<ModPatchField> fields;
        std::string from;  // replace_from option, for a whole write
        ModValueEncoding encoding;
        bool omit;
        std::string value;
        std::string error;
        std::string line;  // the write's fingerprint line, "" for no write
    };
    using E = ModValueEncoding;
    // With value 1 and addend -2 the byte would be -1, which is refused. 305463295 is 0x1234FFFF:
    // the upper half stays 0x1234, with no carry from the lower one, so only bytes 4 to 5 are
    // owned. A whole write equal to its guard is dropped, unless omit_when_default is set and the
    // value is not the default; then it is kept. One u8 over a two-byte guard keeps the second
    // byte, 0000 to 0700. The text 07 is refused as it is not the plain decimal form of 7.
    const std::vector<Row> rows = {
        {"u8 256", {0}, {field(0, E::U8)}, "", E::U8, false, "256", "k/f: could not encode sparse field option v", ""},
        {"u8 -1 after addend", {0}, {field(0, E::U8, -2)}, "", E::U8, false, "1", "k/f: could not encode sparse field option v", ""},
        {"u8 over guard", {0x09, 0x00}, {field(0, E::U8)}, "", E::U8, false, "9", "", ""},
        {"u8 field", {0x01, 0x02}, {field(1, E::U8)}, "", E::U8, false, "9", "", "sparse_main_exe@80010000:guard=0102:owned=1=09,:k:f"},
        {"mips already there", lui_ori, {field(0, E::MipsLuiOriU32)}, "", E::U8, false, "305419896", "", ""},
        {"mips no carry", lui_ori, {field(0, E::MipsLuiOriU32)}, "", E::U8, false, "305463295", "",
         "sparse_main_exe@80010000:guard=3412043c78568434:owned=4=ffff,:k:f"},
        {"whole mips unchanged", lui_ori, {}, "v", E::MipsLuiOriU32, false, "305419896", "", ""},
        {"whole mips unchanged, not default", lui_ori, {}, "v", E::MipsLuiOriU32, true, "305419896", "",
         "main_exe@80010000:3412043c78568434>3412043c78568434:k:f"},
        {"omit at default", {0}, {}, "v", E::U8, true, "7", "", ""},
        {"whole u8", {0, 0}, {}, "v", E::U8, false, "7", "", "main_exe@80010000:0000>0700:k:f"},
        {"whole not canonical", {0}, {}, "v", E::U8, false, "07", "k/f: could not encode replace_from option v", ""},
        {"whole overflow", {0}, {}, "v", E::U32LE, false, "9223372036854775807", "k/f: could not encode replace_from option v", ""},
    };
    for (const Row& r : rows) {
        ModPatch p;
        p.feature_id = "f";
        p.location = 0x80010000;
        p.expected = r.guard;
        p.fields = r.fields;
        p.replace_from_option = r.from;
        p.replace_encoding = r.encoding;
        p.replace_omit_when_default = r.omit;
        // Tied to the label in the table, so the two must be renamed together. The value is the
        // largest signed 64-bit number, and adding 1 would overflow.
        if (r.label == std::string("whole overflow")) p.replace_addend = 1;
        ModSelection sel;
        // Indexing creates the feature entry and the value, so the selection holds just what the
        // row gives.
        sel.features["f"].values["v"] = r.value;
        ModResolution plan;
        // Called directly, without a catalogue or resolve, so that a row sees the outcome of one
        // patch before any coalescing.
        build_patch_write(pkg, sel, p, plan);
        EXPECT_EQ(plan.errors, r.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.error}) << r.label;
        std::string text = mod_plan_text(plan, {}, "");
        // Removes the first line, the source disc. No package is in the ordered list, so what
        // remains is the write's own line or nothing.
        text = text.substr(text.find('\n') + 1);
        EXPECT_EQ(text, r.line.empty() ? "" : r.line + "\n") << r.label;
    }
}

// Builds a write that replaces its full guard. Guard and bytes are passed separately so a row can
// make their lengths differ. The feature is always f, which is why messages read q/f and p/f.
ModResolution::Write whole(const std::string& pkg, uint64_t at, std::vector<uint8_t> guard, std::vector<uint8_t> bytes,
                           ModPatchTarget target = ModPatchTarget::MainExe) {
    ModResolution::Write w;
    w.target = target;
    w.location = at;
    w.expected = std::move(guard);
    w.replacement = std::move(bytes);
    w.package_id = pkg;
    w.feature_id = "f";
    return w;
}

// A write that owns only some bytes of its guard: the replacement stays empty and the fields, with
// offsets relative to the location, carry the new bytes.
ModResolution::Write sparse(const std::string& pkg, uint64_t at, std::vector<uint8_t> guard,
                            std::vector<ModResolution::Write::Field> fields) {
    ModResolution::Write w = whole(pkg, at, std::move(guard), {});
    w.fields = std::move(fields);
    return w;
}

// The payload hash is the same filler whatever the bytes, so overlays that collide in these tests
// do so because their bytes were compared. The expected hash can be varied to make otherwise equal
// overlays differ.
ModResolution::Overlay overlay(const std::string& pkg, uint64_t at, std::vector<uint8_t> payload,
                               const std::string& expected = std::string(64, 'e')) {
    ModResolution::Overlay o;
    o.target = ModPatchTarget::DiscRaw;
    o.location = at;
    o.payload = std::move(payload);
    o.payload_sha256 = std::string(64, 'a');
    o.expected_sha256 = expected;
    o.package_id = pkg;
    o.feature_id = "f";
    return o;
}

// Runs the coalescing step on hand-made writes and overlays, with no packages, no selection and no
// disc hash, so fingerprints from two calls differ only through their contents.
ModResolution coalesced(std::vector<ModResolution::Write> writes, std::vector<ModResolution::Overlay> overlays = {}) {
    ModResolution plan;
    plan.writes = std::move(writes);
    plan.overlays = std::move(overlays);
    coalesce_plan(plan, {}, "");
    return plan;
}

TEST(ModCoalesce, Writes) {
    using T = ModPatchTarget;
    // kept is the number of writes left in an accepted plan. In a refused plan nothing is left,
    // and there it separates a collision, 1, from a write that was malformed to begin with, 0.
    struct Row {
        const char* label;
        std::vector<ModResolution::Write> writes;
        std::vector<std::string> errors;
        size_t kept;
    };
    // Ranges exclude their end, and a collision names the first byte in dispute: 3, 4 against 3, 5
    // at 0x100 differ at 0x101. Differing guards are reported as such, here at 0x9300 + 0x10. Two
    // sparse writes that set the same byte to the same value both stay, whereas identical whole
    // writes become one. Fields must be non-empty, ascending, apart and within the guard.
    // 0xFFFFFFFE + 2 ends exactly at 2^32 and passes. For the row near 2^64 the end would wrap to
    // a small number, so it must be refused without trusting that sum.
    const std::vector<Row> rows = {
        {"identical", {whole("p", 0x100, {1, 2}, {3, 4}), whole("q", 0x100, {1, 2}, {3, 4})}, {}, 1},
        {"other bytes", {whole("p", 0x100, {1, 2}, {3, 4}), whole("q", 0x100, {1, 2}, {3, 5})},
         {"q/f collides at main_exe:0x101-0x102 with p/f"}, 1},
        {"guards differ", {whole("p", 0x9300, std::vector<uint8_t>(32, 0), std::vector<uint8_t>(32, 0), T::DiscRaw),
                           whole("q", 0x9310, {1}, {1}, T::DiscRaw)},
         {"q/f has an incompatible guard at disc_raw:0x9310-0x9311 with p/f"}, 1},
        {"other target", {whole("p", 0x100, {1}, {2}), whole("q", 0x100, {1}, {3}, T::DiscUser)}, {}, 2},
        {"sparse over one guard", {sparse("p", 0x10, {1, 2, 3}, {{0, {9}}}), sparse("q", 0x10, {1, 2, 3}, {{2, {8}}})}, {}, 2},
        {"sparse same byte", {sparse("p", 0x10, {1, 2, 3}, {{1, {9}}}), sparse("q", 0x10, {1, 2}, {{1, {9}}})}, {}, 2},
        {"sparse meets whole", {sparse("p", 0x10, {1, 2, 3}, {{1, {9}}}), whole("q", 0x11, {2}, {7})},
         {"q/f collides at main_exe:0x11-0x12 with p/f"}, 1},
        {"fields out of order", {sparse("p", 0x10, {1, 2, 3}, {{2, {9}}, {0, {9}}})}, {"p/f: resolver emitted invalid write"}, 0},
        {"fields overlap", {sparse("p", 0x10, {1, 2, 3}, {{0, {9, 9}}, {1, {9}}})}, {"p/f: resolver emitted invalid write"}, 0},
        {"field past guard", {sparse("p", 0x10, {1, 2}, {{1, {9, 9}}})}, {"p/f: resolver emitted invalid write"}, 0},
        {"empty field", {sparse("p", 0x10, {1, 2}, {{1, {}}})}, {"p/f: resolver emitted invalid write"}, 0},
        {"short replacement", {whole("p", 0x10, {1, 2}, {3})}, {"p/f: resolver emitted invalid write"}, 0},
        {"no guard", {whole("p", 0x10, {}, {})}, {"p/f: resolver emitted invalid write"}, 0},
        {"exe past 32 bits", {whole("p", 0xFFFFFFFF, {1, 2}, {1, 2})}, {"p/f: resolver emitted invalid write"}, 0},
        {"exe end of 32 bits", {whole("p", 0xFFFFFFFE, {1, 2}, {1, 2})}, {}, 1},
        {"disc across sectors", {whole("p", 2351, {1, 2}, {1, 2}, T::DiscRaw)}, {"p/f: resolver emitted invalid write"}, 0},
        {"disc lba 2^32", {whole("p", 2048ull << 32, {1}, {1}, T::DiscUser)}, {"p/f: resolver emitted invalid write"}, 0},
        {"near 2^64", {whole("p", UINT64_MAX, {1, 2}, {1, 2}, T::DiscUser)}, {"p/f: resolver emitted invalid write"}, 0},
    };
    for (const Row& r : rows) {
        ModResolution plan;
        plan.writes = r.writes;
        coalesce_plan(plan, {}, "");
        EXPECT_EQ(plan.errors, r.errors) << r.label;
        EXPECT_EQ(plan.ok, r.errors.empty()) << r.label;
        // A collision yields an error and a diagnostic; a malformed write yields an error alone,
        // as there is no second party to name.
        EXPECT_EQ(plan.diagnostics.size(), r.errors.size() == 1 && r.kept == 1 ? 1u : 0u) << r.label;
        if (r.errors.empty()) {
            EXPECT_EQ(plan.writes.size(), r.kept) << r.label;
            // The earlier write survives a merge, so p is still the first entry.
            EXPECT_EQ(plan.writes[0].package_id, "p") << r.label;
        } else {
            // A refused plan is emptied and has no fingerprint, so it cannot be mistaken for one
            // that is ready to apply.
            EXPECT_TRUE(plan.writes.empty() && plan.fingerprint.empty()) << r.label;
        }
    }
    // The dropped duplicate leaves the fingerprint of the first alone.
    EXPECT_EQ(coalesced({whole("p", 0x100, {1, 2}, {3, 4}), whole("q", 0x100, {1, 2}, {3, 4})}).fingerprint,
              coalesced({whole("p", 0x100, {1, 2}, {3, 4})}).fingerprint);
    const ModResolution refused = coalesced({whole("p", 0x100, {1, 2}, {3, 4}), whole("q", 0x100, {1, 2}, {3, 5})});
    ASSERT_EQ(refused.diagnostics.size(), 1u);
    const auto& d = refused.diagnostics[0];
    // The diagnostic gives the range and both parties as separate fields. The later contributor,
    // q, comes first and the one it ran into, p, is the other.
    EXPECT_EQ(d.resource + " " + d.package_id + "/" + d.feature_id + " " + d.other_package_id + "/" + d.other_feature_id,
              "main_exe:0x101-0x102 q/f p/f");
}

TEST(ModCoalesce, OverlaysAndPlugins) {
    // An overlay carrying the write's new bytes where they meet.
    EXPECT_TRUE(coalesced({whole("p", 0x10, {1, 2}, {3, 4}, ModPatchTarget::DiscRaw)}, {overlay("o", 0x11, {4, 0, 0})}).ok);
    // Byte 0x11 becomes 4 through the write, while the overlay would put 2 there. That 2 equals
    // the guard's old value, so an overlay that restores the old byte is a collision too.
    EXPECT_EQ(coalesced({whole("p", 0x10, {1, 2}, {3, 4}, ModPatchTarget::DiscRaw)}, {overlay("o", 0x11, {2, 0})}).errors,
              (std::vector<std::string>{"o/f collides at disc_raw:0x11-0x12 with p/f"}));
    // Equal overlays with different expected hashes are both kept; equal
    // ones are merged; disagreeing payloads collide.
    ModResolution both = coalesced({}, {overlay("o", 0x10, {1, 2}), overlay("q", 0x10, {1, 2}, std::string(64, 'f'))});
    EXPECT_TRUE(both.ok);
    EXPECT_EQ(both.overlays.size(), 2u);
    EXPECT_EQ(coalesced({}, {overlay("o", 0x10, {1, 2}), overlay("q", 0x10, {1, 2})}).overlays.size(), 1u);
    // The two meet at 0x11, where both have 2, and the rest does not overlap. Agreement there is
    // enough, and both stay because neither is a copy of the other.
    EXPECT_EQ(coalesced({}, {overlay("o", 0x10, {1, 2}), overlay("q", 0x11, {2, 7})}).overlays.size(), 2u);
    EXPECT_EQ(coalesced({}, {overlay("o", 0x10, {1, 2}), overlay("q", 0x11, {3})}).errors,
              (std::vector<std::string>{"q/f collides at disc_raw:0x11-0x12 with o/f"}));
    // Ranges ending at 2^64 meet without wrapping.
    EXPECT_EQ(coalesced({}, {overlay("o", UINT64_MAX - 1, {1, 2}), overlay("q", UINT64_MAX, {3})}).errors,
              (std::vector<std::string>{"q/f collides at disc_raw:0xffffffffffffffff-0x10000000000000000 with o/f"}));
    // The first ends at UINT64_MAX, where the second begins, so they touch without sharing a byte.
    EXPECT_TRUE(coalesced({}, {overlay("o", UINT64_MAX - 1, {1}), overlay("q", UINT64_MAX, {3})}).ok);

    ModResolution plan;
    // The same plugin requested twice by one feature is accepted, but a second feature asking for
    // it collides, even within the same package. Hence one error for three entries.
    plan.plugins = {{"speed", "p", "f"}, {"speed", "p", "f"}, {"speed", "p", "g"}};
    coalesce_plan(plan, {}, "");
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"p/g collides at plugin:speed with p/f"}));
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].resource, "plugin:speed");
    EXPECT_TRUE(plan.plugins.empty());

    ModResolution two;
    // Both discs come from package p, so the limit is one provider for the whole plan and not one
    // per package. The message therefore lists p twice.
    two.derived_discs = {{"vcdiff", "a.xd", "", 1, "", "p"}, {"vcdiff", "b.xd", "", 1, "", "p"}};
    coalesce_plan(two, {}, "");
    EXPECT_EQ(two.errors, (std::vector<std::string>{"more than one derived-disc provider is active: p, p"}));
    EXPECT_TRUE(two.derived_discs.empty());
}

// The name of a single byte, as used in collision messages: target, then a half-open range in
// lowercase hex without padding.
TEST(ModCoalesce, ByteResource) {
    EXPECT_EQ(byte_resource(ModPatchTarget::DiscRaw, 0x9310), "disc_raw:0x9310-0x9311");
    EXPECT_EQ(byte_resource(ModPatchTarget::MainExe, 0), "main_exe:0x0-0x1");
    EXPECT_EQ(byte_resource(ModPatchTarget::DiscUser, 0xFFFF), "disc_user:0xffff-0x10000");
}

// Pins the complete text that the fingerprint is taken from. Any change to its wording, order or
// number format gives existing plans new fingerprints.
TEST(ModCoalesce, CanonicalText) {
    ModPackage pkg;
    pkg.id = "p";
    pkg.version = "1.2.0";
    pkg.features.push_back(make_feature("f"));
    pkg.features.push_back(make_feature("g"));
    // Feature g has no entry in the selection below, so the enabled in its line comes from this
    // default; f gets its state from the selection.
    pkg.features[1].default_enabled = true;
    ModOption o;
    o.feature_id = "f";
    o.id = "v";
    o.default_value = "3";
    pkg.options.push_back(o);
    o.id = "w";
    pkg.options.push_back(o);
    ModSelectionMap sel;
    // Sets w to 9 and leaves v out, so the text must show the chosen value for w and the option's
    // default, 3, for v.
    sel["p"].features["f"] = {true, true, {{"w", "9"}}, {}};
    ModResolution plan;
    // The plan holds a pointer to the local package, which has to outlive every use of the plan in
    // this test.
    plan.ordered = {&pkg};
    plan.writes = {whole("p", 0x80010000, {0}, {1}), sparse("p", 0x80010000, {1, 2}, {{1, {9}}})};
    plan.overlays = {overlay("p", 0x930, {1}), overlay("p", 0x800, {1})};
    // The helper makes raw-disc overlays only, so the second one is changed afterwards to cover
    // the other target name.
    plan.overlays[1].target = ModPatchTarget::DiscUser;
    plan.derived_discs = {{"vcdiff", "x.xd", std::string(64, 'b'), 1234, std::string(64, 'c'), "p"}};
    plan.plugins = {{"speed", "p", "f"}};
    plan.resources = {{"p", "f", "r", "/tmp/r dir"}};
    const std::string a(64, 'a'), e(64, 'e');
    // The disc comes first, then the package with its features and options, then writes, overlays,
    // derived disc, plugins and resources. Addresses are hex without a prefix, so 0x930 reads 930,
    // while the size 1234 is decimal. Option lines follow their own feature, and the space in the
    // resource path is written as it is.
    EXPECT_EQ(mod_plan_text(plan, sel, "d1sc"),
              "source_disc=d1sc\n"
              "p@1.2.0\n"
              "feature:f=enabled\n"
              "feature:f:v=3\n"
              "feature:f:w=9\n"
              "feature:g=enabled\n"
              "main_exe@80010000:00>01:p:f\n"
              "sparse_main_exe@80010000:guard=0102:owned=1=09,:p:f\n"
              "disc_raw_overlay@930:" + a + ":" + e + ":p:f\n"
              "disc_user_overlay@800:" + a + ":" + e + ":p:f\n"
              "derived_disc:vcdiff:" + std::string(64, 'b') + ":1234:" + std::string(64, 'c') + ":p\n"
              "plugin:speed:p:f\n"
              "resource:p:f:r=/tmp/r dir\n");
    // A feature that contributes nothing still names the plan.
    ModSelectionMap off = sel;
    off["p"].features["g"] = {false, true, {}, {}};
    EXPECT_NE(fingerprint_text(mod_plan_text(plan, sel, "")), fingerprint_text(mod_plan_text(plan, off, "")));
}

// The same rule through the whole route, from manifests on disk to the resolution, where neither
// feature adds a write, overlay or plugin.
TEST(ModResolve, TogglingAFeatureWithoutChangesMovesTheFingerprint) {
    ModsTree t;
    t.pkg("p", "1.0.0", feature("f", true) + feature("g", true));
    ModPackageManager c = t.catalog();
    const ModResolution before = c.resolve("G", "", "");
    std::string error;
    ASSERT_TRUE(c.set_feature_enabled("p", "g", false, &error)) << error;
    const ModResolution after = c.resolve("G", "", "");
    // A refused plan has an empty fingerprint, so both must be good before comparing them means
    // anything.
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_NE(before.fingerprint, after.fingerprint);
    // Spells out the text after the change. The disabled feature keeps its line, and that line is
    // the difference to the plan before.
    EXPECT_EQ(after.fingerprint,
              fingerprint_text("source_disc=\np@1.0.0\nfeature:f=enabled\nfeature:g=disabled\n"));
}

// The resolver registry is shared by the whole process, so the test clears it at the start and at
// the end. One catalogue serves throughout, which shows that resolvers are looked up at each
// resolve and not when the package is loaded.
TEST(ModResolve, BuiltinResolvers) {
    mod_clear_builtin_resolvers_for_tests();
    ModsTree t;
    t.pkg("r", "1.0.0", feature("f", true), "resolver = \"builtin:test-order\"");
    ModPackageManager c = t.catalog();
    EXPECT_EQ(c.resolve("G", "", "").errors,
              (std::vector<std::string>{"r: built-in resolver is unavailable: test-order"}));
    // This resolver emits fields at offset 2 and then 0. The result is refused as an invalid
    // write, so resolver output passes the same checks as writes made from a manifest.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test-order", [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& ctx,
                         std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
            EXPECT_EQ(ctx.active_packages->count(p.id), 1u);
            writes.push_back(sparse(p.id, 0x10, {1, 2, 3}, {{2, {9}}, {0, {9}}}));
            return true;
        }));
    // A taken id is refused and the first resolver stays in place. If the second had replaced it,
    // the resolve below would report a failed resolver in place of the invalid write.
    EXPECT_FALSE(mod_register_builtin_resolver("test-order", [](auto&&...) { return false; }));
    EXPECT_FALSE(mod_register_builtin_resolver("Bad", [](auto&&...) { return false; }));
    EXPECT_FALSE(mod_register_builtin_resolver("ok", nullptr));
    EXPECT_EQ(c.resolve("G", "", "").errors, (std::vector<std::string>{"r/f: resolver emitted invalid write"}));
    mod_clear_builtin_resolvers_for_tests();
    mod_register_builtin_resolver("test-order", [](auto&&...) { return false; });
    // Returning false without an error line still has to fail the plan, so a general message is
    // added for the package.
    EXPECT_EQ(c.resolve("G", "", "").errors, (std::vector<std::string>{"r: built-in resolver failed"}));
    mod_clear_builtin_resolvers_for_tests();
    mod_register_builtin_resolver("test-order", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                                   std::vector<ModResolution::Write>&, std::vector<std::string>& errors) {
        errors.push_back("own line");
        return false;
    });
    // When the resolver gives its own reason, that line stands alone and the general message is
    // left out.
    EXPECT_EQ(c.resolve("G", "", "").errors, (std::vector<std::string>{"own line"}));
    mod_clear_builtin_resolvers_for_tests();
}

// The callbacks are plain functions without captured state, so they count in globals. The second
// activation adds 100 instead of 1, which makes it plain which of the two ran.
int activations = 0;
int vblanks = 0;
void activate_a() { activations += 1; }
void activate_b() { activations += 100; }
void vblank() { vblanks += 1; }

// Plugin ids follow the same limits as package ids, 96 bytes and no dot at either end, and one id
// may have both kinds of callback.
TEST(ModRegistry, IdsAndCallbacks) {
    struct Row {
        std::string id;
        bool ok;
    };
    const std::vector<Row> rows = {
        {std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"", false}, {"Up", false}, {"a b", false},
        {".a", false},                {"a.", false},                 {"a.b", true}, {"a-b_9", true},
    };
    // A refused id must also be unknown afterwards, so the return value and the registry are both
    // compared with ok.
    for (const Row& r : rows) {
        EXPECT_EQ(mod_register_vblank_plugin(r.id, vblank), r.ok) << r.id;
        EXPECT_EQ(mod_plugin_registered(r.id), r.ok) << r.id;
    }

    EXPECT_TRUE(mod_register_activation_plugin("reg-a", activate_a));
    // The second callback is refused, and the count of 1 further down, not 100 or 101, shows that
    // the first was kept.
    EXPECT_FALSE(mod_register_activation_plugin("reg-a", activate_b));
    EXPECT_FALSE(mod_register_activation_plugin("reg-b", nullptr));
    EXPECT_FALSE(mod_plugin_registered("reg-b"));
    // Activation and vblank callbacks are registered separately under one id, so this is not a
    // duplicate.
    EXPECT_TRUE(mod_register_vblank_plugin("reg-a", vblank));
    EXPECT_TRUE(mod_plugin_registered("reg-a"));
    mod_invoke_activation_plugin("reg-a");
    mod_invoke_vblank_plugin("reg-a");
    // An id that nobody registered is ignored, without an error or a crash, and leaves the counts
    // as they are.
    mod_invoke_activation_plugin("reg-none");
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(vblanks, 1);

    // The psx_ functions are the variant that reports 1 or 0 instead of a bool. They share the
    // registry with the others, as the next line shows.
    EXPECT_EQ(psx_mod_register_vblank_plugin("reg-v", vblank), 1);
    EXPECT_TRUE(mod_plugin_registered("reg-v"));
    mod_invoke_activation_plugin("reg-v");  // none: nothing happens
    EXPECT_EQ(activations, 1);
    // These take the id as a pointer, so null is possible and must be refused instead of being
    // read as text.
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, activate_a), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, vblank), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("reg-v", vblank), 0);
}

// mods_test_registrant, a static library, registers this id from a static
// constructor; it must survive the link.
TEST(ModRegistry, StaticRegistrantIsLinked) { EXPECT_TRUE(mod_plugin_registered("test-registrant")); }

// The counterpart to the unavailable plugin above: a registered id is accepted and appears in the
// plan. It relies on the static registrant, so it needs no registration of its own.
TEST(ModResolve, RegisteredPluginTakesPart) {
    ModsTree t;
    t.pkg("p", "1.0.0", feature("f", true) + "[[plugin]]\nfeature = \"f\"\nid = \"test-registrant\"\n");
    const ModResolution r = t.catalog().resolve("G", "", "");
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    ASSERT_EQ(r.plugins.size(), 1u);
    EXPECT_EQ(r.plugins[0].id, "test-registrant");
}

}  // namespace
