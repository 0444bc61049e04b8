// The text rules the mod code shares.
#include "mods_fixture.h"

using namespace BrevianV4;

// Validity and ordering are pinned apart. Leading zeros pass, and so does a bare trailing hyphen;
// a plus sign passes inside a suffix ("1.2.3-rc+build") but not straight after the patch number.
// Each number has to fit a signed 64-bit integer, so 9223372036854775807 is accepted and the next
// value up is refused.
TEST(ModText, SemanticVersions) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"1.2.3", true},          {"0.10.0-beta.2", true}, {"01.2.3", true},  {"1.2.3-", true},
                 {"1.2.3-rc+build", true}, {"1.2", false},          {"1.2.3.4", false}, {"1.2.x", false},
                 {"v1.2.3", false},        {"1.2.3+build", false},  {"1..3", false},    {"", false},
                 {"1.2.3.", false},        {"9223372036854775807.0.0", true}, {"9223372036854775808.0.0", false}};
    for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text).valid, c.valid) << c.text;
    // The suffix is stored without its hyphen, and the minor part is a number, not text.
    const SemVer v = parse_semver("0.10.0-beta.2");
    EXPECT_EQ(v.minor, 10);
    EXPECT_EQ(v.suffix, "beta.2");

    // A version with a suffix ranks below the same version without one; both argument orders are
    // tried so the sign must flip.
    EXPECT_LT(compare_semver("1.0.0-rc.1", "1.0.0"), 0);
    EXPECT_GT(compare_semver("1.0.0", "1.0.0-rc.1"), 0);
    EXPECT_GT(compare_semver("1.10.0", "1.9.0"), 0);
    // Text that is not a version still gets a definite order instead of an error, here above a
    // valid version.
    EXPECT_GT(compare_semver("abc", "1.0.0"), 0);
    // Suffixes are compared as text: "rc.10" against "rc.9" is settled by '1' before '9', so 10
    // sorts lower. The three main numbers compare by value, as 1.10.0 over 1.9.0 shows.
    EXPECT_LT(compare_semver("1.0.0-rc.10", "1.0.0-rc.9"), 0);
    EXPECT_EQ(compare_semver("01.2.3", "1.2.3"), 0);
    EXPECT_LT(compare_semver("2.0.0", "10.0.0"), 0);
}

TEST(ModText, OptionValues) {
    // With minimum 0 and step 3 the allowed values are 0, 3, 6 and 9. 7 is off the step, and 12 is
    // on it but above the maximum of 10. "06", "+6" and "-0" fail for their spelling alone, so one
    // number has one accepted text.
    ModOption o;
    o.type = ModOptionType::Integer;
    o.min_value = 0;
    o.max_value = 10;
    o.step = 3;
    for (const char* v : {"0", "3", "6", "9"}) EXPECT_TRUE(valid_option_value(o, v)) << v;
    for (const char* v : {"06", "+6", "-0", " 6", "7", "12", "", "6 ", "-3"}) EXPECT_FALSE(valid_option_value(o, v)) << v;
    // The step test measures the distance without overflow.
    o.min_value = INT64_MIN;
    o.max_value = INT64_MAX;
    o.step = 2;
    // Counted from INT64_MIN this value lies 2^64 - 2 away, which is even but too large for a
    // signed 64-bit difference. The next value is 2^64 - 1 away, odd, and so off the step.
    EXPECT_TRUE(valid_option_value(o, "9223372036854775806"));
    EXPECT_FALSE(valid_option_value(o, "9223372036854775807"));
    // A default-constructed option behaves as a boolean, whose text is case-sensitive.
    ModOption b;
    EXPECT_TRUE(valid_option_value(b, "true"));
    EXPECT_FALSE(valid_option_value(b, "True"));

    int64_t n = 0;
    // The magnitude of INT64_MIN is one more than INT64_MAX, so parsing the digits as a positive
    // int64_t and negating would overflow.
    EXPECT_TRUE(parse_canonical_int64("-9223372036854775808", n));
    EXPECT_EQ(n, INT64_MIN);
    for (const char* t : {"9223372036854775808", "00", "1e3", "0x10", "--1"}) EXPECT_FALSE(parse_canonical_int64(t, n)) << t;
}

