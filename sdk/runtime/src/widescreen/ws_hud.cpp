// Widescreen engine: HUD sprite tags, explicit packet tags with their
// fingerprint guards, the ordering-table prepass that groups HUD items and
// anchors them to a third of the screen, the X-squash and native-wide
// transforms the GP0 executor applies, and the backdrop classification the
// rasterisers ask for.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_state.h"
#include "brevian/gpu/gpu_widescreen.h"
#include "brevian/gpu/gpu_render.h"
#include "ws_gpu_hooks.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"
#include "ws_internal.h"
#include "ws_hooks_internal.h"
#include "brevian/widescreen/psx_widescreen.h"


extern "C" {
// Lowest and highest packet source address classified this frame (read by
// the hardware renderers).
uint32_t g_bdg_src_lo = 0xFFFFFFFFu, g_bdg_src_hi = 0;

// Debug selection of backdrop draws (see psx_widescreen.h).
int g_dbg_mode;
// Inclusive bounds on the packet's physical source address. An upper bound of 0 switches the
// address test off.
uint32_t g_dbg_lo, g_dbg_hi;
// A value of 0 switches the CLUT test off, so a CLUT whose raw value is 0 cannot be selected.
uint16_t g_dbg_clut;
int g_dbg_match_n, g_dbg_match_tagged;
}

namespace {
// This frame's matches, latched into g_dbg_match_* at each present. A draw is
// classified once per triangle or rectangle it is split into; the command
// serial lets each GP0 command count once.
int s_dbg_match_frame, s_dbg_tagged_frame;
// The counted serial starts at a value the command serial does not hold at first, so the first
// selected command of a run is counted.
uint32_t s_cmd_serial, s_dbg_counted_serial = 0xFFFFFFFFu;
}  // namespace

namespace {

// The bounding box of a quad's four corners.
inline void quad_bounds(const int32_t* vx, const int32_t* vy, int32_t* min_x, int32_t* max_x, int32_t* min_y,
                        int32_t* max_y) {
    *min_x = *max_x = vx[0];
    *min_y = *max_y = vy[0];
    for (int k = 1; k < 4; k++) {
        if (vx[k] < *min_x) *min_x = vx[k];
        if (vx[k] > *max_x) *max_x = vx[k];
        if (vy[k] < *min_y) *min_y = vy[k];
        if (vy[k] > *max_y) *max_y = vy[k];
    }
}

// A tag counts as live while ws_stamp_age_below accepts its frame stamp against this limit. After
// that, lookups ignore it and new tags may take its slot.
constexpr uint32_t kTagLife = 3;  // frames

// Identity of a packet's contents. The address alone is not enough, because a game can build a
// different packet in the same memory. A tag or prepass result is applied only while both the
// length and the hash still match.
struct WsPrepassPacketGuard {
    uint32_t word_count;
    uint64_t fingerprint;
};

WsPrepassPacketGuard guard_of(const uint32_t* w, uint32_t n) {
    return WsPrepassPacketGuard{n, ws_prepass_packet_fingerprint(w, n)};
}
bool guard_matches(const WsPrepassPacketGuard& g, const uint32_t* w, uint32_t n) {
    return g.word_count == n && g.fingerprint == ws_prepass_packet_fingerprint(w, n);
}

// ---- sprite tags ----

struct WsTag {
    // A key of 0 marks an empty slot. The stamp is the frame in which the tag was written.
    uint32_t key, stamp;
    int32_t anchor_x;
};
// Open-addressed table. An entry lives within eight slots of its hash, and the writer and the
// reader must keep that same window.
WsTag ws_tags[4096];

bool tag_stale(uint32_t stamp) { return !ws_stamp_age_below(stamp, kTagLife); }

// ---- explicit packet tags ----

struct WsHudAnchorTag {
    // Address of the first command word, one word after the packet header that the tagging calls
    // receive.
    uint32_t command_addr, frame;
    int8_t anchor;
    uint8_t used;
    WsPrepassPacketGuard guard;
};
// Same layout as the anchor tag where tag_slot and tag_lookup read it: both templates rely on the
// names command_addr, frame, used and guard.
struct WsRepeatRectTag {
    uint32_t command_addr, frame;
    int32_t period;
    uint8_t used;
    WsPrepassPacketGuard guard;
};
WsHudAnchorTag ws_hud_anchor_tags[256], ws_reveal_clear_tags[256];
WsRepeatRectTag ws_repeat_rect_tags[256];

// First free or same address; else the last of positions 1..7 old enough to
// replace; else position 0.
template <class T>
T* tag_slot(T* table, uint32_t cmd) {
    // Packets are word aligned, so the two low bits carry nothing. tag_lookup has to derive its
    // start slot in the same way.
    const uint32_t h = cmd >> 2;
    for (uint32_t i = 0; i < 8; i++) {
        T* e = &table[(h + i) & 255];
        // Taking the first free slot cannot create a second entry for an address: slots are not
        // freed singly, only the whole table at once, so no matching entry can lie behind a free
        // one.
        if (!e->used || e->command_addr == cmd) return e;
    }
    T* pick = &table[h & 255];
    for (uint32_t i = 1; i < 8; i++)
        if (tag_stale(table[(h + i) & 255].frame)) pick = &table[(h + i) & 255];
    return pick;
}

// RAM address of the packet being executed, or false when unknown.
bool current_packet_addr(uint32_t* addr) {
    const uint32_t src = g_gp0.gp0_cmd_source_addr;
    // All ones means the command has no known source address. An unaligned address cannot be a
    // packet word.
    if (src == 0xFFFFFFFFu || (src & 3)) return false;
    *addr = src & 0x1FFFFCu;
    return true;
}

// Finds the live tag of the packet being executed, or null. It reads the command buffer, so it
// gives a meaningful answer only while that packet's words are still in the buffer.
template <class T>
const T* tag_lookup(const T* table) {
    uint32_t cmd;
    if (!current_packet_addr(&cmd)) return nullptr;
    const uint32_t n = (uint32_t)g_gp0.gp0_words_needed;
    const uint32_t h = cmd >> 2;
    for (uint32_t i = 0; i < 8; i++) {
        const T* e = &table[(h + i) & 255];
        if (!e->used || e->command_addr != cmd) continue;
        // An address has at most one entry in the table, so a stale one ends the search.
        if (!ws_stamp_age_below(e->frame, kTagLife)) return nullptr;
        // The length the executor expects is compared along with the words, so a packet rewritten
        // since tagging loses its tag.
        return guard_matches(e->guard, g_gp0.gp0_cmd_buf, n) ? e : nullptr;
    }
    return nullptr;
}

// Reads the packet after header address prim for an explicit tag.
bool read_tag_packet(uint32_t prim, uint32_t* cmd, uint32_t* words, uint32_t* n) {
    // Explicit tags are taken only in mode 2 with an aspect wider than the native one. In other
    // cases the tagging calls do nothing.
    if (ws_mode != 2 || !ws_aspect_wider()) return false;
    // The upper limit keeps prim + 4 from wrapping round to address 0.
    if ((prim & 3) || prim >= 0xFFFFFFFCu) return false;
    // Dropping the top three bits turns a cached or uncached segment address into the physical
    // one, so 0x80010000 and 0xA0010000 both give command address 0x10004.
    const uint32_t c = (prim + 4) & 0x1FFFFFFFu;
    if (c > 0x1FFFFCu) return false;
    const uint32_t w0 = debug_read_guest_word(c);
    // The signed comparison rejects both ends at once: opcodes below 0x20, and those from 0x80 up,
    // which are negative here. Only drawing opcodes 0x20 to 0x7F pass.
    if ((int32_t)w0 < 0x20000000) return false;
    const int len = gp0_command_word_count((uint8_t)(w0 >> 24));
    // Callers pass a 16-word buffer, hence the length limit. The packet must also end within the 2
    // MiB of RAM.
    if (len <= 0 || len > 16 || c + 4u * (uint32_t)len > 0x200000u) return false;
    for (int i = 0; i < len; i++) words[i] = debug_read_guest_word(c + 4u * (uint32_t)i);
    *cmd = c;
    *n = (uint32_t)len;
    return true;
}

// ---- prepass ----

struct WsUiPrepassItem {
    // The group is the index of the item's group root once prepass_finish has run. The source is
    // the RAM address of the command word and serves as the lookup key.
    uint32_t group, src_addr;
    uint16_t ot_rank;
    int32_t y, h;
    uint8_t op;
    WsPrepassPacketGuard packet_guard;
};
// One linked-list node as the prepass saw it. The validate calls compare the list against these
// records when it is really sent.
struct WsUiPrepassNode {
    uint32_t addr, header;
    WsPrepassPacketGuard payload_guard;
};
struct WsUiRankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};

