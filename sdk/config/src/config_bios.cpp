// BIOS profiles: the recompiler's description of one BIOS image (where it is,
// where it runs, its call vectors, aliases, ROM-to-RAM copies, install slots
// and the two addresses the runtime's BIOS call interception keys on).
#include <system_error>

#include "config_internal.h"

namespace BrevianV4 {

using namespace detail;

namespace {

// Real profiles are a few kilobytes.
constexpr size_t kMaxBiosProfileBytes = 1u << 20;

// Conversion is modulo 2^32. For index_reg the result is cast back to int, so a small number such
// as 9 comes through unchanged.
uint32_t int32_at(const TomlDocument& t, const std::string& key) { return static_cast<uint32_t>(int_at(t, key)); }

// The entries of an array-of-tables key, or none when the key is absent.
const std::vector<TomlDocument>* entries(const TomlDocument& t, const std::string& key) {
    // Null means the key is absent, and callers then leave their list empty. A value that is
    // present but is no array makes as_array throw the TOML library's type error. The pointer
    // refers into t, so the document must outlive its use.
    if (!has(t, key)) return nullptr;
    return &toml::find(t, key).as_array();
}

void read_program(const TomlDocument& root, const std::string& path_text, BiosConfig& cfg, std::string& rom_text) {
    // [program] wins when both tables exist; [game] is then not consulted, not even for keys that
    // [program] lacks.
    const char* key = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!key) fail(fmt::format("{}: missing [program] (or [game]) block", path_text));
    const TomlDocument& p = table_at(root, key);

    cfg.name = str_at(p, "name");
    opt_str(p, "id", cfg.id);
    if (has(p, "rom"))
        rom_text = str_at(p, "rom");
    else if (has(p, "exe"))
        rom_text = str_at(p, "exe");
    else
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", path_text));
    // When the named image is absent this may become another file of the same model. With no such
    // file the configured path stays, so a missing image does not end the load here.
    cfg.rom_path = resolve_bios_rom(project_path(cfg.project_root, rom_text));

    cfg.load_address = hex_at(p, "load_address", "program.load_address");
    // The default entry point is the load address, so it has to be stored before the optional key
    // is read over it.
    cfg.entry_pc = cfg.load_address;
    opt_hex(p, "entry_pc", "program.entry_pc", cfg.entry_pc);
    cfg.text_size = hex_at(p, "text_size", "program.text_size");

