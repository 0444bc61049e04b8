// The gamepad binding store behind input.ini: the file grammar, loading with
// the d-pad repair, the normal form it writes, and the per-controller
// entries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_key_names.h"
#include "brevian/launcher/launcher_pad_binds.h"
#include "lb_file.h"
#include "lm_text.h"

namespace {

constexpr int kMaxInputs = 24;
// The "16 are kept" reports in load() spell this number out, so they have to change with it.
constexpr int kMaxMaps = 16;

// One input's binding: the source the launcher shows (empty: unbound) and,
// while the launcher has not changed it, the whole list of sources the file
// gave ("dpup, lefty-"), which is written back as it was: the host honours
// every listed source.
struct Slot {
    char src[48];
    // Empty for a single source. put_inputs prefers it to src, so a new source has to go in
    // through set_slot, which empties it.
    std::string list;
};

struct Entry {
    char guid[40];
    char name[64];
    // While this is set and the name is not empty, hkt_pad_binds_remember leaves the name alone.
    int name_custom;
    int deadzone_pct;
    Slot in[kMaxInputs];
    bool used;
};

struct Store {
    // The key of the store, compared by address and not by content; null marks a free store.
    const HktPadSpec* spec;
    Slot global[kMaxInputs];
    Entry maps[kMaxMaps];
    bool init;
    bool null_path;  // loaded through a null path: reloaded every time
    char path[1024];
};

// Static storage starts zeroed, so every spec is null and every store free. A claimed store is not
// given back, so HKT_PAD_MAX_STORES bounds the number of different specs in one run.
Store s_stores[HKT_PAD_MAX_STORES];

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Bounds the loops over the Slot arrays: a negative count gives no inputs, and inputs past the
// 24th are ignored.
int inputs(const HktPadSpec* s) { return clampi(s->count, 0, kMaxInputs); }

void set_slot(Slot& sl, const char* src) {
    lm_copy(sl.src, src);
    sl.list.clear();
}
void copy_slot(Slot& dst, const Slot& src) {
    std::memcpy(dst.src, src.src, sizeof dst.src);
    dst.list = src.list;
}

void clear_entry(Entry& e) {
    e.guid[0] = e.name[0] = '\0';
    e.name_custom = 0;
    e.deadzone_pct = 0;
    for (Slot& s : e.in) set_slot(s, "");
    e.used = false;
}

// Leaves spec alone, because load() calls this on a store that is already claimed and goes on
// using its spec.
void clear_store(Store& st) {
    for (Slot& s : st.global) set_slot(s, "");
    for (Entry& e : st.maps) clear_entry(e);
    st.init = false;
    st.null_path = false;
    st.path[0] = '\0';
}

// Looks for a store that already has this spec before claiming a free one, so a spec never owns
// two. A newly claimed store has init false and holds nothing until load() fills it.
Store* find_store(const HktPadSpec* spec) {
    if (!spec) return nullptr;
    for (Store& st : s_stores)
        if (st.spec == spec) return &st;
    for (Store& st : s_stores)
        if (!st.spec) {
            clear_store(st);
            st.spec = spec;
            return &st;
        }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise HKT_PAD_MAX_STORES\n",
                 (const void*)spec);
    return nullptr;
}

// Gives "" when there is no defaults table or no entry in it, so callers can test the first
// character without a null check.
const char* default_of(const HktPadSpec* s, int i) {
    return s->defaults && s->defaults[i] ? s->defaults[i] : "";
}

// A GUID as the store keeps it: at most 39 characters.
std::string guid_text(const char* guid) {
    std::string g = guid ? guid : "";
    if (g.size() > 39) g.resize(39);
    return g;
}

// The comparison is case-sensitive, and load() lower-cases the GUIDs it reads, so a loaded entry
// is found by its lower-case GUID.
Entry* find_entry(Store& st, const std::string& guid) {
    if (guid.empty()) return nullptr;
    for (Entry& e : st.maps)
        if (e.used && guid == e.guid) return &e;
    return nullptr;
}

