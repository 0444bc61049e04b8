// Debug commands: changed-page dumps and the native overlay loader, the IRQ
// and DMA event ring, the interpreter's watches and call/return recorder, the
// CD-ROM transfer log, bursts and timing, the host's load pacing and the live
// overlay compiler.
#include "debug_commands.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "brevian/cdrom/cdrom.h"
#include "debug_text.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/diag/psx_event_ring.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/common/psx_hash.h"
#include "brevian/overlay/overlay_capture.h"
#include "brevian/core/psx_interp_watch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/diag/diag_host_services.h"


namespace {

using ull = unsigned long long;

// Indexed by register number, so the order must match the gpr arrays that regs_object walks.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

using psx::append_format;
using diag::get_hex;

// A bool member: a nonzero number, or the literal true.
int get_bool(const char* json, const char* key, int def) {
    // Room for the words true and false with their terminator; other values are left to the
    // integer reader below.
    char t[8];
    if (json_get_str(json, key, t, sizeof t) && std::strcmp(t, "true") == 0) return 1;
    if (json_get_str(json, key, t, sizeof t) && std::strcmp(t, "false") == 0) return 0;
    // Reached when the text is neither word. A missing key yields def reduced to 0 or 1, so
    // callers can compare or print the result as a flag.
    return json_get_int(json, key, def) != 0;
}

// Makes a complete JSON string value, quotes included. A null pointer becomes an empty string, and
// the escaped text is held to the 2048-byte buffer.
std::string quoted(const char* text) {
    char esc[2048];
    json_escape_string(esc, sizeof esc, text ? text : "");
    return std::string("\"") + esc + "\"";
}

// Appends one JSON object keyed by register name. gpr must point to 32 words, since all of them
// are read without a length check.
void regs_object(std::string& s, const uint32_t* gpr) {
    s += "{";
    for (int i = 0; i < 32; i++) append_format(s, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    s += "}";
}

// Creates dir and its missing parents below the working directory; every
// existing component must be a real folder (a link is refused).
bool make_dirs(const std::string& dir) {
    size_t pos = 0;
    // Each pass handles one path component but works on the whole prefix up to it: \"a/b\" creates
    // \"a\", then \"a/b\". The loop ends because the last component sets slash to the length and
    // pos to one past it.
    while (pos <= dir.size()) {
        size_t slash = dir.find('/', pos);
        if (slash == std::string::npos) slash = dir.size();
        const std::string prefix = dir.substr(0, slash);
        // Skips the empty pieces made by a leading, doubled or trailing slash. In \"a//b\" the
        // second slash is found at pos itself, so no folder is made for that step.
        if (!prefix.empty() && slash > pos) {
            // An existing name is accepted for the moment, because mkdir reports EEXIST for a file
            // or a link as well as for a folder; the check that follows tells them apart.
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
            struct stat st;
            // lstat looks at the name itself instead of following it, so a link to a folder fails
            // S_ISDIR and stops the walk before anything is created beneath it.
            if (::lstat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        pos = slash + 1;
    }
    return true;
}

}  // namespace

// ---- changed-page dumps ----

void handle_overlay_dump(int id, const char* json) {
    char text[512];
    // Scanning starts at page 152, which is address 0x98000, unless the request gives lo.
    uint32_t page = 152;
    // Base 0 lets strtoul take decimal, or hex with a 0x prefix. The division rounds down to the
    // page holding the address: 0x98010 gives page 152.
    if (json_get_str(json, "lo", text, 32) && text[0]) page = (uint32_t)(std::strtoul(text, nullptr, 0) / 4096u);
    // Reuses the buffer that held lo, which is finished with by now. A non-null result is the
    // error text to send back.
    if (const char* err = debug_request_path(json, "dir", "overlays", 1, DEBUG_PATH_DIR, text, sizeof text)) {
        send_err(id, err);
        return;
    }
    std::string dir = text;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // A folder that cannot be made does not end the request: the runs and their CRCs are still
    // reported, with written false and a dir_error member at the end.
    const bool dir_ok = make_dirs(dir);
    // Each bitmap word covers 32 pages, so this is the first page number past the bitmap and the
    // bound for both loops below.
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32u;
    const uint8_t* ram = memory_get_ram_ptr();
    // The upper bits of the page number pick the word and the low five pick the bit: page 152 is
    // bit 24 of word 4.
    auto dirty = [](uint32_t p) { return (dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u; };
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    bool first = true;
    // Stops at once when there is no RAM pointer, which leaves an empty regions list. The loop has
    // no step of its own; each path through the body moves p forward.
    for (uint32_t p = page; ram && p < pages;) {
        if (!dirty(p)) {
            p++;
            continue;
        }
        // q ends one past the last changed page of the run. Pages 152 to 154 give q = 155, address
        // 0x98000 and a size of 12288 bytes.
        uint32_t q = p;
        while (q < pages && dirty(q)) q++;
        const uint32_t addr = p * 4096u, size = (q - p) * 4096u;
        const uint32_t crc = crc32_compute(ram + addr, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        const std::string path = dir + "/" + name;
        // debug_write_output returns an error text or null, so null means the file was written.
        // With no usable folder the call is skipped altogether.
        const bool written = dir_ok && !debug_write_output(path.c_str(), ram + addr, size, 0, "");
        if (s.size() + 160 > 65536) break;  // the reply's fixed size
        append_format(s, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\",\"written\":%s}",
             first ? "" : ",", addr, size, crc, name, written ? "true" : "false");
        first = false;
        // Page q is either clean or past the end, so the scan can resume there without missing a
        // run.
        p = q;
    }
    s += "]";
    if (!dir_ok) s += ",\"dir_error\":" + quoted(("cannot create folder " + dir).c_str());
    s += "}";
    debug_server_send_line(s.c_str());
}

// ---- overlay loader ----

void handle_overlay_loader_status(int id, const char*) {
    OverlayLoaderDiag d;
    overlay_loader_get_diag(&d);
    // Forces a terminator into both fixed arrays, because quoted reads them as C strings.
    d.cache_dir[sizeof d.cache_dir - 1] = 0;
    d.game_id[sizeof d.game_id - 1] = 0;
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
            "\"file_found\":%d,\"cache_dir\":",
         id, d.active, d.registered, d.regions_checked, d.last_crc, d.file_found);
    s += quoted(d.cache_dir) + ",\"game_id\":" + quoted(d.game_id) + ",\"last_msg\":" + quoted(overlay_loader_last_msg());
    // regions_checked can be larger than the number of CRCs listed, so the loop is held to the
    // first eight; with 20 checked, eight are sent while the count still says 20.
    const int nchecked = d.regions_checked < 8 ? d.regions_checked : 8;
    if (nchecked > 0) {
        s += ",\"checked\":[";
        for (int i = 0; i < nchecked; i++) append_format(s, "%s\"0x%08X\"", i ? "," : "", d.checked[i]);
        s += "]";
    }
    append_format(s, ",\"regions\":%u,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
            "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
            "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
         d.regions, d.loads, d.invalidations, d.revalidations, d.unregistered_funcs, (ull)d.dispatch_native,
         (ull)d.dispatch_interp_fallback, (ull)d.stale_blocked, d.last_write_pc, d.last_write_addr, d.last_write_size);
    append_format(s, ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
            "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
            "\"gen_fastpath\":%llu,\"range_links\":%llu,\"range_index_overflow\":%llu,\"lazy_manifests\":%llu,"
            "\"lazy_manifest_overflow\":%llu,\"candidate_overflow\":%llu,\"pair_aliases\":%llu",
         d.r0_valid, d.r0_writes_since_invalid, d.r0_fn_lo, d.r0_fn_hi, d.r0_crc_live, d.reval_attempts,
         d.reval_crc_miss, d.last_reval_crc, (ull)d.gen_fastpath, (ull)d.range_links, (ull)d.range_index_overflow,
         (ull)d.lazy_manifests, (ull)d.lazy_manifest_overflow, (ull)d.candidate_overflow, (ull)d.pair_aliases);
    uint64_t defer = 0, need = 0, none = 0, sr = 0, cool = 0, nested = 0;
    psx_interrupt_delivery_diag(&defer, &need, &none, &sr, &cool, &nested);
    // The two image counters are loaded atomically but with relaxed order, so each value is whole
    // while the pair need not belong to the same instant.
    append_format(s, ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
            "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}",
         (ull)defer, (ull)need, (ull)none, (ull)sr, (ull)cool, (ull)nested,
         __atomic_load_n(&g_overlay_image_warm_loaded, __ATOMIC_RELAXED),
         __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_RELAXED));
    if (s.size() > 4095) s.resize(4095);  // the status text's fixed size
    debug_server_send_line(s.c_str());
}

namespace {

// A loader dump written into a fixed buffer and framed under key.
template <class Dump>
void raw_reply(int id, const char* key, size_t cap, Dump dump) {
    // Zero filled, so a dump that writes nothing leaves an empty string, which is sent as null
    // below.
    std::string buf(cap, '\0');
    dump(&buf[0], (int)cap);
    // Cuts the buffer at the first NUL, dropping the unused tail before the text is appended.
    buf.resize(std::strlen(buf.c_str()));
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"%s\":", id, key);
    // The text goes in without quotes or escaping, so the dump function has to produce a complete
    // JSON value.
    s += buf.empty() ? "null" : buf;
    s += "}";
    debug_server_send_line(s.c_str());
}

}  // namespace

// Chooses among three dumps: without pc the whole candidate list, with pc the candidates at that
// address, and with pc and lazy the lazy ones there. lazy has no effect unless pc is given.
void handle_overlay_candidates(int id, const char* json) {
    bool has_pc = false;
    const uint32_t pc = get_hex(json, "pc", &has_pc);
    const int lazy = get_bool(json, "lazy", 0);
    raw_reply(id, "candidates", 65536, [&](char* b, int cap) {
        if (!has_pc) return overlay_loader_dump_candidates(b, cap);
        return lazy ? overlay_loader_dump_lazy_at(pc, b, cap) : overlay_loader_dump_candidates_at(pc, b, cap);
    });
}

void handle_overlay_native_ring(int id, const char*) {
    // Two megabytes is too much to put on the stack, so the buffer is static. Calls share it,
    // which means this handler must not run twice at the same time.
    static char ring[2u << 20];
    // Clears the text of the previous call, so a dump that writes nothing is reported as null
    // instead of repeating old data.
    ring[0] = 0;
    overlay_loader_dump_native_ring(ring, (int)sizeof ring);
    const size_t len = std::strlen(ring);
    // The extra 128 bytes hold the id, the fixed member names and the terminator around the ring
    // text.
    char* block = (char*)std::malloc(len + 128);
    if (!block) {
        send_err(id, "oom");
        debug_server_send_line("");
        return;
    }
    std::snprintf(block, len + 128, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, len ? ring : "null");
    debug_server_send_line(block);
    std::free(block);
}

void handle_overlay_irq_suppress_on(int id, const char*) {
    // The second argument is zero here and at least 1 in the rate-limit command, which is how the
    // two requests differ.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
    // Read before the switch is turned off, so the reply describes the state that was in force
    // when the request came in.
    const uint64_t was = overlay_loader_get_irq_suppress();
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id, (ull)was);
}

void handle_overlay_irq_ratelimit(int id, const char* json) {
    int n = json_get_int(json, "n", 1);
    // Zero and negative values become 1, so the loader never receives from here the zero that the
    // plain on and off commands pass.
    if (n < 2) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void handle_overlay_native_event_granularity(int id, const char* json) {
    char mode[32];
    if (!json_get_str(json, "mode", mode, sizeof mode)) {
        send_err(id, "missing mode (conservative|normal)");
        return;
    }
    // An exact match is needed for conservative; any other text, a misspelling included, selects
    // normal. The reply names the mode now in force, so a caller can tell.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

// Sets a loader switch and answers with its new value under key.
static void set_switch(int id, void (*set)(int), const char* key, int on) {
    set(on);
    // Echoes the value that was asked for; the loader is not read back.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, key, on);
}

void handle_overlay_diff_on(int id, const char*) { set_switch(id, overlay_loader_set_diff_mode, "diff_mode", 1); }
void handle_overlay_diff_off(int id, const char*) { set_switch(id, overlay_loader_set_diff_mode, "diff_mode", 0); }

void handle_overlay_shadow_dump(int id, const char*) {
    // The dump gets 256 KiB here, against 8 KiB for the detail command below.
    raw_reply(id, "shadow", 256u << 10, [](char* b, int cap) { return overlay_loader_dump_shadow(b, cap); });
}

void handle_overlay_shadow_detail(int id, const char*) {
    raw_reply(id, "detail", 8192, [](char* b, int cap) { return overlay_loader_dump_shadow_detail(b, cap); });
}

// Writes the text make_text produces (its entry count, negative when it
// failed) to the request's "path" (default_name when absent, or empty with
// empty_is_default) through the writer every dump uses: inside the working
// folder, never through a link. Replies with the file written and the count,
// or with fail_err when the text could not be made or the file not written.
static void dump_text_file(int id, const char* json, const char* default_name, int empty_is_default,
                           const char* fail_err, int (*make_text)(char** text, size_t* len)) {
    char path[512];
    // The path is checked before make_text runs, so a refused path costs no dump and leaves no
    // text to free.
    if (const char* err =
            debug_request_path(json, "path", default_name, empty_is_default, DEBUG_PATH_FILE, path, sizeof path)) {
        send_err(id, err);
        return;
    }
    char* text = nullptr;
    size_t len = 0;
    int entries = make_text(&text, &len);
    const char* err = fail_err;
    // The writer runs only when the text was made. It returns null on success, which also clears
    // err; a failure is folded into a negative count so that both kinds of error share the exit
    // below.
    if (entries >= 0 && (err = debug_write_output(path, text, len, 0, err))) entries = -1;
    // Freed on success and failure alike, before any reply is sent. make_text must therefore hand
    // over malloc memory or leave the pointer null.
    std::free(text);
    if (entries < 0) {
        send_err(id, err);
        return;
    }
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"file\":", id);
    s += quoted(path);
    append_format(s, ",\"entries\":%d}", entries);
    debug_server_send_line(s.c_str());
}

void handle_overlay_fp_dump(int id, const char* json) {
    // An empty path counts as absent here and picks the default name; the event ring dump passes 0
    // for that choice.
    dump_text_file(id, json, "overlay_fp.json", 1, "cannot create file", overlay_loader_fp_text);
}

void handle_overlay_native_on(int id, const char*) { set_switch(id, overlay_loader_set_native_exec, "native_exec", 1); }
void handle_overlay_native_off(int id, const char*) {
    set_switch(id, overlay_loader_set_native_exec, "native_exec", 0);
}

// Edits the list of blocked addresses and returns it. Clearing comes before adding, so one request
// with both clear and addr replaces the list with that single address. With neither, it just
// reports the list and the hit count.
void handle_overlay_native_block(int id, const char* json) {
    if (get_bool(json, "clear", 0)) overlay_loader_native_block_clear();
    bool has = false;
    const uint32_t addr = get_hex(json, "addr", &has);
    if (has) overlay_loader_native_block_add(addr);
    uint32_t list[64];
    const int count = overlay_loader_native_block_list(list, 64);
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
         (ull)overlay_loader_native_block_hits());
    // Bounded by the array as well as by count, so a count above 64 cannot read past list.
    for (int i = 0; i < count && i < 64; i++) append_format(s, "%s\"0x%08X\"", i ? "," : "", list[i]);
    s += "]}";
    debug_server_send_line(s.c_str());
}

// Sets the probe address when addr is given and then returns the probe's current record. Without
// addr it is a plain query and leaves the probe as it was.
void handle_overlay_cps_probe(int id, const char* json) {
    bool has = false;
    const uint32_t addr = get_hex(json, "addr", &has);
    if (has) overlay_loader_cps_probe_set(addr);
    OverlayCpsProbe p;
    overlay_loader_cps_probe_get(&p);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%u,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                          id, p.pc, p.count, p.chosen_addr, p.ci, p.chosen_nranges, p.cands_in_range, p.crc_matched,
                          p.outcome);
}