constexpr int kMaxItems = 2048, kMaxNodes = 8192;
constexpr uint32_t kMaxIterations = 262145;

WsUiPrepassItem ws_ui_prepass[kMaxItems];
WsUiGroupItem ws_ui_group[kMaxItems];
// Zero also means that there is no usable prepass. The validate and transform functions test it
// first and then leave everything alone.
int ws_ui_prepass_count = 0;
WsUiPrepassNode ws_ui_prepass_nodes[kMaxNodes];
int ws_ui_prepass_node_count = 0;
// 0xFFFF stands for no rank and is reported as -1 to the debug side.
uint16_t ws_ui_prepass_rank = 0xFFFF;
int ws_auto_ui_dense = 0;
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;
WsUiRejects ws_ui_reject;
WsUiRankDrop ws_ui_rankdrop[8];
uint32_t ws_ui_rankdrop_count = 0;
// Index of the node expected next during validation. It makes the usual in-order walk cheap.
int validate_cursor = 0;

// Packet address -> item index + 1 (0: empty), rebuilt after each prepass.
uint16_t item_index[4096];

// Linear probing. At most 2048 items go into 4096 slots, so an empty slot always remains to end
// each probe. The stored value is index + 1 because 0 means empty.
void item_index_rebuild() {
    std::memset(item_index, 0, sizeof item_index);
    for (int i = 0; i < ws_ui_prepass_count; i++) {
        uint32_t h = (ws_ui_prepass[i].src_addr >> 2) & 4095;
        while (item_index[h]) h = (h + 1) & 4095;
        item_index[h] = (uint16_t)(i + 1);
    }
}

// Returns the item index or -1. If two items share an address, the one entered first is found,
// since the rebuild inserts in index order.
int item_find(uint32_t addr) {
    for (uint32_t h = (addr >> 2) & 4095;; h = (h + 1) & 4095) {
        const uint16_t v = item_index[h];
        if (!v) return -1;
        if (ws_ui_prepass[v - 1].src_addr == addr) return v - 1;
    }
}

// Empties the prepass but leaves the reject counters and the running candidate and transform
// totals, which have their own resets.
void prepass_clear() {
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
    validate_cursor = 0;
    std::memset(item_index, 0, sizeof item_index);
}

// One changed node or packet discards the entire prepass, because group bounds and anchors were
// computed from all items together. Later packets are then drawn without the automatic squash.
void prepass_drop_stale() {
    prepass_clear();
    ws_ui_reject.stale++;
}

struct Screen {
    int32_t x, w, h;  // X, W, H
};

// Reads the current layout on each call. The left edge falls back to 0 without a local viewport,
// and the height to 240 when the display reports none.
Screen screen() {
    Screen s;
    int32_t base = 0;
    s.x = ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
    s.w = ws_disp_w();
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    s.h = di.height ? (int32_t)di.height : 240;
    return s;
}

// Whole screen covered, or wider than half and taller than a quarter of it.
bool too_big(const Screen& s, int32_t min_x, int32_t max_x, int32_t min_y, int32_t max_y) {
    if (min_x <= s.x && max_x >= s.x + s.w && min_y <= 0 && max_y >= s.h) return true;
    return max_x - min_x > s.w / 2 && max_y - min_y > s.h / 4;
}

// Compares six times the centre with 2w and 4w, which avoids dividing by three. With w = 320,
// bounds 10 to 90 give 300, below 640, so the anchor is 0; 120 to 200 give 960, so 160; 240 to 310
// give 1650, above 1280, so 320. A centre exactly on a third counts as middle.
int32_t anchor_for_bounds(int32_t min_x, int32_t max_x, int32_t w) {
    const int64_t c = 3 * ((int64_t)min_x + max_x);
    if (c < 2 * (int64_t)w) return 0;
    if (c > 4 * (int64_t)w) return w;
    return w / 2;
}

// Distance between two intervals on one axis; 0 when they touch or overlap.
int32_t axis_gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    if (b0 - a1 > 0) return b0 - a1;
    if (a0 - b1 > 0) return a0 - b1;
    return 0;
}

inline bool textured_quad_op(uint8_t op) { return (op >= 0x2C && op <= 0x2F) || (op >= 0x3C && op <= 0x3F); }

void quad_vertices(const uint32_t* w, uint8_t op, int32_t* vx, int32_t* vy) {
    // A flat textured vertex takes two words, position and texture coordinate; a shaded one has a
    // colour word as well. The positions are therefore at words 1, 3, 5, 7 or 1, 4, 7, 10.
    const int stride = op >= 0x3C ? 3 : 2;
    for (int k = 0; k < 4; k++) {
        const uint32_t v = w[1 + k * stride];
        vx[k] = gpu_sext11(v);
        vy[k] = gpu_sext11(v >> 16);
    }
}

