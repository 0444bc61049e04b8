// The GPU's diagnostic records: GP0 traffic counters, the packet ring with
// the guest context of each packet, the primitive census, the transfer
// histories and the shaded-quad capture. Recording runs on every GP0 packet,
// so each hook is a few stores; the ring and the census are allocated on
// first use (zero-filled, so untouched pages are never committed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/platform/psx_large_block.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "gpu_internal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gpu/screen_color.h"
#include "gpu_ws_calls.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"

// Keeps a running record of GP0 traffic, so that what was drawn and the guest code behind it can
// be looked up afterwards. The intake and the executor call the gpu_diag_ hooks, which write into
// file-level state; the getters copy that state out or, for the census, write it to a CSV file.
// The packet ring and the census overwrite their oldest entries, while the two transfer histories
// keep the first ones and stop when full. The census and the quad capture record only after being
// switched on. Nothing here takes a lock, so hooks and getters must not run at the same time.
extern uint64_t s_frame_count;

extern "C" {
uint64_t g_pollhack_vblank_count;
// Offset range and count of the last finished frame, published by gpu_diag_frame_end. When the
// count is 0 the range is 0 to 0 and carries no information.
int32_t g_doff_min_last, g_doff_max_last;
uint32_t g_doff_cnt_last;
}

namespace {

// ---- counters ----
uint64_t gp0_write_count;
// Totals by packet class. An opcode outside the classes tested in gpu_diag_count_class, such as
// 0x1F, shows up only in the per-opcode table.
uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_copy_count, gp0_env_count;
uint32_t gp0_opcode_count[256];
// The drawing offsets of the frame being drawn.
int32_t doff_min, doff_max;
// Zero also tells gpu_diag_note_draw_offset that the range has not been seeded yet.
uint32_t doff_cnt;

// ---- allocation of the large records ----
// The rings are written on every packet: committed whole when made.
void* (*s_alloc)(size_t, size_t) = psx_calloc_committed;

// A failed allocation is reported once and tried again at most once per
// 600 frames.
struct LazyAlloc {
    const char* what;
    bool failed_once = false;
    bool have_fail_frame = false;
    uint32_t fail_frame = 0;

