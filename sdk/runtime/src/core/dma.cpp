// The DMA controller. Registers at 0x1F801080-0x1F8010F7: per channel MADR,
// BCR, CHCR; DPCR; DICR. OTC, PIO and GPU block transfers move their words
// at once (GPU blocks finish one cycle per word later); the MDEC, CD-ROM and
// SPU channels move one word every 1, 9 or 48 cycles as dma_advance runs;
// GPU linked lists go through the walker. Completions set the channel's
// DICR flag and raise interrupt line 3 when DICR's master flag rises.
#include <algorithm>
#include <cstring>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/snapshot_visit.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_store_watch.h"

extern "C" {
// Nonzero while a channel is being started or is moving words. Each change to it is followed by
// psx_store_path_sync(), and a new place that changes it has to do the same.
int g_dma_exec_depth;
// -1 while no channel is at work; the code that moves words sets it on the way in and puts -1 back
// on the way out.
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;
DmaCaptureHooks g_dma_capture;
}

namespace {

constexpr uint32_t kChcrStart = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
// DICR bits a store can set or clear directly: 0-6, 15 and 16-23. The flags in 24-30 are left out
// because writing 1 clears them, and bit 31 because it is derived.
constexpr uint32_t kDicrWritable = 0x00FF807Fu;

// Event-ring kinds.
constexpr uint16_t EV_DMA_KICK = 5, EV_DMA_DONE = 6, EV_DMA_SCHED = 8, EV_ENQ = 9, EV_DEQ = 10;

// ---- neighbours ----

// Until the machine installs its ports no device answers: none is ready,
// reads give 0 and words go nowhere.
int none_ready() { return 0; }
void none_word(uint32_t) {}
uint32_t none_read() { return 0; }
void none_span(uint32_t, uint32_t) {}
// A negative position means none is known, and finish_cdrom then adds nothing to the CD log.
int none_lba() { return -1; }
void none_trace(uint16_t, uint32_t, uint32_t) {}
const DmaDevicePorts kNoPorts = {
    none_ready, none_ready, none_word,  none_read, none_span, none_span, none_span,
    none_span,  none_ready, none_read,  none_lba,  none_ready, none_word, none_read,
    none_word,  none_word,  none_read,  none_trace,
};
// The installed ports are kept apart from the ones in use, so that a test can replace s_ports and
// later fall back to these.
const DmaDevicePorts* s_default_ports = &kNoPorts;
const DmaDevicePorts* s_ports = &kNoPorts;

// ---- state ----

// What the snapshot holds: the registers, the transfers under way, the GPU
// list walk and the completions still to be signalled.
struct State {
    DMAChannel channels[DMA_CHANNELS];
    uint32_t dpcr = DMA_DPCR_RESET;
    // Bit 31 stays 0 here. The master flag is worked out from the other bits by dicr_read_form()
    // at each read.
    uint32_t dicr;
    DMAAsyncChannel mdec_async[2];
    DMAAsyncChannel cdrom_async;
    DMAAsyncChannel spu_async;
    DMAGPULinkedList gpu_linked_list;
    // GPU block transfers have already moved their words when they land here; what is pending is
    // the end of the transfer as the guest sees it.
    DMADelayedComplete delayed_complete[DMA_CHANNELS];
};
// References below alias its members, so it has to be changed in place; assigning a whole State,
// as the snapshot read does, keeps them valid.
State s_state;
// The engine's code names the members directly.
DMAChannel (&channels)[DMA_CHANNELS] = s_state.channels;
uint32_t& dpcr = s_state.dpcr;
uint32_t& dicr = s_state.dicr;
DMAAsyncChannel (&mdec_async)[2] = s_state.mdec_async;
DMAAsyncChannel& cdrom_async = s_state.cdrom_async;
DMAAsyncChannel& spu_async = s_state.spu_async;
DMADelayedComplete (&delayed_complete)[DMA_CHANNELS] = s_state.delayed_complete;
DMAGPULinkedList& gpu_linked_list = s_state.gpu_linked_list;
DMAGpuOtStats gpu_ot_stats;
uint64_t gpu_ot_start_cycle;
uint32_t gpu_ot_polls_this_walk;
// The store that started each channel. Words of the asynchronous channels move later, when the
// last store's pc is some other instruction's.
uint32_t s_dma_ch_initiator_pc[DMA_CHANNELS];

// Indexed by the sequence number masked with the size minus one, which needs a power of two.
DMATraceEntry dma_trace[DMA_TRACE_SIZE];
uint64_t dma_trace_seq;
DMACDROMHistoryEntry cdrom_dma_history[DMA_CDROM_HISTORY_SIZE];
uint64_t cdrom_dma_history_seq;
DMACDROMHistoryEntry cdrom_dma_active_entry;
bool cdrom_dma_history_active;
struct CdDmaEntry {
    int32_t lba;
    uint32_t dest, size;
};
CdDmaEntry cd_dma_log[CD_DMA_LOG_SIZE];
// Wraps by its type at 65536 and indexes the log without a mask, while cd_dma_log_get_entry masks
// with the log's size. The two agree when the size is 65536, so size and type must change
// together.
uint16_t cd_dma_log_head;
uint64_t cd_dma_log_total;

// ---- helpers ----

inline bool enabled(int c) { return (dpcr >> (4 * c + 3)) & 1u; }
inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3u; }
// The count field has 16 bits, so 0 stands for the one value it cannot hold, 0x10000.
inline uint32_t bs_of(uint32_t bcr) { return (bcr & 0xFFFFu) ? (bcr & 0xFFFFu) : 0x10000u; }
inline uint32_t ba_of(uint32_t bcr) { return (bcr >> 16) ? (bcr >> 16) : 0x10000u; }
inline uint8_t* ram() { return memory_get_ram_ptr(); }
// The mask drops the low two bits and wraps the address at 2 MB, so no address can reach outside
// RAM or be unaligned.
inline uint32_t ram_r32(uint32_t phys) {
    uint32_t v;
    std::memcpy(&v, ram() + (phys & 0x1FFFFCu), 4);
    return v;
}
inline void ram_w32(uint32_t phys, uint32_t v) { std::memcpy(ram() + (phys & 0x1FFFFCu), &v, 4); }
inline uint32_t frame_now() { return (uint32_t)debug_server_frame_count(); }

// Bit 15 forces the flag. Otherwise it needs the master enable, bit 23, and at least one channel
// flag in bits 24-30. For example, 0x01810000 has bits 23 and 24 set, so it reads back as
// 0x81810000.
bool master_flag(uint32_t d) { return ((d >> 15) & 1u) || (((d >> 23) & 1u) && ((d >> 24) & 0x7Fu)); }
uint32_t dicr_read_form(uint32_t d) { return (master_flag(d) ? 0x80000000u : 0u) | (d & 0x7FFFFFFFu); }

