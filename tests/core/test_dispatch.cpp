// Dispatch keys, the vector trampoline, nested calls and backends.
#include <gtest/gtest.h>

#include <string>

#include <cstring>
#include <vector>

#include "guest_backend.h"
#include "machine_fixture.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_game_codegen.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_bios_backend.h"

namespace {
class Dispatch : public Machine {
protected:
    void SetUp() override {
        set_env("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");  // addresses without bodies end the dispatch
        Machine::SetUp();
        ASSERT_EQ(psx_bios_activate(&TestBIOS_psx_bios_backend), 1);
        cpu.gpr[29] = 0x801FFF00;
    }
};
const PsxDispatchLayout kLayout = PSX_DISPATCH_LAYOUT_OPENBIOS;
}  // namespace

TEST(DispatchKey, FoldsMirrorsKernelAndShell) {
    struct Case {
        uint32_t addr, key;
    } cases[] = {
        {0xBFC1E4D4, 0x500},        {0xBFC1E4D4 + 0x1234, 0x500 + 0x1234}, {0x9FC1E4D4 + 0x469F, 0x4B9F},
        {0xBFC1E4D4 + 0x46A0, 0x1FC22B74},  // past the kernel's source bytes
        {0x80030000, 0x1FC0A500},   {0x00043D43, 0x1FC1E243},             {0x80043D44, 0x43D44},
        {0x80010000, 0x10000},      {0xA0610000, 0x10000},                  // RAM mirrors
        {0xBFC00000, 0x1FC00000},   {0x1F800010, 0x1F800010},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_dispatch_normalize(&kLayout, c.addr), c.key) << std::hex << c.addr;
}

TEST_F(Dispatch, NoActiveBackendDoesNothing) {
    psx_bios_active = nullptr;
    cpu.pc = 0x1234;
    psx_dispatch(&cpu, 0x80010100);
    psx_dispatch_call(&cpu, 0x80010100, 0x80010300);
    EXPECT_EQ(ram_r(GB_CALLEE_MARK), 0u);
    EXPECT_EQ(cpu.pc, 0x1234u);
}

TEST_F(Dispatch, ActivationRefusesMissingBackends) {
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    PsxBiosBackend no_image = TestBIOS_psx_bios_backend;
    no_image.image = nullptr;
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_active, &TestBIOS_psx_bios_backend);
    EXPECT_STREQ(psx_bios_image.image_id, "TESTBIOS");
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find("NOSUCH"), nullptr);
}

TEST_F(Dispatch, ShellRunsFromRamOnRomKeys) {
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0x80030000);
    EXPECT_EQ(ram_r(GB_SHELL_MARK), 5u);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Dispatch, VectorTrampolines) {
    // LUI t0, 0x8001 / ADDIU t0, t0, 0x0200 / JR t0 / NOP
    const uint32_t tramp[4] = {0x3C088001, 0x25080200, 0x01000008, 0};
    struct Case {
        uint32_t vector;
        bool recognised;
    } cases[] = {{0x000000A0, true}, {0x800000B0, true}, {0xA00000C0, true}, {0x000000D0, false}};
    for (const Case& c : cases) {
        reset();
        SetUp();
        for (int i = 0; i < 4; i++) ram_w((c.vector & 0xFF) + 4 * i, tramp[i]);
        cpu.gpr[31] = 0;
        cpu.gpr[8] = 0;
        psx_dispatch(&cpu, c.vector);
        // 0xD0 is looked up like any address; the dispatch miss follows the
        // same words as a stub, which does not set t0.
        EXPECT_EQ(ram_r(GB_VECTOR_MARK), 9u) << std::hex << c.vector;
        EXPECT_EQ(cpu.gpr[8], c.recognised ? 0x80010200u : 0u) << std::hex << c.vector;
    }
    // A vector whose words are not the trampoline is looked up like any other
    // address (no body here, no stub to follow).
    reset();
    SetUp();
    ram_w(0xA0, 0x3C088001);
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0xA0);
    EXPECT_EQ(ram_r(GB_VECTOR_MARK), 0u);
}

