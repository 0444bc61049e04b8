// BIOS profiles: every refusal as (profile, message), the values a valid
// profile gives, and how a missing BIOS file is found by its model token.
#include "config_fixture.h"
#include "tool_run.h"

using namespace cfgtest;

namespace {

// A valid profile; the cases below replace one line of it or append tables.
const char* kProfile =
    "[program]\n"
    "name = \"OpenBIOS\"\n"
    "id = \"openbios\"\n"
    "rom = \"bios/openbios.bin\"\n"
    "load_address = \"0xBFC00000\"\n"
    "entry_pc = \"0xBFC00100\"\n"
    "text_size = \"0x80000\"\n"
    "\n"
    "[program.image]\n"
    "sha256 = \"ABCDEF\"\n"
    "redistributable = true\n"
    "\n"
    "[recompiler]\n"
    "seeds = \"seeds/bios.txt\"\n"
    "out_dir = \"out\"\n"
    "strict = false\n"
    "\n"
    "[[recompiler.bios_vectors]]\n"
    "ram_addr = \"0xA0\"\n"
    "index_reg = 9\n"
    "table_rom_addr = \"0xBFC10000\"\n"
    "table_count = 192\n"
    "table_ram_addr = \"0x200\"\n"
    "\n"
    "[[recompiler.bios_vectors]]\n"
    "ram_addr = \"0xB0\"\n"
    "index_reg = 9\n"
    "table_rom_addr = \"0xBFC10300\"\n"
    "table_count = 94\n"
    "\n"
    "[[recompiler.bios_aliases]]\n"
    "ram_addr = \"0x80001000\"\n"
    "target_key = \"0xBFC02000\"\n"
    "\n"
    "[recompiler.address_model]\n"
    "normalize_mask = \"0x1FFFFFFF\"\n"
    "\n"
    "[[recompiler.address_model.copy]]\n"
    "name = \"kernel\"\n"
    "rom_lo = \"0xBFC10000\"\n"
    "rom_hi = \"0xBFC18000\"\n"
    "ram_lo = \"0x500\"\n"
    "runtime_base = \"0x80000500\"\n"
    "dispatch_key = \"ram\"\n"
    "kernel_bless = true\n"
    "\n"
    "[[recompiler.address_model.copy]]\n"
    "name = \"shell\"\n"
    "rom_lo = \"0xBFC18000\"\n"
    "rom_hi = \"0xBFC80000\"\n"
    "ram_lo = \"0x30000\"\n"
    "runtime_base = \"0x80030000\"\n"
    "dispatch_key = \"rom\"\n"
    "\n"
    "[[recompiler.install_slots]]\n"
    "ram_addr = \"0x80000080\"\n"
    "[[recompiler.install_slots]]\n"
    "ram_addr = \"0xA0\"\n"
    "\n"
    "[recompiler.runtime_exports]\n"
    "shell_entry_phys = \"0x30000\"\n"
    "deliver_event_ret = \"0x1234\"\n";

// kProfile with the line starting with `from` replaced by `to` (removed when
// to is empty); the replacement must happen.
std::string edit(const std::string& from, const std::string& to, std::string text = kProfile) {
    // The first match in the text wins, and the cut starts there, not at the line's start, so
    // `from` must be the start of a line and long enough to be specific. `ram_addr = "0xA0"` also
    // stands under install_slots, but the edit reaches the first vector because it comes earlier.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The failure is already recorded; going on would call replace() with npos, which throws
    // std::out_of_range and hides which text was not found.
    if (at == std::string::npos) return text;
    const size_t end = text.find('\n', at);
    // The count takes in the line's newline, so an empty `to` removes the line without leaving a
    // blank one. `to` may itself hold a newline, which puts two lines in the place of one.
    text.replace(at, end + 1 - at, to.empty() ? "" : to + "\n");
    return text;
}

// The loader's message for text as <scratch>/p/bios.toml ("" when it loads).
// Any std::exception counts: the TOML library's errors are not runtime_errors.
std::string message(const Scratch& s, const std::string& text, BrevianV4::BiosConfig* out = nullptr) {
    // The profile lies one folder below the scratch root, so that paths taken from the profile's
    // folder and paths taken from the project root come out different.
    const fs::path p = s.write("p/bios.toml", text);
    try {
        BrevianV4::BiosConfig c = BrevianV4::load_bios_config(p);
        // Written only after a successful load: on a refusal the caller's record keeps its earlier
        // contents, so tests assert on "" before they look at it.
        if (out) *out = c;
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// kProfile up to (not including) marker.
std::string before(const std::string& marker) {
    const std::string text = kProfile;
    // Keys appended to the result land in the last table left open. Cut at the first
    // [[recompiler.bios_vectors]], the text ends inside [recompiler], so an added `bios_vectors =
    // 3` becomes a key of that table. A marker that is not found gives the whole profile.
    return text.substr(0, text.find(marker));
}

// Want text ending in "*" is compared without the star against the same number of leading
// characters of got; a got shorter than that does not match. This serves messages whose tail comes
// from the TOML library. Anything else must be equal to the last character.
bool matches(const std::string& got, const std::string& want) {
    if (!want.empty() && want.back() == '*') return got.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0;
    return got == want;
}

// The three escaped bytes are a dash in UTF-8. "@" is the placeholder that with_path() replaces
// wherever it occurs, so the message text itself must not contain another one.
const std::string kRuntime =
    "@: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime options "
    "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
    "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the kernel-call "
    "HLE tier.)";

// The default "zz" is the value the cases below put into their profiles. These messages name the
// field but not the profile's path, so they have no "@". The field is the loader's own name for
// it, such as bios_vectors.ram_addr, without the recompiler table in front.
std::string bad_hex(const std::string& field, const std::string& value = "zz") {
    return "config field '" + field + "': expected hex string, got '" + value + "' (no hexadecimal digits)";
}

}  // namespace

// Nearly all cases start from the valid profile and spoil one thing, so the message can only come
// from that fault. A case with two faults fixes the order in which the loader checks.
TEST(BiosProfile, EveryRefusalWithItsMessage) {
    struct Case {
        const char* name;
        std::string toml;
        std::string message;  // "@" is the profile path; a trailing "*" matches a prefix
    };
    // Both headings have to change. By TOML's rules a [program.image] left behind would define a
    // program table on its own, and that one is preferred to [game]. The inner edit cannot hit the
    // image heading, because "[program]" includes the closing bracket.
    const std::string game_only = edit("[program.image]", "[game.image]", edit("[program]", "[game]"));
    // Three kinds of message appear: the loader's own with the path in front, the hex parser's
    // without a path, and the TOML library's, matched by prefix. The last entry has a bad
    // text_size and no seeds; text_size is reported, as it is read first.
    const std::vector<Case> cases = {
        {"syntax error", "[program\nname = 1\n", "TOML syntax error in @: *"},
        {"runtime table refused", std::string(kProfile) + "[runtime]\nfast_boot = true\n", kRuntime},
        {"runtime key refused before [program] is looked at", "runtime = 1\n", kRuntime},
        {"no program table", "[recompiler]\nseeds = \"s\"\n", "@: missing [program] (or [game]) block"},
        {"no rom or exe", edit("rom = ", ""), "@: [program] missing 'rom' or 'exe' field"},
        {"no rom or exe in [game]: the message says [program]", edit("rom = ", "", game_only),
         "@: [program] missing 'rom' or 'exe' field"},
        {"no name", edit("name = \"OpenBIOS\"", ""), "[error] key \"name\" not found*"},  // the TOML library's
        {"load_address not hex", edit("load_address", "load_address = \"zz\""), bad_hex("program.load_address")},
        {"load_address from [game] still says program.",
         edit("load_address", "load_address = \"zz\"", game_only), bad_hex("program.load_address")},
        {"load_address a number", edit("load_address", "load_address = 5"), "[error] toml::value::as_string(): bad_cast to string*"},
        {"entry_pc not hex", edit("entry_pc", "entry_pc = \"zz\""), bad_hex("program.entry_pc")},
        {"text_size not hex", edit("text_size", "text_size = \"zz\""), bad_hex("program.text_size")},
        {"text_size missing", edit("text_size", ""), "[error] key \"text_size\" not found*"},
        {"no recompiler table", before("[recompiler]"), "@: missing [recompiler] block"},
        {"no seeds", edit("seeds = ", ""), "@: [recompiler] missing 'seeds' field"},
        {"vector ram_addr", edit("ram_addr = \"0xA0\"", "ram_addr = \"zz\""), bad_hex("bios_vectors.ram_addr")},
        {"vector table_rom_addr", edit("table_rom_addr = \"0xBFC10000\"", "table_rom_addr = \"zz\""),
         bad_hex("bios_vectors.table_rom_addr")},
        {"vector table_ram_addr", edit("table_ram_addr", "table_ram_addr = \"zz\""),
         bad_hex("bios_vectors.table_ram_addr")},
        {"vector without index_reg", edit("index_reg = 9", ""), "[error] key \"index_reg\" not found*"},
        {"bios_vectors not an array", before("[[recompiler.bios_vectors]]") + "bios_vectors = 3\n",
         "[error] toml::value::as_array(): bad_cast to array*"},
        {"alias ram_addr", edit("ram_addr = \"0x80001000\"", "ram_addr = \"zz\""), bad_hex("bios_aliases.ram_addr")},
        {"alias target_key", edit("target_key", "target_key = \"zz\""), bad_hex("bios_aliases.target_key")},
        {"normalize_mask 0x0FFFFFFF", edit("normalize_mask", "normalize_mask = \"0x0FFFFFFF\""),
         "@: address_model.normalize_mask must be 0x1FFFFFFF"},
        {"normalize_mask not hex", edit("normalize_mask", "normalize_mask = \"zz\""),
         bad_hex("address_model.normalize_mask")},
        {"copy rom_lo", edit("rom_lo = \"0xBFC10000\"", "rom_lo = \"zz\""), bad_hex("address_model.copy.rom_lo")},
        {"copy rom_hi", edit("rom_hi = \"0xBFC18000\"", "rom_hi = \"zz\""), bad_hex("address_model.copy.rom_hi")},
        {"copy ram_lo", edit("ram_lo = \"0x500\"", "ram_lo = \"zz\""), bad_hex("address_model.copy.ram_lo")},
        {"copy runtime_base", edit("runtime_base = \"0x80000500\"", "runtime_base = \"zz\""),
         bad_hex("address_model.copy.runtime_base")},
        {"dispatch_key RAM names the copy", edit("dispatch_key = \"ram\"", "dispatch_key = \"RAM\""),
         "@: address_model.copy 'kernel': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"dispatch_key missing", edit("dispatch_key = \"rom\"", ""), "[error] key \"dispatch_key\" not found*"},
        {"install slot", edit("ram_addr = \"0x80000080\"", "ram_addr = \"zz\""), bad_hex("install_slots.ram_addr")},
        {"shell_entry_phys", edit("shell_entry_phys", "shell_entry_phys = \"zz\""),
         bad_hex("runtime_exports.shell_entry_phys")},
        {"deliver_event_ret", edit("deliver_event_ret", "deliver_event_ret = \"zz\""),
         bad_hex("runtime_exports.deliver_event_ret")},
        {"the first fault in reading order wins",
         edit("text_size", "text_size = \"zz\"", edit("seeds = ", "")), bad_hex("program.text_size")},
    };
    Scratch s;
    // Must name the same file that message() writes, since the expected texts contain this path.
    // Each case overwrites that file, so one path serves them all.
    const fs::path p = s.dir() / "p" / "bios.toml";
    for (const Case& c : cases) {
        const std::string got = message(s, c.toml);
        const std::string want = with_path(c.message, p);
        // Empty means the profile loaded, which shows a missed refusal apart from one that is
        // merely worded differently.
        EXPECT_FALSE(got.empty()) << c.name;
        EXPECT_TRUE(matches(got, want)) << c.name << "\n got: " << got << "\nwant: " << want;
    }
}

// The profile gives values that differ from the defaults where it can, such as strict = false and
// an entry_pc other than load_address, so a member that is not read shows up.
TEST(BiosProfile, ReadsEveryMember) {
    Scratch s;
    // This marker makes the scratch root the project root although the profile is in p/. The
    // relative rom, seeds and out_dir paths below are therefore expected under the root and not
    // under p/.
    s.write(".brevian-project", "");
    const fs::path rom = s.write("bios/openbios.bin", "x");
    BrevianV4::BiosConfig c;
    ASSERT_EQ(message(s, kProfile, &c), "");
    EXPECT_EQ(c.config_path, s.dir() / "p" / "bios.toml");
    EXPECT_EQ(c.project_root, s.dir());
    EXPECT_EQ(c.name, "OpenBIOS");
    EXPECT_EQ(c.id, "openbios");
    EXPECT_EQ(c.rom_path, rom);
    EXPECT_EQ(c.load_address, 0xBFC00000u);
    EXPECT_EQ(c.entry_pc, 0xBFC00100u);
    EXPECT_EQ(c.text_size, 0x80000u);
    EXPECT_EQ(c.image_sha256, "ABCDEF");
    EXPECT_TRUE(c.image_redistributable);
    // No seeds file was written: the loader only resolves the path and does not require the file
    // to exist.
    EXPECT_EQ(c.seeds_path, s.dir() / "seeds" / "bios.txt");
    EXPECT_EQ(c.out_dir, s.dir() / "out");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.out_stem, "openbios");
    // ASSERT, not EXPECT, because the lines after it index the vector and would read past its end
    // if an entry were missing.
    ASSERT_EQ(c.bios_vectors.size(), 2u);
    EXPECT_EQ(c.bios_vectors[0].ram_addr, 0xA0u);
    EXPECT_EQ(c.bios_vectors[0].index_reg, 9);
    EXPECT_EQ(c.bios_vectors[0].table_rom_addr, 0xBFC10000u);
    EXPECT_EQ(c.bios_vectors[0].table_count, 192u);
    EXPECT_EQ(c.bios_vectors[0].table_ram_addr, 0x200u);
    EXPECT_EQ(c.bios_vectors[1].ram_addr, 0xB0u);
    EXPECT_EQ(c.bios_vectors[1].table_count, 94u);
    // The second vector has no table_ram_addr, and an absent one reads as 0.
    EXPECT_EQ(c.bios_vectors[1].table_ram_addr, 0u);
    ASSERT_EQ(c.bios_aliases.size(), 1u);
    EXPECT_EQ(c.bios_aliases[0].ram_addr, 0x80001000u);
    EXPECT_EQ(c.bios_aliases[0].target_key, 0xBFC02000u);
    ASSERT_EQ(c.address_copies.size(), 2u);
    const BrevianV4::BiosAddrCopy& k = c.address_copies[0];
    EXPECT_EQ(k.name, "kernel");
    EXPECT_EQ(k.rom_lo, 0xBFC10000u);
    EXPECT_EQ(k.rom_hi, 0xBFC18000u);
    EXPECT_EQ(k.ram_lo, 0x500u);
    EXPECT_EQ(k.runtime_base, 0x80000500u);
    EXPECT_TRUE(k.key_is_ram);
    EXPECT_TRUE(k.kernel_bless);
    // rom_hi is exclusive: 0xBFC18000 - 0xBFC10000 = 0x8000 bytes. The RAM end follows from it,
    // 0x500 + 0x8000 = 0x8500, and is exclusive too.
    EXPECT_EQ(k.len(), 0x8000u);
    EXPECT_EQ(k.ram_hi(), 0x8500u);
    EXPECT_EQ(c.address_copies[1].name, "shell");
    EXPECT_FALSE(c.address_copies[1].key_is_ram);
    EXPECT_FALSE(c.address_copies[1].kernel_bless);
    // Slots keep the order of the file and their full address: 0x80000080 is not reduced to its
    // physical form.
    EXPECT_EQ(c.install_slots, (std::vector<uint32_t>{0x80000080u, 0xA0u}));
    EXPECT_EQ(c.shell_entry_phys, 0x30000u);
    EXPECT_EQ(c.deliver_event_ret, 0x1234u);
}

