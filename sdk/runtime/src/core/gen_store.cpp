// Generated code's stores (psx_gen_store.h).
#include "brevian/core/psx_gen_store.h"

#include "ram_store_steps.h"

namespace {

// The CPU record's accessor for a store of N bytes, and the bus's own.
template <int N>
inline __attribute__((always_inline)) auto accessor_of(const CPUState* cpu) {
    if constexpr (N == 4) return cpu->write_word;
    else if constexpr (N == 2) return cpu->write_half;
    else return cpu->write_byte;
}
template <int N>
inline __attribute__((always_inline)) auto bus_accessor() {
    if constexpr (N == 4) return &psx_write_word;
    else if constexpr (N == 2) return &psx_write_half;
    else return &psx_write_byte;
}

// The store through the CPU record's accessor, out of line.
template <int N>
__attribute__((noinline)) int gen_store_bus(CPUState* cpu, uint32_t a, uint32_t v) {
    accessor_of<N>(cpu)(a, v);
    return 0;
}

// The bus's steps for a plain RAM store, out of line.
template <int N>
__attribute__((noinline)) int gen_store_steps(uint32_t a, uint32_t v) {
    psx_ram_store_steps<N>(a, v);
    return 0;
}

// A RAM store with the bus's accessor and the modes plain that is not quiet,
// out of line: a plain one (its page has a code-coherence step, or it is in
// the low 64 KiB) takes the bus's steps, any other goes through the bus.
template <int N>
__attribute__((noinline)) int gen_store_noted(CPUState* cpu, uint32_t a, uint32_t v) {
    if (psx_store_plain_path(a, N) && psx_store_unwatched(a)) return gen_store_steps<N>(a, v);
    return gen_store_bus<N>(cpu, a, v);
}

// A store of N bytes (v already cut to the width) by the store at pc: a
// quiet RAM store with the bus's accessor and the modes plain takes the
// bus's steps for it here, another RAM store with them goes on to
// gen_store_noted, and any other store through the accessor.
template <int N>
inline __attribute__((always_inline)) int gen_store(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    g_debug_last_store_pc = pc;
    const uint32_t path = g_psx_store_path;
    if (__builtin_expect(accessor_of<N>(cpu) == bus_accessor<N>() && psx_store_modes_plain(path) &&
                             psx_cyc_fast_ram(a),
                         1)) {
        if (__builtin_expect(psx_store_address_quiet(a, N), 1)) {
            psx_ram_store_quiet<N>(a, v, path & PSX_STORE_PATH_FINGERPRINT);
            return 1;
        }
        return gen_store_noted<N>(cpu, a, v);
    }
    return gen_store_bus<N>(cpu, a, v);
}

}  // namespace

extern "C" int psx_gen_store_word(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    return gen_store<4>(cpu, a, v, pc);
}

extern "C" int psx_gen_store_half(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    return gen_store<2>(cpu, a, v & 0xFFFFu, pc);
}

extern "C" int psx_gen_store_byte(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    return gen_store<1>(cpu, a, v & 0xFFu, pc);
}