TEST_F(Dispatch, TrampolineChargesFourInstructionsAndAFetch) {
    const uint32_t tramp[4] = {0x3C088001, 0x25080380, 0x01000008, 0};  // to the "JR t2" body
    for (int i = 0; i < 4; i++) ram_w(0xB0 + 4 * i, tramp[i]);
    cpu.gpr[10] = 0;
    psx_icache_reset();
    const uint64_t before = psx_get_cycle_count();
    psx_dispatch(&cpu, 0x800000B0);
    const uint64_t spent = psx_get_cycle_count() - before;
    // trampoline: miss at word 0 (7) + 4 steps; body: miss at word 0 (7) + 2 steps
    EXPECT_EQ(spent, 7u + 4u + 7u + 2u);
}

TEST_F(Dispatch, NestedCallReturnsAtTheStopAddress) {
    cpu.gpr[31] = 0x80010300;  // the call's return address
    psx_dispatch_call(&cpu, 0x80010100, 0x80010300);
    EXPECT_EQ(ram_r(GB_CALLEE_MARK), 7u);
    EXPECT_EQ(ram_r(GB_STOP_COUNT), 0u);  // the stop address itself is not run
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, StopReachedByADeeperFrameKeepsRunning) {
    cpu.gpr[31] = 0x80010300;
    psx_dispatch_call(&cpu, 0x80010280, 0x80010300);  // sp - 16, then J stop
    EXPECT_EQ(ram_r(GB_STOP_COUNT), 1u);              // ran once, at the deeper frame
    EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Dispatch, ReturnWithPcZeroEndsOrBails) {
    struct Case {
        const char* what;
        uint32_t ra;
        uint64_t bails;
    } cases[] = {{"ra is the stop address", 0x80010300, 0}, {"ra elsewhere", 0x80010400, 1}};
    for (const Case& c : cases) {
        reset();
        SetUp();
        const uint64_t first = g_psx_bail_first, flat = g_psx_bail_flattened;
        cpu.gpr[10] = 0;  // JR t2 leaves with pc 0
        cpu.gpr[31] = c.ra;
        psx_dispatch_call(&cpu, 0x80010380, 0x80010300);
        EXPECT_EQ(g_psx_bail_first - first, c.bails) << c.what;
        EXPECT_EQ(g_psx_bail_flattened - flat, c.bails) << c.what;  // outermost: continues at ra
        EXPECT_EQ(g_psx_call_bail, 0) << c.what;
        EXPECT_EQ(cpu.pc, 0u) << c.what;
        EXPECT_EQ(g_psx_dispatch_depth, 0) << c.what;
    }
}

namespace {
int s_title_runs;
void title_body(CPUState* cpu) {
    s_title_runs++;
    cpu->pc = cpu->gpr[31];
}
// The title's code: one body, on a key the test backend also has.
const DispatchEntry kTitleRows[] = {{0x00010100u, title_body}};
const PsxDispatchTable kTitle = {kTitleRows, 1, {}};
}  // namespace