    if (has(p, "image")) {
        const TomlDocument& img = table_at(p, "image");
        // The digest is only recorded here; nothing in this load compares it with the image.
        opt_str(img, "sha256", cfg.image_sha256);
        opt_bool(img, "redistributable", cfg.image_redistributable);
    }
}

void read_address_model(const TomlDocument& rc, const std::string& path_text, BiosConfig& cfg) {
    if (!has(rc, "address_model")) return;
    const TomlDocument& am = table_at(rc, "address_model");
    // The mask is checked but not stored. It drops the top three address bits, so 0x80010000 and
    // 0xA0010000 both become 0x00010000. A profile without the key passes.
    if (has(am, "normalize_mask") &&
        hex_at(am, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
        fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", path_text));
    const std::vector<TomlDocument>* copies = entries(am, "copy");
    if (!copies) return;
    for (const TomlDocument& e : *copies) {
        BiosAddrCopy c;
        c.name = str_at(e, "name");
        // rom_hi is exclusive, because len() is a plain difference: ROM 0x1FC10000 to 0x1FC18000
        // with ram_lo 0x500 gives a length of 0x8000 and a ram_hi() of 0x8500.
        c.rom_lo = hex_at(e, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = hex_at(e, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = hex_at(e, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = hex_at(e, "runtime_base", "address_model.copy.runtime_base");
        // The match is exact, so "RAM" is refused instead of falling back to ROM keys. The name is
        // read first because the message quotes it.
        const std::string key = str_at(e, "dispatch_key");
        if (key == "ram")
            c.key_is_ram = true;
        else if (key == "rom")
            c.key_is_ram = false;
        else
            fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                             path_text, c.name, key));
        opt_bool(e, "kernel_bless", c.kernel_bless);
        cfg.address_copies.push_back(std::move(c));
    }
}

void read_recompiler(const TomlDocument& root, const std::string& path_text, const std::string& rom_text,
                     BiosConfig& cfg) {
    const TomlDocument& rc = recompiler_table(root, path_text, cfg.project_root, cfg.seeds_path);
    cfg.out_dir = project_path(cfg.project_root, has(rc, "out_dir") ? str_at(rc, "out_dir") : "generated");
    opt_bool(rc, "strict", cfg.strict);
    // The default stem comes from the name written in the profile, not from cfg.rom_path. If
    // bios-SCPH1001.bin was resolved to SCPH1001.BIN, the stem is still bios-SCPH1001, so output
    // names do not depend on the user's copy.
    cfg.out_stem =
        has(rc, "out_stem") ? str_at(rc, "out_stem") : derive_out_stem(fs::path(rom_text).filename().string());

    if (const auto* list = entries(rc, "bios_vectors")) {
        for (const TomlDocument& e : *list) {
            BiosVectorTable v;
            v.ram_addr = hex_at(e, "ram_addr", "bios_vectors.ram_addr");
            v.index_reg = static_cast<int>(int32_at(e, "index_reg"));
            v.table_rom_addr = hex_at(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = int32_at(e, "table_count");
            // Without this key the field keeps 0, which marks a table that is not copied to RAM.
            opt_hex(e, "table_ram_addr", "bios_vectors.table_ram_addr", v.table_ram_addr);
            cfg.bios_vectors.push_back(v);
        }
    }
    if (const auto* list = entries(rc, "bios_aliases")) {
        for (const TomlDocument& e : *list) {
            BiosAlias a;
            a.ram_addr = hex_at(e, "ram_addr", "bios_aliases.ram_addr");
            a.target_key = hex_at(e, "target_key", "bios_aliases.target_key");
            cfg.bios_aliases.push_back(a);
        }
    }
    read_address_model(rc, path_text, cfg);
    // Each slot is a table holding a ram_addr, not a bare number.
    if (const auto* list = entries(rc, "install_slots"))
        for (const TomlDocument& e : *list) cfg.install_slots.push_back(hex_at(e, "ram_addr", "install_slots.ram_addr"));
    // The two addresses are independent and optional; one left at 0 keeps its own feature off.
    if (has(rc, "runtime_exports")) {
        const TomlDocument& ex = table_at(rc, "runtime_exports");
        opt_hex(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys", cfg.shell_entry_phys);
        opt_hex(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret", cfg.deliver_event_ret);
    }
}

}  // namespace

// Order matters: the project root must be known before relative paths are resolved, and
// read_program must fill rom_text before read_recompiler derives the stem from it.
static BiosConfig read_bios_config(const fs::path& config_path_in) {
    BiosConfig cfg;
    std::error_code ec;
    cfg.config_path = fs::absolute(config_path_in, ec);
    // The path as given still lets later messages name the file.
    if (ec) cfg.config_path = config_path_in;
    const std::string path_text = cfg.config_path.string();
    if (!fs::exists(fs::status(cfg.config_path, ec))) fail(fmt::format("config file not found: {}", path_text));
    cfg.project_root = find_project_root(cfg.config_path);

    std::string text, why;
    if (!read_config_text(cfg.config_path, kMaxBiosProfileBytes, text, why))
        fail(why);
    TomlDocument root;
    try {
        root = parse_toml_text(text, path_text);
    } catch (const toml::syntax_error& e) {
        fail(fmt::format("TOML syntax error in {}: {}", path_text, e.what()));
    }

    // Refused before any field is read, so the user sees this explanation and not a complaint
    // about some other key.
    if (root.contains("runtime"))
        fail(fmt::format("{}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a "
                         "preference. Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE "
                         "gating is expressed by [recompiler.runtime_exports]: shell_entry_phys enables the "
                         "boot-skip, deliver_event_ret enables the kernel-call HLE tier.)",
                         path_text));
    std::string rom_text;
    read_program(root, path_text, cfg, rom_text);
    read_recompiler(root, path_text, rom_text, cfg);
    return cfg;
}

BiosConfig load_bios_config(const fs::path& config_path) {
    return detail::with_printable_errors([&] { return read_bios_config(config_path); });
}

}  // namespace BrevianV4