// Turns one drawing command into a HUD candidate, or counts the reason for refusing it. A refusal
// affects only this command; the list walk goes on.
void prepass_add(const uint32_t* w, uint32_t len, uint32_t src, uint16_t rank, const Screen& s) {
    if (ws_ui_prepass_count >= kMaxItems) {
        ws_ui_reject.cap++;
        return;
    }
    const uint8_t op = (uint8_t)(w[0] >> 24);
    int32_t min_x, max_x, min_y, max_y;
    uint32_t key = 0;
    if (textured_quad_op(op)) {
        int32_t vx[4], vy[4];
        quad_vertices(w, op, vx, vy);
        // Rotated or skewed quads are usually scene geometry, and anchoring them like a HUD
        // element would distort them.
        if (!ws_axis_aligned_quad(vx, vy)) {
            ws_ui_reject.not_axis++;
            return;
        }
        min_x = max_x = vx[0];
        min_y = max_y = vy[0];
        for (int k = 1; k < 4; k++) {
            if (vx[k] < min_x) min_x = vx[k];
            if (vx[k] > max_x) max_x = vx[k];
            if (vy[k] < min_y) min_y = vy[k];
            if (vy[k] > max_y) max_y = vy[k];
        }
        // Takes the low nine bits of the texture page attribute, which sits in the upper half of
        // the second vertex's texture word. Items from the same page thus tend to share a key.
        key = ((w[op >= 0x3C ? 5 : 4] >> 16) & 0x1FF) << 11;
        key ^= 1;
    } else if (op >= 0x60 && op <= 0x7F) {
        int32_t rw, rh;
        // The opcode selects the size: fixed 16, 8 or 1 pixel, or a size word. That word follows
        // the position in untextured rectangles and the texture word in textured ones, hence w[2]
        // and w[3].
        if (op >= 0x78) rw = rh = 16;
        else if (op >= 0x70) rw = rh = 8;
        else if (op >= 0x68) rw = rh = 1;
        else if (op <= 0x63) {
            rw = (int32_t)(w[2] & 0xFFFF);
            rh = (int32_t)(w[2] >> 16);
            if (rw > 1023) rw = 1023;
            if (rh > 511) rh = 511;
        } else {
            rw = (int32_t)(w[3] & 0x3FF);
            rh = (int32_t)((w[3] >> 16) & 0x1FF);
        }
        // A textured width of 1024 is masked to 0 and ends here, while an untextured one was
        // clamped to 1023 and stays.
        if (rw == 0 || rh == 0) {
            ws_ui_reject.degenerate++;
            return;
        }
        min_x = gpu_sext11(w[1]);
        min_y = gpu_sext11(w[1] >> 16);
        max_x = min_x + rw;
        max_y = min_y + rh;
        key = 2;
    } else {
        ws_ui_reject.opcode++;
        return;
    }
    if (too_big(s, min_x, max_x, min_y, max_y)) {
        ws_ui_reject.too_big++;
        return;
    }
    const int32_t width = max_x - min_x, height = max_y - min_y;
    const int32_t cy = min_y + height / 2;
    // The multiply and shift divide by three, and the mask then drops the low three bits, so the
    // key changes every 24 lines. Centres 96 to 119 all give 32 and 120 gives 40. Centres above
    // the screen add nothing.
    key ^= cy >= 0 ? (uint32_t)(((int64_t)cy * 43691) >> 17) & 0xF8u : 0u;
    // For textured primitives the upper half of word 2 is the CLUT, so items sharing a palette
    // tend to stay together. In a variable-size untextured rectangle the same bits hold its
    // height; two-word commands contribute 0.
    key ^= (len > 2 ? (w[2] >> 16) : 0u) * 0x9E3779B1u;
    if (key == 0) key = 1;
    const int i = ws_ui_prepass_count++;
    // The horizontal position is stored relative to the screen's left edge, which is also the
    // origin of the anchors. Whoever reads an anchor has to add the screen's left edge back.
    ws_ui_group[i] = WsUiGroupItem{key, min_x - s.x, width, min_y, height, 0, (uint32_t)i};
    WsUiPrepassItem& it = ws_ui_prepass[i];
    it.group = (uint32_t)i;
    // The same mask is used in current_packet_addr, so mirrored addresses of one word lead to the
    // same item.
    it.src_addr = src & 0x1FFFFCu;
    it.ot_rank = rank;
    it.y = min_y;
    it.h = height;
    it.op = op;
    // The hash covers the entire command, colour included, so even a changed tint between prepass
    // and drawing counts as a different packet.
    it.packet_guard = guard_of(w, len);
}

// Keeps the items of the highest rank, then groups and anchors them.
void prepass_finish(const Screen& s) {
    // Filtering, renumbering, grouping and indexing depend on one another in this order: the roots
    // and the address index both refer to positions after compaction.
    if (ws_ui_prepass_count == 0) return;
    uint16_t top = 0;
    for (int i = 0; i < ws_ui_prepass_count; i++)
        if (ws_ui_prepass[i].ot_rank > top) top = ws_ui_prepass[i].ot_rank;
    int n = 0;
    for (int i = 0; i < ws_ui_prepass_count; i++) {
        if (ws_ui_prepass[i].ot_rank != top) {
            ws_ui_reject.rank++;
            // Only the first eight dropped items are kept for the debug text, while the reject
            // counter covers all of them.
            if (ws_ui_rankdrop_count < 8) {
                const WsUiGroupItem& g = ws_ui_group[i];
                ws_ui_rankdrop[ws_ui_rankdrop_count++] =
                    WsUiRankDrop{g.x, g.y, g.width, g.height, ws_ui_prepass[i].ot_rank, ws_ui_prepass[i].op};
            }
            continue;
        }
        // Compacts in place. The write position never passes the read position, so no unread item
        // is overwritten.
        ws_ui_prepass[n] = ws_ui_prepass[i];
        ws_ui_group[n] = ws_ui_group[i];
        ws_ui_group[n].root = (uint32_t)n;
        n++;
    }
    ws_ui_prepass_count = n;
    ws_ui_prepass_rank = top;
    // From 32 items on, and only without a configured GTE game mode, the screen is treated as one
    // full 2D picture instead of separate HUD groups.
    ws_auto_ui_dense = !ws_gte_game_mode_cfg && n >= 32;
    ws_ui_group_assign(ws_ui_group, n, s.w, ws_auto_ui_dense);
    for (int i = 0; i < n; i++) ws_ui_prepass[i].group = ws_ui_group[i].root;
    item_index_rebuild();
}

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t i) {
    uint32_t r = i;
    while (parent[r] != r) r = parent[r];
    // Path compression: each node passed on the way is pointed straight at the root, which keeps
    // later lookups short.
    while (parent[i] != r) {
        const uint32_t next = parent[i];
        parent[i] = r;
        i = next;
    }
    return r;
}

// Anchor of the packet being executed from the prepass, or false.
bool auto_ui_anchor(int32_t* ax) {
    if (!ws_auto_ui_squash || ws_ui_prepass_count == 0 || !ws_squash_active()) return false;
    uint32_t addr;
    if (!current_packet_addr(&addr)) return false;
    const int i = item_find(addr);
    if (i < 0) return false;
    // A known address with other contents means that the list was rebuilt after the prepass, so
    // none of its anchors can be relied on.
    if (!guard_matches(ws_ui_prepass[i].packet_guard, g_gp0.gp0_cmd_buf, (uint32_t)g_gp0.gp0_words_needed)) {
        prepass_drop_stale();
        return false;
    }
    ws_auto_ui_candidate_count++;
    const Screen s = screen();
    *ax = s.x + ws_ui_group[i].anchor;
    return true;
}

