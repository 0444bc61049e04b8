/* The dispatcher: turns guest addresses into generated bodies and keeps
 * calling them; the BIOS call vectors; nested guest calls that return to a
 * stop address; the compiled-in BIOS backends and their activation. */
#ifndef PSX_DISPATCH_H
#define PSX_DISPATCH_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_bios_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a generated image folds guest addresses onto its dispatch keys: the
 * kernel's source bytes inside the ROM reach the RAM keys it is copied to,
 * and the shell copied into RAM runs on the ROM keys it was copied from. The
 * constants are produced with the image's table. */
typedef struct PsxDispatchLayout {
    uint32_t kernel_rom_lo; /* ROM key of the kernel's first source byte */
    uint32_t kernel_len;    /* bytes of kernel code */
    uint32_t kernel_ram_lo; /* RAM key the kernel is copied to */
    uint32_t shell_ram_lo;  /* RAM window the shell runs in [lo, hi) */
    uint32_t shell_ram_hi;
    uint32_t shell_rom_lo; /* ROM key of the shell's first byte */
} PsxDispatchLayout;

/* The compiled-in OpenBIOS image's layout. */
#define PSX_DISPATCH_LAYOUT_OPENBIOS {0x1FC1E4D4u, 0x46A0u, 0x500u, 0x30000u, 0x43D44u, 0x1FC0A500u}

/* A generated image's dispatch table: rows sorted by key, keys unique. */
typedef struct PsxDispatchTable {
    const DispatchEntry* rows;
    uint32_t count;
    PsxDispatchLayout layout;
} PsxDispatchTable;

/* The dispatch key of a guest address. */
uint32_t psx_dispatch_normalize(const PsxDispatchLayout* layout, uint32_t address);
/* The dispatcher over one table; a generated dispatch unit's
 * psx_dispatch_impl (cpu, address, stop) calls it with its own table. A stop
 * address of 0 runs until the dispatch ends; otherwise until control comes
 * back to the stop address at the stack pointer of the call. */
void psx_dispatch_run(const PsxDispatchTable* table, CPUState* cpu, uint32_t address, uint32_t stop_address);

/* Through the active backend; nothing when none is active. */
void psx_dispatch(CPUState* cpu, uint32_t address);
void psx_dispatch_call(CPUState* cpu, uint32_t address, uint32_t return_address);

extern int g_psx_dispatch_depth;
/* Native call units in flight (a thread switch or a rollback snapshot waits
 * while nonzero), and the idle-loop detector held off while nonzero (native
 * code performing an interrupt check inside its own body). */
extern int g_call_unit_depth;
extern int g_idle_note_suppress;
extern uint64_t g_dispatch_static_hits;
/* BIOS call interception: serves the call at a physical address (1) or
 * declines (0). Null when not installed. */
extern int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys);

/* Backends. */
const PsxBiosBackend* psx_bios_find(const char* image_id);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImageInfo psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;

/* Native-code provider facade (the live overlay compiler). The compiler
 * registers its provider at start-up (brevian_overlay does so before main
 * runs); with none registered there is no live compiler: the active provider
 * is null and code_provider_init does nothing. init chooses the back end from
 * the configured name and whether the compiler toolchain is there. */
typedef struct CodeProvider {
    const char* name;
    int (*available)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll_main)(void);
    void (*init)(const char* configured_backend, int gcc_configured);
} CodeProvider;
void code_provider_register(const CodeProvider* provider);
void code_provider_init(const char* configured_backend, int gcc_configured);
const CodeProvider* code_provider_active(void);

/* Stepping-interpreter interface kept for debugger callers; every operation
 * does nothing. */
typedef struct InterpTraceEntry {
    uint32_t pc;
    uint32_t gpr[32];
    uint32_t hi, lo, cop0_sr, cop0_cause, cop0_epc, insn;
    uint64_t seq;
} InterpTraceEntry;
int interp_init(CPUState* cpu);
int interp_step(CPUState* cpu, int count);
int interp_run(CPUState* cpu, int max);
int interp_hit_breakpoint(void);
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_trace_count(void);
const InterpTraceEntry* interp_trace_get(int index);

/* The title's generated code: its dispatch table and the physical range
 * [text_lo, text_hi) of the executable text it was generated from. A key in
 * that range runs from this table while the game-text guard passes; every
 * other key goes to the active backend's table. A null table drops it. */
void psx_dispatch_set_title(const PsxDispatchTable* table, uint32_t text_lo, uint32_t text_hi);
const PsxDispatchTable* psx_dispatch_title(void);

/* Game-text queries, over the title's code (0 without one): the address lies
 * in its text; and it does while the live RAM there still equals the
 * executable's text (the game-text guard, armed with the executable). */
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);

/* The per-dispatch hook of the function trace. */
void fntrace_record(CPUState* cpu, uint32_t target);

#ifdef __cplusplus
}
#endif

#endif
