// The manifest reader: each row a manifest written at test time and the
// exact refusal, or the record it gives.
#include "brevian/common/psx_hash.h"
#include "mods_fixture.h"

using namespace modtest;
using namespace BrevianV4;

namespace {

// One table row: text is the whole manifest, and error is compared for equality, so changing a
// single word of a refusal message breaks its row. The label is printed when a row fails.
struct Row {
    const char* what;
    std::string text;
    std::string error;  // "" = accepted
};

// The rows share one scratch directory, but the counter gives each manifest a package directory of
// its own, p0, p1 and so on, so files of one row cannot leak into the next. The null argument asks
// for no record, as these tables check the message alone. EXPECT rather than ASSERT lets later
// rows run after a mismatch.
void run_rows(const std::vector<Row>& rows) {
    Scratch s;
    int n = 0;
    for (const Row& r : rows) {
        const std::string got = read(s, r.text, nullptr, "p" + std::to_string(n++));
        EXPECT_EQ(got, r.error) << r.what;
    }
}

// Selectable values are 0, 3, 6 and 9: min 0 plus whole steps of 3, up to max 10. So 10 lies
// inside the bounds and is still no valid default, and 4 lies inside them and cannot be chosen.
// Rows in several tests rest on those gaps, so changing a number here changes what they prove. The
// blank line at the end lets another table follow directly.
const std::string kIntOption =
    "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\n"
    "default = 9\n\n";

// An integer option from 0 to max with default 0 and no step. Callers vary max because the reader
// judges a typed patch by the range its option can take: the default 0 would fit every encoding
// and hide the refusal.
std::string u16_option(const char* id, int64_t max) {
    return "[[option]]\nfeature = \"f\"\nid = \"" + std::string(id) +
           "\"\nlabel = \"V\"\ntype = \"integer\"\nmin = 0\nmax = " + std::to_string(max) + "\ndefault = 0\n\n";
}

// Opens a patch table owned by feature f, so the body must be bare keys of that table. The added
// newline lets a further table be appended after it.
std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"f\"\n" + body + "\n"; }

}  // namespace

// With format 1 and no feature table the reader makes one feature itself: id legacy, named after
// the package, and switched off until the user turns it on.
TEST(ModManifest, MinimalLegacyPackage) {
    Scratch s;
    ModPackage p;
    // ASSERT, because the checks below read fields of a record that a refusal would leave without
    // meaning.
    ASSERT_EQ(read(s, manifest(1, "", ""), &p), "");
    EXPECT_EQ(p.id, "pk");
    // No directory name was passed, so the helper's default, pkg, is the package root.
    EXPECT_EQ(p.root, s / "pkg");
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.origin, ModPackageOrigin::Installed);
    // The size is asserted before features[0] is read; with an empty list the lines below would
    // index past the end.
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "legacy");
    EXPECT_EQ(p.features[0].name, "Pack");
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_TRUE(p.features[0].legacy);
    EXPECT_FALSE(p.features[0].default_enabled);
}

