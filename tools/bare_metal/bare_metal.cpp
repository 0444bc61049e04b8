/*
 * Brings up an emulated machine with no BIOS image, copies a guest executable into its RAM and
 * runs it until a stop condition is met. A run goes through bare_metal_prepare_exe, then
 * bare_metal_run_prepared, which installs run_stop_hook and dispatches the entry point. The hook
 * ends a run by longjmp, and the jump code is turned into a BareMetalEnd. The stop address,
 * deadline, observer and jump buffer are file-level statics, so runs must not overlap or nest.
 */
#include "bare_metal.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "brv_mailbox.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/mdec/mdec.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_timers.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/host/psx_host.h"
#include "brevian/core/cpu_state.h"
#include "brevian/diag/psx_selfcheck.h"
#include "brevian/core/psx_bios_backend.h"

namespace {
const PsxDispatchTable kNoBodies = {nullptr, 0, {0, 0, 0, 0, 0, 0}};
void no_bodies_dispatch(CPUState* cpu, uint32_t addr) { psx_dispatch_run(&kNoBodies, cpu, addr, 0); }
void no_bodies_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t ret) {
    psx_dispatch_run(&kNoBodies, cpu, addr, ret);
}
const PsxBiosImageInfo kNoBiosImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "NONE", 0};
const PsxBiosBackend kNoBios = {&kNoBiosImage, no_bodies_dispatch, no_bodies_dispatch_call, nullptr, 0};
}  // namespace

const PsxBiosBackend* bare_metal_backend() { return &kNoBios; }

void bare_metal_machine_init(CPUState* cpu) {
    memory_init_with_image(nullptr, 0);
    psx_cpu_record_init(cpu);
    psx_icache_reset();
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    timers_init();
    interrupts_init();
    dma_init();
    psx_cycles_reset_for_boot();
}

void bare_metal_devices_init(CPUState* cpu) {
    memory_init_with_image(nullptr, 0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    psx_icache_reset();
    psx_cpu_record_init(cpu);
}

bool bare_metal_ram_range_ok(uint32_t addr, uint64_t len) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // Addresses below 0x800000 are folded onto one 2 MiB copy of RAM before the end is checked.
    // For 0x801FFF00 and a length of 0x100, 0x1FFF00 + 0x100 = 0x200000 just fits; one byte more
    // does not. The sum is 64-bit, so a 32-bit length cannot wrap it.
    return phys < 0x800000u && (phys & 0x1FFFFFu) + len <= PSX_RAM_SIZE;
}

bool bare_metal_load_exe(const Brevian::PS1Executable& exe, std::string& err) {
    const auto& h = exe.header;
    // An empty payload is refused with the same message. The check comes before the copy, so a
    // refusal leaves RAM as it was.
    if (exe.code_data.empty() || !bare_metal_ram_range_ok(h.load_address, exe.code_data.size())) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "payload does not fit in RAM at 0x%08X", h.load_address);
        err = buf;
        return false;
    }
    uint8_t* ram = memory_get_ram_ptr();
    std::memcpy(ram + (h.load_address & 0x1FFFFFu), exe.code_data.data(), exe.code_data.size());
    // The fill follows the copy, so zeros win where the two ranges overlap. A fill range outside
    // RAM is skipped and the load still succeeds.
    if (h.memfill_size && bare_metal_ram_range_ok(h.memfill_start, h.memfill_size))
        std::memset(ram + (h.memfill_start & 0x1FFFFFu), 0, h.memfill_size);
    dirty_ram_mark_executable_range(h.load_address & 0x1FFFFFu, (uint32_t)exe.code_data.size());
    return true;
}

namespace {
jmp_buf s_run_stop;
uint32_t s_run_halt_phys;
uint64_t s_run_deadline;
bool (*s_run_observer)(CPUState*, uint32_t);
int run_stop_hook(CPUState* cpu, uint32_t phys) {
    // The halt address is tested first, so reaching it with the budget spent still counts as
    // Halted. The deadline is only looked at here, so a run can go past its budget before it
    // stops.
    if (s_run_halt_phys && phys == s_run_halt_phys) longjmp(s_run_stop, 1);
    if (psx_get_cycle_count() >= s_run_deadline) longjmp(s_run_stop, 2);
    if (s_run_observer && s_run_observer(cpu, phys)) longjmp(s_run_stop, 3);
    return 0;
}
// Kept apart so that no local of the caller lives across the longjmp.
int run_dispatch(CPUState* cpu, uint32_t entry, uint32_t halt_pc) {
    const int why = setjmp(s_run_stop);
    // The first pass sees 0 and dispatches; a longjmp from the hook lands on the setjmp with 1, 2
    // or 3 and skips the dispatch. If the dispatch returns by itself, 0 is passed on and becomes
    // Returned.
    if (why == 0) psx_dispatch_call(cpu, entry, halt_pc);
    return why;
}
}  // namespace

