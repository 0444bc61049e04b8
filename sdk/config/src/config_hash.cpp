// The overlay code-generation configuration hash: a 32-bit FNV-1a digest of
// exactly the profile fields that change how overlay code is translated. Lists
// enter as sorted sets (or sorted lists where duplicates matter), so the order
// in which a profile writes them does not count.
#include <algorithm>
#include <tuple>
#include <utility>

#include "config_loader.h"

namespace BrevianV4 {

namespace {

// Folds a title profile's translation settings into one running 32-bit state, a byte at a time.
// Names, integers and lists all reduce to that byte step, and a list goes in as its name, its
// length and then its items. The config arrives by const reference and lists are copied before
// they are sorted, so hashing leaves it unchanged. The order of the calls is part of the result:
// moving, renaming or adding an entry also changes the hash of profiles that do not use it.
struct ConfigHash {
    uint32_t value = 0x8FA669A6u;

    // The XOR comes before the multiply, which is what makes this the 1a variant. The product
    // wraps modulo 2^32, as unsigned arithmetic guarantees.
    void byte(uint8_t b) { value = (value ^ b) * 0x01000193u; }
    void u32(uint32_t v) {
        // Low byte first, taken by shifts, so the result does not depend on the host's byte order:
        // 0x01020304 enters as 04 03 02 01.
        for (int i = 0; i < 4; i++) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void tag(const char* text) {
        for (const char* p = text; *p; p++) byte(static_cast<uint8_t>(*p));
        // The closing zero marks where the name ends; without it "ab" followed by 'c' would feed
        // the same bytes as "abc".
        byte(0);
    }
    // A list of sites hashed in the order of their key, so the order they are
    // written in the config does not change the hash.
    template <class T, class Key, class Put>
    void sorted(const char* text, std::vector<T> list, Key key, Put put) {
        tag(text);
        std::sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
        // The length keeps neighbouring lists apart, so an item cannot move from the end of one
        // list into the next unnoticed. Duplicates stay in and count here, unlike in words().
        u32(static_cast<uint32_t>(list.size()));
        for (const T& s : list) put(s);
    }
    void words(const char* text, std::vector<uint32_t> list) {
        tag(text);
        std::sort(list.begin(), list.end());
        // unique() drops only adjacent repeats, so the sort must come first: {8, 4, 4} is hashed
        // as length 2, then 4, 8.
        list.erase(std::unique(list.begin(), list.end()), list.end());
        u32(static_cast<uint32_t>(list.size()));
        for (uint32_t v : list) u32(v);
    }
};

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    h.words("sprite_tag_funcs", c.ws_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    h.words("cull_bias", c.ws_cull_bias_sites);
    h.words("cull_range", c.ws_cull_range_sites);
    h.words("cull_a1", c.ws_cull_a1_sites);
    h.words("cull_screen_x", c.ws_cull_screen_x_sites);
    h.words("cull_slti", c.ws_cull_slti_sites);
    h.words("cull_slti_lower", c.ws_cull_slti_lower_sites);
    h.words("cull_bltz", c.ws_cull_bltz_sites);
    h.words("cull_negsub", c.ws_cull_negsub_sites);
    h.words("cull_vxrange", c.ws_cull_vxrange_sites);
    h.words("cull_depth", c.ws_cull_depth_sites);
    h.words("cull_plane_nx", c.ws_cull_plane_nx_sites);
    h.words("cull_xclip_load", c.ws_cull_xclip_load_sites);
    h.words("cull_nclip_keep", c.ws_cull_nclip_keep_sites);
    h.words("cull_nclip_exact", c.ws_cull_nclip_exact_sites);
    h.words("cull_branch_keep", c.ws_cull_branch_keep_sites);
    h.words("cull_w_imms", c.ws_cull_w_imms);
    h.words("cull_h_imms", c.ws_cull_h_imms);
    h.words("backdrop_x", c.ws_backdrop_x_sites);
    h.words("backdrop_unsquash", c.ws_backdrop_unsquash_funcs);

    h.tag("flags");
    h.u32(c.ws_auto_screen_x_cull ? 1 : 0);
    h.u32(c.ws_auto_backdrop_preload ? 1 : 0);
    h.u32(c.ws_bg2d_init_func);
    h.u32(static_cast<uint32_t>(c.ws_cull_guard_pixels));
    h.u32(static_cast<uint32_t>(c.ws_cull_activation_guard_pixels));

    // std::tie yields references into the site and compares the address first, then the expected
    // word. The key must therefore take its site by reference, or the tuple would dangle.
    auto address_expected = [](const auto& s) { return std::tie(s.address, s.expected); };
    auto put_address_expected = [&](const auto& s) { h.u32(s.address), h.u32(s.expected); };
    h.sorted("signed_x_bounds", c.ws_signed_x_bound_sites, address_expected, put_address_expected);
    h.sorted(
        "cull_keep", c.ws_cull_keep_sites, [](const auto& s) { return std::tie(s.address, s.expected, s.result); },
        [&](const auto& s) { h.u32(s.address), h.u32(s.expected), h.u32(s.result); });
    h.sorted("cull_angle", c.ws_cull_angle_sites, address_expected, put_address_expected);

    const WidescreenAspectConeConfig& ac = c.ws_aspect_cone;
    h.sorted("aspect_cone", ac.sites, address_expected, [&](const auto& s) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.cosine_threshold);
        h.u32(s.object_reg);
        h.u32(s.x_reg);
        h.u32(s.z_reg);
        h.u32(s.y_reg);
        h.u32(s.queue_guard ? 1 : 0);
    });
    for (uint32_t v : {ac.forward_addr, ac.object_type_offset, ac.object_reg, ac.x_reg, ac.z_reg, ac.y_reg,
                       ac.hysteresis_pixels, ac.queue_reserve})
        h.u32(v);
    // These three go in as stored, unsorted: swapping two different entries feeds different bytes.
    for (uint32_t v : ac.queue_count_addrs) h.u32(v);
    for (uint32_t v : ac.queue_capacities) h.u32(v);
    for (uint32_t v : ac.queue_type_masks) h.u32(v);

    // Patches by physical address: the KSEG0/KSEG1 forms of one site hash alike.
    struct Patch {
        uint32_t phys, expected, replacement;
    };
    std::vector<Patch> patches;
    // Only the fields that shape the code are copied, so editing a patch's id or note keeps the
    // hash. The mask turns both 0x80012340 and 0xA0012340 into 0x00012340.
    for (const RecompilerPatch& p : c.recompiler_patches)
        patches.push_back({p.address & 0x1FFFFFFFu, p.expected, p.replacement});
    h.sorted(
        "instruction_patches", std::move(patches),
        [](const Patch& p) { return std::tie(p.phys, p.expected, p.replacement); },
        [&](const Patch& p) { h.u32(p.phys), h.u32(p.expected), h.u32(p.replacement); });

    // Batched functions keep their duplicates.
    h.tag("load_charge_batch");
    h.u32(c.load_charge_batch ? 1 : 0);
    // Sorted by hand because words() would remove repeats: {8, 4, 4} gives length 3, then 4, 4, 8.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.u32(static_cast<uint32_t>(batch.size()));
    for (uint32_t v : batch) h.u32(v);

    return h.value;
}

}  // namespace BrevianV4