TEST(BiosProfile, DefaultsAndTableChoice) {
    Scratch s;
    BrevianV4::BiosConfig c;

    // The smallest profile: every optional member at its default.
    ASSERT_EQ(message(s,
                      "[program]\nname = \"B\"\nexe = \"b.rom\"\nload_address = \"0xBFC00000\"\ntext_size = \"0x80000\"\n"
                      "[recompiler]\nseeds = \"s\"\n",
                      &c),
              "");
    // Without an entry_pc the load address is used; text_size has no such fallback and is refused
    // when absent.
    EXPECT_EQ(c.entry_pc, 0xBFC00000u);
    EXPECT_EQ(c.id, "");
    EXPECT_EQ(c.image_sha256, "");
    EXPECT_FALSE(c.image_redistributable);
    EXPECT_TRUE(c.strict);
    // With no project marker written here, the default folder is placed beside the profile, in p/.
    EXPECT_EQ(c.out_dir, s.dir() / "p" / "generated");
    // The .rom ending stays in the stem here, while the .bin names in the other cases lose theirs.
    EXPECT_EQ(c.out_stem, "b.rom");
    EXPECT_TRUE(c.bios_vectors.empty() && c.bios_aliases.empty() && c.address_copies.empty() &&
                c.install_slots.empty());
    EXPECT_EQ(c.shell_entry_phys, 0u);
    EXPECT_EQ(c.deliver_event_ret, 0u);

    // [program] wins over [game]; rom wins over exe.
    ASSERT_EQ(message(s, std::string(kProfile) + "[game]\nname = \"G\"\n", &c), "");
    // The added [game] has neither rom nor seeds of its own; had it been chosen, the load would
    // have been refused or the name would be "G".
    EXPECT_EQ(c.name, "OpenBIOS");
    ASSERT_EQ(message(s, edit("rom = ", "rom = \"a.bin\"\nexe = \"b.bin\""), &c), "");
    EXPECT_EQ(c.out_stem, "a");
    // [game] alone is read, with its image table.
    ASSERT_EQ(message(s, edit("[program.image]", "[game.image]", edit("[program]", "[game]")), &c), "");
    EXPECT_EQ(c.name, "OpenBIOS");
    EXPECT_EQ(c.image_sha256, "ABCDEF");

    // normalize_mask in either case passes, and so does an absent one.
    ASSERT_EQ(message(s, edit("normalize_mask", "normalize_mask = \"0x1fffffff\""), &c), "");
    ASSERT_EQ(message(s, edit("normalize_mask", ""), &c), "");

    // Only deliver_event_ret given.
    ASSERT_EQ(message(s, edit("shell_entry_phys", ""), &c), "");
    // The earlier loads into c had 0x30000 here. A successful load replaces the whole record, so
    // the 0 is this profile's own value.
    EXPECT_EQ(c.shell_entry_phys, 0u);
    EXPECT_EQ(c.deliver_event_ret, 0x1234u);
}

