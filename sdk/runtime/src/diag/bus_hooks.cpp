// Bus access hooks and the per-frame record.
#include "brevian/diag/psx_bus_hooks.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "../gpu_gl/gl_diag.h"
#include "debug_ring.h"
#include "instrument_internal.h"
#include "brevian/gpu/gpu.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_devices.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/common/psx_hash.h"
#include "brevian/platform/psx_large_block.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_ram_store.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/sio/sio.h"

// Records what the guest does on the bus and takes a snapshot at the end of each frame. The store,
// I/O and read hooks fold accesses into running fingerprints or copy them into trace rings, and a
// ring whose pointer is null is simply off. A per-page gate keeps ordinary stores away from the
// slower range checks, so it has to be rebuilt after a range or a buffer changes.
// debug_server_record_frame closes the frame, stores the fingerprints reached so far and moves the
// frame counter that the records use as their time stamp.
uint64_t g_fp_mmio_hash = PSX_FNV64_BASIS, g_fp_sp_hash = PSX_FNV64_BASIS;
uint64_t g_fp_mmio_count, g_fp_sp_count;

// The one frame whose accesses rec() keeps; -1 when none is chosen.
int64_t s_rec_frame = -1;
uint32_t s_rec_count, s_rec_overflow;
// Half-open bounds, so equal values switch the read watch off.
uint32_t s_rwatch_lo, s_rwatch_hi;

MmioTraceEntry* s_mmio_trace;
MmioTraceEntry* s_gp1_trace;
MmioTraceEntry* s_mmio_rtrace;
uint64_t s_mmio_trace_seq, s_gp1_trace_seq, s_mmio_rtrace_seq;
uint32_t s_mmio_rtrace_ranges[8][2];
uint32_t s_mmio_rtrace_range_count;
// 0 never freezes; otherwise the I/O traces and the ranged store trace stop growing from this
// frame on, which preserves what led up to it.
uint32_t g_capture_freeze_frame;

PSXFrameRecord* s_frame_history;
uint64_t s_frame_history_count;
uint32_t s_snapshot_addrs[4];
int s_snapshot_active[4];

FpEntry s_fp_ring[PSX_FP_RING_SIZE];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] static const int k_s_fp_ring_committed = psx_register_committed(s_fp_ring, sizeof s_fp_ring);
uint32_t s_fp_head;
uint64_t s_fp_total;

volatile int s_turbo_enabled;
// -1 stands for no override. A frame count of 0 with an override set means it does not expire.
int s_input_override = -1, s_input_frames;
InputRouteStep s_input_route[PSX_INPUT_ROUTE_MAX];
uint32_t s_input_route_count, s_input_route_index, s_input_route_remaining;
int s_input_route_active;
int s_axis_override;
uint8_t s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};
DispRingEntry s_disp_ring[PSX_DISP_RING_SIZE];

WriteTraceEntry* s_wtrace;
WriteTraceEntry* s_wtrace_boot;
WriteTraceAllSlot* s_wtrace_all;
WriteTraceTransEntry* s_wtrace_trans;
// Sequence numbers keep rising while the heads below them wrap, which lets a reader order entries
// and notice lost ones.
uint64_t s_wtrace_seq, s_wtrace_all_seq, s_wtrace_trans_seq;
uint32_t s_wtrace_head, s_wtrace_trans_head;
uint64_t s_wtrace_boot_total;
uint32_t s_wtrace_boot_count;
CardTraceEntry s_card_trace[PSX_CARD_TRACE_SIZE];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] const int s_card_trace_committed = psx_register_committed(s_card_trace, sizeof s_card_trace);
uint64_t s_card_trace_seq;
// Pairs of physical bounds, the upper one excluded, unlike the memory-card table further down.
uint32_t s_wtrace_ranges[PSX_WTRACE_RANGES_MAX][2];
uint32_t s_wtrace_range_count;
uint32_t s_wtrace_boot_range[2], s_wtrace_boot_range_count;
uint32_t s_wtrace_trans_range[2], s_wtrace_trans_range_count;