    void* get(size_t count, size_t size) {
        // The guest frame number is cut to 32 bits; the unsigned subtraction below still gives the
        // right distance when it wraps.
        const uint32_t frame = (uint32_t)s_frame_count;
        // After a failure at frame 1000, calls up to frame 1599 return null without trying, and
        // frame 1600 tries again. Without this wait, a failing allocation would be repeated for
        // every packet.
        if (have_fail_frame && frame - fail_frame < 600u) return nullptr;
        void* p = s_alloc(count, size);
        if (p) {
            have_fail_frame = false;
            return p;
        }
        // Never cleared, even by a later success, so each record prints its message at most once
        // per run.
        if (!failed_once) {
            std::fprintf(stderr, "brevian: GPU %s: cannot allocate %zu bytes; recording paused\n", what,
                         count * size);
            failed_once = true;
        }
        have_fail_frame = true;
        fail_frame = frame;
        return nullptr;
    }
};

// ---- packet ring ----
GpuGp0RingEntry* gp0_ring;
// Slot the next packet goes into. It advances together with gp0_ring_seq, which counts all packets
// ever recorded and so tells whether the ring has wrapped.
uint32_t gp0_ring_head;
uint64_t gp0_ring_seq;
uint32_t g_gp0_last_copy_sp;
LazyAlloc s_ring_alloc{"packet ring"};

// ---- census ----
WsCensusEntry* ws_census;
uint64_t ws_census_seq;
int ws_census_on;
LazyAlloc s_census_alloc{"primitive census"};

// ---- transfer histories ----
// What both histories keep of a VRAM transfer: its rectangle, the function
// and registers that started it, and its first words.
struct TransferEntry {
    uint16_t x, y, w, h;
    uint32_t first_words[4];
    int word_count;
    uint32_t func_addr, sp_val, s1_val;
};

struct A0HistEntry {
    TransferEntry t;
    uint32_t ra_val, s2_val, a0_val, a1_val, frame_stamp;
    uint32_t stack[10];
};
A0HistEntry a0_history[GPU_A0_HISTORY_MAX];
int a0_history_count;
// Index of the entry that incoming words are added to, or -1 before the first transfer has begun.
int a0_capture_slot = -1;

TransferEntry c0_history_fwd[GPU_C0_HISTORY_MAX];
int c0_history_count_fwd;
int c0_capture_slot_fwd = -1;

// ---- shaded-quad capture ----
GpuSqCapEntry sq_cap_buf[GPU_SQ_CAPTURE_MAX];
int sq_cap_count;
int sq_cap_armed;

// Guest word at addr, read only from the first 2 MiB of RAM or the
// scratchpad; anything else reads as 0 (and ok, when given, as false).
uint32_t guest_word(uint32_t addr, bool* ok = nullptr) {
    // Drops the segment bits, so 0x80001000, 0xA0001000 and 0x00001000 all reach the same RAM
    // word. Both range checks leave room for four bytes, and a misaligned address is rounded down
    // to its word.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const uint8_t* base = nullptr;
    uint32_t off = 0;
    if (phys <= PSX_RAM_SIZE - 4) {
        base = memory_get_ram_ptr();
        off = phys & ~3u;
    } else if (phys >= 0x1F800000u && phys <= 0x1F8003FCu) {
        base = memory_get_scratchpad_ptr();
        off = (phys - 0x1F800000u) & ~3u;
    }
    if (ok) *ok = base != nullptr;
    if (!base) return 0;
    uint32_t v;
    std::memcpy(&v, base + off, 4);
    return v;
}

int16_t scratch_half(uint32_t addr) {
    const uint8_t* sp = memory_get_scratchpad_ptr();
    if (!sp) return 0;
    // The mask keeps the offset even and inside the 1 KiB scratchpad, so the two-byte read cannot
    // run past its end. The bytes are joined low first and then taken as signed: F0 FF gives -16.
    const uint32_t off = (addr - 0x1F800000u) & 0x3FEu;
    return (int16_t)(sp[off] | sp[off + 1] << 8);
}

// Return addresses into the title's code on the guest stack.
constexpr uint32_t kCodeLo = 0x80010000u, kCodeHi = 0x8011FFFFu;

// Tells whether w looks like a return address. A MIPS call returns past its delay slot, so the
// call sits 8 bytes earlier: for 0x80012348 the word at RAM offset 0x12340 is tested. Opcode 3 is
// jal; opcode 0 with function 9 is jalr. The caller must have checked that RAM is present.
bool after_call(uint32_t w) {
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t insn;
    std::memcpy(&insn, ram + ((w - 8u) & 0x1FFFFCu), 4);
    const uint32_t op = insn >> 26;
    return op == 3 || (op == 0 && (insn & 0x3F) == 9);
}

// Guesses the call chain by scanning up to 256 stack words upward from the guest stack pointer and
// keeping at most six code addresses, innermost first. No frame layout is known, so stale values
// left on the stack can appear among them.
void capture_builder_chain(GpuGp0RingEntry& e) {
    const uint32_t sp = debug_guest_sp();
    // Accepts only a stack in the low 8 MiB of a segment: 0x801FFF00 passes, while a scratchpad
    // address such as 0x1F800300 does not.
    if (!memory_get_ram_ptr() || (sp & 0x1F800000u)) return;
    g_gp0_last_copy_sp = sp;
    int n = 0;
    // The first pass takes only addresses that follow a call instruction. If it finds none, the
    // second pass accepts any aligned word in the code range, so weaker evidence is used only when
    // there is nothing better.
    for (int pass = 0; pass < 2 && n == 0; pass++) {
        for (uint32_t k = 0; k < 256 && n < 6; k++) {
            bool ok;
            const uint32_t w = guest_word(sp + 4 * k, &ok);
            if (!ok) break;
            if ((w & 3) || w < kCodeLo || w > kCodeHi) continue;
            if (pass == 0 && !after_call(w)) continue;
            e.bld[n++] = w;
        }
    }
    e.csp = g_gp0_last_copy_sp;
}

void ring_record(const uint32_t* words, int n) {
    if (!gp0_ring) {
        gp0_ring = static_cast<GpuGp0RingEntry*>(s_ring_alloc.get(GPU_GP0_RING_CAPACITY, sizeof(GpuGp0RingEntry)));
        if (!gp0_ring) return;
    }
    GpuGp0RingEntry& e = gp0_ring[gp0_ring_head];
    const uint8_t op = (uint8_t)(words[0] >> 24);
    // The stored length is one byte, hence the limit of 255. It may exceed the number of words
    // kept in cmd, which shows a reader that the packet was cut short.
    const int nw = n < 0 ? 1 : (n > 255 ? 255 : n);
    e.frame = (uint32_t)s_frame_count;
    e.seq = (uint32_t)gp0_ring_seq;
    e.src_addr = g_gp0.gp0_cmd_source_addr;
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ra = debug_guest_ra();
    e.opcode = op;
    e.n_words = (uint8_t)nw;
    e.ot_rank = gpu_ws::gp0_ot_rank();
    const int keep = nw < GPU_GP0_RING_MAX_WORDS ? nw : GPU_GP0_RING_MAX_WORDS;
    // Slots are reused, so the unused tail is cleared; otherwise words of an older packet would
    // seem to belong to this one. The call chain and csp below are cleared for the same reason.
    for (int i = 0; i < GPU_GP0_RING_MAX_WORDS; i++) e.cmd[i] = i < keep ? words[i] : 0;
    std::memset(e.bld, 0, sizeof e.bld);
    e.csp = 0;
    if (op == 0x80) capture_builder_chain(e);
    // Wrapping by mask works only while the capacity is a power of two. The census indexes its
    // slots in the same way.
    gp0_ring_head = (gp0_ring_head + 1) & (GPU_GP0_RING_CAPACITY - 1);
    gp0_ring_seq++;
}

// Fills in the rectangle and the guest context but leaves word_count and first_words alone, so
// callers must zero the entry first. Registers 29 and 17 are sp and s1; they stay 0 when no CPU
// state is available.
void transfer_begin(TransferEntry& t, int x, int y, int w, int h) {
    t.x = (uint16_t)x;
    t.y = (uint16_t)y;
    t.w = (uint16_t)w;
    t.h = (uint16_t)h;
    t.func_addr = g_debug_current_func_addr;
    if (const CPUState* cpu = debug_cpu_ptr) {
        t.sp_val = cpu->gpr[29];
        t.s1_val = cpu->gpr[17];
    }
}

// Words after the fourth are only counted, so word_count gives the real transfer length.
void transfer_word(TransferEntry& t, uint32_t word) {
    if (t.word_count < 4) t.first_words[t.word_count] = word;
    t.word_count++;
}

void transfer_get(const TransferEntry& t, int* x, int* y, int* w, int* h, uint32_t* fw0, uint32_t* fw1,
                  int* count) {
    if (x) *x = t.x;
    if (y) *y = t.y;
    if (w) *w = t.w;
    if (h) *h = t.h;
    if (fw0) *fw0 = t.first_words[0];
    if (fw1) *fw1 = t.first_words[1];
    if (count) *count = t.word_count;
}

inline uint32_t ring_held() {
    return gp0_ring_seq < GPU_GP0_RING_CAPACITY ? (uint32_t)gp0_ring_seq : GPU_GP0_RING_CAPACITY;
}
// Until the ring wraps, the oldest packet is in slot 0. After that it is in the slot about to be
// overwritten, which is the head.
inline uint32_t ring_oldest_slot() { return gp0_ring_seq < GPU_GP0_RING_CAPACITY ? 0 : gp0_ring_head; }

}  // namespace

