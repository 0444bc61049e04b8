// Generated code's stores (psx_gen_store.h).
#include "brevian/core/psx_gen_store.h"

#include "ram_store_steps.h"

namespace {

// Whether a store of width bytes at a is plain: what the bus's store path
// would do with it is psx_ram_store_steps alone, with the write check absent
// or the fingerprint's own hook.
inline __attribute__((always_inline)) bool store_plain(uint32_t a, uint32_t width) {
    const auto wc = g_core_diag.write_check;
    return psx_store_plain_path(a, width) && psx_store_unwatched(a) && (!wc || wc == g_psx_store_fp_hook);
}

}  // namespace

extern "C" void psx_gen_store_word(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    g_debug_last_store_pc = pc;
    if (__builtin_expect(cpu->write_word == psx_write_word && store_plain(a, 4), 1))
        psx_ram_store_steps<4>(a, v);
    else
        cpu->write_word(a, v);
}

extern "C" void psx_gen_store_half(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    g_debug_last_store_pc = pc;
    if (__builtin_expect(cpu->write_half == psx_write_half && store_plain(a, 2), 1))
        psx_ram_store_steps<2>(a, v & 0xFFFFu);
    else
        cpu->write_half(a, (uint16_t)v);
}

extern "C" void psx_gen_store_byte(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    g_debug_last_store_pc = pc;
    if (__builtin_expect(cpu->write_byte == psx_write_byte && store_plain(a, 1), 1))
        psx_ram_store_steps<1>(a, v & 0xFFu);
    else
        cpu->write_byte(a, (uint8_t)v);
}