// Returns the existing entry, or fills the first free one. Null means an empty GUID or a full
// table, and the callers then change and write nothing.
Entry* alloc_entry(Store& st, const std::string& guid) {
    if (guid.empty()) return nullptr;
    if (Entry* e = find_entry(st, guid)) return e;
    for (Entry& e : st.maps) {
        if (e.used) continue;
        clear_entry(e);
        e.used = true;
        e.deadzone_pct = clampi(st.spec->default_deadzone_pct, 0, 100);
        lm_copy(e.guid, guid.c_str());
        // A new controller starts from the [mapping] section.
        for (int i = 0; i < inputs(st.spec); i++) {
            // An input unbound in [mapping] has an empty src, so the new controller gets the
            // default there. The copy is taken once: later changes to the global slots do not
            // reach this entry.
            if (st.global[i].src[0])
                copy_slot(e.in[i], st.global[i]);
            else
                set_slot(e.in[i], default_of(st.spec, i));
        }
        return &e;
    }
    return nullptr;
}

// A d-pad direction bound to another direction's default while that
// direction still has it goes back to its own default.
bool heal_cardinals(const HktPadSpec* s, Slot* in) {
    bool changed = false;
    const int first = s->cardinal_first < 1 ? 0 : s->cardinal_first;
    // The range is cut to the inputs that exist. With first 4, count 4 and 16 inputs it covers 4
    // to 7; a count of zero or less leaves the loops empty.
    const int end = clampi(first + s->cardinal_count, 0, inputs(s));
    for (int i = first; i < end; i++) {
        const char* own = default_of(s, i);
        // An unbound direction is a valid choice and stays unbound.
        if (!in[i].src[0] || std::strcmp(in[i].src, own) == 0) continue;
        for (int k = first; k < end; k++) {
            if (k == i) continue;
            const char* dk = default_of(s, k);
            // With defaults "dpup" and "dpdown", up bound to "dpdown" while down also has "dpdown"
            // goes back to "dpup". A plain swap, with down on "dpup", is left alone because down
            // no longer holds its own default.
            if (dk[0] && std::strcmp(in[i].src, dk) == 0 && std::strcmp(in[k].src, dk) == 0) {
                set_slot(in[i], own);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// The sources the store accepts: SDL's button names, SDL's axis names (a
// stick axis with a direction, a trigger with or without one), and the
// aliases the host reads as well.
bool known_source(std::string p) {
    static const char* const kAliases[] = {"view", "select", "menu", "lb", "l1", "rb", "r1", "dpadup", "dpaddown",
                                           "dpadleft", "dpadright", "lt", "l2", "rt", "r2", "lsright", "lsleft",
                                           "lsdown", "lsup", "rsright", "rsleft", "rsdown", "rsup"};
    for (const char* a : kAliases)
        if (p == a) return true;
    const LauncherNameTable& n = launcher_names();
    // The table is probed by code, 0 to 31 for buttons and 0 to 7 for axes below; codes without a
    // name are passed over.
    for (int b = 0; b < 32; b++) {
        const char* bn = n.pad_button_name(b);
        if (bn && p == bn) return true;
    }
    bool dir = false;
    // The sign comes off only after the aliases and button names have been compared, so those
    // match without a direction only. "lefty-" becomes "lefty" with dir set and passes; a bare
    // "lefty" fails, while "lefttrigger" passes either way.
    if (p.size() >= 2 && (p.back() == '+' || p.back() == '-')) {
        p.pop_back();
        dir = true;
    }
    for (int a = 0; a < 8; a++) {
        const char* an = n.pad_axis_name(a);
        if (an && p == an) return dir || p.find("trigger") != std::string::npos;
    }
    return false;
}

// An input's value: the first source (cut to 47 characters, lower case,
// "none"/"disabled" unbound) is the one shown; a list of several is kept
// whole. False when no piece of the value is a source or "none".
bool parse_value(const std::string& value, Slot& out) {
    // "DpUp, lefty-" splits into "dpup" and "lefty-": src becomes "dpup" and list keeps "DpUp,
    // lefty-" with its capitals. An empty value yields one empty piece, which is accepted and
    // unbinds the input.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t c = value.find(',', start);
        pieces.push_back(lb::lower(lb::trim(value.substr(start, c == std::string::npos ? c : c - start))));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    bool any = false;
    // One accepted piece is enough for the whole value, and src still comes from the first piece,
    // whichever piece was accepted.
    for (const std::string& p : pieces) any = any || p.empty() || p == "none" || p == "disabled" || known_source(p);
    if (!any) return false;
    std::string first = pieces[0];
    if (first.size() > 47) first.resize(47);
    set_slot(out, first == "none" || first == "disabled" ? "" : first.c_str());
    // Must follow set_slot, which clears the list. For "none, dpup" src is empty, yet the full
    // text is still written back.
    if (pieces.size() > 1) out.list = lb::trim(value);
    return true;
}

// load() passes the key in lower case and the comparison is exact, so only lower-case key_names of
// at most 31 characters can match.
int input_index(const HktPadSpec* s, std::string key) {
    if (key.size() > 31) key.resize(31);
    for (int i = 0; i < inputs(s); i++)
        if (s->key_names[i] && key == s->key_names[i]) return i;
    return -1;
}

// write_ini copies the lines under None (before the first header) and Kept as they are and load()
// ignores them. The other three are owned by the store and generated anew on each write.
enum class Section { None, Kept, Gamepads, Mapping, Device };

Section section_kind(const std::string& name) {
    if (name == "gamepads") return Section::Gamepads;
    if (name == "mapping") return Section::Mapping;
    // A prefix test: "mapping." with nothing behind it is a Device section too, which load() then
    // skips for want of a GUID.
    if (name.rfind("mapping.", 0) == 0) return Section::Device;
    return Section::Kept;
}

// The section name of a header line (after "[" up to "]" or the end, at
// most 95 characters, lower case).
std::string header_name(const std::string& line) {
    std::string name = lb::header_name(line);
    if (name.size() > 95) name.resize(95);
    return lb::lower(name);
}

int key_width(const HktPadSpec* s) {
    if (s->key_field_width > 0) return s->key_field_width;
    // 11 is the length of "name_custom", the longer of the two fixed keys, so the equals signs
    // line up even when the input names are short.
    int w = 11;
    for (int i = 0; i < inputs(s); i++)
        if (s->key_names[i]) w = std::max(w, (int)std::strlen(s->key_names[i]));
    return w;
}

void put_inputs(std::string& t, const HktPadSpec* s, const Slot* in, int w) {
    char line[1024];
    for (int i = 0; i < inputs(s); i++) {
        // Unbound has to be written out as "none": load() starts from the defaults, so an input
        // left out of [mapping] would come back bound.
        const char* v = !in[i].list.empty() ? in[i].list.c_str() : (in[i].src[0] ? in[i].src : "none");
        std::snprintf(line, sizeof line, "%-*s = %s\n", w, s->key_names[i], v);
        t += line;
    }
}

// Rewrites the whole file: the lines outside the store's sections first, then those sections from
// memory. Comments inside the store's own sections and blank lines of the old file are not carried
// over.
bool write_ini(Store& st) {
    const HktPadSpec* s = st.spec;
    std::string old;
    // The file is read again here, so edits made to foreign sections since load() survive; edits
    // to the store's own sections are replaced by what is in memory.
    const lb::ReadStatus rs = lb::read_file(st.path, old);
    if (rs == lb::ReadStatus::Unreadable) return lb::refuse_unreadable(st.path);
    std::string t;
    Section sec = Section::None;
    for (const std::string& raw : lb::split_lines(old)) {
        const std::string line = lb::trim(raw);
        // The section changes before the skip test below, so a header is dropped or kept together
        // with its lines.
        if (!line.empty() && line[0] == '[') sec = section_kind(header_name(line));
        if (line.empty() || sec == Section::Gamepads || sec == Section::Mapping || sec == Section::Device) continue;
        t += raw + "\n";
    }
    // The seed is used only when nothing was kept: a new or empty file, or one that held the
    // store's sections alone.
    if (t.empty() && s->file_seed) t = s->file_seed;
    const int w = key_width(s);
    char line[1024];
    bool named = false;
    for (const Entry& e : st.maps) named = named || (e.used && e.name[0]);
    if (named) {
        t += "[gamepads]\n";
        for (const Entry& e : st.maps)
            if (e.used && e.name[0]) {
                std::snprintf(line, sizeof line, "%s = %s\n", e.guid, e.name);
                t += line;
            }
        t += "\n";
    }
    t += "[mapping]\n";
    put_inputs(t, s, st.global, w);
    t += "\n";
    for (const Entry& e : st.maps) {
        if (!e.used) continue;
        std::snprintf(line, sizeof line, "[mapping.%s]\n", e.guid);
        t += line;
        std::snprintf(line, sizeof line, "%-*s = %d\n", w, "deadzone", clampi(e.deadzone_pct, 0, 100));
        t += line;
        std::snprintf(line, sizeof line, "%-*s = %d\n", w, "name_custom", e.name_custom ? 1 : 0);
        t += line;
        put_inputs(t, s, e.in, w);
        t += "\n";
    }
    return lb::write_file(st.path, t);
}

void load(Store& st, const char* path) {
    const HktPadSpec* s = st.spec;
    clear_store(st);
    lm_copy(st.path, path ? path : "input.ini");
    st.null_path = !path;
    // The defaults go in before the file is read, so inputs it does not mention keep them and
    // device entries can copy them.
    for (int i = 0; i < inputs(s); i++) set_slot(st.global[i], default_of(s, i));

    std::string text;
    const lb::ReadStatus rs = lb::read_file(st.path, text);
    bool probe_seen = false;
    Section sec = Section::None;
    Entry* dev = nullptr;
    int line_no = 0;
    for (const std::string& raw : lb::split_lines(text)) {
        line_no++;
        // Over-long lines in foreign sections pass without a report, since they are not used here
        // and write_ini keeps them whole.
        if (raw.size() > lb::kMaxLine) {
            if (sec == Section::Gamepads || sec == Section::Mapping || sec == Section::Device)
                lb::report(st.path, line_no, "line longer than 255 characters");
            continue;
        }
        const std::string line = lb::trim(raw);
        // Checked before comments are dropped, so a probe may be a comment line in any section.
        // The list ends with a null pointer; an empty prefix is passed over because it would match
        // every line.
        if (s->legacy_probe_prefixes)
            for (const char* const* p = s->legacy_probe_prefixes; *p; p++)
                if ((*p)[0] && line.rfind(*p, 0) == 0) probe_seen = true;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::string name = header_name(line);
            sec = section_kind(name);
            // Cleared so that the lines of a section without a usable GUID or a free entry are not
            // credited to the previous controller.
            dev = nullptr;
            // 8 is the length of "mapping."; the rest of the name is the GUID.
            if (sec == Section::Device && name.size() > 8) {
                dev = alloc_entry(st, guid_text(name.c_str() + 8));
                if (!dev) lb::report(st.path, line_no, "no room for another controller (16 are kept)");
            }
            continue;
        }
        if (sec == Section::None || sec == Section::Kept) continue;
        // Only the first '=' splits the line, so a controller name may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            lb::report(st.path, line_no, "not a comment, section or key = value");
            continue;
        }
        const std::string key = lb::lower(lb::trim(line.substr(0, eq)));
        const std::string value = lb::trim(line.substr(eq + 1));
        if (sec == Section::Gamepads) {
            Entry* e = alloc_entry(st, guid_text(key.c_str()));
            if (e) lm_copy(e->name, value.c_str());
            else if (!key.empty()) lb::report(st.path, line_no, "no room for another controller (16 are kept)");
            continue;
        }
        if (sec == Section::Device && !dev) continue;
        if (sec == Section::Device && key == "deadzone") {
            // atoi gives 0 for text that is not a number; 250 ends as 100.
            dev->deadzone_pct = clampi(std::atoi(value.c_str()), 0, 100);
            continue;
        }
        if (sec == Section::Device && key == "name_custom") {
            dev->name_custom = std::atoi(value.c_str()) != 0;
            continue;
        }
        if (sec == Section::Device && key == "name") {
            // A name already given in [gamepads] wins. write_ini does not write this key, so the
            // name moves to [gamepads] with the next write.
            if (!dev->name[0]) lm_copy(dev->name, value.c_str());
            continue;
        }
        const int i = input_index(s, key);
        if (i < 0) {
            lb::report(st.path, line_no, "unknown input '" + key + "'");
            continue;
        }
        Slot parsed;
        // A rejected value leaves the input with what it had before: its default or an earlier
        // line's binding.
        if (!parse_value(value, parsed)) {
            lb::report(st.path, line_no, "no gamepad source in '" + value + "'");
            continue;
        }
        // For a key given twice the last accepted line wins. dev is not null here, because Device
        // lines without an entry were skipped above.
        copy_slot(sec == Section::Mapping ? st.global[i] : dev->in[i], parsed);
    }
    bool healed = heal_cardinals(s, st.global);
    for (Entry& e : st.maps)
        if (e.used) healed = heal_cardinals(s, e.in) || healed;
    const bool has_probe = s->legacy_probe_prefixes && s->legacy_probe_prefixes[0];
    // A file that exists but could not be read is never replaced.
    if (rs == lb::ReadStatus::Missing || (rs == lb::ReadStatus::Read && (healed || (has_probe && !probe_seen))))
        write_ini(st);
    // Set whatever the read and the write gave, so after a failure ensure() goes on with the
    // values in memory.
    st.init = true;
}

// The store of spec, loaded from path (reused when loaded from the same
// path; a null path always reloads).
Store* ensure(const HktPadSpec* spec, const char* path) {
    Store* st = find_store(spec);
    if (!st) return nullptr;
    // Reuse means that changes made to the file from outside are not seen until hkt_pad_binds_init
    // or a load from another path. As load() may write the file, even a plain query can create a
    // missing one.
    if (st->init && path && !st->null_path && std::strcmp(st->path, path) == 0) return st;
    load(*st, path);
    return st;
}

void out_text(char* out, size_t cap, const char* text) { lm_copy(out, cap, text); }

// A name counts when it is not empty and not SDL's generic "Gamepad".
bool name_counts(const char* n) { return n && n[0] && std::strcmp(n, "Gamepad") != 0; }

}  // namespace

void hkt_pad_binds_init(const HktPadSpec* spec, const char* path) {
    if (Store* st = find_store(spec)) load(*st, path);
}

// The index is checked before alloc_entry, so a bad one creates no entry. Kind 2 with axis name
// "lefty" and axis_dir -1 stores "lefty-", and 0 counts as plus. Any kind but 1 or 2, or a button
// without a name, unbinds the input.
void hkt_pad_binds_set(const HktPadSpec* spec, const char* path, const char* guid, int b, int kind, int code,
                       int axis_dir) {
    Store* st = ensure(spec, path);
    if (!st || b < 0 || b >= inputs(spec)) return;
    Entry* e = alloc_entry(*st, guid_text(guid));
    if (!e) return;
    std::string src;
    const LauncherNameTable& n = launcher_names();
    if (kind == 1) {
        const char* bn = n.pad_button_name(code);
        src = bn ? bn : "";
    } else if (kind == 2) {
        const char* an = n.pad_axis_name(code);
        src = std::string(an ? an : "axis") + (axis_dir < 0 ? "-" : "+");
    }
    set_slot(e->in[b], src.c_str());
    write_ini(*st);
}

// Goes back to the defaults of the spec, not to [mapping]. Name, custom flag and deadzone stay as
// they are.
void hkt_pad_binds_reset(const HktPadSpec* spec, const char* path, const char* guid) {
    Store* st = ensure(spec, path);
    if (!st) return;
    Entry* e = alloc_entry(*st, guid_text(guid));
    if (!e) return;
    for (int i = 0; i < inputs(spec); i++) set_slot(e->in[i], default_of(spec, i));
    write_ini(*st);
}

// Registers a controller if it is new. A negative deadzone keeps the stored one, whereas
// hkt_pad_binds_save_profile takes it as a request for the default.
void hkt_pad_binds_remember(const HktPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone_pct) {
    Store* st = ensure(spec, path);
    if (!st) return;
    Entry* e = alloc_entry(*st, guid_text(guid));
    if (!e) return;
    if (name_counts(name) && (!e->name_custom || !e->name[0])) lm_copy(e->name, name);
    if (deadzone_pct >= 0) e->deadzone_pct = clampi(deadzone_pct, 0, 100);
    write_ini(*st);
}

void hkt_pad_binds_save_profile(const HktPadSpec* spec, const char* path, const char* guid, const char* name,
                                int name_custom, int deadzone_pct) {
    Store* st = ensure(spec, path);
    if (!st) return;
    Entry* e = alloc_entry(*st, guid_text(guid));
    if (!e) return;
    if (name && name[0]) lm_copy(e->name, name);
    e->name_custom = name_custom ? 1 : 0;
    e->deadzone_pct = clampi(deadzone_pct < 0 ? spec->default_deadzone_pct : deadzone_pct, 0, 100);
    write_ini(*st);
}

void hkt_pad_binds_rename(const HktPadSpec* spec, const char* path, const char* guid, const char* name) {
    if (!guid || !guid[0] || !name || !name[0]) return;
    Store* st = ensure(spec, path);
    if (!st) return;
    Entry* e = alloc_entry(*st, guid_text(guid));
    if (!e) return;
    lm_copy(e->name, name);
    // Protects the name from the one hkt_pad_binds_remember brings later.
    e->name_custom = 1;
    write_ini(*st);
}

void hkt_pad_binds_delete(const HktPadSpec* spec, const char* path, const char* guid) {
    Store* st = ensure(spec, path);
    if (!st) return;
    // find_entry, not alloc_entry: an unknown GUID must neither create an entry nor cause a write.
    Entry* e = find_entry(*st, guid_text(guid));
    if (!e) return;
    clear_entry(*e);
    write_ini(*st);
}

void hkt_pad_binds_label(const HktPadSpec* spec, const char* path, const char* guid, int b, char* out, size_t cap) {
    Store* st = ensure(spec, path);
    const char* text = "(unbound)";
    if (st && b >= 0 && b < inputs(spec)) {
        const Entry* e = find_entry(*st, guid_text(guid));
        // Each empty step falls through to the next: the controller's entry, the global slot, the
        // default. "(unbound)" appears only when none of them has a source.
        if (e && e->in[b].src[0]) text = e->in[b].src;
        else if (st->global[b].src[0]) text = st->global[b].src;
        else if (default_of(spec, b)[0]) text = default_of(spec, b);
    }
    out_text(out, cap, text);
}

int hkt_pad_binds_known_count(const HktPadSpec* spec, const char* path) {
    Store* st = ensure(spec, path);
    int n = 0;
    if (st)
        for (const Entry& e : st->maps) n += e.used;
    return n;
}

int hkt_pad_binds_known_at(const HktPadSpec* spec, const char* path, int index, char* guid, size_t guid_cap,
                           char* name, size_t name_cap) {
    Store* st = ensure(spec, path);
    if (!st || index < 0) return 0;
    for (const Entry& e : st->maps) {
        // index drops only on used entries, as the || stops at a free one. With slots 0, 2 and 3
        // used, index 1 falls to 0 at slot 0, skips slot 1 and returns slot 2.
        if (!e.used || index-- > 0) continue;
        out_text(guid, guid_cap, e.guid);
        char shown[64];
        const size_t len = std::strlen(e.guid);
        if (name_counts(e.name))
            lm_copy(shown, e.name);
        else if (len > 7)
            std::snprintf(shown, sizeof shown, "Controller \xE2\x80\xA6%s", e.guid + len - 8);
        else
            lm_copy(shown, "Controller");
        out_text(name, name_cap, shown);
        return 1;
    }
    return 0;
}

void hkt_pad_binds_name(const HktPadSpec* spec, const char* path, const char* guid, char* out, size_t cap) {
    Store* st = ensure(spec, path);
    const Entry* e = st ? find_entry(*st, guid_text(guid)) : nullptr;
    out_text(out, cap, e ? e->name : "");
}

int hkt_pad_binds_name_is_custom(const HktPadSpec* spec, const char* path, const char* guid) {
    Store* st = ensure(spec, path);
    const Entry* e = st ? find_entry(*st, guid_text(guid)) : nullptr;
    return e && e->name_custom ? 1 : 0;
}

int hkt_pad_binds_deadzone(const HktPadSpec* spec, const char* path, const char* guid) {
    Store* st = ensure(spec, path);
    const Entry* e = st ? find_entry(*st, guid_text(guid)) : nullptr;
    if (e) return clampi(e->deadzone_pct, 0, 100);
    // An unknown controller gets the spec's default as it stands, without the clamp; without a
    // spec the answer is 0.
    return spec ? spec->default_deadzone_pct : 0;
}

void hkt_pad_binds_sibling_path(const char* ref, const char* file, char* out, size_t cap) {
    std::string r = ref ? ref : "";
    // Either slash counts as a separator. "cfg/input.ini" with "x.ini" gives "cfg/x.ini"; a ref
    // without a directory gives just "x.ini".
    const size_t cut = r.find_last_of("/\\");
    std::string t = (cut == std::string::npos ? std::string() : r.substr(0, cut + 1)) + (file ? file : "");
    out_text(out, cap, t.c_str());
}