void handle_overlay_capture_dump(int id, const char*) {
    // The capture is written first; the count in the reply is read afterwards.
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
}

void handle_overlay_rescan(int id, const char*) { reply_ok_after(id, overlay_loader_rescan); }

// ---- event ring ----

void handle_event_ring_dump(int id, const char* json) {
    dump_text_file(id, json, "event_ring.json", 0, "event_ring file open failed", event_ring_dump_text);
}

void handle_event_ring_tail(int id, const char* json) {
    int n = json_get_int(json, "n", 64);
    // Holds n to 1 through 4000. The upper limit bounds the allocation below to 1,024,512 bytes,
    // which also fits the int passed to the dump.
    if (n < 2) n = 1;
    if (n > 4000) n = 4000;
    // Allows 256 bytes for each event and 512 for the rest: the default of 64 events gives 16,896
    // bytes.
    const size_t cap = (size_t)n * 256 + 512;
    char* block = (char*)std::malloc(cap);
    if (!block) {
        send_err(id, "alloc failed");
        return;
    }
    block[0] = 0;
    event_ring_dump_json(block, (int)cap, n);
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // The dump's text is placed as raw JSON, and an untouched block, whose first byte was set to
    // zero, becomes null.
    s += block[0] ? block : "null";
    s += "}";
    std::free(block);
    debug_server_send_line(s.c_str());
}