// Word count of a start: sync 1 BS x BA (each 0 = 0x10000), else BS.
uint64_t start_word_count(uint32_t bcr, uint32_t chcr) {
    // BCR 0x00100020 gives 0x20 x 0x10 = 0x200 words. With BCR 0 the product is 2^32, one more
    // than 32 bits hold, hence the 64-bit product and the clamp.
    if (sync_mode(chcr) == 1) return std::min<uint64_t>((uint64_t)bs_of(bcr) * ba_of(bcr), 0xFFFFFFFFull);
    return bs_of(bcr);
}

// The record's common fields; the caller writes the DICR and I_STAT pair
// and its kind's own fields (the rest read zero).
DMATraceEntry& trace_push(uint32_t kind, int channel) {
    // The oldest record is overwritten once the ring is full. The reference stays good for the
    // caller to fill in until the ring comes round to this slot again.
    DMATraceEntry& e = dma_trace[dma_trace_seq & (DMA_TRACE_SIZE - 1)];
    e.seq = dma_trace_seq++;
    e.frame = frame_now();
    e.kind = kind;
    e.channel = channel;
    // The slot may still hold an older record, so the fields that not every kind writes are zeroed
    // here.
    e.total_words = e.addr = e.val = e.mask = 0;
    e.dpcr = dpcr;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    // DICR writes belong to no channel and pass -1, which must not index the channel table.
    if (channel >= 0) {
        e.madr = channels[channel].madr;
        e.bcr = channels[channel].bcr;
        e.chcr = channels[channel].chcr;
    } else {
        e.madr = e.bcr = e.chcr = 0;
    }
    return e;
}

// Raises line 3 when the master flag went from 0 to 1.
void raise_on_rise(uint32_t before, uint32_t after) {
    // The interrupt is an edge: a completion that adds its flag while another flag already holds
    // the master flag up raises nothing. The guest has to bring the master flag down before the
    // next one can interrupt.
    if (!master_flag(before) && master_flag(after)) psx_irq_raise(3, (after >> 24) & 0x7Fu);
}

// ---- CD-ROM history ----

void history_open(uint32_t total) {
    DMACDROMHistoryEntry& h = cdrom_dma_active_entry;
    std::memset(&h, 0, sizeof h);
    h.frame_start = frame_now();
    // Addresses keep 24 bits here and not RAM's 21, so a transfer aimed past RAM is recorded where
    // it was sent.
    h.start_addr = channels[3].madr & 0xFFFFFCu;
    h.final_addr = h.start_addr;
    h.requested_words = total;
    h.bcr = channels[3].bcr;
    h.chcr = channels[3].chcr;
    h.dpcr = dpcr;
    h.dicr_start = dicr_read_form(dicr);
    h.i_stat_start = g_i_stat;
    h.func = g_debug_current_func_addr;
    h.pc = g_debug_last_store_pc;
    // The sector fields come from the controller's debug state; until it
    // reports one only the Setloc position is known.
    h.lba = s_ports->cdrom_setloc_lba();
    // From here history_word() and history_close() act on the entry; without it both return at
    // once.
    cdrom_dma_history_active = true;
}

// Keeps the first 16 and the last 16 words. After a transfer of 20 words, first_words holds words
// 0-15 and last_words holds words 4-19; shorter transfers appear whole in both.
void history_word(uint32_t w) {
    if (!cdrom_dma_history_active) return;
    DMACDROMHistoryEntry& h = cdrom_dma_active_entry;
    if (h.first_count < 16) h.first_words[h.first_count++] = w;
    if (h.last_count < 16) {
        h.last_words[h.last_count++] = w;
    } else {
        // Shifts the window down one place to free the last slot, so last_words stays in transfer
        // order.
        std::memmove(h.last_words, h.last_words + 1, 15 * sizeof(uint32_t));
        h.last_words[15] = w;
    }
    h.moved_words++;
}

// Must run before the CD-ROM record is zeroed, since the final address comes from it. On a
// completed transfer it also runs before complete_transfer(), so the DICR and I_STAT values are
// those from before the completion's interrupt.
void history_close(bool completed) {
    if (!cdrom_dma_history_active) return;
    DMACDROMHistoryEntry& h = cdrom_dma_active_entry;
    h.frame_end = frame_now();
    h.final_addr = cdrom_async.current_addr;
    h.dicr_end = dicr_read_form(dicr);
    h.i_stat_end = g_i_stat;
    h.completed = completed ? 1 : 0;
    h.seq = cdrom_dma_history_seq;
    cdrom_dma_history[cdrom_dma_history_seq & (DMA_CDROM_HISTORY_SIZE - 1)] = h;
    cdrom_dma_history_seq++;
    cdrom_dma_history_active = false;
}

// ---- completion and cancel ----

void complete_transfer(int c) {
    DMAChannel& ch = channels[c];
    // The guest sees the channel as idle from here on. This happens even when the interrupt is not
    // enabled.
    ch.chcr &= ~(kChcrStart | kChcrTrigger);
    const uint32_t before = dicr, ib = g_i_stat;
    // The flag is set only with both the channel's enable and the master enable on. For channel 3
    // these are bits 19 and 23, and the flag is bit 27; without them the transfer ends silently.
    if (((dicr >> (16 + c)) & 1u) && ((dicr >> 23) & 1u)) {
        dicr |= 1u << (24 + c);
        raise_on_rise(before, dicr);
    }
    DMATraceEntry& e = trace_push('C', c);
    e.dicr_before = dicr_read_form(before);
    e.dicr_after = dicr_read_form(dicr);
    e.i_stat_before = ib;
    e.i_stat_after = g_i_stat;
    core_diag_event_record_aux(EV_DMA_DONE, (uint8_t)c, ch.chcr);
    // The queue events number channels from 1, matching the EV_ENQ event in try_execute().
    core_diag_event_record_aux(EV_DEQ, (uint8_t)(c + 1), ch.chcr);
}

// Channels 2, 5 and 6 have no asynchronous record and give null. Callers that use the result
// unchecked pass only 0, 1, 3 or 4.
DMAAsyncChannel* async_of(int c) {
    switch (c) {
    case 0: return &mdec_async[0];
    case 1: return &mdec_async[1];
    case 3: return &cdrom_async;
    case 4: return &spu_async;
    default: return nullptr;
    }
}