// ---- native-wide ----

int32_t hud_sign(int32_t x, int32_t w, const Screen& s) {
    // This is six times the centre of the item relative to the screen. With a width of 320, an
    // item at 10 that is 40 wide gives 180, below 640, and so belongs to the left third.
    const int64_t c = 6 * ((int64_t)x - s.x) + 3 * (int64_t)w;
    if (c < 2 * (int64_t)s.w) return -1;
    if (c > 4 * (int64_t)s.w) return 1;
    return 0;
}

// Background phase.
uint32_t s_bg_phase_frame = 0xFFFFFFFFu;
// Once set, it stays set until the first command of a new frame clears it.
int s_bg_phase_over = 0;
uint32_t bdg_src_frame = 0xFFFFFFFFu;

}  // namespace

// ---- grouping and spans (shared with tests through ws_internal.h) ----

void ws_ui_group_assign(WsUiGroupItem* it, int n, int32_t w, int dense) {
    // Groups items that belong together with a union-find and gives each group one anchor.
    // Positions must be relative to the screen's left edge, with w the screen width.
    if (n <= 0) return;
    // A dense screen is squashed about its middle as a whole. Separate anchors would pull a tiled
    // picture apart at the boundaries between thirds.
    if (dense) {
        for (int i = 0; i < n; i++) {
            it[i].anchor = w / 2;
            it[i].root = (uint32_t)i;
        }
        return;
    }
    std::vector<uint32_t> parent((size_t)n);
    for (int i = 0; i < n; i++) parent[(size_t)i] = (uint32_t)i;
    auto join = [&](int i, int j) {
        const uint32_t ra = find_root(parent, (uint32_t)i), rb = find_root(parent, (uint32_t)j);
        // The smaller index becomes the root, so the roots do not depend on the order in which
        // pairs are found, and equal left edges may sort either way.
        if (ra != rb) parent[rb > ra ? rb : ra] = rb > ra ? ra : rb;
    };
    // Every rule needs a horizontal gap of at most 24, so each item is only
    // compared with the items that start at most that far past its right
    // edge (in order of their left edge).
    std::vector<int> order((size_t)n);
    for (int i = 0; i < n; i++) order[(size_t)i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return it[a].x < it[b].x; });
    for (int oi = 0; oi < n; oi++) {
        const WsUiGroupItem& a = it[order[(size_t)oi]];
        // Computed in 64 bits so that a large position plus width cannot overflow.
        const int64_t reach = (int64_t)a.x + a.width + 24;
        for (int oj = oi + 1; oj < n && it[order[(size_t)oj]].x <= reach; oj++) {
            const int i = order[(size_t)oi], j = order[(size_t)oj];
            const WsUiGroupItem& b = it[j];
            const int32_t hgap = axis_gap(a.x, a.x + a.width, b.x, b.x + b.width);
            const bool overlap_x = a.x < b.x + b.width && b.x < a.x + a.width;
            // Items with equal keys join across a gap of up to 24 pixels whatever their vertical
            // distance. The key already contains the vertical band, so equal keys normally mean a
            // similar height on screen.
            bool joined = a.key == b.key && hgap <= 24;
            // With different keys, items must overlap horizontally, or be close and directly next
            // to each other in list order, and in both cases lie at most 4 lines apart. This joins
            // a label to its frame or an icon to its number.
            if (!joined && (overlap_x || (hgap <= 24 && (i == j + 1 || j == i + 1)))) {
                const int32_t vgap = axis_gap(a.y, a.y + a.height, b.y, b.y + b.height);
                joined = vgap <= 4;
            }
            if (joined) join(i, j);
        }
    }
    // The empty bounds start inverted, so the first member of a group sets both. Only the entries
    // at root indices are filled.
    std::vector<int32_t> lo((size_t)n, INT32_MAX), hi((size_t)n, INT32_MIN);
    for (int i = 0; i < n; i++) {
        const uint32_t r = find_root(parent, (uint32_t)i);
        if (it[i].x < lo[r]) lo[r] = it[i].x;
        if (it[i].x + it[i].width > hi[r]) hi[r] = it[i].x + it[i].width;
    }
    for (int i = 0; i < n; i++) {
        const uint32_t r = find_root(parent, (uint32_t)i);
        it[i].root = r;
        // Every member gets the anchor of the group's full extent, so a row reaching over a third
        // is scaled about one point and keeps its spacing.
        it[i].anchor = anchor_for_bounds(lo[r], hi[r], w);
    }
}

// Computes the parts of the repeated rectangle that fall into the two side margins. It returns the
// number of spans, 0 if no copy reaches a margin, and -1 for arguments out of range or too many
// copies. Example: x 0, u 0, width 64, period 64, left 0, display width 320 and margin 40 give
// copies -1 to 5 and two spans: 40 pixels at -40 from u 24, and 40 at 320 from u 0.
int ws_repeat_rect_spans(int32_t x, int32_t u, int32_t w, int32_t p, int32_t l, int32_t dw, int32_t m,
                         WsRepeatSpan* out, int cap) {
    if (x < -8192 || x > 8192 || u + w > 256 || p < 1 || p > 4096 || l > 1023 || dw > 1024 || m > 2048 || w <= 0 ||
        m <= 0)
        return -1;
    // C++ division truncates toward zero, which would lose a copy on the left: -104 / 64 gives -1,
    // while the floor needed here is -2.
    auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // First copy reaching the left band, last one starting before the right band's end.
    const int64_t kmin = floor_div((int64_t)l - m - w - x, p) + 1;
    // Negating twice turns the floor into a ceiling. Subtracting 1 excludes a copy that starts
    // exactly at the end of the band.
    const int64_t kmax = -floor_div(-((int64_t)l + dw + m - x), p) - 1;
    if (kmax < kmin) return 0;
    if (kmax - kmin + 1 > 128) return -1;
    const int32_t bands[2][2] = {{l - m, l}, {l + dw, l + dw + m}};
    int n = 0;
    for (const auto& b : bands)
        for (int64_t k = kmin; k <= kmax; k++) {
            const int32_t cx = (int32_t)(x + k * p);
            // Clips the copy to the band. Copies lying inside the normal picture come out empty
            // and are skipped.
            const int32_t s0 = cx > b[0] ? cx : b[0], s1 = cx + w < b[1] ? cx + w : b[1];
            if (s1 <= s0) continue;
            // Spans already written stay in the buffer, but the -1 tells the caller to use none of
            // them.
            if (n >= 128 || n >= cap) return -1;
            // Cutting pixels off the left of a copy moves its texture start by the same amount, so
            // the pattern stays continuous.
            out[n++] = WsRepeatSpan{s0, u + (s0 - cx), s1 - s0};
        }
    return n;
}