void handle_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}

// ---- interpreter watches ----

void handle_dirty_insn_gate(int id, const char* json) {
    bool has = false;
    uint32_t v = get_hex(json, "lo", &has);
    // Each bound is stored on its own, so a request can move one end and keep the other, or give
    // neither and read back both.
    if (has) g_insn_gate_lo = v;
    v = get_hex(json, "hi", &has);
    if (has) g_insn_gate_hi = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

// Starts a new count towards the nth hit of an address. Any request restarts it, even one without
// addr, which keeps the old address but sets nth back to 1 unless it is given. Use
// handle_insn_freeze_status to look without disturbing the count.
void handle_insn_freeze(int id, const char* json) {
    bool has = false;
    const uint32_t addr = get_hex(json, "addr", &has);
    // Drops the top three address bits, so the cached and uncached views of one location give the
    // same value: 0x80012340 and 0xA0012340 both become 0x00012340.
    if (has) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
    g_insn_freeze_nth = (uint32_t)json_get_int(json, "nth", 1);
    g_insn_freeze_count = 0;
    // Lets the instruction log run again if an earlier freeze had stopped it.
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (ull)g_dirty_ram_insn_log_seq);
}

void handle_insn_freeze_target(int id, const char* json) {
    bool has = false;
    const uint32_t target = get_hex(json, "target", &has);
    // Stored as given, without the segment masking that handle_insn_freeze applies to its address.
    if (has) g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    // Marks the old snapshot as stale. Its registers stay in memory and are still sent by the
    // snapshot command, so a reader has to check valid first.
    g_freeze_snap_valid = 0;
    // Called last, when the target and the cleared flags are already in place. It also runs when
    // no target was given, so an empty request re-arms the previous target.
    interp_watch_rearm();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_insn_freeze_on_target);
}

