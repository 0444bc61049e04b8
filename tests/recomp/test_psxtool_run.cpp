// psxtool run --exe --read-masks against psxtool interp --exe for every guest
// program: the same end, pc, registers and mailbox line. The cycle counts are
// not compared here: psxtool notices a halt loop only at a dispatch, which the
// interpreter reaches later than compiled code (the differential test compares
// the read-mask cycles at the first arrival at the halt loop).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "guest_program_list.h"
#include "tool_run.h"

namespace {

// Differences allowed between the interpreter and generated code (the same as
// in the differential test): load_delay's and cop0's checks come out
// differently, so their registers and mailbox fields differ; break stops both
// with the same report. Programs that call the kernel run only under
// `psxtool boot`, which has its own tests.
enum class Allowed { None, Registers, Break, NeedsKernel, DrawsFrames };
struct Case {
    const char* name;
    Allowed allowed;
};
const Case kPrograms[] = {
    {"smoke", Allowed::None},        {"alu", Allowed::None},         {"loadstore", Allowed::None},
    {"discovery", Allowed::None},
    {"branch", Allowed::None},       {"muldiv", Allowed::None},      {"cop0", Allowed::Registers},
    {"reserved", Allowed::None},
    {"break", Allowed::Break},       {"load_delay", Allowed::Registers}, {"load_delay_low", Allowed::None},
    {"bench_loop", Allowed::None},   {"gpu_frames", Allowed::None},  {"switch", Allowed::None},
    {"dma_ot", Allowed::None},       {"gte", Allowed::None},         {"mdec_decode", Allowed::None},
    {"mdec_depths", Allowed::None},
    {"ws_hud_scene", Allowed::None},   {"gpu_irq", Allowed::None}, {"gpu_console_raster", Allowed::None},
    {"cd_commands", Allowed::None},  {"sio_pad_card", Allowed::None}, {"bios_lib", Allowed::None},
    {"spu_tone", Allowed::None},     {"cd_audio", Allowed::None},
    {"bios_kernel", Allowed::NeedsKernel}, {"bios_empty_slot", Allowed::NeedsKernel},
    {"bios_empty_rom", Allowed::NeedsKernel}, {"bios_tty", Allowed::NeedsKernel},
    // A scene drawn until --frames ends the run (the widescreen cull test).
    {"ws_cull", Allowed::DrawsFrames},
    {"ws_gen_scene", Allowed::DrawsFrames},  // the same, generated through its title profile
    {"diag_loop", Allowed::DrawsFrames},  // loops for ever (the debug server's test)
    {"pad_echo", Allowed::DrawsFrames},  // reads its pad every vertical blank, without end
    {"vblank_poll", Allowed::DrawsFrames},  // one round per vertical blank, without end (the debug counters' test)
    {"selfcheck_demo", Allowed::DrawsFrames},  // one frame per vertical blank, without end
    {"overlay_calls", Allowed::None},  // calls code it wrote into RAM (the overlay loader's test)
    {"overlay_rewrite", Allowed::None},  // calls code it wrote into RAM beside a table it writes (the same)
    {"ovl_bench", Allowed::None},  // 100 functions at 0x80100000 (the live-compile benchmark)
    {"ra_trip", Allowed::None},  // sets ra to 1 twice (the return-address tripwire test)
    {"irq_edge", Allowed::None},  // interrupts taken wherever they land between blocks
    {"store_paths", Allowed::None},  // stores of every width and segment, under cache isolation, to code
    {"load_timing", Allowed::None},  // load timing patterns in loops, entered cold and warm
    {"known_exits", Allowed::None},  // interrupts, exceptions and loads off RAM inside short loops
    {"bios_services", Allowed::NeedsKernel},
    {"bios_sdk_start", Allowed::NeedsKernel}, {"bios_pad_bare", Allowed::NeedsKernel},
    {"bios_slots", Allowed::NeedsKernel}, {"bios_dummy_slot", Allowed::NeedsKernel},
    {"bios_sdk_patches", Allowed::NeedsKernel},
    {"bios_rom_id", Allowed::NeedsKernel}, {"bios_pad_lib", Allowed::NeedsKernel},
    {"bios_irq_chains", Allowed::NeedsKernel},
    {"bios_rcnt_events", Allowed::NeedsKernel}, {"bios_card_start", Allowed::NeedsKernel},
    {"host_demo", Allowed::NeedsKernel},  // booted by the BIOS from its disc
    {"learn_demo", Allowed::NeedsKernel},  // booted by the BIOS from its disc
    {"host_heavy", Allowed::NeedsKernel},  // the heavier benchmark disc, likewise
    {"host_load", Allowed::DrawsFrames},  // the 3D load disc: one frame per vertical blank, without end
    // The host's run-end programs, booted from their discs (host_e2e.sh guest_end).
    {"host_end_quit", Allowed::NeedsKernel}, {"host_wild_insn", Allowed::NeedsKernel}, {"host_wild_jump", Allowed::NeedsKernel},
    // The translation demo, booted from its disc (xlate_e2e.py).
    {"xlate_demo", Allowed::NeedsKernel},
    // The mod demo, booted from its disc (mods_e2e.py).
    {"mod_demo", Allowed::NeedsKernel},
    {"overlay_demo", Allowed::NeedsKernel},  // loads its overlays from its disc
    // The CD tests' programs, booted by the BIOS from their discs.
    {"cd_iso_files", Allowed::NeedsKernel}, {"cd_irq_read", Allowed::NeedsKernel},
    {"cd_lib_start", Allowed::NeedsKernel},
};

// Counts differ between the two, and so does the interpreter's own
// return-address tripwire line (compiled code has no tripwire).
std::string without_counts(const std::string& s) {
    const std::string t = std::regex_replace(s, std::regex("ra_tripwire [^\n]*\n"), "");
    return std::regex_replace(t, std::regex(" cycles=[0-9]+( instructions=[0-9]+)?"), "");
}

std::string first_line_with(const std::string& s, const std::string& what) {
    const size_t at = s.find(what);
    if (at == std::string::npos) return "";
    const size_t start = s.rfind('\n', at);
    return s.substr(start == std::string::npos ? 0 : start + 1, s.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}

TEST(PsxtoolRun, ReadMaskRunsMatchTheInterpreter) {
    const std::vector<std::string> programs = guest_program_list(BRV_GUEST_PROGRAM_LIST);
    ASSERT_FALSE(programs.empty());
    size_t seen = 0;
    for (const std::string& path : programs) {
        SCOPED_TRACE(path);
        const std::string name = guest_program_name(path);
        const Case* c = nullptr;
        for (const Case& k : kPrograms)
            if (name == k.name) c = &k;
        ASSERT_NE(c, nullptr) << "a new guest program: list it here with the differences it may show";
        seen++;
        if (c->allowed == Allowed::NeedsKernel || c->allowed == Allowed::DrawsFrames) continue;
        const ToolRun gen = run_tool(std::string(BRV_PSXTOOL) + " run --exe " + path + " --read-masks");
        const ToolRun interp = run_tool(std::string(BRV_PSXTOOL) + " interp --exe " + path);
        EXPECT_EQ(gen.status, interp.status) << gen.out;
        EXPECT_EQ(gen.out.find("instructions="), std::string::npos);
        switch (c->allowed) {
        case Allowed::None:
            EXPECT_EQ(without_counts(gen.out), without_counts(interp.out));
            break;
        case Allowed::Registers:
            EXPECT_EQ(without_counts(first_line_with(gen.out, "end=")), without_counts(first_line_with(interp.out, "end=")));
            EXPECT_NE(gen.out.find("mailbox=DONE"), std::string::npos) << gen.out;
            break;
        case Allowed::Break:
            EXPECT_EQ(gen.status, 1);
            EXPECT_NE(first_line_with(gen.out, "BREAK @ PC="), "") << gen.out;
            EXPECT_EQ(first_line_with(gen.out, "BREAK @ PC="), first_line_with(interp.out, "BREAK @ PC="));
            break;
        case Allowed::NeedsKernel:
        case Allowed::DrawsFrames:
            break;
        }
    }
    EXPECT_EQ(seen, sizeof kPrograms / sizeof kPrograms[0]) << "a program of the table was not built";
}

TEST(PsxtoolRun, RefusesAnExeWithoutGeneratedCode) {
    // The ELF beside an EXE is no EXE the build generated code for.
    const std::string path = guest_program_list(BRV_GUEST_PROGRAM_LIST).at(0);
    const std::string other = path.substr(0, path.size() - 4) + ".elf";
    const ToolRun r = run_tool(std::string(BRV_PSXTOOL) + " run --exe " + other);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("psxtool run: no generated code for " + other +
                                                    " \\(CRC-32 0x[0-9A-F]{8}\\) in this build\n")))
        << r.out;
}

}  // namespace