void ws_prepass_reset_all() {
    prepass_clear();
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void ws_prepass_debug(int* dense, int* ot_rank, uint64_t* candidates, uint64_t* transforms) {
    *dense = ws_auto_ui_dense;
    *ot_rank = ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank;
    *candidates = ws_auto_ui_candidate_count;
    *transforms = ws_auto_ui_transform_count;
}

// Returns this module to its start state, including the debug selection. Zeroed tables are empty
// tables, since both a key of 0 and a used flag of 0 mark a free slot.
void ws_hud_reset_all() {
    std::memset(ws_tags, 0, sizeof ws_tags);
    std::memset(ws_hud_anchor_tags, 0, sizeof ws_hud_anchor_tags);
    std::memset(ws_reveal_clear_tags, 0, sizeof ws_reveal_clear_tags);
    std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
    ws_prepass_reset_all();
    ws_ui_reject = WsUiRejects{};
    ws_ui_rankdrop_count = 0;
    s_bg_phase_frame = bdg_src_frame = 0xFFFFFFFFu;
    s_bg_phase_over = 0;
    g_bdg_src_lo = 0xFFFFFFFFu;
    g_bdg_src_hi = 0;
    psx_ws_dbg_select(0, 0, 0, 0);
}

extern "C" {

// FNV-1a over the words, with the count mixed in at the end. Guards made at tagging, in the
// prepass and at drawing are compared directly, so all of them must use this one function.
uint64_t ws_prepass_packet_fingerprint(const uint32_t* words, uint32_t n) {
    uint64_t h = PSX_FNV64_BASIS;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t v = words[i];
        // The bytes are taken out by shifts, so the hash does not depend on the host's byte order.
        const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        h = psx_fnv1a64_update(h, b, 4);
    }
    return ((uint64_t)n ^ h) * PSX_FNV64_PRIME;
}

// ---- sprite tags ----

void psx_ws_sprite_tag(CPUState* cpu) {
    // Called from guest code with the sprite's address in a0. It records the anchor current at
    // that moment, because the packet is drawn only later.
    if (!cpu || ws_mode == 0 || ws_anchor_addr == 0) return;
    const uint32_t a0 = cpu->gpr[4];
    const uint32_t key = a0 & 0x1FFFFCu;
    // Key 0 marks free slots, so address 0 cannot be tagged.
    if (!key) return;
    // The anchor is a signed halfword, so positions left of the screen survive the conversion.
    const int32_t anchor = (int16_t)(debug_read_guest_word(ws_anchor_addr) & 0xFFFF);
    // The unmasked address gives the same start slot as the lookup's key, because only bits 2 to
    // 13 select it and the mask keeps those.
    const uint32_t h = a0 >> 2;
    WsTag* slot = nullptr;
    for (uint32_t i = 0; i < 8 && !slot; i++) {
        WsTag* e = &ws_tags[(h + i) & 4095];
        if (e->key == key || e->key == 0) slot = e;
    }
    if (!slot) {
        // With all eight slots taken, the last stale one is replaced, or the first slot if none is
        // stale. A live tag can be lost in that case.
        slot = &ws_tags[h & 4095];
        for (uint32_t i = 1; i < 8; i++)
            if (tag_stale(ws_tags[(h + i) & 4095].stamp)) slot = &ws_tags[(h + i) & 4095];
    }
    const uint32_t cur = ws_cur_frame();
    *slot = WsTag{key, cur, anchor};
    g_ws_ev.last_tag_stamp = cur;
}

static const WsTag* live_sprite_tag() {
    if (ws_mode == 0) return nullptr;
    const uint32_t src = g_gp0.gp0_cmd_source_addr;
    if (src == 0xFFFFFFFFu) return nullptr;
    // A tag may have been made with the address of the packet header, one word before the command,
    // or with that of the command word itself. The header is tried first.
    const uint32_t keys[2] = {(src - 4) & 0x1FFFFCu, src & 0x1FFFFCu};
    for (uint32_t key : keys) {
        if (!key) continue;
        for (uint32_t i = 0; i < 8; i++) {
            const WsTag* e = &ws_tags[((key >> 2) + i) & 4095];
            // Stale entries are passed over rather than ending the search, so the second address
            // still gets its turn.
            if (e->key == key && ws_stamp_age_below(e->stamp, kTagLife)) return e;
        }
    }
    return nullptr;
}

int psx_ws_prim_is_tagged(void) { return live_sprite_tag() != nullptr; }

// Returns the anchor only while the squash is active, whereas psx_ws_prim_is_tagged reports a tag
// in any mode but 0.
int ws_tagged_anchor(int32_t* anchor_x) {
    if (ws_mode == 0 || !ws_squash_active()) return 0;
    const WsTag* t = live_sprite_tag();
    if (!t) return 0;
    if (anchor_x) *anchor_x = t->anchor_x;
    return 1;
}

// ---- explicit packet tags ----

void gpu_ws_tag_hud_prim(uint32_t prim, int anchor) {
    // The packet must be complete when it is tagged. Its words are hashed now, and a later change
    // makes the lookup fail.
    uint32_t cmd, w[16], n;
    if (!read_tag_packet(prim, &cmd, w, &n)) return;
    WsHudAnchorTag* e = tag_slot(ws_hud_anchor_tags, cmd);
    *e = WsHudAnchorTag{cmd, ws_cur_frame(), (int8_t)(anchor < 0 ? -1 : anchor > 0 ? 1 : 0), 1, guard_of(w, n)};
}

static bool reveal_rect_packet(uint32_t prim, uint32_t* cmd, uint32_t* w, uint32_t* n) {
    if (!read_tag_packet(prim, cmd, w, n)) return false;
    const uint8_t op = (uint8_t)(w[0] >> 24);
    // Accepts only textured rectangles of variable size without semi-transparency.
    return op == 0x64 || op == 0x65;
}

void gpu_ws_tag_black_reveal_rect(uint32_t prim) {
    uint32_t cmd, w[16], n;
    if (!reveal_rect_packet(prim, &cmd, w, &n)) return;
    WsHudAnchorTag* e = tag_slot(ws_reveal_clear_tags, cmd);
    *e = WsHudAnchorTag{cmd, ws_cur_frame(), 0, 1, guard_of(w, n)};
}

void gpu_ws_tag_repeat_rect(uint32_t prim, int period) {
    uint32_t cmd, w[16], n;
    // The period is checked first, so a bad one costs no guest memory reads.
    if (period < 1 || period > 4096 || !reveal_rect_packet(prim, &cmd, w, &n)) return;
    const int32_t rw = (int32_t)(w[3] & 0x3FF), rh = (int32_t)((w[3] >> 16) & 0x1FF), u = (int32_t)(w[2] & 0xFF);
    // The texture columns must stay within the 256 of one page, because the repeated copies do not
    // wrap.
    if (rw < 1 || rw > 256 || rh < 1 || rh > 511 || u + rw > 256) return;
    WsRepeatRectTag* e = tag_slot(ws_repeat_rect_tags, cmd);
    *e = WsRepeatRectTag{cmd, ws_cur_frame(), period, 1, guard_of(w, n)};
}

// Clearing the flags is enough: lookups skip unused entries, and tag_slot takes them as free. The
// sprite tags are not touched.
void ws_hud_tags_clear_used(void) {
    for (auto& e : ws_hud_anchor_tags) e.used = 0;
    for (auto& e : ws_reveal_clear_tags) e.used = 0;
    for (auto& e : ws_repeat_rect_tags) e.used = 0;
}

// ---- prepass ----

void gpu_ws_prepass_linked_list(uint32_t start_addr) {
    // Walks the ordering table before it is executed, records every node for validation and
    // collects HUD candidates. It only reads memory and draws nothing.
    if (!ws_auto_ui_squash) return;
    prepass_clear();
    // The old prepass is cleared before this test, so switching the squash off leaves no anchors
    // from an earlier list.
    if (!ws_squash_active()) return;
    ws_ui_reject = WsUiRejects{};
    ws_ui_rankdrop_count = 0;
    const Screen s = screen();
    // The first empty node adds 1 and wraps this to 0, so real ranks start at 0.
    uint16_t rank = 0xFFFF;
    bool seen_empty = false;
    uint32_t addr = start_addr, payload[256];
    for (uint32_t iter = 0;; iter++) {
        if (iter >= kMaxIterations) {
            prepass_clear();
            return;
        }
        const uint32_t a = psx_mod_gpu_dma_resolve_address(addr);
        const uint32_t header = psx_read_word_raw(a);
        const uint32_t n = header >> 24;
        // This limit also ends a list that loops back on itself. The result is dropped entirely,
        // since a partial node record could not validate the rest of the list.
        if (ws_ui_prepass_node_count >= kMaxNodes) {
            ws_ui_reject.cap++;
            prepass_clear();
            return;
        }
        // The count comes from the header's top byte, so it is at most 255 and fits the buffer.
        // Each word's address is resolved separately rather than only the start.
        for (uint32_t i = 0; i < n; i++) payload[i] = psx_read_word_raw(psx_mod_gpu_dma_resolve_address(a + 4 + 4 * i));
        ws_ui_prepass_nodes[ws_ui_prepass_node_count++] = WsUiPrepassNode{a, header, guard_of(payload, n)};
        // Empty nodes are the bare slots of an ordering table, so each one passed moves the rank
        // one step nearer to the front. Packets before the first empty node have no rank and are
        // not collected.
        if (n == 0) {
            rank = (uint16_t)(rank + 1);
            seen_empty = true;
        } else if (seen_empty) {
            for (uint32_t off = 0; off < n;) {
                const uint8_t op = (uint8_t)(payload[off] >> 24);
                const int len = gp0_command_word_count(op);
                // Gives up on the rest of the node when the length is unknown, when the command is
                // followed by image data, or when it runs past the node. Reading on would take
                // data words for commands.
                if (len < 1 || (op >= 0xA0 && op <= 0xBF) || off + (uint32_t)len > n) break;
                prepass_add(payload + off, (uint32_t)len, psx_mod_gpu_dma_resolve_address(a + 4 + 4 * off), rank, s);
                off += (uint32_t)len;
            }
        }
        // The low 24 bits all set mark the end of the list. This node's own packets have been
        // handled by then.
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
        addr = header & 0xFFFFFFu;
    }
    prepass_finish(s);
    if (ws_ui_prepass_count == 0) ws_ui_prepass_node_count = 0;
}

// Tries the expected position first and searches from the start only if the walk is out of step.
// Returns -1 for an address the prepass did not see.
static int node_find(uint32_t addr) {
    if (validate_cursor < ws_ui_prepass_node_count && ws_ui_prepass_nodes[validate_cursor].addr == addr)
        return validate_cursor;
    for (int i = 0; i < ws_ui_prepass_node_count; i++)
        if (ws_ui_prepass_nodes[i].addr == addr) return i;
    return -1;
}

void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header) {
    if (ws_ui_prepass_count == 0) return;
    const int i = node_find(addr);
    // A changed header means another length or another successor, so the list is no longer the one
    // that was grouped.
    if (i < 0 || ws_ui_prepass_nodes[i].header != header) {
        prepass_drop_stale();
        return;
    }
    // The cursor stays on this node so that the payload check for the same address finds it at
    // once. That check then moves the cursor on.
    validate_cursor = i;
}

