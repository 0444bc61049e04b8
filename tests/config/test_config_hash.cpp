// The overlay code-generation configuration hash: its fixed figures, which
// fields take part, and the order and duplicate rules of its lists.
#include <algorithm>
#include <functional>

#include "config_fixture.h"

using BrevianV4::GameConfig;
using BrevianV4::overlay_codegen_config_hash;

namespace {

// Every hashed list empty, every hashed number and flag 0.
GameConfig zero_record() {
    // The two immediate lists are emptied by hand because the figures pinned in FixedFigures stand
    // for empty lists, whatever a new GameConfig holds in them. The other fields keep their
    // defaults, so a changed default in a hashed field moves those figures too.
    GameConfig c;
    c.ws_cull_w_imms.clear();
    c.ws_cull_h_imms.clear();
    return c;
}

// A record with something in every hashed field.
GameConfig full_record() {
    // The edits in the tests below index into this record and reverse its lists, so such lists
    // need two different entries. With one entry, ws_cull_angle_sites[1] or recompiler_patches[1]
    // would run past the end, and a reversal would leave the list as it was.
    GameConfig c;
    c.ws_sprite_tag_funcs = {0x80060000, 0x80061000};
    // Stored high address first, while ws_sprite_tag_funcs above is stored low address first.
    // Reversing both shows that neither stored order leaks into the hash.
    c.mod_function_entry_funcs = {0x80030000, 0x80020000};
    c.ws_cull_bias_sites = {0x80070000, 0x80070010};
    c.ws_cull_range_sites = {0x80071000};
    c.ws_backdrop_x_sites = {0x80072000};
    c.ws_auto_screen_x_cull = true;
    c.ws_bg2d_init_func = 0x80073000;
    c.ws_cull_guard_pixels = 16;
    c.ws_signed_x_bound_sites = {{0x80040008, 0x2402FEC0}, {0x80040000, 0x3C028001}};
    c.ws_cull_keep_sites = {{0x80030008, 0x0064102A, 1}, {0x80030000, 0x28620064, 0}};
    c.ws_cull_angle_sites = {{0x80050004, 0x24050200}, {0x80050000, 0x20050100}};
    // The two rows differ in each value, so a digest that drops a column or mixes rows has
    // something to trip over. In b the threshold 768 equals 0x300, the low half of its word
    // 0x28620300. b also carries the true flag, because the "cone site guard" edit clears it on
    // sites[1].
    BrevianV4::WidescreenAspectConeSite a{0x80020004, 0x0064102A, 5, 1, 2, 3, 4, false};
    BrevianV4::WidescreenAspectConeSite b{0x80020000, 0x28620300, 768, 4, 5, 6, 7, true};
    c.ws_aspect_cone.sites = {a, b};
    c.ws_aspect_cone.forward_addr = 0x80100000;
    c.ws_aspect_cone.queue_capacities[0] = 8;
    // Patch "b" at 0x80010004 comes before "a" at 0x80010000. This reversed order is what the last
    // check of the file relies on to notice a sort done in place.
    c.recompiler_patches = {{"b", 0x80010004, 1, 2, "note"}, {"a", 0x80010000, 3, 4, ""}};
    // Must be true here: the "batch flag" edit stores false, which would change nothing on a
    // record that already had false.
    c.load_charge_batch = true;
    c.load_charge_batch_funcs = {0x80090004, 0x80090000};
    return c;
}

}  // namespace

// The only test with absolute figures. The other two compare hashes with each other and would
// still pass if the algorithm or its seed changed, while these numbers would not. The last two
// figures are equal because a repeated entry in mod_function_entry_funcs counts once.
TEST(ConfigHash, FixedFigures) {
    GameConfig c = zero_record();
    EXPECT_EQ(overlay_codegen_config_hash(c), 0x08F84D34u);
    c.mod_function_entry_funcs = {0x80030000};
    EXPECT_EQ(overlay_codegen_config_hash(c), 0xBDD3C64Eu);
    c.mod_function_entry_funcs = {0x80030000, 0x80030000};
    EXPECT_EQ(overlay_codegen_config_hash(c), 0xBDD3C64Eu);
}