// ---- hooks called by the intake and the executor ----

extern "C" void gpu_diag_note_gp0_word(void) { gp0_write_count++; }

extern "C" void gpu_diag_note_draw_offset(int32_t x) {
    // The first offset of a frame sets both ends. Comparing with the reset value 0 instead would
    // stretch a frame that used only 320 to a range of 0 to 320.
    if (doff_cnt == 0 || x < doff_min) doff_min = x;
    if (doff_cnt == 0 || x > doff_max) doff_max = x;
    doff_cnt++;
}

extern "C" void gpu_diag_frame_end(void) {
    g_doff_min_last = doff_min;
    g_doff_max_last = doff_max;
    g_doff_cnt_last = doff_cnt;
    doff_min = doff_max = 0;
    doff_cnt = 0;
}

extern "C" void gpu_diag_note_packet(const uint32_t* words, int n) { ring_record(words, n); }

extern "C" void gpu_diag_count_class(uint8_t op) {
    gp0_opcode_count[op]++;
    if (op <= 0x01) gp0_nop_count++;
    else if (op == 0x02) gp0_fill_count++;
    else if (op >= 0x20 && op <= 0x7F) gp0_draw_count++;
    else if (op >= 0x80 && op <= 0xDF) gp0_copy_count++;
    else if (op >= 0xE1 && op <= 0xE6) gp0_env_count++;
}