void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t num_words) {
    if (ws_ui_prepass_count == 0) return;
    const int i = node_find(addr);
    // The length is checked before the copy because the local buffer holds 256 words.
    if (i < 0 || num_words > 255) {
        prepass_drop_stale();
        return;
    }
    uint32_t payload[256];
    for (uint32_t k = 0; k < num_words; k++)
        payload[k] = psx_read_word_raw(psx_mod_gpu_dma_resolve_address(addr + 4 + 4 * k));
    // Reads the payload from memory again, which catches packets rewritten in place under an
    // unchanged header.
    if (!guard_matches(ws_ui_prepass_nodes[i].payload_guard, payload, num_words)) {
        prepass_drop_stale();
        return;
    }
    validate_cursor = i + 1;
}

void gpu_ws_get_ui_rejects(WsUiRejects* out, uint32_t* items, uint32_t* nodes) {
    if (out) *out = ws_ui_reject;
    if (items) *items = (uint32_t)ws_ui_prepass_count;
    if (nodes) *nodes = (uint32_t)ws_ui_prepass_node_count;
}

int gpu_ws_ui_item_anchor(uint32_t addr, int32_t* anchor) {
    const int i = item_find(addr & 0x1FFFFCu);
    if (i < 0) return 0;
    // The result is a screen position, unlike the stored anchor. The packet's contents are not
    // compared here.
    if (anchor) *anchor = screen().x + ws_ui_group[i].anchor;
    return 1;
}

// ---- X-squash transforms ----

int32_t ws_scale_about(int32_t x, int32_t anchor) {
    // The rounding term takes the sign of the side, so both sides of the anchor round alike. With
    // a scale of 3/4 and anchor 160, 170 becomes 168 and 150 becomes 152.
    const int64_t s = x >= anchor ? ws_xden / 2 : -(ws_xden / 2);
    return (int32_t)(anchor + ((int64_t)(x - anchor) * ws_xnum + s) / ws_xden);
}

int32_t ws_scale_width(int32_t w) {
    const int32_t r = (int32_t)(((int64_t)w * ws_xnum + ws_xden / 2) / ws_xden);
    // A thin item keeps at least one pixel instead of vanishing.
    return r < 1 ? 1 : r;
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
    // Sprites with their own tag are left to the tag's anchor. Squashing them here as well would
    // apply the scale twice.
    if (!ws_auto_ui_squash || ws_ui_prepass_count == 0 || *w <= 0 || psx_ws_prim_is_tagged()) return 0;
    const Screen s = screen();
    if (too_big(s, *x, *x + *w, y, y + h)) return 0;
    int32_t ax;
    // Nothing has been written yet at this point, so a return of 0 leaves the caller's rectangle
    // unchanged.
    if (!auto_ui_anchor(&ax)) return 0;
    *x = ws_scale_about(*x, ax);
    *w = ws_scale_width(*w);
    ws_auto_ui_transform_count++;
    return 1;
}