namespace {

RecEntry* s_rec_buf;
uint32_t s_mmio_head, s_gp1_head, s_rtrace_head;

// This title's memory-card variables (physical, inclusive ends).
constexpr uint32_t kCardRanges[][2] = {{0xE028, 0xE0EB}, {0xB9D0, 0xB9EF}, {0x9F20, 0x9F3F},
                                       {0x72F0, 0x72F3}, {0x7520, 0x7523}, {0x7528, 0x752F}};
// The highest end in the table above, used to pass over most stores with one comparison. It must
// rise if a range is added beyond it.
constexpr uint32_t kCardTop = 0xE0EB;

// Which stores leave the store hook's common path: one byte per 4 KiB RAM
// page and one for every address past RAM, nonzero where a memory-card
// variable or an armed boot, transition or ranged trace range lies. A store
// elsewhere costs one table read for all of those traces.
constexpr uint32_t kGatePastRam = 512;
struct StoreGate {
    uint8_t page[kGatePastRam + 1];
};
// Evaluated at compile time, so the gate is valid before any start-up code runs. The ranges above
// mark pages 7, 9, 0xB and 0xE.
constexpr StoreGate card_gate() {
    StoreGate g{};
    for (const auto& r : kCardRanges)
        for (uint32_t pg = r[0] >> 12; pg <= r[1] >> 12; pg++) g.page[pg] = 1;
    return g;
}
StoreGate s_store_gate = card_gate();

// Marks the pages of physical [lo, hi).
void gate_range(StoreGate& g, uint32_t lo, uint32_t hi) {
    if (hi <= lo) return;
    if (lo <= 0x1FFFFFu) {
        // The last page comes from hi - 1, because hi is excluded: [0x1000, 0x2000) marks page 1
        // alone. Ranges that run past RAM are cut at its last page here.
        const uint32_t last = (hi - 1 < 0x1FFFFFu ? hi - 1 : 0x1FFFFFu) >> 12;
        for (uint32_t pg = lo >> 12; pg <= last; pg++) g.page[pg] = 1;
    }
    // Everything beyond RAM shares one entry, so arming a single such range sends all stores out
    // there to the slower path.
    if (hi - 1 > 0x1FFFFFu) g.page[kGatePastRam] = 1;
}


constexpr uint64_t kPrime = PSX_FNV64_PRIME;
// An FNV-style step over a whole 32-bit word instead of single bytes. The result depends on the
// order of the calls, so two runs match only if their accesses come in the same sequence.
inline void mix(uint64_t& h, uint32_t v) { h = (h ^ v) * kPrime; }

inline uint32_t frame32() { return (uint32_t)s_frame_count; }
// The sign is tested first, because -1 converted to unsigned would be a huge frame number.
inline bool recording_frame() { return s_rec_frame >= 0 && (uint64_t)s_rec_frame == s_frame_count; }
inline bool frozen() { return g_capture_freeze_frame != 0 && frame32() >= g_capture_freeze_frame; }
// Gives 0 for any register while no CPU state is attached, so the hooks can run before the machine
// is set up.
inline uint32_t reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

void rec(uint8_t kind, uint32_t addr, uint32_t val, uint32_t pc, uint32_t ra) {
    if (!recording_frame()) return;
    // Allocated at the first recorded access; if that fails, the access is counted as overflow and
    // the next one tries again.
    if (!s_rec_buf) s_rec_buf = (RecEntry*)std::calloc(PSX_REC_CAPACITY, sizeof(RecEntry));
    // A full buffer keeps its earliest entries, and the overflow count tells how many accesses are
    // absent.
    if (!s_rec_buf || s_rec_count >= PSX_REC_CAPACITY) {
        s_rec_overflow++;
        return;
    }
    s_rec_buf[s_rec_count++] = RecEntry{kind, addr, val, pc, ra, psx_get_cycle_count()};
}

void fill_mmio(MmioTraceEntry& e, uint64_t seq, uint32_t addr, uint32_t val, uint8_t width) {
    e.seq = seq;
    e.addr = addr;
    e.val = val;
    e.func_addr = g_debug_current_func_addr;
    // This is the PC of the last store, also when the entry describes a read.
    e.pc = g_debug_last_store_pc;
    e.cpu_pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    diag::take_call_regs(e, debug_cpu_ptr);
    diag::take_irq_state(e, debug_cpu_ptr);
    e.frame = frame32();
    e.width = width;
}

// The bus reports I/O widths as 32/16/8 bits, stores as bytes: every width
// goes through here into bytes.
inline uint32_t width_bytes(uint8_t w) { return w >= 8 ? w / 8u : w; }

}  // namespace

extern "C" const RecEntry* debug_server_rec_buf(void) { return s_rec_buf; }

extern "C" int debug_server_store_rings_start(void) {
    // Buffers that already exist are kept, so calling this again only retries the allocations that
    // failed.
    if (!s_wtrace) s_wtrace = (WriteTraceEntry*)psx_calloc_committed(PSX_WTRACE_SIZE, sizeof(WriteTraceEntry));
    if (!s_wtrace_boot) s_wtrace_boot = (WriteTraceEntry*)psx_calloc_committed(PSX_WTRACE_BOOT_SIZE, sizeof(WriteTraceEntry));
    // Written on every store from the start: committed in large pages by a
    // helper thread, so the emulation thread takes no page faults in it.
    if (!s_wtrace_all) {
        s_wtrace_all = (WriteTraceAllSlot*)psx_alloc_zeroed_large(PSX_WTRACE_ALL_SIZE * sizeof(WriteTraceAllSlot));
        psx_commit_large_async(s_wtrace_all, PSX_WTRACE_ALL_SIZE * sizeof(WriteTraceAllSlot));
    }
    if (!s_wtrace_trans)
        s_wtrace_trans = (WriteTraceTransEntry*)psx_calloc_committed(PSX_WTRACE_TRANS_SIZE, sizeof(WriteTraceTransEntry));
    // The gate counts a trace only once its buffer exists, so it has to be rebuilt after the
    // allocations; the same holds for the store watch below.
    debug_server_wtrace_ranges_changed();
    debug_server_store_watch_sync();
    return s_wtrace && s_wtrace_boot && s_wtrace_all && s_wtrace_trans;
}