// Refusals and limits that concern the package header, its links, targets, dependencies and
// features, before options or patches come into play.
TEST(ModManifest, PackageLevelRules) {
    // The longest id the reader takes. The rows use it as it is, 96 bytes, and with one more
    // letter, 97 bytes, to pin both sides of the limit.
    const std::string id96(96, 'a');
    // The shared manifest helper writes its own id, pk, so rows about the id need a manifest built
    // by hand, with a wildcard target to keep the rest of it valid.
    const auto with_id = [](const std::string& id) {
        return "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n";
    };
    // Some rows carry more than one fault to pin the order of checks: the second author link
    // repeats a name and also has an ftp URL, and the name is what gets reported. The version row
    // calls the helper twice, once for the text to edit and once to find the position of 1.0.0,
    // and swaps those five characters for 1.2. An explicit empty feature list is refused, whereas
    // leaving the key out gives the legacy feature. A builtin: resolver with nothing after the
    // colon is accepted at this stage.
    run_rows({
        {"format 0", manifest(0, "", ""), "unsupported format_version"},
        {"format 7", manifest(7, "", ""), "unsupported format_version"},
        {"96-byte id", with_id(id96), ""},
        {"97-byte id", with_id(id96 + "a"), "invalid package id"},
        {"a.b", with_id("a.b"), ""},
        {".ab", with_id(".ab"), "invalid package id"},
        {"ab.", with_id("ab."), "invalid package id"},
        {"Ab", with_id("Ab"), "invalid package id"},
        {"bad version", manifest(1, "", "").replace(manifest(1, "", "").find("1.0.0"), 5, "1.2"), "invalid semantic version"},
        {"ftp source", manifest(1, "source_url = \"ftp://x\"", ""), "source URL must use http or https"},
        {"builtin:", manifest(1, "resolver = \"builtin:\"", ""), ""},
        {"builtin", manifest(1, "resolver = \"builtin\"", ""), "resolver must be declarative or builtin:<id>"},
        {"save", manifest(1, "save_compatibility = \"none\"", ""), "save_compatibility must be shared or isolated"},
        {"channel", manifest(1, "channel = \"beta\"", ""), "channel must be stable, experimental or developer"},
        {"duplicate link before its url",
         manifest(1, "", "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = \"ftp://b\"\n"),
         "empty or duplicate author link name"},
        {"link url", manifest(1, "", "[[author_link]]\nname = \"a\"\nurl = \"www.a\"\n"), "author link URL must use http or https"},
        {"no target", manifest(1, "", "", ""), "package has no [[target]] entries"},
        {"empty game id", manifest(1, "", "", "[[target]]\ngame_id = \"\"\n"), "target game_id is empty"},
        {"dependency", manifest(1, "", "[[dependency]]\nid = \"X\"\n"), "invalid dependency id"},
        {"conflict", manifest(1, "conflicts = [\"ok\", \"No\"]", ""), "invalid conflict id"},
        {"empty feature list", manifest(1, "feature = []", ""), "package has no [[feature]] entries"},
        {"feature channel in format 5",
         manifest(5, "", "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"stable\"\n"),
         "per-feature channel requires format_version 6"},
        {"feature channel in format 6",
         manifest(6, "", "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"nightly\"\n"),
         "channel must be stable, experimental or developer"},
        {"duplicate feature", feature_manifest(1, "[[feature]]\nid = \"f\"\nname = \"Again\"\n"),
         "invalid or duplicate feature id"},
        {"feature name", manifest(1, "", "[[feature]]\nid = \"f\"\nname = \"\"\n"), "feature name is empty"},
    });
}

// Optional keys fall back when they are absent, but a key that is present with the wrong type must
// be an error. Both halves are checked here, since a reader that used the fallback for both would
// hide mistakes in a manifest.
TEST(ModManifest, KeysReadWithAndWithoutFallback) {
    Scratch s;
    ModPackage p;
    // A source link without a name is called "Project page".
    ASSERT_EQ(read(s,
                   manifest(6, "source_url = \"https://example.org\"\nchannel = \"experimental\"",
                            "[[feature]]\nid = \"f\"\nname = \"F\"\nhidden = true\n"
                            "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\nchannel = \"developer\"\n"),
                   &p),
              "");
    EXPECT_EQ(p.source_name, "Project page");
    // Features keep the order of their tables, so index 0 is f and index 1 is g in the checks that
    // follow.
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_FALSE(p.features[0].default_enabled);
    EXPECT_TRUE(p.features[0].hidden);
    // Feature f names no channel and takes the package's, experimental; g names developer and that
    // wins over the package value.
    EXPECT_EQ(p.features[0].channel, ModChannel::Experimental);
    EXPECT_TRUE(p.features[1].default_enabled);
    EXPECT_EQ(p.features[1].channel, ModChannel::Developer);
    // No source link: no "Project page".
    ASSERT_EQ(read(s, manifest(1, "", ""), &p, "b"), "");
    // p held the text "Project page" from the read above, so the empty string also shows that
    // nothing of an earlier record stays behind when it is filled again.
    EXPECT_EQ(p.source_name, "");
    // A present key of the wrong type is the TOML library's error, framed
    // with the path.
    EXPECT_NE(read(s, manifest(1, "author = 5", ""), nullptr, "c").find("bad_cast"), std::string::npos);
    // So it is for an optional key with a default: a string where a boolean
    // belongs, or a text where a number does, names the key's line instead
    // of reading as the default.
    for (const char* bad : {"default_enabled = \"yes\"\n", "hidden = 1\n"}) {
        // The bad line is appended to the feature table, which is still open at the end of the
        // body, so the key lands in that table and not at the top level.
        const std::string e =
            read(s, manifest(6, "", std::string("[[feature]]\nid = \"f\"\nname = \"F\"\n") + bad), nullptr, "d");
        EXPECT_NE(e.find("bad_cast"), std::string::npos) << bad << e;
        // The key is cut from the test line up to its first space, which gives default_enabled and
        // hidden, and the message must contain it.
        EXPECT_NE(e.find(std::string(bad).substr(0, std::string(bad).find(' '))), std::string::npos) << bad << e;
    }
    // The empty last argument leaves out the helper's own target table. With it in place, the key
    // target would be defined twice and the parser would refuse the text before any type was
    // checked.
    EXPECT_NE(read(s, manifest(1, "", "target = 3\n", ""), nullptr, "d").find("bad_cast"), std::string::npos);
}

