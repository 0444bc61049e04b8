/*
 * Puts the core's global state back to boot conditions around each test, so nothing an earlier
 * test left behind can affect the next. The core also holds a pointer into the fixture's CPU
 * record, attached on reset and detached on teardown. Switches set through the environment are
 * remembered by name, so that teardown can remove them.
 */
#include "machine_fixture.h"

#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_timers.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/sio/sio.h"

void Machine::reset() {
    // Cached switches are dropped before the init calls below, so that those see the environment
    // as the test has just set it.
    psx_env_reset_cache_for_tests();
    psx_cyc_reset_switches_for_tests();
    interrupts_reset_switches_for_tests();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    memory_init_with_image(nullptr, 0);
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    g_idle_skip_enabled = -1;
    psx_cycles_reset_for_boot();
    psx_cycles_resync_after_restore(nullptr);
    psx_set_midframe_audio_pump(nullptr);
    interrupts_init();
    timers_init();
    psx_icache_reset();
    psx_cpu_record_init(&cpu);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    psx_bios_active = nullptr;
    g_psx_bios_hle_hook = nullptr;
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_scheduler_reset_for_tests();
    psx_traps_reset_for_tests();
    psx_bios_hle_reset_for_tests();
    fntrace_reset_for_tests();
    // The host-frame watchdog starts over: an earlier test's last heartbeat
    // must not count against this one.
    starvation_reset_for_tests();
}

void Machine::SetUp() { reset(); }

void Machine::TearDown() {
    for (const std::string& n : env_set_) unsetenv(n.c_str());
    env_set_.clear();
    psx_env_reset_cache_for_tests();
    psx_cyc_reset_switches_for_tests();
    interrupts_reset_switches_for_tests();
    memory_set_sr_ptr(nullptr);
    // cpu is a member of the fixture and dies with it, so the core must not keep this pointer.
    psx_irq_set_cause_ptr(nullptr);
    psx_bios_active = nullptr;
}

void Machine::set_env(const char* name, const char* value) {
    setenv(name, value, 1);
    env_set_.push_back(name);
}

// off counts bytes from the start of RAM, so guest address 0x80004000 is passed as 0x4000; the
// caller keeps off + 4 within RAM.
void Machine::ram_w(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }

uint32_t Machine::ram_r(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
}