extern "C" int wtrace_all_get(uint64_t k, WriteTraceAllEntry* out) {
    const uint64_t total = s_wtrace_all_seq;
    // Refuses record numbers that are not written yet or have already been overwritten. The slot
    // itself carries no number, so a stale one could not be told from its contents.
    if (!s_wtrace_all || k >= total || k < ring_oldest(total, PSX_WTRACE_ALL_SIZE)) return 0;
    const WriteTraceAllSlot& e = s_wtrace_all[k % PSX_WTRACE_ALL_SIZE];
    *out = WriteTraceAllEntry{k, e.addr, e.new_val, e.pc, e.ra, e.frame, (uint8_t)e.w, {}};
    return 1;
}

extern "C" void wtrace_all_clear(void) {
    s_wtrace_all_seq = 0;
    if (s_wtrace_all) std::memset(s_wtrace_all, 0, PSX_WTRACE_ALL_SIZE * sizeof(WriteTraceAllSlot));
}

// Replaces the armed ranges but allocates nothing, so without the buffers the ranges have no
// effect yet.
extern "C" void debug_server_trace_ranges_default(void) {
    static const uint32_t kRanges[][2] = {
        {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},   {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
        {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},   {0x7520, 0x7524},     {0x74A4, 0x74A8},
        {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
        {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
        {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
    };
    // The count is also written out below, and this check stops the build if the table changes
    // without it.
    static_assert(sizeof kRanges / sizeof kRanges[0] == 22, "the title's ranged-store table");
    std::memcpy(s_wtrace_ranges, kRanges, sizeof kRanges);
    s_wtrace_range_count = 22;
    // The boot and transition traces watch the same 16 bytes, which are in the ranged table too,
    // so one changing store there can appear in all three.
    s_wtrace_boot_range[0] = s_wtrace_trans_range[0] = 0x97420;
    s_wtrace_boot_range[1] = s_wtrace_trans_range[1] = 0x97430;
    s_wtrace_boot_range_count = s_wtrace_trans_range_count = 1;
    s_mmio_rtrace_ranges[0][0] = 0x1F801800;
    s_mmio_rtrace_ranges[0][1] = 0x1F801804;
    s_mmio_rtrace_ranges[1][0] = 0x1F801070;
    s_mmio_rtrace_ranges[1][1] = 0x1F801078;
    s_mmio_rtrace_range_count = 2;
    // Without this the gate would still describe the old ranges, and stores to the new pages would
    // pass by the traces.
    debug_server_wtrace_ranges_changed();
}

extern "C" void debug_server_wtrace_ranges_changed(void) {
    // Starts from the memory-card pages, which stay marked whatever else is armed, and is built
    // aside so that the live gate is replaced in one assignment.
    StoreGate g = card_gate();
    if (s_wtrace_trans && s_wtrace_trans_range_count) gate_range(g, s_wtrace_trans_range[0], s_wtrace_trans_range[1]);
    if (s_wtrace_boot && s_wtrace_boot_range_count) gate_range(g, s_wtrace_boot_range[0], s_wtrace_boot_range[1]);
    if (s_wtrace) {
        const uint32_t n = s_wtrace_range_count < PSX_WTRACE_RANGES_MAX ? s_wtrace_range_count : PSX_WTRACE_RANGES_MAX;
        for (uint32_t i = 0; i < n; i++) gate_range(g, s_wtrace_ranges[i][0], s_wtrace_ranges[i][1]);
    }
    s_store_gate = g;
    for (uint32_t w = 0; w < 16; w++) {
        uint32_t bits = 0;
        // Packs the 512 RAM pages into 16 words for the store path: page 0x97 is 151, hence word
        // 4, bit 23. The entry for addresses past RAM is not part of this map.
        for (uint32_t i = 0; i < 32; i++) bits |= (uint32_t)(g.page[w * 32 + i] != 0) << i;
        g_psx_store_gate[w] = bits;
    }
    psx_store_noted_sync();
}

extern "C" void debug_server_store_watch_sync(void) {
    // Stores must be reported while the all-stores ring exists or a frame is selected for
    // recording, so this has to be called again after either changes.
    psx_store_watch_set(PSX_STORE_WATCH_TRACE, s_wtrace_all != nullptr || s_rec_frame >= 0);
}

extern "C" int debug_server_bus_rings_start(void) {
    // The result is held until the end so that the I/O rings are still allocated when a store ring
    // could not be.
    const int stores = debug_server_store_rings_start();
    if (!s_mmio_trace) s_mmio_trace = (MmioTraceEntry*)psx_calloc_committed(PSX_MMIO_TRACE_SIZE, sizeof(MmioTraceEntry));
    if (!s_gp1_trace) s_gp1_trace = (MmioTraceEntry*)psx_calloc_committed(PSX_GP1_TRACE_SIZE, sizeof(MmioTraceEntry));
    if (!s_mmio_rtrace) s_mmio_rtrace = (MmioTraceEntry*)psx_calloc_committed(PSX_MMIO_RTRACE_SIZE, sizeof(MmioTraceEntry));
    if (!s_frame_history)
        s_frame_history = (PSXFrameRecord*)psx_calloc_committed(PSX_FRAME_HISTORY_SIZE, sizeof(PSXFrameRecord));
    return stores && s_mmio_trace && s_gp1_trace && s_mmio_rtrace && s_frame_history;
}

// Watched reads go only into the single-frame record, so a range alone does not make the watch
// active.
extern "C" int debug_server_read_watch_active(void) { return s_rwatch_hi > s_rwatch_lo && s_rec_frame >= 0; }

namespace {

void card_trace(uint32_t p, uint32_t old_val, uint32_t new_val, uint8_t width) {
    for (const auto& r : kCardRanges) {
        // Both ends belong to the range, and only the first byte of the store is tested. The
        // ranges do not overlap, so the first match ends the search.
        if (p < r[0] || p > r[1]) continue;
        const uint64_t seq = s_card_trace_seq++;
        CardTraceEntry& e = s_card_trace[seq % PSX_CARD_TRACE_SIZE];
        e.seq = seq;
        e.phys = p;
        e.old_val = old_val;
        e.new_val = new_val;
        e.pc = g_debug_last_store_pc;
        e.cpu_pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
        e.ra = reg(31);
        e.func = g_debug_current_func_addr;
        e.frame = frame32();
        e.width = width;
        e.in_exception = (uint8_t)psx_get_in_exception();
        return;
    }
}

// Lower bound included, upper excluded, and again only the store's first byte counts.
inline bool in_range(const uint32_t r[2], uint32_t p) { return r[0] <= p && p < r[1]; }

// One all-stores record. The ring (96 MiB) is written once per store and
// read only on request, so its records bypass the caches instead of
// evicting the guest's working set; the emulation thread still reads back
// what it wrote, and the frame recorder fences for other threads. The
// record's number is its slot's, so the slot holds only what the store
// gives.
static_assert((PSX_WTRACE_ALL_SIZE & (PSX_WTRACE_ALL_SIZE - 1)) == 0, "slot = record number mod capacity");
static_assert(sizeof(WriteTraceAllSlot) == 24, "the all-stores slot written below");
inline void put32(uint32_t* q, uint32_t v) {
#if defined(__x86_64__)
    // A streaming write goes to memory without pulling the line into the cache. It is weakly
    // ordered, so another thread may rely on it only after a fence.
    _mm_stream_si32(reinterpret_cast<int*>(q), (int)v);
#else
    *q = v;
#endif
}
inline void put_all(WriteTraceAllSlot* ring, uint32_t p, uint32_t val, uint32_t pc, uint8_t width) {
    // The number is taken before the increment, and its low bits are the slot; this is why the
    // capacity must be a power of two.
    WriteTraceAllSlot* e = &ring[s_wtrace_all_seq++ & (PSX_WTRACE_ALL_SIZE - 1)];
    const CPUState* cpu = debug_cpu_ptr;
    put32(&e->addr, p);
    put32(&e->new_val, val);
    put32(&e->pc, pc);
    put32(&e->ra, cpu ? cpu->gpr[31] : 0);
    put32(&e->frame, frame32());
    put32(&e->w, width);
}

// The transition, boot and ranged traces, for a store the gate lets by.
void store_traces(uint32_t p, uint32_t old_val, uint32_t new_val, uint8_t width) {
    const uint32_t pc = g_debug_last_store_pc;
    // Only stores that change the value count as transitions, so code that rewrites the same word
    // every frame does not fill the ring.
    if (s_wtrace_trans && s_wtrace_trans_range_count && old_val != new_val && in_range(s_wtrace_trans_range, p)) {
        WriteTraceTransEntry& e = s_wtrace_trans[s_wtrace_trans_head];
        e.seq = s_wtrace_trans_seq++;
        e.addr = p;
        e.old_val = old_val;
        e.new_val = new_val;
        e.pc = pc;
        e.func_addr = g_debug_current_func_addr;
        e.ra = reg(31);
        e.sp = reg(29);
        e.s0 = reg(16);
        e.s1 = reg(17);
        e.s2 = reg(18);
        e.s3 = reg(19);
        // The field names count in decimal: 0x14 is 20 and 0x28 is 40 bytes above the stack
        // pointer.
        e.stk20 = debug_read_guest_word(e.sp + 0x14);
        e.stk40 = debug_read_guest_word(e.sp + 0x28);
        e.frame = frame32();
        e.width = width;
        s_wtrace_trans_head = (s_wtrace_trans_head + 1) % PSX_WTRACE_TRANS_SIZE;
    }
    if (s_wtrace_boot && s_wtrace_boot_range_count && in_range(s_wtrace_boot_range, p)) {
        const uint64_t n = s_wtrace_boot_total++;
        // The boot trace does not wrap: it keeps the first stores, while the total goes on
        // counting and shows how many were not kept.
        if (s_wtrace_boot_count < PSX_WTRACE_BOOT_SIZE) {
            wtrace_fill_entry(&s_wtrace_boot[s_wtrace_boot_count], n, p, old_val, new_val, width);
            s_wtrace_boot_count++;
        }
    }
    if (s_wtrace && s_wtrace_range_count) {
        // The freeze affects only this last trace, which is why the return can stand here and not
        // at the top.
        if (frozen()) return;
        const uint32_t n = s_wtrace_range_count < PSX_WTRACE_RANGES_MAX ? s_wtrace_range_count : PSX_WTRACE_RANGES_MAX;
        for (uint32_t i = 0; i < n; i++) {
            if (!in_range(s_wtrace_ranges[i], p)) continue;
            wtrace_fill_entry(&s_wtrace[s_wtrace_head], s_wtrace_seq++, p, old_val, new_val, width);
            s_wtrace_head = (s_wtrace_head + 1) % PSX_WTRACE_SIZE;
            // Overlapping ranges still give one record per store.
            break;
        }
    }
}

}  // namespace

extern "C" void wtrace_fill_entry(WriteTraceEntry* e, uint64_t seq, uint32_t phys, uint32_t old_val, uint32_t new_val,
                                  uint8_t width) {
    e->seq = seq;
    e->addr = phys;
    e->old_val = old_val;
    e->new_val = new_val;
    e->ra = reg(31);
    e->func_addr = g_debug_current_func_addr;
    e->pc = g_debug_last_store_pc;
    e->dma_ch = -1;
    // A store made by a DMA transfer is tagged with its channel and, when known, with the PC that
    // started the transfer, as the last CPU store would point at unrelated code. -1 marks stores
    // by the CPU itself.
    if (g_dma_exec_depth > 0) {
        e->dma_ch = (int8_t)g_dma_cur_ch;
        if (g_dma_initiator_pc) e->pc = g_dma_initiator_pc;
    }
    e->cpu_pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    e->sp = reg(29);
    e->v0 = reg(2);
    e->v1 = reg(3);
    e->a0 = reg(4);
    e->a1 = reg(5);
    e->a2 = reg(6);
    e->a3 = reg(7);
    e->t0 = reg(8);
    e->t1 = reg(9);
    e->s0 = reg(16);
    e->s1 = reg(17);
    e->s2 = reg(18);
    e->s3 = reg(19);
    e->s4 = reg(20);
    e->s5 = reg(21);
    e->frame = frame32();
    e->width = width;
}

namespace {

// The store hook's less common steps: the memory-card trace, the
// single-frame record and the store traces with ranges.
__attribute__((noinline)) void store_hook_gated(uint32_t p, uint32_t old_val, uint32_t new_val, uint8_t width) {
    const uint32_t pc = g_debug_last_store_pc;
    // The fast path returns right after calling this function, so the all-stores record has to be
    // written here or the store would be absent from that ring.
    if (WriteTraceAllSlot* ring = s_wtrace_all) put_all(ring, p, new_val, pc, width);
    if (p <= kCardTop) card_trace(p, old_val, new_val, width);
    if (recording_frame()) {
        // Kind 0 is RAM and kind 1 the 1 KiB scratchpad. Other addresses are not recorded here;
        // the I/O hooks add kinds 2 and 3.
        if (p <= 0x1FFFFFu) rec(0, p, new_val, pc, reg(31));
        else if (p >= 0x1F800000u && p <= 0x1F8003FFu) rec(1, p, new_val, pc, reg(31));
    }
    store_traces(p, old_val, new_val, width);
}

}  // namespace

extern "C" void debug_server_trace_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width) {
    // On every guest store: the quiet flag is read directly, not through its
    // getter; the fingerprint and, once the debug server started, the
    // all-stores record are the only work on a page no trace looks at.
    if (s_fmv_quiet) return;
    // Drops the segment bits, so 0x80012340 and 0xA0012340 both count as 0x12340.
    const uint32_t p = phys & 0x1FFFFFFFu;
    const uint32_t pc = g_debug_last_store_pc;
    uint32_t page = kGatePastRam;
    if (p <= 0x1FFFFFu) {
        // For RAM the PC goes into a hash of its own, so two runs that write the same data from
        // different code differ in one hash only. The scratchpad hash below mixes all three.
        mix(g_fp_wr_hash, p);
        mix(g_fp_wr_hash, new_val);
        mix(g_fp_pc_hash, pc);
        g_fp_write_count++;
        page = p >> 12;
    } else if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
        mix(g_fp_sp_hash, p);
        mix(g_fp_sp_hash, new_val);
        mix(g_fp_sp_hash, pc);
        g_fp_sp_count++;
    }
    // Decided before the record so that nothing but the record's inputs
    // stays live across it.
    if (__builtin_expect(s_store_gate.page[page] != 0 || s_rec_frame >= 0, 0)) {
        store_hook_gated(p, old_val, new_val, width);
        return;
    }
    // Reads the pointer once, so the test and the write use the same ring.
    if (WriteTraceAllSlot* ring = s_wtrace_all) put_all(ring, p, new_val, pc, width);
}

// The store hook for a run of word stores into RAM (a data-shard replay):
// keep in step with debug_server_trace_write_check above. It takes the run
// only when the hook's steps for these stores are the fingerprints alone.
// With pcs, word i is stored by pcs[i] and the words go from the highest
// address down.
template <bool Down>
static int trace_write_words(uint32_t off, const uint8_t* src, uint32_t n, const uint32_t* pcs) {
    // 1 means the run is dealt with and 0 that the caller has to report the words singly. While
    // quiet there is nothing to record, so the run counts as done.
    if (s_fmv_quiet) return 1;
    // off is the lowest address of the run in either direction, so starting above the card
    // variables means that no word can touch them. Any allocated store trace also rules out the
    // shortcut.
    if (recording_frame() || s_wtrace || s_wtrace_boot || s_wtrace_all || s_wtrace_trans || off <= kCardTop) return 0;
    const uint32_t pc = g_debug_last_store_pc;
    // The hashes are worked on in locals and written back once after the loop, leaving the same
    // values as single calls would.
    uint64_t wr = g_fp_wr_hash, pch = g_fp_pc_hash;
    for (uint32_t k = 0; k < n; k++) {
        // The hash depends on order, so a downward run must be mixed as the guest stored it: four
        // words go 3, 2, 1, 0.
        const uint32_t i = Down ? n - 1 - k : k;
        uint32_t v;
        std::memcpy(&v, src + 4 * i, 4);
        mix(wr, off + 4 * i);
        mix(wr, v);
        mix(pch, Down ? pcs[i] : pc);
    }
    g_fp_wr_hash = wr;
    g_fp_pc_hash = pch;
    g_fp_write_count += n;
    return 1;
}

extern "C" int debug_server_trace_write_words(uint32_t off, const uint8_t* src, uint32_t n) {
    // The upward form does not look at the PC list, so null is fine; all words count as stored by
    // the last store PC.
    return trace_write_words<false>(off, src, n, nullptr);
}

extern "C" int debug_server_trace_write_words_down(uint32_t off, const uint8_t* src, uint32_t n,
                                                   const uint32_t* pcs) {
    return trace_write_words<true>(off, src, n, pcs);
}

extern "C" void debug_server_trace_mmio_write(uint32_t addr, uint32_t val, uint8_t width) {
    if (debug_server_fmv_quiet()) return;
    const uint32_t pc = g_debug_last_store_pc;
    mix(g_fp_mmio_hash, addr);
    mix(g_fp_mmio_hash, val);
    mix(g_fp_mmio_hash, pc);
    g_fp_mmio_count++;
    // Placed before the freeze test, so a single-frame record still gets its I/O after the traces
    // have stopped.
    rec(2, addr, val, pc, reg(31));
    if (!s_mmio_trace || frozen()) return;
    MmioTraceEntry& e = s_mmio_trace[s_mmio_head];
    fill_mmio(e, s_mmio_trace_seq++, addr, val, width);
    s_mmio_head = (s_mmio_head + 1) % PSX_MMIO_TRACE_SIZE;
    // Writes to the GPU's GP1 port are copied into a second ring, where heavier I/O traffic cannot
    // push them out. The copy gets its own sequence number, as the two rings count separately.
    if ((addr & 0x1FFFFFFFu) == 0x1F801814u && s_gp1_trace) {
        s_gp1_trace[s_gp1_head] = e;
        s_gp1_trace[s_gp1_head].seq = s_gp1_trace_seq++;
        s_gp1_head = (s_gp1_head + 1) % PSX_GP1_TRACE_SIZE;
    }
}

extern "C" void debug_server_trace_mmio_read(uint32_t addr, uint32_t val, uint8_t width) {
    if (debug_server_fmv_quiet()) return;
    rec(3, addr, val, 0, reg(31));
    if (!s_mmio_rtrace || s_mmio_rtrace_range_count == 0 || frozen()) return;
    // Compares the bytes covered instead of the address alone, in 64 bits so that the end cannot
    // wrap. A 16-bit read at 0x1F801802 covers up to 0x1F801804 and so hits the range from
    // 0x1F801800.
    const uint64_t lo = addr & 0x1FFFFFFFu, hi = lo + width_bytes(width);
    const uint32_t n = s_mmio_rtrace_range_count < 8 ? s_mmio_rtrace_range_count : 8;
    for (uint32_t i = 0; i < n; i++) {
        if (lo < s_mmio_rtrace_ranges[i][1] && s_mmio_rtrace_ranges[i][0] < hi) {
            fill_mmio(s_mmio_rtrace[s_rtrace_head], s_mmio_rtrace_seq++, addr, val, width);
            s_rtrace_head = (s_rtrace_head + 1) % PSX_MMIO_RTRACE_SIZE;
            // One read makes one entry, even where ranges overlap.
            return;
        }
    }
}

// Clears the general write trace only; the GP1 copies and the read trace keep their contents.
extern "C" void debug_server_mmio_trace_clear(void) {
    s_mmio_trace_seq = 0;
    s_mmio_head = 0;
    if (s_mmio_trace) std::memset(s_mmio_trace, 0, PSX_MMIO_TRACE_SIZE * sizeof(MmioTraceEntry));
}

extern "C" void debug_server_rtrace_clear(void) {
    s_mmio_rtrace_seq = 0;
    s_rtrace_head = 0;
    if (s_mmio_rtrace) std::memset(s_mmio_rtrace, 0, PSX_MMIO_RTRACE_SIZE * sizeof(MmioTraceEntry));
}

extern "C" void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t val) {
    // Expects an address that is already physical, since no segment bits are removed here. PC and
    // ra are stored as 0, because the hook is not given them.
    if (phys < s_rwatch_lo || phys >= s_rwatch_hi) return;
    rec(4, phys, val, 0, 0);
}

namespace {

// PSX_DISPLAY_RING: on unless it begins with "0" (read once).
bool display_ring_enabled() {
    static const bool on = [] {
        const char* v = psx_env_text("PSX_DISPLAY_RING");
        return !(v && v[0] == '0');
    }();
    return on;
}

// One block for every entry's pixels and VRAM copy; a failed allocation is
// tried again on the next frame.
bool display_ring_buffers() {
    // All pointers are set together after one allocation, so the first entry answers for the whole
    // ring.
    if (s_disp_ring[0].px) return true;
    constexpr size_t kPx = (size_t)PSX_DISP_MAX_W * PSX_DISP_MAX_H, kVram = (size_t)GPU_VRAM_PIXELS;
    uint16_t* block = (uint16_t*)std::calloc(PSX_DISP_RING_SIZE * (kPx + kVram), sizeof(uint16_t));
    if (!block) return false;
    for (uint32_t i = 0; i < PSX_DISP_RING_SIZE; i++) {
        // Entry i owns one stretch of the block: its display pixels first and the full VRAM copy
        // right behind them.
        s_disp_ring[i].px = block + i * (kPx + kVram);
        s_disp_ring[i].vram = s_disp_ring[i].px + kPx;
    }
    return true;
}

// A copy that nothing reads soon (the ring is read by freeze dumps only):
// stored past the caches, so that a frame's VRAM copy does not evict what
// the emulation works on, and fenced so that it is visible before the
// entry is marked valid.
void copy_streaming(uint16_t* dst, const uint16_t* src, size_t bytes) {
#if defined(__x86_64__)
    // Streaming stores need a 16-byte aligned target, and the loop moves 64 bytes at a time;
    // anything else takes the plain copy below.
    if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0 && bytes % 64 == 0) {
        for (size_t i = 0; i < bytes; i += 64) {
            const char* s = reinterpret_cast<const char*>(src) + i;
            char* d = reinterpret_cast<char*>(dst) + i;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                          b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                          c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)),
                          e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
        }
        _mm_sfence();
        return;
    }