TEST_F(Dispatch, TitleCodeRunsInItsTextWhileTheGuardPasses) {
    struct Title {
        ~Title() { psx_dispatch_set_title(nullptr, 0, 0); }
    } clear;
    // Until the executable's text is known, the guard never passes.
    psx_dispatch_set_title(&kTitle, 0x80010000u, 0x80011000u);
    if (!dirty_ram_text_image_registered()) {
        EXPECT_EQ(psx_game_text_native_ok(0x80010100u), 0);
        s_title_runs = 0;
        cpu.gpr[31] = 0;
        psx_dispatch(&cpu, 0x80010100u);
        EXPECT_EQ(s_title_runs, 0);
        EXPECT_EQ(ram_r(GB_CALLEE_MARK), 7u) << "the backend's body";
        ram_w(GB_CALLEE_MARK, 0);
    }
    std::vector<uint8_t> text(0x1000);
    std::memcpy(text.data(), memory_get_ram_ptr() + 0x10000, text.size());
    dirty_ram_register_text_image(0x10000, text.data(), (uint32_t)text.size());

    struct Case {
        const char* what;
        uint32_t addr;
        int title_runs;
        uint32_t mark_off, mark;
    } cases[] = {
        {"a title key", 0x80010100u, 1, GB_CALLEE_MARK, 0},
        {"the same key through a mirror", 0xA0010100u, 1, GB_CALLEE_MARK, 0},
        {"a key the title lacks", 0x80010200u, 0, GB_VECTOR_MARK, 9},
    };
    for (const Case& c : cases) {
        s_title_runs = 0;
        ram_w(c.mark_off, 0);
        cpu.gpr[31] = 0;
        psx_dispatch(&cpu, c.addr);
        EXPECT_EQ(s_title_runs, c.title_runs) << c.what;
        EXPECT_EQ(ram_r(c.mark_off), c.mark) << c.what;
    }
    struct InText {
        uint32_t addr;
        int in;
    } ranges[] = {{0x80010000u, 1}, {0x80010FFCu, 1}, {0x00010800u, 1}, {0x80011000u, 0}, {0x8000FFFCu, 0}};
    for (const InText& r : ranges) EXPECT_EQ(psx_game_address_in_text(r.addr), r.in) << std::hex << r.addr;

    // Code written over the text: the guard fails and the backend's body runs.
    psx_write_word(0x80010100u, 0x24020001u);
    s_title_runs = 0;
    ram_w(GB_CALLEE_MARK, 0);
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0x80010100u);
    EXPECT_EQ(s_title_runs, 0);
    EXPECT_EQ(ram_r(GB_CALLEE_MARK), 7u);
    EXPECT_EQ(psx_game_text_native_ok(0x80010100u), 0);

    // Without a title nothing is in its text.
    psx_dispatch_set_title(nullptr, 0, 0);
    EXPECT_EQ(psx_dispatch_title(), nullptr);
    EXPECT_EQ(psx_game_address_in_text(0x80010100u), 0);
    psx_dispatch_set_title(&kTitle, 0x80011000u, 0x80011000u);
    EXPECT_EQ(psx_dispatch_title(), nullptr) << "an empty range";
}

TEST_F(Dispatch, SteppingInterpreterInterfaceDoesNothing) {
    EXPECT_EQ(interp_step(&cpu, 10), 0);
    EXPECT_EQ(interp_break_add(0x80010000), -1);
    EXPECT_EQ(interp_trace_get(0), nullptr);
    EXPECT_EQ(psx_game_address_in_text(0x80010000), 0);
}

// The live compiler registers its provider; without one (this program links
// no overlay library) there is none, and choosing a back end does nothing.
struct FakeProvider {
    static inline std::string inits;
    static void init(const char* configured, int gcc) {
        inits += std::string(configured ? configured : "(none)") + " " + std::to_string(gcc) + ";";
    }
};

TEST(CodeProvider, IsTheRegisteredOneAndItChoosesTheBackEnd) {
    EXPECT_EQ(code_provider_active(), nullptr);
    code_provider_init("gcc", 1);
    static const CodeProvider kFake = {"fake", nullptr, nullptr, nullptr, nullptr, FakeProvider::init};
    code_provider_register(&kFake);
    EXPECT_EQ(code_provider_active(), &kFake);
    code_provider_init("tcc", 0);
    code_provider_init(nullptr, 1);
    EXPECT_EQ(FakeProvider::inits, "tcc 0;(none) 1;");
    code_provider_register(nullptr);
    EXPECT_EQ(code_provider_active(), nullptr);
    code_provider_init("gcc", 1);
    EXPECT_EQ(FakeProvider::inits, "tcc 0;(none) 1;");
}

TEST(GameCodegen, MarkerFollowsTheSerial) {
    EXPECT_EQ(psx_game_codegen_set_serial(""), 0);
    ASSERT_EQ(psx_game_codegen_set_serial("abcd-123.45"), 1);
    EXPECT_STREQ(psx_game_codegen_config()->gen_marker_relpath, "generated/ABCD_123_45_dispatch.c");
    EXPECT_STREQ(psx_game_codegen_config()->exe_basename, "MarrowLute_Recompiled");
}
