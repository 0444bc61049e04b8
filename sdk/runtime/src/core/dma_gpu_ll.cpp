// The GPU linked-list walker: a state machine that steps through a chain of
// GP0 packets one word per cycle (headers included). It knows nothing of
// memory or the GPU; it reaches both through its operations table.
#include <cstring>

#include "brevian/core/psx_dma.h"

namespace {

// Each step does one piece of work and leaves in cycles_remaining what must pass before the next,
// so dma_gpu_ll_advance can spend a budget across many steps or stop partway. dma_gpu_ll_start
// fills the state, and dma_gpu_ll_advance then drives step from header to setup to payload and
// back until finish clears active. Of the callbacks only read_word is required; without
// resolve_address an address is used as it stands.
inline uint32_t resolve(const DMAGPULinkedListOps* ops, void* opaque, uint32_t addr) {
    return ops->resolve_address ? ops->resolve_address(opaque, addr) : addr;
}

// The complete callback runs last, with the walk already idle and its counters still readable. If
// it starts a new walk on the same state, the running dma_gpu_ll_advance carries on with that one.
void finish(DMAGPULinkedList* ll, int hit_limit, const DMAGPULinkedListOps* ops, void* opaque) {
    ll->hit_limit = (uint8_t)hit_limit;
    ll->active = 0;
    ll->phase = DMA_GPU_LL_PHASE_IDLE;
    ll->cycles_remaining = 0;
    if (ops->complete) ops->complete(opaque, hit_limit);
}

// One step; sets the cost of the next one.
void step(DMAGPULinkedList* ll, const DMAGPULinkedListOps* ops, void* opaque) {
    switch (ll->phase) {
    case DMA_GPU_LL_PHASE_HEADER: {
        // Checked before the header is read, so the last permitted node still runs in full. This
        // also ends a chain that loops back on itself.
        if (ll->nodes_processed >= ll->max_nodes) {
            finish(ll, 1, ops, opaque);
            return;
        }
        ll->current_addr = resolve(ops, opaque, ll->current_addr);
        const uint32_t header = ops->read_word(opaque, ll->current_addr);
        if (ops->observe_header) ops->observe_header(opaque, ll->current_addr, header);
        // The top byte is the payload length and the low 24 bits link to the next node: 0x03001000
        // means three words, then the node at 0x001000.
        ll->word_count = header >> 24;
        ll->payload_index = 0;
        ll->next_addr = header & 0xFFFFFFu;
        ll->nodes_processed++;
        ll->total_words++;
        if (ll->word_count == 0) {
            // Starts at 0xFFFFFFFF, so the first empty node wraps it to 0 and it holds the
            // zero-based rank of the latest one.
            ll->empty_rank++;
            ll->emit_node = (uint8_t)(ops->begin_node ? ops->begin_node(opaque, ll->current_addr, 0) : 1);
            if (ll->next_addr == 0xFFFFFFu) {
                finish(ll, 0, ops, opaque);
                return;
            }
            ll->current_addr = resolve(ops, opaque, ll->next_addr);
            ll->cycles_remaining = 1;
        } else {
            ll->phase = DMA_GPU_LL_PHASE_SETUP;
            ll->emit_node = 1;
            ll->cycles_remaining = 0;
        }
        return;
    }
    case DMA_GPU_LL_PHASE_SETUP:
        ll->emit_node = (uint8_t)(ops->begin_node ? ops->begin_node(opaque, ll->current_addr, ll->word_count) : 1);
        ll->phase = DMA_GPU_LL_PHASE_PAYLOAD;
        ll->cycles_remaining = 1;
        return;
    case DMA_GPU_LL_PHASE_PAYLOAD: {
        // Payload starts one word after the header: index 2 of a node at 0x1000 is 0x100C. Each
        // word is resolved separately.
        const uint32_t addr = resolve(ops, opaque, ll->current_addr + 4 * ll->payload_index + 4);
        // A node refused by begin_node is neither read nor emitted, yet its words still cost
        // cycles and count in total_words.
        if (ll->emit_node) {
            const uint32_t w = ops->read_word(opaque, addr);
            if (ops->emit_word) ops->emit_word(opaque, addr, w);
        }
        ll->payload_index++;
        ll->total_words++;
        if (ll->payload_index >= ll->word_count) {
            if (ll->next_addr == 0xFFFFFFu) {
                finish(ll, 0, ops, opaque);
                return;
            }
            ll->phase = DMA_GPU_LL_PHASE_HEADER;
            ll->current_addr = resolve(ops, opaque, ll->next_addr);
        }
        ll->cycles_remaining = 1;
        return;
    }
    default:
        finish(ll, 1, ops, opaque);
        return;
    }
}

}  // namespace

extern "C" void dma_gpu_ll_start(DMAGPULinkedList* ll, uint32_t start_addr, uint32_t max_nodes) {
    std::memset(ll, 0, sizeof *ll);
    ll->active = 1;
    ll->phase = DMA_GPU_LL_PHASE_HEADER;
    ll->start_addr = start_addr;
    ll->current_addr = start_addr;
    ll->cycles_remaining = 1;
    ll->max_nodes = max_nodes;
    ll->empty_rank = 0xFFFFFFFFu;
}

// Drops the walk without calling complete, and wipes the counters too.
extern "C" void dma_gpu_ll_cancel(DMAGPULinkedList* ll) { std::memset(ll, 0, sizeof *ll); }

extern "C" uint32_t dma_gpu_ll_cycles_to_event(const DMAGPULinkedList* ll) {
    if (!ll->active) return 0xFFFFFFFFu;
    return ll->cycles_remaining ? ll->cycles_remaining : 1;
}

extern "C" void dma_gpu_ll_advance(DMAGPULinkedList* ll, uint32_t cycles, const DMAGPULinkedListOps* ops,
                                   void* opaque) {
    if (!ops || !ops->read_word || cycles == 0 || !ll->active) return;
    if (cycles < ll->cycles_remaining) {
        ll->cycles_remaining -= cycles;
        return;
    }
    // A two-word final node advanced by 3 from the start: header and setup take the first cycle,
    // each word one more, and the walk finishes with nothing left.
    uint32_t left = cycles - ll->cycles_remaining;
    ll->cycles_remaining = 0;
    for (;;) {
        step(ll, ops, opaque);
        if (!ll->active) return;
        const uint32_t cost = ll->cycles_remaining;
        if (cost == 0) continue;  // free step: runs at once
        if (left < cost) {
            // Cycles run out with a paid step pending.
            ll->cycles_remaining = cost - left;
            return;
        }
        left -= cost;
        ll->cycles_remaining = 0;
    }
}