// Reads back what the target freeze captured. valid is sent as a member and does not suppress the
// rest: when it is 0 the other fields are leftovers or initial values.
void handle_insn_freeze_snapshot(int id, const char*) {
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
            "\"target\":\"0x%08X\",\"regs\":",
         id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target);
    regs_object(s, g_freeze_snap_gpr);
    s += "}";
    debug_server_send_line(s.c_str());
}

void handle_s3_smear_watch(int id, const char* json) {
    bool has_lo = false, dummy = false;
    const uint32_t lo = get_hex(json, "lo", &has_lo);
    // lo is the key to arming: hi or excl sent without it is ignored, and the request becomes a
    // query that keeps the last hit.
    if (has_lo) {
        g_s3_smear_lo = lo;
        g_s3_smear_hi = get_hex(json, "hi", &dummy);
        g_s3_smear_excl = get_hex(json, "excl", &dummy);
        // Invalidates the earlier hit before re-arming, so that a later valid of 1 belongs to the
        // new window.
        g_s3_smear_valid = 0;
        interp_watch_rearm();
    }
    // armed is worked out from the window instead of stored. A window with lo equal to or above hi
    // is reported as not armed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                          "\"call_target\":\"0x%08X\",\"frame\":%u}",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

// One command that disarms, arms or dumps the call/return recorder, depending on its arguments.
// disarm wins over everything; lo with hi sets a window; a nonzero lo alone is an error; lo of
// zero alone disarms; anything else, including hi alone, dumps the ring. The order of the tests
// matters, since each one relies on the earlier cases having returned.
void handle_callret_watch(int id, const char* json) {
    bool has_lo = false, has_hi = false;
    const uint32_t lo = get_hex(json, "lo", &has_lo), hi = get_hex(json, "hi", &has_hi);
    // Evaluated once, before any branch touches the window. The branches that print it leave the
    // window alone, so it still holds there.
    const char* armed = [] { return callret_armed() ? "true" : "false"; }();
    // Shared by both ways of disarming. Resetting the sequence as well as the window means a later
    // dump finds total 0 and lists no entries.
    auto disarmed = [&](const char* note) {
        g_callret_lo = g_callret_hi = 0;
        g_callret_seq = 0;
        std::string s;
        append_format(s, "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"", id);
        if (note) append_format(s, ",\"note\":\"%s\"", note);
        s += "}";
        debug_server_send_line(s.c_str());
    };
    if (get_bool(json, "disarm", 0)) {
        disarmed(nullptr);
        return;
    }
    if (has_lo && has_hi) {
        // The window is stored even when it is empty, and the sequence restarts, so earlier
        // recordings are no longer listed. The note in the reply tells the caller that such a
        // window records nothing.
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        std::string s;
        append_format(s, "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s", id, lo, hi,
             lo < hi ? "true" : "false");
        if (lo >= hi) s += ",\"note\":\"empty window (hi <= lo) - NOT recording\"";
        s += "}";
        debug_server_send_line(s.c_str());
        return;
    }
    // Refused instead of guessed at, so a half-typed request does not destroy a recording in
    // progress.
    if (has_lo && lo != 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                              "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                              "stop; window left unchanged\"}",
                              id, armed, g_callret_lo, g_callret_hi);
        return;
    }
    if (has_lo) {
        disarmed("disarmed (legacy lo=0 spelling; prefer disarm=true)");
        return;
    }
    const uint64_t total = g_callret_seq;
    // The ring keeps the latest PSX_CALLRET_RING entries, while the sequence goes on counting.
    // Once it has wrapped, just the surviving tail can be listed.
    const uint64_t n = total < PSX_CALLRET_RING ? total : PSX_CALLRET_RING;
    // Budgets 512 bytes for each entry and 512 for the opening and closing text, so an empty
    // recording still has room for a valid reply.
    const size_t cap = (size_t)n * 512 + 512;
    char* block = (char*)std::malloc(cap);
    if (!block) {
        send_err(id, "oom");
        return;
    }
    size_t len = (size_t)std::snprintf(block, cap,
                                       "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                                       "\"total\":%llu,\"entries\":[",
                                       id, armed, g_callret_lo, g_callret_hi, (ull)total);
    // Goes from oldest to newest. The length test starts an entry only while len is below n * 512
    // - 88, and since the block is 512 bytes longer than n * 512, at least 600 bytes are free at
    // that moment.
    for (uint64_t k = total - n; k < total && len + 88 < n * 512; k++) {
        // Sequence numbers map to slots by remainder, so the slot after the newest entry holds the
        // oldest one after a wrap.
        const CallRetEnt& e = g_callret_ring[k % PSX_CALLRET_RING];
        const int w = std::snprintf(
            block + len, cap - len,
            "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
            "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
            "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
            "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            k == total - n ? "" : ",", (ull)e.cycle, e.frame, e.pc, e.target, e.path, e.sp_b, e.ra_b, e.s0_b, e.s3_b,
            e.pc_a, e.ra_a, e.sp_a, e.s0_a, e.s3_a, e.v0_a, e.bail_a, e.rfe_a, e.esc_a, e.in_exc_a, e.dstatic,
            e.dblocks, e.dexc, e.last_func_a);
        // snprintf returns the length it wanted, so a large w means the entry was cut short. len
        // is not advanced in that case, and the closing text overwrites the partial entry. The 3
        // covers \"]}\" and the terminator.
        if (w < 0 || (size_t)w >= cap - len - 3) break;  // keeps room for the close
        len += (size_t)w;
    }
    std::snprintf(block + len, cap - len, "]}");
    debug_server_send_line(block);
    std::free(block);
}

// Arms the watch when value is given and reports the last snapshot either way. Arming clears valid
// first, so right after it the snapshot fields in the reply are old ones and valid says 0.
void handle_ra_load_watch(int id, const char* json) {
    bool has = false;
    const uint32_t value = get_hex(json, "value", &has);
    if (has) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
        interp_watch_rearm();
    }
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
            "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":",
         id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
         g_ra_load_snap_srcaddr);
    regs_object(s, g_ra_load_snap_gpr);
    s += "}";
    debug_server_send_line(s.c_str());
}

