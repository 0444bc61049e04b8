// The translation tables: every regular "*.toml" file directly inside the
// translations folder, read in name order, so that a later entry replacing an
// earlier one does not depend on the folder listing. A file is taken whole or
// not at all: one that cannot be read, is not TOML or whose arrays hold an
// element that is not a table is skipped with a line naming it, and the other
// files still load. Inside a file, a record whose keys have the wrong type or
// values out of range is skipped with a line naming the file, the record and
// the key; the other records load.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/common/psx_printable.h"
#include "config_toml.h"
#include "xlate_state.h"

namespace xlate {

namespace {

namespace fs = std::filesystem;
using BrevianV4::TomlDocument;

// The tables are text the translators keep by hand, but a record's source
// bytes (up to 511, as 1,022 hex digits) and a glyph patch's pixels (four
// digits each) sit on one line: the line limit allows a 256 x 256 patch.
BrevianV4::TomlGuardLimits table_limits() {
    BrevianV4::TomlGuardLimits l;
    l.max_bytes = 16u << 20;
    l.max_depth = 16;
    l.max_line_bytes = 256u << 10;
    return l;
}

// An element of one of the arrays that is not a table.
struct NotATable {
    std::string what;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits; a trailing odd digit is ignored, and a text shorter
// than two characters or any bad pair gives nothing.
std::vector<uint8_t> decode_hex(const std::string& s) {
    std::vector<uint8_t> out;
    if (s.size() < 2) return out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back((uint8_t)(hi << 4 | lo));
    }
    return out;
}

// Decoded bytes taken in little-endian pairs; an odd or zero count gives nothing.
std::vector<uint16_t> decode_hex_halfwords(const std::string& s) {
    const std::vector<uint8_t> b = decode_hex(s);
    std::vector<uint16_t> out;
    if (b.empty() || (b.size() & 1)) return out;
    out.reserve(b.size() / 2);
    for (size_t i = 0; i < b.size(); i += 2) out.push_back((uint16_t)(b[i] | b[i + 1] << 8));
    return out;
}

bool has(const TomlDocument& t, const std::string& key) { return t.contains(key); }

// The records of one file that are skipped, each named in one line.
struct RecordCheck {
    const fs::path& file;
    const char* array;
    size_t index;  // 1-based
    const TomlDocument& rec;
    bool ok = true;