#endif
    std::memcpy(dst, src, bytes);
}

void display_ring_record(const GpuDisplayInfo& di) {
    if (!display_ring_enabled() || !display_ring_buffers()) return;
    // The mask works as a modulo only while the ring size is a power of two.
    DispRingEntry& e = s_disp_ring[s_frame_count & (PSX_DISP_RING_SIZE - 1)];
    e.frame = frame32();
    // Cleared before the contents change, so an entry that is half written, or a frame with the
    // display off, is not taken for a picture.
    e.valid = 0;
    const uint32_t w = di.width < PSX_DISP_MAX_W ? di.width : PSX_DISP_MAX_W;
    const uint32_t h = di.height < PSX_DISP_MAX_H ? di.height : PSX_DISP_MAX_H;
    if (di.disabled || w == 0 || h == 0) return;
    e.w = (uint16_t)w;
    e.h = (uint16_t)h;
    e.depth24 = (uint8_t)(di.depth24 != 0);
    // The OpenGL renderer holds the picture in its own VRAM target: read it
    // back when it runs (it refuses otherwise), else take the software copy.
    const bool inside = di.display_x + w <= 1024 && di.display_y + h <= 512;
    // The renderer is asked only when the rectangle lies fully inside the 1024 by 512 VRAM.
    // Otherwise, or if it refuses, the rows are copied one by one, packed so that row y starts at
    // y * w.
    if (!inside || !gl_renderer_fbo_peek((int)di.display_x, (int)di.display_y, (int)w, (int)h, e.px))
        for (uint32_t y = 0; y < h; y++)
            gpu_vram_peek_row((int)di.display_x, (int)(di.display_y + y), (int)w, e.px + y * w);
    if (!gl_renderer_fbo_peek(0, 0, 1024, 512, e.vram)) copy_streaming(e.vram, gpu_get_vram(), GPU_VRAM_BYTES);
    e.valid = 1;
}

}  // namespace

