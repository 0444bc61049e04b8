// The state every diagnostic hook shares and the guarded guest reads.
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/core/psx_xprobe_note.h"

uint64_t s_frame_count;
CPUState* debug_cpu_ptr;
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
volatile int s_fmv_quiet;
XprobeCallNoteFn g_xprobe_call_note;
int g_xprobe_on;
int g_mixed_depth;
XprobeInterpHooks g_xprobe_interp;

extern "C" uint64_t debug_server_frame_count(void) { return s_frame_count; }

extern "C" void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }

extern "C" uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
extern "C" uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

namespace {
int s_fmv_quiet_enabled = -1;

int fmv_quiet_enabled() {
    int& enabled = s_fmv_quiet_enabled;
    if (enabled < 0) {
        const char* v = psx_env_text("PSX_DEBUG_FMV_QUIET");
        enabled = !(v && v[0] == '0');
    }
    return enabled;
}

// The bytes [p, p + n) of guest memory by physical address, or null when
// they do not lie wholly in main RAM's first 2 MiB or in the scratchpad.
const uint8_t* guest_bytes(uint32_t addr, uint32_t n) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p <= PSX_RAM_SIZE - n) return memory_get_ram_ptr() + p;
    if (p >= 0x1F800000u && p <= 0x1F800000u + PSX_SCRATCHPAD_SIZE - n)
        return memory_get_scratchpad_ptr() + (p - 0x1F800000u);
    return nullptr;
}
}  // namespace

extern "C" void debug_server_set_fmv_quiet(int quiet) {
    s_fmv_quiet = (quiet && fmv_quiet_enabled()) ? 1 : 0;
    psx_store_watch_set(PSX_STORE_WATCH_QUIET, s_fmv_quiet);
}
extern "C" int debug_server_fmv_quiet(void) { return s_fmv_quiet; }

extern "C" uint32_t debug_read_guest_word(uint32_t addr) {
    const uint8_t* b = guest_bytes(addr, 4);
    uint32_t v = 0;
    if (b) std::memcpy(&v, b, 4);
    return v;
}

extern "C" uint16_t debug_read_guest_half(uint32_t addr) {
    const uint8_t* b = guest_bytes(addr, 2);
    uint16_t v = 0;
    if (b) std::memcpy(&v, b, 2);
    return v;
}

extern "C" uint8_t debug_read_guest_byte(uint32_t addr) {
    const uint8_t* b = guest_bytes(addr, 1);
    return b ? *b : 0;
}

extern "C" void debug_state_reset_for_tests(void) {
    s_fmv_quiet_enabled = -1;
    s_fmv_quiet = 0;
    psx_store_watch_set(PSX_STORE_WATCH_QUIET, 0);
    debug_cpu_ptr = nullptr;
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
}