// Rules for options, resources and constraints, including the lowest format_version in which each
// kind of table may appear.
TEST(ModManifest, OptionsResourcesAndConstraints) {
    // Ends without a default so that rows can append one, or append disabled_by, while the option
    // table is still open. One row cuts the text at the word boolean to put another type in its
    // place.
    const std::string bool_opt = "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n";
    // The default b is set but no choices are. Rows append choice tables that lack b, or an empty
    // list, and both must be refused for the same reason.
    const std::string choice = "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"b\"\n";
    // Builds three integer options a, b and c with the given defaults, tied together by a
    // constraint that they must not decrease in that order.
    const auto ints = [](int a, int b, int c) {
        std::string t;
        const char* ids[] = {"a", "b", "c"};
        const int v[] = {a, b, c};
        // Labels are the id with an L in front, so a message that quotes La or Lb is seen to use
        // labels and not ids.
        for (int i = 0; i < 3; i++)
            t += "[[option]]\nfeature = \"f\"\nid = \"" + std::string(ids[i]) + "\"\nlabel = \"L" + ids[i] +
                 "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = " + std::to_string(v[i]) + "\n";
        return t + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                   "options = [\"a\", \"b\", \"c\"]\n";
    };
    // The default 10 fails on the step and not on the bounds, as 10 is not a multiple of 3. With
    // ints(1, 3, 2) the pair a and b holds, 1 against 3, and the pair b and c fails, 3 against 2,
    // so the message names Lb and Lc; ints(1, 2, 2) passes because equal neighbours are allowed.
    // Option ids need to be unique within a feature only, which is why speed may appear under both
    // f and g.
    run_rows({
        {"integer default 10", feature_manifest(1, kIntOption).replace(feature_manifest(1, kIntOption).find("default = 9"), 11, "default = 10"),
         "invalid integer bounds/default"},
        {"integer step 0", feature_manifest(1, kIntOption).replace(feature_manifest(1, kIntOption).find("step = 3"), 8, "step = 0"),
         "invalid integer bounds/default"},
        {"boolean TRUE", feature_manifest(1, bool_opt + "default = \"TRUE\"\n"), "boolean default must be true or false"},
        {"choice not declared",
         feature_manifest(1, choice + "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"c\"\nlabel = \"C\"\n"),
         "choice default is not declared"},
        {"no choices", feature_manifest(1, choice + "choice = []\n"), "choice default is not declared"},
        {"unknown type", feature_manifest(1, bool_opt.substr(0, bool_opt.find("boolean")) + "float\"\n"), "unknown option type"},
        {"unknown feature", manifest(1, "", "[[feature]]\nid = \"f\"\nname = \"F\"\n" + std::string("[[option]]\nfeature = \"x\"\nid = \"o\"\nlabel = \"\"\ntype = \"boolean\"\n")),
         "option references unknown feature"},
        {"same id two features",
         feature_manifest(1, kIntOption + kIntOption.substr(0, 0) + "[[option]]\nfeature = \"g\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"boolean\"\n"), ""},
        {"same id one feature", feature_manifest(1, kIntOption + kIntOption), "invalid or duplicate option id"},
        {"disabled_by integer", feature_manifest(1, kIntOption + bool_opt + "disabled_by = \"speed\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by itself", feature_manifest(1, bool_opt + "disabled_by = \"on\"\n"), "option disabled_by references itself"},
        {"ordered defaults", feature_manifest(3, ints(1, 3, 2)),
         "constraint defaults are invalid: Lb must be less than or equal to Lc"},
        {"ordered ok", feature_manifest(3, ints(1, 2, 2)), ""},
        {"constraint in format 2", feature_manifest(2, ints(1, 2, 3)), "constraints require format_version 3"},
        {"requires_feature in format 3",
         feature_manifest(3, "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n"),
         "requires_feature constraints require format_version 4"},
        {"requires half",
         feature_manifest(4, "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = \"x\"\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"resource in format 4", feature_manifest(4, "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"),
         "resources require format_version 5"},
        {"resource format", feature_manifest(5, "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n"),
         "resource format must be file or directory"},
        {"resource label", feature_manifest(5, "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n"), "resource label is empty"},
        {"boolean default a number", feature_manifest(1, "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = 1\n"),
         "boolean default must be true or false"},
    });
}

// Accepted options and resources, checked for how their values are stored and not just for
// acceptance.
TEST(ModManifest, OptionRecords) {
    Scratch s;
    ModPackage p;
    // The option tables come before the resource table, and format 5 is used because resources are
    // refused below it.
    ASSERT_EQ(read(s,
                   feature_manifest(5, kIntOption +
                                           "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = true\n"
                                           "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\n"),
                   &p),
              "");
    ASSERT_EQ(p.options.size(), 2u);
    // Defaults are held as text whatever the option type, so the TOML integer 9 becomes the string
    // 9, while step stays a number.
    EXPECT_EQ(p.options[0].default_value, "9");
    EXPECT_EQ(p.options[0].step, 3);
    // The TOML boolean true is the boolean option's default true.
    EXPECT_EQ(p.options[1].default_value, "true");
    ASSERT_EQ(p.resources.size(), 1u);
    // The word folder is accepted and stored as written, so code that reads the record has to
    // expect it.
    EXPECT_EQ(p.resources[0].format, "folder");
}

// The three ways to make a patch depend on an option: the when_option and when_value pair, the
// when table, and when_integer with an operator.
TEST(ModManifest, Conditions) {
    const std::string opt = kIntOption;
    // Everything but the condition is a valid one-byte patch, so a refusal can come from the
    // condition alone. The condition goes last because its keys belong to the patch table that is
    // still open.
    const auto p = [&](const std::string& cond) {
        return feature_manifest(4, opt + patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"01\"\n" + cond));
    };
    // Naming the same option in both older and newer form is fine while they agree, 3 and 3, and a
    // conflict when they differ, 3 and 6. For when_integer, eq 4 could never be met by 0, 3, 6 or
    // 9 and is refused, but gt 4 is met by 6 and 9, so 4 is a usable limit. The value must still
    // lie in 0 to 10, hence the refusal of 11. The row with two unknown keys reports alpha
    // although zeta is written first.
    run_rows({
        {"half", p("when_option = \"speed\"\n"), "patch condition requires both when_option and when_value"},
        {"conflict", p("when_option = \"speed\"\nwhen_value = \"3\"\nwhen = { speed = \"6\" }\n"), "patch has conflicting conditions for speed"},
        {"agreeing", p("when_option = \"speed\"\nwhen_value = \"3\"\nwhen = { speed = \"3\" }\n"), ""},
        {"unknown", p("when = { fast = \"3\" }\n"), "patch references unknown option"},
        {"invalid value", p("when = { speed = \"4\" }\n"), "patch condition has invalid option value"},
        {"eq not selectable", p("when_integer = { option = \"speed\", op = \"eq\", value = 4 }\n"), "when_integer equality value is not selectable"},
        {"gt", p("when_integer = { option = \"speed\", op = \"gt\", value = 4 }\n"), ""},
        {"outside", p("when_integer = { option = \"speed\", op = \"gt\", value = 11 }\n"), "when_integer value is outside option bounds"},
        {"op", p("when_integer = { option = \"speed\", op = \"gte\", value = 4 }\n"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"extra key", p("when_integer = { option = \"speed\", op = \"gt\", value = 4, zeta = 1, alpha = 2 }\n"), "when_integer has unknown field: alpha"},
    });
    Scratch s;
    // A when value must be text: the TOML integer 2 is the library's error.
    EXPECT_NE(read(s, p("when = { speed = 3 }\n")).find("bad_cast"), std::string::npos);
    // Named pk since p is the lambda in this test.
    ModPackage pk;
    ASSERT_EQ(read(s, p("when_option = \"speed\"\nwhen_value = \"3\"\n"), &pk, "ok"), "");
    ASSERT_EQ(pk.patches.size(), 1u);
    // The pair is kept in its own two fields of the patch record, with the value as text.
    EXPECT_EQ(pk.patches[0].when_option, "speed");
    EXPECT_EQ(pk.patches[0].when_value, "3");
}

// Limits on where a patch may write, how its bytes may be given, and which format_version allows
// which form.
TEST(ModManifest, PatchRules) {
    // Eight guard bytes that the reader accepts as a linked LUI/ORI pair. The encoding replaces
    // the 16-bit halves at offsets 0 and 4; the bytes at 2 to 3 and 6 to 7 belong to the
    // instructions themselves and have to match.
    const std::string lui_ori = "01 80 04 3C 45 23 84 34";
    // The range 0 to 65535 fits the 16-bit and the LUI/ORI encodings, so rows that use this option
    // fail for other reasons than the range.
    const std::string typed = u16_option("v", 65535);
    // The address is passed as text so a row can give a hexadecimal or an unaligned one, and the
    // guard can be swapped to break the register link. Format 3 is the lowest that takes this
    // encoding.
    const auto mips = [&](const char* addr, const std::string& guard) {
        return feature_manifest(3, typed + patch(std::string("target = \"main_exe\"\naddress = ") + addr + "\nexpected = \"" + guard +
                                                 "\"\nreplace_from = { option = \"v\", encoding = \"mips_lui_ori_u32\" }\n"));
    };
    // Takes the inside of the fields list. The guard has eight bytes, so a two-byte field at
    // offset 7 would need a ninth and is refused, while fields that merely touch, 0 to 1 and 2 to
    // 3, are accepted.
    const auto sparse = [&](const std::string& fields) {
        return feature_manifest(4, typed + patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"" + lui_ori +
                                                 "\"\nfields = [" + fields + "]\n"));
    };
    // The addend 1 counts towards the range: with max 254 the largest byte is 255 and fits, with
    // max 255 it would be 256 and the patch is refused at read time, before anyone selects that
    // value.
    const auto u8 = [&](int64_t max) {
        return feature_manifest(2, u16_option("v", max) +
                                       patch("target = \"disc_user\"\noffset = 0\nexpected = \"00\"\n"
                                             "replace_from = { option = \"v\", encoding = \"u8\", addend = 1 }\n"));
    };
    // The guard doubles as the replacement, so the lengths always agree and a row tests position
    // alone. Its length sets how far the patch reaches: four hex digits are two bytes.
    const auto disc = [](const char* target, uint64_t offset, const char* guard) {
        return feature_manifest(1, patch(std::string("target = \"") + target + "\"\noffset = " + std::to_string(offset) +
                                         "\nexpected = \"" + guard + "\"\nreplace = \"" + guard + "\"\n"));
    };
    // Here too the address is text, which lets one row pass -4 and others the top of the 32-bit
    // range.
    const auto exe = [](const char* addr, const char* guard) {
        return feature_manifest(1, patch(std::string("target = \"main_exe\"\naddress = ") + addr + "\nexpected = \"" + guard +
                                         "\"\nreplace = \"" + guard + "\"\n"));
    };
    // Ends are exclusive. A raw sector has 2352 bytes, so 2350 + 2 just fits and 2350 + 3 crosses;
    // a user sector has 2048, so 2046 + 3 crosses while offset 2048 starts the next one.
    // 10101763080192 is 2352 times 2^32, the first sector number that needs 33 bits, and one
    // sector less is the last allowed. For the executable, 0xFFFFFFFC + 4 ends exactly at 2^32 and
    // passes. Rows that lower the version overwrite the first 18 characters, so the manifest must
    // begin with the format_version line.
    run_rows({
        {"raw 2350 + 2", disc("disc_raw", 2350, "0000"), ""},
        {"raw 2350 + 3", disc("disc_raw", 2350, "000000"), "disc patch may not cross a sector boundary"},
        {"user 2046 + 3", disc("disc_user", 2046, "000000"), "disc patch may not cross a sector boundary"},
        {"user 2048 + 3", disc("disc_user", 2048, "000000"), ""},
        {"disc alias", disc("disc", 0, "00"), ""},
        {"LBA 2^32", disc("disc_raw", 10101763080192ull, "00"), "disc patch LBA exceeds runtime index range"},
        {"last LBA", disc("disc_raw", 10101763080192ull - 2352, "00"), ""},
        {"exe top 4", exe("0xFFFFFFFC", "00000000"), ""},
        {"exe top 8", exe("0xFFFFFFFC", "0000000000000000"), "main_exe patch exceeds 32-bit guest address space"},
        {"negative", exe("-4", "00"), "patch address is negative"},
        {"target", disc("cd", 0, "00"), "patch target must be main_exe, disc_raw, or disc_user"},
        {"odd hex", exe("0", "abc"), "patch expected must be non-empty hex"},
        {"replace length", feature_manifest(1, patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"0000\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"two forms", feature_manifest(4, typed + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                                        "fields = [{ replace = \"01\" }]\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"no form", feature_manifest(1, patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"u8 max 255 + 1", u8(255), "replace_from option range/addend does not fit encoding"},
        {"u8 max 254 + 1", u8(254), ""},
        {"replace_from in format 1", u8(254).replace(0, 18, "format_version = 1"), "replace_from requires format_version 2"},
        {"mips in format 2", mips("0x80010000", lui_ori).replace(0, 18, "format_version = 2"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"lui/ori pair", mips("0x80010000", lui_ori), ""},
        {"ori writes a1", mips("0x80010000", "01 80 04 3C 45 23 85 34"), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"unaligned pair", mips("0x80010002", lui_ori),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"unknown replace_from key",
         feature_manifest(2, typed + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\n"
                                           "replace_from = { option = \"v\", encoding = \"u16le\", bogus = 1 }\n")),
         "replace_from has unknown field: bogus"},
        {"typed past guard",
         feature_manifest(2, typed + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\n"
                                           "replace_from = { option = \"v\", encoding = \"u16le\", offset = 1 }\n")),
         "replace_from value exceeds expected byte range"},
        {"sparse mips 0 + literal 2",
         sparse("{ option = \"v\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"0000\" }"), ""},
        {"sparse literal 4 overlaps",
         sparse("{ option = \"v\", encoding = \"mips_lui_ori_u32\" }, { offset = 4, replace = \"00\" }"), "sparse patch fields overlap"},
        {"sparse touching", sparse("{ replace = \"0000\" }, { offset = 2, replace = \"0000\" }"), ""},
        {"sparse addend only", sparse("{ addend = 1 }"), "sparse dynamic field requires option and encoding"},
        {"sparse both", sparse("{ replace = \"00\", option = \"v\" }"), "sparse patch field requires exactly one of literal replace or option encoding"},
        {"sparse empty", sparse(""), "sparse patch fields must not be empty"},
        {"sparse in format 3", sparse("{ replace = \"00\" }").replace(0, 18, "format_version = 3"), "sparse patch fields require format_version 4"},
        {"sparse past guard", sparse("{ offset = 7, replace = \"0000\" }"), "sparse patch field exceeds expected guard"},
        {"sparse mips unaligned", sparse("{ offset = 2, option = \"v\", encoding = \"mips_lui_ori_u32\" }"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
    });
}

// Accepted patches, checked for decoded bytes, default order and the contents of sparse fields.
TEST(ModManifest, PatchRecords) {
    Scratch s;
    ModPackage p;
    // Whole-sector guards run far past a profile's 1,024-byte lines.
    const std::string sector(2352 * 2, 'a');
    // Three patches in one manifest, as the default order depends on a patch's position. The
    // second fills one raw sector exactly: it starts at 2352 and its 4704 hex digits are 2352
    // bytes. In the third, the literal field covers bytes 2 to 3, between the two halves that the
    // typed field replaces.
    ASSERT_EQ(read(s,
                   feature_manifest(4, u16_option("v", 65535) +
                                           patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"de ad_be EF\"\n"
                                                 "replace = \"00000000\"\n") +
                                           patch("target = \"disc_raw\"\noffset = 2352\nexpected = \"" + sector + "\"\nreplace = \"" +
                                                 sector + "\"\norder = -5\n") +
                                           patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"01 80 04 3C 45 23 84 34\"\n"
                                                 "fields = [{ option = \"v\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"0400\" }]\n")),
                   &p),
              "");
    ASSERT_EQ(p.patches.size(), 3u);
    // Spaces and underscores between hex digits are skipped and both letter cases are read, so de
    // ad_be EF gives four bytes.
    EXPECT_EQ(p.patches[0].expected, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(p.patches[0].order, 0);
    EXPECT_EQ(p.patches[1].target, ModPatchTarget::DiscRaw);
    EXPECT_EQ(p.patches[1].expected.size(), 2352u);
    EXPECT_EQ(p.patches[1].order, -5);
    // A patch without an order takes its index in the manifest. The third gets 2 although the
    // second set its own order to -5, so an explicit order does not shift the patches after it.
    EXPECT_EQ(p.patches[2].order, 2);
    ASSERT_EQ(p.patches[2].fields.size(), 2u);
    EXPECT_EQ(p.patches[2].fields[0].replace_encoding, ModValueEncoding::MipsLuiOriU32);
    EXPECT_EQ(p.patches[2].fields[1].replacement, (std::vector<uint8_t>{0x04, 0x00}));
}

// Tables that refer to files inside the package. The reader opens or looks up those files, so they
// have to be on disk before the manifest is read.
TEST(ModManifest, OverlaysPluginsAndDerivedDiscs) {
    Scratch s;
    const std::string payload = "overlay bytes";
    // Computed from the payload and not written out, so the two cannot drift apart when the text
    // is edited.
    const std::string sha = psx_sha256_hex_string(payload.data(), payload.size());
    // Only the shape matters, 64 lowercase hex digits; no disc is opened in this test.
    const std::string disc_sha(64, 'a');
    const std::string target = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc_sha + "\"\n";
    // Writes the right payload and then reads the manifest, in that order. A case that needs a
    // wrong or linked payload cannot use this helper, because the write would replace its file,
    // and calls read directly.
    const auto overlay_pkg = [&](const std::string& name, const std::string& body, const std::string& tgt) {
        s.write(name + "/data/o.bin", payload);
        const std::string text =
            manifest(4, "", "[[feature]]\nid = \"f\"\nname = \"F\"\n\n[[overlay]]\nfeature = \"f\"\n" + body, tgt);
        return read(s, text, nullptr, name);
    };
    // The accepted overlay. Later cases reuse it unchanged, so that whatever they are refused for
    // lies outside this text.
    const std::string ok = "target = \"disc_raw\"\noffset = 100\nfile = \"data/o.bin\"\nsha256 = \"" + sha + "\"\n";
    EXPECT_EQ(overlay_pkg("o1", ok, target), "");
    EXPECT_EQ(overlay_pkg("o2", ok, "[[target]]\ngame_id = \"*\"\n"),
              "feature disc overlays require an exact disc_sha256 on every [[target]]");
    // The name disc is accepted as a patch target, as a row above shows, but an overlay must say
    // which sector layout it means.
    EXPECT_EQ(overlay_pkg("o3", "target = \"disc\"\noffset = 0\nfile = \"data/o.bin\"\nsha256 = \"" + sha + "\"\n", target),
              "overlay target must be disc_raw or disc_user");
    std::string upper = sha;
    // The cast to unsigned char is needed because toupper is undefined for negative char values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(overlay_pkg("o4", "target = \"disc_raw\"\noffset = 0\nfile = \"data/o.bin\"\nsha256 = \"" + upper + "\"\n", target),
              "overlay hashes must be lowercase SHA-256");
    // The path reaches the payload that case o1 left on disk, with a matching hash. The file would
    // open and verify, so the refusal can only come from the path leaving the package.
    EXPECT_EQ(overlay_pkg("o5", "target = \"disc_raw\"\noffset = 0\nfile = \"../o1/data/o.bin\"\nsha256 = \"" + sha + "\"\n", target),
              "overlay file path is unsafe");
    EXPECT_EQ(overlay_pkg("o6", "target = \"disc_raw\"\noffset = 0\nfile = \"data/none.bin\"\nsha256 = \"" + sha + "\"\n", target),
              "cannot open " + (s / "o6/data/none.bin").string() + ": No such file or directory");
    // Edited after packaging.
    s.write("o7/data/o.bin", payload + "!");
    // The hash in the manifest still belongs to the text without the exclamation mark, which makes
    // the content check fail.
    EXPECT_EQ(read(s, manifest(4, "", "[[feature]]\nid = \"f\"\nname = \"F\"\n\n[[overlay]]\nfeature = \"f\"\n" + ok, target), nullptr, "o7"),
              "overlay payload checksum failed");
    // A link inside the package that leads out of it.
    fs::create_directories(s / "o8/data");
    // The path in the manifest, data/o.bin, looks harmless and the linked bytes have the right
    // hash. Refusing it requires following the link before deciding whether the file lies inside
    // the package.
    fs::create_symlink(s / "o1/data/o.bin", s / "o8/data/o.bin");
    EXPECT_EQ(read(s, manifest(4, "", "[[feature]]\nid = \"f\"\nname = \"F\"\n\n[[overlay]]\nfeature = \"f\"\n" + ok, target), nullptr, "o8"),
              "overlay file path is unsafe");
    // An empty overlay list asks nothing of the targets.
    EXPECT_EQ(read(s, manifest(4, "overlay = []", "[[feature]]\nid = \"f\"\nname = \"F\"\n"), nullptr, "o9"), "");
    // The legacy feature made by the reader may not own an overlay. No payload is written for o10,
    // yet the message is about ownership, so that check comes before the file is opened.
    EXPECT_EQ(read(s, manifest(4, "", "[[overlay]]\nfeature = \"legacy\"\n" + ok, target), nullptr, "o10"),
              "disc overlays require explicit [[feature]] ownership");
    ModPackage p;
    s.write("o11/data/o.bin", payload);
    // The when_feature key has to follow the overlay keys directly; after the plugin header it
    // would belong to the plugin. Format 5 is needed for the plugin tables.
    ASSERT_EQ(read(s,
                   manifest(5, "", "[[feature]]\nid = \"f\"\nname = \"F\"\n\n[[overlay]]\nfeature = \"f\"\n" + ok +
                                       "when_feature = { package = \"other\", feature = \"x\", enabled = false }\n"
                                       "[[plugin]]\nfeature = \"f\"\nid = \"speed-up\"\n[[plugin]]\nfeature = \"f\"\nid = \"speed-up\"\n",
                            target),
                   &p, "o11"),
              "");
    ASSERT_EQ(p.overlays.size(), 1u);
    // The record holds the path joined to the package root, not the relative text of the manifest.
    EXPECT_EQ(p.overlays[0].file, s / "o11/data/o.bin");
    EXPECT_EQ(p.overlays[0].size, payload.size());
    // present tells a condition that was written from one that was not. It matters here because
    // enabled = false is itself a valid condition.
    EXPECT_TRUE(p.overlays[0].when_feature.present);
    EXPECT_FALSE(p.overlays[0].when_feature.enabled);
    // The repeated plugin id within one feature is not refused and both records stay. Like
    // patches, they take their index as order, 0 and 1.
    ASSERT_EQ(p.plugins.size(), 2u);
    EXPECT_EQ(p.plugins[1].order, 1);

    // Both hashes are filled with the same well-formed digits. Case d2 is accepted with the text
    // delta as its asset, so reading depends on the asset being there and not on its bytes.
    const std::string dd = "[[derived_disc]]\npatch = \"patches/x.vcdiff\"\npatch_sha256 = \"" + disc_sha +
                           "\"\noutput_size = 100\noutput_sha256 = \"" + disc_sha + "\"\n";
    // The message quotes the path as the manifest has it, without the package root, unlike the one
    // for a missing overlay file.
    EXPECT_EQ(read(s, manifest(1, "", dd), nullptr, "d1"), "derived_disc patch asset is missing: patches/x.vcdiff");
    s.write("d2/patches/x.vcdiff", "delta");
    EXPECT_EQ(read(s, manifest(1, "", dd), &p, "d2"), "");
    ASSERT_EQ(p.derived_discs.size(), 1u);
    EXPECT_EQ(p.derived_discs[0].patch, s / "d2/patches/x.vcdiff");
    fs::create_directories(s / "d3/patches");
    // The link's own path is inside d3 but its end is in d2, another package, so the same rule
    // holds for derived-disc assets as for overlays.
    fs::create_symlink(s / "d2/patches/x.vcdiff", s / "d3/patches/x.vcdiff");
    EXPECT_EQ(read(s, manifest(1, "", dd), nullptr, "d3"), "derived_disc patch path is unsafe");
    // No asset is written for d4, and the refusal concerns the mix of styles, which shows that
    // this is decided before the asset is looked for.
    EXPECT_EQ(read(s, feature_manifest(1, dd), nullptr, "d4"),
              "derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    EXPECT_EQ(read(s, feature_manifest(4, "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n"), nullptr, "d5"),
              "plugins require format_version 5");
}

// Input that could exhaust the stack, the memory or the patience of the reader must end in an
// ordinary error message.
TEST(ModManifest, HostileTomlIsRefusedWithItsPath) {
    Scratch s;
    // Deep nesting: refused by the guard, not by a stack overflow.
    std::string deep = manifest(1, "x = " + std::string(5000, '[') + std::string(5000, ']'), "");
    EXPECT_NE(read(s, deep, nullptr, "deep").find("nesting deeper than"), std::string::npos);
    std::string huge = manifest(1, "pad = \"" + std::string(100, 'x') + "\"", "");
    // Adds 100000 comment lines of 93 bytes, about 9.3 MB. Comments keep the text valid TOML, so
    // size is the sole reason to refuse it.
    for (int i = 0; i < 100000; i++) huge += "# " + std::string(90, 'x') + "\n";
    EXPECT_NE(read(s, huge, nullptr, "huge").find("too large"), std::string::npos);
    EXPECT_NE(read(s, "format_version = [\n", nullptr, "syntax").find("TOML syntax error"), std::string::npos);
    // A FIFO is not read (and does not block).
    fs::create_directories(s / "fifo");
    // The directory must exist first, as mkfifo does not create parents. ASSERT, since without the
    // FIFO the call below would fail for another reason.
    ASSERT_EQ(mkfifo((s / "fifo/manifest.toml").c_str(), 0644), 0);
    ModPackage p;
    std::string error;
    // Called directly because the read helper first writes the manifest text, and opening a FIFO
    // for writing waits until something reads it.
    EXPECT_FALSE(ModPackageManager::read_manifest(s / "fifo/manifest.toml", p, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}