// Shared by walks that finish and walks that are cancelled, and must run while the list record
// still holds the walk's totals.
void record_walk() {
    const DMAGPULinkedList& ll = gpu_linked_list;
    DMAGpuOtStats& s = gpu_ot_stats;
    s.nodes_last = ll.nodes_processed;
    s.words_last = ll.total_words;
    s.cycles_last = psx_cycle_count - gpu_ot_start_cycle;
    s.nodes_max = std::max(s.nodes_max, s.nodes_last);
    s.words_max = std::max(s.words_max, s.words_last);
    s.cycles_max = std::max(s.cycles_max, s.cycles_last);
}

// Does nothing without a walk under way, so clearing the start bit of an idle channel leaves the
// statistics and observers alone.
void cancel_walk() {
    if (!gpu_linked_list.active) return;
    record_walk();
    DMAGpuOtStats& s = gpu_ot_stats;
    // The ring keeps the last 8 cancelled walks; cancel_ring_count runs on and is masked here.
    DMAGpuOtCancel& e = s.cancel_ring[s.cancel_ring_count & 7];
    e.pc = g_debug_last_store_pc;
    e.chcr = channels[2].chcr;
    e.nodes = s.nodes_last;
    e.words = s.words_last;
    e.cycles = (uint32_t)std::min<uint64_t>(s.cycles_last, 0xFFFFFFFFull);
    e.polls = gpu_ot_polls_this_walk;
    s.cancel_ring_count++;
    s.cancels++;
    if (g_core_gpu_list.end) g_core_gpu_list.end();
    dma_gpu_ll_cancel(&gpu_linked_list);
}

// Drops whatever the channel has pending without signalling a completion: no DICR flag, no
// interrupt. CHCR is left to the caller, which must clear the start bit if the write that led here
// has not.
void cancel_async_transfer(int c) {
    if (DMAAsyncChannel* a = async_of(c)) {
        // Has to come before the memset, because the history takes its final address from the
        // record.
        if (c == 3) history_close(false);
        std::memset(a, 0, sizeof *a);
    }
    if (c == 2) cancel_walk();
    // Without this, a GPU block cancelled before its delay ran out would still complete later.
    std::memset(&delayed_complete[c], 0, sizeof delayed_complete[c]);
}

// The words are already moved; this decides when the guest sees the end. 16 words leave the start
// bit set for 16 cycles of dma_advance(). With no words there is nothing to wait for, so the
// completion is immediate.
void schedule_completion(int c, uint32_t n) {
    if (n == 0) {
        complete_transfer(c);
        return;
    }
    delayed_complete[c].active = 1;
    delayed_complete[c].total_words = n;
    delayed_complete[c].cycles_remaining = n;
    core_diag_event_record_aux(EV_DMA_SCHED, (uint8_t)c, channels[c].chcr);
}

// ---- GPU linked list (the walker's operations for channel 2) ----

uint32_t gpu_ll_resolve_address(void*, uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }
uint32_t gpu_ll_read_word(void*, uint32_t a) { return psx_read_word(a); }
void gpu_ll_observe_header(void*, uint32_t a, uint32_t h) {
    if (g_core_gpu_list.header) g_core_gpu_list.header(a, h);
}
int gpu_ll_begin_node(void*, uint32_t a, uint32_t n) {
    if (g_core_gpu_list.node) g_core_gpu_list.node(a, n);
    if (g_core_gpu_list.set_node) g_core_gpu_list.set_node(a, n);
    return 1;
}
void gpu_ll_emit_word(void*, uint32_t a, uint32_t w) {
    // The source address goes first so that it is in place when the port receives the word.
    s_ports->gpu_set_gp0_source(a);
    s_ports->gpu_write_gp0(w);
}
// Called by the walker at the end of a list or at the node limit. The statistics and the observers
// are closed before complete_transfer(), which may raise the interrupt.
void gpu_ll_complete(void*, int hit_limit) {
    gpu_ot_stats.completes++;
    record_walk();
    // A finished list leaves the end marker in MADR; a walk stopped by the node limit leaves the
    // address it had reached.
    channels[2].madr = hit_limit ? gpu_linked_list.current_addr : 0xFFFFFFu;
    if (g_core_gpu_list.end) g_core_gpu_list.end();
    complete_transfer(2);
}
const DMAGPULinkedListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                        gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

void start_gpu_linked_list() {
    // A second start during a walk is dropped and counted, and the walk goes on from where it is.
    if (gpu_linked_list.active) {
        gpu_ot_stats.starts_dropped++;
        return;
    }
    // The prepass and the walker get the same resolved address, so both follow the same list.
    const uint32_t start = psx_mod_gpu_dma_resolve_address(channels[2].madr);
    if (g_core_gpu_list.begin) g_core_gpu_list.begin();
    if (g_core_gpu_list.prepass) g_core_gpu_list.prepass(start);
    dma_gpu_ll_start(&gpu_linked_list, start, DMA_GPU_LL_MAX_NODES);
    core_diag_event_record_aux(EV_DMA_SCHED, 2, channels[2].chcr);
    gpu_ot_stats.starts++;
    gpu_ot_start_cycle = psx_cycle_count;
    gpu_ot_polls_this_walk = 0;
}

// A walk whose channel is switched off in DPCR is held, not cancelled: its record stays active and
// it goes on once the channel is enabled again.
bool walker_runs() { return gpu_linked_list.active && (channels[2].chcr & kChcrStart) && enabled(2); }

// ---- asynchronous channels ----

void start_async(int c, uint64_t words) {
    DMAAsyncChannel* a = async_of(c);
    // Starting a channel that is already moving words changes nothing in its transfer, so the
    // address and counts taken at the first start still hold.
    if (a->active) return;
    const DMAChannel& ch = channels[c];
    std::memset(a, 0, sizeof *a);
    a->active = 1;
    a->total_words = a->remaining_words = words;
    a->start_addr = a->current_addr = ch.madr & 0xFFFFFCu;
    // With sync mode 1 the transfer goes block by block and the device is asked before each block.
    // In other modes the whole count is one block.
    a->request_mode = sync_mode(ch.chcr) == 1;
    a->chopping = (ch.chcr >> 8) & 1u;
    if (a->request_mode) {
        a->block_size = bs_of(ch.bcr);
        a->blocks_remaining = ba_of(ch.bcr);
    } else {
        a->block_size = (uint32_t)std::min<uint64_t>(words, 0xFFFFFFFFull);
        a->blocks_remaining = 1;
    }
    // Zero marks a block boundary, so the device is asked before the very first word too.
    a->block_words_remaining = 0;
    a->cycles_per_word = c <= 1 ? 1 : c == 3 ? 9 : 48;
    // One cycle short of a word, so the first word moves on the first cycle after the start. For
    // the CD-ROM the count goes from 8 to 9, a word moves, and the next one takes 9 more cycles.
    a->cycles_accum = a->cycles_per_word - 1;
    if (c <= 1) {
        if (c == 0) s_ports->mdec_dma_in_start(ch.madr & 0x1FFFFCu, (uint32_t)words);
        else s_ports->mdec_dma_out_start(ch.madr & 0x1FFFFCu, (uint32_t)words);
        // Set for the two MDEC channels only, once their port has been told of the start.
        a->debug_started = 1;
    }
    if (c == 3) history_open((uint32_t)words);
}