// ---- CD-ROM ----

void handle_cd_read_log(int id, const char* json) {
    const int tail = json_get_int(json, "tail", 256), lba_lo = json_get_int(json, "lba_lo", -1),
              lba_hi = json_get_int(json, "lba_hi", -1), max_entries = json_get_int(json, "max_entries", 65536);
    const uint64_t total = cd_dma_log_get_total();
    uint64_t count = total;
    // The cast turns a negative tail into a very large number, which asks for the whole log,
    // subject to the 65536 cap that follows.
    if ((uint64_t)(uint32_t)tail < count) count = (uint32_t)tail;
    if (count > 65536) count = 65536;
    // count is the size of the window to be scanned, fixed before filtering, so it can be larger
    // than the number of entries listed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"entries\":[", id, (ull)total,
                          (ull)count);
    int listed = 0;
    // Oldest first within the window: a total of 1000 and a tail of 256 scan entries 744 to 999.
    for (uint64_t k = total - count; k < total; k++) {
        int32_t lba = 0;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(k, &lba, &dest, &size);
        // Negative sector numbers are dropped here, which also makes the unsigned comparison below
        // valid.
        if (lba < 0) continue;
        // Counts listed entries and not scanned ones, so the limit applies after the filter. Since
        // the scan starts at the old end, a small limit keeps the oldest matches.
        if (listed >= max_entries) break;
        // The default of -1 leaves both ends open: no remaining sector is below -1, and as an
        // unsigned value -1 is 4294967295.
        if (lba < lba_lo || (uint32_t)lba > (uint32_t)lba_hi) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", listed ? "," : "", lba, dest, size);
        listed++;
    }
    debug_server_send_line("]}");
}