extern "C" void debug_server_record_frame(void) {
    if (debug_server_fmv_quiet() || !s_frame_history || !debug_cpu_ptr) {
        // The frame still counts when nothing is recorded, since other records use the counter as
        // their clock; history and fingerprint entries are left out for it.
        s_frame_count++;
        s_frame_history_count = s_frame_count;
        return;
    }
    const CPUState* cpu = debug_cpu_ptr;
    PSXFrameRecord& r = s_frame_history[s_frame_count % PSX_FRAME_HISTORY_SIZE];
    // Clears what the slot held from an older frame, so snapshot areas that are inactive stay zero
    // and the name copied below is terminated.
    std::memset(&r, 0, sizeof r);
    r.frame_number = frame32();
    r.verify_pass = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.cop0_sr = cpu->cop0[12];
    r.cop0_cause = cpu->cop0[13];
    r.cop0_epc = cpu->cop0[14];
    r.i_stat = g_i_stat;
    r.i_mask = g_i_mask;
    GpuDisplayInfo di;
    std::memset(&di, 0, sizeof di);
    gpu_get_display_info(&di);
    r.display_area_x = (uint16_t)di.display_x;
    r.display_area_y = (uint16_t)di.display_y;
    r.display_w = (uint16_t)di.width;
    r.display_h = (uint16_t)di.height;
    r.display_disabled = (uint8_t)di.disabled;
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.total_dispatches = s_frame_count;
    for (int i = 0; i < 4; i++) {
        r.snapshot_addr[i] = s_snapshot_addrs[i];
        // An active snapshot copies 128 bytes; address 0 is treated as unset.
        if (s_snapshot_active[i] && s_snapshot_addrs[i])
            for (uint32_t b = 0; b < 128; b++) r.snapshot_data[i][b] = debug_read_guest_byte(s_snapshot_addrs[i] + b);
    }
    std::strncpy(r.last_func, "(no tracking)", sizeof r.last_func - 1);
    // Must come before the counter moves, because the ring picks its slot and frame number from
    // it.
    display_ring_record(di);
#if defined(__x86_64__)
    _mm_sfence();  // the all-stores records, for readers on other threads
#endif
    s_frame_count++;
    s_frame_history_count = s_frame_count;
    // Taken after the increment, so the entry for the record numbered 41 carries frame 42. The
    // hashes and counts are running totals since the last reset, not values for this frame alone.
    s_fp_ring[s_fp_head] = FpEntry{frame32(),       g_fp_wr_hash, g_fp_pc_hash,  g_fp_write_count,    g_fp_mmio_hash,
                                   g_fp_mmio_count, g_fp_sp_hash, g_fp_sp_count, psx_get_cycle_count()};
    s_fp_head = (s_fp_head + 1) & (PSX_FP_RING_SIZE - 1);
    s_fp_total++;
}