bool device_ready(int c) {
    switch (c) {
    case 0: return s_ports->mdec_write_ready() != 0;
    case 1: return s_ports->mdec_read_ready() != 0;
    case 3: return s_ports->cdrom_ready() != 0;
    default: return s_ports->spu_ready() != 0;
    }
}

// CHCR bit 0 set means RAM to device. MDEC input takes only that direction, MDEC output and CD-ROM
// only the other, and the SPU takes both.
bool direction_ok(int c) {
    const bool to_device = channels[c].chcr & 1u;
    if (c == 0) return to_device;
    if (c == 1 || c == 3) return !to_device;
    return true;
}

// Also reached for a transfer set up in the wrong direction, which ends as a normal completion.
// Address and total are read first because cancel_async_transfer() zeroes the record.
void finish_mdec(int c, DMAAsyncChannel* a) {
    const uint32_t addr = a->current_addr & 0x1FFFFCu, total = (uint32_t)a->total_words;
    if (c == 0) s_ports->mdec_dma_in_end(addr, total);
    else s_ports->mdec_dma_out_end(addr, total);
    cancel_async_transfer(c);
    complete_transfer(c);
}

// The history, the log and the capture hook all read the record, so it is zeroed after them. The
// completion comes last, when the data is in RAM and the record is free for a new start.
void finish_cdrom(DMAAsyncChannel* a) {
    history_close(true);
    const uint32_t start = a->start_addr & 0x1FFFFCu;
    const bool forward = !(channels[3].chcr & 2u);
    // Logs and captures only forward transfers that moved at least one word, started within the
    // first 8 MB and began below 0x1C0000 in RAM.
    if (a->start_addr < 0x800000u && start < 0x1C0000u && forward && a->total_words > a->remaining_words) {
        // Cuts the size at the end of RAM. A start at 0x1BF000 with 0x20000 words asks for 0x80000
        // bytes but gets 0x41000, so the hook is not given bytes beyond the buffer.
        const uint32_t size = (uint32_t)std::min<uint64_t>(a->total_words * 4, 0x200000u - start);
        const int lba = s_ports->cdrom_setloc_lba();
        if (lba >= 0) {
            cd_dma_log[cd_dma_log_head] = {lba, start, size};
            cd_dma_log_head++;
            cd_dma_log_total++;
        }
        if (g_dma_capture.on_dma) g_dma_capture.on_dma(start, size, ram() + start);
    }
    std::memset(a, 0, sizeof *a);
    std::memset(&delayed_complete[3], 0, sizeof delayed_complete[3]);
    complete_transfer(3);
}

void finish_spu(DMAAsyncChannel* a) {
    const bool write = channels[4].chcr & 1u;
    // Has to precede the memset, which would leave zeros for the word count and start address.
    s_ports->audio_trace(write ? AUDIO_EV_DMA_WRITE : AUDIO_EV_DMA_READ, (uint32_t)a->total_words, a->start_addr);
    std::memset(a, 0, sizeof *a);
    std::memset(&delayed_complete[4], 0, sizeof delayed_complete[4]);
    complete_transfer(4);
}

void move_word(int c, DMAAsyncChannel* a) {
    const uint32_t phys = a->current_addr & 0x1FFFFCu;
    switch (c) {
    case 0: s_ports->mdec_write_word(ram_r32(phys)); break;
    case 1: ram_w32(phys, s_ports->mdec_read_word()); break;
    case 3: {
        // The word is taken from the drive even when it goes nowhere, so the device's data and the
        // word count stay in step.
        const uint32_t w = s_ports->cdrom_read();
        history_word(w);
        // RAM and its mirrors fill the first 8 MB of the bus; a word sent
        // past them (a scratchpad or I/O address cut to 24 bits) reaches no
        // memory, as on the console, rather than wrapping into the kernel.
        if (a->current_addr < 0x800000u) {
            ram_w32(phys, w);
            // The words may be code, so the range is reported for each one written.
            dirty_ram_mark_executable_range(phys, 4);
        }
        break;
    }
    default:
        if (channels[4].chcr & 1u) {
            s_ports->spu_write(ram_r32(phys));
        } else {
            ram_w32(phys, s_ports->spu_read());
            dirty_ram_mark_executable_range(phys, 4);
        }
        break;
    }
}