void handle_cdrom_instant_rate(int id, const char* json) {
    const int n = json_get_int(json, "n", 0);
    // A missing, zero or negative n leaves the rate alone. The reply reads the rate back from the
    // drive, so it shows what is in force.
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

// The drive's interrupt-overwrite counters: nothing raises an interrupt over
// an unacknowledged one without recording it, so they are always zero.
void handle_cd_overwrite(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
                          "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}",
                          id);
}

void handle_cdrom_bursts(int id, const char* json) {
    int count = json_get_int(json, "count", 32);
    if (count < 2) count = 1;
    // The upper limit matches the size of the array passed to cdrom_get_bursts.
    if (count > 128) count = 128;
    CdBurstRecord b[128];
    const int n = cdrom_get_bursts(b, count);
    // total is the drive's own count of bursts, separate from n, the number of records returned
    // for this request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    // Both end frames belong to the burst, hence the added 1: frames 100 to 104 are 5 frames, and
    // a burst inside one frame counts as 1.
    for (int i = 0; i < n; i++)
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                              "\"rate\":%u,\"divisor\":%u}",
                              i ? "," : "", b[i].start_frame, b[i].end_frame, b[i].end_frame - b[i].start_frame + 1,
                              (ull)(b[i].end_ms - b[i].start_ms), b[i].sectors, b[i].rate, b[i].divisor);
    debug_server_send_line("]}");
}