// Each hashed field on its own changes the value; a field left out of the
// digest would make its edit invisible to the overlay cache.
TEST(ConfigHash, EveryHashedFieldCounts) {
    using Edit = std::function<void(GameConfig&)>;
    // Each edit works on its own copy of the full record and must make a real change, or EXPECT_NE
    // fails for the wrong reason. "batch duplicate" appends 0x80090000, which the list already
    // holds, and still expects a new hash: repeats count in load_charge_batch_funcs, unlike in
    // mod_function_entry_funcs.
    const std::pair<const char*, Edit> edits[] = {
        {"sprite_tag_funcs", [](GameConfig& c) { c.ws_sprite_tag_funcs.push_back(1); }},
        {"mod_function_entry_funcs", [](GameConfig& c) { c.mod_function_entry_funcs.push_back(1); }},
        {"bias", [](GameConfig& c) { c.ws_cull_bias_sites.push_back(1); }},
        {"range", [](GameConfig& c) { c.ws_cull_range_sites.push_back(1); }},
        {"a1", [](GameConfig& c) { c.ws_cull_a1_sites.push_back(1); }},
        {"screen_x", [](GameConfig& c) { c.ws_cull_screen_x_sites.push_back(1); }},
        {"slti", [](GameConfig& c) { c.ws_cull_slti_sites.push_back(1); }},
        {"slti_lower", [](GameConfig& c) { c.ws_cull_slti_lower_sites.push_back(1); }},
        {"bltz", [](GameConfig& c) { c.ws_cull_bltz_sites.push_back(1); }},
        {"negsub", [](GameConfig& c) { c.ws_cull_negsub_sites.push_back(1); }},
        {"vxrange", [](GameConfig& c) { c.ws_cull_vxrange_sites.push_back(1); }},
        {"depth", [](GameConfig& c) { c.ws_cull_depth_sites.push_back(1); }},
        {"plane_nx", [](GameConfig& c) { c.ws_cull_plane_nx_sites.push_back(1); }},
        {"xclip_load", [](GameConfig& c) { c.ws_cull_xclip_load_sites.push_back(1); }},
        {"nclip_keep", [](GameConfig& c) { c.ws_cull_nclip_keep_sites.push_back(1); }},
        {"nclip_exact", [](GameConfig& c) { c.ws_cull_nclip_exact_sites.push_back(1); }},
        {"branch_keep", [](GameConfig& c) { c.ws_cull_branch_keep_sites.push_back(1); }},
        {"w_imms", [](GameConfig& c) { c.ws_cull_w_imms.push_back(1); }},
        {"h_imms", [](GameConfig& c) { c.ws_cull_h_imms.push_back(1); }},
        {"backdrop_x", [](GameConfig& c) { c.ws_backdrop_x_sites.push_back(1); }},
        {"backdrop_unsquash", [](GameConfig& c) { c.ws_backdrop_unsquash_funcs.push_back(1); }},
        {"auto_screen_x", [](GameConfig& c) { c.ws_auto_screen_x_cull = !c.ws_auto_screen_x_cull; }},
        {"auto_backdrop", [](GameConfig& c) { c.ws_auto_backdrop_preload = true; }},
        {"bg2d init", [](GameConfig& c) { c.ws_bg2d_init_func++; }},
        {"guard", [](GameConfig& c) { c.ws_cull_guard_pixels++; }},
        {"activation guard", [](GameConfig& c) { c.ws_cull_activation_guard_pixels++; }},
        {"signed bound", [](GameConfig& c) { c.ws_signed_x_bound_sites[0].expected++; }},
        {"keep result", [](GameConfig& c) { c.ws_cull_keep_sites[0].result ^= 1; }},
        {"angle", [](GameConfig& c) { c.ws_cull_angle_sites[1].address += 8; }},
        {"cone site threshold", [](GameConfig& c) { c.ws_aspect_cone.sites[0].cosine_threshold++; }},
        {"cone site y_reg", [](GameConfig& c) { c.ws_aspect_cone.sites[0].y_reg++; }},
        {"cone site guard", [](GameConfig& c) { c.ws_aspect_cone.sites[1].queue_guard = false; }},
        {"cone forward", [](GameConfig& c) { c.ws_aspect_cone.forward_addr += 2; }},
        {"cone type offset", [](GameConfig& c) { c.ws_aspect_cone.object_type_offset++; }},
        {"cone y_reg", [](GameConfig& c) { c.ws_aspect_cone.y_reg++; }},
        {"cone hysteresis", [](GameConfig& c) { c.ws_aspect_cone.hysteresis_pixels++; }},
        {"cone reserve", [](GameConfig& c) { c.ws_aspect_cone.queue_reserve++; }},
        {"cone count addr", [](GameConfig& c) { c.ws_aspect_cone.queue_count_addrs[2] += 2; }},
        {"cone capacity", [](GameConfig& c) { c.ws_aspect_cone.queue_capacities[1]++; }},
        {"cone mask", [](GameConfig& c) { c.ws_aspect_cone.queue_type_masks[2] = 8; }},
        {"patch replacement", [](GameConfig& c) { c.recompiler_patches[0].replacement++; }},
        {"patch site", [](GameConfig& c) { c.recompiler_patches[0].address += 0x10; }},
        {"extra patch", [](GameConfig& c) { c.recompiler_patches.push_back({"c", 0x80010100, 0, 0, ""}); }},
        {"batch flag", [](GameConfig& c) { c.load_charge_batch = false; }},
        {"batch funcs", [](GameConfig& c) { c.load_charge_batch_funcs.push_back(0x80090008); }},
        {"batch duplicate", [](GameConfig& c) { c.load_charge_batch_funcs.push_back(0x80090000); }},
        {"move bias to range",
         [](GameConfig& c) {
             // Hashing sorted lists end to end would miss this move: 80070000, 80070010 | 80071000
             // becomes 80070000 | 80070010, 80071000, the same run of numbers. The digest
             // therefore has to mark where one list ends and the next begins.
             c.ws_cull_range_sites.push_back(c.ws_cull_bias_sites.back());
             // Popping comes second, since back() must still see the moved entry.
             c.ws_cull_bias_sites.pop_back();
         }},
    };
    const GameConfig base = full_record();
    const uint32_t h0 = overlay_codegen_config_hash(base);
    for (const auto& [name, edit] : edits) {
        // A fresh copy per edit keeps the changes from adding up, so a failure belongs to the
        // named edit alone.
        GameConfig c = base;
        edit(c);
        EXPECT_NE(overlay_codegen_config_hash(c), h0) << name;
    }
}