// Banks the elapsed cycles and spends them one word at a time, so a long advance moves as many
// words as it pays for and any remainder carries over. Held channels return early with their
// record untouched.
void advance_async_channel(int c, uint32_t cycles) {
    DMAAsyncChannel* a = async_of(c);
    DMAChannel& ch = channels[c];
    if (!a->active || !(ch.chcr & kChcrStart) || !enabled(c)) return;
    // The MDEC channels finish as if done, with their DICR flag. The CD-ROM and SPU path gives no
    // completion, and cancelling does not touch CHCR, so the start bits are cleared by hand.
    if (!direction_ok(c)) {
        if (c <= 1) {
            finish_mdec(c, a);
        } else {
            cancel_async_transfer(c);
            ch.chcr &= ~(kChcrStart | kChcrTrigger);
        }
        return;
    }
    // Kept in a local because finishing the transfer zeroes the record while the loop condition
    // still needs the rate.
    const uint32_t cpw = a->cycles_per_word;
    if (a->block_words_remaining == 0 && !device_ready(c)) {
        // Time spent waiting for the device is not banked. Otherwise a long wait would be paid out
        // as a burst of words the moment the device became ready.
        a->cycles_accum = cpw - 1;
        return;
    }
    // Saturates on overflow: 0xFFFFFFF0 plus 0x20 would wrap to 0x10, which is below the old
    // value, so the count becomes 0xFFFFFFFF.
    a->cycles_accum = a->cycles_accum + cycles < a->cycles_accum ? 0xFFFFFFFFu : a->cycles_accum + cycles;
    // True just once per transfer, when no word has moved and the first is due, so the hook sees
    // RAM before the drive's data overwrites it.
    if (c == 3 && a->remaining_words == a->total_words && a->cycles_accum >= cpw) {
        const uint32_t start = a->start_addr & 0x1FFFFCu;
        if (a->start_addr < 0x800000u && start < 0x1C0000u && g_dma_capture.before_dma)
            g_dma_capture.before_dma(start, (uint32_t)std::min<uint64_t>(a->total_words * 4, 0x200000u - start));
    }
    g_dma_cur_ch = c;
    g_dma_cur_bcr = ch.bcr;
    // This runs long after the store that started the channel, so the pc saved at the start is put
    // back.
    g_dma_initiator_pc = s_dma_ch_initiator_pc[c];
    g_dma_exec_depth++;
    psx_store_path_sync();
    while (a->active && a->remaining_words && a->cycles_accum >= cpw) {
        // The device is asked at block boundaries only; a block once begun moves to its end
        // without asking again.
        if (a->block_words_remaining == 0) {
            if (!device_ready(c)) {
                a->cycles_accum = cpw - 1;
                break;
            }
            if (a->request_mode) {
                a->block_words_remaining = (uint32_t)std::min<uint64_t>(a->remaining_words, a->block_size);
                if (a->blocks_remaining) {
                    a->blocks_remaining--;
                    // BCR's upper half counts down as each block begins: 0x00040010 reads
                    // 0x00030010 while the first block is moving.
                    ch.bcr = (ch.bcr & 0xFFFFu) | (a->blocks_remaining << 16);
                } else {
                    ch.bcr &= 0xFFFFu;
                }
            } else {
                a->block_words_remaining = (uint32_t)std::min<uint64_t>(a->remaining_words, 0xFFFFFFFFull);
            }
        }
        g_dma_cur_madr = a->current_addr;
        move_word(c, a);
        // Adding 0xFFFFFC is subtracting 4 within 24 bits: 0x001000 becomes 0x000FFC.
        a->current_addr = (a->current_addr + ((ch.chcr & 2u) ? 0xFFFFFCu : 4u)) & 0xFFFFFCu;
        a->remaining_words--;
        a->block_words_remaining--;
        // With chopping, MADR and BCR follow every word. Without it, MADR moves at the end of each
        // block in sync mode 1 and keeps its starting value in the other modes.
        if (a->chopping) {
            ch.madr = a->current_addr;
            ch.bcr = (ch.bcr & 0xFFFF0000u) | (a->block_words_remaining & 0xFFFFu);
        } else if (a->request_mode && a->block_words_remaining == 0) {
            ch.madr = a->current_addr;
        }
        // Must be paid before the finish below, which zeroes the record; afterwards the
        // subtraction would wrap to a huge count.
        a->cycles_accum -= cpw;
        if (a->remaining_words == 0) {
            if (c <= 1) finish_mdec(c, a);
            else if (c == 3) finish_cdrom(a);
            else finish_spu(a);
        }
    }
    g_dma_exec_depth--;
    psx_store_path_sync();
    g_dma_cur_ch = -1;
}

// Cycles until the channel can next do something, which is its next word and not its completion.
// 0xFFFFFFFF means nothing is due; an SPU transfer with 10 cycles banked gives 48 - 10 = 38.
uint32_t async_horizon(int c) {
    const DMAAsyncChannel* a = async_of(c);
    if (!a->active || !a->remaining_words || !(channels[c].chcr & kChcrStart) || !enabled(c)) return 0xFFFFFFFFu;
    // The next advance ends such a transfer, so it counts as an event one cycle away.
    if (!direction_ok(c)) return 1;
    // How long the device will keep the channel waiting is not known here, so the wait sets no
    // limit.
    if (a->block_words_remaining == 0 && !device_ready(c)) return 0xFFFFFFFFu;
    return a->cycles_accum >= a->cycles_per_word ? 1 : a->cycles_per_word - a->cycles_accum;
}

// The earliest DMA event; with only_deliverable, of channels whose DICR
// enable and master enable are set.
uint32_t horizon(bool only_deliverable, bool gate_walker) {
    auto counts = [&](int c) {
        return !only_deliverable || (((dicr >> (16 + c)) & 1u) && ((dicr >> 23) & 1u));
    };
    uint32_t h = 0xFFFFFFFFu;
    static const int kAsync[4] = {0, 1, 3, 4};
    for (int c : kAsync)
        if (counts(c)) h = std::min(h, async_horizon(c));
    // With gate_walker, a walk held by DPCR or a cleared start bit is left out, since
    // dma_advance() would not move it.
    if (counts(2) && gpu_linked_list.active && (!gate_walker || walker_runs()))
        h = std::min(h, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int c = 0; c < DMA_CHANNELS; c++)
        if (delayed_complete[c].active && counts(c))
            h = std::min(h, std::max<uint32_t>(delayed_complete[c].cycles_remaining, 1));
    return h;
}

// ---- immediate transfers ----

void run_gpu_block(uint32_t chcr) {
    // All the words move inside this call; only the completion is delayed. MADR already points
    // past the last word while the start bit is still set.
    DMAChannel& ch = channels[2];
    // 0x1FFFFC is -4 modulo RAM's 2 MB, so one addition and mask serve both directions.
    const uint32_t step = (chcr & 2u) ? 0x1FFFFCu : 4u;
    uint32_t addr = ch.madr & 0x1FFFFCu;
    if (chcr & 1u) {
        const uint32_t sync = sync_mode(chcr);
        const uint32_t n = sync == 1 ? (ch.bcr >> 16) * (ch.bcr & 0xFFFFu) : bs_of(ch.bcr);
        for (uint32_t i = 0; i < n; i++) {
            g_dma_cur_madr = addr;
            const uint32_t w = psx_read_word(addr);
            s_ports->gpu_set_gp0_source(addr);
            s_ports->gpu_write_gp0(w);
            addr = (addr + step) & 0x1FFFFCu;
        }
        ch.madr = addr;
        schedule_completion(2, n);
        return;
    }
    // GPU to RAM moves data in sync mode 1 only; other modes complete at once, with RAM and MADR
    // unchanged.
    if (sync_mode(chcr) != 1) {
        complete_transfer(2);
        return;
    }
    const uint32_t n = (ch.bcr >> 16) * (ch.bcr & 0xFFFFu);
    for (uint32_t i = 0; i < n; i++) {
        g_dma_cur_madr = addr;
        ram_w32(addr, s_ports->gpu_read_gpuread());
        addr = (addr + step) & 0x1FFFFCu;
    }
    ch.madr = addr;
    schedule_completion(2, n);
}

void run_pio(uint32_t chcr, uint64_t n) {
    DMAChannel& ch = channels[5];
    const uint32_t step = (chcr & 2u) ? 0x1FFFFCu : 4u;
    uint32_t addr = ch.madr & 0x1FFFFCu;
    for (uint64_t i = 0; i < n; i++) {
        // No device sits behind this channel: words sent out are read and dropped, and words
        // coming in are zeros.
        if (chcr & 1u) (void)ram_r32(addr);
        else ram_w32(addr, 0);
        addr = (addr + step) & 0x1FFFFCu;
    }
    ch.madr = addr;
    complete_transfer(5);
}

