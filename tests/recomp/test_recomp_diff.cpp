// Every guest program run three ways from its entry to the first arrival at
// its halt loop: through the interpreter, through the code generated for it
// (product register masks) and through the same code compiled with the
// interpreter's read masks. The generated runs must leave the interpreter's
// registers, mailbox and RAM; the read-mask run also its cycle count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "guest_program_list.h"
#include "brevian_gen_programs.h"
#include "brv_mailbox.h"
#include "brevian/core/cpu_state.h"
#include "ps1_exe_parser.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_store_watch.h"

namespace {

// The address of brv_halt, from the seeds the packer wrote beside the EXE.
uint32_t halt_pc_of(const std::string& exe_path) {
    std::ifstream in(exe_path.substr(0, exe_path.size() - 4) + ".seeds");
    for (std::string line; std::getline(in, line);)
        if (line.find("# brv_halt") != std::string::npos) return (uint32_t)std::stoul(line, nullptr, 16);
    return 0;
}

struct Result {
    BareMetalEnd end = BareMetalEnd::Failed;
    uint64_t cycles = 0;
    uint32_t gpr[32] = {}, hi = 0, lo = 0, sr = 0, cause = 0, epc = 0;
    BrvMailbox mb{};
    std::string ram_sha, scratch_sha;
};

std::string sha(const uint8_t* p, size_t n) { return psx_sha256_hex_string(p, n); }

Result run(const Brevian::PS1Executable& exe, const PsxBiosBackend* backend, uint32_t halt) {
    Result r;
    CPUState cpu;
    std::string err;
    r.end = bare_metal_run_exe(&cpu, exe, backend, halt, 400000000ull, &r.cycles, err);
    std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
    r.hi = cpu.hi;
    r.lo = cpu.lo;
    r.sr = cpu.cop0[PSX_COP0_SR];
    r.cause = cpu.cop0[PSX_COP0_CAUSE];
    r.epc = cpu.cop0[PSX_COP0_EPC];
    const uint8_t* ram = memory_get_ram_ptr();
    std::memcpy(&r.mb, brv_mailbox_in_ram(ram), sizeof r.mb);
    r.ram_sha = sha(ram, PSX_RAM_SIZE);
    r.scratch_sha = sha(memory_get_scratchpad_ptr(), 1024);
    return r;
}

// Differences allowed between the interpreter and generated code:
// - load_delay: the interpreter models the load delay slot only for BIOS and
//   low-RAM code, so its delay-slot checks fail at 0x80010000, while
//   compiled code passes every check (load-delay model of the generated form);
// - cop0: RFE in generated code clears SR bits 4-5 (0x3C becomes 0x0F) where
//   the interpreter keeps them, so the program's two RFE checks read 0x0D and
//   0x04 instead of 0x3D and 0x14, and the failure fields follow;
// - break: both stop with the same BREAK report.
// Programs that need a disc or the controller port's pad and card run in
// their device's own tests (this harness attaches neither).
enum class Allowed { None, LoadDelay, Cop0, Break, NeedsDevices };
struct ProgramCase {
    const char* name;
    Allowed allowed;
};
const ProgramCase kPrograms[] = {
    {"smoke", Allowed::None},      {"alu", Allowed::None},         {"loadstore", Allowed::None},
    {"branch", Allowed::None},      {"muldiv", Allowed::None},      {"cop0", Allowed::Cop0},
    {"discovery", Allowed::None},  // finds its functions through data (the seeds name only its entry)
    {"reserved", Allowed::None},  // reserved words and COP1 raise their exceptions, in and out of delay slots
    {"break", Allowed::Break},     {"load_delay", Allowed::LoadDelay}, {"load_delay_low", Allowed::None},
    {"bench_loop", Allowed::None}, {"gpu_frames", Allowed::None},  {"switch", Allowed::None},
    {"dma_ot", Allowed::None},     {"gte", Allowed::None},         {"mdec_decode", Allowed::None},
    {"mdec_depths", Allowed::None},
    {"ws_hud_scene", Allowed::None}, {"gpu_irq", Allowed::None},
    {"gpu_console_raster", Allowed::NeedsDevices},  // passes under the console raster rules only
    {"cd_commands", Allowed::NeedsDevices}, {"sio_pad_card", Allowed::NeedsDevices},
    {"spu_tone", Allowed::NeedsDevices}, {"cd_audio", Allowed::NeedsDevices},
    {"bios_kernel", Allowed::NeedsDevices}, {"bios_empty_slot", Allowed::NeedsDevices},
    {"bios_empty_rom", Allowed::NeedsDevices}, {"bios_tty", Allowed::NeedsDevices},
    {"bios_services", Allowed::NeedsDevices},  // need the booted kernel
    {"bios_sdk_start", Allowed::NeedsDevices}, {"bios_pad_bare", Allowed::NeedsDevices},
    {"bios_slots", Allowed::NeedsDevices}, {"bios_dummy_slot", Allowed::NeedsDevices},
    {"bios_sdk_patches", Allowed::NeedsDevices},
    {"bios_rom_id", Allowed::NeedsDevices}, {"bios_pad_lib", Allowed::NeedsDevices},
    {"bios_irq_chains", Allowed::NeedsDevices},
    {"bios_rcnt_events", Allowed::NeedsDevices}, {"bios_card_start", Allowed::NeedsDevices},
    {"bios_lib", Allowed::None},
    // A scene drawn after every vertical blank, without end (the widescreen cull test).
    {"ws_cull", Allowed::NeedsDevices},
    {"ws_gen_scene", Allowed::NeedsDevices},  // the same, generated through its title profile
    {"diag_loop", Allowed::NeedsDevices},  // loops for ever (the debug server's test)
    {"pad_echo", Allowed::NeedsDevices},  // reads its pad every vertical blank, without end
    {"vblank_poll", Allowed::NeedsDevices},  // one round per vertical blank, without end (the debug counters' test)
    {"selfcheck_demo", Allowed::NeedsDevices},  // one frame per vertical blank, without end
    {"overlay_calls", Allowed::None},  // calls code it wrote into RAM (the overlay loader's test)
    {"overlay_rewrite", Allowed::None},  // calls code it wrote into RAM beside a table it writes (the same)
    {"ovl_bench", Allowed::None},  // 100 functions at 0x80100000 (the live-compile benchmark)
    {"ra_trip", Allowed::None},  // sets ra to 1 twice (the return-address tripwire test)
    {"irq_edge", Allowed::None},  // interrupts taken wherever they land between blocks
    {"store_paths", Allowed::None},  // stores of every width and segment, under cache isolation, to code
    {"load_timing", Allowed::None},  // load timing patterns in loops, entered cold and warm
    {"known_exits", Allowed::None},  // interrupts, exceptions and loads off RAM inside short loops
    {"host_demo", Allowed::NeedsDevices},  // booted by the BIOS from its disc
    {"learn_demo", Allowed::NeedsDevices},  // booted by the BIOS from its disc
    {"host_heavy", Allowed::NeedsDevices},  // the heavier benchmark disc, likewise
    {"host_load", Allowed::NeedsDevices},  // the 3D load disc: reads its disc, frames without end
    // The host's run-end programs, booted from their discs (host_e2e.sh guest_end).
    {"host_end_quit", Allowed::NeedsDevices}, {"host_wild_insn", Allowed::NeedsDevices}, {"host_wild_jump", Allowed::NeedsDevices},
    // The translation demo, booted from its disc (xlate_e2e.py).
    {"xlate_demo", Allowed::NeedsDevices},
    // The mod demo, booted from its disc (mods_e2e.py).
    {"mod_demo", Allowed::NeedsDevices},
    {"overlay_demo", Allowed::NeedsDevices},  // loads its overlays from its disc
    // The CD tests' programs, booted by the BIOS from their discs.
    {"cd_iso_files", Allowed::NeedsDevices}, {"cd_irq_read", Allowed::NeedsDevices},
    {"cd_lib_start", Allowed::NeedsDevices},
};

std::string regs_text(const Result& r) {
    std::ostringstream o;
    o << std::hex;
    for (int i = 0; i < 32; i++) o << "r" << std::dec << i << std::hex << "=" << r.gpr[i] << " ";
    o << "hi=" << r.hi << " lo=" << r.lo << " sr=" << r.sr << " cause=" << r.cause << " epc=" << r.epc;
    return o.str();
}

void expect_same_machine(const Result& want, const Result& got, const char* form) {
    SCOPED_TRACE(form);
    EXPECT_EQ(regs_text(want), regs_text(got));
    EXPECT_EQ(0, std::memcmp(&want.mb, &got.mb, sizeof want.mb)) << "mailbox differs";
    EXPECT_EQ(want.ram_sha, got.ram_sha);
    EXPECT_EQ(want.scratch_sha, got.scratch_sha);
}

// cop0: the mailbox may differ only in the listed RFE results and in the
// failure fields that follow from them.
void expect_cop0_difference(const Result& interp, const Result& gen) {
    EXPECT_TRUE(brv_mailbox_passed(&interp.mb));
    EXPECT_TRUE(brv_mailbox_done(&gen.mb));
    EXPECT_EQ(gen.mb.failures, 2u);
    unsigned rfe = 0;
    ASSERT_EQ(interp.mb.result_count, gen.mb.result_count);
    for (uint32_t i = 0; i < interp.mb.result_count && i < BRV_MB_MAX_RESULTS; i++) {
        const uint32_t a = interp.mb.results[i], b = gen.mb.results[i];
        if (a == b) continue;
        EXPECT_TRUE((a == 0x3D && b == 0x0D) || (a == 0x14 && b == 0x04))
            << "result " << i << ": interpreter 0x" << std::hex << a << ", generated 0x" << b;
        rfe++;
    }
    EXPECT_EQ(rfe, 2u);
    EXPECT_EQ(interp.mb.checks, gen.mb.checks);
}

TEST(RecompDiff, EveryProgramMatchesTheInterpreter) {
    const std::vector<std::string> programs = guest_program_list(BRV_GUEST_PROGRAM_LIST);
    ASSERT_FALSE(programs.empty());
    size_t seen = 0;
    for (const std::string& path : programs) {
        SCOPED_TRACE(path);
        const std::string name = guest_program_name(path);
        const ProgramCase* pc = nullptr;
        for (const ProgramCase& c : kPrograms)
            if (name == c.name) pc = &c;
        ASSERT_NE(pc, nullptr) << "a new guest program: list it here with the differences it may show";
        seen++;
        if (pc->allowed == Allowed::NeedsDevices) continue;
        const BrevianGenProgram* gen = brevian_gen_find(name.c_str());
        ASSERT_NE(gen, nullptr) << "no generated code for " << name;
        std::string err;
        auto exe = Brevian::PS1ExeParser::parse_file(path, err);
        ASSERT_TRUE(exe) << err;
        EXPECT_EQ(gen->product->image->image_crc32, brevian_gen_find_by_crc32(gen->product->image->image_crc32)
                                                        ->product->image->image_crc32);
        const uint32_t halt = halt_pc_of(path);
        ASSERT_NE(halt, 0u) << "no brv_halt in the seeds";

        if (pc->allowed == Allowed::Break) {
            const char* report = "BREAK @ PC=0x800[1-9A-F][0-9A-F]{4}, code=0x12345";
            EXPECT_EXIT(run(*exe, bare_metal_backend(), halt), ::testing::ExitedWithCode(1), report);
            EXPECT_EXIT(run(*exe, gen->product, halt), ::testing::ExitedWithCode(1), report);
            EXPECT_EXIT(run(*exe, gen->read_masks, halt), ::testing::ExitedWithCode(1), report);
            continue;
        }
        const Result interp = run(*exe, bare_metal_backend(), halt);
        const Result product = run(*exe, gen->product, halt);
        const Result rm = run(*exe, gen->read_masks, halt);
        ASSERT_EQ(interp.end, BareMetalEnd::Halted);
        ASSERT_EQ(product.end, BareMetalEnd::Halted);
        ASSERT_EQ(rm.end, BareMetalEnd::Halted);
        if (pc->allowed != Allowed::Cop0) {
            EXPECT_TRUE(brv_mailbox_passed(&product.mb))
            << std::hex << "failures=" << product.mb.failures << " first failed id=0x" << product.mb.fail_id
            << " got=0x" << product.mb.fail_got << " want=0x" << product.mb.fail_want;
        }
        switch (pc->allowed) {
        case Allowed::None:
            expect_same_machine(interp, product, "product masks");
            expect_same_machine(interp, rm, "read masks");
            EXPECT_EQ(interp.cycles, rm.cycles) << "read-mask cycles";
            break;
        case Allowed::LoadDelay:
            EXPECT_TRUE(brv_mailbox_done(&interp.mb));
            EXPECT_GT(interp.mb.failures, 0u);
            expect_same_machine(product, rm, "read masks against product");
            break;
        case Allowed::Cop0:
            expect_cop0_difference(interp, product);
            expect_cop0_difference(interp, rm);
            break;
        case Allowed::Break:
        case Allowed::NeedsDevices:
            break;
        }
    }
    EXPECT_EQ(seen, sizeof kPrograms / sizeof kPrograms[0]) << "a program of the table was not built";
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Programs whose code the generator must find through data (pointer tables,
// jump tables, a hook in data): run generated, the interpreter runs under 1%
// of the instructions the interpreter-only run takes.
TEST(RecompDiff, CodeNamedOnlyByDataRunsGenerated) {
    size_t seen = 0;
    for (const std::string& path : guest_program_list(BRV_GUEST_PROGRAM_LIST)) {
        const std::string name = guest_program_name(path);
        if (name != "discovery" && name != "gte" && name != "switch") continue;
        SCOPED_TRACE(name);
        seen++;
        std::string err;
        auto exe = Brevian::PS1ExeParser::parse_file(path, err);
        ASSERT_TRUE(exe) << err;
        const BrevianGenProgram* gen = brevian_gen_find(name.c_str());
        ASSERT_NE(gen, nullptr);
        const uint32_t halt = halt_pc_of(path);
        uint64_t n0 = g_dirty_ram_insns_run;
        const Result interp = run(*exe, bare_metal_backend(), halt);
        const uint64_t total = g_dirty_ram_insns_run - n0;
        n0 = g_dirty_ram_insns_run;
        const Result product = run(*exe, gen->product, halt);
        const uint64_t interpreted = g_dirty_ram_insns_run - n0;
        ASSERT_EQ(product.end, BareMetalEnd::Halted);
        EXPECT_TRUE(brv_mailbox_passed(&product.mb));
        EXPECT_GT(total, 1000u);
        EXPECT_LT(interpreted * 100, total) << interpreted << " of " << total << " instructions interpreted";
    }
    EXPECT_EQ(seen, 3u);
}

// discovery, generated in strict mode from seeds that name only its entry:
// the report records each place left to the runtime (the trap word, the call
// that does not come back, the branch into data, the table without a bound
// check) and nothing of the data after its unconditional branch, and the
// routines only data names have bodies while the words that merely look like
// calls (into zero padding, through a RAM mirror) name none.
TEST(RecompDiff, DiscoveryReportsWhatItLeavesToTheRuntime) {
    std::string path;
    for (const std::string& p : guest_program_list(BRV_GUEST_PROGRAM_LIST))
        if (guest_program_name(p) == "discovery") path = p;
    ASSERT_FALSE(path.empty());
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(path, err);
    ASSERT_TRUE(exe) << err;
    const Result interp = run(*exe, bare_metal_backend(), halt_pc_of(path));
    ASSERT_TRUE(brv_mailbox_passed(&interp.mb));
    // The last results: the places, then the hook and the four drawing routines.
    ASSERT_GE(interp.mb.result_count, 13u);
    const uint32_t* a = &interp.mb.results[interp.mb.result_count - 13];
    const uint32_t mid = a[0], str = a[1], trap = a[2], after_die = a[3], data_word = a[4], masked_jr = a[5],
                   zeros = a[6], almost = a[7];
    const std::string report = read_text(std::string(BRV_GENERATED_DIR) + "/discovery_report.txt");
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.find("places left to the runtime: 4\n"), std::string::npos) << report;
    const struct {
        uint32_t at;
        const char* why;
    } kRecords[] = {
        {trap, ": 0x00001770 is not an R3000A instruction (reached from "},
        {after_die, ": the call at "},
        {data_word, ": the branch at "},
        {masked_jr, ": a jump through a table whose bounds are not proved"},
    };
    for (const auto& r : kRecords) {
        const std::string line = "  " + hex8(r.at) + r.why;
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
        EXPECT_NE(report.find("the runtime interprets"), std::string::npos);
    }
    EXPECT_NE(report.find(hex8(after_die) + ": the call at " + hex8(after_die - 8) + " does not come back here"),
              std::string::npos);
    EXPECT_NE(report.find(hex8(data_word) + ": the branch at " + hex8(data_word - 16) + " goes into data (0xDF9F0000"),
              std::string::npos);
    EXPECT_EQ(report.find(hex8(str)), std::string::npos) << "the data after the unconditional branch is no place";
    // Every unit the list names but the dispatch unit (the last).
    std::string full;
    {
        std::istringstream units(read_text(std::string(BRV_GENERATED_DIR) + "/discovery_units.txt"));
        std::vector<std::string> names;
        for (std::string n; std::getline(units, n);) names.push_back(n);
        ASSERT_GE(names.size(), 2u);
        for (size_t k = 0; k + 1 < names.size(); k++) full += read_text(std::string(BRV_GENERATED_DIR) + "/" + names[k]);
    }
    auto body = [&](uint32_t addr) {
        return full.find("void PSXG(func_" + hex8(addr & 0x1FFFFFu).substr(2) + ")(CPUState* cpu) {") != std::string::npos;
    };
    for (int k = 8; k < 13; k++) EXPECT_TRUE(body(a[k])) << "no body for " << hex8(a[k]);
    for (uint32_t not_entry : {mid, zeros, almost}) EXPECT_FALSE(body(not_entry)) << hex8(not_entry);
}

// What the store observers see of store_paths' stores, compiled against
// interpreted: a stand-in write tracer keeps the fingerprint on every store
// to RAM (its plain work) and records the stores it looks at (a gated page,
// its bit set); a stand-in parity trace records the writers it notes while
// its bit is set. Compiled code stores to plain RAM without the bus only
// while neither needs more than the fingerprint.
struct SeenStore {
    uint32_t off, old_val, new_val, width, pc;
    bool operator==(const SeenStore&) const = default;
};
std::vector<SeenStore> s_traced, s_noted;

void tracer_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width) {
    constexpr uint64_t kPrime = PSX_FNV64_PRIME;
    if (phys > 0x1FFFFFu) return;  // the scratchpad's stores have their own fingerprint
    g_fp_wr_hash = (((g_fp_wr_hash ^ phys) * kPrime) ^ new_val) * kPrime;
    g_fp_pc_hash = (g_fp_pc_hash ^ g_debug_last_store_pc) * kPrime;
    g_fp_write_count++;
    const uint32_t page = (phys & 0x1FFFFFu) >> 12;
    if ((g_psx_store_watch & PSX_STORE_WATCH_TRACE) || ((g_psx_store_gate[page >> 5] >> (page & 31)) & 1u))
        s_traced.push_back({phys, old_val, new_val, width, g_debug_last_store_pc});
}

void parity_note(uint32_t addr, uint32_t width, uint32_t pc) {
    if (g_psx_store_watch & PSX_STORE_WATCH_PARITY) s_noted.push_back({addr, 0, 0, width, pc});
}

// Another write check than the fingerprint's: every store reaches it.
void other_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width) {
    s_traced.push_back({phys, old_val, new_val, width, g_debug_last_store_pc});
}

