// The widescreen tables of the title profile: the patch sites of the
// widescreen engine, each instruction word checked against the form its site
// needs before anything is stored.
#include <set>

#include "config_internal.h"

namespace BrevianV4::detail {

namespace {

// R3000A instruction fields.
constexpr uint32_t op_of(uint32_t w) { return w >> 26; }
// Example used below: 0x24020140 splits into op 0x09 (ADDIU), rs 0, rt 2 and immediate 0x0140,
// which is 320.
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
constexpr uint32_t imm_of(uint32_t w) { return w & 0xFFFFu; }
// The cast through int16_t sign-extends: 0xFFFF gives -1 here but 65535 from imm_of. Range checks
// depend on which of the two is used.
constexpr int32_t simm_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
constexpr uint32_t shamt_of(uint32_t w) { return (w >> 6) & 31u; }
constexpr uint32_t funct_of(uint32_t w) { return w & 63u; }

// Opcode 0 is shared by the register-form instructions, so for OP_SPECIAL the funct field has to
// be tested as well.
constexpr uint32_t OP_SPECIAL = 0x00, OP_ADDI = 0x08, OP_ADDIU = 0x09, OP_SLTI = 0x0A, OP_SLTIU = 0x0B,
                   OP_ORI = 0x0D, OP_LUI = 0x0F;
// These are funct values, meaningful only under OP_SPECIAL. In an immediate-form word the same six
// bits are the low end of the immediate.
constexpr uint32_t FN_SLT = 0x2A, FN_SLTU = 0x2B;

// Physical instruction address: segment bits and the low two bits cleared.
constexpr uint32_t physical_insn(uint32_t a) { return a & 0x1FFFFFFCu; }

// Holds references for the length of one read_widescreen call and writes into cfg as it goes. A
// check that fails partway through therefore leaves the fields read before it already set.
struct Reader {
    const std::string& path;  // the absolute profile path, as text
    GameConfig& cfg;

    // Does not return, so the code after a guard can rely on the condition the guard tested.
    [[noreturn]] void failp(const std::string& what) const { fail(fmt::format("{}: {}", path, what)); }

    // Two [widescreen] keys that only mean something as a pair: both or neither.
    bool pair_present(const TomlDocument& ws, const char* first, const char* second) const {
        // Both keys absent gives false and both present gives true; exactly one present fails. The
        // caller can then read the two keys without testing for them again.
        const bool has_first = has(ws, first);
        if (has_first != has(ws, second))
            failp(fmt::format("[widescreen] {} and {} must be set together", first, second));
        return has_first;
    }

    void read_top(const TomlDocument& ws) {
        hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.ws_sprite_tag_funcs);
        opt_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", cfg.ws_sprite_anchor_addr);
        // Tests the stored values rather than the keys, so an explicit anchor address of 0 counts
        // as not given. An anchor without any functions is accepted.
        if (!cfg.ws_sprite_tag_funcs.empty() && cfg.ws_sprite_anchor_addr == 0)
            failp("[widescreen] sprite_tag_funcs requires sprite_anchor_addr");

        opt_bool(ws, "hud_sprt_squash", cfg.ws_hud_sprt_squash);
        opt_bool(ws, "auto_ui_squash", cfg.ws_auto_ui_squash);
        opt_bool(ws, "full_2d", cfg.ws_full_2d);
        opt_bool(ws, "gte_game_mode", cfg.ws_gte_game_mode);
        opt_bool(ws, "precise_nclip", cfg.ws_precise_nclip);