// Writes an empty ordering table from the top down, each entry pointing to the word below. MADR
// 0x1000 with 4 entries stores 0xFFC at 0x1000, 0xFF8 at 0xFFC, 0xFF4 at 0xFF8 and the end marker
// at 0xFF4. CHCR's direction and step bits are not consulted, and MADR keeps its value.
void run_otc() {
    const DMAChannel& ch = channels[6];
    const uint32_t n = bs_of(ch.bcr);
    uint32_t addr = ch.madr & 0x1FFFFCu;
    for (uint32_t i = 0; i + 1 < n; i++) {
        // The link keeps 24 bits while the address to write wraps at 2 MB, so from address 0 the
        // link is 0xFFFFFC and the next entry goes to 0x1FFFFC.
        ram_w32(addr, (addr - 4) & 0xFFFFFCu);
        addr = (addr - 4) & 0x1FFFFCu;
    }
    ram_w32(addr, 0xFFFFFFu);
    complete_transfer(6);
}

void try_execute(int c) {
    DMAChannel& ch = channels[c];
    if (!(ch.chcr & kChcrStart) || !enabled(c)) return;
    // A copy, because the handlers below may clear the start bits in the register before they
    // return.
    const uint32_t chcr = ch.chcr;
    const uint64_t words = start_word_count(ch.bcr, chcr);
    DMATraceEntry& e = trace_push('S', c);
    e.total_words = (uint32_t)words;
    e.dicr_before = e.dicr_after = dicr_read_form(dicr);
    e.i_stat_before = e.i_stat_after = g_i_stat;
    core_diag_event_record_aux(EV_DMA_KICK, (uint8_t)c, chcr);
    core_diag_event_record_aux(EV_ENQ, (uint8_t)(c + 1), (uint32_t)words);
    // Bits 9-10 hold the sync mode and bit 0 the direction, so a list is mode 2 towards the GPU:
    // 0x01000401 qualifies, 0x01000400 does not.
    const bool linked_list = c == 2 && (chcr & 0x601u) == 0x401u;
    if ((c == 2 || c == 5 || c == 6) && !linked_list && sync_mode(chcr) == 1) {
        const uint64_t len = (uint64_t)bs_of(ch.bcr) * ba_of(ch.bcr);
        // 0x80000 words is 2 MB, the whole of RAM. These channels move their words in one loop, so
        // an absurd count is stopped before that loop begins.
        if (len > 0x80000u)
            psx_fatal_haltf("DMA ch%d insane transfer length 0x%llX words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", c,
                            (unsigned long long)len, ch.madr, ch.bcr, ch.chcr);
    }
    // Saved per channel for advance_async_channel(), which moves words after this call has
    // returned.
    s_dma_ch_initiator_pc[c] = g_debug_last_store_pc;
    g_dma_initiator_pc = g_debug_last_store_pc;
    g_dma_exec_depth++;
    psx_store_path_sync();
    g_dma_cur_ch = c;
    g_dma_cur_madr = ch.madr;
    g_dma_cur_bcr = ch.bcr;
    switch (c) {
    case 0:
    case 1:
    case 4: start_async(c, words); break;
    case 3:
        if (chcr & 1u) ch.chcr &= ~(kChcrStart | kChcrTrigger);  // RAM to CD-ROM does not exist
        else start_async(c, words);
        break;
    case 2:
        if (linked_list) start_gpu_linked_list();
        else run_gpu_block(chcr);
        break;
    case 5: run_pio(chcr, words); break;
    default: run_otc(); break;
    }
    g_dma_exec_depth--;
    psx_store_path_sync();
    g_dma_cur_ch = -1;
}

// Splits an offset into channel and register: 0x24 is channel 2, register 1, its BCR. Addresses
// below the block wrap to large unsigned offsets and are refused with the rest, as are unaligned
// ones; the outputs are then left unset.
bool channel_register(uint32_t off, int* c, int* reg) {
    if (off >= 0x70u || (off & 3u)) return false;
    *c = (int)(off >> 4);
    *reg = (int)((off >> 2) & 3u);
    return true;
}

// Snapshot records.
template <class IO>
void visit_async(IO& io, DMAAsyncChannel& a) {
    // The same code writes and reads the snapshot, so this order is the format. Moving, adding or
    // resizing a field changes the layout of every saved body.
    io.u8(a.active);
    io.u8(a.debug_started);
    io.u8(a.request_mode);
    io.u8(a.chopping);
    io.u64(a.total_words);
    io.u64(a.remaining_words);
    for (uint32_t* v : {&a.cycles_accum, &a.start_addr, &a.current_addr, &a.block_size, &a.blocks_remaining,
                        &a.block_words_remaining, &a.cycles_per_word})
        io.u32(*v);
}

// The snapshot body's fields in order (391 bytes).
template <class IO>
void visit(IO& io, State& s) {
    for (DMAChannel& ch : s.channels) {
        io.u32(ch.madr);
        io.u32(ch.bcr);
        io.u32(ch.chcr);
    }
    io.u32(s.dpcr);
    io.u32(s.dicr);
    visit_async(io, s.mdec_async[0]);
    visit_async(io, s.mdec_async[1]);
    visit_async(io, s.cdrom_async);
    visit_async(io, s.spu_async);
    DMAGPULinkedList& ll = s.gpu_linked_list;
    // Only the walk's own record is saved. Its statistics and start cycle stay outside the
    // snapshot.
    io.u8(ll.active);
    io.u8(ll.phase);
    io.u8(ll.emit_node);
    io.u8(ll.hit_limit);
    for (uint32_t* v : {&ll.start_addr, &ll.current_addr, &ll.next_addr, &ll.word_count, &ll.payload_index,
                        &ll.cycles_remaining, &ll.nodes_processed, &ll.max_nodes, &ll.total_words, &ll.empty_rank})
        io.u32(*v);
    for (DMADelayedComplete& d : s.delayed_complete) {
        io.u8(d.active);
        io.u32(d.total_words);
        io.u32(d.cycles_remaining);
    }
}

// An active record no transfer could have made is refused: it would make
// the next advance move words for hours.
bool async_plausible(const DMAAsyncChannel& a, uint32_t cycles_per_word) {
    if (!a.active) return true;
    // The rate must be the channel's own. A rate of 0, for one, would make each word free and let
    // the loop in advance_async_channel() run through the whole count at once.
    return a.cycles_per_word == cycles_per_word && a.remaining_words <= a.total_words &&
           a.total_words <= 0xFFFFFFFFull;
}

}  // namespace