// Does the ring and counter work for a polyline's first word by itself, recording one word.
extern "C" void gpu_diag_note_polyline_start(uint32_t word) {
    ring_record(&word, 1);
    gp0_opcode_count[word >> 24]++;
    gp0_draw_count++;
}

extern "C" void gpu_diag_census_packet(const uint32_t* words) {
    if (!ws_census_on) return;
    if (!ws_census) {
        ws_census = static_cast<WsCensusEntry*>(s_census_alloc.get(GPU_WS_CENSUS_CAPACITY, sizeof(WsCensusEntry)));
        if (!ws_census) {
            // Recording stays off after a failed allocation until gpu_ws_census_set turns it on
            // again.
            ws_census_on = 0;
            return;
        }
    }
    const uint8_t op = (uint8_t)(words[0] >> 24);
    WsCensusEntry& e = ws_census[ws_census_seq & (GPU_WS_CENSUS_CAPACITY - 1)];
    e.frame = (uint32_t)s_frame_count;
    e.src_addr = g_gp0.gp0_cmd_source_addr;
    e.cam_x = scratch_half(0x1F800176u);
    e.cam_y = scratch_half(0x1F800186u);
    // A vertex word holds x in its low half and y in its high half.
    e.x = (int16_t)gpu_sext11(words[1]);
    e.y = (int16_t)gpu_sext11(words[1] >> 16);
    // Lines and rectangles keep this single x as their extent; only polygons widen it below.
    e.xmin = e.xmax = e.x;
    if (op < 0x40) {
        // Polygons: vertex words follow the colour, texture and shading words.
        const int n = (op & 0x08) ? 4 : 3;
        // Words from one vertex to the next: the vertex itself, plus one if textured (bit 2) and
        // one if shaded (bit 4). Opcode 0x3C has both bits and four vertices, so the stride is 3
        // and the vertices are words 1, 4, 7 and 10. The packet must be complete up to its last
        // vertex.
        const int stride = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
        for (int k = 1; k < n; k++) {
            const int16_t x = (int16_t)gpu_sext11(words[1 + k * stride]);
            if (x < e.xmin) e.xmin = x;
            if (x > e.xmax) e.xmax = x;
        }
    }
    e.base_x = (int16_t)g_gpu.draw_area_left;
    e.opcode = op;
    e.tagged = (uint8_t)(gpu_ws::prim_is_tagged() != 0);
    ws_census_seq++;
}

extern "C" void gpu_diag_a0_begin(int x, int y, int w, int h) {
    if (a0_history_count >= GPU_A0_HISTORY_MAX) return;  // words go on counting into the newest
    A0HistEntry& e = a0_history[a0_history_count];
    std::memset(&e, 0, sizeof e);
    transfer_begin(e.t, x, y, w, h);
    e.frame_stamp = (uint32_t)s_frame_count;
    if (const CPUState* cpu = debug_cpu_ptr) {
        e.ra_val = cpu->gpr[31];
        e.s2_val = cpu->gpr[18];
        e.a0_val = cpu->gpr[4];
        e.a1_val = cpu->gpr[5];
        for (uint32_t k = 0; k < 10; k++) {
            bool ok;
            const uint32_t v = guest_word(e.t.sp_val + 4 * k, &ok);
            // Stops at the first unreadable stack word; the rest of the copy stays 0 from the
            // memset.
            if (!ok) break;
            e.stack[k] = v;
        }
    }
    // The slot takes the old count as its index and the count then covers the new entry, which is
    // therefore visible to the getters before its words have arrived.
    a0_capture_slot = a0_history_count++;
}

