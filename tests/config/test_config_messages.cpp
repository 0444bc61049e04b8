// Every refusal of the title-profile loader, as (profile, message) pairs: the
// exact text the user sees, and which test wins when a profile has several
// faults.
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "config_fixture.h"
#include "time_scale.h"

using namespace cfgtest;

namespace {

// One refusal: a profile and the message it must give. The row builders below fill it and
// EveryRefusalHasItsExactText consumes it.
struct Case {
    // Shown only when a check fails, to tell apart rows whose messages are the same.
    std::string name;
    // kBase ends inside its [recompiler] table. Appended text that starts with a bare key, such as
    // discovery, therefore lands in [recompiler], and any other table needs its own header first.
    std::string toml;  // appended to kBase unless whole
    // The path is not known until the test has made its scratch folder, so the row carries a
    // placeholder that with_path fills in later.
    std::string message;  // "@" is the profile path; a trailing "*" matches a prefix
    bool whole = false;
};

// For profiles that must lack or alter a table kBase already has. TOML refuses a second [game]
// header, so such a row cannot be an appendix and has to spell out the whole text.
Case W(std::string name, std::string toml, std::string message) { return {std::move(name), std::move(toml), std::move(message), true}; }
// For a single fault on top of a valid profile. Since kBase loads on its own, the appended lines
// are the sole source of the refusal.
Case A(std::string name, std::string toml, std::string message) { return {std::move(name), std::move(toml), std::move(message), false}; }

// A [game] table with the given extra lines, and a [recompiler] table.
std::string game(const std::string& lines) {
    // The newline after the inserted lines lets callers leave off their last one. The [recompiler]
    // table is complete, so a refusal can only come from [game].
    return "[game]\nname = \"T\"\n" + lines + "\n[recompiler]\nseeds = \"s\"\n";
}

// A valid aspect cone with some head keys changed (a null value drops the key)
// and the given sites.
const char* kSite = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"0x28620300\"\n";
// Starts from a cone that passes each check and spoils only what a row asks for. The null value is
// why changes hold const char* and not std::string: null drops a key, while an empty string would
// be written out as a value.
std::string cone(std::vector<std::pair<std::string, const char*>> changes, const std::string& sites = kSite) {
    // These values satisfy the rules the rows break one at a time: even addresses, registers
    // within 0 to 31, capacities within 1 to 32767 and masks 1, 2 and 4 that share no bit. A
    // change here that breaks a rule would make many rows report the wrong message.
    std::vector<std::pair<std::string, std::string>> head = {
        {"forward_addr", "\"0x80100000\""},
        {"object_type_offset", "16"},
        {"object_reg", "4"},
        {"x_reg", "5"},
        {"z_reg", "6"},
        {"y_reg", "7"},
        {"queue_count_addrs", "[\"0x80100010\", \"0x80100012\", \"0x80100014\"]"},
        {"queue_capacities", "[8, 8, 8]"},
        {"queue_type_masks", "[\"0x1\", \"0x2\", \"0x4\"]"},
    };
    std::string out = "[widescreen.cull.aspect_cone]\n";
    // The keys come out in this fixed order whatever the order of changes, and a changed value
    // takes the place of the original instead of following it. Writing both would be a duplicate
    // key, which the parser refuses before the cone is examined.
    for (auto& [k, v] : head) {
        // Points into head or into changes, and both outlive the loop, so no copy is needed.
        const char* value = v.c_str();
        // Once set it stays set, so a null anywhere in changes for this key wins over a value
        // given for it.
        bool drop = false;
        for (auto& [ck, cv] : changes)
            if (ck == k) cv ? (void)(value = cv) : (void)(drop = true);
        // The values are spliced in raw. A caller passes finished TOML, with quotes for
        // hexadecimal strings and without them for integers.
        if (!drop) out += k + " = " + value + "\n";
    }
    // A second pass for keys the valid head does not have. For example, {"queue_reserve", "8"}
    // matches nothing above, so "queue_reserve = 8" is added after the nine head keys.
    for (auto& [ck, cv] : changes) {
        // Without this test a key already replaced above would be written a second time here.
        bool known = false;
        for (auto& [k, v] : head) known |= k == ck;
        // A null for an unknown key writes nothing, since there is no line to drop.
        if (!known && cv) out += ck + " = " + cv + "\n";
    }
    // The sites must come last: their [[...]] header closes the head table, and a head key written
    // after it would belong to the site instead of the cone.
    return out + sites;
}

// Swaps the default site for one made of the given lines, with the head left valid, so the refusal
// is about the site.
std::string cone_site(const std::string& lines) {
    return cone({}, "[[widescreen.cull.aspect_cone.sites]]\n" + lines + "\n");
}

// Word and address are written as quoted strings because these fields are read as hexadecimal
// text. Each call writes its own [[...]] header, so joining two calls yields two entries, which
// the duplicate-address row needs.
std::string signed_bound(const char* word, const char* address = "0x80040000") {
    return fmt::format("[[widescreen.signed_x_bound]]\naddress = \"{}\"\nexpected = \"{}\"\n", address, word);
}

// Unlike the other two values, result goes in without quotes and so reads as an integer. That lets
// "2" and "-1" reach the 0 or 1 range check instead of failing as a wrong type.
std::string keep(const char* word, const char* result = "1", const char* address = "0x80030000") {
    return fmt::format("[[widescreen.cull.keep]]\naddress = \"{}\"\nexpected = \"{}\"\nresult = {}\n", address, word,
                       result);
}

// The default address is a multiple of 4. The alignment row passes 0x80050002 together with a
// valid word, so that only the address can be refused.
std::string angle(const char* word, const char* address = "0x80050000") {
    return fmt::format("[[widescreen.cull.angle]]\naddress = \"{}\"\nexpected = \"{}\"\n", address, word);
}

// Each call opens another array entry, so two joined calls are entries 0 and 1. The row with
// 2147483648 in its second route uses this to pin the index shown in the message.
std::string route(const std::string& body) { return "[[runtime.warm_cd_routes]]\n" + body + "\n"; }

// Builds the numbers 1000, 1001 and so on. With n = 65 they run to 1064, each a valid LBA, so the
// only thing wrong is the count, one above the limit of 64.
std::string many_lbas(int n) {
    std::string s = "lbas = [";
    // The first number gets no comma before it, so the array stays valid for any positive n.
    for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(1000 + i);
    return s + "]";
}

// Ends in "*" because what follows is the TOML library's own wording, which these tests do not
// pin.
const char* kSyntaxPrefix = "TOML syntax error in @: *";
// One text for both rows that use it. It shows "hybrid" in lower case even for a profile that says
// "HYBRID", so the mode is folded before it is compared and quoted.
const char* kPad = "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
                   "value. Use \"analog\" or \"digital\" here.";
// The rows append the refused value in two forms. A value outside the unsigned 32-bit range
// appears in decimal, as -1 or 4294967296, while one that fits appears as eight hexadecimal
// digits: the integer 2097152 is shown as 0x00200000.
const char* kFloor = "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
// The refused ratio follows the colon as it was written. 3:4 is 0.75, below the 1.33 of 4:3, so it
// is too narrow.
const char* kAspect = "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                      "\"16:9\"): ";

// The rows follow the sections of a profile, and the later groups cover which fault wins and
// integers that do not fit. A row with two faults pins the order of the checks, so moving a check
// in the loader can fail a row even when each message is unchanged.
std::vector<Case> cases() {
    // Names an executable that does not exist, so load_address and text_size cannot be read from
    // its header and must come from the profile. It ends in a newline, ready for further keys.
    const std::string no_exe_keys = "exe = \"missing/MAIN.EXE\"\n";
    // Several numbers guard against narrowing before the range check. 4294967396 is 2^32 + 100,
    // 4294967304 is 2^32 + 8 and 4294967298 is 2^32 + 2. Cut to 32 bits they become 100, 8 and 2,
    // which would pass, so the loader has to compare the full 64-bit value first and store it
    // afterwards.
    std::vector<Case> v = {
        // ---- [game] / [program], [netplay]
        W("syntax", "[game\nname = \"T\"\n", kSyntaxPrefix),
        W("syntax, duplicate key", std::string(kBase) + "seeds = \"again\"\n", kSyntaxPrefix),
        W("no game table", "[recompiler]\nseeds = \"s\"\n", "@: missing [game] (or [program]) block"),
        W("no exe or rom", game(""), "@: [game] missing 'exe' or 'rom' field"),
        W("no load_address, no executable", game(no_exe_keys + "text_size = \"0x1000\""),
          "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"),
        W("no text_size, no executable", game(no_exe_keys + "load_address = \"0x80010000\""),
          "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"),
        W("empty hex", game(no_exe_keys + "load_address = \"\""),
          "config field 'game.load_address': expected hex string, got '' (no hexadecimal digits)"),
        W("hex without digits", game(no_exe_keys + "load_address = \"x80010000\""),
          "config field 'game.load_address': expected hex string, got 'x80010000' (no hexadecimal digits)"),
        W("hex above 32 bits", game(no_exe_keys + "load_address = \"0x100000000\""),
          "config field 'game.load_address': expected hex string, got '0x100000000' (value above 0xFFFFFFFF)"),
        A("viewport", "[netplay]\nlocal_viewport = \"Horizontal_Split\"\n",
          "[netplay] local_viewport must be \"vertical_split\", got 'horizontal_split'"),
        A("viewport aspect 4:3", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n",
          "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'"),
        A("bad aspect without viewport: the value is tested first", "[netplay]\nlocal_viewport_aspect = \"Wide\"\n",
          "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got 'wide'"),
        A("aspect without viewport", "[netplay]\nlocal_viewport_aspect = \"16:9\"\n",
          "[netplay] local_viewport_aspect requires local_viewport"),

        // ---- [recompiler] and patches
        W("no recompiler table", "[game]\nname = \"T\"\nexe = \"M\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n",
          "@: missing [recompiler] block"),
        W("no seeds", "[game]\nname = \"T\"\nexe = \"M\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                      "[recompiler]\nstrict = false\n",
          "@: [recompiler] missing 'seeds' field"),
        A("discovery is case-sensitive", "discovery = \"Reachable\"\n",
          "@: [recompiler].discovery must be 'whole-image' or 'reachable'"),
        A("opt_level outside the levels", "opt_level = \"O4\"\n",
          "@: [recompiler].opt_level must be one of O0, O1, O2, O3, Os or Og, got 'O4'"),
        A("empty patch id (before the alignment test)",
          "[[recompiler.patch]]\nid = \"\"\naddress = \"0x80010002\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n",
          "recompiler.patch.id must not be empty"),
        A("unaligned patch, address as written",
          "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010002\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n",
          "@: recompiler patch 'p' address 0x80010002 is not instruction-aligned"),
        A("duplicate patch id",
          "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010000\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n"
          "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010004\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n",
          "@: duplicate [[recompiler.patch]] id 'p'"),
        A("KSEG0 and KUSEG forms of one patch site",
          "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n"
          "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x00010000\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n",
          "@: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"),
        A("KSEG1 and KSEG0 forms of one patch site",
          "[[recompiler.patch]]\nid = \"a\"\naddress = \"0xA0010000\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n"
          "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x80010000\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n",
          "@: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"),
        A("four of the five vsync-query addresses",
          "[load_accel.vsync_query]\nfunc = \"0x80020000\"\ncounter_addr = \"0x80020004\"\n"
          "gpustat_ptr_addr = \"0x80020008\"\ntimer1_ptr_addr = \"0x8002000C\"\n",
          "@: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
          "must be set together"),

        // ---- [widescreen]
        A("tagged sprites, anchor 0", "[widescreen]\nsprite_tag_funcs = [\"0x80020000\"]\nsprite_anchor_addr = \"0x0\"\n",
          "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"),
        A("tagged sprites, no anchor", "[widescreen]\nsprite_tag_funcs = [\"0x80020000\"]\n",
          "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"),
        A("gameplay state address alone", "[widescreen]\ngameplay_state_addr = \"0x80090000\"\n",
          "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"),
        A("gameplay state values alone", "[widescreen]\ngameplay_state_values = [\"0x1\"]\n",
          "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"),
        A("gameplay state values empty", "[widescreen]\ngameplay_state_addr = \"0x80090000\"\ngameplay_state_values = []\n",
          "@: [widescreen] gameplay_state_values must not be empty"),
        A("left HUD lo alone", "[widescreen]\nnw_left_hud_packet_lo = \"0x10\"\n",
          "@: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"),
        A("left HUD lo equal to hi", "[widescreen]\nnw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x10\"\n",
          "@: [widescreen] nw_left_hud_packet range is empty or reversed"),
        A("left HUD range compared unsigned",
          "[widescreen]\nnw_left_hud_packet_lo = \"0x80000000\"\nnw_left_hud_packet_hi = \"0x10\"\n",
          "@: [widescreen] nw_left_hud_packet range is empty or reversed"),
        A("edge scale 99", "[widescreen]\nnw_textured_edge_scale = 99\n",
          "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"),
        A("edge scale 401", "[widescreen]\nnw_textured_edge_scale = 401\n",
          "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"),
        A("edge scale -100", "[widescreen]\nnw_textured_edge_scale = -100\n",
          "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"),
        A("edge scale whose low 32 bits are 100", "[widescreen]\nnw_textured_edge_scale = 4294967396\n",
          "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"),
        // LW $2, 0($0)
        A("signed bound LW", signed_bound("0x8C020000"), "@: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"),
        // ADDIU $2, $1, 320
        A("signed bound rs=1", signed_bound("0x24220140"),
          "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"),
        // ADDIU $0, $1, 320: rs is tested before rt
        A("signed bound rs=1 and rt=0", signed_bound("0x24200140"),
          "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"),
        // ADDIU $0, $0, 320
        A("signed bound rt=0", signed_bound("0x24000140"),
          "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"),
        // ADDIU $2, $0, 0 and ORI $2, $0, 0
        A("signed bound ADDIU imm 0", signed_bound("0x24020000"),
          "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"),
        A("signed bound ORI imm 0", signed_bound("0x34020000"),
          "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"),
        A("signed bound KSEG0 and KSEG1 of one site",
          signed_bound("0x24020140", "0x80040000") + signed_bound("0x3C028001", "0xA0040000"),
          "@: duplicate [[widescreen.signed_x_bound]] address 0xA0040000"),

        // ---- [widescreen.cull]
        // ADDIU $2, $3, 100
        A("keep ADDIU", keep("0x24620064"), "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"),
        // opcode 0, function ADDU
        A("keep ADDU", keep("0x00641021"), "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"),
        A("keep result 2", keep("0x28620064", "2"), "@: [[widescreen.cull.keep]] result must be 0 or 1"),
        A("keep result -1", keep("0x28620064", "-1"), "@: [[widescreen.cull.keep]] result must be 0 or 1"),
        A("keep duplicate across segments", keep("0x28620064", "1", "0x80030000") + keep("0x0064102A", "0", "0x00030000"),
          "@: duplicate [[widescreen.cull.keep]] address 0x00030000"),
        // ADDIU $5, $0, imm with imm 0, 1024 and -1; ADDIU $5, $1, 512; ORI $5, $0, 512
        A("angle imm 0", angle("0x24050000"),
          "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"),
        A("angle imm 1024", angle("0x24050400"),
          "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"),
        A("angle imm -1", angle("0x2405FFFF"),
          "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"),
        A("angle rs 1", angle("0x24250200"),
          "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"),
        A("angle ORI", angle("0x34050200"),
          "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"),
        A("angle unaligned", angle("0x24050200", "0x80050002"), "@: cull-angle address 0x80050002 is not instruction-aligned"),
        A("angle duplicate across segments", angle("0x24050200", "0x80050000") + angle("0x20050100", "0xA0050000"),
          "@: duplicate cull-angle address 0xA0050000"),
        A("guard pixels 257", "[widescreen.cull]\nguard_pixels = 257\n", "@: [widescreen.cull] guard_pixels must be in [0, 256]"),
        A("guard pixels -1", "[widescreen.cull]\nguard_pixels = -1\n", "@: [widescreen.cull] guard_pixels must be in [0, 256]"),
        A("activation guard 257", "[widescreen.cull]\nactivation_guard_pixels = 257\n",
          "@: [widescreen.cull] activation_guard_pixels must be in [0, 256]"),

        // ---- [widescreen.cull.aspect_cone]
        A("cone type offset", cone({{"object_type_offset", "65536"}}),
          "@: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"),
        A("cone type offset negative", cone({{"object_type_offset", "-1"}}),
          "@: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"),
        A("cone register 32", cone({{"z_reg", "32"}}), "@: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"),
        A("cone register -1", cone({{"object_reg", "-1"}}),
          "@: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"),
        A("cone hysteresis 257", cone({{"hysteresis_pixels", "257"}}),
          "@: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"),
        A("cone reserve -1", cone({{"queue_reserve", "-1"}}),
          "@: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"),
        A("cone odd forward address", cone({{"forward_addr", "\"0x80100001\""}}),
          "@: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"),
        A("cone two count addresses", cone({{"queue_count_addrs", "[\"0x80100010\", \"0x80100012\"]"}}),
          "@: [widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"),
        A("cone four capacities", cone({{"queue_capacities", "[8, 8, 8, 8]"}}),
          "@: [widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"),
        A("cone two masks", cone({{"queue_type_masks", "[\"0x1\", \"0x2\"]"}}),
          "@: [widescreen.cull.aspect_cone] queue_type_masks must contain exactly three values"),
        A("cone negative capacity", cone({{"queue_capacities", "[8, -1, 8]"}}),
          "@: [widescreen.cull.aspect_cone] queue_capacities values must be non-negative"),
        A("cone odd count address", cone({{"queue_count_addrs", "[\"0x80100010\", \"0x80100013\", \"0x80100014\"]"}}),
          "@: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"),
        A("cone capacity 32768", cone({{"queue_capacities", "[8, 8, 32768]"}}),
          "@: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"),
        A("cone capacity 0", cone({{"queue_capacities", "[0, 8, 8]"}}),
          "@: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"),
        A("cone capacity whose low 32 bits are 8", cone({{"queue_capacities", "[8, 4294967304, 8]"}}),
          "@: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"),
        A("cone reserve equal to a capacity", cone({{"queue_reserve", "8"}}),
          "@: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"),
        A("cone overlapping masks", cone({{"queue_type_masks", "[\"0x1\", \"0x2\", \"0x3\"]"}}),
          "@: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"),
        A("cone without sites", cone({}, ""), "@: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"),
        A("cone with an empty sites array", cone({{"sites", "[]"}}, ""),
          "@: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"),
        // SLTU $2, $3, $4 and SLT with a shift amount of 1
        A("cone site SLTU", cone_site("address = \"0x80020000\"\nexpected = \"0x0064102B\""),
          "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"),
        A("cone site SLT with shift amount", cone_site("address = \"0x80020000\"\nexpected = \"0x0064106A\""),
          "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"),
        // SLTIU $2, $3, 768
        A("cone site SLTIU", cone_site("address = \"0x80020000\"\nexpected = \"0x2C620300\""),
          "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"),
        A("cone site SLT without threshold", cone_site("address = \"0x80020000\"\nexpected = \"0x0064102A\""),
          "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"),
        // SLTI $2, $3, -16: its immediate read unsigned is 0xFFF0
        A("cone site SLTI negative immediate", cone_site("address = \"0x80020000\"\nexpected = \"0x2862FFF0\""),
          "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"),
        A("cone site threshold 1024",
          cone_site("address = \"0x80020000\"\nexpected = \"0x28620300\"\ncosine_threshold = 1024"),
          "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"),
        A("cone site register 32", cone_site("address = \"0x80020000\"\nexpected = \"0x28620300\"\nx_reg = 32"),
          "@: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"),
        A("cone site register -1", cone_site("address = \"0x80020000\"\nexpected = \"0x28620300\"\ny_reg = -1"),
          "@: [[widescreen.cull.aspect_cone.sites]] y_reg must be in [0, 31]"),
        A("cone site unaligned", cone_site("address = \"0x80020002\"\nexpected = \"0x28620300\""),
          "@: aspect-cone address 0x80020002 is not instruction-aligned"),
        A("cone site duplicate across segments",
          cone({}, std::string(kSite) + "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0xA0020000\"\n"
                                        "expected = \"0x0064102A\"\ncosine_threshold = 5\n"),
          "@: duplicate aspect-cone address 0xA0020000"),

        // ---- [widescreen.bg2d]
        A("bg2d ring columns 0", "[widescreen.bg2d]\nring_cols = 0\n",
          "widescreen.bg2d.ring_cols must be a positive 32-bit integer"),
        A("bg2d packet cap above 32 bits", "[widescreen.bg2d]\npacket_cap = 4294967296\n",
          "widescreen.bg2d.packet_cap must be a positive 32-bit integer"),
        A("bg2d layer count -1", "[widescreen.bg2d]\nlayer_count = -1\n",
          "widescreen.bg2d.layer_count must be a positive 32-bit integer"),
        A("bg2d layer stride 0", "[widescreen.bg2d]\nlayer_struct_stride = 0\n",
          "widescreen.bg2d.layer_struct_stride must be a positive 32-bit integer"),
        A("bg2d ring columns 48", "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"),

        // ---- runtime tables
        A("debug port -1", "[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"),
        A("debug port 65536", "[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"),
        A("controller analog", "[runtime]\ncontroller = \"Analog\"\n",
          "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"),
        A("instant per frame 0", "[runtime]\ninstant_max_per_frame = 0\n",
          "[runtime] instant_max_per_frame out of range (1..4096): 0"),
        A("instant per frame 4097", "[runtime]\ninstant_max_per_frame = 4097\n",
          "[runtime] instant_max_per_frame out of range (1..4096): 4097"),
        A("route array empty", "[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"),
        A("route array not an array", "[runtime]\nwarm_cd_routes = 5\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"),
        A("route element not a table", "[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"),
        A("route without lbas", route("arm_lba = 5"), "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"),
        A("route without arm", route("lbas = [5]"), "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"),
        A("route arm -1", route("arm_lba = -1\nlbas = [5]"), "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"),
        A("route arm 2^31", route("arm_lba = 2147483648\nlbas = [5]"),
          "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"),
        A("route no LBAs", route("arm_lba = 1\nlbas = []"), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"),
        A("route 65 LBAs", route("arm_lba = 1\n" + many_lbas(65)),
          "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"),
        A("route LBA 2^31 in the second route", route("arm_lba = 1\nlbas = [5]") + route("arm_lba = 1\nlbas = [7, 2147483648]"),
          "[[runtime.warm_cd_routes]] entry 1 LBA out of range: 2147483648"),
        A("route instant 4097", route("arm_lba = 1\nlbas = [5]\ninstant_max_per_frame = 4097"),
          "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"),
        A("route duplicates the legacy route",
          "[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200, 300]\n" + route("arm_lba = 100\nlbas = [200]"),
          "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 100 / first LBA 200"),
        A("legacy route without lbas", "[runtime.warm_cd_route]\narm_lba = 100\n",
          "[runtime.warm_cd_route] arm_lba and lbas are required"),
        A("persist dir NUL", "[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
          "runtime.overlay_capture_persist_dir must not contain a NUL byte"),
        A("persist dir slash", "[runtime]\noverlay_capture_persist_dir = \"/tmp/x\"\n",
          "runtime.overlay_capture_persist_dir must be project-relative"),
        A("persist dir backslash", "[runtime]\noverlay_capture_persist_dir = '\\x'\n",
          "runtime.overlay_capture_persist_dir must be project-relative"),
        A("persist dir single slash", "[runtime]\noverlay_capture_persist_dir = '/'\n",
          "runtime.overlay_capture_persist_dir must be project-relative"),
        A("persist dir drive", "[runtime]\noverlay_capture_persist_dir = \"C:x\"\n",
          "runtime.overlay_capture_persist_dir must be project-relative"),
        A("persist dir dot-dot", "[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n",
          "runtime.overlay_capture_persist_dir must stay inside the project"),
        A("persist dir dot-dot, backslashes", "[runtime]\noverlay_capture_persist_dir = 'a\\..'\n",
          "runtime.overlay_capture_persist_dir must stay inside the project"),
        A("persist dir dot-dot alone", "[runtime]\noverlay_capture_persist_dir = \"..\"\n",
          "runtime.overlay_capture_persist_dir must stay inside the project"),
        A("region floor -1", "[runtime]\noverlay_region_floor = -1\n", std::string(kFloor) + "-1"),
        A("region floor above 32 bits", "[runtime]\noverlay_region_floor = 4294967296\n", std::string(kFloor) + "4294967296"),
        A("region floor below the window", "[runtime]\noverlay_region_floor = \"0x8000FFFF\"\n",
          std::string(kFloor) + "0x8000FFFF"),
        A("region floor at 2 MiB", "[runtime]\noverlay_region_floor = 2097152\n", std::string(kFloor) + "0x00200000"),
        A("timing early 61", "[zoravin_timing]\nextra_early = 61\n", "[zoravin_timing] extra_early out of range (0..60): 61"),
        A("timing late -1", "[zoravin_timing]\nextra_late = -1\n", "[zoravin_timing] extra_late out of range (0..60): -1"),
        A("supersampling 5", "[video]\nsupersampling = 5\n", "[video] supersampling out of range (1..4): 5"),
        A("window width 639", "[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"),
        A("texture filtering", "[video]\ntexture_filtering = \"linear\"\n",
          "[video] texture_filtering must be \"nearest\" or \"bilinear\": linear"),
        A("fmv filter", "[video]\nfmv_filter = \"lanczos\"\n",
          "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": lanczos"),
        A("renderer is case-sensitive", "[video]\nrenderer = \"OpenGL\"\n",
          "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"),
        A("crt filter", "[video]\ncrt_filter = \"pvm\"\n",
          "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"),
        A("no-XA hold 3", "[video]\nfmv_skip_no_xa_hold = 3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"),
        A("no-XA hold 3601", "[video]\nfmv_skip_no_xa_hold = 3601\n",
          "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"),
        A("vsync is case-sensitive", "[video]\nvsync = \"On\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": On"),
        A("interpolation 89 fps", "[video]\nframe_interpolation_fps = 89\n",
          "[video] frame_interpolation_fps must be 0 (display) or >= 90"),
        A("interpolation -5 fps", "[video]\nframe_interpolation_fps = -5\n",
          "[video] frame_interpolation_fps must be 0 (display) or >= 90"),
        A("aspect 3:4", "[video]\naspect_ratio = \"3:4\"\n", std::string(kAspect) + "3:4"),
        A("buffer 29 ms", "[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"),
        A("buffer 501 ms", "[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"),
        A("p1 mode hybrid", "[controller]\np1_mode = \"hybrid\"\n", kPad),
        A("default mode HYBRID", "[controller]\ndefault_mode = \"HYBRID\"\n", kPad),
        A("deadzone 32768", "[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"),
        A("anti-deadzone -1", "[controller]\nanti_deadzone = -1\n", "[controller] anti_deadzone out of range (0..32767): -1"),
        A("multitap port 3", "[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"),

        // ---- which fault is reported first
        W("game before recompiler", "[game]\nname = \"T\"\n", "@: [game] missing 'exe' or 'rom' field"),
        W("netplay before recompiler",
          "[game]\nname = \"T\"\nexe = \"M\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n"
          "[netplay]\nlocal_viewport = \"x\"\n",
          "[netplay] local_viewport must be \"vertical_split\", got 'x'"),
        A("patches before load acceleration",
          "[[recompiler.patch]]\nid = \"\"\naddress = \"0x0\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n"
          "[load_accel.vsync_query]\nfunc = \"0x80020000\"\n",
          "recompiler.patch.id must not be empty"),
        A("load acceleration before widescreen",
          "[load_accel.vsync_query]\nfunc = \"0x80020000\"\n[widescreen.bg2d]\nring_cols = 48\n",
          "@: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
          "must be set together"),
        A("widescreen before runtime", "[runtime]\ndebug_port = -1\n[widescreen.bg2d]\nring_cols = 48\n",
          "widescreen.bg2d.ring_cols must be a power of two"),
        A("widescreen top keys before cull", "[widescreen]\nnw_textured_edge_scale = 1\n[widescreen.cull]\nguard_pixels = 999\n",
          "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"),
        A("cull before bg2d", "[widescreen.cull]\nguard_pixels = 999\n[widescreen.bg2d]\nring_cols = 48\n",
          "@: [widescreen.cull] guard_pixels must be in [0, 256]"),
        A("localization and runtime before controller",
          "[runtime]\ncontroller = \"x\"\n[controller]\nmultitap_port = 9\n",
          "[runtime] controller must be 'digital' or 'dualshock', got 'x'"),

        // ---- integers that do not fit the member they fill are refused, not wrapped
        W("players past 64 bits", game("players = 99999999999999999999"),
          "@: [game] players must be an integer in [-2147483648, 2147483647]"),
        W("players past 32 bits", game("players = 2147483648"),
          "@: [game] players must be an integer in [-2147483648, 2147483647]"),
        A("negative lead-out", "[netplay]\nrequired_leadout_lba = -1\n",
          "@: [netplay] required_leadout_lba must be an integer in [0, 4294967295]"),
        A("lead-out past 32 bits", "[netplay]\nrequired_leadout_lba = 4294967296\n",
          "@: [netplay] required_leadout_lba must be an integer in [0, 4294967295]"),
        A("track count whose low 32 bits are 2", "[netplay]\nrequired_tracks = 4294967298\n",
          "@: [netplay] required_tracks must be an integer in [-2147483648, 2147483647]"),
        A("movie table past 32 bits", "[video]\nfmv_skip_total_table = 4294967297\n",
          "[video] fmv_skip_total_table must be an integer in [0, 4294967295]"),
        A("movie id below 0", "[video]\nfmv_skip_movie_id = -2\n",
          "[video] fmv_skip_movie_id must be an integer in [0, 4294967295]"),
        A("end total past 32 bits", "[video]\nfmv_skip_end_total = -2147483649\n",
          "[video] fmv_skip_end_total must be an integer in [-2147483648, 2147483647]"),
    };
    // The rows on duplicates across segments rest on one rule: addresses are compared by their
    // physical part. 0x80010000, 0xA0010000 and 0x00010000 all reduce to 0x00010000 and so are one
    // site. The messages differ in what they show: patches print the physical address, while
    // signed bounds, keeps, angles and cone sites print the second address as it was written, such
    // as 0xA0040000.
    return v;
}

}  // namespace

// Runs each row through the same path: build the text, load it, compare the message. The
// comparison is exact, so any change of wording in the loader needs the same change in the row.
TEST(ConfigMessages, EveryRefusalHasItsExactText) {
    // The checks inside do not stop the loop, so one run lists all rows that disagree.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so no row can see a file that an earlier one wrote.
        Scratch s;
        const std::string text = c.whole ? c.toml : std::string(kBase) + c.toml;
        // Empty when the profile loads. A row whose fault is no longer refused therefore fails by
        // comparing an empty string with its message.
        const std::string got = load_message(s, text);
        // The path is put in before the "*" is looked at, which works because the marker sits at
        // the very end of the message.
        std::string want = with_path(c.message, s.dir() / "game.toml");
        // The emptiness test has to come first, since back() on an empty string is undefined.
        if (!want.empty() && want.back() == '*') {
            // Takes the marker off, so that want holds only the text that must match.
            want.pop_back();
            // substr cuts at the end of got if got is shorter, so a short message fails the
            // comparison instead of throwing.
            EXPECT_EQ(got.substr(0, want.size()), want) << text;
            // Strictly longer: the prefix alone would mean that the library's explanation was lost
            // on the way to the user.
            EXPECT_GT(got.size(), want.size()) << "the library's own text follows";
        } else {
            EXPECT_EQ(got, want) << text;
        }
    }
}

TEST(ConfigMessages, MissingProfile) {
    Scratch s;
    // The parent folder does not exist either, and the message is still the plain one about the
    // profile.
    const fs::path p = s.dir() / "nested" / "game.toml";
    try {
        BrevianV4::load_game_config(p);
        // Ends the test at once. It does not throw under the default settings of GoogleTest, so
        // the handler below cannot swallow it.
        FAIL() << "loaded a missing file";
    } catch (const std::runtime_error& e) {
        // Only std::runtime_error is caught. An exception of another kind leaves the test body,
        // and the framework reports that as a failure.
        EXPECT_EQ(std::string(e.what()), "game config not found: " + p.string());
    }
}

// An empty path has to stay empty. Were it made absolute like the relative path in the next test,
// the message would name the current folder, which the user never typed.
TEST(ConfigMessages, EmptyArgument) {
    try {
        BrevianV4::load_game_config("");
        FAIL() << "loaded an empty path";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: ");
    }
}

TEST(ConfigMessages, RelativeArgumentIsShownAbsolute) {
    Scratch s;
    // Has a [game] table without exe or rom. It is a profile that can be read but is refused, with
    // a message that begins with the path under test.
    s.write("game.toml", game(""));
    // The current folder belongs to the whole process, so later tests would inherit a change that
    // is not undone.
    const fs::path old = fs::current_path();
    fs::current_path(s.dir());
    // Declared outside the try block so that the comparison can wait until the old folder is back.
    std::string msg;
    try {
        BrevianV4::load_game_config("game.toml");
    } catch (const std::runtime_error& e) {
        // If the load succeeds this never runs, msg stays empty and the comparison at the end
        // fails.
        msg = e.what();
    }
    // Restored before the check, so the folder is right again whatever the check finds.
    fs::current_path(old);
    // The argument was the bare name "game.toml", yet the full path is expected, so a user can
    // tell which file is meant wherever the program was started.
    EXPECT_EQ(msg, (s.dir() / "game.toml").string() + ": [game] missing 'exe' or 'rom' field");
}

// A profile path naming a folder or a FIFO is refused at once (a FIFO would
// otherwise wait for a writer forever).
TEST(ConfigMessages, NotARegularFile) {
    // Both paths exist, so "not found" would be the wrong answer for them. The loader has to look
    // at the file type before it opens anything: opening a FIFO for reading blocks until a writer
    // appears, and this test would then hang instead of failing.
    Scratch s;
    fs::create_directories(s.dir() / "dir.toml");
    const fs::path fifo = s.dir() / "fifo.toml";
    // Stops the test if the FIFO cannot be made. Going on would check the message for a path that
    // does not exist.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {s.dir() / "dir.toml", fifo}) {
        try {
            BrevianV4::load_game_config(p);
            // Records the failure and goes on, unlike FAIL, so the FIFO is still tried when the
            // folder was wrongly accepted.
            ADD_FAILURE() << "loaded " << p;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "game config is not a regular file: " + p.string());
        }
    }
}