// ---- interface ----

extern "C" void dma_init(void) {
    std::memset(channels, 0, sizeof channels);
    dpcr = DMA_DPCR_RESET;
    dicr = 0;
    std::memset(mdec_async, 0, sizeof mdec_async);
    std::memset(&cdrom_async, 0, sizeof cdrom_async);
    std::memset(&spu_async, 0, sizeof spu_async);
    std::memset(delayed_complete, 0, sizeof delayed_complete);
    std::memset(&gpu_linked_list, 0, sizeof gpu_linked_list);
    std::memset(&gpu_ot_stats, 0, sizeof gpu_ot_stats);
    gpu_ot_start_cycle = 0;
    gpu_ot_polls_this_walk = 0;
    std::memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
    g_dma_exec_depth = 0;
    // Needed here too, because the depth was set directly and not counted down.
    psx_store_path_sync();
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    // The entries themselves stay in place; with a total of 0, cd_dma_log_get_entry() accepts no
    // index.
    cd_dma_log_head = 0;
    cd_dma_log_total = 0;
}

extern "C" uint32_t dma_read(uint32_t addr) {
    // Dropping the top three bits makes the cached and uncached views of the registers the same
    // address.
    const uint32_t off = (addr & 0x1FFFFFFFu) - 0x1F801080u;
    if (off == 0x70u) return dpcr;
    if (off == 0x74u) return dicr_read_form(dicr);
    int c, reg;
    if (!channel_register(off, &c, &reg)) {
        g_io_openbus_reads++;
        return 0;
    }
    switch (reg) {
    case 0: return channels[c].madr;
    case 1: return channels[c].bcr;
    case 2:
        // Reads of the GPU channel's control register are counted, and those made during a walk
        // are counted per walk as well, for the cancel ring.
        if (c == 2) {
            gpu_ot_stats.chcr_reads_total++;
            if (gpu_linked_list.active) {
                gpu_ot_stats.chcr_reads_in_walk++;
                gpu_ot_polls_this_walk++;
            }
        }
        return channels[c].chcr;
    default: return 0;
    }
}

// The mask marks the bits the store covers, so byte and halfword writes leave the rest of the
// register alone.
extern "C" void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    const uint32_t off = (addr & 0x1FFFFFFFu) - 0x1F801080u;
    if (off == 0x70u) {
        dpcr = (dpcr & ~mask) | (value & mask);
        return;
    }
    if (off == 0x74u) {
        const uint32_t before = dicr, ib = g_i_stat;
        const uint32_t w = mask & kDicrWritable;
        dicr = (dicr & ~w) | (value & w);
        // Writing 1 to a flag clears it. With DICR 0x0C8C0000, writing 0x088C0000 clears bit 27
        // and leaves 0x048C0000; bit 26 keeps the master flag up, so no new interrupt follows.
        dicr &= ~((value & mask) & 0x7F000000u);
        // A write can raise the interrupt by itself, by setting the force bit or by enabling the
        // master bit while a flag is pending.
        raise_on_rise(before, dicr);
        DMATraceEntry& e = trace_push('W', -1);
        e.addr = addr;
        e.val = value;
        e.mask = mask;
        e.dicr_before = dicr_read_form(before);
        e.dicr_after = dicr_read_form(dicr);
        e.i_stat_before = ib;
        e.i_stat_after = g_i_stat;
        return;
    }
    int c, reg;
    if (!channel_register(off, &c, &reg)) {
        g_io_openbus_writes++;
        return;
    }
    DMAChannel& ch = channels[c];
    switch (reg) {
    case 0: ch.madr = (ch.madr & ~mask) | (value & mask); break;
    case 1: ch.bcr = (ch.bcr & ~mask) | (value & mask); break;
    case 2:
        ch.chcr = (ch.chcr & ~mask) | (value & mask);
        // A store that does not cover bit 24 neither starts nor cancels anything, whatever the
        // register already holds.
        if (!(mask & kChcrStart)) break;
        if (!(value & kChcrStart)) cancel_async_transfer(c);
        else try_execute(c);
        break;
    default: break;
    }
}

extern "C" void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

// Runs the channels in a fixed order: MDEC in, MDEC out, the GPU list, CD-ROM, SPU, then the
// delayed completions. An event that falls inside the span is handled in this call, not at its
// exact cycle, so callers that need precision should keep within the horizon functions' results.
extern "C" void dma_advance(uint32_t cycles) {
    if (cycles == 0) return;
    advance_async_channel(0, cycles);
    advance_async_channel(1, cycles);
    if (walker_runs()) {
        g_dma_exec_depth++;
        psx_store_path_sync();
        g_dma_cur_ch = 2;
        dma_gpu_ll_advance(&gpu_linked_list, cycles, &gpu_ll_ops, nullptr);
        g_dma_exec_depth--;
        psx_store_path_sync();
        g_dma_cur_ch = -1;
    }
    advance_async_channel(3, cycles);
    advance_async_channel(4, cycles);
    for (int c = 0; c < DMA_CHANNELS; c++) {
        DMADelayedComplete& d = delayed_complete[c];
        if (!d.active) continue;
        if (cycles < d.cycles_remaining) {
            d.cycles_remaining -= cycles;
        } else {
            // Emptied before the completion is signalled, so the slot is free by the time the
            // interrupt is raised.
            std::memset(&d, 0, sizeof d);
            complete_transfer(c);
        }
    }
}

extern "C" uint32_t dma_cycles_to_irq(uint32_t i_mask) {
    // Bit 3 is the DMA line. While it is masked no DMA event can interrupt, so no limit is
    // reported.
    if (!(i_mask & 8u)) return 0xFFFFFFFFu;
    return horizon(false, false);
}

extern "C" uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask) {
    if (!(i_mask & 8u)) return 0xFFFFFFFFu;
    // Leaves out channels whose completion would set no DICR flag, which dma_cycles_to_irq() still
    // counts.
    return horizon(true, false);
}

// Ignores the interrupt enables, since words have to move on time whether or not anyone is told.
extern "C" uint32_t dma_cycles_to_internal_event(void) { return horizon(false, true); }

extern "C" uint32_t dma_get_dicr(void) { return dicr_read_form(dicr); }
extern "C" uint32_t dma_get_dpcr(void) { return dpcr; }

extern "C" int dma_cdrom_transfer_active(void) {
    // A transfer held by DPCR or pointed the wrong way does not count as active, even though its
    // record exists.
    return cdrom_async.active && !(channels[3].chcr & 1u) && (channels[3].chcr & kChcrStart) && enabled(3);
}

