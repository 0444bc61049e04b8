// Instruction-cache timing model.
#include <cstring>

#include "core_env.h"
#include "icache_tags.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_icache.h"

extern "C" {
// One entry per 4-byte word of a 4 KiB cache, indexed by address bits 2 to 11. A valid entry holds
// the word's full fetch address, so 0x00010000 and 0x80010000 share an entry but never hit on each
// other.
uint32_t g_psx_icache_tv[1024];
// -1 until psx_icache_enabled reads the setting, then its cached answer.
int g_psx_icache_active = -1;
uint64_t g_psx_icache_tag_writes;
}

static int s_icache_shadow_state;  // 0 idle, 1 recorded, 2 replaying
static uint32_t s_icache_shadow_entry[1024];
static uint32_t s_icache_shadow_live[1024];

extern "C" int psx_icache_enabled(void) {
    if (g_psx_icache_active < 0) g_psx_icache_active = core_env_on_unless_0("PSX_ICACHE");
    return g_psx_icache_active;
}

extern "C" void psx_icache_reset(void) {
    g_psx_icache_active = -1;
    psx_icache_enabled();
    // 1 never equals an aligned fetch address.
    for (uint32_t& t : g_psx_icache_tv) t = 1;
    g_psx_icache_tag_writes++;
}

extern "C" void psx_icache_fetch_miss(CPUState* cpu, uint32_t addr) {
    // A replay leaves tags and cycles alone, unless the shadow replay has swapped in the recorded
    // entry tags.
    if (g_ls_replay_active && s_icache_shadow_state != 2) return;
    if (!psx_icache_enabled()) return;
    uint32_t* const tv = g_psx_icache_tv;
    const uint32_t idx = (addr & 0xFFCu) >> 2;
    if (tv[idx] == addr) return;
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    uint32_t cost;
    if (addr >= 0xA0000000u) {
        cost = 4;  // uncached: no line is filled
    } else {
        // The refill brings the fetched word and the rest of its line; the
        // words before it stay invalid.
        const uint32_t line = idx & ~3u;
        const uint32_t base = addr & ~0xFu;
        const uint32_t w = (addr >> 2) & 3u;
        // Bit 1 marks a word invalid, since an aligned fetch address never has it set. A miss at
        // 0x80010008 has w = 2: entries 0 and 1 become 0x80010002 and 0x80010006, entries 2 and 3
        // become 0x80010008 and 0x8001000C, and the cost is 5.
        for (uint32_t i = 0; i < 4; i++) tv[line + i] = (base | (i << 2)) | (i >= w ? 0u : 2u);
        g_psx_icache_tag_writes++;
        cost = 7 - w;
    }
    psx_advance_cycles(cost);
}

extern "C" void psx_icache_fetch(CPUState* cpu, uint32_t addr) { psx_icache_fetch_miss(cpu, addr); }
extern "C" void psx_icache_fetch_fn(CPUState* cpu, uint32_t addr) { psx_icache_fetch_miss(cpu, addr); }

extern "C" int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof s_icache_shadow_entry);
    s_icache_shadow_state = 1;
    return 1;
}

extern "C" int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != 1) return 0;
    // The live tags must be saved before the entry tags overwrite them; the replay then meets the
    // same hits and misses as the recorded run's start.
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof s_icache_shadow_live);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof s_icache_shadow_entry);
    g_psx_icache_tag_writes++;
    s_icache_shadow_state = 2;
    return 1;
}

extern "C" void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof s_icache_shadow_live);
    g_psx_icache_tag_writes++;
    s_icache_shadow_state = 0;
}

// Valid in any state. While recording, the table still holds the live tags, so only a replay needs
// them put back.
extern "C" void psx_icache_shadow_abort(void) {
    if (s_icache_shadow_state == 2) {
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof s_icache_shadow_live);
        g_psx_icache_tag_writes++;
    }
    s_icache_shadow_state = 0;
}

extern "C" int psx_icache_shadow_state(void) { return s_icache_shadow_state; }