    void refuse(const std::string& why) {
        if (!ok) return;  // one line a record
        ok = false;
        const int line = (int)rec.location().line();
        std::fprintf(stderr, "[xlate] %s: %s %zu%s skipped: %s\n", psx::printable(file.string()).c_str(), array, index,
                     line > 0 ? (" (line " + std::to_string(line) + ")").c_str() : "", psx::printable(why).c_str());
    }
    // An integer key in [lo, hi]; absent gives def; any other type or value
    // refuses the record.
    int64_t integer(const char* key, int64_t def, int64_t lo, int64_t hi) {
        if (!rec.contains(key)) return def;
        const TomlDocument& v = rec.at(key);
        if (!v.is_integer()) {
            refuse(std::string(key) + " is not an integer");
            return def;
        }
        const int64_t n = (int64_t)v.as_integer();
        if (n < lo || n > hi) {
            refuse(std::string(key) + " = " + std::to_string(n) + " is outside " + std::to_string(lo) + ".." +
                   std::to_string(hi));
            return def;
        }
        return n;
    }
    // A text key; absent gives ""; any other type refuses the record.
    std::string text(const char* key) {
        if (!rec.contains(key)) return std::string();
        const TomlDocument& v = rec.at(key);
        if (!v.is_string()) {
            refuse(std::string(key) + " is not a string");
            return std::string();
        }
        return v.as_string().str;
    }
    // Source bytes in hex: present, and pairs of hex digits.
    std::vector<uint8_t> source(const char* key) {
        if (!rec.contains(key)) {
            refuse(std::string("no ") + key);
            return {};
        }
        std::vector<uint8_t> b = decode_hex(text(key));
        if (ok && b.empty()) refuse(std::string(key) + " is not hex digits in pairs");
        return b;
    }
    // The translation of the selected language when its key is there, else
    // the "en" text; a translation that is not a string refuses the record.
    std::string translated(const std::string& lang, const char* suffix = "") {
        const std::string key = lang + suffix;
        return text((rec.contains(key) ? key : std::string("en") + suffix).c_str());
    }
};

Term term_of(const std::string& s) {
    if (s == "FFFF" || s == "ffff") return Term::FFFF;
    if (s == "none") return Term::None;
    return Term::Nul;
}

// The tables of one array, each checked to be a table.
std::vector<const TomlDocument*> tables_of(const TomlDocument& root, const char* name) {
    std::vector<const TomlDocument*> out;
    if (!root.contains(name)) return out;
    const TomlDocument& v = root.at(name);
    if (!v.is_array()) return out;
    size_t i = 0;
    for (const TomlDocument& e : v.as_array()) {
        i++;
        if (!e.is_table()) {
            const int line = (int)e.location().line();
            throw NotATable{std::string("element ") + std::to_string(i) + " of " + name +
                            (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()) +
                            " is not a table"};
        }
        out.push_back(&e);
    }
    return out;
}

// What one file holds, merged into the tables only when the whole file was read.
struct FileTables {
    std::vector<std::pair<uint64_t, TableEntry>> entries;
    std::vector<GlyphLabel> glyphs;
    std::vector<VramPatch> vram;
    std::vector<MsgInplace> inplace;
    std::vector<NulSep> seps;
};

void read_file(const fs::path& file, const TomlDocument& root, bool lang_off, FileTables& f) {
    if (!root.is_table()) return;
    constexpr int64_t kWord = 0xFFFFFFFFll;
    size_t i = 0;
    for (const TomlDocument* e : tables_of(root, "entry")) {
        RecordCheck c{file, "entry", ++i, *e};
        const std::vector<uint8_t> src = c.source("src_hex");
        const std::string term_text = c.text("term");
        const uint32_t ram_addr = (uint32_t)c.integer("ram_addr", 0, 0, kWord);
        const std::string text = c.translated(g_lang);
        if (!c.ok || text.empty()) continue;
        const Term term = term_of(term_text.empty() ? "nul" : term_text);
        if (!term_text.empty() && term_text != "nul" && term_text != "ffff" && term_text != "FFFF" &&
            term_text != "none")
            std::fprintf(stderr, "[xlate] %s: entry %zu: term \"%s\" is not nul, ffff or none; nul is used\n",
                         psx::printable(file.string()).c_str(), i, psx::printable(term_text).c_str());
        f.entries.push_back({psx_fnv1a64(src.data(), src.size()), TableEntry{text, term}});
        if (ram_addr) f.inplace.push_back(MsgInplace{ram_addr, src, text, term, false});
    }
    if (lang_off) return;
    i = 0;
    for (const TomlDocument* g : tables_of(root, "glyph_label")) {
        RecordCheck c{file, "glyph_label", ++i, *g};
        const uint32_t addr = (uint32_t)c.integer("addr", 0, 1, kWord);
        const std::vector<uint8_t> src = c.source("src_hex");
        const uint32_t width = (uint32_t)c.integer("width", (int64_t)src.size(), 1, kWord);
        if (c.ok && !addr) c.refuse("no addr");
        if (c.ok && width < src.size()) c.refuse("width " + std::to_string(width) + " is less than the source's bytes");
        const std::string text = c.translated(g_lang);
        if (!c.ok || text.empty()) continue;
        f.glyphs.push_back(GlyphLabel{addr, width, src, text, false});
    }
    i = 0;
    for (const TomlDocument* v : tables_of(root, "vram_patch")) {
        RecordCheck c{file, "vram_patch", ++i, *v};
        // Each bound alone first, so that the sums below cannot overflow.
        const int64_t x = c.integer("x", -1, 0, 1023), y = c.integer("y", -1, 0, 511);
        const int64_t w = c.integer("w", 0, 1, 1024), h = c.integer("h", 0, 1, 512);
        if (c.ok && (x < 0 || y < 0 || w <= 0 || h <= 0)) c.refuse("needs x, y, w and h");
        if (c.ok && (x + w > 1024 || y + h > 512)) c.refuse("the rectangle reaches past VRAM (1024 x 512)");
        if (c.ok && !has(*v, "src_hex")) c.refuse("no src_hex");
        if (!c.ok) continue;
        std::vector<uint16_t> src = decode_hex_halfwords(c.text("src_hex"));
        std::vector<uint16_t> rep = decode_hex_halfwords(c.translated(g_lang, "_hex"));
        const uint64_t n = (uint64_t)(w * h);
        if (c.ok && (src.size() != n || rep.size() != n))
            c.refuse("src_hex and the translation must hold w x h = " + std::to_string(n) + " pixels");
        if (!c.ok) continue;
        f.vram.push_back(VramPatch{(int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h, std::move(src), std::move(rep), 0});
    }
    i = 0;
    for (const TomlDocument* s : tables_of(root, "msg_sep")) {
        RecordCheck c{file, "msg_sep", ++i, *s};
        const uint32_t addr = (uint32_t)c.integer("addr", 0, 1, kWord);
        if (c.ok && !addr) c.refuse("no addr");
        if (c.ok) f.seps.push_back(NulSep{addr, false});
    }
}

std::vector<fs::path> table_files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->path().extension() == ".toml" && it->is_regular_file(ec2)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return out;
}

}  // namespace

static void load_tables_unguarded() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
    g_vram_patch_n = 0;
    for (CapRec& r : g_inv) r.translated = false;