extern "C" void debug_server_check_watchpoints(void) {}
extern "C" int debug_server_is_connected(void) { return 0; }

extern "C" void debug_server_set_input_override(int buttons, int frames) {
    s_input_override = buttons;
    // Zero or a negative count keeps the override until it is replaced.
    s_input_frames = frames > 0 ? frames : 0;
}

extern "C" void debug_server_set_input_route(const InputRouteStep* steps, uint32_t count) {
    if (count > PSX_INPUT_ROUTE_MAX) count = PSX_INPUT_ROUTE_MAX;
    // A null list or a count of 0 switches the route off; longer lists are cut to the array size.
    s_input_route_count = steps ? count : 0;
    if (s_input_route_count) std::memcpy(s_input_route, steps, count * sizeof *steps);
    s_input_route_index = 0;
    // The first step is loaded here, since the getter loads a length only when it moves on from a
    // step.
    s_input_route_remaining = s_input_route_count ? s_input_route[0].frames : 0;
    s_input_route_active = s_input_route_count != 0;
}

// Each call uses up one frame, so it should be called once per frame. A running route takes
// precedence, and the plain override does not count down meanwhile. Steps of 2 and 1 frames answer
// two calls and one call, and the fourth falls through to the override.
extern "C" int debug_server_get_input_override(void) {
    if (s_input_route_active && s_input_route_index < s_input_route_count) {
        const int buttons = s_input_route[s_input_route_index].buttons;
        // A step with 0 frames is never counted down, so it holds its buttons until the route is
        // replaced.
        if (s_input_route_remaining > 0 && --s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return buttons;
    }
    // Read before the countdown clears it, so the last frame still gets the buttons.
    const int v = s_input_override;
    if (v >= 0 && s_input_frames > 0 && --s_input_frames == 0) s_input_override = -1;
    return v;
}

extern "C" void debug_server_set_axis_override(int on, const uint8_t st[4]) {
    s_axis_override = on != 0;
    // A null pointer changes only the switch and keeps the stick values set earlier.
    if (st) std::memcpy(s_axis_st, st, 4);
}

extern "C" int debug_server_get_axis_override(uint8_t* st) {
    if (!s_axis_override) return 0;
    if (st) std::memcpy(st, s_axis_st, 4);
    return 1;
}

extern "C" int debug_server_turbo_enabled(void) { return s_turbo_enabled; }

// Resets counters, heads and settings but frees nothing, so traces that were started stay
// allocated and begin again at entry 0. The frame counter is not touched.
extern "C" void bus_hooks_reset_for_tests(void) {
    g_fp_wr_hash = g_fp_pc_hash = g_fp_mmio_hash = g_fp_sp_hash = PSX_FNV64_BASIS;
    g_fp_write_count = g_fp_mmio_count = g_fp_sp_count = 0;
    s_rec_frame = -1;
    // Follows the change of s_rec_frame, because the watch depends on it.
    debug_server_store_watch_sync();
    s_rec_count = s_rec_overflow = 0;
    s_rwatch_lo = s_rwatch_hi = 0;
    s_mmio_trace_seq = s_gp1_trace_seq = s_mmio_rtrace_seq = 0;
    s_mmio_head = s_gp1_head = s_rtrace_head = 0;
    s_mmio_rtrace_range_count = 0;
    g_capture_freeze_frame = 0;
    s_frame_history_count = 0;
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
    s_fp_head = 0;
    s_fp_total = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_input_route_count = s_input_route_index = s_input_route_remaining = 0;
    s_input_route_active = 0;
    s_axis_override = 0;
    std::memset(s_axis_st, 0x80, 4);
    s_turbo_enabled = 0;
    s_wtrace_seq = s_wtrace_all_seq = s_wtrace_trans_seq = 0;
    s_wtrace_head = s_wtrace_trans_head = 0;
    s_wtrace_boot_total = 0;
    s_wtrace_boot_count = 0;
    s_card_trace_seq = 0;
    s_wtrace_range_count = s_wtrace_boot_range_count = s_wtrace_trans_range_count = 0;
    // Comes after the range counts are zeroed, so the gate falls back to the memory-card pages
    // alone.
    debug_server_wtrace_ranges_changed();
}