void ws_auto_ui_transform_quad(int32_t* vx, int32_t* vy) {
    if (!ws_auto_ui_squash || ws_ui_prepass_count == 0 || psx_ws_prim_is_tagged()) return;
    // The tests from the prepass are repeated on the coordinates passed in, which need not equal
    // those in the packet.
    if (!ws_axis_aligned_quad(vx, vy)) return;
    int32_t min_x, max_x, min_y, max_y;
    quad_bounds(vx, vy, &min_x, &max_x, &min_y, &max_y);
    if (too_big(screen(), min_x, max_x, min_y, max_y)) return;
    int32_t ax;
    if (!auto_ui_anchor(&ax)) return;
    // All four corners use the same anchor, so the quad stays a rectangle and adjoining quads of
    // its group still meet.
    for (int k = 0; k < 4; k++) vx[k] = ws_scale_about(vx[k], ax);
    ws_auto_ui_transform_count++;
}

int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t w) {
    // Returns the new width with x moved, or 0 when nothing was changed. Scaled widths are at
    // least 1, so 0 is unambiguous.
    if (ws_xnum == ws_xden || !ws_squash_active()) return 0;
    int32_t ax;
    // The first match wins: the sprite's own tag, then the prepass anchor, then, if enabled, the
    // third of the screen the sprite is in.
    if (ws_tagged_anchor(&ax)) {
        *x = ws_scale_about(*x, ax);
        return ws_scale_width(w);
    }
    int32_t w2 = w;
    // Fixed-size sprites are square, so the width also serves as the height.
    if (ws_auto_ui_transform_rect(x, y, &w2, w)) return w2;
    if (!ws_hud_sprt) return 0;
    const Screen s = screen();
    const int32_t third = anchor_for_bounds(*x - s.x, *x - s.x + w, s.w);
    *x = ws_scale_about(*x, s.x + third);
    return ws_scale_width(w);
}

// ---- native-wide transforms ----

int ws_nw_explicit_hud_delta(int32_t* d) {
    *d = 0;
    if (ws_mode != 2) return 0;
    const int32_t off = ws_nw_offset();
    if (off <= 0 || g_gp0.gp0_words_needed < 1 || g_gp0.gp0_words_needed > 12) return 0;
    const WsHudAnchorTag* t = tag_lookup(ws_hud_anchor_tags);
    // A found tag returns 1 even if its anchor is 0. The caller thereby keeps a centred item in
    // place and does not fall back to guessing from its position.
    if (!t) return 0;
    *d = off * t->anchor;
    return 1;
}

int32_t ws_nw_hud_shift(int32_t x, int32_t w) {
    if (ws_mode != 2) return 0;
    const int32_t off = ws_nw_offset();
    if (off <= 0) return 0;
    int32_t d;
    // An explicit tag outranks the address range and the corner rule.
    if (ws_nw_explicit_hud_delta(&d)) return d;
    const uint32_t src = g_gp0.gp0_cmd_source_addr;
    const uint32_t phys = src & 0x1FFFFFFFu;
    // The range includes its lower and excludes its upper end, so equal bounds switch it off.
    const bool left_range = src != 0xFFFFFFFFu && phys >= ws_nw_left_hud_packet_lo && phys < ws_nw_left_hud_packet_hi;
    if (!left_range && !ws_nw_hud_corners) return 0;
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    // Moves the item outward by the full margin on the left or right, and leaves the middle third
    // alone.
    return off * hud_sign(x, w, screen());
}

void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
    if (ws_mode != 2) return;
    const int32_t off = ws_nw_offset();
    if (off <= 0) return;
    const Screen s = screen();
    // Only a rectangle covering the entire screen is widened, such as a fade. With an offset of
    // 53, one from 0 to 320 becomes 426 wide starting at -53.
    if (*x <= s.x && y <= 0 && *x + *w >= s.x + s.w && y + h >= s.h) {
        *x -= off;
        *w += 2 * off;
    }
}

void ws_nw_backdrop_stretch_quad(int32_t* vx, int32_t* vy) {
    if (ws_mode != 2 || !ws_nw_backdrop) return;
    const int32_t off = ws_nw_offset();
    if (off <= 0) return;
    const Screen s = screen();
    int32_t min_x, max_x, min_y, max_y;
    quad_bounds(vx, vy, &min_x, &max_x, &min_y, &max_y);
    // A backdrop must come within 24 pixels of both screen edges and be at least 64 lines high.
    if (min_x > s.x + 24 || max_x < s.x + s.w - 24 || max_y - min_y < 64) return;
    for (int k = 0; k < 4; k++) {
        // Every vertex has to lie near a corner of the bounding box. This tolerates a slight tilt
        // but refuses other shapes, and it is settled before any vertex is changed.
        const bool edge_x = vx[k] - min_x <= 24 || max_x - vx[k] <= 24;
        const bool edge_y = vy[k] - min_y <= 24 || max_y - vy[k] <= 24;
        if (!edge_x || !edge_y) return;
    }
    const int32_t c = s.x + s.w / 2;
    for (int k = 0; k < 4; k++) {
        const int64_t dx = vx[k] - c;
        const int64_t sg = dx > 0 ? 1 : dx < 0 ? -1 : 0;
        // Scales about the screen centre with rounding away from it. For width 320 and offset 53,
        // x = 0 gives -68320 / 320, truncated to -213, and so -53, while x = 320 gives 373.
        vx[k] = (int32_t)(c + (dx * (s.w + 2 * off) + sg * (s.w / 2)) / s.w);
    }
}

void ws_clear_tagged_rect_reveal(int32_t, int32_t y, int32_t, int32_t h) {
    if (ws_mode != 2 || h <= 0) return;
    const uint8_t op = (uint8_t)(g_gp0.gp0_cmd_buf[0] >> 24);
    if ((op != 0x64 && op != 0x65) || ws_nw_offset() <= 0) return;
    if (!tag_lookup(ws_reveal_clear_tags)) return;
    int32_t base;
    if (!ws_wide_target(&base, true)) return;
    // The packet's y is relative to the drawing offset, while the clip limits below and the clear
    // itself use framebuffer lines.
    int32_t y0 = y + g_gpu.draw_offset_y, y1 = y0 + h - 1;
    if (y0 < (int32_t)g_gpu.draw_area_top) y0 = (int32_t)g_gpu.draw_area_top;
    if (y1 > (int32_t)g_gpu.draw_area_bottom) y1 = (int32_t)g_gpu.draw_area_bottom;
    if (y1 < y0) return;
    // Clears only the rows the rectangle covers within the drawing area, so margins above and
    // below keep their picture.
    gr_wide_clear_margins(base, y0, y1 - y0 + 1, 0, 3);
}

