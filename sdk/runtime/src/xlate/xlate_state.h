// The translation tables, the patches and the captured strings, shared by the
// loader, the dispatch hook and the debug writer. Everything but the atomics
// is guarded by g_mtx.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace xlate {

// How a record ends.
enum class Term : uint8_t { None = 0, Nul = 1, FFFF = 2 };

constexpr uint32_t kRamSize = 0x200000u;
// The largest record considered (bytes before the terminator: kSrcMax - 1).
constexpr uint32_t kSrcMax = 512;
constexpr size_t kMaxCaptured = 60000;
constexpr uint32_t kSampleMax = 96;

struct TableEntry {
    std::string target;
    Term term;
};

struct CapRec {
    uint64_t key;
    uint8_t bytes[kSampleMax];
    uint8_t sample_len;
    uint16_t full_len;
    uint32_t addr, pc, ra, first_frame;
    uint64_t count;
    Term term;
    bool translated;
};

struct GlyphLabel {
    uint32_t addr, width;
    std::vector<uint8_t> src;
    std::string target;
    bool patched;
};

struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src, rep;
    uint64_t applied;
};

struct MsgInplace {
    uint32_t addr;
    std::vector<uint8_t> src;
    std::string target;
    Term term;
    bool patched;
};

struct NulSep {
    uint32_t addr;
    bool patched;
};

extern std::mutex g_mtx;
extern std::unordered_map<uint64_t, TableEntry> g_table;
// Captured records in the order of their first sighting, and their index by key.
extern std::vector<CapRec> g_inv;
extern std::unordered_map<uint64_t, uint32_t> g_inv_index;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<NulSep> g_msg_seps;
extern std::string g_lang;
extern std::string g_dir;
extern std::atomic<bool> g_capture_on, g_apply_armed;
extern std::atomic<uint64_t> g_calls, g_hits;
extern std::atomic<int> g_glyph_pending, g_msg_inplace_pending, g_msg_sep_pending, g_vram_patch_n;

// Loads every table file of g_dir (caller holds g_mtx) and prints the summary.
void load_tables_locked();
// Applies the VRAM patches inside the upload rectangle (every patch with
// force); returns the number applied. Caller holds g_mtx.
int vram_patches_apply_locked(int ux, int uy, int uw, int uh, bool force);
// The full-width Shift-JIS code of a folded code point (0x8140 for the rest).
uint16_t fw_sjis_for_ascii(uint32_t cp);
// One code point of UTF-8 text at s[*i] (the index advances); a byte that
// starts no whole 1-, 2- or 3-byte sequence gives a space and advances one.
uint32_t utf8_next(const std::string& s, size_t* i);
// A decoded code point folded onto ASCII: U+FF01-U+FF5E to U+0021-U+007E,
// U+3000 and everything from U+007F to a space.
uint32_t fold_code_point(uint32_t cp);
// Drops the cached switches and the scratch ring (tests).
void hook_reset_for_tests();

}  // namespace xlate
