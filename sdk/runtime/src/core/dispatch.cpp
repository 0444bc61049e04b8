// The dispatcher and the BIOS backends.
//
// Generated bodies never call each other: each returns with the next guest
// address in cpu->pc and the dispatcher runs the next one, so the host stack
// grows only with nested dispatches (interrupt handlers, event callbacks,
// nested calls). Those nested activations may be abandoned by a longjmp
// (exception return, run-loop escapes); the locals here are plain values and
// the run loop resets the depth and the bail flag afterwards.
#include <cstring>

#include "brevian/core/psx_cyc.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interp.h"

extern "C" {
int g_psx_dispatch_depth;
int g_call_unit_depth;
int g_idle_note_suppress;
uint64_t g_dispatch_static_hits;
int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys);
const PsxBiosBackend* psx_bios_active;
PsxBiosImageInfo psx_bios_image;
const PsxKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
}

extern "C" uint32_t psx_dispatch_normalize(const PsxDispatchLayout* l, uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    uint32_t p = phys >= 0x800000u ? phys : (address & 0x1FFFFFu);
    if (p - l->kernel_rom_lo < l->kernel_len) {
        p = l->kernel_ram_lo + (p - l->kernel_rom_lo);
    } else if (p >= l->shell_ram_lo && p < l->shell_ram_hi) {
        p = p - l->shell_ram_lo + l->shell_rom_lo;
    }
    return p;
}

static inline bool same_phys(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
static inline bool in_scratchpad_page(uint32_t sp) { return (sp & 0xFFFFFC00u) == 0x1F800000u; }

// The BIOS call vectors at 0xA0/0xB0/0xC0 hold LUI t0 / ADDIU t0 / JR t0 /
// NOP: run them here instead of looking them up.
static bool run_vector_trampoline(CPUState* cpu, uint32_t address, uint32_t phys) {
    const uint32_t w0 = cpu->read_word(phys), w1 = cpu->read_word(phys | 4), w2 = cpu->read_word(phys | 8),
                   w3 = cpu->read_word(phys | 0xC);
    if ((w0 & 0xFFFF0000u) != 0x3C080000u || (w1 & 0xFFFF0000u) != 0x25080000u || w2 != 0x01000008u || w3 != 0)
        return false;
    psx_icache_fetch(cpu, address);
    psx_cyc_step(cpu, 0x100);
    psx_cyc_step(cpu, 0x100);
    psx_cyc_step(cpu, 0x101);
    psx_cyc_step(cpu, 0x001);
    cpu->gpr[8] = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
    cpu->pc = cpu->gpr[8];
    return true;
}

static const DispatchEntry* search_row(const PsxDispatchTable* t, uint32_t key) {
    if (t->count == 0) return nullptr;
    int64_t lo = 0, hi = (int64_t)t->count - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t k = t->rows[mid].addr;
        if (k == key) return &t->rows[mid];
        if (k > key)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// The search's answers by key, direct-mapped (every dispatch asks), for the
// table, rows and row count they came from; a found row is checked to be
// the key's.
namespace {
struct RowMemo {
    const PsxDispatchTable* table;
    const DispatchEntry* rows;
    uint32_t count, key;
    const DispatchEntry* row;
};
RowMemo s_row_memo[2048];
}  // namespace

static const DispatchEntry* find_row(const PsxDispatchTable* t, uint32_t key) {
    RowMemo& m = s_row_memo[(key >> 2) & 2047u];
    if (m.table == t && m.rows == t->rows && m.count == t->count && m.key == key &&
        (!m.row || (m.row >= t->rows && m.row < t->rows + t->count && m.row->addr == key)))
        return m.row;
    m = RowMemo{t, t->rows, t->count, key, search_row(t, key)};
    return m.row;
}

// The title's code, beside the backend's table.
static const PsxDispatchTable* s_title;
static uint32_t s_title_lo, s_title_hi;

extern "C" void psx_dispatch_set_title(const PsxDispatchTable* table, uint32_t text_lo, uint32_t text_hi) {
    text_lo &= 0x1FFFFFFFu;
    text_hi = text_hi ? ((text_hi - 1u) & 0x1FFFFFFFu) + 1u : 0;
    const bool usable = table && text_hi > text_lo;
    s_title = usable ? table : nullptr;
    s_title_lo = usable ? text_lo : 0;
    s_title_hi = usable ? text_hi : 0;
}

extern "C" const PsxDispatchTable* psx_dispatch_title(void) { return s_title; }

extern "C" int psx_game_address_in_text(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    return s_title && phys >= s_title_lo && phys < s_title_hi;
}

extern "C" int psx_game_text_native_ok(uint32_t address) {
    return psx_game_address_in_text(address) && dirty_ram_text_image_registered() &&
           dirty_ram_text_native_ok(address & 0x1FFFFFFFu);
}

extern "C" int psx_game_text_native_ok_full(uint32_t address) { return psx_game_text_native_ok(address); }

// A key of the title's text runs from the title's table while the guard
// passes; one the table lacks, or a changed text, goes on to the backend's
// table and then to the interpreter. The title is asked first inside its
// text: a backend's folded windows (the shell's RAM copy) may overlap it.
static const DispatchEntry* title_row(uint32_t addr, uint32_t& key) {
    if (!s_title || !psx_game_address_in_text(addr)) return nullptr;
    const uint32_t k = psx_dispatch_normalize(&s_title->layout, addr);
    const DispatchEntry* row = find_row(s_title, k);
    if (!row || !row->func || !psx_game_text_native_ok(addr)) return nullptr;
    key = k;
    return row;
}

static void run_one(const PsxDispatchTable* t, CPUState* cpu, uint32_t addr, uint32_t stop) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, phys)) {
        cpu->pc = cpu->gpr[31];
        return;
    }
    if (((addr & 0x1FFFFFEFu) == 0xA0u || phys == 0xC0u) && run_vector_trampoline(cpu, addr, phys)) return;
    if (t != s_title) {
        uint32_t tkey = 0;
        if (const DispatchEntry* row = title_row(addr, tkey)) {
            g_debug_current_func_addr = tkey;
            core_diag_trace_dispatch(tkey);
            row->func(cpu);
            g_dispatch_static_hits++;
            return;
        }
    }
    const uint32_t key = psx_dispatch_normalize(&t->layout, addr);
    const DispatchEntry* row = find_row(t, key);
    if (row && key >= t->layout.kernel_ram_lo && key < t->layout.kernel_ram_lo + t->layout.kernel_len &&
        !psx_kernel_bless_dispatchable(key))
        row = nullptr;  // the kernel's RAM copy no longer matches the ROM
    if (row && row->func) {
        g_debug_current_func_addr = key;
        core_diag_trace_dispatch(key);
        row->func(cpu);
        g_dispatch_static_hits++;
        return;
    }
    if (!dirty_ram_dispatch_uncovered(cpu, addr, stop)) psx_unknown_dispatch(cpu, addr, key);
}

