// Generated code's stores (psx_gen_store.h).
#include "brevian/core/psx_gen_store.h"

#include "ram_store_steps.h"

namespace {

// The rest of gen_store, out of line: a plain RAM store whose page has a
// code-coherence step (or one the quiet test leaves to the full one) takes
// the bus's steps here, any other store goes through the accessor.
template <int N, typename Accessor>
__attribute__((noinline)) void gen_store_noted(Accessor accessor, uint32_t a, uint32_t v) {
    if (psx_store_plain_path(a, N) && psx_store_unwatched(a)) {
        psx_ram_store_steps<N>(a, v);
        return;
    }
    accessor(a, v);
}

// A store of N bytes (v already cut to the width) by the store at pc, with
// the CPU record's accessor for the width and the bus's own: a quiet RAM
// store with the modes plain takes the bus's steps for it here, a store with
// the modes plain goes on to gen_store_noted, and any other goes through the
// accessor.
template <int N, typename Accessor>
inline __attribute__((always_inline)) void gen_store(Accessor accessor, Accessor bus, uint32_t a, uint32_t v,
                                                     uint32_t pc) {
    g_debug_last_store_pc = pc;
    const uint32_t path = g_psx_store_path;
    if (__builtin_expect(accessor != bus || !psx_store_modes_plain(path), 0)) {
        accessor(a, v);
        return;
    }
    if (__builtin_expect(psx_store_address_quiet(a, N), 1)) {
        psx_ram_store_quiet<N>(a, v, path & PSX_STORE_PATH_FINGERPRINT);
        return;
    }
    gen_store_noted<N>(accessor, a, v);
}

}  // namespace

extern "C" void psx_gen_store_word(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    gen_store<4>(cpu->write_word, &psx_write_word, a, v, pc);
}

extern "C" void psx_gen_store_half(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    gen_store<2>(cpu->write_half, &psx_write_half, a, v & 0xFFFFu, pc);
}

extern "C" void psx_gen_store_byte(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    gen_store<1>(cpu->write_byte, &psx_write_byte, a, v & 0xFFu, pc);
}
