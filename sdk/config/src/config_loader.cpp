// The title profile loader: [game]/[program], [netplay], [recompiler] with its
// patches, [video] offer_vulkan, [data_shards], [load_accel.vsync_query]; the
// widescreen and runtime tables have their own files.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "config_internal.h"
#include "ps1_exe_parser.h"
#include "brevian/platform/psx_file_read.h"

namespace BrevianV4 {

using namespace detail;

namespace detail {

// Turns a title profile in TOML into a filled GameConfig, or throws std::runtime_error with
// printable text. The file is read under a size limit, scanned for nesting and line length, and
// only then given to the recursive TOML parser. A chain of table readers then fills one shared
// config. The project root must be found before they run, because they resolve paths against it,
// and the executable's name passes from the game reader to the recompiler reader as the default
// output stem. The recompiler reader also checks that its table exists before the code-generation
// lists are read from it.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

fs::path project_path(const fs::path& root, const std::string& value) { return fs::absolute(root / value); }

// The result is a reference into root, so root must outlive it. seeds_path is written only after
// both checks have passed.
const TomlDocument& recompiler_table(const TomlDocument& root, const std::string& path_text,
                                     const fs::path& project_root, fs::path& seeds_path) {
    if (!root.contains("recompiler")) fail(fmt::format("{}: missing [recompiler] block", path_text));
    const TomlDocument& rc = table_at(root, "recompiler");
    if (!has(rc, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", path_text));
    seeds_path = project_path(project_root, str_at(rc, "seeds"));
    return rc;
}

fs::path project_folder(const fs::path& root, const std::string& value, const char* name) {
    // A std::string can carry a NUL, but C-style system calls stop at it, so the path checked here
    // and the path opened later could differ.
    if (value.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", name));
    // Tested on the text rather than with fs::path, which knows only the host's own style: on a
    // POSIX host "C:\cards" would count as a relative name.
    const bool rooted = !value.empty() && (value[0] == '/' || value[0] == '\\');
    const bool drive = value.size() >= 2 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':';
    if (rooted || drive) fail(fmt::format("{} must be project-relative", name));
    // ".." is refused wherever it stands, in either separator style: a
    // profile written on another system must not climb out either.
    for (size_t start = 0; start <= value.size();) {
        // Cuts out one component per turn. In "a/../b" the second turn has start 2 and end 4, a
        // length of 2 that matches ".." and is refused, while a name such as "..cards" is longer
        // and passes. After the last component start becomes size + 1, which ends the loop.
        size_t end = value.find_first_of("/\\", start);
        if (end == std::string::npos) end = value.size();
        if (end - start == 2 && value.compare(start, 2, "..") == 0)
            fail(fmt::format("{} must stay inside the project", name));
        start = end + 1;
    }
    fs::path folder = fs::absolute(root / value).lexically_normal();
    // Normalising keeps a trailing separator, which leaves an empty filename; taking the parent
    // drops it. An empty value or "." ends up as the project root itself. The has_relative_path()
    // test keeps a bare filesystem root from being shortened.
    if (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();  // "cards/"
    // Links that exist are followed as the writes would follow them.
    std::error_code ec_root, ec_folder;
    // Both sides are resolved, since the root may itself be reached through a link and would then
    // not match as a prefix. The weak form accepts a folder that does not exist yet: it resolves
    // the part that exists and appends the rest.
    const fs::path real_root = fs::weakly_canonical(fs::absolute(root), ec_root);
    const fs::path real = fs::weakly_canonical(folder, ec_folder);
    if (ec_root || ec_folder)
        fail(fmt::format("{} cannot be resolved: {}", name, (ec_folder ? ec_folder : ec_root).message()));
    // With root /p, a real path /q/c gives "../q/c" and is refused, while the root itself gives
    // "." and is accepted. An empty result means that no relative path exists, as between two
    // Windows drives.
    const fs::path rel = real.lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == "..")
        fail(fmt::format("{} must stay inside the project (it leads out through a link)", name));
    // The path returned still contains its links; the resolved form served only for the check.
    return folder;
}

}  // namespace detail

namespace {

// The -1 for any other character doubles as the stop signal of the digit loop in parse_hex.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What the title executable's header offers for the four address keys.
struct HeaderDefaults {
    uint32_t load_address = 0;
    uint32_t initial_pc = 0;
    uint32_t code_size = 0;
    uint32_t stack_base = 0;
};

// Returns nullopt when the executable cannot be parsed, and read_game then decides key by key
// whether it can do without the header.
std::optional<HeaderDefaults> read_header_defaults(const fs::path& exe_path) {
    std::string error;  // the parser's reasons are not reported: the defaults are just unavailable
    std::optional<Brevian::PS1Executable> exe = Brevian::PS1ExeParser::parse_file(exe_path, error);
    if (!exe) return std::nullopt;
    HeaderDefaults d;
    d.load_address = exe->load_address();
    d.initial_pc = exe->entry_point();
    d.code_size = exe->code_size();
    d.stack_base = exe->header.stack_base;
    return d;
}

// Returns the exe (or rom) value as written, which names the default output stem.
std::string read_game(const TomlDocument& root, const std::string& path_text, GameConfig& cfg) {
    // [game] wins when both tables are present. The chosen name is kept for the lookup and for the
    // players message.
    const char* key = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
    if (!key) fail(fmt::format("{}: missing [game] (or [program]) block", path_text));
    const TomlDocument& g = table_at(root, key);

    cfg.name = str_at(g, "name");
    opt_str(g, "id", cfg.id);
    opt_str(g, "region", cfg.region);
    if (has(g, "players")) cfg.players = int_key(g, "players", fmt::format("{}: [{}]", path_text, key));

    std::string exe_text;
    // exe takes precedence over rom; the value is resolved against the project root but also
    // returned unresolved.
    if (has(g, "exe"))
        exe_text = str_at(g, "exe");
    else if (has(g, "rom"))
        exe_text = str_at(g, "rom");
    else
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", path_text));
    cfg.exe_path = project_path(cfg.project_root, exe_text);

    std::optional<HeaderDefaults> header;
    // The executable is opened only if at least one of the four keys is absent, so a profile that
    // states them all does not need the file at this point.
    if (!has(g, "load_address") || !has(g, "entry_pc") || !has(g, "text_size") || !has(g, "stack_base"))
        header = read_header_defaults(cfg.exe_path);

    // A value in the profile beats the header. This key has no further fallback, so loading stops
    // when both are unavailable.
    if (has(g, "load_address"))
        cfg.load_address = hex_at(g, "load_address", "game.load_address");
    else if (header)
        cfg.load_address = header->load_address;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // Without a key or a header, execution starts at the load address, which is why load_address
    // has to be settled first.
    if (has(g, "entry_pc"))
        cfg.entry_pc = hex_at(g, "entry_pc", "game.entry_pc");
    else if (header)
        cfg.entry_pc = header->initial_pc;
    else
        cfg.entry_pc = cfg.load_address;

    if (has(g, "text_size")) {
        cfg.text_size = hex_at(g, "text_size", "game.text_size");
    } else if (header) {
        // The header's size is at most 2 MiB, so rounding up cannot wrap.
        cfg.text_size = (header->code_size + 0xFFFu) & ~0xFFFu;
    } else {
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    }

    // A zero in the header counts as "not given" and leads to the fixed default, but a zero
    // written in the profile is kept.
    if (has(g, "stack_base"))
        cfg.stack_base = hex_at(g, "stack_base", "game.stack_base");
    else if (header && header->stack_base != 0)
        cfg.stack_base = header->stack_base;
    else
        cfg.stack_base = 0x801FFFF0u;

    // The list form wins: when discs is present, even as an empty array, disc is not looked at.
    if (has(g, "discs")) {
        for (const TomlDocument& e : toml::find(g, "discs").as_array())
            cfg.discs.push_back(project_path(cfg.project_root, toml::get<std::string>(e)));
    } else if (has(g, "disc")) {
        cfg.discs.push_back(project_path(cfg.project_root, str_at(g, "disc")));
    }
    if (has(g, "disc_serials"))
        for (const TomlDocument& e : toml::find(g, "disc_serials").as_array())
            cfg.disc_serials.push_back(toml::get<std::string>(e));
    // The separate flag is needed because every 32-bit value, zero included, can be a real
    // checksum.
    if (has(g, "disc_crc")) {
        cfg.disc_crc = hex_at(g, "disc_crc", "game.disc_crc");
        cfg.has_disc_crc = true;
    }
    if (has(g, "disc_sha1")) cfg.disc_sha1 = lower(str_at(g, "disc_sha1"));
    return exe_text;
}

void read_netplay(const TomlDocument& root, const std::string& path_text, GameConfig& cfg) {
    if (!root.contains("netplay")) return;
    const TomlDocument& n = table_at(root, "netplay");
    const std::string where = fmt::format("{}: [netplay]", path_text);
    opt_bool(n, "require_cue", cfg.netplay_require_cue);
    if (has(n, "required_tracks")) cfg.netplay_required_tracks = int_key(n, "required_tracks", where);
    // The range check refuses a negative or too large sector number instead of wrapping it, and
    // the flag tells a stated 0 from an absent key.
    if (has(n, "required_leadout_lba")) {
        cfg.netplay_required_leadout_lba = u32_key(n, "required_leadout_lba", where);
        cfg.has_netplay_required_leadout = true;
    }
    if (has(n, "required_disc_fp")) cfg.netplay_required_disc_fp = lower(str_at(n, "required_disc_fp"));
    if (has(n, "required_disc_fps"))
        for (const TomlDocument& e : toml::find(n, "required_disc_fps").as_array())
            cfg.netplay_required_disc_fps.push_back(lower(toml::get<std::string>(e)));

    if (has(n, "local_viewport")) cfg.netplay_local_viewport = lower(str_at(n, "local_viewport"));
    // The check runs on the member rather than on the key, so it also covers a value that was
    // already there. An empty string means that no viewport is set.
    const std::string& vp = cfg.netplay_local_viewport;
    if (!vp.empty() && vp != "vertical_split")
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", vp));

    if (has(n, "local_viewport_aspect"))
        cfg.netplay_local_viewport_aspect = lower(str_at(n, "local_viewport_aspect"));
    const std::string& asp = cfg.netplay_local_viewport_aspect;
    if (!asp.empty()) {
        if (asp != "16:9" && asp != "21:9" && asp != "adaptive")
            fail(fmt::format(
                "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'", asp));
        // This depends on local_viewport having been read above. An aspect without a viewport is
        // refused rather than ignored.
        if (vp.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    }
}

void read_patches(const TomlDocument& rc, const std::string& path_text, GameConfig& cfg) {
    if (!has(rc, "patch")) return;
    // Both sets live for one call and catch repeats within the profile: one by id, the other by
    // physical address.
    std::set<std::string> ids;
    std::set<uint32_t> sites;
    for (const TomlDocument& p : toml::find(rc, "patch").as_array()) {
        (void)p.as_table();
        RecompilerPatch patch;
        patch.id = str_at(p, "id");
        patch.address = hex_at(p, "address", "recompiler.patch.address");
        patch.expected = hex_at(p, "expected", "recompiler.patch.expected");
        patch.replacement = hex_at(p, "replacement", "recompiler.patch.replacement");
        opt_str(p, "note", patch.note);
        if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four bytes long and aligned: 0x80010002 leaves remainder 2 and is
        // refused.
        if (patch.address % 4 != 0)
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path_text,
                             patch.id, patch.address));
        if (!ids.insert(patch.id).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path_text, patch.id));
        // Compared with the segment bits cleared, so 0x80010000 and 0xA0010000 collide at
        // 0x00010000. insert() reports false in second when the value was already present.
        if (!sites.insert(physical(patch.address)).second)
            fail(fmt::format(
                "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                path_text, physical(patch.address)));
        // The move comes last because the messages above still need the patch's id.
        cfg.recompiler_patches.push_back(std::move(patch));
    }
}

void read_recompiler(const TomlDocument& root, const std::string& path_text, const std::string& exe_text,
                     GameConfig& cfg) {
    const TomlDocument& rc = recompiler_table(root, path_text, cfg.project_root, cfg.seeds_path);
    if (has(rc, "bios_thunks")) cfg.bios_thunks_path = project_path(cfg.project_root, str_at(rc, "bios_thunks"));
    if (has(rc, "bios_config")) cfg.bios_config_path = project_path(cfg.project_root, str_at(rc, "bios_config"));
    // Unlike the input paths above, the output folder goes through project_folder, so it must lie
    // inside the project. The default "generated" takes the same route.
    cfg.out_dir =
        project_folder(cfg.project_root, has(rc, "out_dir") ? str_at(rc, "out_dir") : "generated", "recompiler.out_dir");
    opt_bool(rc, "strict", cfg.strict);
    opt_str(rc, "discovery", cfg.discovery);
    // Checked after the optional read, so the value in effect is tested whether or not the profile
    // sets it.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path_text));
    // The default stem comes from the file name alone: an exe of "disc/GAME.EXE" gives "GAME". A
    // stated out_stem is used as written.
    cfg.out_stem =
        has(rc, "out_stem") ? str_at(rc, "out_stem") : derive_out_stem(fs::path(exe_text).filename().string());
    read_patches(rc, path_text, cfg);
    opt_str(rc, "opt_level", cfg.opt_level);
    // Accepts the compiler-flag spelling: "-O2" becomes "O2". Only one dash is removed, so "--O2"
    // fails the check below.
    if (!cfg.opt_level.empty() && cfg.opt_level[0] == '-') cfg.opt_level.erase(0, 1);
    // The empty entry lets an unset level through. The comparison is case-sensitive, so "o2" is
    // refused.
    static const char* const kLevels[] = {"", "O0", "O1", "O2", "O3", "Os", "Og"};
    if (std::find(std::begin(kLevels), std::end(kLevels), cfg.opt_level) == std::end(kLevels))
        fail(fmt::format("{}: [recompiler].opt_level must be one of O0, O1, O2, O3, Os or Og, got '{}'", path_text,
                         cfg.opt_level));
}

void read_codegen_lists(const TomlDocument& root, GameConfig& cfg) {
    if (root.contains("video")) {
        const TomlDocument& v = table_at(root, "video");
        opt_bool(v, "offer_vulkan", cfg.vulkan_offered);
    }
    if (root.contains("data_shards")) {
        const TomlDocument& ds = table_at(root, "data_shards");
        hex_list(ds, "funcs", "data_shards.funcs", cfg.data_shard_funcs);
    }
    // No presence test is needed here, because read_recompiler runs earlier and refuses a profile
    // without this table.
    const TomlDocument& rc = table_at(root, "recompiler");
    hex_list(rc, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", cfg.mod_function_entry_funcs);
    hex_list(rc, "hot_funcs", "recompiler.hot_funcs", cfg.hot_funcs);
    opt_bool(rc, "load_charge_batch", cfg.load_charge_batch);
    hex_list(rc, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", cfg.load_charge_batch_funcs);
    // Batching switched on without a list of its own takes over hot_funcs, which must therefore be
    // read first. overlay_codegen_config_hash then sees the substituted list, so in this case a
    // change to hot_funcs changes the hash.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

void read_vsync_query(const TomlDocument& root, const std::string& path_text, GameConfig& cfg) {
    if (!root.contains("load_accel")) return;
    const TomlDocument& la = table_at(root, "load_accel");
    if (!la.contains("vsync_query")) return;
    const TomlDocument& vq = table_at(la, "vsync_query");
    static const char* const kKeys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                         "timer1_cache_addr"};
    int present = 0;
    // The five keys describe one routine and are useful only together, so they are counted: 0
    // means the feature is not configured, 5 is complete, and 1 to 4 is an error.
    for (const char* k : kKeys) present += has(vq, k) ? 1 : 0;
    if (present != 0 && present != 5)
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                         "timer1_cache_addr must be set together",
                         path_text));
    // Leaving here also skips the event_horizon keys below, which have an effect only alongside
    // the five addresses.
    if (present == 0) return;
    // Parallel to kKeys: entry i receives the value of key i, so both arrays must be reordered
    // together.
    uint32_t* out[5] = {&cfg.vsync_query_func, &cfg.vsync_counter_addr, &cfg.vsync_gpustat_ptr_addr,
                        &cfg.vsync_timer1_ptr_addr, &cfg.vsync_timer1_cache_addr};
    for (int i = 0; i < 5; i++)
        *out[i] = hex_at(vq, kKeys[i], fmt::format("load_accel.vsync_query.{}", kKeys[i]));
    hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", cfg.vsync_event_horizon_sites);
    hex_list(vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
             cfg.vsync_event_horizon_extra_sites);
    opt_bool(vq, "event_horizon_any", cfg.vsync_event_horizon_any);
}

}  // namespace

uint32_t parse_hex(const std::string& s, const std::string& field) {
    // The console's words are 32 bits: the C library's unsigned-long rules as
    // on a 32-bit long, whatever the host's long is.
    auto bad = [&](const char* why) -> uint32_t {
        // fail() does not return; the lambda declares a uint32_t result only so that callers can
        // write "return bad(...)".
        fail(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, s, why));
    };
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // A 0x prefix counts only when a digit follows; "0x" alone reads as 0.
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hex_digit(s[i + 2]) >= 0) i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    bool overflow = false;
    // Stops at the first character that is not a hex digit and, like strtoul, does not examine
    // what follows: "10 bytes" reads as 0x10.
    for (; i < s.size() && hex_digit(s[i]) >= 0; i++, digits++) {
        value = value * 16 + static_cast<uint64_t>(hex_digit(s[i]));
        // Clamping keeps the 64-bit accumulator from wrapping however many digits follow, and the
        // flag remembers that the limit was passed. "100000000" reaches 0x100000000 on its ninth
        // digit and is refused.
        if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
    }
    if (digits == 0) return bad("no hexadecimal digits");
    if (overflow) return bad("value above 0xFFFFFFFF");
    uint32_t v = static_cast<uint32_t>(value);
    // A minus sign negates modulo 2^32, so "-10" yields 0xFFFFFFF0.
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

// Only the two known extensions are removed, in any letter case, and the rest keeps its case:
// "Game.BIN" gives "Game", while "game.cue" comes back whole. Names shorter than four characters
// skip the test, which keeps n - 4 from wrapping.
std::string derive_out_stem(const std::string& rom_basename) {
    const size_t n = rom_basename.size();
    if (n >= 4) {
        const std::string tail = lower(rom_basename.substr(n - 4));
        if (tail == ".bin" || tail == ".exe") return rom_basename.substr(0, n - 4);
    }
    return rom_basename;
}

fs::path find_project_root(const fs::path& config_path) {
    std::error_code ec;
    fs::path abs = fs::absolute(config_path, ec);
    if (ec) abs = config_path;
    const fs::path start = abs.parent_path();
    fs::path dir = start;
    // Looks in the config's own folder and at most seven folders above it; the nearest marker
    // wins. Without one, the config's own folder becomes the root.
    for (int examined = 0; examined < 8; examined++) {
        // symlink_status looks at the entry itself, so a marker that is a dangling link still
        // counts.
        if (fs::exists(fs::symlink_status(dir / kProjectMarker, ec))) return dir;
        const fs::path parent = dir.parent_path();
        // The top of the filesystem is its own parent, so stopping here avoids testing it again.
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}

// Returns an empty string when the text passes, otherwise the message for the first problem met.
// It throws nothing of its own for a refusal, so callers must test the result before they parse.
std::string toml_prescan(const std::string& text, const std::string& path_text, const TomlGuardLimits& limits) {
    // A small scanner that knows strings, comments, brackets, braces and
    // where keys stand; it judges only nesting and line length and leaves
    // every other question to the parser.
    enum class In { Plain, Basic, Literal, MultiBasic, MultiLiteral, Comment };
    static const char kTripleQuote[] = "\"\"\"";
    static const char kTripleApos[] = "'''";
    In in = In::Plain;
    // The kind of each open bracket is kept, not just a count, because a comma starts a new key in
    // an inline table but not in an array.
    std::vector<char> stack;  // '[' (array) or '{' (inline table)
    bool key_context = true;  // reading a key (before '=' or inside a table header)
    bool header = false;      // inside a [table] or [[array]] header
    // Starts at 1 because a key without dots already has one part; "a.b.c" reaches 3.
    int key_parts = 1;
    size_t line = 1, line_start = 0;
    // Captures line by reference, so the message names the line reached when it is built.
    auto problem = [&](const std::string& what) { return fmt::format("{}:{}: {}", path_text, line, what); };
    auto too_deep = [&]() {
        return problem(fmt::format("nesting deeper than {} levels (arrays, inline tables and dotted keys together)",
                                   limits.max_depth));
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '\n') {
            // The newline itself is not counted, so a line of exactly max_line_bytes passes.
            if (i - line_start > limits.max_line_bytes)
                return problem(fmt::format("line longer than {} bytes", limits.max_line_bytes));
            line++;
            line_start = i + 1;
            // Comments and one-line strings end here, closed or not; an unclosed quote is left for
            // the parser to report. Multi-line strings carry on.
            if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Plain;
            // Only outside brackets does a new line begin a new key. Inside an array that spans
            // lines, the next line still holds values.
            if (in == In::Plain && stack.empty()) {
                key_context = true;
                header = false;
                key_parts = 1;
            }
            continue;
        }
        switch (in) {
        case In::Comment:
            continue;
        case In::Basic:
            if (c == '\\') i++;
            else if (c == '"') in = In::Plain;
            continue;
        case In::Literal:
            if (c == '\'') in = In::Plain;
            continue;
        case In::MultiBasic:
            if (c == '\\') {
                i++;
            } else if (text.compare(i, 3, kTripleQuote) == 0) {
                while (i + 1 < n && text[i + 1] == '"') i++;  // up to two quotes may close with it
                in = In::Plain;
            }
            continue;
        case In::MultiLiteral:
            if (text.compare(i, 3, kTripleApos) == 0) {
                while (i + 1 < n && text[i + 1] == '\'') i++;
                in = In::Plain;
            }
            continue;
        case In::Plain:
            break;
        }
        switch (c) {
        case '#':
            in = In::Comment;
            break;
        case '"':
            if (text.compare(i, 3, kTripleQuote) == 0) {
                in = In::MultiBasic;
                // Together with the loop's own i++ this steps past all three quotes; otherwise the
                // second one would be taken for a closing quote.
                i += 2;
            } else {
                in = In::Basic;
            }
            break;
        case '\'':
            if (text.compare(i, 3, kTripleApos) == 0) {
                in = In::MultiLiteral;
                i += 2;
            } else {
                in = In::Literal;
            }
            break;
        case '.':
            // Adds the parts of the current key to the open brackets: "a.b.c" inside one inline
            // table counts 3 + 1 = 4. The dot in a value such as 1.5 is not counted, because
            // key_context is false after '='.
            if (key_context && ++key_parts + (int)stack.size() > limits.max_depth) return too_deep();
            break;
        case '=':
            if (key_context && !header) key_context = false;
            break;
        case '[':
            // Where a key may start, '[' opens a table header; after '=' it opens an array. The
            // second '[' of "[[" matches neither branch, since header and key_context are both
            // true by then, and so adds no depth.
            if (stack.empty() && key_context && !header) {
                header = true;  // [table] or [[array of tables]]
                key_parts = 1;
            } else if (!key_context) {
                stack.push_back('[');
                // Tested at each push, so the scan ends at the first bracket beyond the limit.
                if ((int)stack.size() > limits.max_depth) return too_deep();
            }
            break;
        case ']':
            if (header) {
                // Takes both characters of "]]" at once; with header already cleared, the second
                // would be handled as an array's end.
                if (i + 1 < n && text[i + 1] == ']') i++;
                header = false;
                key_context = false;  // the rest of the line holds no key
            } else if (!stack.empty()) {
                stack.pop_back();
            }
            break;
        case '{':
            // Only a brace in value position opens an inline table; its first key starts right
            // after it, with the part count reset.
            if (!key_context) {
                stack.push_back('{');
                if ((int)stack.size() > limits.max_depth) return too_deep();
                key_context = true;
                key_parts = 1;
            }
            break;
        case '}':
            if (!stack.empty()) stack.pop_back();
            // A closed table is a finished value, so no key can follow until a comma or a new
            // line.
            key_context = false;
            break;
        case ',':
            // In "{a = [1, 2], b = 3}" the first comma has '[' on top and separates values, while
            // the second has '{' on top and starts key b.
            if (!stack.empty() && stack.back() == '{') {
                key_context = true;
                key_parts = 1;
            }
            break;
        default:
            break;
        }
    }
    // The last line may lack a newline, in which case the check inside the loop has not seen it.
    if (n - line_start > limits.max_line_bytes)
        return problem(fmt::format("line longer than {} bytes", limits.max_line_bytes));
    return {};
}

TomlDocument parse_toml_file_guarded(const fs::path& path, const std::string& what, const TomlGuardLimits& limits) {
    const std::string path_text = path.string();
    std::string text, err;
    // The size limit applies while reading, so an oversized file is refused before it is scanned.
    if (!psx::read_regular_text(path_text, limits.max_bytes, text, err))
        fail(fmt::format("cannot read {}: {}", what, err));
    const std::string guard = toml_prescan(text, path_text, limits);
    if (!guard.empty()) fail(fmt::format("{} refused: {}", what, guard));
    std::istringstream in(text);
    try {
        return toml::parse<toml::discard_comments>(in, path_text);
    } catch (const toml::syntax_error& e) {
        // Only syntax errors are reworded here. Other exceptions from the library pass through,
        // and load_game_config converts them.
        fail(fmt::format("TOML syntax error in {}: {}", path_text, e.what()));
    }
}

static GameConfig read_game_config(const fs::path& config_path_in) {
    GameConfig cfg;
    std::error_code ec;
    // An empty argument cannot be made absolute; it names no file either.
    cfg.config_path = fs::absolute(config_path_in, ec);
    if (ec) cfg.config_path = config_path_in;
    const std::string path_text = cfg.config_path.string();

    // Looks at the entry itself, not at a link's target, so a dangling link is not reported as a
    // missing config at this step.
    const fs::file_status st = fs::symlink_status(cfg.config_path, ec);
    if (st.type() == fs::file_type::not_found) fail(fmt::format("game config not found: {}", path_text));
    // Only a regular file is read: opening a FIFO would wait for a writer, and
    // a device may never end.
    if (!fs::is_regular_file(cfg.config_path, ec) && !ec)
        fail(fmt::format("game config is not a regular file: {}", path_text));

    // Must precede the table readers: they join relative paths to project_root.
    cfg.project_root = find_project_root(cfg.config_path);

    const TomlDocument root = parse_toml_file_guarded(cfg.config_path, "game config");

    // The value as written is kept for read_recompiler, because cfg.exe_path holds only the
    // resolved path.
    const std::string exe_text = read_game(root, path_text, cfg);
    read_netplay(root, path_text, cfg);
    read_recompiler(root, path_text, exe_text, cfg);
    read_codegen_lists(root, cfg);
    read_vsync_query(root, path_text, cfg);
    read_widescreen(root, path_text, cfg);
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    return cfg;
}

// Wraps the whole load, so errors thrown by any reader, including those that quote text from the
// profile, leave as std::runtime_error with control bytes made printable.
GameConfig load_game_config(const fs::path& config_path) {
    return detail::with_printable_errors([&] { return read_game_config(config_path); });
}

}  // namespace BrevianV4