        if (pair_present(ws, "gameplay_state_addr", "gameplay_state_values")) {
            cfg.ws_gameplay_state_addr = hex_at(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
            hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values", cfg.ws_gameplay_state_values);
            // An empty array still counts as a present key and gets past pair_present, so
            // emptiness needs its own test.
            if (cfg.ws_gameplay_state_values.empty()) failp("[widescreen] gameplay_state_values must not be empty");
        }

        opt_bool(ws, "native_wide", cfg.ws_native_wide);
        opt_bool(ws, "nw_hud_corners", cfg.ws_nw_hud_corners);

        if (pair_present(ws, "nw_left_hud_packet_lo", "nw_left_hud_packet_hi")) {
            cfg.ws_nw_left_hud_packet_lo = hex_at(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
            cfg.ws_nw_left_hud_packet_hi = hex_at(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
            // The low end must be strictly below the high end; equal bounds count as an empty
            // range and fail.
            if (cfg.ws_nw_left_hud_packet_lo >= cfg.ws_nw_left_hud_packet_hi)
                failp("[widescreen] nw_left_hud_packet range is empty or reversed");
        }

        opt_bool(ws, "nw_backdrop", cfg.ws_nw_backdrop);
        opt_bool(ws, "clear_reveal", cfg.ws_clear_reveal);
        opt_bool(ws, "nw_flat_backdrop", cfg.ws_nw_flat_backdrop);
        opt_bool(ws, "nw_phase_backdrop", cfg.ws_nw_phase_backdrop);
        opt_bool(ws, "nw_textured_edges", cfg.ws_nw_textured_edges);

        if (has(ws, "nw_textured_edge_scale")) {
            const int64_t v = int_at(ws, "nw_textured_edge_scale");
            // Checked while still 64 bits wide: 4294967296 would become 0 if narrowed first and
            // would then pass as a valid setting. 0, 100 and 400 pass; 99 and 401 fail.
            if (v != 0 && (v < 100 || v > 400)) failp("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
            cfg.ws_nw_textured_edge_scale = static_cast<int>(v);
        }
        opt_bool(ws, "nw_full_mirror", cfg.ws_nw_full_mirror);

        if (has(ws, "signed_x_bound")) {
            // Duplicates are looked for within this list alone. The same address may also appear
            // in the other site lists without failing here.
            std::set<uint32_t> seen;
            for (const TomlDocument& e : toml::find(ws, "signed_x_bound").as_array()) {
                (void)e.as_table();
                // The site is filled in locally and pushed after its last check, so a rejected
                // entry does not reach the config.
                WidescreenSignedBoundSite site;
                site.address = hex_at(e, "address", "widescreen.signed_x_bound.address");
                site.expected = hex_at(e, "expected", "widescreen.signed_x_bound.expected");
                // Two forms are accepted: a constant built from $zero by ADDIU or ORI, or a LUI.
                // 0x24020140 passes as ADDIU with rs 0, rt 2 and immediate 320.
                const uint32_t w = site.expected, op = op_of(w);
                if (op == OP_ADDIU || op == OP_ORI) {
                    // With rs = $zero the result is the immediate alone. Any other source register
                    // would make it a computed value instead of a fixed screen edge.
                    if (rs_of(w) != 0) failp("[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero");
                    // Register 0 is hardwired to zero and discards writes, so such an instruction
                    // would load nothing.
                    if (rt_of(w) == 0) failp("[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero");
                    // The test is on the raw 16 bits, so a negative edge such as 0xFFFF, -1 for
                    // ADDIU, passes.
                    if (imm_of(w) == 0)
                        failp("[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen "
                              "edge");
                } else if (op != OP_LUI) {
                    // A LUI word gets no further field checks; every other opcode ends here.
                    failp("[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI");
                }
                // insert() reports false in .second when the address is already in the set. The
                // set holds the physical() form, while the stored site and the message keep the
                // address as it was read.
                if (!seen.insert(physical(site.address)).second)
                    failp(fmt::format("duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", site.address));
                cfg.ws_signed_x_bound_sites.push_back(site);
            }
        }

        opt_bool(ws, "offer", cfg.ws_offered);
        opt_bool(ws, "offer_ultrawide", cfg.ws_ultrawide_offered);
        opt_bool(ws, "adaptive_view", cfg.ws_adaptive_view);
    }

    void read_cull(const TomlDocument& cull) {
        // Pairs a key of the cull table with the config vector it fills, through a pointer to
        // member, so one loop serves all the plain address lists. Adding another such list takes
        // one more row.
        struct List {
            const char* key;
            std::vector<uint32_t> GameConfig::*member;
        };
        static const List kLists[] = {
            {"bias_sites", &GameConfig::ws_cull_bias_sites},
            {"range_sites", &GameConfig::ws_cull_range_sites},
            {"a1_sites", &GameConfig::ws_cull_a1_sites},
            {"screen_x_sites", &GameConfig::ws_cull_screen_x_sites},
            {"slti_sites", &GameConfig::ws_cull_slti_sites},
            {"slti_lower_sites", &GameConfig::ws_cull_slti_lower_sites},
            {"bltz_sites", &GameConfig::ws_cull_bltz_sites},
            {"negsub_sites", &GameConfig::ws_cull_negsub_sites},
            {"vxrange_sites", &GameConfig::ws_cull_vxrange_sites},
            {"depth_sites", &GameConfig::ws_cull_depth_sites},
            {"plane_nx_sites", &GameConfig::ws_cull_plane_nx_sites},
            {"xclip_load_sites", &GameConfig::ws_cull_xclip_load_sites},
            {"nclip_keep_sites", &GameConfig::ws_cull_nclip_keep_sites},
            {"nclip_exact_sites", &GameConfig::ws_cull_nclip_exact_sites},
            {"branch_keep_sites", &GameConfig::ws_cull_branch_keep_sites},
        };
        // The member access in l.member binds tighter than .*, so this selects the vector of cfg
        // that the row names. The key also builds the field name passed along. Unlike the keep and
        // angle entries, these lists carry no instruction word to check.
        for (const List& l : kLists) hex_list(cull, l.key, fmt::format("widescreen.cull.{}", l.key), cfg.*l.member);

        if (has(cull, "keep")) {
            std::set<uint32_t> seen;
            for (const TomlDocument& e : toml::find(cull, "keep").as_array()) {
                (void)e.as_table();
                WidescreenCullKeepSite site;
                site.address = hex_at(e, "address", "widescreen.cull.keep.address");
                site.expected = hex_at(e, "expected", "widescreen.cull.keep.expected");
                const int64_t result = int_at(e, "result");
                const uint32_t w = site.expected, op = op_of(w);
                // The funct test has to stay tied to OP_SPECIAL. 0x2402002A, an ADDIU of 42, also
                // has 0x2A in its low six bits and would otherwise pass as SLT. 0x0043102A has
                // opcode 0 and funct 0x2A, so it is accepted.
                const bool set_less = op == OP_SLTI || op == OP_SLTIU ||
                                      (op == OP_SPECIAL && (funct_of(w) == FN_SLT || funct_of(w) == FN_SLTU));
                if (!set_less) failp("[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
                // A set-on-less-than instruction yields 0 or 1, so a forced result has to be one
                // of those. The check comes before the cast to unsigned.
                if (result != 0 && result != 1) failp("[[widescreen.cull.keep]] result must be 0 or 1");
                site.result = static_cast<uint32_t>(result);
                if (!seen.insert(physical(site.address)).second)
                    failp(fmt::format("duplicate [[widescreen.cull.keep]] address 0x{:08X}", site.address));
                cfg.ws_cull_keep_sites.push_back(site);
            }
        }

        if (has(cull, "angle")) {
            std::set<uint32_t> seen;
            for (const TomlDocument& e : toml::find(cull, "angle").as_array()) {
                (void)e.as_table();
                WidescreenAngleSite site;
                site.address = hex_at(e, "address", "widescreen.cull.angle.address");
                site.expected = hex_at(e, "expected", "widescreen.cull.angle.expected");
                const uint32_t w = site.expected;
                // Read as signed so that a negative immediate falls below the lower limit: 0xFFFF
                // becomes -1 and fails, while 0x0100 becomes 256 and passes.
                const int32_t imm = simm_of(w);
                if (rs_of(w) != 0 || (op_of(w) != OP_ADDI && op_of(w) != OP_ADDIU) || imm < 1 || imm > 1023)
                    failp("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
                // Must come before the duplicate test, because physical_insn clears the low two
                // bits. Without it 0x80010002 would be treated as 0x80010000 there.
                if (site.address % 4 != 0)
                    failp(fmt::format("cull-angle address 0x{:08X} is not instruction-aligned", site.address));
                // Aliases of one instruction count as duplicates: 0x80010000 and 0xA0010000 both
                // reduce to 0x00010000.
                if (!seen.insert(physical_insn(site.address)).second)
                    failp(fmt::format("duplicate cull-angle address 0x{:08X}", site.address));
                cfg.ws_cull_angle_sites.push_back(site);
            }
        }

        if (has(cull, "aspect_cone")) read_aspect_cone(table_at(cull, "aspect_cone"));

        if (has(cull, "guard_pixels")) {
            const int64_t v = int_at(cull, "guard_pixels");
            // Both limits are inclusive, and a value outside them stops the read instead of being
            // clamped.
            if (v < 0 || v > 256) failp("[widescreen.cull] guard_pixels must be in [0, 256]");
            cfg.ws_cull_guard_pixels = static_cast<int>(v);
        }
        if (has(cull, "activation_guard_pixels")) {
            const int64_t v = int_at(cull, "activation_guard_pixels");
            if (v < 0 || v > 256) failp("[widescreen.cull] activation_guard_pixels must be in [0, 256]");
            cfg.ws_cull_activation_guard_pixels = static_cast<int>(v);
        }

        if (has(cull, "screen_w_imms")) {
            // Cleared first so the profile's list replaces the values already in the config. When
            // the key is absent, those values stay.
            cfg.ws_cull_w_imms.clear();
            hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms", cfg.ws_cull_w_imms);
        }
        if (has(cull, "screen_h_imms")) {
            cfg.ws_cull_h_imms.clear();
            hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms", cfg.ws_cull_h_imms);
        }

        opt_bool(cull, "auto_screen_x", cfg.ws_auto_screen_x_cull);
        opt_bool(cull, "auto_backdrop", cfg.ws_auto_backdrop_preload);
    }

    // An array of exactly three hexadecimal strings.
    void three_hex(const TomlDocument& cone, const char* key, uint32_t (&out)[3]) {
        const auto& arr = toml::find(cone, key).as_array();
        // The size is settled before the loop indexes the array, so a short list fails with this
        // message and a long one is not silently cut.
        if (arr.size() != 3) failp(fmt::format("[widescreen.cull.aspect_cone] {} must contain exactly three values", key));
        const std::string field = fmt::format("widescreen.cull.aspect_cone.{}", key);
        for (int i = 0; i < 3; i++) out[i] = parse_hex(toml::get<std::string>(arr[i]), field);
    }

    // A per-site register: the site's own value, else the cone's.
    uint32_t site_reg(const TomlDocument& site, const char* key, uint32_t fallback) {
        // The fallback needs no range check here: read_aspect_cone has already verified the cone's
        // registers before it reads the sites.
        if (!has(site, key)) return fallback;
        const int64_t v = int_at(site, key);
        if (v < 0 || v > 31) failp(fmt::format("[[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", key));
        return static_cast<uint32_t>(v);
    }

    // The order matters. The cone's registers are checked and stored first because the sites, read
    // last, fall back on them, and the queue checks need the reserve value.
    void read_aspect_cone(const TomlDocument& cone) {
        WidescreenAspectConeConfig& ac = cfg.ws_aspect_cone;
        ac.forward_addr = hex_at(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
        // Integers stay in 64 bits until their ranges are checked; a -1 cast early to uint32_t
        // would turn into 4294967295.
        const int64_t type_offset = int_at(cone, "object_type_offset");
        // The order is object, x, z, y, with z before y. The assignments from regs[0] to regs[3]
        // below must keep the same order.
        const int64_t regs[4] = {int_at(cone, "object_reg"), int_at(cone, "x_reg"), int_at(cone, "z_reg"),
                                 int_at(cone, "y_reg")};
        const int64_t hysteresis = has(cone, "hysteresis_pixels") ? int_at(cone, "hysteresis_pixels") : 0;
        const int64_t reserve = has(cone, "queue_reserve") ? int_at(cone, "queue_reserve") : 0;

        if (type_offset < 0 || type_offset > 65535)
            failp("[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
        for (int64_t r : regs)
            if (r < 0 || r > 31) failp("[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
        if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
            failp("[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]");
        // The R3000A raises an address error on a halfword access at an odd address, so bit 0 must
        // be clear.
        if (ac.forward_addr & 1u) failp("[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
        ac.object_type_offset = static_cast<uint32_t>(type_offset);
        ac.object_reg = static_cast<uint32_t>(regs[0]);
        ac.x_reg = static_cast<uint32_t>(regs[1]);
        ac.z_reg = static_cast<uint32_t>(regs[2]);
        ac.y_reg = static_cast<uint32_t>(regs[3]);
        ac.hysteresis_pixels = static_cast<uint32_t>(hysteresis);
        ac.queue_reserve = static_cast<uint32_t>(reserve);

        three_hex(cone, "queue_count_addrs", ac.queue_count_addrs);
        const auto& caps = toml::find(cone, "queue_capacities").as_array();
        if (caps.size() != 3)
            failp("[widescreen.cull.aspect_cone] queue_capacities must contain exactly three values");
        // Held in a signed 64-bit local until the loop below has checked the full range; only then
        // are the values narrowed into the config.
        int64_t capacity[3];
        for (int i = 0; i < 3; i++) {
            capacity[i] = toml::get<std::int64_t>(caps[i]);
            if (capacity[i] < 0) failp("[widescreen.cull.aspect_cone] queue_capacities values must be non-negative");
        }
        three_hex(cone, "queue_type_masks", ac.queue_type_masks);

        // Union of the masks accepted so far; testing against it compares a mask with all earlier
        // ones at once. With masks 0x1, 0x6 and 0x4 the third meets 0x7 and fails. A zero mask
        // overlaps nothing and passes.
        uint32_t masks_seen = 0;
        for (int i = 0; i < 3; i++) {
            if (ac.queue_count_addrs[i] & 1u)
                failp("[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned");
            if (capacity[i] < 1 || capacity[i] > 32767)
                failp("[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]");
            // At least one place must remain outside the reserve: with a capacity of 20, a reserve
            // of 19 passes and 20 fails.
            if (reserve >= capacity[i])
                failp("[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity");
            if (i > 0 && (ac.queue_type_masks[i] & masks_seen))
                failp("[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
            masks_seen |= ac.queue_type_masks[i];
            ac.queue_capacities[i] = static_cast<uint32_t>(capacity[i]);
        }

        // The has() test comes first so that find() runs on a key that exists. A missing list and
        // an empty one fail alike.
        if (!has(cone, "sites") || toml::find(cone, "sites").as_array().empty())
            failp("[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
        std::set<uint32_t> seen;
        for (const TomlDocument& e : toml::find(cone, "sites").as_array()) {
            (void)e.as_table();
            WidescreenAspectConeSite site;
            site.address = hex_at(e, "address", "widescreen.cull.aspect_cone.sites.address");
            site.expected = hex_at(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
            const uint32_t w = site.expected;
            const bool slti = op_of(w) == OP_SLTI;
            // Only the signed compares are accepted, unlike in the keep list, and the shift field
            // must be zero as in a proper SLT encoding.
            const bool slt = op_of(w) == OP_SPECIAL && shamt_of(w) == 0 && funct_of(w) == FN_SLT;
            if (!slti && !slt) failp("[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
            // An explicit cosine_threshold wins, else an SLTI supplies its own immediate:
            // 0x28420200 gives 512. An SLT compares two registers and holds no constant, so
            // without the key the value stays -1 and the range check rejects it.
            int64_t threshold = -1;  // none
            if (has(e, "cosine_threshold"))
                threshold = int_at(e, "cosine_threshold");
            else if (slti)
                threshold = imm_of(w);
            // Also catches negative SLTI immediates, since imm_of does not sign-extend: 0xFFFF
            // arrives as 65535.
            if (threshold < 1 || threshold > 1023)
                failp("[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required "
                      "for SLT)");
            site.cosine_threshold = static_cast<uint32_t>(threshold);
            // Sites that use the cone's registers can leave these keys out, and a site may
            // override just one of the four.
            site.object_reg = site_reg(e, "object_reg", ac.object_reg);
            site.x_reg = site_reg(e, "x_reg", ac.x_reg);
            site.z_reg = site_reg(e, "z_reg", ac.z_reg);
            site.y_reg = site_reg(e, "y_reg", ac.y_reg);
            opt_bool(e, "queue_guard", site.queue_guard);
            if (site.address % 4 != 0)
                failp(fmt::format("aspect-cone address 0x{:08X} is not instruction-aligned", site.address));
            if (!seen.insert(physical_insn(site.address)).second)
                failp(fmt::format("duplicate aspect-cone address 0x{:08X}", site.address));
            ac.sites.push_back(site);
        }
    }

    void read_bg2d(const TomlDocument& bg) {
        // An absent key leaves the field as it was, so whatever the config held before the call
        // remains in effect.
        auto word = [&](const char* key, uint32_t& out) {
            if (has(bg, key)) out = hex_at(bg, key, fmt::format("widescreen.bg2d.{}", key));
        };
        // Like word, but for plain integers that must be at least 1. The upper limit is tested
        // before narrowing, as 4294967296 would otherwise be stored as 0.
        auto count = [&](const char* key, uint32_t& out) {
            if (!has(bg, key)) return;
            const int64_t v = int_at(bg, key);
            if (v < 1 || v > 0xFFFFFFFFll) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
            out = static_cast<uint32_t>(v);
        };
        // The site words are 0 when absent; the addresses keep their defaults.
        word("count_site", cfg.ws_bg2d_count_site);
        word("startcol_site", cfg.ws_bg2d_startcol_site);
        word("startx_site", cfg.ws_bg2d_startx_site);
        word("stream_left_site", cfg.ws_bg2d_stream_left_site);
        word("stream_right_site", cfg.ws_bg2d_stream_right_site);
        word("bufbase_site", cfg.ws_bg2d_bufbase_site);
        word("cap_site", cfg.ws_bg2d_cap_site);
        word("layer_base", cfg.ws_bg2d_layer_base);
        word("ring_base", cfg.ws_bg2d_ring_base);
        word("map_size_addr", cfg.ws_bg2d_map_size_addr);
        word("layer_stride_addr", cfg.ws_bg2d_layer_stride_addr);
        count("ring_cols", cfg.ws_bg2d_ring_cols);
        count("layer_count", cfg.ws_bg2d_layer_count);
        count("layer_struct_stride", cfg.ws_bg2d_layer_struct_stride);
        count("packet_cap", cfg.ws_bg2d_packet_cap);
        // A power of two shares no bits with the number below it: 64 & 63 is 0, while 48 & 47 is
        // 32 and fails. Zero would also pass this test, but count() refuses it from the profile.
        // The test runs on the value in the config even when the key is absent.
        if (cfg.ws_bg2d_ring_cols & (cfg.ws_bg2d_ring_cols - 1)) fail("widescreen.bg2d.ring_cols must be a power of two");
        word("init_func", cfg.ws_bg2d_init_func);
    }
};

}  // namespace

// Without a [widescreen] table the config is left untouched. The nested tables are optional too,
// and a missing one leaves its fields alone.
void read_widescreen(const TomlDocument& root, const std::string& path_text, GameConfig& cfg) {
    if (!root.contains("widescreen")) return;
    const TomlDocument& ws = table_at(root, "widescreen");
    // Aggregate initialisation follows member order, path then cfg. Both are references, so the
    // two arguments must outlive the reader, which they do within this call.
    Reader r{path_text, cfg};
    r.read_top(ws);
    if (has(ws, "cull")) r.read_cull(table_at(ws, "cull"));
    if (has(ws, "bg2d")) r.read_bg2d(table_at(ws, "bg2d"));
    // The backdrop and dome tables hold plain address lists with no rules between their keys, so
    // they are read here without the Reader.
    if (has(ws, "backdrop")) {
        const TomlDocument& b = table_at(ws, "backdrop");
        hex_list(b, "x_sites", "widescreen.backdrop.x_sites", cfg.ws_backdrop_x_sites);
        hex_list(b, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", cfg.ws_backdrop_unsquash_funcs);
    }
    if (has(ws, "dome")) hex_list(table_at(ws, "dome"), "call_sites", "widescreen.dome.call_sites", cfg.ws_dome_call_sites);
}

}  // namespace BrevianV4::detail