extern "C" void gpu_diag_a0_word(uint32_t word) {
    if (a0_capture_slot >= 0) transfer_word(a0_history[a0_capture_slot].t, word);
}

extern "C" void gpu_diag_c0_begin(int x, int y, int w, int h) {
    if (c0_history_count_fwd >= GPU_C0_HISTORY_MAX) return;
    TransferEntry& e = c0_history_fwd[c0_history_count_fwd];
    std::memset(&e, 0, sizeof e);
    transfer_begin(e, x, y, w, h);
    c0_capture_slot_fwd = c0_history_count_fwd++;
}

extern "C" void gpu_diag_c0_read(uint32_t value) {
    if (c0_capture_slot_fwd >= 0) transfer_word(c0_history_fwd[c0_capture_slot_fwd], value);
}

// Closes the current entry, so values read later are not added to it. Once the history is full, no
// new entry is opened and further reads are ignored.
extern "C" void gpu_diag_c0_done(void) { c0_capture_slot_fwd = -1; }

extern "C" void gpu_diag_shaded_quad(const int32_t* vx, const int32_t* vy, const uint32_t* colors) {
    if (!sq_cap_armed || sq_cap_count >= GPU_SQ_CAPTURE_MAX) return;
    GpuSqCapEntry& e = sq_cap_buf[sq_cap_count++];
    // The sizes come from the entry's own arrays, so each argument must point to at least that
    // many elements.
    std::memcpy(e.vx, vx, sizeof e.vx);
    std::memcpy(e.vy, vy, sizeof e.vy);
    std::memcpy(e.color, colors, sizeof e.color);
}

// ---- getters ----

extern "C" uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

extern "C" void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    *nop = gp0_nop_count;
    *fill = gp0_fill_count;
    *draw = gp0_draw_count;
    *env = gp0_env_count;
    *copy = gp0_copy_count;
}

extern "C" uint32_t gpu_get_opcode_count(uint8_t op) { return gp0_opcode_count[op]; }

extern "C" uint64_t gpu_gp0_ring_total(void) { return gp0_ring_seq; }
extern "C" uint32_t gpu_gp0_ring_capacity(void) { return GPU_GP0_RING_CAPACITY; }
extern "C" int gpu_gp0_ring_max_words(void) { return GPU_GP0_RING_MAX_WORDS; }

// Copies the packets of one frame, oldest first. When max_out is too small, the later packets of
// the frame are the ones left out.
extern "C" int gpu_gp0_ring_dump_frame(uint32_t frame, GpuGp0RingEntry* out, int max_out) {
    if (!gp0_ring || !out || max_out <= 0) return 0;
    const uint32_t n = ring_held(), first = ring_oldest_slot();
    int copied = 0;
    for (uint32_t k = 0; k < n && copied < max_out; k++) {
        const GpuGp0RingEntry& e = gp0_ring[(first + k) & (GPU_GP0_RING_CAPACITY - 1)];
        if (e.frame == frame) out[copied++] = e;
    }
    return copied;
}

extern "C" void gpu_gp0_ring_frame_span(uint32_t* out_oldest, uint32_t* out_newest) {
    uint32_t oldest = 0, newest = 0;
    if (gp0_ring && gp0_ring_seq) {
        oldest = gp0_ring[ring_oldest_slot()].frame;
        // With the head at 0, the unsigned subtraction and the mask lead to the last slot, which
        // holds the newest packet.
        newest = gp0_ring[(gp0_ring_head - 1) & (GPU_GP0_RING_CAPACITY - 1)].frame;
    }
    if (out_oldest) *out_oldest = oldest;
    if (out_newest) *out_newest = newest;
}

extern "C" void gpu_ws_census_set(int on) { ws_census_on = on != 0; }
extern "C" uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