TEST(BiosProfile, OutStemComesFromTheRomStringAsWritten) {
    Scratch s;
    // bios-SCPH1001.bin is missing; the user's SCPH1001.BIN is used in its place.
    const fs::path real = s.write("p/SCPH1001.BIN", "x");
    BrevianV4::BiosConfig c;
    // The token is what follows the last dash, in upper case: "bios-SCPH1001.bin" and
    // "SCPH1001.BIN" both give SCPH1001, so the second stands in for the first.
    ASSERT_EQ(message(s, edit("rom = ", "rom = \"bios-SCPH1001.bin\""), &c), "");
    EXPECT_EQ(c.rom_path, real);
    // The stem follows the profile's text and not the file that was found, so output names do not
    // depend on how the user's file is called.
    EXPECT_EQ(c.out_stem, "bios-SCPH1001");
}

TEST(BiosProfile, FileProblems) {
    Scratch s;
    const fs::path none = s.dir() / "none.toml";
    try {
        BrevianV4::load_bios_config(none);
        // Reached only if the load returned without throwing.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + none.string());
    }
    fs::create_directories(s.dir() / "dir.toml");
    try {
        BrevianV4::load_bios_config(s.dir() / "dir.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), (s.dir() / "dir.toml").string() + ": not a regular file");
    }
    // Profiles are kilobytes; a huge (here sparse) file is refused before it is read.
    const fs::path big = s.write("big.toml", "");
    // One byte over the limit: 1 << 20 is 1048576, so the size is the 1048577 quoted in the
    // message.
    fs::resize_file(big, (1u << 20) + 1);
    try {
        BrevianV4::load_bios_config(big);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), big.string() + ": too large (1048577 bytes; the limit is 1048576 bytes)");
    }
}

