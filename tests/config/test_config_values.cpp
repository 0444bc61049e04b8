// What the title-profile loader stores: defaults, header detection, the
// project root and path rules, and the accepted forms of every table.
#include "config_fixture.h"
#include "config_toml.h"

using namespace cfgtest;
using BrevianV4::GameConfig;
using BrevianV4::RuntimeConfig;
using U = std::vector<uint32_t>;

// ---- defaults ---------------------------------------------------------------

TEST(ConfigDefaults, RuntimeTablesOfAnEmptyDocument) {
    // The document here is built in memory, so no profile file is involved. The second argument is
    // the root that relative folders would be joined to; with no keys present it must leave no
    // trace in the result.
    const RuntimeConfig r = BrevianV4::parse_runtime_block(BrevianV4::TomlDocument(toml::table{}), "/p");
    // The has_ flags separate "key absent" from "key present with the default value". A profile
    // with debug_port = 0 stores the same 0 as this empty document, and only has_debug_port tells
    // the two apart. A new optional key with such a flag belongs in this list.
    EXPECT_FALSE(r.has_debug_port || r.has_window_title || r.has_controller || r.has_memcard_dir || r.has_disc_speed ||
                 r.has_instant_max_per_frame || r.has_turbo_loads || r.has_offer_turbo_loads ||
                 r.has_overlay_autocompile_cmd || r.has_overlay_autocompile_cmd_tcc || r.has_overlay_region_floor ||
                 r.has_zoravin_timing || r.has_default_mode || r.has_default_p1_device || r.has_default_p2_device ||
                 r.has_deadzone || r.has_multitap_port || r.has_multitap_analog || r.has_anti_deadzone);
    EXPECT_EQ(r.debug_port, 0);
    EXPECT_EQ(r.language, "en");
    EXPECT_TRUE(r.languages.empty());
    EXPECT_TRUE(r.window_title.empty() && r.controller.empty() && r.memcard_dir.empty() && r.disc_speed.empty());
    EXPECT_EQ(r.instant_max_per_frame, 0);
    EXPECT_TRUE(r.warm_cd_routes.empty());
    // switches: fast_boot, openbios, bios_hle, keep_intro, hle_scheduler, overlay_cache, capture_history
    EXPECT_EQ((std::vector<bool>{r.fast_boot, r.openbios, r.bios_hle, r.bios_hle_keep_intro, r.hle_scheduler,
                                 r.overlay_cache, r.overlay_capture_history}),
              (std::vector<bool>{false, true, true, false, true, false, false}));
    EXPECT_TRUE(r.overlay_capture_persist_dir.empty() && r.overlay_autocompile_cmd.empty() &&
                r.overlay_autocompile_cmd_tcc.empty() && r.overlay_backend.empty());
    EXPECT_FALSE(r.turbo_loads || r.offer_turbo_loads || r.turbo_audio_sink || r.idle_skip);
    EXPECT_EQ(r.overlay_region_floor, 0u);
    EXPECT_TRUE(r.overlay_native_block.empty());
    // An empty [zoravin_timing] table yields this same "stock" mode, so the mode alone does not
    // show whether the table was there. has_zoravin_timing, checked above, carries that
    // difference.
    EXPECT_EQ(r.zoravin_timing_mode, "stock");
    EXPECT_EQ(r.zoravin_timing_extra_early, 0);
    EXPECT_EQ(r.zoravin_timing_extra_late, 0);
    EXPECT_EQ(r.video_supersampling, 1);
    EXPECT_EQ(r.video_window_width, 0);
    EXPECT_TRUE(r.video_antialiasing);
    EXPECT_EQ(r.video_texture_filter, 0);
    EXPECT_EQ(r.video_fmv_filter, 0);
    // The numbered settings are stored as codes, not words. StoredValues and SmallCases give the
    // pairs: renderer "vulkan" stores 2 against the 1 here, and vsync stores 1 for "vsync", 0 for
    // "immediate" and -1 for "adaptive".
    EXPECT_EQ(r.video_renderer, 1);
    EXPECT_FALSE(r.video_geometry_correction || r.video_perspective_texturing || r.video_pgxp_cpu_mode ||
                 r.video_offer_vulkan || r.video_frame_interpolation || r.video_scanlines || r.video_auto_skip_fmv ||
                 r.video_fmv_skip_no_xa || r.audio_spu_hq);
    EXPECT_DOUBLE_EQ(r.video_pgxp_tolerance, 0.5);
    EXPECT_TRUE(r.video_low_latency_input && r.video_offer_frame_interpolation && r.video_offer_skip_fmv);
    EXPECT_EQ(r.video_vsync, 1);
    EXPECT_EQ(r.video_frame_interpolation_fps, 0);
    EXPECT_EQ(r.video_screen_kind, 0);
    EXPECT_DOUBLE_EQ(r.video_scanline_strength, 0.5);
    EXPECT_EQ(r.video_fmv_skip_total_table, 0u);
    EXPECT_EQ(r.video_fmv_skip_movie_id, 0u);
    EXPECT_EQ(r.video_fmv_skip_end_total, 0);
    EXPECT_EQ(r.video_fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(r.video_aspect_num, 4);
    EXPECT_EQ(r.video_aspect_den, 3);
    EXPECT_EQ(r.audio_buffer_ms, 180);
    // Analog is code 1 and digital is code 2, so 0 is not a mode. Both ports start as analog when
    // [controller] is absent.
    EXPECT_EQ(r.default_p1_mode, BrevianV4::PAD_MODE_ANALOG);
    EXPECT_EQ(r.default_p2_mode, BrevianV4::PAD_MODE_ANALOG);
    EXPECT_TRUE(r.default_p1_device.empty() && r.default_p2_device.empty());
    EXPECT_FALSE(r.controller_lock_mode || r.controller_lock_device || r.legacy_pad_config);
    EXPECT_EQ(r.deadzone, 0);
    EXPECT_EQ(r.multitap_port, 1);
    EXPECT_TRUE(r.multitap_analog);
    EXPECT_EQ(r.anti_deadzone, 0);
}

// Pins what a profile gets when it holds little more than the required keys. Other tests append
// tables to the same kBase text, so a default changed here can also shift their results.
TEST(ConfigDefaults, MinimalProfile) {
    Scratch s;
    const GameConfig c = load_ok(s, kBase);
    // No marker lies in the scratch folder, so the root falls back to the folder that holds the
    // profile. That is why the relative paths below resolve against s.dir().
    const fs::path root = s.dir();
    EXPECT_EQ(c.config_path, root / "game.toml");
    EXPECT_EQ(c.project_root, root);
    EXPECT_EQ(c.name, "T");
    EXPECT_TRUE(c.id.empty() && c.region.empty());
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.exe_path, root / "MAIN.EXE");
    EXPECT_TRUE(c.discs.empty() && c.disc_serials.empty() && c.netplay_required_disc_fps.empty());
    EXPECT_FALSE(c.has_disc_crc || c.netplay_require_cue || c.has_netplay_required_leadout);
    EXPECT_EQ(c.netplay_required_tracks, 0);
    EXPECT_TRUE(c.disc_sha1.empty() && c.netplay_required_disc_fp.empty() && c.netplay_local_viewport.empty() &&
                c.netplay_local_viewport_aspect.empty());
    // [recompiler] with only seeds
    EXPECT_EQ(c.seeds_path, root / "seeds.txt");
    EXPECT_TRUE(c.bios_thunks_path.empty() && c.bios_config_path.empty());
    EXPECT_EQ(c.out_dir, root / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    // The stem is derived from the executable's name by dropping its .EXE suffix. An explicit
    // out_stem key would replace it without that treatment.
    EXPECT_EQ(c.out_stem, "MAIN");
    EXPECT_TRUE(c.recompiler_patches.empty());
    // Empty means that no level was requested. It is not itself a level, so code that reads the
    // field has to handle the empty string separately.
    EXPECT_TRUE(c.opt_level.empty()) << "the build type's level";
    EXPECT_FALSE(c.vulkan_offered || c.load_charge_batch || c.vsync_event_horizon_any);
    EXPECT_TRUE(c.data_shard_funcs.empty() && c.mod_function_entry_funcs.empty() && c.hot_funcs.empty() &&
                c.load_charge_batch_funcs.empty() && c.vsync_event_horizon_sites.empty() &&
                c.vsync_event_horizon_extra_sites.empty());
    // A bitwise OR is 0 only when each operand is 0, so one comparison covers all five addresses.
    // The price is that a failure shows the merged bits and not which field was set.
    EXPECT_EQ(c.vsync_query_func | c.vsync_counter_addr | c.vsync_gpustat_ptr_addr | c.vsync_timer1_ptr_addr |
                  c.vsync_timer1_cache_addr,
              0u);
    // widescreen: on by default, everything else off or empty
    EXPECT_TRUE(c.ws_native_wide && c.ws_offered);
    // These defaults apply only while the key is absent. A list given in the profile replaces them
    // completely, and an empty list leaves none, as AcceptedSites shows.
    EXPECT_EQ(c.ws_cull_w_imms, (U{320, 321}));
    EXPECT_EQ(c.ws_cull_h_imms, (U{224, 241}));
    EXPECT_EQ(c.ws_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.ws_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(c.ws_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(c.ws_bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(c.ws_bg2d_ring_cols, 64u);
    EXPECT_EQ(c.ws_bg2d_layer_count, 3u);
    EXPECT_EQ(c.ws_bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(c.ws_bg2d_packet_cap, 1000u);
    // The same OR trick as for the vsync addresses: one nonzero site, function or packet bound
    // makes the whole expression nonzero.
    EXPECT_EQ(c.ws_bg2d_count_site | c.ws_bg2d_startcol_site | c.ws_bg2d_startx_site | c.ws_bg2d_stream_left_site |
                  c.ws_bg2d_stream_right_site | c.ws_bg2d_bufbase_site | c.ws_bg2d_cap_site | c.ws_bg2d_init_func |
                  c.ws_sprite_anchor_addr | c.ws_gameplay_state_addr | c.ws_nw_left_hud_packet_lo |
                  c.ws_nw_left_hud_packet_hi,
              0u);
    EXPECT_FALSE(c.ws_hud_sprt_squash || c.ws_auto_ui_squash || c.ws_auto_screen_x_cull || c.ws_auto_backdrop_preload ||
                 c.ws_full_2d || c.ws_gte_game_mode || c.ws_precise_nclip || c.ws_nw_hud_corners || c.ws_nw_backdrop ||
                 c.ws_clear_reveal || c.ws_nw_flat_backdrop || c.ws_nw_phase_backdrop || c.ws_nw_textured_edges ||
                 c.ws_nw_full_mirror || c.ws_adaptive_view || c.ws_ultrawide_offered);
    EXPECT_EQ(c.ws_cull_guard_pixels + c.ws_cull_activation_guard_pixels + c.ws_nw_textured_edge_scale, 0);
    // The loop takes pointers so that the vectors are inspected in place; an initializer list of
    // the vectors themselves would copy each one.
    for (const U* l : {&c.ws_sprite_tag_funcs, &c.ws_cull_bias_sites, &c.ws_cull_branch_keep_sites,
                       &c.ws_backdrop_x_sites, &c.ws_backdrop_unsquash_funcs, &c.ws_dome_call_sites,
                       &c.ws_gameplay_state_values})
        EXPECT_TRUE(l->empty());
    EXPECT_TRUE(c.ws_cull_keep_sites.empty() && c.ws_cull_angle_sites.empty() && c.ws_signed_x_bound_sites.empty() &&
                c.ws_aspect_cone.sites.empty());
    EXPECT_EQ(c.ws_aspect_cone.forward_addr | c.ws_aspect_cone.queue_capacities[0] | c.ws_aspect_cone.queue_reserve, 0u);
    EXPECT_EQ(c.runtime.language, "en");
}

// ---- [game]: header detection -------------------------------------------

namespace {
// Returns kBase without the lines that assign the named keys, so a test can see where the loader
// finds a value the profile no longer gives. The walk needs kBase to end in a newline: on an
// unterminated last line find returns npos, end + 1 wraps to 0, and the loop starts again from the
// top.
std::string game_without(std::initializer_list<const char*> dropped) {
    std::string out;
    std::string t = kBase;
    size_t pos = 0;
    while (pos < t.size()) {
        const size_t end = t.find('\n', pos);
        // The newline is kept as part of the line, hence the + 1, so the kept lines can be joined
        // again without a separator.
        const std::string line = t.substr(pos, end - pos + 1);
        bool drop = false;
        // rfind with position 0 can match only at the start of the line. Adding " = " to the key
        // keeps a key that is merely the beginning of a longer one from matching, and it means
        // that kBase must be written with exactly one space on each side of the sign.
        for (const char* d : dropped) drop |= line.rfind(std::string(d) + " = ", 0) == 0;
        if (!drop) out += line;
        pos = end + 1;
    }
    return out;
}
}  // namespace

// Checks the order of precedence for each address: the profile's key first, then the executable's
// header. The two sources hold different load and entry addresses, so the number that comes out
// shows which source was used.
TEST(ConfigGame, AddressesFromTheExecutableHeader) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> dropped;
        // The inputs given to make_exe. Text sizes come out rounded up to a multiple of 0x1000:
        // 0x1000 stays as it is, 0x1001 becomes 0x2000 and 0x2345 becomes 0x3000.
        uint32_t file_size, header_stack;
        // The expected results. In the row "entry from the header" only entry_pc is dropped, so
        // entry becomes 0x80020100 while load stays at the profile's 0x80010000. A header stack of
        // 0 counts as not given and yields 0x801FFFF0.
        uint32_t load, entry, text, stack;
    };
    // The profile says 0x80010000 / 0x80010000 / 0x1000 / 0x801FFFF0; the
    // header says load 0x80020000, pc 0x80020100, stack 0x801FFF00 (or 0).
    const Case cases[] = {
        {"size 0x1000 stays", {"text_size"}, 0x1000, 0x801FFF00, 0x80010000, 0x80010000, 0x1000, 0x801FFFF0},
        {"size 0x1001 rounds up", {"text_size"}, 0x1001, 0x801FFF00, 0x80010000, 0x80010000, 0x2000, 0x801FFFF0},
        {"every address from the header",
         {"load_address", "entry_pc", "text_size", "stack_base"},
         0x2345,
         0x801FFF00,
         0x80020000,
         0x80020100,
         0x3000,
         0x801FFF00},
        {"header stack base 0", {"stack_base"}, 0x1000, 0, 0x80010000, 0x80010000, 0x1000, 0x801FFFF0},
        {"entry from the header", {"entry_pc"}, 0x1000, 0, 0x80010000, 0x80020100, 0x1000, 0x801FFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the executable of one case from supplying header values
        // to the next.
        Scratch s;
        // The executable has to be on disk before load_ok runs, because the header is read while
        // the profile is being loaded.
        write_bytes(s.dir() / "MAIN.EXE", make_exe(0x80020000, 0x80020100, c.file_size, c.header_stack));
        const GameConfig g = load_ok(s, game_without(c.dropped));
        EXPECT_EQ(g.load_address, c.load);
        EXPECT_EQ(g.entry_pc, c.entry);
        EXPECT_EQ(g.text_size, c.text);
        EXPECT_EQ(g.stack_base, c.stack);
    }
}

// Without a header, text_size and load_address become mandatory, since nothing else can supply
// them. entry_pc and stack_base still have fallbacks, so a profile may leave those two out.
TEST(ConfigGame, WithoutAUsableHeader) {
    // Missing and invalid executables alike leave the header defaults unavailable.
    for (const char* kind : {"missing", "bad magic", "header only"}) {
        SCOPED_TRACE(kind);
        Scratch s;
        // The image starts out valid and carries addresses that differ from the profile's. If a
        // damaged file were still read, entry_pc below would be 0x80020100 and not 0x80010000.
        std::vector<uint8_t> exe = make_exe(0x80020000, 0x80020100, 0x1000, 0x801FFF00);
        if (std::string(kind) == "bad magic") exe[0] = 'X';
        // Cutting the file at 2048 bytes keeps the header but leaves no program text behind it.
        // The loader treats that like a bad header, even though the address fields are still
        // present.
        if (std::string(kind) == "header only") exe.resize(2048);
        if (std::string(kind) != "missing") write_bytes(s.dir() / "MAIN.EXE", exe);

        // load_message returns the text of the refusal, or an empty string when the profile loads.
        // Comparing the whole text also pins the key and table named in it.
        EXPECT_EQ(load_message(s, game_without({"text_size"})),
                  "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
        EXPECT_EQ(load_message(s, game_without({"load_address"})),
                  "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
        const GameConfig a = load_ok(s, game_without({"entry_pc"}));
        EXPECT_EQ(a.entry_pc, 0x80010000u) << "falls back to load_address";
        const GameConfig b = load_ok(s, game_without({"stack_base"}));
        EXPECT_EQ(b.stack_base, 0x801FFFF0u);
    }
}

TEST(ConfigGame, TableChoiceAndValues) {
    Scratch s;
    // A [program] table can stand in for [game], and rom can stand in for exe. No executable is
    // needed here, because load_address and text_size are both given and the other two addresses
    // have fallbacks.
    const std::string program = "[program]\nname = \"P\"\nrom = \"p.bin\"\nload_address = \"0x80010000\"\n"
                                "text_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n";
    EXPECT_EQ(load_ok(s, program).name, "P");
    // With both, [program] is ignored.
    const GameConfig both = load_ok(s, "[program]\nname = 5\n" + std::string(kBase));
    EXPECT_EQ(both.name, "T");

    // One profile that sets the optional keys of [game] and [netplay], in mixed spellings. The
    // addresses go through the lenient hexadecimal rules: no prefix, an upper-case 0X, and leading
    // blank, plus sign and trailing text around 0x2000.
    const GameConfig g = load_ok(s,
        "[game]\nname = \"T\"\nid = \"SLUS-00001\"\nregion = \"NTSC-U\"\nplayers = 2\nexe = \"a.exe\"\nrom = \"b.bin\"\n"
        "load_address = \"80010000\"\nentry_pc = \"0X80010010\"\ntext_size = \" +0x2000 trailing\"\nstack_base = \"0x0\"\n"
        "discs = [\"d1.cue\", \"/abs/d2.cue\"]\ndisc = \"ignored.cue\"\ndisc_serials = [\"SLUS_000.01\", \"\"]\n"
        "disc_crc = \"0xDEADBEEF\"\ndisc_sha1 = \"ABCdef\"\n"
        "[netplay]\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = 4294967295\n"
        "required_disc_fp = \"AA\"\nrequired_disc_fps = [\"BB\", \"cC\"]\nlocal_viewport = \"Vertical_Split\"\n"
        "local_viewport_aspect = \"ADAPTIVE\"\n[recompiler]\nseeds = \"s\"\n");
    EXPECT_EQ(g.id, "SLUS-00001");
    EXPECT_EQ(g.region, "NTSC-U");
    EXPECT_EQ(g.players, 2);
    EXPECT_EQ(g.exe_path, s.dir() / "a.exe") << "exe wins over rom";
    EXPECT_EQ(g.out_stem, "a");
    EXPECT_EQ(g.load_address, 0x80010000u);
    EXPECT_EQ(g.entry_pc, 0x80010010u);
    EXPECT_EQ(g.text_size, 0x2000u);
    // A zero written in the profile is kept, whereas a zero in the executable header is replaced
    // by 0x801FFFF0. The profile's author can therefore ask for 0, but a header cannot.
    EXPECT_EQ(g.stack_base, 0u);
    // Relative entries are joined to the project root and absolute ones are kept. The single disc
    // key has no effect once discs is present.
    EXPECT_EQ(g.discs, (std::vector<fs::path>{s.dir() / "d1.cue", "/abs/d2.cue"}));
    // Serials are stored exactly as written, and the empty one keeps its place, so positions in
    // this list still correspond to positions in the profile.
    EXPECT_EQ(g.disc_serials, (std::vector<std::string>{"SLUS_000.01", ""}));
    EXPECT_TRUE(g.has_disc_crc);
    EXPECT_EQ(g.disc_crc, 0xDEADBEEFu);
    // Checksums, fingerprints and the viewport words are folded to lower case on loading, so later
    // comparisons can use plain string equality.
    EXPECT_EQ(g.disc_sha1, "abcdef");
    EXPECT_TRUE(g.netplay_require_cue);
    EXPECT_EQ(g.netplay_required_tracks, 3);
    EXPECT_TRUE(g.has_netplay_required_leadout);
    EXPECT_EQ(g.netplay_required_leadout_lba, 4294967295u) << "the largest value";
    EXPECT_EQ(g.netplay_required_disc_fp, "aa");
    EXPECT_EQ(g.netplay_required_disc_fps, (std::vector<std::string>{"bb", "cc"}));
    EXPECT_EQ(g.netplay_local_viewport, "vertical_split");
    EXPECT_EQ(g.netplay_local_viewport_aspect, "adaptive");
}

// Covers the choice between disc and discs. The presence of the array decides, not its contents,
// so an empty array means "no discs" and does not fall back to disc.
TEST(ConfigGame, DiscLists) {
    Scratch s;
    auto discs = [&](const std::string& lines) {
        std::string t = kBase;
        // The first blank line in kBase ends the [game] table, so inserting there puts the keys
        // into [game]. Appended to the end of the text they would land in [recompiler], the last
        // table.
        t.insert(t.find("\n\n"), "\n" + lines);
        return load_ok(s, t).discs;
    };
    EXPECT_EQ(discs("disc = \"one.cue\""), (std::vector<fs::path>{s.dir() / "one.cue"}));
    EXPECT_EQ(discs("discs = []\ndisc = \"one.cue\""), std::vector<fs::path>{}) << "an empty discs array wins";
    EXPECT_EQ(discs("disc = \"/elsewhere/x.chd\""), (std::vector<fs::path>{"/elsewhere/x.chd"}));
    Scratch t;
    // Block 0 is a legitimate lead-out value, so the number alone cannot express "not set". The
    // flag has to come from the key being present.
    const GameConfig g = load_ok(t, std::string(kBase) + "[netplay]\nrequired_leadout_lba = 0\n");
    EXPECT_TRUE(g.has_netplay_required_leadout);
}

// ---- hexadecimal words, output stems ------------------------------------

TEST(ConfigHex, ThirtyTwoBitUnsignedLongRules) {
    // Parsing stops at the first character that is not a digit, so "0x" and "0xg" give the 0
    // before the x. A minus sign wraps modulo 2^32: -0x10 becomes 0xFFFFFFF0. The value decides
    // about overflow and not the number of digits, so twenty characters that amount to 1 are
    // accepted.
    const std::pair<const char*, uint32_t> ok[] = {
        {"80010000", 0x80010000}, {"0x80010000", 0x80010000}, {"0X80010000", 0x80010000},
        {"0x80010000zz", 0x80010000}, {"  \t0x10", 0x10}, {"+0x10", 0x10},
        {"-1", 0xFFFFFFFF}, {"-0x10", 0xFFFFFFF0}, {"0xFFFFFFFF", 0xFFFFFFFF},
        {"0x", 0}, {"0xg", 0}, {"00000000000000000001", 1},
    };
    for (const auto& [text, value] : ok) EXPECT_EQ(BrevianV4::parse_hex(text, "f"), value) << text;
    // At least one digit must follow the optional blanks and sign. The limit is applied to the
    // magnitude before the sign: -0x100000000 would wrap to 0, yet it is refused just like its
    // positive form.
    const std::pair<const char*, const char*> bad[] = {
        {"", "no hexadecimal digits"}, {"zz", "no hexadecimal digits"}, {"  ", "no hexadecimal digits"},
        {"-", "no hexadecimal digits"}, {"x10", "no hexadecimal digits"},
        {"0x100000000", "value above 0xFFFFFFFF"}, {"-0x100000000", "value above 0xFFFFFFFF"},
        {"123456789abcdef0123", "value above 0xFFFFFFFF"},
    };
    for (const auto& [text, why] : bad) {
        try {
            // The result is not needed, because a correct call throws. The failure on the next
            // line is reached only if the text was accepted.
            BrevianV4::parse_hex(text, "game.load_address");
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::runtime_error& e) {
            // The message has to carry the field name given by the caller, the text as written and
            // the reason, so that a user can find the faulty key in a long profile.
            EXPECT_EQ(std::string(e.what()), fmt::format("config field 'game.load_address': expected hex string, got "
                                                         "'{}' ({})",
                                                         text, why));
        }
    }
}

TEST(ConfigOutStem, SuffixRules) {
    // Only a final .exe or .bin is removed, in any letter case and only once: "x.exe.bin" becomes
    // "x.exe". Other endings stay, so "MAIN_123.45" keeps its ".45". A name that is nothing but
    // the suffix gives an empty stem.
    const std::pair<const char*, const char*> cases[] = {
        {"MAIN_123.45", "MAIN_123.45"}, {"game.BIN", "game"}, {"Main.Exe", "Main"}, {".bin", ""},
        {"ab", "ab"}, {"x.exe.bin", "x.exe"}, {"x.iso", "x.iso"}, {"bin", "bin"}, {"a.eXe", "a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(BrevianV4::derive_out_stem(in), out) << in;

    // The stem comes from the file name as written, not from the absolute path.
    Scratch s;
    std::string t = kBase;
    // The 8 is the length of "MAIN.EXE". The folder part must not reach the stem, and the odd
    // capitals show that the spelling of the name survives.
    t.replace(t.find("MAIN.EXE"), 8, "build/Main.Exe");
    EXPECT_EQ(load_ok(s, t).out_stem, "Main");
    // A stem that is given explicitly is taken as it is, so even an .EXE ending remains.
    EXPECT_EQ(load_ok(s, std::string(kBase) + "out_stem = \"Custom.EXE\"\n").out_stem, "Custom.EXE");
}

// ---- project root and paths ---------------------------------------------

TEST(ConfigProjectRoot, NearestMarkedFolderWithinEightFolders) {
    Scratch s;
    // Builds m/d0/d1/.../d7 with the profile at the bottom, which gives enough depth to place
    // markers on both sides of the search limit without leaving the scratch folder.
    fs::path deep = s.dir() / "m";
    for (int i = 0; i < 8; i++) deep /= fmt::format("d{}", i);
    fs::create_directories(deep);
    const fs::path profile = deep / "game.toml";
    s.write(fs::relative(profile, s.dir()), kBase);

    // deep's ancestors: [0] = d6 ... [6] = d0, [7] = m.
    std::vector<fs::path> up;
    for (fs::path p = deep.parent_path(); up.size() < 8; p = p.parent_path()) up.push_back(p);
    // Seven levels up is the last folder examined; eight is too far.
    s.write(fs::relative(up[6] / BrevianV4::kProjectMarker, s.dir()), "");
    EXPECT_EQ(BrevianV4::find_project_root(profile), up[6]);
    // The marker at d0 has to go before the one at m is tried; otherwise the search would still
    // stop at d0 and the limit would not be exercised.
    fs::remove(up[6] / BrevianV4::kProjectMarker);
    s.write(fs::relative(up[7] / BrevianV4::kProjectMarker, s.dir()), "");
    // The profile's folder and seven ancestors make the eight folders, so the marker in m, the
    // eighth ancestor, is not seen and the fallback applies.
    EXPECT_EQ(BrevianV4::find_project_root(profile), deep);

    // The nearest marker wins; a marker folder counts like a file.
    fs::create_directory(up[1] / BrevianV4::kProjectMarker);
    EXPECT_EQ(BrevianV4::find_project_root(profile), up[1]);
    s.write(fs::relative(deep / BrevianV4::kProjectMarker, s.dir()), "");
    // The marker in up[1] is still in place, so this result cannot be the fallback. It shows that
    // the profile's own folder is examined first.
    EXPECT_EQ(BrevianV4::find_project_root(profile), deep);
}

// An installed product below an unrelated checkout or build tree keeps its
// files to itself: other projects' markers do not make a project root.
TEST(ConfigProjectRoot, ForeignMarkersAreIgnored) {
    Scratch s;
    fs::create_directories(s.dir() / ".git");
    s.write(".gitignore", "*\n");
    s.write("CMakeLists.txt", "project(x)\n");
    // out_dir follows kBase directly and so belongs to [recompiler]; memcard_dir needs its own
    // [runtime] header. Both are relative, so they reveal which root was chosen.
    const fs::path profile = s.write("apps/Game/game.toml", std::string(kBase) + "out_dir = \"gen\"\n[runtime]\nmemcard_dir = \"cards\"\n");
    EXPECT_EQ(BrevianV4::find_project_root(profile), s.dir() / "apps/Game");
    const GameConfig g = BrevianV4::load_game_config(profile);
    EXPECT_EQ(g.out_dir, s.dir() / "apps/Game/gen");
    EXPECT_EQ(g.runtime.memcard_dir, s.dir() / "apps/Game/cards");
}

// The profile sits one level below the marker, so joining a path to the profile's folder would
// give config/..., and joining it to the root does not. Each comparison below depends on that
// difference.
TEST(ConfigProjectRoot, RelativePathsComeFromTheRoot) {
    Scratch s;
    s.write(BrevianV4::kProjectMarker, "");
    const fs::path profile = s.write(
        "config/game.toml",
        "[game]\nname = \"T\"\nexe = \"bin/MAIN.EXE\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n"
        "discs = [\"discs/a.cue\"]\n[recompiler]\nseeds = \"seeds.txt\"\nbios_thunks = \"/abs/thunks\"\n"
        "bios_config = \"bios/cfg.toml\"\nout_dir = \"out\"\n[runtime]\nmemcard_dir = \"cards\"\n");
    // load_game_config is called directly because load_ok places its profile at the top of the
    // scratch folder, and this test needs it in config/.
    const GameConfig g = BrevianV4::load_game_config(profile);
    EXPECT_EQ(g.project_root, s.dir());
    EXPECT_EQ(g.exe_path, s.dir() / "bin/MAIN.EXE");
    EXPECT_EQ(g.discs.at(0), s.dir() / "discs/a.cue");
    EXPECT_EQ(g.seeds_path, s.dir() / "seeds.txt");
    // An absolute path is accepted for this input file. The folder keys checked in
    // ProfileFoldersStayInsideTheProject are stricter and refuse absolute values.
    EXPECT_EQ(g.bios_thunks_path, fs::path("/abs/thunks"));
    EXPECT_EQ(g.bios_config_path, s.dir() / "bios/cfg.toml");
    EXPECT_EQ(g.out_dir, s.dir() / "out");
    EXPECT_EQ(g.runtime.memcard_dir, s.dir() / "cards");
    EXPECT_TRUE(g.runtime.has_memcard_dir);
    // The header is looked for at the root-relative path too.
    write_bytes(s.dir() / "bin/MAIN.EXE", make_exe(0x80010000, 0x80010000, 0x1001, 0));
    std::ifstream in(profile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removes the text_size line by its exact spelling and length, so this literal must be kept in
    // step with the profile text above.
    text.erase(text.find("text_size"), std::string("text_size = \"0x1000\"\n").size());
    s.write("config/game.toml", text);
    EXPECT_EQ(BrevianV4::load_game_config(profile).text_size, 0x2000u);
}

// Every folder a title profile names stays inside the project root: an
// absolute value, a ".." component or a link that leads out is refused with
// the key's name; relative folders, links that stay inside and trailing
// separators are taken.
TEST(ConfigProjectRoot, ProfileFoldersStayInsideTheProject) {
    struct Key {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one places the value in the table where its key belongs.
        std::string (*line)(const std::string& value);  // the profile text after kBase
    };
    // The values are put in single quotes, which in TOML mark literal strings. With double quotes
    // the backslashes in \server\cards would be read as escapes.
    const Key keys[] = {
        {"runtime.memcard_dir", [](const std::string& v) { return "[runtime]\nmemcard_dir = '" + v + "'\n"; }},
        {"recompiler.out_dir", [](const std::string& v) { return "out_dir = '" + v + "'\n"; }},
        {"runtime.overlay_capture_persist_dir",
         [](const std::string& v) { return "[runtime]\noverlay_capture_persist_dir = '" + v + "'\n"; }},
    };
    struct Case {
        const char* value;
        const char* refusal;  // after the key's name; null: taken, as <root>/want
        const char* want;
    };
    // Rooted and drive-style values are refused by their form, even where the platform would take
    // a backslash or "C:" as part of an ordinary name. "a/../../cards" climbs one level more than
    // it descends and so leaves the root. "a/..b" passes, because a name that merely begins with
    // two dots is not a parent reference.
    const Case cases[] = {
        {"/", " must be project-relative", nullptr},
        {"/tmp/cards", " must be project-relative", nullptr},
        {"\\server\\cards", " must be project-relative", nullptr},
        {"C:cards", " must be project-relative", nullptr},
        {"..", " must stay inside the project", nullptr},
        {"../cards", " must stay inside the project", nullptr},
        {"a/../../cards", " must stay inside the project", nullptr},
        {"out", " must stay inside the project (it leads out through a link)", nullptr},
        {"out/sub", " must stay inside the project (it leads out through a link)", nullptr},
        {"up/cards", " must stay inside the project (it leads out through a link)", nullptr},
        {"loop", " cannot be resolved: Too many levels of symbolic links", nullptr},
        {"cards", nullptr, "cards"},
        {"cards/", nullptr, "cards"},
        {"./a/b", nullptr, "a/b"},
        {"in", nullptr, "in"},  // a link to a folder inside
        {"a/..b", nullptr, "a/..b"},
    };
    for (const Key& k : keys)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k.name) + " = " + c.value);
            // Each pairing of key and value gets its own folder tree, so links and folders from
            // one case cannot influence another.
            Scratch s;
            // The project is placed one level below the scratch folder, which leaves room beside
            // it for targets that are outside the project but still removed with the scratch
            // folder.
            const fs::path root = s.dir() / "game";
            fs::create_directories(root / "inside");
            fs::create_directories(s.dir() / "elsewhere");
            fs::create_symlink(s.dir() / "elsewhere", root / "out");
            // A relative link resolves against the folder that contains it, so up leads to the
            // parent of the root. "up/cards" contains no ".." in its text and can be caught only
            // by following the link.
            fs::create_symlink("..", root / "up");
            fs::create_symlink("inside", root / "in");
            // A link that names itself can never be resolved. It must end in an error message of
            // its own and not be counted as either inside or outside.
            fs::create_symlink("loop", root / "loop");
            // Pins the root to game/, so the checks do not depend on the fallback to the profile's
            // folder.
            s.write("game/" + std::string(BrevianV4::kProjectMarker), "");
            const fs::path profile = s.write("game/game.toml", std::string(kBase) + k.line(c.value));
            std::string got;
            // Declared outside the try block so that the loaded values can still be compared after
            // it.
            GameConfig g;
            try {
                g = BrevianV4::load_game_config(profile);
            } catch (const std::runtime_error& e) {
                got = e.what();
            }
            if (c.refusal) {
                EXPECT_EQ(got, std::string(k.name) + c.refusal);
                continue;
            }
            EXPECT_EQ(got, "");
            // Accepted folders are joined to the root with "./" and a trailing separator removed.
            // A link that stays inside keeps its own name: "in" is stored as root/in, not
            // root/inside. The folder need not exist, as "cards" shows.
            if (std::string(k.name) == "runtime.memcard_dir") EXPECT_EQ(g.runtime.memcard_dir, root / c.want);
            if (std::string(k.name) == "recompiler.out_dir") EXPECT_EQ(g.out_dir, root / c.want);
        }
}

// ---- [recompiler], patches, code-generation lists -----------------------

TEST(ConfigRecompiler, PatchesAndLists) {
    Scratch s;
    // The strict, discovery and list keys continue kBase's [recompiler] table, so they must come
    // before the first [[recompiler.patch]] header. After it they would belong to that patch.
    const GameConfig g = load_ok(s, std::string(kBase) +
        "strict = false\ndiscovery = \"reachable\"\nopt_level = \"-O1\"\n"
        "mod_function_entry_funcs = [\"0x80030000\", \"0x80020000\", \"0x80030000\"]\n"
        "hot_funcs = [\"0x80040000\", \"0x80041000\"]\nload_charge_batch = true\n"
        "[[recompiler.patch]]\nid = \"Fix\"\naddress = \"0x80010000\"\nexpected = \"0x24020001\"\nreplacement = \"0x24020001\"\n"
        "[[recompiler.patch]]\nid = \"fix\"\naddress = \"0x00010004\"\nexpected = \"0x0\"\nreplacement = \"0x1\"\nnote = \"n\"\n"
        "[[recompiler.patch]]\nid = \"k1\"\naddress = \"0xA0010008\"\nexpected = \"0x0\"\nreplacement = \"0x2\"\n"
        "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = [\"0x80050000\"]\n");
    EXPECT_FALSE(g.strict);
    EXPECT_EQ(g.discovery, "reachable");
    EXPECT_EQ(g.opt_level, "O1") << "a leading '-' is dropped";
    // An ASSERT is used because the lines below index into the vector and would read past its end
    // if a patch had been dropped.
    ASSERT_EQ(g.recompiler_patches.size(), 3u) << "case-sensitive ids; sites 4 apart in any segments";
    EXPECT_EQ(g.recompiler_patches[1].id, "fix");
    EXPECT_EQ(g.recompiler_patches[1].address, 0x00010004u) << "stored as written";
    EXPECT_EQ(g.recompiler_patches[1].note, "n");
    EXPECT_EQ(g.recompiler_patches[2].address, 0xA0010008u);
    EXPECT_EQ(g.mod_function_entry_funcs, (U{0x80030000, 0x80020000, 0x80030000})) << "file order, duplicates kept";
    // With load_charge_batch on and no list of its own, the batch takes over the hot functions.
    EXPECT_EQ(g.load_charge_batch_funcs, g.hot_funcs);
    // One key in the profile feeds two fields, one on the title's configuration and one on its
    // runtime block. Both have to be set together.
    EXPECT_TRUE(g.vulkan_offered);
    EXPECT_TRUE(g.runtime.video_offer_vulkan);
    EXPECT_EQ(g.data_shard_funcs, (U{0x80050000}));

    // Without load_charge_batch the list stays empty; an own list is kept.
    EXPECT_TRUE(load_ok(s, std::string(kBase) + "hot_funcs = [\"0x1\"]\n").load_charge_batch_funcs.empty());
    EXPECT_EQ(load_ok(s, std::string(kBase) + "hot_funcs = [\"0x1\"]\nload_charge_batch = true\n"
                                              "load_charge_batch_funcs = [\"0x2\"]\n").load_charge_batch_funcs,
              (U{2}));
    // An empty list counts here as no list, so the hot functions fill it. This differs from discs,
    // where an empty array is taken at its word.
    EXPECT_EQ(load_ok(s, std::string(kBase) + "hot_funcs = [\"0x1\"]\nload_charge_batch = true\n"
                                              "load_charge_batch_funcs = []\n").load_charge_batch_funcs,
              (U{1}));
}

TEST(ConfigRecompiler, VsyncQuery) {
    Scratch s;
    // The five addresses are kept in one string so that the table can be loaded with all of them
    // or with none.
    const std::string five = "[load_accel.vsync_query]\nfunc = \"0x80020000\"\ncounter_addr = \"0x80020004\"\n"
                             "gpustat_ptr_addr = \"0x80020008\"\ntimer1_ptr_addr = \"0x8002000C\"\n"
                             "timer1_cache_addr = \"0x80020010\"\n";
    const GameConfig g = load_ok(s, std::string(kBase) + five +
                                        "event_horizon_sites = [\"0x80030000\", \"0x80030010\"]\n"
                                        "event_horizon_extra_sites = [\"0x80040000\"]\nevent_horizon_any = true\n");
    // Both sides are packed into vectors so that a single comparison checks the five fields in
    // order; two swapped addresses would show up as well.
    EXPECT_EQ((U{g.vsync_query_func, g.vsync_counter_addr, g.vsync_gpustat_ptr_addr, g.vsync_timer1_ptr_addr,
                 g.vsync_timer1_cache_addr}),
              (U{0x80020000, 0x80020004, 0x80020008, 0x8002000C, 0x80020010}));
    EXPECT_EQ(g.vsync_event_horizon_sites, (U{0x80030000, 0x80030010}));
    EXPECT_EQ(g.vsync_event_horizon_extra_sites, (U{0x80040000}));
    EXPECT_TRUE(g.vsync_event_horizon_any);
    // With none of the five, the rest of the table is not read at all.
    const GameConfig n = load_ok(s, std::string(kBase) + "[load_accel.vsync_query]\nevent_horizon_any = true\n"
                                                         "event_horizon_sites = [\"not hex\"]\n");
    EXPECT_FALSE(n.vsync_event_horizon_any);
    EXPECT_TRUE(n.vsync_event_horizon_sites.empty());
}

// ---- widescreen: accepted instruction forms and stored values -------------

TEST(ConfigWidescreen, AcceptedSites) {
    Scratch s;
    // The expected words are real MIPS encodings, because the loader checks the kind of
    // instruction at each site. For example, 0x24020140 is ADDIU $2, $0 with the immediate 0x140,
    // which is 320. In TOML a key belongs to the header above it, so each table's keys must stay
    // together.
    const GameConfig g = load_ok(s, std::string(kBase) +
        "[widescreen]\nsprite_tag_funcs = [\"0x80060000\"]\nsprite_anchor_addr = \"0x80070000\"\n"
        "gameplay_state_addr = \"0x80090000\"\ngameplay_state_values = [\"1\", \"2\", \"1\"]\nnative_wide = false\n"
        "nw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x14\"\nnw_textured_edge_scale = 400\n"
        "offer = false\noffer_ultrawide = true\nadaptive_view = true\n"
        // LUI $2, 0x8001; ADDIU $2, $0, 320; ADDIU $2, $0, -320; ORI $3, $0, 1
        "[[widescreen.signed_x_bound]]\naddress = \"0x80040000\"\nexpected = \"0x3C028001\"\n"
        "[[widescreen.signed_x_bound]]\naddress = \"0x80040004\"\nexpected = \"0x24020140\"\n"
        "[[widescreen.signed_x_bound]]\naddress = \"0x80040008\"\nexpected = \"0x2402FEC0\"\n"
        "[[widescreen.signed_x_bound]]\naddress = \"0x8004000E\"\nexpected = \"0x34030001\"\n"
        "[widescreen.cull]\nbias_sites = [\"0x1\", \"0x1\"]\nbranch_keep_sites = [\"0x2\"]\nguard_pixels = 256\n"
        "activation_guard_pixels = 0\nscreen_w_imms = [\"0x100\"]\nscreen_h_imms = []\nauto_screen_x = true\n"
        // SLTI, SLTIU, SLT, SLTU with arbitrary register fields
        "[[widescreen.cull.keep]]\naddress = \"0x80030000\"\nexpected = \"0x2BFF0064\"\nresult = 0\n"
        "[[widescreen.cull.keep]]\naddress = \"0x80030004\"\nexpected = \"0x2C620064\"\nresult = 1\n"
        "[[widescreen.cull.keep]]\naddress = \"0x80030008\"\nexpected = \"0x03FFF82A\"\nresult = 1\n"
        "[[widescreen.cull.keep]]\naddress = \"0x80030009\"\nexpected = \"0x0064102B\"\nresult = 0\n"
        // ADDIU $5, $0, 512; ADDI $31, $0, 1; ADDIU $0, $0, 1023
        "[[widescreen.cull.angle]]\naddress = \"0x80050000\"\nexpected = \"0x24050200\"\n"
        "[[widescreen.cull.angle]]\naddress = \"0xA0050004\"\nexpected = \"0x201F0001\"\n"
        "[[widescreen.cull.angle]]\naddress = \"0x00050008\"\nexpected = \"0x240003FF\"\n"
        "[widescreen.bg2d]\ncount_site = \"0x80070000\"\nlayer_stride_addr = \"0x80071000\"\nring_cols = 1\n"
        "packet_cap = 4294967295\ninit_func = \"0x80072000\"\n"
        "[widescreen.backdrop]\nx_sites = [\"0x3\"]\nunsquash_funcs = [\"0x4\"]\n[widescreen.dome]\ncall_sites = [\"0x5\"]\n");
    EXPECT_EQ(g.ws_sprite_tag_funcs, (U{0x80060000}));
    EXPECT_EQ(g.ws_gameplay_state_values, (U{1, 2, 1}));
    EXPECT_FALSE(g.ws_native_wide);
    EXPECT_FALSE(g.ws_offered);
    EXPECT_TRUE(g.ws_ultrawide_offered && g.ws_adaptive_view && g.ws_auto_screen_x_cull);
    EXPECT_EQ(g.ws_nw_textured_edge_scale, 400);
    ASSERT_EQ(g.ws_signed_x_bound_sites.size(), 4u);
    // The whole instruction word is kept, not the decoded bound. Its low half 0xFEC0 is -320 as a
    // signed 16-bit number.
    EXPECT_EQ(g.ws_signed_x_bound_sites[2].expected, 0x2402FEC0u);
    EXPECT_EQ(g.ws_cull_bias_sites, (U{1, 1}));
    EXPECT_EQ(g.ws_cull_branch_keep_sites, (U{2}));
    EXPECT_EQ(g.ws_cull_guard_pixels, 256);
    EXPECT_EQ(g.ws_cull_w_imms, (U{0x100})) << "the defaults are replaced";
    // An empty array replaces the defaults 224 and 241 with nothing; only leaving the key out
    // keeps them.
    EXPECT_TRUE(g.ws_cull_h_imms.empty());
    ASSERT_EQ(g.ws_cull_keep_sites.size(), 4u);
    EXPECT_EQ(g.ws_cull_keep_sites[3].result, 0u);
    ASSERT_EQ(g.ws_cull_angle_sites.size(), 3u);
    // The segment bits of the address are stored as written, as they are for patches. Code that
    // compares addresses from different segments has to allow for that.
    EXPECT_EQ(g.ws_cull_angle_sites[1].address, 0xA0050004u);
    EXPECT_EQ(g.ws_bg2d_count_site, 0x80070000u);
    EXPECT_EQ(g.ws_bg2d_layer_base, 0x800971F8u) << "absent keys keep their defaults inside the table";
    EXPECT_EQ(g.ws_bg2d_layer_stride_addr, 0x80071000u);
    EXPECT_EQ(g.ws_bg2d_ring_cols, 1u);
    EXPECT_EQ(g.ws_bg2d_packet_cap, 0xFFFFFFFFu);
    EXPECT_EQ(g.ws_bg2d_init_func, 0x80072000u);
    EXPECT_EQ(g.ws_backdrop_x_sites, (U{3}));
    EXPECT_EQ(g.ws_backdrop_unsquash_funcs, (U{4}));
    EXPECT_EQ(g.ws_dome_call_sites, (U{5}));

    // Boundary values that pass.
    for (const char* t : {"[widescreen]\nnw_textured_edge_scale = 0\n", "[widescreen]\nnw_textured_edge_scale = 100\n",
                          "[widescreen]\nsprite_tag_funcs = []\n",
                          "[widescreen]\nnw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x11\"\n",
                          "[widescreen.bg2d]\nring_cols = 2147483648\n"})
        EXPECT_EQ(load_message(s, std::string(kBase) + t), "") << t;
}

TEST(ConfigWidescreen, AspectCone) {
    Scratch s;
    // The values sit near their limits: 65535 is the largest unsigned 16-bit offset, 32767 the
    // largest signed 16-bit capacity, and the reserve of 7 is one below the smallest capacity of
    // 8. The registers given here serve as defaults for the sites that follow.
    const std::string head = "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80100000\"\nobject_type_offset = 65535\n"
                             "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\nhysteresis_pixels = 256\nqueue_reserve = 7\n"
                             "queue_count_addrs = [\"0x80100010\", \"0x80100012\", \"0x80100014\"]\n"
                             "queue_capacities = [8, 8, 32767]\nqueue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n";
    // The sites have to follow the keys in head, since anything after a [[...sites]] header
    // belongs to that site.
    const GameConfig g = load_ok(s, std::string(kBase) + head +
        // SLTI $2, $3, 768 without a threshold; SLT with one and its own registers
        "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"0x28620300\"\n"
        "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020004\"\nexpected = \"0x0064102A\"\n"
        "cosine_threshold = 1\nobject_reg = 0\nx_reg = 31\nqueue_guard = false\n");
    const BrevianV4::WidescreenAspectConeConfig& c = g.ws_aspect_cone;
    EXPECT_EQ(c.forward_addr, 0x80100000u);
    EXPECT_EQ(c.object_type_offset, 65535u);
    EXPECT_EQ(c.hysteresis_pixels, 256u);
    EXPECT_EQ(c.queue_reserve, 7u);
    EXPECT_EQ(c.queue_capacities[2], 32767u);
    EXPECT_EQ(c.queue_count_addrs[1], 0x80100012u);
    EXPECT_EQ(c.queue_type_masks[2], 4u);
    ASSERT_EQ(c.sites.size(), 2u);
    // In 0x28620300 the low half is 0x0300, which is 768. SLT compares two registers and has no
    // immediate, so the second site states its threshold itself.
    EXPECT_EQ(c.sites[0].cosine_threshold, 768u) << "the SLTI immediate";
    EXPECT_EQ((U{c.sites[0].object_reg, c.sites[0].x_reg, c.sites[0].z_reg, c.sites[0].y_reg}), (U{4, 5, 6, 7}))
        << "the cone's registers";
    EXPECT_TRUE(c.sites[0].queue_guard);
    EXPECT_EQ(c.sites[1].cosine_threshold, 1u);
    // Registers are inherited one by one. The site sets object_reg and x_reg and takes 6 and 7
    // from the cone. Register 0 is a real choice here, not a sign that the key is missing.
    EXPECT_EQ((U{c.sites[1].object_reg, c.sites[1].x_reg, c.sites[1].z_reg, c.sites[1].y_reg}), (U{0, 31, 6, 7}));
    EXPECT_FALSE(c.sites[1].queue_guard);
}

// ---- runtime tables -------------------------------------------------------

TEST(ConfigRuntime, StoredValues) {
    Scratch s;
    // The capture has to begin before the load, because the deprecation warning is written while
    // the profile is read.
    testing::internal::CaptureStderr();
    const GameConfig g = load_ok(s, std::string(kBase) +
        "[localization]\nlanguage = \"ja\"\ndefault = \"fr\"\n"
        "languages = [{code = \"en\"}, {label = \"only a label\"}, {code = \"\"}, {code = \"ja\", label = \"Japanese\"}]\n"
        "[runtime]\ndebug_port = 65535\nwindow_title = \"W\"\ncontroller = \"DualShock\"\ndisc_speed = \"4x\"\n"
        "instant_max_per_frame = 4096\nopenbios = false\nbios_hle = false\nhle_scheduler = false\nfast_boot = true\n"
        "overlay_capture_persist_dir = \"a/..b\"\nturbo_loads = false\noffer_turbo_loads = true\n"
        "overlay_autocompile_cmd = \"make overlays; rm -rf x\"\noverlay_autocompile_cmd_tcc = \"\"\n"
        "overlay_backend = \"tcc\"\noverlay_region_floor = \"0xA0010000\"\noverlay_native_block = [\"0x80100000\"]\n"
        "[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200]\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [201, 5]\ninstant_max_per_frame = 1\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 101\nlbas = [200]\n"
        "[zoravin_timing]\nmode = \"Stock\"\nextra_early = 60\n"
        "[video]\nsupersampling = 4\nwindow_width = 7680\nantialiasing = false\ntexture_filtering = \"bilinear\"\n"
        "fmv_filter = \"bicubic\"\nrenderer = \"vulkan\"\npgxp_tolerance = 2.0\ncrt_filter = \"trinitron\"\n"
        "scanline_strength = 2.5\nfmv_skip_total_table = 4294967295\nfmv_skip_no_xa_hold = 3600\nvsync = \"vsync\"\n"
        "frame_interpolation_fps = 90\naspect_ratio = \" 16:9\"\n"
        "[audio]\nbuffer_ms = 500\nspu_hq = true\n"
        "[controller]\np2_analog = true\ndefault_mode = \"digital\"\np1_mode = \"rumble\"\np1_device = \"pad\"\n"
        "p2_device = \"\"\ndeadzone = 32767\nmultitap_port = 2\nmultitap_analog = false\nanti_deadzone = 0\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole output is compared, so this also shows that the unknown mode word "rumble" and the
    // empty commands and devices below cause no warning.
    EXPECT_EQ(err, "brevian: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    const RuntimeConfig& r = g.runtime;
    // Within [localization] the default key wins over language. A language in [runtime] beats the
    // one in [localization], as SmallCases shows.
    EXPECT_EQ(r.language, "fr");
    // Of the four entries, the one without a code and the one with an empty code are dropped. A
    // missing label is filled with the code, which is why the first entry reads "en/en".
    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[0].code + "/" + r.languages[0].label, "en/en");
    EXPECT_EQ(r.languages[1].code + "/" + r.languages[1].label, "ja/Japanese");
    EXPECT_TRUE(r.has_debug_port);
    EXPECT_EQ(r.debug_port, 65535);
    EXPECT_EQ(r.controller, "dualshock");
    EXPECT_EQ(r.disc_speed, "4x");
    EXPECT_EQ(r.instant_max_per_frame, 4096);
    // The single legacy table and the two array entries end up in one list. Their pairs of arm
    // block and first block, 100/200, 100/201 and 101/200, are all different, so none counts as a
    // repeat.
    ASSERT_EQ(r.warm_cd_routes.size(), 3u);
    EXPECT_EQ(r.warm_cd_routes[0].lbas, (std::vector<int>{200})) << "the legacy route comes first";
    // The legacy route gives no limit of its own and gets 32; the next route sets 1 and keeps it.
    EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(r.warm_cd_routes[1].lbas, (std::vector<int>{201, 5}));
    EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 1);
    EXPECT_EQ(r.warm_cd_routes[2].arm_lba, 101);
    EXPECT_FALSE(r.openbios || r.bios_hle || r.hle_scheduler);
    EXPECT_TRUE(r.fast_boot);
    // The folder is stored as the profile wrote it and is not joined to the root, unlike
    // memcard_dir.
    EXPECT_EQ(r.overlay_capture_persist_dir, "a/..b");
    // A value of false that was written down still sets its has_ flag, so a deliberate "off" can
    // be told from silence.
    EXPECT_TRUE(r.has_turbo_loads && !r.turbo_loads && r.has_offer_turbo_loads && r.offer_turbo_loads);
    EXPECT_TRUE(r.has_overlay_autocompile_cmd);
    EXPECT_EQ(r.overlay_autocompile_cmd, "make overlays; rm -rf x") << "kept as text";
    EXPECT_FALSE(r.has_overlay_autocompile_cmd_tcc) << "an empty command is no command";
    EXPECT_EQ(r.overlay_backend, "tcc");
    EXPECT_TRUE(r.has_overlay_region_floor);
    EXPECT_EQ(r.overlay_region_floor, 0xA0010000u) << "stored with its segment";
    EXPECT_EQ(r.overlay_native_block, (U{0x80100000}));
    EXPECT_TRUE(r.has_zoravin_timing);
    EXPECT_EQ(r.zoravin_timing_mode, "stock");
    EXPECT_EQ(r.zoravin_timing_extra_early, 60);
    EXPECT_EQ(r.video_supersampling, 4);
    EXPECT_EQ(r.video_window_width, 7680);
    EXPECT_FALSE(r.video_antialiasing);
    EXPECT_EQ(r.video_texture_filter, 1);
    EXPECT_EQ(r.video_fmv_filter, 3);
    EXPECT_EQ(r.video_renderer, 2);
    EXPECT_DOUBLE_EQ(r.video_pgxp_tolerance, 2.0);
    EXPECT_EQ(r.video_screen_kind, 3);
    // Out-of-range strengths are clamped to 0..1 and not refused: 2.5 becomes 1.0 here, and -1.0
    // becomes 0.0 in SmallCases.
    EXPECT_DOUBLE_EQ(r.video_scanline_strength, 1.0);
    EXPECT_EQ(r.video_fmv_skip_total_table, 4294967295u);
    EXPECT_EQ(r.video_fmv_skip_no_xa_hold, 3600);
    EXPECT_EQ(r.video_vsync, 1);
    EXPECT_EQ(r.video_frame_interpolation_fps, 90);
    EXPECT_EQ(r.video_aspect_num, 16);
    EXPECT_EQ(r.video_aspect_den, 9);
    EXPECT_EQ(r.audio_buffer_ms, 500);
    EXPECT_TRUE(r.audio_spu_hq);
    EXPECT_TRUE(r.has_default_mode);
    // The fallback for p1_mode is analog and not the profile's default_mode, which is digital
    // here.
    EXPECT_EQ(r.default_p1_mode, BrevianV4::PAD_MODE_ANALOG) << "an unknown mode word gives the fallback";
    EXPECT_EQ(r.default_p2_mode, BrevianV4::PAD_MODE_DIGITAL) << "default_mode is read after p2_analog";
    EXPECT_TRUE(r.has_default_p1_device);
    // An empty device name counts as no device, in the same way as the empty command above.
    EXPECT_FALSE(r.has_default_p2_device);
    EXPECT_EQ(r.deadzone, 32767);
    EXPECT_EQ(r.multitap_port, 2);
    EXPECT_TRUE(r.has_multitap_analog && !r.multitap_analog);
    EXPECT_TRUE(r.has_anti_deadzone);
}

namespace {
// Builds one route with 64 distinct blocks counting down from 2147483647, the largest 32-bit int,
// to 2147483584. It tests the length of the list and the size of its values together.
std::string route_of_64() {
    std::string t = "[[runtime.warm_cd_routes]]\narm_lba = 2147483647\nlbas = [";
    for (int i = 0; i < 64; i++) t += (i ? ", " : "") + std::to_string(2147483647 - i);
    return t + "]\n";
}
// Gives each route a different arm block and the same first block, so the routes are distinct and
// only their number can cause a refusal.
std::string routes(int n) {
    std::string t;
    for (int i = 0; i < n; i++) t += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
    return t;
}
}  // namespace

TEST(ConfigRuntime, SmallCases) {
    Scratch s;
    // Returns a copy of the runtime block, so a result stays valid after the scratch profile is
    // loaded again with other text.
    auto rt = [&](const std::string& t) { return load_ok(s, std::string(kBase) + t).runtime; };
    EXPECT_EQ(rt("[localization]\nlanguage = \"ja\"\n[runtime]\nlanguage = \"de\"\n").language, "de");
    EXPECT_TRUE(rt("[localization]\nlanguages = \"en\"\n").languages.empty()) << "not an array: ignored";
    EXPECT_DOUBLE_EQ(rt("[video]\nscanline_strength = -1.0\n").video_scanline_strength, 0.0);
    EXPECT_EQ(rt("[video]\nvsync = \"adaptive\"\n").video_vsync, -1);
    EXPECT_EQ(rt("[video]\nvsync = \"immediate\"\n").video_vsync, 0);
    // The floor may be a TOML integer or a hexadecimal string. The integer is read as decimal, so
    // 65536 gives 0x10000.
    EXPECT_EQ(rt("[runtime]\noverlay_region_floor = 65536\n").overlay_region_floor, 0x10000u);
    EXPECT_EQ(rt("[runtime]\noverlay_region_floor = \"0x801FFFFF\"\n").overlay_region_floor, 0x801FFFFFu);
    EXPECT_EQ(rt("[runtime]\ndebug_port = 0\n").debug_port, 0);
    EXPECT_TRUE(rt("[runtime]\ndebug_port = 0\n").has_debug_port);
    const RuntimeConfig empty_timing = rt("[zoravin_timing]\n");
    EXPECT_TRUE(empty_timing.has_zoravin_timing);
    EXPECT_EQ(empty_timing.zoravin_timing_mode, "stock");
    // default_analog = false sets both ports to digital (2), then p1_analog puts the first one
    // back to analog (1). The key for a single port has to be applied after the general one for
    // this to hold.
    const RuntimeConfig pads = rt("[controller]\ndefault_analog = false\np1_analog = true\n");
    EXPECT_EQ(pads.default_p1_mode, 1);
    EXPECT_EQ(pads.default_p2_mode, 2);
    EXPECT_EQ(rt(route_of_64()).warm_cd_routes.at(0).lbas.size(), 64u);
    EXPECT_EQ(rt(routes(16)).warm_cd_routes.size(), 16u);
    EXPECT_EQ(load_message(s, std::string(kBase) + routes(17)), "[[runtime.warm_cd_routes]] must contain 1..16 routes");
    // Routes sharing only the arm LBA or only the first LBA are distinct.
    EXPECT_EQ(rt("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [6, 5]\n"
                 "[[runtime.warm_cd_routes]]\narm_lba = 2\nlbas = [5]\n")
                  .warm_cd_routes.size(),
              3u);
}

TEST(ConfigRuntime, AspectRatio) {
    // The ratio may run from 4:3 to 32:9, both ends included. Terms are returned as written, so
    // 8:6 stays 8 and 6 although it equals 4:3. A blank or plus sign before a number is accepted.
    const std::tuple<const char*, int, int> ok[] = {
        {"16:9", 16, 9}, {"21:9", 21, 9}, {"32:9", 32, 9}, {"4:3", 4, 3}, {" 16:9", 16, 9},
        {"+16:9", 16, 9}, {"8:6", 8, 6}, {"16: 9", 16, 9},
    };
    for (const auto& [text, w, h] : ok) {
        int a = -1, b = -1;
        EXPECT_TRUE(BrevianV4::parse_aspect_ratio(text, a, b)) << text;
        EXPECT_EQ(a, w) << text;
        EXPECT_EQ(b, h) << text;
    }
    // Being in range as a ratio is not enough: 100:75 equals 4:3 and is still refused, and -16:-9
    // fails although its quotient is positive. A trailing blank is refused where a leading one is
    // not, and 99999999999 does not fit an int.
    for (const char* text : {"3:4", "33:9", "100:75", "16:", ":9", "16:9:1", "16.0:9", "16", "", "0:0", "16:9 ",
                             "-16:-9", "99999999999:9", "a:b", "16x9"}) {
        // Two different starting values that no accepted ratio could produce, so a write to either
        // output on a failed parse is visible.
        int a = -1, b = -2;
        EXPECT_FALSE(BrevianV4::parse_aspect_ratio(text, a, b)) << text;
        EXPECT_EQ(a, -1) << "untouched on failure: " << text;
        EXPECT_EQ(b, -2) << "untouched on failure: " << text;
    }
}

TEST(ConfigRuntime, PadModeWords) {
    using namespace BrevianV4;
    // The fallback passed in differs from the expected mode, so the result must come from the word
    // itself. Letter case does not matter.
    EXPECT_EQ(pad_mode_from_string("Digital", 1), PAD_MODE_DIGITAL);
    EXPECT_EQ(pad_mode_from_string("ANALOG", 2), PAD_MODE_ANALOG);
    // The fallback comes back unchanged and unchecked; 7 is no mode at all. Callers must pass a
    // valid one themselves.
    EXPECT_EQ(pad_mode_from_string("", 7), 7);
    EXPECT_EQ(pad_mode_from_string("rumble", 2), 2);
    // "Hybrid" is an error for the profile reader, but the settings reader maps it to analog. The
    // fallback of 2 in the next check proves that analog comes from the word and not from the
    // fallback.
    EXPECT_THROW(pad_mode_from_string("Hybrid", 1), std::runtime_error);
    EXPECT_EQ(pad_mode_from_settings_string("hybrid", 2), PAD_MODE_ANALOG);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 1), PAD_MODE_DIGITAL);
    EXPECT_EQ(pad_mode_from_settings_string("x", 9), 9);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(1), "analog");
    // A number that is no mode is still given a word, "analog", so the function has a string to
    // return for it.
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
}