bool bare_metal_prepare_exe(CPUState* cpu, const Brevian::PS1Executable& exe, const PsxBiosBackend* backend,
                            std::string& err) {
    bare_metal_machine_init(cpu);
    psx_bios_activate(backend);
    // On failure the machine has already been reset and the backend activated, but the entry
    // registers are not set.
    if (!bare_metal_load_exe(exe, err)) return false;
    cpu->gpr[29] = 0x801FFF00u;
    cpu->gpr[4] = 1;
    cpu->gpr[31] = 0;
    return true;
}

BareMetalEnd bare_metal_run_exe(CPUState* cpu, const Brevian::PS1Executable& exe, const PsxBiosBackend* backend,
                                uint32_t halt_pc, uint64_t budget, uint64_t* cycles, std::string& err) {
    if (!bare_metal_prepare_exe(cpu, exe, backend, err)) return BareMetalEnd::Failed;
    return bare_metal_run_prepared(cpu, exe, halt_pc, budget, cycles);
}

// No run clears the observer, so it stays in force until another call replaces it or passes null.
void bare_metal_set_dispatch_observer(bool (*observer)(CPUState* cpu, uint32_t phys)) { s_run_observer = observer; }

BareMetalEnd bare_metal_run_prepared(CPUState* cpu, const Brevian::PS1Executable& exe, uint32_t halt_pc,
                                     uint64_t budget, uint64_t* cycles) {
    const uint64_t c0 = psx_get_cycle_count();
    s_run_halt_phys = halt_pc & 0x1FFFFFFFu;
    // The deadline is an absolute count: starting at 1000 with a budget of 500, the run stops at
    // the first dispatch that sees 1500 or more.
    s_run_deadline = c0 + budget;
    g_psx_bios_hle_hook = run_stop_hook;
    const int why = run_dispatch(cpu, exe.entry_point(), halt_pc);
    // The hook must be gone once run_dispatch has returned, because its jump buffer then refers to
    // a dead stack frame.
    g_psx_bios_hle_hook = nullptr;
    if (cycles) *cycles = psx_get_cycle_count() - c0;
    // What the run loop repairs after an escape.
    g_psx_dispatch_depth = 0;
    g_psx_cyc_bb_defer = 0;
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
    return why == 1   ? BareMetalEnd::Halted
           : why == 2 ? BareMetalEnd::Budget
           : why == 3 ? BareMetalEnd::Stopped
                      : BareMetalEnd::Returned;
}

std::string bare_metal_mailbox_line() {
    const uint8_t* mb = memory_get_ram_ptr() + BRV_MAILBOX_PHYS;
    auto word = [mb](uint32_t off) {
        uint32_t v;
        std::memcpy(&v, mb + off, 4);
        return v;
    };
    // Without the magic word the other fields mean nothing, so the line stays empty.
    if (word(BRV_MB_MAGIC) != BRV_MAGIC) return {};
    const uint32_t status = word(BRV_MB_STATUS);
    const char* state = status == BRV_STATUS_DONE ? "DONE" : status == BRV_STATUS_RUNNING ? "RUNN" : "????";
    char line[128];
    std::snprintf(line, sizeof line, "mailbox=%s exit=%u checks=%u failures=%u", state, word(BRV_MB_EXIT_CODE),
                  word(BRV_MB_CHECKS), word(BRV_MB_FAILURES));
    return line;
}

void bare_metal_host_frame(const BareMetalPads& pads, void (*present)(void)) {
    debug_server_record_frame();
    const int override_word = debug_server_get_input_override();
    if (!psx_selfcheck_replay_input()) {
        uint16_t mash = 0xFFFF;
        // A negative override word means there is none; the mash is only asked for in that case.
        const bool mashed = override_word < 0 && psx_selfcheck_mash_override(&mash);
        for (int s = 0; s < 2; s++) {
            // Slot 0 takes the override first, then the mash, then its own buttons, and the first
            // two apply even when it is not connected. A slot with no source is skipped, so
            // nothing is sent or noted for it.
            uint16_t word = pads.buttons[s];
            if (s == 0 && override_word >= 0) word = (uint16_t)override_word;
            else if (s == 0 && mashed) word = mash;
            else if (!pads.connected[s]) continue;
            sio_set_pad_state_slot(s, word);
            psx_selfcheck_note_pad(s, word, 0x80, 0x80, 0x80, 0x80, 0);
        }
    }
    psx_selfcheck_finish_frame(0);
    if (present) present();
    // This stays last because it may not return, and anything after it would then be lost.
    psx_selfcheck_flush_load();
}