extern "C" void psx_dispatch_run(const PsxDispatchTable* t, CPUState* cpu, uint32_t address, uint32_t stop) {
    const bool outermost = g_psx_dispatch_depth == 0;
    g_psx_dispatch_depth++;
    const uint32_t sp_at_call = cpu->gpr[29];
    uint32_t addr = address;
    for (;;) {
        fntrace_record(cpu, addr);
        cpu->pc = 0;
        run_one(t, cpu, addr, stop);
        psx_rfe_escape_check(cpu);

        if (g_psx_call_bail) {
            if (stop && same_phys(cpu->pc, stop) && cpu->gpr[29] == sp_at_call) {
                g_psx_call_bail = 0;
                g_psx_bail_resolved++;
                cpu->pc = 0;
                break;
            }
            if (!outermost) {  // the flag stays set for the caller
                g_psx_dispatch_depth--;
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
        }

        addr = cpu->pc;
        if (addr == 0) {
            if (!stop) {
                g_psx_dispatch_depth--;
                if (outermost) psx_check_interrupts(cpu);
                return;
            }
            if (cpu->gpr[29] == sp_at_call && same_phys(cpu->gpr[31], stop)) break;
            // The callee returned somewhere else: unwind to the activation
            // whose call site matches.
            g_psx_bail_first++;
            g_psx_call_bail = 1;
            cpu->pc = cpu->gpr[31];
            if (!outermost) {
                g_psx_dispatch_depth--;
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
            addr = cpu->gpr[31];
            continue;
        }
        if (stop && addr == stop) {
            if (cpu->gpr[29] == sp_at_call) break;
            // The stack moved between RAM and the scratchpad on the way.
            if (same_phys(cpu->gpr[31], stop) && in_scratchpad_page(sp_at_call) != in_scratchpad_page(cpu->gpr[29]))
                break;
            // Otherwise a deeper frame reached it (recursion): keep going.
        }
    }
    cpu->pc = 0;
    g_psx_dispatch_depth--;
    if (outermost) {
        psx_check_interrupts_at(cpu, stop);
        if (same_phys(cpu->pc, stop)) cpu->pc = 0;
    }
}

extern "C" void psx_dispatch(CPUState* cpu, uint32_t address) {
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch) b->dispatch(cpu, address);
}

extern "C" void psx_dispatch_call(CPUState* cpu, uint32_t address, uint32_t return_address) {
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch_call) b->dispatch_call(cpu, address, return_address);
}

// ---- backends ---------------------------------------------------------------

extern "C" const PsxBiosBackend* psx_bios_find(const char* image_id) {
    if (!image_id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->image_id && std::strcmp(b->image->image_id, image_id) == 0) return b;
    }
    return nullptr;
}

extern "C" const PsxBiosBackend* psx_bios_bundled(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->image_bundled) return b;
    }
    return nullptr;
}

extern "C" int psx_bios_has_selectable(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && !b->image->image_bundled) return 1;
    }
    return 0;
}

extern "C" int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}

// ---- code provider ----------------------------------------------------------

static const CodeProvider* s_code_provider;

extern "C" void code_provider_register(const CodeProvider* provider) { s_code_provider = provider; }

extern "C" void code_provider_init(const char* configured_backend, int gcc_configured) {
    const CodeProvider* const p = s_code_provider;
    if (p && p->init) p->init(configured_backend, gcc_configured);
}

extern "C" const CodeProvider* code_provider_active(void) { return s_code_provider; }

// ---- stepping-interpreter interface (no-ops) ---------------------------------

extern "C" int interp_init(CPUState*) { return 0; }
extern "C" int interp_step(CPUState*, int) { return 0; }
extern "C" int interp_run(CPUState*, int) { return 0; }
extern "C" int interp_hit_breakpoint(void) { return 0; }
extern "C" int interp_break_add(uint32_t) { return -1; }
extern "C" int interp_break_remove(uint32_t) { return 0; }
extern "C" void interp_break_clear_all(void) {}
extern "C" void interp_trace_enable(int) {}
extern "C" int interp_trace_count(void) { return 0; }
extern "C" const InterpTraceEntry* interp_trace_get(int) { return nullptr; }

