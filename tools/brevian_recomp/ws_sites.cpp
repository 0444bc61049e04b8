// The widescreen sites of a title profile as the code generator takes them.
#include "ws_sites.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace {

// Flattens the widescreen address lists of a game configuration into one vector, then checks its
// entries in order and sorts the accepted ones into two sets. Position in the vector carries
// meaning: instruction sites come first and sprite-tag functions last, so the index alone tells
// them apart. The first bad entry ends the walk, and the sets then keep what earlier entries put
// there. Comparisons use addresses masked with kPhys, which drops the top three bits, so
// 0x80010000 and 0xA0010000 count as the same place.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// The key is a borrowed pointer, here to string literals, so nothing frees it.
struct Named {
    uint32_t address;
    const char* key;
    bool emitted;  // offered to the hooks by the generated code
};

void add(std::vector<Named>& v, const std::vector<uint32_t>& list, const char* key, bool emitted = true) {
    for (uint32_t a : list) v.push_back({a, key, emitted});
}

// For lists whose elements are structs with an address field; only that field is taken over.
template <class Sites>
void add_checked(std::vector<Named>& v, const Sites& list, const char* key) {
    for (const auto& s : list) v.push_back({s.address, key, true});
}

}  // namespace

bool ws_collect_sites(const BrevianV4::GameConfig& cfg, uint32_t code_lo, uint32_t code_hi, const std::string& source,
                      std::set<uint32_t>& sites, std::set<uint32_t>& sprite_tags, std::string& err) {
    // The lists the interpreter consults at an instruction.
    std::vector<Named> named;
    add(named, cfg.ws_cull_bias_sites, "widescreen.cull.bias_sites");
    add(named, cfg.ws_cull_range_sites, "widescreen.cull.range_sites");
    add(named, cfg.ws_cull_slti_sites, "widescreen.cull.slti_sites");
    add(named, cfg.ws_cull_slti_lower_sites, "widescreen.cull.slti_lower_sites");
    add(named, cfg.ws_cull_negsub_sites, "widescreen.cull.negsub_sites");
    add(named, cfg.ws_cull_vxrange_sites, "widescreen.cull.vxrange_sites");
    add(named, cfg.ws_cull_depth_sites, "widescreen.cull.depth_sites");
    add(named, cfg.ws_cull_plane_nx_sites, "widescreen.cull.plane_nx_sites");
    add(named, cfg.ws_cull_xclip_load_sites, "widescreen.cull.xclip_load_sites");
    add_checked(named, cfg.ws_cull_keep_sites, "widescreen.cull.keep");
    add_checked(named, cfg.ws_cull_angle_sites, "widescreen.cull.angle");
    add_checked(named, cfg.ws_signed_x_bound_sites, "widescreen.signed_x_bound");
    add_checked(named, cfg.ws_aspect_cone.sites, "widescreen.cull.aspect_cone.sites");
    add(named, cfg.ws_backdrop_x_sites, "widescreen.backdrop.x_sites");
    // The column-streaming sites (0: not set).
    const std::pair<uint32_t, const char*> columns[] = {
        {cfg.ws_bg2d_count_site, "widescreen.bg2d.count_site"},
        {cfg.ws_bg2d_startcol_site, "widescreen.bg2d.startcol_site"},
        {cfg.ws_bg2d_startx_site, "widescreen.bg2d.startx_site"},
        {cfg.ws_bg2d_stream_left_site, "widescreen.bg2d.stream_left_site"},
        {cfg.ws_bg2d_stream_right_site, "widescreen.bg2d.stream_right_site"},
        {cfg.ws_bg2d_bufbase_site, "widescreen.bg2d.bufbase_site"},
        {cfg.ws_bg2d_cap_site, "widescreen.bg2d.cap_site"},
    };
    // A zero must be skipped here, or the range check below would treat it as a real address. The
    // false flag keeps these sites out of the output while they still pass through every check.
    for (const auto& c : columns)
        if (c.first) named.push_back({c.first, c.second, false});
    // Must be taken before the sprite-tag functions are appended, because the loop compares k with
    // it.
    const size_t instruction_sites = named.size();
    add(named, cfg.ws_sprite_tag_funcs, "widescreen.sprite_tag_funcs");

    const uint32_t lo = code_lo & kPhys, hi = code_hi & kPhys;
    std::map<uint32_t, const char*> seen_sites, seen_funcs;
    char m[256];
    for (size_t k = 0; k < named.size(); k++) {
        const Named& n = named[k];
        const uint32_t p = n.address & kPhys;
        if (p < lo || p >= hi) {
            // The message shows the address as configured, not masked, and snprintf cuts it at 255
            // characters.
            std::snprintf(m, sizeof m, "widescreen site 0x%08X (%s) lies outside the code of %s [0x%08X, 0x%08X)",
                          n.address, n.key, source.c_str(), code_lo, code_hi);
            err = m;
            return false;
        }
        if (p & 3u) {
            std::snprintf(m, sizeof m, "widescreen site 0x%08X (%s) is not the start of an instruction", n.address,
                          n.key);
            err = m;
            return false;
        }
        // An instruction site belongs to one list; a function is named once.
        auto& seen = k < instruction_sites ? seen_sites : seen_funcs;
        // emplace leaves an existing entry alone, so on a duplicate it->second is the key that
        // came first. Separate maps let one address be both an instruction site and a function
        // entry.
        const auto [it, fresh] = seen.emplace(p, n.key);
        if (!fresh) {
            std::snprintf(m, sizeof m, "widescreen site 0x%08X (%s) is named twice (also in %s)", n.address, n.key,
                          it->second);
            err = m;
            return false;
        }
        // Moves the site into the segment of code_lo: with code_lo 0x80010000, a site given as
        // 0x00010040 has offset 0x40 and becomes 0x80010040.
        const uint32_t run = code_lo + (p - lo);
        if (k >= instruction_sites)
            sprite_tags.insert(run);
        else if (n.emitted)
            sites.insert(run);
    }
    return true;
}
