// Running guest programs on a machine without a BIOS (tools and tests).
#pragma once

#include <string>

#include "brevian/core/cpu_state.h"
#include "ps1_exe_parser.h"
#include "brevian/core/psx_bios_backend.h"

// A BIOS backend without bodies: every dispatch, the calls the interpreter
// hands back to the dispatcher included, ends in the interpreter.
const PsxBiosBackend* bare_metal_backend();

// Brings up memory, the CPU record, the instruction cache, the interrupt
// controller, the root counters, DMA and the clock the way the host does, with an
// empty BIOS ROM.
void bare_metal_machine_init(CPUState* cpu);

// Brings up every device in the host's order, with an empty BIOS ROM, the
// software renderer and an empty CD-ROM drive, then a fresh CPU record.
void bare_metal_devices_init(CPUState* cpu);

// True when [addr, addr + len) lies inside the 2 MiB of RAM (any segment).
bool bare_metal_ram_range_ok(uint32_t addr, uint64_t len);

// Loads an executable's payload as the BIOS would (at its load address, BSS
// cleared) and marks it as code loaded at run time, so it is interpreted
// wherever it lies. False, with a message, when it does not fit in RAM.
bool bare_metal_load_exe(const Brevian::PS1Executable& exe, std::string& err);

// How a run of bare_metal_run_exe ended.
enum class BareMetalEnd { Returned, Halted, Budget, Failed, Stopped };

// Brings the machine up (bare_metal_machine_init), activates backend, loads
// the executable and dispatches its entry point (a0 = 1, sp 0x801FFF00,
// ra 0) with halt_pc as the stop address, so that compiled code and the
// interpreter both hand control back there. The run ends at the first
// dispatch of halt_pc (0 = never) or once budget cycles are spent. cycles
// receives the guest cycles the run took.
BareMetalEnd bare_metal_run_exe(CPUState* cpu, const Brevian::PS1Executable& exe, const PsxBiosBackend* backend,
                                uint32_t halt_pc, uint64_t budget, uint64_t* cycles, std::string& err);

// Called at every dispatch of the runs that follow, with the physical
// address dispatched (null: none); returning true ends the run there
// (BareMetalEnd::Stopped). Benchmarks use it to poll between guest calls.
void bare_metal_set_dispatch_observer(bool (*observer)(CPUState* cpu, uint32_t phys));

// The two halves of bare_metal_run_exe: the machine brought up with the
// executable loaded and its registers set, then the run itself.
bool bare_metal_prepare_exe(CPUState* cpu, const Brevian::PS1Executable& exe, const PsxBiosBackend* backend,
                            std::string& err);
BareMetalEnd bare_metal_run_prepared(CPUState* cpu, const Brevian::PS1Executable& exe, uint32_t halt_pc,
                                     uint64_t budget, uint64_t* cycles);

// The guest test library's result line, read from its RAM mailbox:
// "mailbox=DONE exit=E checks=N failures=F" (RUNN while the program had not
// finished). Empty when the program wrote no mailbox.
std::string bare_metal_mailbox_line();

// The pads a bare-metal host frame feeds: a connected slot gets its buttons
// (active low) unless a debug override or the self-check's mash replaces
// slot 0's, or the self-check replays recorded input.
struct BareMetalPads {
    bool connected[2] = {false, false};
    uint16_t buttons[2] = {0xFFFF, 0xFFFF};
};

// One host frame at a vertical blank, in the host's order: the frame record,
// the debug input override, the pads (noted for the self-check), the
// self-check's frame step, present (may be null), and the self-check's
// pending reload, which does not return when it happens.
void bare_metal_host_frame(const BareMetalPads& pads, void (*present)(void));