void handle_cdrom_timing(int id, const char* json) {
    // The reset comes before the figures are read, so the reply shows the state after it. Any
    // value other than 1 is a plain query.
    if (json_get_int(json, "reset", 0) == 1) cdrom_timing_reset();
    char members[2048];
    members[0] = 0;
    cdrom_timing_stats_json(members, sizeof members);
    // The figures arrive as bare members without braces. The comma is added only when there are
    // some, which keeps the object valid if the text is empty.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

// ---- load pacing ----

namespace {
// The host's load pacing, when the host is registered; tools built without
// it keep the switches here.
int s_turbo_loads_fallback, s_turbo_audio_fallback;
// Returns a reference, so the handler's assignment reaches the host's own variable or the fallback
// alike. The pointer is looked up on each call, so a host registered later takes over from then
// on.
int& turbo_loads_enabled() {
    int* const p = g_diag_host_services.turbo_loads_enabled;
    return p ? *p : s_turbo_loads_fallback;
}
int& turbo_audio_enabled() {
    int* const p = g_diag_host_services.turbo_audio_sink_enabled;
    return p ? *p : s_turbo_audio_fallback;
}
// Reads an optional host counter, giving zero when the host has not supplied it.
template <typename T>
T host_counter(const T* p) {
    return p ? *p : T{};
}
}  // namespace

void handle_turbo_loads(int id, const char* json) {
    const int n = json_get_int(json, "n", -1);
    // The default of -1 marks a query. Values other than 0 and 1 are ignored in the same way, and
    // the reply shows the switch as it stands.
    if (n == 0 || n == 1) turbo_loads_enabled() = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}",
                          id, turbo_loads_enabled(), cdrom_load_in_progress(), fntrace_is_game_started(),
                          (ull)host_counter(g_diag_host_services.turbo_loads_frames));
}