TEST(ConfigHash, OrderDuplicatesAndOtherFieldsDoNotCount) {
    using Edit = std::function<void(GameConfig&)>;
    // Generic, because the reversed lists hold different element types. The edits capture it by
    // reference and run before this function returns.
    auto rev = [](auto& v) { std::reverse(v.begin(), v.end()); };
    const std::pair<const char*, Edit> edits[] = {
        {"reorder lists",
         [&](GameConfig& c) {
             // load_charge_batch_funcs is among these although its repeats count: its order is
             // ignored, its multiplicity is not.
             rev(c.ws_sprite_tag_funcs);
             rev(c.mod_function_entry_funcs);
             rev(c.ws_cull_bias_sites);
             rev(c.load_charge_batch_funcs);
         }},
        {"reorder table arrays",
         [&](GameConfig& c) {
             // Whole rows change places and each row keeps its own values together, so the digest
             // may sort rows but must not sort columns separately.
             rev(c.ws_signed_x_bound_sites);
             rev(c.ws_cull_keep_sites);
             rev(c.ws_cull_angle_sites);
             rev(c.ws_aspect_cone.sites);
             rev(c.recompiler_patches);
         }},
        {"duplicate in a set list",
         [](GameConfig& c) {
             // Passing a vector's own element to push_back is allowed even when the call
             // reallocates.
             c.mod_function_entry_funcs.push_back(c.mod_function_entry_funcs[0]);
             c.ws_cull_bias_sites.push_back(c.ws_cull_bias_sites[1]);
         }},
        {"patch in KUSEG", [](GameConfig& c) { c.recompiler_patches[0].address &= 0x1FFFFFFF; }},
        {"patch in KSEG1", [](GameConfig& c) { c.recompiler_patches[1].address = 0xA0010000; }},
        {"patch id and note",
         [](GameConfig& c) {
             // Both are text for people; the address and replacement of a patch decide the code,
             // and EveryHashedFieldCounts covers those.
             c.recompiler_patches[0].note = "changed";
             c.recompiler_patches[0].id = "other";
         }},
        {"fields outside the digest",
         [](GameConfig& c) {
             // Twelve fields change at once, so a failure names this group and not the field. When
             // a field starts to take part in the digest, move it from here to the table of
             // EveryHashedFieldCounts.
             c.hot_funcs = {1, 2};
             c.ws_dome_call_sites = {3};
             c.data_shard_funcs = {4};
             c.ws_gameplay_state_values = {5};
             c.ws_bg2d_ring_cols = 128;
             c.ws_native_wide = false;
             c.vsync_query_func = 6;
             c.runtime.audio_buffer_ms = 300;
             c.runtime.overlay_native_block = {7};
             c.name = "other";
             c.out_dir = "/elsewhere";
             c.netplay_required_tracks = 2;
         }},
    };
    const GameConfig base = full_record();
    const uint32_t h0 = overlay_codegen_config_hash(base);
    for (const auto& [name, edit] : edits) {
        GameConfig c = base;
        edit(c);
        EXPECT_EQ(overlay_codegen_config_hash(c), h0) << name;
    }
    // A sort applied to the record itself would put 0x80010000 first among the patches and
    // 0x80020000 first among the entry functions, so these two first elements reveal it.
    EXPECT_EQ(base.recompiler_patches[0].address, 0x80010004u) << "the record itself is not modified";
    EXPECT_EQ(base.mod_function_entry_funcs[0], 0x80030000u);
}