// Writes the census rows with frames from f0 to f1, both included, and returns their number. A
// refused name or a failed write gives -1; with no matching rows, the file holds just the header
// and the result is 0.
extern "C" int gpu_ws_census_dump(uint32_t f0, uint32_t f1, const char* name) {
    if (!psx_diag_file_name_ok(name)) return -1;
    std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    int rows = 0;
    if (ws_census) {
        const uint64_t held = ws_census_seq < GPU_WS_CENSUS_CAPACITY ? ws_census_seq : GPU_WS_CENSUS_CAPACITY;
        // Sequence numbers run from the oldest entry still held to the newest, so rows come out in
        // recording order even after the ring has wrapped.
        for (uint64_t s = ws_census_seq - held; s < ws_census_seq; s++) {
            const WsCensusEntry& e = ws_census[s & (GPU_WS_CENSUS_CAPACITY - 1)];
            if (e.frame < f0 || e.frame > f1) continue;
            char line[128];
            const int n = std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame,
                                        e.src_addr, e.cam_x, e.cam_y, e.x, e.y, e.xmin, e.xmax, e.base_x, e.opcode,
                                        e.tagged);
            // snprintf returns the length it wanted, not what it stored. The widest row is about
            // 80 characters, so the two agree; added columns must keep the row under 128 or the
            // append would read past the buffer.
            if (n > 0) text.append(line, (size_t)n);
            rows++;
        }
    }
    if (!psx_diag_write_file(name, text.data(), text.size())) return -1;
    return rows;
}

extern "C" int gpu_get_a0_count(void) { return a0_history_count; }
extern "C" int gpu_get_c0_count(void) { return c0_history_count_fwd; }

extern "C" int gpu_get_a0_history(int index, int* x, int* y, int* w, int* h, uint32_t* fw0, uint32_t* fw1,
                                  int* wcount) {
    if (index < 0 || index >= a0_history_count) return 0;
    transfer_get(a0_history[index].t, x, y, w, h, fw0, fw1, wcount);
    return 1;
}

extern "C" int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                                uint32_t* stack10) {
    if (index < 0 || index >= a0_history_count) return 0;
    const A0HistEntry& e = a0_history[index];
    if (func) *func = e.t.func_addr;
    if (sp) *sp = e.t.sp_val;
    if (ra) *ra = e.ra_val;
    if (s1) *s1 = e.t.s1_val;
    if (stack10) std::memcpy(stack10, e.stack, sizeof e.stack);
    return 1;
}

extern "C" int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    if (index < 0 || index >= a0_history_count) return 0;
    const A0HistEntry& e = a0_history[index];
    if (s2) *s2 = e.s2_val;
    if (a0) *a0 = e.a0_val;
    if (a1) *a1 = e.a1_val;
    if (frame) *frame = e.frame_stamp;
    return 1;
}

extern "C" int gpu_get_c0_history(int index, int* x, int* y, int* w, int* h, uint32_t* func, uint32_t* sp,
                                  uint32_t* s1, uint32_t* fw0, uint32_t* fw1, int* rcount) {
    if (index < 0 || index >= c0_history_count_fwd) return 0;
    const TransferEntry& e = c0_history_fwd[index];
    transfer_get(e, x, y, w, h, fw0, fw1, rcount);
    if (func) *func = e.func_addr;
    if (sp) *sp = e.sp_val;
    if (s1) *s1 = e.s1_val;
    return 1;
}

// Starts a new capture from the first slot, discarding the earlier one.
extern "C" void gpu_arm_shaded_quad_capture(void) {
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

// Reading ends the capture. The pointer leads to the live buffer, not a copy, so its contents last
// only until a newly armed capture overwrites them.
extern "C" int gpu_get_shaded_quad_capture(const GpuSqCapEntry** out) {
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

// Null restores the default. A replacement must return zeroed memory as calloc does, and it
// affects only records not yet allocated.
extern "C" void gpu_diag_set_allocator_for_tests(void* (*alloc)(size_t, size_t)) {
    s_alloc = alloc ? alloc : psx_calloc_committed;
}