// What the library cannot take is refused before it parses: deep nesting
// (it recurses per level), long lines (it slows down sharply), huge files.
// Each with the file and the line.
TEST(ConfigMessages, GuardsBeforeTheParser) {
    // Writes n opening and n closing brackets on one line. The result is valid TOML, so only the
    // depth can be the reason to refuse it.
    const auto nested = [](int n, char open, char close) {
        return "x = " + std::string(n, open) + std::string(n, close) + "\n";
    };
    // Grows to 100,001 parts and about 200,000 bytes. That also breaks the 1024-byte line limit,
    // yet the row expects the nesting message, so depth is reported first when both limits are
    // exceeded.
    std::string dotted = "a";
    for (int i = 0; i < 100000; i++) dotted += ".b";
    // The opposite case: about 100,000 bytes at a depth of one, which only the line limit can
    // catch.
    std::string long_array = "x = [";
    for (int i = 0; i < 20000; i++) long_array += "\"s\", ";
    long_array += "]\n";
    // Stays near 245 bytes with 40 levels, well inside the line limit, so only the depth check can
    // refuse it.
    std::string inline_tables = "x = ";
    for (int i = 0; i < 40; i++) inline_tables += "{a = ";
    // Closes as many tables as were opened, which keeps the line valid TOML.
    inline_tables += "1" + std::string(40, '}') + "\n";
    // A local row type. It has no switch for whole profiles because each tail follows kBase.
    struct G {
        const char* name;
        std::string tail;  // appended to kBase (11 lines)
        // Uses the same "@" placeholder as Case, but no "*": the guards write the whole message
        // themselves, so it can be compared in full.
        std::string message;
    } rows[] = {
        {"arrays 10,000 deep", nested(10000, '[', ']'),
         "game config refused: @:11: nesting deeper than 16 levels (arrays, inline tables and dotted keys together)"},
        {"inline tables 40 deep", inline_tables,
         "game config refused: @:11: nesting deeper than 16 levels (arrays, inline tables and dotted keys together)"},
        {"100,000-part dotted key", dotted + " = 1\n",
         "game config refused: @:11: nesting deeper than 16 levels (arrays, inline tables and dotted keys together)"},
        {"dotted table header", "[" + dotted.substr(0, 80) + "]\n",
         "game config refused: @:11: nesting deeper than 16 levels (arrays, inline tables and dotted keys together)"},
        {"20,000 strings on one line", long_array, "game config refused: @:11: line longer than 1024 bytes"},
        {"long line in a comment", "# " + std::string(2000, 'c') + "\n", "game config refused: @:11: line longer than 1024 bytes"},
    };
    // The dotted header row takes 80 characters of the long key, which hold 40 parts. It shows
    // that table headers count towards the same limit of 16 levels as keys and values.
    for (const G& r : rows) {
        SCOPED_TRACE(r.name);
        Scratch s;
        // A steady clock, since a system time set back or forward during the run would spoil the
        // measured span.
        const auto t0 = std::chrono::steady_clock::now();
        // The message is checked before the time, and neither check ends the loop, so a slow
        // refusal and a wrong one are both reported.
        EXPECT_EQ(load_message(s, std::string(kBase) + r.tail), with_path(r.message, s.dir() / "game.toml"));
        // A hang guard: each is refused within milliseconds.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), scaled_seconds(10.0));
    }
    // Brackets, dots and quotes inside strings, comments and floats are not nesting.
    Scratch s;
    // The comment holds more than 16 brackets and so does the string. A guard that counted
    // characters without following quotes and "#" would refuse this valid profile.
    std::string tail = "[video]\nscanline_strength = 0.5\n# [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[ a.b.c\n"
                       "[localization]\nlanguage = \"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[.a.b.c.d\"\n"
                       "languages = [\n";
    // Thousands of entries on multi-line arrays still load.
    for (int i = 0; i < 3000; i++) tail += fmt::format("  {{ code = \"c{}\", label = \"[{{.\" }},\n", i);
    // Each entry sits on its own short line and closes its table before the next opens, so the
    // depth never builds up. The 3,000 lines come to roughly 110,000 bytes, far below the 1048576
    // byte limit.
    tail += "]\n";
    const auto t0 = std::chrono::steady_clock::now();
    // The empty string means that the profile loaded.
    EXPECT_EQ(load_message(s, std::string(kBase) + tail), "");
    // Printed for information only. No limit is checked here, so a slow machine cannot fail this
    // part.
    std::printf("a profile with 3,000 inline-table entries loads in %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // A file past the size limit is refused before it is read.
    Scratch big;
    // Created empty and then enlarged in place. The loader is called directly below because
    // load_message takes the profile as a text, which would mean holding all of it in memory.
    const fs::path p = big.write("game.toml", "");
    // truncate extends the file without writing data, so on common file systems it takes almost no
    // disk space. The ll suffix is needed: 3 << 30 is 3221225472, which does not fit a 32-bit int.
    ASSERT_EQ(truncate(p.c_str(), 3ll << 30), 0);
    std::string msg;
    try {
        BrevianV4::load_game_config(p);
    } catch (const std::runtime_error& e) {
        msg = e.what();
    }
    // The exact size in the message also shows that it was not squeezed through a signed 32-bit
    // number, where 3221225472 would come out negative. If the load succeeded, msg is empty and
    // this fails.
    EXPECT_EQ(msg, "cannot read game config: " + p.string() + ": too large (3221225472 bytes; the limit is 1048576 bytes)");
}

// Every dotted field name that the hexadecimal message can show, each with a
// profile that puts a bad word exactly there.
TEST(ConfigMessages, HexFieldNames) {
    // Pairs a field name with a profile whose only unreadable word sits in that field. The message
    // must carry that name and no other, which catches a loader line that reads one key and
    // reports another.
    struct F {
        // Becomes the quoted part of the expected message, so it must be spelled exactly as the
        // loader spells it.
        std::string field;
        // Appended to kBase, unless it begins with "!", which marks a complete profile. The mark
        // is taken off before loading. It cannot clash with real text, as no appended profile
        // begins with that character.
        std::string toml;
    };
    // The quotes are part of the value. Without them zz would not be a TOML value at all, and the
    // parser would refuse the profile before the hexadecimal reader saw it.
    const std::string bad = "\"zz\"";
    // Gives a patch that is valid but for one key, so that the two other words are read without
    // complaint.
    auto patch = [&](const char* which) {
        std::string p = "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010000\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n";
        // The " = " makes the search match a key and not the same letters elsewhere in the text.
        const std::string key = std::string(which) + " = ";
        const size_t at = p.find(key);
        // Stops before the newline, so the replaced line keeps its ending and the next key stays
        // on its own line.
        const size_t end = p.find('\n', at);
        // replace returns a reference to p, but the lambda returns a std::string by value, so the
        // text is copied out before p is gone.
        return p.replace(at, end - at, key + bad);
    };
    // Keys that must be set together are both present, as with the gameplay state and the left HUD
    // range; otherwise the pairing check could answer instead. In the lists, a bad word after good
    // ones, such as "0x1" then "zz", gives the field name without an index.
    std::vector<F> fields = {
        {"recompiler.patch.address", patch("address")},
        {"recompiler.patch.expected", patch("expected")},
        {"recompiler.patch.replacement", patch("replacement")},
        {"recompiler.mod_function_entry_funcs", "mod_function_entry_funcs = [\"0x1\", " + bad + "]\n"},
        {"recompiler.hot_funcs", "hot_funcs = [" + bad + "]\n"},
        {"recompiler.load_charge_batch_funcs", "load_charge_batch_funcs = [" + bad + "]\n"},
        {"data_shards.funcs", "[data_shards]\nfuncs = [" + bad + "]\n"},
        {"widescreen.sprite_tag_funcs", "[widescreen]\nsprite_tag_funcs = [" + bad + "]\n"},
        {"widescreen.sprite_anchor_addr", "[widescreen]\nsprite_anchor_addr = " + bad + "\n"},
        {"widescreen.gameplay_state_addr", "[widescreen]\ngameplay_state_addr = " + bad + "\ngameplay_state_values = [\"1\"]\n"},
        {"widescreen.gameplay_state_values", "[widescreen]\ngameplay_state_addr = \"1\"\ngameplay_state_values = [" + bad + "]\n"},
        {"widescreen.nw_left_hud_packet_lo", "[widescreen]\nnw_left_hud_packet_lo = " + bad + "\nnw_left_hud_packet_hi = \"1\"\n"},
        {"widescreen.nw_left_hud_packet_hi", "[widescreen]\nnw_left_hud_packet_lo = \"1\"\nnw_left_hud_packet_hi = " + bad + "\n"},
        {"widescreen.signed_x_bound.address", "[[widescreen.signed_x_bound]]\naddress = " + bad + "\nexpected = \"0x3C020001\"\n"},
        {"widescreen.signed_x_bound.expected", "[[widescreen.signed_x_bound]]\naddress = \"0x0\"\nexpected = " + bad + "\n"},
        {"widescreen.cull.keep.address", "[[widescreen.cull.keep]]\naddress = " + bad + "\nexpected = \"0x28620064\"\nresult = 1\n"},
        {"widescreen.cull.keep.expected", "[[widescreen.cull.keep]]\naddress = \"0x0\"\nexpected = " + bad + "\nresult = 1\n"},
        {"widescreen.cull.angle.address", "[[widescreen.cull.angle]]\naddress = " + bad + "\nexpected = \"0x24050200\"\n"},
        {"widescreen.cull.angle.expected", "[[widescreen.cull.angle]]\naddress = \"0x0\"\nexpected = " + bad + "\n"},
        {"widescreen.cull.screen_w_imms", "[widescreen.cull]\nscreen_w_imms = [" + bad + "]\n"},
        {"widescreen.cull.screen_h_imms", "[widescreen.cull]\nscreen_h_imms = [" + bad + "]\n"},
        {"widescreen.cull.aspect_cone.forward_addr", cone({{"forward_addr", bad.c_str()}})},
        {"widescreen.cull.aspect_cone.queue_count_addrs", cone({{"queue_count_addrs", "[\"0x0\", \"zz\", \"0x2\"]"}})},
        {"widescreen.cull.aspect_cone.queue_type_masks", cone({{"queue_type_masks", "[\"0x1\", \"0x2\", \"zz\"]"}})},
        {"widescreen.cull.aspect_cone.sites.address", cone_site("address = " + bad + "\nexpected = \"0x28620300\"")},
        {"widescreen.cull.aspect_cone.sites.expected", cone_site("address = \"0x0\"\nexpected = " + bad)},
        {"widescreen.backdrop.x_sites", "[widescreen.backdrop]\nx_sites = [" + bad + "]\n"},
        {"widescreen.backdrop.unsquash_funcs", "[widescreen.backdrop]\nunsquash_funcs = [" + bad + "]\n"},
        {"widescreen.dome.call_sites", "[widescreen.dome]\ncall_sites = [" + bad + "]\n"},
        {"runtime.overlay_region_floor", "[runtime]\noverlay_region_floor = " + bad + "\n"},
        {"runtime.overlay_native_block", "[runtime]\noverlay_native_block = [" + bad + "]\n"},
    };
    // The loader wants these five addresses together, so each profile sets all five and spoils
    // only the one named by k.
    for (const char* k : {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"}) {
        std::string t = "[load_accel.vsync_query]\n";
        // strcmp returns 0 for the key under test, so that key gets the bad word and the other
        // four get a valid address.
        for (const char* j : {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"})
            t += std::string(j) + " = " + (std::strcmp(j, k) ? "\"0x80020000\"" : bad) + "\n";
        // The dotted name repeats the table path of the profile, which is the form the message
        // uses.
        fields.push_back({std::string("load_accel.vsync_query.") + k, t});
    }
    // The two site lists live in the same table, so its five addresses are filled in with valid
    // words and the bad word goes into the list.
    for (const char* k : {"event_horizon_sites", "event_horizon_extra_sites"}) {
        std::string t = "[load_accel.vsync_query]\n";
        for (const char* j : {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"})
            t += std::string(j) + " = \"0x80020000\"\n";
        // The list key goes after the addresses and still belongs to the table opened at the top
        // of t.
        fields.push_back({std::string("load_accel.vsync_query.") + k, t + k + " = [" + bad + "]\n"});
    }
    // Each of these lists is tried alone in the table, so no other cull key can be refused before
    // it.
    for (const char* k : {"bias_sites", "range_sites", "a1_sites", "screen_x_sites", "slti_sites", "slti_lower_sites",
                          "bltz_sites", "negsub_sites", "vxrange_sites", "depth_sites", "plane_nx_sites",
                          "xclip_load_sites", "nclip_keep_sites", "nclip_exact_sites", "branch_keep_sites"})
        fields.push_back({std::string("widescreen.cull.") + k, "[widescreen.cull]\n" + std::string(k) + " = [" + bad + "]\n"});
    // These are single words and not lists, hence no brackets around the bad value. A name added
    // to the loader's table needs an entry here to be covered.
    for (const char* k : {"count_site", "startcol_site", "startx_site", "stream_left_site", "stream_right_site",
                          "bufbase_site", "cap_site", "layer_base", "ring_base", "map_size_addr", "layer_stride_addr",
                          "init_func"})
        fields.push_back({std::string("widescreen.bg2d.") + k, "[widescreen.bg2d]\n" + std::string(k) + " = " + bad + "\n"});
    // [game] fields replace the base's own lines.
    for (const char* k : {"load_address", "entry_pc", "text_size", "stack_base", "disc_crc"}) {
        // A copy of the base to edit in place, because a second [game] table after it would be a
        // syntax error.
        std::string t = kBase;
        // The leading newline ties the match to the start of a line, so a key that merely ends in
        // the same letters is not taken for it.
        const std::string key = std::string("\n") + k + " = ";
        const size_t at = t.find(key);
        // A field the base does not set is inserted before the first blank line, at the end of the
        // first table. One that it does set has its line replaced. The search for the line's end
        // starts at at + 1, because at itself points to the newline that opens the match.
        if (at == std::string::npos)
            t.insert(t.find("\n\n"), key + bad);
        else
            t.replace(at, t.find('\n', at + 1) - at, key + bad);
        // The "!" tells the loop below not to put kBase in front, which would define [game] twice.
        fields.push_back({std::string("game.") + k, "!" + t});
    }

    for (const F& f : fields) {
        SCOPED_TRACE(f.field);
        Scratch s;
        // The emptiness test guards the read of the first character.
        const bool whole = !f.toml.empty() && f.toml[0] == '!';
        // substr(1) drops the mark, which is not TOML and must not reach the parser.
        const std::string text = whole ? f.toml.substr(1) : std::string(kBase) + f.toml;
        // One sentence with only the name varying, so all of these fields have to go through the
        // same hexadecimal check.
        EXPECT_EQ(load_message(s, text),
                  "config field '" + f.field + "': expected hex string, got 'zz' (no hexadecimal digits)")
            << text;
    }
}

// Wrong TOML types, missing required keys and names that must be tables end
// the load with the TOML library's own text.
TEST(ConfigMessages, LibraryErrorsPassThrough) {
    // A separate row type, because these messages are the library's: only how they begin is
    // compared.
    struct L {
        // A plain pointer is enough, as the names are string literals that live as long as the
        // program.
        const char* name;
        // Appended to kBase or used alone, as chosen by whole, in the same way as in Case.
        std::string toml;
        // Chooses which opening is expected, since the library words a key that is absent
        // differently from a value of the wrong type.
        bool missing_key;  // std::out_of_range rather than toml::type_error
        bool whole = false;
    };
    // Where a bare key stands decides what it means. "patch = 5" follows kBase and so becomes
    // recompiler.patch, while "netplay = 1" is put in front of kBase, since a top-level key has to
    // come before the first table header. The two integer rows under [video] show that 1 is not
    // accepted where a float such as 1.0 is wanted.
    const std::vector<L> cases = {
        {"players as text", "[game]\nname = \"T\"\nplayers = \"2\"\nexe = \"M\"\n[recompiler]\nseeds = \"s\"\n", false, true},
        {"name missing", "[game]\nexe = \"M\"\nload_address = \"0x0\"\ntext_size = \"0x0\"\n[recompiler]\nseeds = \"s\"\n", true,
         true},
        {"game not a table", "game = 5\n[recompiler]\nseeds = \"s\"\n", false, true},
        {"hex written as an integer", "[game]\nname = \"T\"\nexe = \"M\"\nload_address = 65536\n", false, true},
        {"strict as text", "strict = \"yes\"\n", false},
        {"non-string disc", "[game]\nname = \"T\"\nexe = \"M\"\nload_address = \"0x0\"\ntext_size = \"0x0\"\n"
                            "discs = [\"a\", 2]\n[recompiler]\nseeds = \"s\"\n",
         false, true},
        {"netplay not a table", std::string("netplay = 1\n") + kBase, false, true},
        {"patch without replacement", "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x0\"\nexpected = \"0x0\"\n", true},
        {"patch not an array", "patch = 5\n", false},
        {"keep without result", "[[widescreen.cull.keep]]\naddress = \"0x0\"\nexpected = \"0x28620064\"\n", true},
        {"cone without forward address", cone({{"forward_addr", nullptr}}), true},
        {"cone without count addresses", cone({{"queue_count_addrs", nullptr}}), true},
        {"cull not a table", "[widescreen]\ncull = 1\n", false},
        {"bg2d count as text", "[widescreen.bg2d]\nring_cols = \"64\"\n", false},
        {"integer pgxp tolerance", "[video]\npgxp_tolerance = 1\n", false},
        {"integer scanline strength", "[video]\nscanline_strength = 1\n", false},
        {"region floor as a float", "[runtime]\noverlay_region_floor = 1.5\n", false},
        {"legacy route not a table", "[runtime]\nwarm_cd_route = 5\n", false},
        {"language option not a table", "[localization]\nlanguages = [\"en\"]\n", false},
    };
    for (const L& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        const std::string text = c.whole ? c.toml : std::string(kBase) + c.toml;
        // Written here as well, so that p is at hand for the direct load at the end of the loop.
        const fs::path p = s.write("game.toml", text);
        const std::string got = load_message(s, text);
        // rfind with start position 0 can only match at the very beginning, which makes it a
        // "starts with" test. Rows of wrong type accept anything after "[error] ", while rows with
        // an absent key must also go on with the word key and a quote.
        EXPECT_EQ(got.rfind(c.missing_key ? "[error] key \"" : "[error] ", 0), 0u) << got;
        // load_message shows only the text, so the type is checked by a second load.
        // std::out_of_range derives from std::logic_error, so letting it escape unchanged would
        // fail here: callers that catch std::runtime_error must see these refusals too.
        EXPECT_THROW(BrevianV4::load_game_config(p), std::runtime_error) << text;
    }
}

// Control bytes of a profile (ESC, BEL, DEL, a C1 control) that its messages
// quote, in a name, a value or a line the TOML library shows, never reach the
// terminal or the window raw: written as \xNN, the lines kept apart.
TEST(ConfigMessages, QuotedControlBytesArePrintable) {
    // The bytes reach the message by different ways: inside a table name, inside a value, and in a
    // source line that the library quotes next to the real fault. The pair C2 9B is the UTF-8 form
    // of the control character U+009B, which some terminals obey like ESC followed by a bracket.
    const std::vector<std::string> texts = {
        "[ga\x1b[31mme]\n",
        "[game]\nname = \"T\a\"\n",
        "[game]\nname = \"T\"\nplayers = \"\x1b]0;title\a\"\nexe = \"M\"\n[recompiler]\nseeds = \"s\"\n",
        "[game]\nname = \"T\"\nexe = \"M\x7f\xc2\x9b\"\nload_address = 65536\n",
        std::string(kBase) + "[widescreen]\ncull = \"\x1b[2J\"\n",
    };
    for (const std::string& text : texts) {
        // The trace prints the raw profile when a check fails, so the control bytes can then show
        // up in the test log itself.
        SCOPED_TRACE(text);
        Scratch s;
        const std::string got = load_message(s, text);
        // An empty message would pass the byte loop below without a single comparison, so the test
        // stops here if the profile was accepted.
        ASSERT_FALSE(got.empty());
        // unsigned char matters: where char is signed, a UTF-8 byte such as 0xE2 would be negative
        // and fail the test against 0x20. The newline is let through because the library's text
        // spans several lines; a tab is not.
        for (unsigned char ch : got) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7F)) << got;
        // Needs its own check, because 0xC2 and 0x9B are each above 0x20 and pass the byte loop
        // one at a time. Only the pair is a control character.
        EXPECT_EQ(got.find("\xc2\x9b"), std::string::npos);
        // Shows that the bytes were written out and not silently dropped. One of the three forms
        // is enough, as no profile here contains all of them.
        EXPECT_TRUE(got.find("\\x1b") != std::string::npos || got.find("\\x07") != std::string::npos ||
                    got.find("\\x7f") != std::string::npos)
            << got;
    }
}
