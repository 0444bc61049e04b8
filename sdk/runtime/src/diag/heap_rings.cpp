// The rings that exist only once the debug server has started.
#include <cstdlib>

#include "brevian/diag/psx_instrument.h"
#include "brevian/diag/psx_interp_diag.h"

FnEntryEntry* s_fn_entry;
FnExitEntry* s_fn_exit;
CallFocusEntry* s_call_focus;
EvCBSnapshot* s_evcb_ring;

namespace {
struct HeapRing {
    void** ptr;
    size_t count, size;
};
// Every ring that exists only once the debug server has started.
const HeapRing kHeapRings[] = {
    {(void**)&s_fn_entry, PSX_FN_ENTRY_RING_SIZE, sizeof(FnEntryEntry)},
    {(void**)&s_fn_exit, PSX_FN_EXIT_RING_SIZE, sizeof(FnExitEntry)},
    {(void**)&s_call_focus, PSX_CALL_FOCUS_RING_SIZE, sizeof(CallFocusEntry)},
    {(void**)&s_evcb_ring, PSX_EVCB_RING_SIZE, sizeof(EvCBSnapshot)},
};
}  // namespace

extern "C" int debug_server_rings_start(void) {
    g_dirty_ram_flow_log_on = 1;
    int ok = 1;
    for (const HeapRing& r : kHeapRings) {
        if (*r.ptr) continue;
        *r.ptr = std::calloc(r.count, r.size);
        if (!*r.ptr) ok = 0;
    }
    return ok;
}