void ws_repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x,
                                    uint16_t clut_y, uint16_t texpage) {
    if (ws_mode != 2) return;
    const int32_t m = draw_area_wide_x_margin();
    if (m <= 0) return;
    const int32_t l = (int32_t)g_gpu.draw_area_left, dw = ws_disp_w();
    // Copies are drawn only when the drawing area is exactly as wide as the display. In a narrower
    // area the margins would not adjoin the rectangle's own picture.
    if ((int32_t)g_gpu.draw_area_right - l + 1 != dw) return;
    const WsRepeatRectTag* t = tag_lookup(ws_repeat_rect_tags);
    if (!t) return;
    WsRepeatSpan spans[128];
    // A result of -1 simply makes the loop below draw nothing.
    const int n = ws_repeat_rect_spans(x, u, w, t->period, l, dw, m, spans, 128);
    for (int i = 0; i < n; i++) gr_draw_textured_rect(spans[i].x, y, spans[i].w, h, spans[i].u, v, clut_x, clut_y, texpage);
}

// ---- backdrop classification ----

}  // extern "C"

namespace {
// Whether the packet being executed is in the debug selection: its source
// (physical) inside [g_dbg_lo, g_dbg_hi] when hi is set, and, when a CLUT is
// set, a textured polygon or rectangle drawn with that CLUT.
int dbg_selected(uint32_t src) {
    if (g_dbg_hi != 0) {
        if (src == 0xFFFFFFFFu) return 0;
        const uint32_t p = src & 0x1FFFFFFFu;
        if (p < g_dbg_lo || p > g_dbg_hi) return 0;
    }
    if (g_dbg_clut != 0) {
        const uint32_t w0 = g_gp0.gp0_cmd_buf[0], op = w0 >> 24;
        // Opcode bit 2 means textured for polygons and rectangles alike. Lines are left out, as
        // the bit has no such meaning there.
        const bool textured = (op >= 0x20 && op <= 0x3F && (op & 0x04)) || (op >= 0x60 && op <= 0x7F && (op & 0x04));
        // Word 2 holds the CLUT in its upper half for flat and shaded polygons as well as for
        // rectangles, so one index serves all of them.
        if (!textured || (g_gp0.gp0_cmd_buf[2] >> 16) != g_dbg_clut) return 0;
    }
    return 1;
}
}  // namespace

extern "C" {

void ws_bg_phase_note(uint32_t opcode) {
    // Advances even in mode 0 and must run once per command, since the debug counting tells
    // commands apart by it.
    s_cmd_serial++;
    if (ws_mode == 0) return;
    const uint32_t cur = ws_cur_frame();
    if (s_bg_phase_frame != cur) {
        s_bg_phase_frame = cur;
        s_bg_phase_over = 0;
    }
    // The first shaded polygon of a frame is taken as the start of the 3D scene. Everything before
    // it belongs to the background phase.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        g_ws_ev.last_3d_stamp = cur;
    }
}

int psx_ws_prim_in_backdrop(void) {
    if (ws_mode == 0) return 0;
    const uint32_t cur = ws_cur_frame();
    const uint32_t src = g_gp0.gp0_cmd_source_addr;
    // The first classification in a new frame restarts the source range. A frame without any
    // leaves the old range in place.
    if (bdg_src_frame != cur) {
        bdg_src_frame = cur;
        g_bdg_src_lo = 0xFFFFFFFFu;
        g_bdg_src_hi = 0;
    }
    if (src != 0xFFFFFFFFu) {
        if (src < g_bdg_src_lo) g_bdg_src_lo = src;
        if (src > g_bdg_src_hi) g_bdg_src_hi = src;
    }
    // Mode 1 only counts the selected draws and lets the normal classification continue. From mode
    // 2 on, the selection itself becomes the answer.
    if (g_dbg_mode > 0) {
        const int sel = dbg_selected(src);
        if (sel && s_dbg_counted_serial != s_cmd_serial) {
            s_dbg_counted_serial = s_cmd_serial;
            s_dbg_match_frame++;
            if (psx_ws_prim_is_tagged()) s_dbg_tagged_frame++;
        }
        if (g_dbg_mode >= 2) return sel;
    }
    // The mask tests for a textured polygon and ignores shading, vertex count and
    // semi-transparency. This case returns 2, apart from the plain backdrop answer 1, and comes
    // before the phase rules.
    if (ws_nw_textured_edges && (g_gp0.gp0_cmd_buf[0] & 0xE4000000u) == 0x24000000u) return 2;
    const bool over = s_bg_phase_frame == cur && s_bg_phase_over;
    if (ws_nw_phase_backdrop && !over) return 1;
    // After the background phase even a tagged sprite is not a backdrop. Before its end, with the
    // phase rule switched off, the tag alone decides.
    if (over) return 0;
    return psx_ws_prim_is_tagged();
}

void psx_ws_dbg_select(int mode, uint32_t lo, uint32_t hi, uint16_t clut) {
    g_dbg_mode = mode;
    // The bounds are reduced to physical addresses because dbg_selected compares them with a
    // masked source address.
    g_dbg_lo = lo & 0x1FFFFFFFu;
    g_dbg_hi = hi & 0x1FFFFFFFu;
    g_dbg_clut = clut;
    g_dbg_match_n = g_dbg_match_tagged = 0;
    s_dbg_match_frame = s_dbg_tagged_frame = 0;
    s_dbg_counted_serial = 0xFFFFFFFFu;
}

// Must run once per presented frame. The latched counts then describe a complete frame while the
// running ones start again from 0.
void psx_ws_dbg_gate_frame_snapshot(void) {
    g_dbg_match_n = s_dbg_match_frame;
    g_dbg_match_tagged = s_dbg_tagged_frame;
    s_dbg_match_frame = s_dbg_tagged_frame = 0;
}

}  // extern "C"

// ---- the auto-UI debug text's view of the prepass ----

int ws_ui_debug_item(int i, WsUiDebugItem* out) {
    if (i < 0 || i >= ws_ui_prepass_count || !out) return 0;
    const WsUiPrepassItem& it = ws_ui_prepass[i];
    const WsUiGroupItem& g = ws_ui_group[it.group];
    *out = WsUiDebugItem{it.op, g.key, g.root, 0, it.src_addr, g.x, g.width, it.y, it.h, g.anchor};
    return 1;
}

int ws_ui_debug_rankdrop(uint32_t i, WsUiDebugRankDrop* out) {
    // The count stops at eight, the size of the table. Entries come from the latest prepass that
    // got as far as resetting them.
    if (i >= ws_ui_rankdrop_count || i >= 8 || !out) return 0;
    const WsUiRankDrop& d = ws_ui_rankdrop[i];
    *out = WsUiDebugRankDrop{d.op, d.rank, d.x, d.w, d.y, d.h};
    return 1;
}