// The files pile up in one scratch folder and each step adds a candidate that outranks the earlier
// ones, so the order of the steps matters.
TEST(ResolveBiosRom, FindsTheSameModelBesideOrInBios) {
    Scratch s;
    const fs::path d = s.dir();
    using BrevianV4::resolve_bios_rom;
    // Empty and existing paths are kept.
    EXPECT_EQ(resolve_bios_rom(""), fs::path());
    const fs::path kept = s.write("bios-X1.rom", "x");
    EXPECT_EQ(resolve_bios_rom(kept), kept);

    const fs::path want = d / "a" / "bios-X1.bin";
    // Folder a/ does not exist yet, and that is no error. The bios-X1.rom one level up has the
    // right token but is not found: the parent folder is not searched.
    EXPECT_EQ(resolve_bios_rom(want), want) << "no candidate: the configured path";
    // Not candidates: another token, another extension, a folder with the right name.
    s.write("a/X2.bin", "x");
    s.write("a/X1.txt", "x");
    s.write("a/X1", "x");
    fs::create_directories(d / "a" / "x1.bin");
    // The token is taken after the last dash, so this one is "2" and not "X1".
    s.write("a/X1-2.bin", "x");
    EXPECT_EQ(resolve_bios_rom(want), want);
    // bios/ is searched when the folder has none.
    const fs::path in_sub = s.write("a/bios/scph-x1.ROM", "x");
    // A .ROM file answers for a configured .bin: both endings count, in either case.
    EXPECT_EQ(resolve_bios_rom(want), in_sub);
    // The folder itself comes first; among several matches the first by name.
    s.write("a/x1.rom", "x");
    const fs::path first = s.write("a/old-X1.bin", "x");
    // "old-X1.bin" sorts before "x1.rom" although it was written later, so the name decides and
    // not the age. The match in bios/ is now passed over.
    EXPECT_EQ(resolve_bios_rom(want), first);
    // A configured folder is no file: it is looked up like a missing one.
    fs::create_directories(d / "a" / "X1.bin");
    EXPECT_EQ(resolve_bios_rom(d / "a" / "X1.bin"), first);
}