void handle_turbo_audio_sink(int id, const char* json) {
    const int n = json_get_int(json, "n", -1);
    // Follows the same rule as the load switch, on a separate setting: changing one does not
    // change the other.
    if (n == 0 || n == 1) turbo_audio_enabled() = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          turbo_audio_enabled(), host_counter(g_diag_host_services.turbo_audio_sink_active),
                          (ull)host_counter(g_diag_host_services.turbo_audio_sink_frames));
}

void handle_load_transitions(int id, const char* json) {
    int count = json_get_int(json, "count", 128);
    if (count < 2) count = 1;
    if (count > 512) count = 512;
    const DiagHostServices& host = g_diag_host_services;
    // Read once, so the window stays fixed while the reply is being sent. Without the host's
    // counter the total is zero and the edges list is empty.
    const uint64_t total = host.load_transition_total ? host.load_transition_total() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (ull)total);
    // The newest count edges, or all of them when there are fewer: a total of 10 with the default
    // of 128 gives 10.
    const uint64_t n = total < (uint64_t)count ? total : (uint64_t)count;
    bool first = true;
    for (uint64_t k = total - n; k < total; k++) {
        LoadTransitionEntry e;
        // The host can decline an entry, in which case e is unset and must not be printed.
        if (!host.load_transition_get || !host.load_transition_get(k, &e)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", (ull)k, e.frame, e.host_ms, e.read_active, e.load_active,
                              e.turbo_active, e.load_run);
        // Set only after an entry has been sent. Testing k instead would put a comma in front of
        // the first printed edge if the ones before it were skipped.
        first = false;
    }
    debug_server_send_line("]}");
}

// ---- live overlay compiler ----

void handle_autocompile_status(int id, const char*) {
    int enabled = 0;
    uint32_t triggers = 0, futile = 0, backoff = 0;
    uint64_t last_delta = 0, pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_delta);
    overlay_autocapture_get_futility(&futile, &backoff, &pressure);
    const uint64_t ms = overlay_autocapture_ms_since_sample();
    OverlayAutocaptureGates g;
    overlay_autocapture_get_gates(&g);
    char compile[4096];
    // Makes an untouched buffer read as empty, which is sent as null further down.
    compile[0] = 0;
    autocompile_status_json(compile, sizeof compile);
    std::string s;
    // wedged is derived here: it is 1 when capture is enabled and more than 30 seconds have passed
    // since the last sample. At exactly 30000 ms it is still 0, and with capture disabled it stays
    // 0 however long the gap.
    append_format(s, "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
            "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":",
         id, enabled, triggers, futile, backoff, (ull)pressure, (ull)overlay_autocapture_last_insns_delta(),
         enabled && ms > 30000 ? 1 : 0);
    s += quoted(overlay_autocapture_gate_name());
    append_format(s, ",\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
            "\"write_job_attempts\":%d,\"provider_pending\":%d,\"provider_attempts\":%d},\"compile\":",
         (ull)ms, g.capture_active, g.write_state, g.write_job_pending, g.write_job_attempts, g.provider_pending,
         g.provider_attempts);
    // Already JSON, so it goes in unquoted, unlike the gate name above, which is plain text and
    // needs escaping.
    s += compile[0] ? compile : "null";
    s += "}";
    debug_server_send_line(s.c_str());
}

void handle_autocompile_run(int id, const char*) {
    const CodeProvider* p = code_provider_active();
    // A provider may be absent or lack a request function; both cases report started as 0 instead
    // of an error. Otherwise the provider's own return value is passed on.
    const int started = p && p->request ? p->request() : 0;
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":", id, started);
    // With no provider, or one without a name, backend is an empty string, so the member is
    // present in either case.
    s += quoted(p && p->name ? p->name : "");
    s += "}";
    debug_server_send_line(s.c_str());
}