extern "C" uint32_t dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

extern "C" uint32_t dma_snapshot_write(uint8_t* buffer) {
    return brevian::snapshot_write_body(buffer, DMA_SNAPSHOT_BYTES, [](auto& w) { visit(w, s_state); });
}

extern "C" int dma_snapshot_read(const uint8_t* buffer, uint32_t length) {
    // Read into a record of its own: the engine changes only when the whole
    // body is sound.
    State next{};
    if (!brevian::snapshot_read_body(buffer, length, DMA_SNAPSHOT_BYTES, [&](auto& r) { visit(r, next); })) return 0;
    // The rates are the ones start_async() assigns; changing them there means changing them here
    // too.
    if (!async_plausible(next.mdec_async[0], 1) || !async_plausible(next.mdec_async[1], 1) ||
        !async_plausible(next.cdrom_async, 9) || !async_plausible(next.spu_async, 48))
        return 0;
    // Has to be read before the state is replaced, as it decides whether the observers' old walk
    // must be closed.
    const bool was_walking = gpu_linked_list.active;
    next.dicr &= 0x7FFFFFFFu;
    s_state = next;
    // The history is not part of the snapshot, and an open entry would describe a transfer that no
    // longer exists.
    cdrom_dma_history_active = false;
    if (was_walking && g_core_gpu_list.end) g_core_gpu_list.end();
    // The observers' view of a walk is not saved, so it is built again from the list's start and
    // then moved to the saved rank.
    if (gpu_linked_list.active) {
        if (g_core_gpu_list.begin) g_core_gpu_list.begin();
        if (g_core_gpu_list.prepass) g_core_gpu_list.prepass(gpu_linked_list.start_addr);
        if (g_core_gpu_list.restore_rank) g_core_gpu_list.restore_rank(gpu_linked_list.empty_rank);
    }
    return 1;
}

extern "C" void dma_debug_get_state(DMADebugState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->dpcr = dpcr;
    out->dicr = dicr_read_form(dicr);
    for (int c = 0; c < DMA_CHANNELS; c++) {
        DMAChannelDebugState& d = out->ch[c];
        d.madr = channels[c].madr;
        d.bcr = channels[c].bcr;
        d.chcr = channels[c].chcr;
        const DMAAsyncChannel* a = async_of(c);
        if (a && a->active) {
            d.active = 1;
            d.remaining_words = (uint32_t)std::min<uint64_t>(a->remaining_words, 0xFFFFFFFFull);
            d.cycles_accum = a->cycles_accum;
        } else if (c == 2 && gpu_linked_list.active) {
            d.active = 1;
            // For a walk this is what remains of the current node, not of the list.
            d.remaining_words = gpu_linked_list.word_count - gpu_linked_list.payload_index;
            d.cycles_accum = gpu_linked_list.cycles_remaining;
        } else {
            // A pending GPU block reports its full word count, as the words have moved and only
            // the delay is left.
            d.active = delayed_complete[c].active;
            d.remaining_words = delayed_complete[c].total_words;
            d.cycles_accum = delayed_complete[c].cycles_remaining;
        }
    }
}

// A debug ring handed out with its write count, and emptied.
template <class T, size_t N>
static const T* ring_view(const T (&ring)[N], uint64_t seq, uint64_t* seq_out) {
    // The caller gets the live ring, not a copy. The newest record is at the count minus one,
    // masked with the ring's size.
    if (seq_out) *seq_out = seq;
    return ring;
}

template <class T, size_t N>
static void ring_clear(T (&ring)[N], uint64_t& seq) {
    std::memset(ring, 0, sizeof ring);
    seq = 0;
}

extern "C" const DMATraceEntry* dma_debug_get_trace(uint64_t* seq_out) {
    return ring_view(dma_trace, dma_trace_seq, seq_out);
}

extern "C" void dma_debug_clear_trace(void) { ring_clear(dma_trace, dma_trace_seq); }

extern "C" const DMACDROMHistoryEntry* dma_debug_get_cdrom_history(uint64_t* seq_out) {
    return ring_view(cdrom_dma_history, cdrom_dma_history_seq, seq_out);
}

extern "C" void dma_debug_clear_cdrom_history(void) {
    ring_clear(cdrom_dma_history, cdrom_dma_history_seq);
    // An entry still open is dropped too, so the rest of a transfer under way is not recorded.
    cdrom_dma_history_active = false;
}

extern "C" void dma_debug_get_gpu_ot_stats(DMAGpuOtStats* out) {
    if (!out) return;
    *out = gpu_ot_stats;
    // Filled in on the copy, since both values are kept elsewhere.
    out->initiator_pc = s_dma_ch_initiator_pc[2];
    out->active = gpu_linked_list.active;
}

extern "C" const DMAGPULinkedList* dma_debug_gpu_linked_list(void) { return &gpu_linked_list; }

extern "C" uint64_t cd_dma_log_get_total(void) { return cd_dma_log_total; }

// The index counts from the first entry ever logged, and only the newest CD_DMA_LOG_SIZE entries
// can be reached. With 5 more than that logged, indexes 0-4 are gone. Any other index gives lba -1
// and zeros.
extern "C" void cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* dest, uint32_t* size) {
    const uint64_t lo = cd_dma_log_total > CD_DMA_LOG_SIZE ? cd_dma_log_total - CD_DMA_LOG_SIZE : 0;
    const bool ok = index >= lo && index < cd_dma_log_total;
    const CdDmaEntry e = ok ? cd_dma_log[index & (CD_DMA_LOG_SIZE - 1)] : CdDmaEntry{-1, 0, 0};
    if (lba) *lba = e.lba;
    if (dest) *dest = e.dest;
    if (size) *size = e.size;
}

extern "C" void cd_dma_log_append_for_tests(int32_t lba, uint32_t dest, uint32_t size) {
    cd_dma_log[cd_dma_log_head] = {lba, dest, size};
    cd_dma_log_head++;
    cd_dma_log_total++;
}
extern "C" void cd_dma_log_clear_for_tests(void) {
    cd_dma_log_head = 0;
    cd_dma_log_total = 0;
}

extern "C" void dma_set_device_ports(const DmaDevicePorts* ports) {
    s_default_ports = ports ? ports : &kNoPorts;
    // Installing ports also ends a test's replacement. The table is kept by pointer and must
    // outlive its use.
    s_ports = s_default_ports;
}
extern "C" void dma_set_device_ports_for_tests(const DmaDevicePorts* ports) { s_ports = ports ? ports : s_default_ports; }
extern "C" const DmaDevicePorts* dma_default_device_ports(void) { return s_default_ports; }