TEST(ResolveBiosRom, ModelTokens) {
    struct Row {
        const char* name;
        const char* token;
    };
    // The folder and the extension are dropped, then the part after the last dash is put in upper
    // case. "dir.x/a-b-c.rom" gives "C", and the dot in the folder's name does no harm; a name
    // ending in a dash leaves nothing.
    for (const Row& r : std::vector<Row>{{"scph1001.bin", "SCPH1001"},
                                          {"SCPH-1001.BIN", "1001"},
                                          {"openbios.bin", "OPENBIOS"},
                                          {"dir.x/a-b-c.rom", "C"},
                                          {"trailing-.bin", ""}})
        EXPECT_EQ(BrevianV4::bios_model_token(r.name), r.token) << r.name;
    // The name's own token is empty as well, yet this is no match: an empty token must not pair up
    // unrelated files.
    EXPECT_FALSE(BrevianV4::bios_name_matches("trailing-.bin", ""));
    EXPECT_TRUE(BrevianV4::bios_name_matches("x/Scph1001.Rom", "SCPH1001"));
    EXPECT_FALSE(BrevianV4::bios_name_matches("x/scph1001.img", "SCPH1001"));
}

TEST(PsxtoolBiosProfile, PrintsTheRecordOrTheMessage) {
    Scratch s;
    const fs::path p = s.write("bios.toml", kProfile);
    ToolRun r = run_tool(std::string(PSXTOOL_PATH) + " bios-profile '" + p.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    // The newlines at both ends make each text match a whole output line, so a longer value or a
    // longer key cannot pass by accident.
    for (const char* line :
         {"\nname=OpenBIOS\n", "\nentry_pc=0xBFC00100\n", "\nout_stem=openbios\n",
          "\nbios_vectors[1]=ram_addr=0x000000B0 index_reg=9 table_rom_addr=0xBFC10300 table_count=94 "
          "table_ram_addr=0x00000000\n",
          "\naddress_copies[0]=name=kernel rom_lo=0xBFC10000 rom_hi=0xBFC18000 ram_lo=0x00000500 "
          "runtime_base=0x80000500 key_is_ram=1 kernel_bless=1\n",
          "\ninstall_slots[1]=0x000000A0\n", "\ndeliver_event_ret=0x00001234\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // rfind from position 0 is a starts-with test. The first line has no newline before it, so the
    // loop above could not check it.
    EXPECT_EQ(r.out.rfind("config_path=" + p.string() + "\n", 0), 0u) << r.out;

    const fs::path bad = s.write("bad.toml", edit("normalize_mask", "normalize_mask = \"0x0FFFFFFF\""));
    r = run_tool(std::string(PSXTOOL_PATH) + " bios-profile '" + bad.string() + "'");
    EXPECT_EQ(r.status, 1);
    // Compared whole: on a refusal the tool prints its name, the loader's message and a newline,
    // and no part of the record.
    EXPECT_EQ(r.out, "psxtool: " + bad.string() + ": address_model.normalize_mask must be 0x1FFFFFFF\n");
}