TEST(ModText, OrderedIntegerConstraint) {
    ModPackage p;
    for (const char* id : {"a", "b", "c"}) {
        ModOption o;
        o.feature_id = "f";
        o.id = id;
        // Labels differ from ids so that the expected messages prove which of the two is shown.
        o.label = std::string("L") + id;
        o.type = ModOptionType::Integer;
        p.options.push_back(o);
    }
    // Kind and direction are left at their defaults, which here demand values that never fall from
    // one option to the next.
    ModConstraint c;
    c.feature_id = "f";
    c.options = {"a", "b", "c"};
    std::map<std::string, std::string> values = {{"a", "1"}, {"b", "3"}, {"c", "2"}};
    // The lambda captures the map by reference, so the later reassignments of values reach it
    // without building it again.
    const auto value_for = [&](const std::string& id) { return values[id]; };
    std::string reason;
    EXPECT_FALSE(constraint_satisfied(p, c, value_for, &reason));
    // Neighbours are checked in list order and the first failing pair is named: 1 <= 3 holds, 3 <=
    // 2 does not, hence Lb and Lc.
    EXPECT_EQ(reason, "Lb must be less than or equal to Lc");
    c.direction = ModConstraintDirection::Nonincreasing;
    EXPECT_FALSE(constraint_satisfied(p, c, value_for, &reason));
    EXPECT_EQ(reason, "La must be greater than or equal to Lb");
    values = {{"a", "1"}, {"b", "x"}, {"c", "0"}};
    EXPECT_FALSE(constraint_satisfied(p, c, value_for, &reason));
    EXPECT_EQ(reason, "constraint references a non-integer value");
    // Equal neighbours satisfy the order, negative numbers count, and the reason pointer may be
    // null.
    values = {{"a", "3"}, {"b", "3"}, {"c", "-1"}};
    EXPECT_TRUE(constraint_satisfied(p, c, value_for, nullptr));
    c.kind = ModConstraintKind::RequiresFeature;
    // A constraint of another kind is not satisfied here, and the caller's reason text is left
    // untouched.
    reason = "kept";
    EXPECT_FALSE(constraint_satisfied(p, c, value_for, &reason));
    EXPECT_EQ(reason, "kept");
}

TEST(ModText, ArchiveNamesAndHex) {
    // Dot segments are allowed while the path stays below its root: "a/../b" ends at b, but
    // "a/../../b" climbs out. Names that end at the root itself, such as "a/.." and ".", are
    // refused, and a backslash counts as a separator.
    for (const char* ok : {"a/b.bin", "a/./b", "a/../b", "a//b", "x"}) EXPECT_TRUE(safe_archive_name(ok)) << ok;
    for (const std::string bad : {std::string(""), std::string(513, 'a'), std::string("/a"), std::string("\\a"),
                                  std::string("C:a"), std::string("../a"), std::string("a/.."), std::string("a/"),
                                  std::string("a/../../b"), std::string("a\\..\\..\\b"), std::string(".")})
        EXPECT_FALSE(safe_archive_name(bad)) << bad;
    // 512 characters is the longest accepted name; 513 is refused above.
    EXPECT_TRUE(safe_archive_name(std::string(512, 'a')));

    std::vector<uint8_t> out;
    EXPECT_TRUE(parse_hex_bytes("de ad_be EF\n\t", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // Blank input is valid and yields no bytes. The vector still holds four from the previous
    // call, so this also shows that old contents are dropped.
    EXPECT_TRUE(parse_hex_bytes("  ", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(parse_hex_bytes("abc", out));
    EXPECT_FALSE(parse_hex_bytes("0g", out));

    uint8_t guard[8] = {0x01, 0x80, 0x04, 0x3C, 0x45, 0x23, 0x84, 0x34};
    EXPECT_TRUE(valid_mips_lui_ori_guard(guard));
    guard[6] = 0x85;  // ori writes a1
    EXPECT_FALSE(valid_mips_lui_ori_guard(guard));
    // Here both instructions use register zero, so agreeing on a register is not enough to pass.
    uint8_t zero_rt[8] = {0x01, 0x80, 0x00, 0x3C, 0x45, 0x23, 0x00, 0x34};
    EXPECT_FALSE(valid_mips_lui_ori_guard(zero_rt));
}
