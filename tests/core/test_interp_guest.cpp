// Every guest test program, run through the interpreter from its entry point
// on a machine without a BIOS: each must finish with all of its checks
// passed.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "guest_program_list.h"
#include "brv_mailbox.h"
#include "brevian/core/cpu_state.h"
#include "ps1_exe_parser.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"

namespace {

struct Outcome {
    bool ran = false;      // loaded and entered
    std::string stopped;   // why the run ended early, empty when the mailbox says DONE
};

// The run ends from inside the dispatcher: its per-dispatch hook leaves by
// longjmp once the mailbox says DONE (the program then spins in its final
// loop, possibly inside a nested call) or the cycle budget is spent.
jmp_buf s_stop;
const BrvMailbox* s_mb;
uint64_t s_deadline;
int stop_hook(CPUState*, uint32_t) {
    if (brv_mailbox_done(s_mb)) longjmp(s_stop, 1);
    if (psx_get_cycle_count() > s_deadline) longjmp(s_stop, 2);
    return 0;
}

// Loads the program as the BIOS would (payload at its load address, BSS
// cleared) and dispatches its entry point on a machine whose BIOS backend
// has no bodies, so that all of it runs in the interpreter.
Outcome run_program(const std::string& path, CPUState& cpu) {
    Outcome o;
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(path, err);
    if (!exe) {
        o.stopped = "parse: " + err;
        return o;
    }
    memory_init_with_image(nullptr, 0);
    dma_init();
    psx_bios_activate(bare_metal_backend());
    psx_cpu_record_init(&cpu);
    uint8_t* ram = memory_get_ram_ptr();
    if (!bare_metal_load_exe(*exe, err)) {
        o.stopped = "load: " + err;
        return o;
    }
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[4] = 1;
    cpu.gpr[31] = 0;
    o.ran = true;

    s_mb = brv_mailbox_in_ram(ram);
    s_deadline = psx_get_cycle_count() + 400000000ull;
    g_psx_bios_hle_hook = stop_hook;
    const int why = setjmp(s_stop);
    if (why == 0) {
        psx_dispatch(&cpu, exe->entry_point());
        char buf[160];
        std::snprintf(buf, sizeof buf, "the dispatch ended (%s at 0x%08X)",
                      g_unsupported_seen ? g_unsupported_reason : "no unsupported word", g_unsupported_pc);
        o.stopped = buf;
    } else if (why == 2) {
        o.stopped = "cycle budget spent";
    }
    // What the run loop repairs after an escape.
    g_psx_bios_hle_hook = nullptr;
    g_psx_dispatch_depth = 0;
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
    return o;
}

// What each program must do when interpreted. load_delay runs at 0x80010000,
// where the interpreter gives loads no delay slot (only BIOS and low-RAM
// code has one), so its delay-slot checks fail by design; load_delay_low is
// the same program inside the first 64 KiB. BREAK stops the run as it does
// in compiled code. cop0's system calls go through the system-call trap,
// which runs the program's own handler as a nested dispatch. Programs that
// need a disc, the controller port (a pad and a memory card) or the audio
// pump with vertical blanks run in their own device's tests, through psxtool
// interp with what they need.
enum class Expect {
    Pass,
    FailsDelayChecks,
    BreakStops,
    NeedsDisc,
    NeedsPorts,
    NeedsBios,
    NeedsAudioPump,
    DrawsFrames,
    NeedsConsoleRaster  // passes under the renderer's console rules only (psxtool interp --raster console)
};
struct ProgramCase {
    const char* name;
    Expect expect;
};
const ProgramCase kPrograms[] = {
    {"smoke", Expect::Pass},          {"alu", Expect::Pass},        {"loadstore", Expect::Pass},
    {"branch", Expect::Pass},         {"muldiv", Expect::Pass},     {"cop0", Expect::Pass},
    {"load_delay", Expect::FailsDelayChecks}, {"load_delay_low", Expect::Pass}, {"bench_loop", Expect::Pass},
    {"reserved", Expect::Pass},
    {"discovery", Expect::Pass},
    {"break", Expect::BreakStops},        {"gpu_frames", Expect::Pass}, {"dma_ot", Expect::Pass},
    {"switch", Expect::Pass},
    {"gte", Expect::Pass},
    {"ws_hud_scene", Expect::Pass}, {"gpu_irq", Expect::Pass},
    {"gpu_console_raster", Expect::NeedsConsoleRaster},
    {"cd_commands", Expect::NeedsDisc},
    {"cd_audio", Expect::NeedsDisc},
    // Booted from their discs (or with the drive empty) by the BIOS.
    {"cd_iso_files", Expect::NeedsBios}, {"cd_lib_start", Expect::NeedsBios}, {"cd_irq_read", Expect::NeedsBios},
    {"sio_pad_card", Expect::NeedsPorts},
    {"spu_tone", Expect::NeedsAudioPump},
    {"mdec_decode", Expect::Pass},
    {"mdec_depths", Expect::Pass},
    // Programs of the booted kernel (psxtool boot --exe).
    {"bios_kernel", Expect::NeedsBios},
    {"bios_services", Expect::NeedsBios},
    {"bios_empty_slot", Expect::NeedsBios},
    {"bios_empty_rom", Expect::NeedsBios},
    {"bios_tty", Expect::NeedsBios},
    {"bios_sdk_start", Expect::NeedsBios},
    {"bios_pad_bare", Expect::NeedsBios},
    {"bios_slots", Expect::NeedsBios},
    {"bios_dummy_slot", Expect::NeedsBios},
    {"bios_sdk_patches", Expect::NeedsBios},
    {"bios_rom_id", Expect::NeedsBios},
    {"bios_pad_lib", Expect::NeedsBios},
    {"bios_irq_chains", Expect::NeedsBios}, {"bios_rcnt_events", Expect::NeedsBios},
    {"bios_card_start", Expect::NeedsBios},
    {"bios_lib", Expect::Pass},
    // A scene drawn after every vertical blank until psxtool interp --frames
    // ends the run (the widescreen cull test).
    {"ws_cull", Expect::DrawsFrames},
    {"ws_gen_scene", Expect::DrawsFrames},  // the same, with sites its title profile names
    // Loops for ever, one round per vertical blank (the debug server's test).
    {"diag_loop", Expect::DrawsFrames},
    // Echoes its pad into RAM every vertical blank (the debug server's input test).
    {"pad_echo", Expect::DrawsFrames},
    // Sets drawing offsets after every vertical blank, without end (the debug
    // counters' test).
    {"vblank_poll", Expect::DrawsFrames},
    // The self-check demo: one simulation step per vertical blank, without end.
    {"selfcheck_demo", Expect::DrawsFrames},
    // Writes a routine into RAM and calls it (the overlay loader's end-to-end test).
    {"overlay_calls", Expect::Pass},
    {"overlay_rewrite", Expect::Pass},
    // 100 functions at 0x80100000 (the live overlay compiler's benchmark).
    {"ovl_bench", Expect::Pass},
    // Sets ra to 1 twice (the interpreter's return-address tripwire test).
    {"ra_trip", Expect::Pass},
    // Interrupts taken wherever they land between blocks.
    {"irq_edge", Expect::Pass},
    // Stores of every width and segment, under cache isolation, to code.
    {"store_paths", Expect::Pass},
    // Load timing patterns in loops, entered cold and warm.
    {"load_timing", Expect::Pass},
    // Interrupts, exceptions and loads off RAM inside short loops.
    {"known_exits", Expect::Pass},
    // The default test disc's program, booted by the BIOS from its disc.
    {"host_demo", Expect::NeedsBios},
    {"learn_demo", Expect::NeedsBios},
    {"host_heavy", Expect::NeedsBios},  // the heavier benchmark disc
    {"host_load", Expect::NeedsDisc},  // the 3D load disc (host_load_e2e.py runs it bare with its disc)
    // The host's run-end programs, booted from their discs (host_e2e.sh guest_end).
    {"host_end_quit", Expect::NeedsBios}, {"host_wild_insn", Expect::NeedsBios}, {"host_wild_jump", Expect::NeedsBios},
    // The translation demo, booted from its disc (xlate_e2e.py).
    {"xlate_demo", Expect::NeedsBios},
    // The mod demo, booted from its disc (mods_e2e.py).
    {"mod_demo", Expect::NeedsBios},
    {"overlay_demo", Expect::NeedsBios},  // loads its overlays from its disc
};

TEST(InterpGuest, EveryProgramReportsWhatItsDesignExpects) {
    const std::vector<std::string> programs = guest_program_list(BRV_GUEST_PROGRAM_LIST);
    ASSERT_FALSE(programs.empty()) << "no guest programs listed in " << BRV_GUEST_PROGRAM_LIST;
    size_t seen = 0;
    for (const std::string& path : programs) {
        SCOPED_TRACE(path);
        const ProgramCase* pc = nullptr;
        for (const ProgramCase& c : kPrograms)
            if (guest_program_name(path) == c.name) pc = &c;
        ASSERT_NE(pc, nullptr) << "a new guest program: say what it must do when interpreted";
        seen++;
        if (pc->expect == Expect::NeedsDisc || pc->expect == Expect::NeedsPorts || pc->expect == Expect::NeedsBios ||
            pc->expect == Expect::NeedsAudioPump || pc->expect == Expect::DrawsFrames ||
            pc->expect == Expect::NeedsConsoleRaster)
            continue;
        CPUState cpu;
        if (pc->expect == Expect::BreakStops) {
            EXPECT_EXIT(run_program(path, cpu), ::testing::ExitedWithCode(1),
                        "BREAK @ PC=0x800[1-9A-F][0-9A-F]{4}, code=0x12345");
            continue;
        }
        const Outcome o = run_program(path, cpu);
        ASSERT_TRUE(o.ran) << o.stopped;
        EXPECT_EQ(o.stopped, "");
        const BrvMailbox* mb = brv_mailbox_in_ram(memory_get_ram_ptr());
        EXPECT_GT(mb->checks, 0u);
        EXPECT_EQ(mb->entry_a0, 1u);
        if (pc->expect == Expect::Pass) {
            EXPECT_TRUE(brv_mailbox_passed(mb))
                << std::hex << "exit=" << mb->exit_code << " checks=" << std::dec << mb->checks
                << " failures=" << mb->failures << std::hex << " first failed id=0x" << mb->fail_id << " got=0x"
                << mb->fail_got << " want=0x" << mb->fail_want;
        } else {
            EXPECT_TRUE(brv_mailbox_done(mb));
            EXPECT_GT(mb->failures, 0u);
            EXPECT_LT(mb->failures, mb->checks);
        }
    }
    EXPECT_EQ(seen, sizeof kPrograms / sizeof kPrograms[0]) << "a program of the table was not built";
}

}  // namespace
