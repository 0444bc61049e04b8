// The code generator's BIOS input: a small image with a shell and a kernel
// copied to RAM (tools/recomp_fixture/bios_fixture.h), generated at build
// time and run through the dispatcher, and brevian_recomp's refusals of
// broken images, profiles and seeds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "bios_fixture.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "brevian/core/psx_bios_backend.h"

// Runs a generated BIOS backend against the fixture image it was built from, then runs the
// generator itself on good and broken input. The in-process tests load the image, activate the
// backend, copy shell and kernel into RAM and dispatch routines, reading the results from the
// registers and from a counter of natively run rows. The command-line tests instead write an
// image, profile and seed list to a scratch directory, start the tool, and search its output and
// generated text. Both halves take their input from the same fixture header, so a change to its
// addresses must be carried into the literal addresses here.
extern "C" const PsxBiosBackend fixbios_psx_bios_backend;

namespace {

// Return address given to every called routine. It lies outside both RAM copies, [0x500, 0x600)
// and [0x30000, 0x30100), so reaching it can only mean that the routine has returned.
constexpr uint32_t kStop = 0x80000F00u;

class RecompBios : public ::testing::Test {
protected:
    // The order matters: the image must be loaded before the RAM copies are made from it. A failed
    // activation is fatal, so the test body does not run without a backend.
    void SetUp() override {
        image = biosfix::image();
        bare_metal_machine_init(&cpu);
        memory_init_with_image(image.data(), image.size());
        ASSERT_TRUE(psx_bios_activate(&fixbios_psx_bios_backend));
        // The BIOS's copies, as its start-up code would make them.
        uint8_t* ram = memory_get_ram_ptr();
        // The bytes must equal the ROM's, because a kernel body whose RAM copy differs is not run
        // natively.
        std::memcpy(ram + 0x500, &image[biosfix::kernel_off(0x500)], biosfix::kKernelLen);
        std::memcpy(ram + 0x30000, &image[biosfix::kShellRom - 0xBFC00000u], 0x100);
        cpu.gpr[29] = 0x801FFF00u;
    }
    // Runs a routine as a nested call; the count of rows run natively.
    uint64_t call(uint32_t routine) {
        // The counter is global and keeps growing across calls, so only the difference belongs to
        // this call.
        const uint64_t before = g_dispatch_static_hits;
        cpu.gpr[31] = kStop;
        psx_dispatch_call(&cpu, routine, kStop);
        return g_dispatch_static_hits - before;
    }
    std::vector<uint8_t> image;
    CPUState cpu;
};

// Size and CRC are computed from the image in use, so a backend generated from different bytes
// fails here.
TEST_F(RecompBios, ImageRecordCarriesTheProfilesFacts) {
    const PsxBiosImageInfo* im = fixbios_psx_bios_backend.image;
    EXPECT_EQ(im->kbless_ram_lo, 0x500u);
    EXPECT_EQ(im->kbless_ram_hi, 0x600u);
    EXPECT_EQ(im->kbless_rom_off, 0x1E4D4u);
    EXPECT_EQ(im->shell_entry_phys, 0x30000u);
    EXPECT_EQ(im->image_size, biosfix::kSize);
    EXPECT_EQ(im->image_crc32, crc32_compute(image.data(), image.size()));
    EXPECT_STREQ(im->image_id, "FIXTURE");
    // Kernel rows: one per kernel key, sorted, each with the RAM range of its body.
    ASSERT_GT(fixbios_psx_bios_backend.kernel_body_count, 0u);
    const PsxKernelBody* kb = fixbios_psx_bios_backend.kernel_bodies;
    bool saw_fall_a = false;
    for (uint32_t i = 0; i < fixbios_psx_bios_backend.kernel_body_count; i++) {
        if (i) {
            // Strictly less, so a duplicate key fails as well as a wrong order.
            EXPECT_LT(kb[i - 1].key, kb[i].key);
        }
        // The body range is half-open: a key may equal body_lo but not body_hi.
        EXPECT_GE(kb[i].key, kb[i].body_lo);
        EXPECT_LT(kb[i].key, kb[i].body_hi);
        if (kb[i].key == biosfix::kFallA) {
            saw_fall_a = true;
            EXPECT_EQ(kb[i].body_hi, biosfix::kFallB);  // the next body's entry ends it
        }
    }
    EXPECT_TRUE(saw_fall_a);
}

TEST_F(RecompBios, EveryRegionRunsNatively) {
    struct Case {
        const char* what;
        uint32_t routine, reg, value;
    } const cases[] = {
        {"ROM code", biosfix::kRomEntry, 2, 1},
        {"shell in RAM on ROM keys", biosfix::kShellRun, 2, 9},
        {"kernel vector table entry", biosfix::kVecB, 2, 0x22},
        {"alias of a kernel body", biosfix::kAlias, 2, 0x11},
        {"kernel call and continuation", biosfix::kCall, 3, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Registers keep their values between calls, so a result left by the previous case could
        // otherwise pass for this one.
        cpu.gpr[2] = cpu.gpr[3] = 0;
        // The register value alone proves little, since the fallback interpreter would produce it
        // too; at least one native row must have run.
        EXPECT_GT(call(c.routine), 0u);
        EXPECT_EQ(cpu.gpr[c.reg], c.value);
    }
    // A straight-line kernel body leaves with the next instruction's image
    // address (0xBFC1E4DC), which the dispatcher folds onto the next body.
    cpu.gpr[4] = 0;
    // Two hits at least: the body entered and the one it falls into. One would mean that the
    // second half was not run natively.
    EXPECT_GE(call(biosfix::kFallA), 2u);
    EXPECT_EQ(cpu.gpr[4], 11u);
    cpu.gpr[2] = 40;
    call(biosfix::kLoop);
    EXPECT_EQ(cpu.gpr[2], 0u);
}

TEST_F(RecompBios, AKernelBodyChangedInRamIsNotRunNatively) {
    // The RAM copy no longer equals the ROM: the dispatcher must not run the
    // generated body (the fallback interpreter runs the new code).
    psx_write_word(biosfix::kVecB, 0x24020033u);  // addiu v0, zero, 0x33
    cpu.gpr[2] = 0;
    call(biosfix::kVecB);
    // The unchanged body gives 0x22, so a stale native run would show up as that value.
    EXPECT_EQ(cpu.gpr[2], 0x33u);
}

// ---- the command line ---------------------------------------------------------

std::string slurp(const std::string& path) {
    // A file that can't be opened gives an empty string, so a missing output surfaces as a failed
    // search in the caller.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ASSERT needs a void function and returns only from this one: the caller carries on after a
// failed write, with the failure recorded.
void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(psx_atomic_write_file(path.c_str(), text.data(), text.size())) << path;
}

struct Fixture {
    ScratchDir dir;
    Fixture(const std::vector<uint8_t>& img, const std::string& profile, const std::string& seeds) {
        write(dir / "bios.bin", std::string(img.begin(), img.end()));
        write(dir / "bios.toml", profile);
        write(dir / "bios.seeds", seeds);
        write(dir / ".brevian-project", "");
    }
    // The out directory is not created beforehand, which lets the refusal test take its absence as
    // proof that nothing was written.
    ToolRun run() const { return run_tool(std::string(BRV_RECOMP) + " bios " + (dir / "bios.toml") + " --out " + (dir / "out")); }
};

TEST(RecompBiosCommand, WritesBothUnitsInTheBiosForm) {
    Fixture f(biosfix::image(), biosfix::profile(biosfix::copies()), biosfix::seeds());
    const ToolRun r = f.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("brevian_recomp: fixbios: bodies="), std::string::npos) << r.out;
    // The units the list names, in order: bodies and stubs, the dispatch unit last.
    std::string full;
    std::istringstream units(slurp(f.dir / "out/fixbios_units.txt"));
    std::vector<std::string> names;
    for (std::string n; std::getline(units, n);) names.push_back(n);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.back(), "fixbios_dispatch.c");
    // Leaves out the last name, so text found in the dispatch unit can't satisfy a search meant
    // for the bodies.
    for (size_t k = 0; k + 1 < names.size(); k++) full += slurp(f.dir / ("out/" + names[k]));
    const std::string disp = slurp(f.dir / "out/fixbios_dispatch.c");
    // Matched literally, so a change in the generator's spacing fails too. Image addresses follow
    // from the kernel copy: 0x508 is 8 past 0x500, and 0xBFC1E4D4 + 8 = 0xBFC1E4DC.
    const char* const in_full[] = {
        "void PSXG(func_00000500)(CPUState* cpu) {",
        "cpu->pc = 0xBFC1E4DCu;",                     // fall-through: the image address
        "psx_check_interrupts_inline(cpu, 0x00000508u);",  // ... its interrupt check: the run address
        "psx_gen_leader(cpu, 0x000005ACu, 0x000005ACu);",  // a kernel line start: image address 0xBFC1E580
        "void PSXG(func_00000560_cont_BFC1E540)(CPUState* cpu) {\n    cpu->pc = 0xBFC1E540u;",
        "cpu->gpr[31] = 0x0000056Cu;",                 // link: the run address
        "void PSXG(func_1FC01000)(CPUState* cpu) {",   // the shell on its ROM key
    };
    for (const char* s : in_full) EXPECT_NE(full.find(s), std::string::npos) << s;
    // Only the seed marked restore_escape leaves through the saved register set.
    const size_t esc = full.find("psx_restore_state_escape();");
    // Fatal because the next search starts at esc + 1, which would wrap from npos to 0.
    ASSERT_NE(esc, std::string::npos);
    EXPECT_EQ(full.find("psx_restore_state_escape();", esc + 1), std::string::npos);
    // If the function is missing, find returns npos, the largest value, and the comparison fails
    // as it should.
    EXPECT_GT(esc, full.find("void PSXG(func_00000540)"));
    EXPECT_NE(disp.find("{0x0000F000u, PSXG(func_00000520)},"), std::string::npos);  // the alias row
    // The kernel's ROM start as a physical address (0xBFC1E4D4 without its segment bits), its
    // length and RAM start, then the shell's RAM range and ROM key.
    EXPECT_NE(disp.find("{0x1FC1E4D4u, 0x100u, 0x500u, 0x30000u, 0x30100u, 0x1FC01000u}"), std::string::npos);
    EXPECT_NE(disp.find("{0x00000500u, 0x00000500u, 0x00000508u},"), std::string::npos);
    EXPECT_NE(disp.find("psx_cps_mark_bios_ctor"), std::string::npos);
}