    std::error_code ec;
    if (g_dir.empty() || !fs::is_directory(g_dir, ec)) {
        g_apply_armed = false;
        return;
    }
    const bool off = g_lang.empty() || g_lang == "off" || g_lang == "jp";
    size_t entries = 0, files = 0;
    std::vector<fs::path> paths;
    try {
        paths = table_files(g_dir);
    } catch (const std::exception&) {
        paths.clear();
    }
    for (const fs::path& p : paths) {
        FileTables f;
        try {
            const TomlDocument root = BrevianV4::parse_toml_file_guarded(p, "translation table", table_limits());
            read_file(p, root, off, f);
        } catch (const NotATable& e) {
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", psx::printable(p.string()).c_str(), e.what.c_str());
            continue;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", psx::printable(p.string()).c_str(),
                         psx::printable(e.what()).c_str());
            continue;
        }
        files++;
        entries += f.entries.size();
        for (auto& kv : f.entries) g_table[kv.first] = std::move(kv.second);
        for (auto& x : f.glyphs) g_glyph_labels.push_back(std::move(x));
        for (auto& x : f.vram) g_vram_patches.push_back(std::move(x));
        for (auto& x : f.inplace) g_msg_inplace.push_back(std::move(x));
        for (auto& x : f.seps) g_msg_seps.push_back(x);
    }
    g_glyph_pending = (int)g_glyph_labels.size();
    g_vram_patch_n = (int)g_vram_patches.size();
    g_msg_inplace_pending = (int)g_msg_inplace.size();
    g_msg_sep_pending = (int)g_msg_seps.size();
    const bool any = !g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                     !g_msg_inplace.empty() || !g_msg_seps.empty();
    g_apply_armed = !off && any;
    for (const auto& kv : g_inv_index) g_inv[kv.second].translated = g_table.count(kv.first) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), files,
                 psx::printable(g_dir).c_str(), psx::printable(g_lang).c_str(), g_apply_armed ? "on" : "off");
}

void load_tables_locked() {
    try {
        load_tables_unguarded();
    } catch (...) {
        g_apply_armed = false;  // out of memory half-way: nothing is applied
    }
}

}  // namespace xlate