TEST(RecompDiff, StoreObserversSeeWhatTheInterpretersStoresShow) {
    std::string path;
    for (const std::string& p : guest_program_list(BRV_GUEST_PROGRAM_LIST))
        if (guest_program_name(p) == "store_paths") path = p;
    ASSERT_FALSE(path.empty());
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(path, err);
    ASSERT_TRUE(exe) << err;
    const BrevianGenProgram* gen = brevian_gen_find("store_paths");
    ASSERT_NE(gen, nullptr);
    const uint32_t halt = halt_pc_of(path);
    ASSERT_NE(halt, 0u);

    const auto saved_check = g_core_diag.write_check;
    const auto saved_parity = g_core_diag.parity_note_write;
    const auto saved_hook = g_psx_store_fp_hook;
    g_core_diag.parity_note_write = parity_note;
    constexpr uint32_t kDataPage = 0x110000u >> 12, kLowPage = 0xF000u >> 12;
    struct Case {
        const char* what;
        uint32_t watch;
        std::vector<uint32_t> gated;
        bool other_check;  // a write check that is not the fingerprint's hook
    } cases[] = {
        {"nothing armed", 0, {}, false},
        {"the data page gated", 0, {kDataPage}, false},
        {"the low page gated", 0, {kLowPage}, false},
        {"the tracer recording", PSX_STORE_WATCH_TRACE, {}, false},
        {"the parity trace armed", PSX_STORE_WATCH_PARITY, {}, false},
        {"another write check", 0, {}, true},
    };
    struct Seen {
        uint64_t wr, pc, n, stores, code_gen;
        std::vector<SeenStore> traced, noted;
        Result r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_core_diag.write_check = c.other_check ? other_write_check : tracer_write_check;
        g_psx_store_fp_hook = tracer_write_check;
        psx_store_path_sync();
        const auto observe = [&](const PsxBiosBackend* backend) {
            g_psx_store_watch = c.watch;
            psx_store_path_sync();
            std::memset(g_psx_store_gate, 0, sizeof g_psx_store_gate);
            for (uint32_t p : c.gated) g_psx_store_gate[p >> 5] |= 1u << (p & 31);
            psx_store_noted_sync();
            g_fp_wr_hash = g_fp_pc_hash = PSX_FNV64_BASIS;
            g_fp_write_count = 0;
            s_traced.clear();
            s_noted.clear();
            const uint64_t s0 = g_guest_store_count, g0 = g_dirty_ram_code_gen;
            Result r = run(*exe, backend, halt);
            return Seen{g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_guest_store_count - s0,
                        g_dirty_ram_code_gen - g0, s_traced, s_noted, r};
        };
        const Seen interp = observe(bare_metal_backend());
        ASSERT_EQ(interp.r.end, BareMetalEnd::Halted);
        EXPECT_TRUE(brv_mailbox_passed(&interp.r.mb));
        // What each case must show at all, so that the comparison means something.
        if (c.other_check) {
            EXPECT_GT(interp.traced.size(), 400u);
        } else {
            EXPECT_GT(interp.n, 400u);
            if (c.watch == PSX_STORE_WATCH_TRACE) {
                EXPECT_EQ(interp.traced.size(), interp.n);
            }
            if (c.watch == PSX_STORE_WATCH_PARITY) {
                EXPECT_EQ(interp.noted.size(), interp.n);
            }
            if (!c.gated.empty()) {
                EXPECT_GT(interp.traced.size(), 16u);
            }
            if (c.watch == 0 && c.gated.empty()) {
                EXPECT_TRUE(interp.traced.empty());
            }
        }
        for (const PsxBiosBackend* backend : {gen->product, gen->read_masks}) {
            SCOPED_TRACE(backend == gen->product ? "product masks" : "read masks");
            const Seen got = observe(backend);
            ASSERT_EQ(got.r.end, BareMetalEnd::Halted);
            expect_same_machine(interp.r, got.r, "generated");
            EXPECT_EQ(got.wr, interp.wr);
            EXPECT_EQ(got.pc, interp.pc);
            EXPECT_EQ(got.n, interp.n);
            EXPECT_EQ(got.stores, interp.stores);
            EXPECT_EQ(got.code_gen, interp.code_gen);
            EXPECT_EQ(got.traced.size(), interp.traced.size());
            EXPECT_TRUE(got.traced == interp.traced);
            EXPECT_EQ(got.noted.size(), interp.noted.size());
            EXPECT_TRUE(got.noted == interp.noted);
        }
    }
    g_psx_store_watch = 0;
    std::memset(g_psx_store_gate, 0, sizeof g_psx_store_gate);
    psx_store_noted_sync();
    g_core_diag.write_check = saved_check;
    g_core_diag.parity_note_write = saved_parity;
    g_psx_store_fp_hook = saved_hook;
    psx_store_path_sync();
}

}  // namespace
