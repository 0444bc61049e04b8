// The IRQ and DMA event ring: a static array of the newest 65,536 events.
// Recording is a handful of stores; the dumps format on demand.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/platform/psx_large_block.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_ring.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"

// Stamps each event with the cycle count, guest code position, execution mode and interrupt
// registers, and stores it in the slot chosen by a running sequence number. That number, s_seq,
// also gives the dumps their range, so ring and counter must change together. One dump path builds
// the full text on the heap and can pass it on to a file; the other fills a caller's buffer with
// recent events. Nothing here takes a lock.
static_assert(sizeof(EventEntry) == 48, "EventEntry is 48 bytes");
// Slots are picked with a mask, which equals modulo only for a power of two. With 65,536 slots,
// sequence number 65,537 goes to slot 1.
static_assert((PSX_EVENT_RING_SIZE & (PSX_EVENT_RING_SIZE - 1)) == 0, "ring size is a power of two");


// A running overlay function wins over the interpreter flag, so both set gives 2. These numbers
// differ from the sampler's phases, where 1 is interpreted and 3 is static code.
extern "C" uint8_t event_ring_mode_for(uint32_t overlay_fn, int interp_active) {
    return overlay_fn ? 2 : interp_active ? 3 : 1;
}

static EventEntry s_ring[PSX_EVENT_RING_SIZE];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] const int s_ring_committed = psx_register_committed(s_ring, sizeof s_ring);
static uint64_t s_seq;

extern "C" void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux) {
    const uint64_t s = s_seq;
    s_seq = s + 1;
    EventEntry& e = s_ring[s & (PSX_EVENT_RING_SIZE - 1)];
    // Read once, so the stored overlay address and the mode derived from it agree.
    const uint32_t ovl = overlay_loader_get_inprogress();
    e.seq = s;
    e.cycle = psx_get_cycle_count();
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.overlay_fn = ovl;
    e.i_stat = g_i_stat;
    e.i_mask = g_i_mask;
    e.aux = aux;
    e.kind = kind;
    e.mode = event_ring_mode_for(ovl, g_dirty_interp_active);
    e.detail = detail;
}

extern "C" void event_ring_record(uint16_t kind, uint8_t detail) { event_ring_record_aux(kind, detail, 0); }

extern "C" void event_ring_clear(void) {
    std::memset(s_ring, 0, sizeof s_ring);
    s_seq = 0;
}

extern "C" uint64_t event_ring_total(void) { return s_seq; }
// Returns a copy of the slot's present contents; compare its seq with the one requested to detect
// an overwritten event.
extern "C" EventEntry event_ring_entry(uint64_t seq) { return s_ring[seq & (PSX_EVENT_RING_SIZE - 1)]; }

extern "C" const char* event_ring_kind_name(uint32_t kind) {
    // The position in this table is the kind number, so the order is fixed: 5 is DMA_KICK. An
    // unlisted kind reads as "NONE", the same as kind 0.
    static const char* const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE",  "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",         "DEQ"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "NONE";
}

extern "C" const char* event_ring_mode_name(uint32_t mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

static int format_entry(char* buf, size_t cap, const EventEntry& e) {
    return std::snprintf(buf, cap,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, event_ring_kind_name(e.kind),
                         event_ring_mode_name(e.mode), e.pc, e.func, e.overlay_fn, e.i_stat, e.i_mask, (unsigned)e.detail,
                         e.aux);
}

extern "C" int event_ring_dump_file(const char* path) {
    if (!path) path = "event_ring.json";
    char* text = nullptr;
    size_t len = 0;
    const int entries = event_ring_dump_text(&text, &len);
    // The write is attempted only when the text was built, so a failed build leaves an existing
    // file as it was.
    const bool ok = entries >= 0 && psx_atomic_write_file(path, text, len);
    std::free(text);
    return ok ? entries : -1;
}

// Returns the number of events, or -1 with a null buffer. On success the caller owns the text and
// releases it with std::free.
extern "C" int event_ring_dump_text(char** out, size_t* out_len) {
    *out = nullptr;
    *out_len = 0;
    const uint64_t total = s_seq;
    // After 70,000 events the dump starts at 4,464 and holds the newest 65,536.
    const uint64_t start = total < PSX_EVENT_RING_SIZE ? 0 : total - PSX_EVENT_RING_SIZE;
    // The whole text is built in memory and replaces the file in one rename,
    // so a reader never sees half a dump.
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    if (!f) return -1;
    std::fputc('[', f);
    char line[512];
    for (uint64_t s = start; s < total; s++) {
        if (s != start) std::fputs(",\n", f);
        format_entry(line, sizeof line, s_ring[s & (PSX_EVENT_RING_SIZE - 1)]);
        std::fputs(line, f);
    }
    std::fputs("]\n", f);
    // Checked before closing, since the stream is gone afterwards. The buffer pointer and length
    // are used only after fclose, which flushes and finalizes them.
    const bool stream_ok = !std::ferror(f);
    std::fclose(f);
    if (!stream_ok || !text) {
        std::free(text);
        return -1;
    }
    *out = text;
    *out_len = len;
    return (int)(total - start);
}

extern "C" int event_ring_dump_json(char* out, int cap, int max_entries) {
    if (!out || cap <= 0) return 0;
    const uint64_t total = s_seq;
    const uint64_t want = max_entries <= 0 ? 256 : (uint64_t)max_entries;
    const uint64_t start = total < want ? 0 : total - want;
    int n = std::snprintf(out, (size_t)cap, "{\"total\":%llu,\"events\":[", (unsigned long long)total);
    // Room for the closing "]}" and the terminator must remain; otherwise the result is an empty
    // string.
    if (n < 0 || n + 3 > cap) {
        out[0] = 0;
        return 0;
    }
    char line[512];
    for (uint64_t s = start; s < total; s++) {
        // The 600-byte reserve covers a comma, a full line and the ending. Events run oldest
        // first, so a small buffer loses the newest ones but still holds complete JSON.
        if (n >= cap - 600) break;
        const int len = format_entry(line, sizeof line, s_ring[s & (PSX_EVENT_RING_SIZE - 1)]);
        if (len < 0) break;
        if (s != start) out[n++] = ',';
        std::memcpy(out + n, line, (size_t)len);
        n += len;
    }
    out[n++] = ']';
    out[n++] = '}';
    out[n] = 0;
    return n;
}