TEST(RecompBiosCommand, RefusesBrokenInputNamingTheFileAndWritesNothing) {
    using biosfix::Copy;
    const std::vector<uint8_t> good = biosfix::image();
    // Takes the list by value, so base stays intact for the other cases. Index 0 is the shell, 1
    // the kernel; the load and run addresses move together.
    auto with = [](std::vector<Copy> cs, size_t i, uint32_t lo, uint32_t hi, uint32_t ram) {
        cs[i].rom_lo = lo;
        cs[i].rom_hi = hi;
        cs[i].ram_lo = cs[i].runtime_base = ram;
        return cs;
    };
    const std::vector<Copy> base = biosfix::copies();
    // 4100 kernel routines of two words each, every one a seed.
    std::vector<uint8_t> many = good;
    std::string many_seeds;
    // 4100 routines of 8 bytes need 0x8020 bytes. A window of 0x8100 holds them and ends at
    // 0x8600, below 64 KiB, so the key limit is what refuses the input.
    std::vector<Copy> many_copies = with(base, 1, biosfix::kKernelRom, biosfix::kKernelRom + 0x8100, 0x500);
    for (uint32_t k = 0; k < 4100; k++) {
        const uint32_t run = 0x500 + 8 * k, off = biosfix::kernel_off(run);
        const uint32_t jr_ra = 0x03E00008u;
        // Stores jr ra in little-endian order, followed by a zero word, a nop, for its delay slot.
        for (int b = 0; b < 4; b++) many[off + b] = (uint8_t)(jr_ra >> (8 * b)), many[off + 4 + b] = 0;
        char line[16];
        std::snprintf(line, sizeof line, "%X\n", run);
        many_seeds += line;
    }
    std::vector<uint8_t> bad_table = good;
    // Byte 2 of a little-endian word holds bits 16 to 23, hence the 0x10 in the third digit pair.
    bad_table[biosfix::kTableRom - 0xBFC00000u + 4 + 2] = 0x10;  // entry 1 = 0x00100530
    // file is the one the error must name, which need not be the one altered: the alias case
    // changes the profile, yet the message names bios.bin. The window cases cross their limits by
    // 0x80: 0xFF80 + 0x100 = 0x10080, and 0xBFC80080 against an image end of 0xBFC80000.
    struct Case {
        const char* what;
        std::vector<uint8_t> img;
        std::string profile, seeds, file, message;
    } const cases[] = {
        {"truncated image", std::vector<uint8_t>(good.begin(), good.begin() + 4096), biosfix::profile(base),
         biosfix::seeds(), "bios.bin", "the image is 4096 bytes; a BIOS image is 524,288 bytes (512 KiB)"},
        {"copies overlapping in the ROM", good,
         biosfix::profile(with(base, 0, biosfix::kKernelRom - 0x40, biosfix::kKernelRom + 0x40, 0x30000)),
         biosfix::seeds(), "bios.toml", "overlaps copy 'shell' in the ROM at 0xBFC1E4D4"},
        {"copy outside the image", good, biosfix::profile(with(base, 0, 0xBFC7FF00u, 0xBFC80100u, 0x30000)),
         biosfix::seeds(), "bios.toml", "address_model.copy 'shell' [0xBFC7FF00, 0xBFC80100) lies outside the image"},
        {"kernel window above 64 KiB", good,
         biosfix::profile(with(base, 1, biosfix::kKernelRom, biosfix::kKernelRom + 0x100, 0xFF80)),
         biosfix::seeds(), "bios.toml", "lies outside the first 64 KiB of RAM"},
        {"kernel window past the ROM", good, biosfix::profile(with(base, 1, 0xBFC7FF80u, 0xBFC80080u, 0x500)),
         biosfix::seeds(), "bios.toml", "runs past the ROM"},
        {"more than 4096 kernel keys", many, biosfix::profile(many_copies), many_seeds, "bios.bin",
         "4100 kernel keys in [0x500, 0x8600): the runtime tracks at most 4096"},
        {"bad seed line", good, biosfix::profile(base), "500\nbfc0000g\n", "bios.seeds", "line 2: bad seed 'bfc0000g'"},
        {"seed outside the code", good, biosfix::profile(base), "80100000\n", "bios.seeds",
         "seed 0x80100000 lies outside the code of bios.bin"},
        {"vector table entry outside the code", bad_table, biosfix::profile(base), biosfix::seeds(), "bios.toml",
         "bios_vectors 0x000000A0: table 0xBFC02000 entry 1 (0x00100530) lies outside the code of bios.bin"},
        {"alias of a key without code", good,
         biosfix::profile(base, "[[recompiler.bios_aliases]]\nram_addr = \"0x2000\"\ntarget_key = \"0x5F0\"\n"),
         biosfix::seeds(), "bios.bin", "alias 0x00002000: target key 0x000005F0 has no generated function"},
        {"a [runtime] table", good, biosfix::profile(base) + "[runtime]\nx = 1\n", biosfix::seeds(), "bios.toml",
         "a BIOS profile has no [runtime] block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so input and output of one case can't reach the next.
        Fixture f(c.img, c.profile, c.seeds);
        const ToolRun r = f.run();
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("brevian_recomp: " + (f.dir / c.file) + ": "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(access((f.dir / "out").c_str(), F_OK), 0) << r.out;
    }
}

}  // namespace
