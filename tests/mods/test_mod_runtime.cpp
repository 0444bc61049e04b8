// The mod runtime on the core's RAM: the entry step and the restore check,
// the sector hook, the commit against a disc, derived-disc helpers, the
// plugin interface with the built-in plugins, and the launcher's provider.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_memory.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/mods/mod_plugins.h"
#include "brevian/mods/mod_runtime.h"
#include "mod_disc_image.h"
#include "mod_runtime_state.h"
#include "mods_fixture.h"
#include "mods_tree.h"
#include "time_scale.h"

using namespace BrevianV4;
using namespace modtest;

// The host setters the built-in plugins call, recorded.
struct SetterCall {
    std::string name;
    // Numeric arguments in the order the setter received them. A setter with one number leaves b
    // at 0, and text is filled for the path setter alone, so a comparison also catches an argument
    // that landed in the wrong slot.
    uint32_t a = 0, b = 0;
    std::string text;
    bool operator==(const SetterCall& o) const { return name == o.name && a == o.a && b == o.b && text == o.text; }
};
// Shared by the wrappers below and by the vblank callback further down. SetUp clears it, and tests
// that go through a commit first clear it again so the list holds just the calls of the step being
// checked.
static std::vector<SetterCall> g_setter_calls;
// The __wrap_ prefix is what the linker's --wrap option redirects calls to, so a plugin's call to
// the plain name lands here. C linkage keeps the symbol unmangled; without it the redirected name
// would not be found at link time.
extern "C" int __wrap_psx_mod_set_load_acceleration(uint32_t m, uint32_t r) {
    g_setter_calls.push_back({"load", m, r, ""});
    return 1;
}
extern "C" int __wrap_psx_mod_set_disc_speed(uint32_t d, uint32_t i) {
    g_setter_calls.push_back({"disc", d, i, ""});
    return 1;
}
// The path is copied into a std::string, so the record stays valid after the caller's buffer goes
// away. It must not be null, since a std::string cannot be built from a null pointer.
extern "C" int __wrap_psx_mod_set_bezel_artwork(const char* path) {
    g_setter_calls.push_back({"bezel", 0, 0, path});
    return 1;
}
extern "C" int __wrap_psx_mod_set_crt_preset(uint32_t p) {
    g_setter_calls.push_back({"crt", p, 0, ""});
    return 1;
}
// This title's two setters, refusing while g_refuse is set.
static bool g_refuse;
// The call is recorded before the refusal is decided, so a refused setting still shows up in the
// list and a test can tell "asked and refused" from "not asked".
extern "C" int __wrap_psx_mod_set_fixed_display_aspect(uint32_t n, uint32_t d) {
    g_setter_calls.push_back({"aspect", n, d, ""});
    return g_refuse ? 0 : 1;
}
extern "C" int __wrap_psx_mod_set_reverb_tail_fade(uint32_t ms) {
    g_setter_calls.push_back({"fade", ms, 0, ""});
    return g_refuse ? 0 : 1;
}

namespace {

using Bytes = std::vector<uint8_t>;
using W = ModResolution::Write;

// Gives the lower-level digest as text: 32 bytes become 64 hex digits, and the 65th place in the
// buffer is for the terminator that the conversion to std::string relies on.
std::string sha_of(const std::string& bytes) {
    uint8_t d[32];
    char hex[65];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    psx_sha256_hex(d, hex);
    return hex;
}

// Builds one guarded write to guest RAM: the replacement goes in where the expected bytes are
// found. The owner is fixed to p/f because these plans bypass the resolver, which would normally
// supply it.
W main_write(uint32_t at, Bytes expected, Bytes replacement) {
    W w;
    w.target = ModPatchTarget::MainExe;
    w.location = at;
    w.expected = std::move(expected);
    w.replacement = std::move(replacement);
    w.package_id = "p";
    w.feature_id = "f";
    return w;
}

// A disc location is a byte offset over the whole disc and may need 64 bits, while main_write
// takes a 32-bit address. The helper is therefore called with 0 and the real location is set
// afterwards.
W disc_write(ModPatchTarget t, uint64_t at, Bytes expected, Bytes replacement) {
    W w = main_write(0, std::move(expected), std::move(replacement));
    w.target = t;
    w.location = at;
    return w;
}

// Unlike a write, an overlay made here carries no expected bytes, so the sector hook has nothing
// of its own to compare before it copies the payload.
ModResolution::Overlay overlay(ModPatchTarget t, uint64_t at, Bytes payload) {
    ModResolution::Overlay o;
    o.target = t;
    o.location = at;
    o.payload = std::move(payload);
    o.package_id = "p";
    o.feature_id = "f";
    return o;
}

// Stands in for the resolver's result. The fingerprint is 64 times 'a', which has the length of a
// SHA-256 in hex and lets the tests spell out the exact log lines that contain it.
ModResolution plan_of(std::vector<W> writes, std::vector<ModResolution::Overlay> overlays = {}) {
    ModResolution r;
    r.ok = true;
    r.fingerprint = std::string(64, 'a');
    r.writes = std::move(writes);
    r.overlays = std::move(overlays);
    return r;
}

// The guest entry address, in the cached KSEG0 segment. Its physical address is 0x00010000, which
// KSEG1 also reaches as 0xA0010000.
constexpr uint32_t kEntry = 0x80010000u;

class ModRuntime : public testing::Test {
protected:
    // Gives every test fresh guest RAM and a runtime without packages. Tests that need packages
    // call mod_runtime_initialize again with their own folder, which replaces this one.
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        std::string e;
        // A runtime initialised over an empty folder, then given each plan.
        ASSERT_TRUE(mod_runtime_initialize(scratch.dir() / "mods", "G", kEntry, "", &e)) << e;
        g_setter_calls.clear();
    }
    // Function-entry registrations are global to the process. Clearing them here keeps a callback
    // registered by one test from firing, or from blocking the same id and address, in the next.
    void TearDown() override { mod_clear_function_entry_plugins_for_tests(); }
    // Goes through the emulated bus one byte at a time, so the address is a guest address and
    // needs no alignment.
    static void poke(uint32_t at, const Bytes& b) {
        for (size_t i = 0; i < b.size(); i++) psx_write_byte(at + (uint32_t)i, b[i]);
    }
    static Bytes peek(uint32_t at, size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; i++) b[i] = psx_read_byte(at + (uint32_t)i);
        return b;
    }
    // Temporary folder of the test. SetUp points the runtime at its mods subfolder, so it has to
    // live as long as the fixture.
    Scratch scratch;
};

// ---- the entry step and the restore check ----

TEST_F(ModRuntime, EntryStepAppliesAllOrNothing) {
    struct Row {
        const char* name;
        std::vector<W> writes;
        Bytes ram_at_entry;  // bytes at kEntry + 0x100 .. before the step
        Bytes ram_after;
        const char* out;
        const char* err;
    };
    const Bytes stock = {1, 2, 3, 4, 5, 6};
    // A sparse write has an empty replacement and lists offset and bytes per field instead. Here 1
    // 2 3 4 5 6 becomes A0 2 3 4 B4 B5: offset 0 takes one byte, offset 4 takes two, and offsets 1
    // to 3 keep what RAM holds.
    W sparse = main_write(kEntry + 0x100, {1, 2, 3, 4, 5, 6}, {});
    sparse.fields = {{0, {0xA0}}, {4, {0xB4, 0xB5}}};
    const std::string fp(64, 'a');
    // The second row shows that all guards are compared before anything is written. Its second
    // write starts at 0x80010104 and differs in its second byte, so the reported address is
    // 0x80010105 and the first write, whose guard holds, is left out too.
    const Row rows[] = {
        {"both guards hold",
         {main_write(kEntry + 0x100, {1, 2}, {9, 9}), main_write(kEntry + 0x104, {5, 6}, {7, 7})},
         stock, {9, 9, 3, 4, 7, 7}, "applied", ""},
        {"one bad byte in the second write leaves the first unwritten",
         {main_write(kEntry + 0x100, {1, 2}, {9, 9}), main_write(kEntry + 0x104, {5, 0xEE}, {7, 7})},
         stock, stock, "", "rejected at 0x80010105"},
        {"disc writes only still print the line",
         {disc_write(ModPatchTarget::DiscUser, 0, {0}, {1})}, stock, stock, "applied", ""},
        {"an empty plan prints nothing", {}, stock, stock, "", ""},
        {"a sparse write keeps the bytes between its fields", {sparse}, stock, {0xA0, 2, 3, 4, 0xB4, 0xB5}, "applied",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        poke(kEntry + 0x100, row.ram_at_entry);
        // Putting a plan also re-arms the entry step; otherwise the first row would use it up and
        // the later rows would print nothing.
        mod_runtime_put_plan_for_tests(plan_of(row.writes));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The last two addresses name the same physical word, yet one line is expected. A second
        // run would also be visible on stderr, because in the first row the bytes are then 9 9 and
        // no longer match the expected 1 2.
        mod_runtime_on_dispatch(kEntry + 4);          // another function: nothing
        mod_runtime_on_dispatch(0xA0010000u);         // the entry through KSEG1
        mod_runtime_on_dispatch(kEntry);              // once only
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(peek(kEntry + 0x100, 6), row.ram_after);
        // An empty string in the row means that nothing at all may be printed, so a stray or
        // doubled line fails as well as a missing one.
        EXPECT_EQ(out, *row.out ? "brevian: applied mod plan " + fp + "\n" : "");
        if (*row.err) {
            EXPECT_EQ(err, "brevian: mod plan " + fp + " " + row.err +
                               " (expected-byte guard failed; booting unmodified)\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(ModRuntime, RejectedPlanStaysOffAfterRestore) {
    poke(kEntry, {1, 2, 3, 4});
    // The second write expects 0xEE at kEntry + 3 but finds 4, so the whole plan is rejected at
    // the entry step.
    mod_runtime_put_plan_for_tests(plan_of({main_write(kEntry, {1, 2}, {9, 9}), main_write(kEntry + 2, {3, 0xEE}, {7, 7})}));
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(kEntry);
    testing::internal::GetCapturedStderr();
    // With this byte changed both guards match RAM. What keeps the restore from applying the plan
    // is therefore the remembered rejection and not another failed comparison.
    poke(kEntry + 3, {0xEE});  // the guard would hold now
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(peek(kEntry, 4), (Bytes{1, 2, 3, 0xEE}));
}

// A savestate may come from a session with or without the plan, so before the entry step a
// restored byte is accepted if it equals the expected or the replacement byte at its place. The
// decision is made byte by byte, but the writing is still all or nothing.
TEST_F(ModRuntime, RestoreBeforeEntryAcceptsExpectedOrPlanBytes) {
    const std::string fp(64, 'a');
    struct Row {
        const char* name;
        Bytes restored;
        Bytes after;
        std::string out, err;
    };
    // In the second row 9 2 3 7 mixes both kinds: 9 and 7 are replacement bytes, 2 and 3 are
    // expected ones. In the third row 0x55 at offset 2 is neither 3 nor 7, so the message names
    // 0x80010002 and RAM keeps what was restored.
    const Row rows[] = {
        {"stock bytes", {1, 2, 3, 4}, {9, 9, 7, 7}, "brevian: reapplied mod plan " + fp + " after savestate restore\n", ""},
        {"already modded, half of it", {9, 2, 3, 7}, {9, 9, 7, 7},
         "brevian: reapplied mod plan " + fp + " after savestate restore\n", ""},
        {"a byte that is neither", {1, 2, 0x55, 4}, {1, 2, 0x55, 4}, "",
         "brevian: mod plan " + fp + " rejected after savestate restore at 0x80010002 (expected-byte guard failed)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The plan has to be put again for each row, because a successful restore sets
        // main_applied and the next load would then skip the comparison.
        mod_runtime_put_plan_for_tests(
            plan_of({main_write(kEntry, {1, 2}, {9, 9}), main_write(kEntry + 2, {3, 4}, {7, 7})}));
        poke(kEntry, row.restored);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_savestate_loaded();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
        EXPECT_EQ(peek(kEntry, 4), row.after);
        // A successful restore counts as the application of the plan, so the state ends up the
        // same as after the entry step.
        EXPECT_EQ(mod_runtime_state().main_applied, row.err.empty());
    }
    // After the entry step applied the plan every load reapplies it unchecked.
    poke(kEntry, {0x55, 0x55, 0x55, 0x55});
    // The last row left the plan rejected, so the flag is set by hand to get the state after a
    // successful entry step. The bytes 0x55 match neither side of a guard, which makes the result
    // prove that no comparison took place.
    mod_runtime_state().main_applied = true;
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(peek(kEntry, 4), (Bytes{9, 9, 7, 7}));
}

// ---- the sector hook ----

Bytes raw_sector(uint8_t mode, uint8_t submode, uint32_t size = 2352) {
    Bytes s(size, 0);
    // Neighbouring bytes differ by 7 modulo 256, so a write that lands one byte off changes a
    // value the tests compare.
    for (uint32_t i = 0; i < size; i++) s[i] = (uint8_t)(i * 7);
    // In a raw CD sector byte 15 is the mode, after 12 sync bytes and 3 address bytes. In mode 2
    // byte 18 is the submode, whose bit 0x20 marks Form 2. These two bytes decide whether the
    // sector has 2048 bytes of user data at offset 24.
    s[15] = mode;
    s[18] = submode;
    return s;
}

TEST_F(ModRuntime, SectorHookPasses) {
    // LBA 3: a raw write at raw byte 100 and a user write at user byte 10.
    const uint64_t raw_base = 3 * 2352, user_base = 3 * 2048;
    struct Row {
        const char* name;
        uint8_t mode, submode;
        uint32_t size;
        uint32_t lba;
        bool raw_applied, user_applied;
    };
    const Row rows[] = {
        {"Form 1 gets raw, then user data at +24", 2, 0, 2352, 3, true, true},
        {"Form 2 gets the raw write only", 2, 0x20, 2352, 3, true, false},
        {"mode 1 gets the raw write only", 1, 0, 2352, 3, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes s = raw_sector(row.mode, row.submode, row.size);
        const Bytes stock = s;
        // User byte 10 sits at raw byte 24 + 10 = 34, which is why the user write expects
        // stock[34]. Both guards hold in all three rows, so the kind of sector alone decides
        // whether the user write is applied.
        mod_runtime_put_plan_for_tests(
            plan_of({disc_write(ModPatchTarget::DiscRaw, raw_base + 100, {stock[100]}, {0xAA}),
                     disc_write(ModPatchTarget::DiscUser, user_base + 10, {stock[24 + 10]}, {0xBB})}));
        // A newly put plan leaves the sector hook off, so it has to be armed after the plan is put
        // and before the first sector arrives.
        mod_runtime_enable_disc_patches();
        // The second argument tells how to read the buffer: 1 for a raw sector, 0 for 2048 bytes
        // of user data.
        mod_runtime_patch_disc_sector(row.lba, 1, s.data(), row.size);
        EXPECT_EQ(s[100], row.raw_applied ? 0xAA : stock[100]);
        EXPECT_EQ(s[34], row.user_applied ? 0xBB : stock[34]);
    }
    // A 2071-byte raw buffer at LBA 0 is not a Form 1 sector, and a raw
    // write reaching past the buffer is neither compared nor applied.
    Bytes s = raw_sector(2, 0, 2071);
    // User data would need 24 + 2048 = 2072 bytes, so 2071 is the largest buffer that is still one
    // byte too short for it.
    const Bytes stock = s;
    // The write at 2070 covers 2070 and 2071, but the last index is 2070. That byte holds 2070 * 7
    // modulo 256 = 0x9A, not the expected 0x12, so comparing even the part that fits would fail
    // the guard. The silent stderr and the clear flag show that it is skipped.
    mod_runtime_put_plan_for_tests(plan_of({disc_write(ModPatchTarget::DiscRaw, 5, {stock[5]}, {0xAA}),
                                            disc_write(ModPatchTarget::DiscRaw, 2070, {0x12, 0x34}, {0, 0}),
                                            disc_write(ModPatchTarget::DiscUser, 10, {stock[34]}, {0xBB})}));
    mod_runtime_enable_disc_patches();
    testing::internal::CaptureStderr();
    mod_runtime_patch_disc_sector(0, 1, s.data(), 2071);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The write at byte 5 still goes through: a skipped write does not hold back its neighbours,
    // whereas a failed guard would.
    EXPECT_EQ(s[5], 0xAA);
    EXPECT_EQ(s[34], stock[34]);
    EXPECT_FALSE(mod_runtime_state().disc_guard_failed);
}

TEST_F(ModRuntime, OverlayOverTwoSectorsWinsOverWrite) {
    // An overlay of 8 bytes across the end of user sector 1 and the start of
    // sector 2, with a write on its first byte in sector 2.
    const uint64_t at = 2 * 2048 - 4;
    Bytes one(2048, 0x11), two(2048, 0x22);
    // The write expects 0x22 at the start of sector 2 and would leave 0x99 there. The overlay's
    // byte 5 must be what remains, so changing the order in which the hook lays down writes and
    // overlays breaks this test.
    mod_runtime_put_plan_for_tests(plan_of({disc_write(ModPatchTarget::DiscUser, 2 * 2048, {0x22}, {0x99})},
                                           {overlay(ModPatchTarget::DiscUser, at, {1, 2, 3, 4, 5, 6, 7, 8})}));
    mod_runtime_enable_disc_patches();
    mod_runtime_patch_disc_sector(1, 0, one.data(), 2048);
    mod_runtime_patch_disc_sector(2, 0, two.data(), 2048);
    EXPECT_EQ(Bytes(one.end() - 5, one.end()), (Bytes{0x11, 1, 2, 3, 4}));
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 5), (Bytes{5, 6, 7, 8, 0x22}));
}

TEST_F(ModRuntime, DiscGuardFailureEndsPatching) {
    Bytes s(2048, 0x33);
    // The first write expects 33 44 at user byte 8 while the sector holds 33 33. The second, at
    // byte 0, would match. The overlay lies in sector 2 and is there to show what happens to later
    // sectors.
    mod_runtime_put_plan_for_tests(plan_of({disc_write(ModPatchTarget::DiscUser, 2048 + 8, {0x33, 0x44}, {1, 1}),
                                            disc_write(ModPatchTarget::DiscUser, 2048 + 0, {0x33}, {7})},
                                           {overlay(ModPatchTarget::DiscUser, 2 * 2048, {9, 9})}));
    // Before the hook is armed nothing happens.
    mod_runtime_patch_disc_sector(1, 0, s.data(), 2048);
    EXPECT_EQ(s[0], 0x33);
    mod_runtime_enable_disc_patches();
    testing::internal::CaptureStderr();
    // The message gives the sector and the start of the failing write, 1+8, and not the differing
    // byte, which is at 9.
    mod_runtime_patch_disc_sector(1, 0, s.data(), 2048);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brevian: disc mod plan " + std::string(64, 'a') +
                  " rejected at LBA 1+8 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(s, Bytes(2048, 0x33));  // the good write of the pass is not copied either
    Bytes later(2048, 0);
    // This sector has an overlay without a guard. It stays out as well, because one failed guard
    // turns off disc patching as a whole, so a disc does not end up half modified from here on.
    mod_runtime_patch_disc_sector(2, 0, later.data(), 2048);
    EXPECT_EQ(later, Bytes(2048, 0));
    // A commit does not re-arm it; a netplay clear does (with an empty plan).
    EXPECT_TRUE(mod_runtime_state().disc_guard_failed);
    testing::internal::CaptureStdout();
    // Besides printing its line, this drops the failure flag, so a later session does not inherit
    // it.
    mod_runtime_clear_for_netplay(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "brevian: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(mod_runtime_state().disc_guard_failed);
}

// ---- the commit ----

// A disc of user-data sectors and a package targeting it.
struct DiscFolder {
    // Declared first because the constructor writes the disc through it. The folder holds both the
    // disc and the mods tree.
    Scratch s;
    fs::path disc;
    std::string disc_sha;
    // The byte at offset i is i * 13 + 1 modulo 256, so a test can work out the stock bytes at any
    // offset without reading the file. The file has 2048 bytes per sector, and its digest is what
    // a package must name to target it.
    explicit DiscFolder(size_t sectors = 4) {
        std::string bytes(sectors * 2048, 0);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 13 + 1);
        disc = s.write("disc.iso", bytes);
        disc_sha = sha_of(bytes);
    }
    fs::path mods() const { return s / "mods"; }
    // Writes the manifest for version 1.0.0 of the id, so a second call with the same id replaces
    // the first. The top-level keys come before the target table because in TOML a key after a
    // table header belongs to that table; the body therefore has to start with a table of its own.
    void pkg(const std::string& id, const std::string& body, const std::string& disc_target) const {
        s.write("mods/installed/" + id + "/1.0.0/manifest.toml",
                "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                    "\"\n\n[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + disc_target + "\"\n\n" + body);
    }
};

// The address 0x1F801800 belongs to the console's hardware registers, not to RAM. Writing there
// could trigger a device, so the commit refuses the package before the guest runs, and the error
// names the owner and the address.
TEST_F(ModRuntime, CommitRefusesExecutableWritesOutsideRam) {
    DiscFolder d;
    d.pkg("p", feature("f", true) +
                   "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x1F801800\nexpected = \"00\"\n"
                   "replace = \"01\"\n",
          d.disc_sha);
    std::string e;
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    EXPECT_FALSE(mod_runtime_commit(d.disc, &e));
    EXPECT_EQ(e, "p/f: main_exe patch outside guest RAM at 0x1F801800");
    // No plan was in force before, so the refusal leaves none. With an earlier plan the failed
    // commit would keep that one, as the next test shows.
    EXPECT_FALSE(mod_runtime_state().plan.ok);
}

TEST_F(ModRuntime, FailedCommitKeepsThePlan) {
    DiscFolder d;
    d.pkg("p", feature("f", true) +
                   "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\n"
                   "replace = \"01\"\n",
          d.disc_sha);
    std::string e;
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    ASSERT_TRUE(mod_runtime_commit(d.disc, &e)) << e;
    // Kept for the comparison after the failed commit; the length check makes sure that an empty
    // fingerprint cannot make that comparison pass.
    const std::string fp = mod_runtime_fingerprint();
    ASSERT_EQ(fp.size(), 64u);
    // A successful commit also writes the selection to disk.
    EXPECT_TRUE(fs::is_regular_file(d.mods() / "state.toml"));
    // The disc is hashed once per path: a changed file under the same path
    // keeps its digest.
    std::ofstream(d.disc, std::ios::binary | std::ios::app) << "more";
    ASSERT_TRUE(mod_runtime_commit(d.disc, &e)) << e;
    // The file is now four bytes longer and its real digest is another one, yet the remembered
    // digest is used and the package still targets the disc. Code that changes a disc image in
    // place cannot count on a commit to notice it.
    EXPECT_EQ(mod_runtime_state().disc_sha256, d.disc_sha);
    // Another disc: the package does not target it, the plan stays.
    const fs::path other = d.s.write("other.iso", std::string(2048, 'x'));
    EXPECT_FALSE(mod_runtime_commit(other, &e));
    EXPECT_EQ(e, "package does not target this game/image: p");
    // After a failed commit the state is mixed on purpose: plan and fingerprint belong to the last
    // good commit, while validation, disc path and error describe the failed attempt. Code that
    // reads both has to keep them apart.
    EXPECT_EQ(mod_runtime_fingerprint(), fp);
    EXPECT_FALSE(mod_runtime_state().validation.ok);
    EXPECT_EQ(mod_runtime_state().disc_path, other);
    EXPECT_EQ(mod_runtime_state().error, e);
}

TEST_F(ModRuntime, CommitChecksStockOverlayRanges) {
    DiscFolder d;
    const std::string payload = "mods work!";
    // The stock bytes at user offset 2048 + 5.
    std::string stock(payload.size(), 0);
    // Repeats the DiscFolder pattern for the ten bytes from 2053 on, the range that the payload
    // will cover.
    for (size_t i = 0; i < stock.size(); i++) stock[i] = (char)((2048 + 5 + i) * 13 + 1);
    d.s.write("mods/installed/p/1.0.0/note.bin", payload);
    // The two digests guard different things: sha256 is for the payload file in the package,
    // expected_sha256 for the disc bytes it will replace. The second is what varies between the
    // two halves of the test.
    const auto body = [&](const std::string& expected) {
        return feature("f", true) + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 2053\nfile = "
                                    "\"note.bin\"\nsha256 = \"" + sha_of(payload) + "\"\nexpected_sha256 = \"" +
               expected + "\"\n";
    };
    std::string e;
    d.pkg("p", body(sha_of(stock)), d.disc_sha);
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    EXPECT_TRUE(mod_runtime_commit(d.disc, &e)) << e;
    // Sixty-four times 'e' has the form of a digest, so the manifest parses and the failure comes
    // from comparing it with the disc. The runtime is initialised again so that it reads the
    // rewritten manifest.
    d.pkg("p", body(std::string(64, 'e')), d.disc_sha);
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    EXPECT_FALSE(mod_runtime_commit(d.disc, &e));
    EXPECT_EQ(e, "p/f: stock overlay range checksum failed");
}

TEST_F(ModRuntime, CommitRefusesDiscRangesPastTheEnd) {
    // Four user sectors: 8192 bytes, 9408 raw.
    DiscFolder d;
    d.s.write("mods/installed/p/1.0.0/two.bin", "ab");
    // Within this test the lambda hides the file's overlay helper; it returns manifest text and
    // not a resolved overlay.
    const auto overlay = [](const char* target, uint64_t offset) {
        return feature("f", true) + "[[overlay]]\nfeature = \"f\"\ntarget = \"" + target +
               "\"\noffset = " + std::to_string(offset) + "\nfile = \"two.bin\"\nsha256 = \"" + sha_of("ab") +
               "\"\n";
    };
    const auto patch = [](const char* target, uint64_t offset) {
        return feature("f", true) + "[[patch]]\nfeature = \"f\"\ntarget = \"" + target +
               "\"\noffset = " + std::to_string(offset) + "\nexpected = \"0000\"\nreplace = \"0102\"\n";
    };
    struct Row {
        std::string body, error;  // "" commits
    };
    // A two-byte range at 8190 ends at 8192 and just fits, while one at 8191 ends at 8193. Raw
    // ranges are measured against 4 * 2352 = 9408 although the image stores user data alone. The
    // offset of 1 << 40 checks that the sum is made in 64 bits.
    const Row rows[] = {
        {overlay("disc_user", 8190), ""},
        {overlay("disc_user", 8191), "p/f: disc_user range at 8191 (2 bytes) reaches past the end of the disc (8192 bytes)"},
        {overlay("disc_raw", 9406), ""},
        {overlay("disc_raw", 9407), "p/f: disc_raw range at 9407 (2 bytes) reaches past the end of the disc (9408 bytes)"},
        {overlay("disc_user", 1ull << 40), "p/f: disc_user range at 1099511627776 (2 bytes) reaches past the end of the disc (8192 bytes)"},
        {patch("disc_user", 8190), ""},
        {patch("disc_user", 8192), "p/f: disc_user range at 8192 (2 bytes) reaches past the end of the disc (8192 bytes)"},
        {patch("disc_raw", 9999), "p/f: disc_raw range at 9999 (2 bytes) reaches past the end of the disc (9408 bytes)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        d.pkg("p", r.body, d.disc_sha);
        std::string e;
        ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
        EXPECT_EQ(mod_runtime_commit(d.disc, &e), r.error.empty());
        // On success the text in e is not looked at; it matters for the rows that fail.
        EXPECT_EQ(r.error.empty() ? std::string() : e, r.error);
    }
}

TEST_F(ModRuntime, FailedInitialisationStartsVanilla) {
    Scratch s;
    // A plain file where the runtime looks for a folder makes the initialisation fail.
    s.write("mods/bundled", "not a folder");
    std::string e;
    EXPECT_FALSE(mod_runtime_initialize(s / "mods", "G", kEntry, "", &e));
    EXPECT_FALSE(e.empty());
    // After a failed initialisation a commit succeeds with nothing to apply, even though this disc
    // does not exist and no error string is passed. The game can thus still start, and the empty
    // effective path means that no derived disc takes its place.
    EXPECT_TRUE(mod_runtime_commit(s / "disc.iso", nullptr));
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    // The provider can still be called in this state. Edits return 0 and put the reason of the
    // failed initialisation behind "mods unavailable: ", so the launcher has a text to show.
    const RecompLauncherCModProvider& p = *mod_runtime_launcher_provider();
    EXPECT_EQ(p.set_enabled(p.ctx, "x", 1), 0);
    EXPECT_EQ(std::string(p.last_error(p.ctx)), "mods unavailable: " + e);
    EXPECT_EQ(p.install_archive(p.ctx, "/nonexistent.zip"), 0);
    EXPECT_EQ(std::string(p.last_error(p.ctx)), "mods unavailable: " + e);
    EXPECT_EQ(p.package_count(p.ctx), 0);
}

// ---- disc images ----

TEST_F(ModRuntime, DiscUserRangeHashesAlikeInRawAndUserImages) {
    std::string iso(4 * 2048, 0), bin(4 * 2352, 0);
    for (size_t i = 0; i < iso.size(); i++) iso[i] = (char)(i * 31 + 7);
    for (size_t s = 0; s < 4; s++) {
        // Everything around the user data gets a pattern too. If a hash over user data took in a
        // header or ECC byte, the raw image would give another digest than the user image.
        for (size_t k = 0; k < 2352; k++) bin[s * 2352 + k] = (char)(0xF0 ^ k);  // header and ECC bytes
        // User data starts 24 bytes into the raw sector, so both images hold the same 8192 user
        // bytes.
        std::memcpy(&bin[s * 2352 + 24], &iso[s * 2048], 2048);
    }
    const fs::path ip = scratch.write("d.iso", iso), bp = scratch.write("d.bin", bin);
    struct Row {
        uint64_t at, len;
        const char* error;  // for both images
    };
    // The first range runs from 2000 to 4199: 48 bytes of sector 0, all 2048 of sector 1 and 104
    // of sector 2. In the raw image the reader has to skip the gaps between them. The refused
    // range ends at 6145 + 2048 = 8193, one byte past the last.
    const Row rows[] = {
        {2000, 2200, ""},             // across two sectors' user data
        {0, 4 * 2048, ""},            // the whole disc, ending at its last byte
        {3 * 2048, 2048, ""},         // the last sector
        {3 * 2048 + 1, 2048, "overlay expected range exceeds stock image"},
        {0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        std::string a, b, ea, eb;
        const bool oa = sha256_disc_range(ip, ModPatchTarget::DiscUser, row.at, row.len, a, &ea);
        const bool ob = sha256_disc_range(bp, ModPatchTarget::DiscUser, row.at, row.len, b, &eb);
        EXPECT_EQ(ea, row.error);
        EXPECT_EQ(eb, row.error);
        EXPECT_EQ(oa, !*row.error);
        EXPECT_EQ(ob, !*row.error);
        if (!*row.error) {
            // For the empty range this is the digest of no bytes, so a length of 0 counts as a
            // success and not as an error.
            EXPECT_EQ(a, sha_of(iso.substr(row.at, row.len)));
            EXPECT_EQ(a, b);
        }
    }
    // A raw range is the raw bytes, header included.
    std::string r, e;
    // The range covers the last 10 bytes of sector 0 and the first 10 of sector 1 without any gap.
    // Below, 9407 + 2 = 9409 is one more than the raw image holds.
    ASSERT_TRUE(sha256_disc_range(bp, ModPatchTarget::DiscRaw, 2352 - 10, 20, r, &e)) << e;
    EXPECT_EQ(r, sha_of(bin.substr(2352 - 10, 20)));
    EXPECT_FALSE(sha256_disc_range(bp, ModPatchTarget::DiscRaw, 4 * 2352 - 1, 2, r, &e));
    EXPECT_EQ(e, "overlay expected range exceeds stock image");
    // The empty path hashes to nothing.
    EXPECT_TRUE(sha256_file("", r, &e));
    EXPECT_EQ(r, "");
    ASSERT_TRUE(sha256_file(ip, r, &e));
    EXPECT_EQ(r, sha_of(iso));
}

TEST_F(ModRuntime, CueDataFile) {
    scratch.write("d/name with space.bin", std::string(2352, 1));
    scratch.write("d/plain.bin", std::string(2352, 2));
    // This file exists, so the row that names it is refused for where it lies and not because it
    // is missing.
    scratch.write("outside.bin", std::string(2352, 3));
    struct Row {
        const char* cue;
        const char* file;   // relative to d/, "" when refused
        const char* error;  // with the cue path appended when it ends in ": "
    };
    // The rows show that the name may be quoted and contain spaces, or be a bare word, and that
    // the keyword may be indented and in lower case. A sheet without a FILE line is an error of
    // its own.
    const Row rows[] = {
        {"FILE \"name with space.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "name with space.bin", ""},
        {"  file plain.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "plain.bin", ""},
        {"FILE \"../outside.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "",
         "disc CUE names a file outside its folder: ../outside.bin"},
        {"REM nothing\n", "", "disc CUE has no source file: "},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cue);
        // A new name per row keeps the sheets apart in the same folder, since the data file is
        // looked up relative to the sheet.
        const fs::path cue = scratch.write("d/c" + std::to_string(n++) + ".cue", row.cue);
        std::string e;
        const fs::path got = raw_image_path(cue, &e);
        if (*row.file) {
            EXPECT_EQ(got, (scratch / "d" / row.file).lexically_normal());
            EXPECT_EQ(e, "");
        } else {
            EXPECT_TRUE(got.empty());
            const std::string want = row.error;
            // The path of the sheet is not known when the table is written, so a message that ends
            // in ": " gets it appended here.
            EXPECT_EQ(e, want.size() >= 2 && want.substr(want.size() - 2) == ": " ? want + cue.string() : want);
        }
    }
    std::string e;
    // A path that is not a sheet comes back as it is, and x.iso was not created, so no check for
    // its existence happens at this point.
    EXPECT_EQ(raw_image_path(scratch / "x.iso", &e), scratch / "x.iso");
}

TEST_F(ModRuntime, WindowsArgumentQuoting) {
    const std::pair<const wchar_t*, const wchar_t*> rows[] = {
        {L"", L""},
        {L"plain", L"plain"},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"with space", L"\"with space\""},
        {L"C:\\a b\\", L"\"C:\\a b\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
        {L"tab\there", L"\"tab\there\""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(quote_windows_argument(in), out);
}

TEST_F(ModRuntime, DecoderRunsWithItsLimitAndReportsHowItEnded) {
    std::string e;
    const fs::path out = scratch / "out.bin";
    // A decoder that writes more than the limit is ended by SIGXFSZ.
    const fs::path big = scratch.write("big.sh", "#!/bin/sh\nexec head -c 5000 /dev/zero > \"$7\"\n");
    const fs::path fails = scratch.write("fails.sh", "#!/bin/sh\nexit 3\n");
    // Succeeds only if the first four arguments are -f -n -d -s in this order, so a change to the
    // decoder's command line shows up here.
    const fs::path ok = scratch.write("ok.sh", "#!/bin/sh\n[ \"$1$2$3$4\" = \"-f-n-d-s\" ] && printf abc > \"$7\"\n");
    // The scripts are started directly, which needs the execute bit.
    for (const fs::path& p : {big, fails, ok}) chmod(p.c_str(), 0755);
    // Each failure names the decoder, the patch and the source.
    const auto on = [&](const fs::path& exe, const char* src, const char* patch) {
        return ": " + exe.string() + " decoding " + patch + " against " + src;
    };
    EXPECT_FALSE(run_xdelta_decode(big, "src", "patch", out, 1000, &e));
    // Signal 25 is SIGXFSZ on Linux, raised when a write goes past the file size limit of the
    // process.
    EXPECT_EQ(e, "trusted xdelta3 decoder was ended by signal 25" + on(big, "src", "patch"));
    EXPECT_FALSE(run_xdelta_decode(fails, "src", "patch", out, 1000, &e));
    EXPECT_EQ(e, "trusted xdelta3 decoder failed with exit code 3" + on(fails, "src", "patch"));
    EXPECT_TRUE(run_xdelta_decode(ok, "src", "patch", out, 1000, &e)) << e;
    EXPECT_EQ(read_text(out), "abc");
    EXPECT_FALSE(run_xdelta_decode(scratch / "missing", "s", "p", out, 1000, &e));
    // A decoder that cannot be started is told apart from one that ran and failed: the text
    // carries the system's error and no exit code.
    EXPECT_EQ(e, "cannot start trusted xdelta3 decoder (No such file or directory)" + on(scratch / "missing", "s", "p"));
}

TEST_F(ModRuntime, ADecoderEndsWithTheBuildThatStartedItAndItsTemporaryGoesNextTime) {
    // A decoder that would write for a minute, started by a build process
    // that is then killed.
    const fs::path pid_file = scratch / "decoder.pid";
    // The shell writes its own process id and then becomes sleep through exec, which keeps the id.
    // The number in the file is therefore the id of the process that must end.
    const fs::path slow =
        scratch.write("slow.sh", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
    chmod(slow.c_str(), 0755);
    // The child plays the build. It has to be a separate process, because killing it is the point
    // of the test.
    const pid_t build = fork();
    if (build == 0) {
        std::string e;
        run_xdelta_decode(slow, "src", "patch", scratch / "out.bin", 1000, &e);
        // Leaves without running exit handlers or flushing buffers copied from the parent, so the
        // child neither repeats captured output nor carries on with the remaining tests.
        _exit(0);
    }
    ASSERT_GT(build, 0);
    // One deadline covers both waits. Unscaled it is 10 seconds against a sleep of 60, so the
    // decoder cannot pass by simply finishing.
    const auto deadline = std::chrono::steady_clock::now() + scaled_duration(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline && (text = read_text(pid_file)).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An empty text gives 0, which the next check rejects. That matters further down, because kill
    // with 0 would signal the whole process group of the test.
    const pid_t decoder = (pid_t)std::atol(text.c_str());
    ASSERT_GT(decoder, 0) << "the decoder did not start";
    // SIGKILL cannot be caught, so the build gets no chance to stop its decoder. Whatever ends the
    // decoder must have been set up when it was started.
    kill(build, SIGKILL);
    int status = 0;
    // Reaping the child also frees its process id. Until then it would remain as a zombie, and its
    // id would still look like an existing process to the cleanup below.
    ASSERT_EQ(waitpid(build, &status, 0), build);
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        // Reaped by init once killed; until then it may be a zombie.
        const std::string stat = read_text("/proc/" + std::to_string(decoder) + "/stat");
        // An unreadable stat file means that the process is gone. In the file the state letter
        // follows the command name in parentheses, so ") Z " marks a process that has ended but
        // has not been reaped.
        gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the decoder outlived the build that started it";
    // Keeps a failed run from leaving the sleeping process behind.
    if (!gone) kill(decoder, SIGKILL);

    // What the killed build left in the cache goes before the next build;
    // a running build's and other files stay.
    const fs::path cache = scratch / "cache";
    fs::create_directories(cache);
    const std::string dead = std::to_string((long)build);
    // The number after ".tmp." is the id of the build that wrote the file, and it is how the
    // cleanup tells a leftover from work in progress. The parent of the test is still running, so
    // a file with its id has to stay.
    scratch.write("cache/abc.tmp." + dead, std::string(4096, 'x'));
    scratch.write("cache/abc.tmp." + std::to_string((long)getppid()), "running");
    scratch.write("cache/abc.bin", "kept");
    testing::internal::CaptureStdout();
    remove_stale_temporaries(cache);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(cache / ("abc.tmp." + dead)));
    EXPECT_TRUE(fs::exists(cache / ("abc.tmp." + std::to_string((long)getppid()))));
    EXPECT_TRUE(fs::exists(cache / "abc.bin"));
    // The report counts just the dead build's file: one file with the 4096 bytes written above.
    EXPECT_NE(said.find("removed 1 derived-disc temporary of builds that did not finish (4096 bytes)"), std::string::npos)
        << said;
}

// ---- plugins ----

void vblank_only() { g_setter_calls.push_back({"vblank", 0, 0, ""}); }

TEST_F(ModRuntime, OptionValueAndPluginCallbacks) {
    DiscFolder d;
    d.pkg("p", feature("f", true) +
                   "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = "
                   "999\ndefault = 123\n\n[[plugin]]\nfeature = \"f\"\nid = \"test.vblank-only\"\n",
          d.disc_sha);
    // The id must equal the one in the manifest's plugin table, which is how the plan finds the
    // callback.
    ASSERT_TRUE(mod_register_vblank_plugin("test.vblank-only", vblank_only));
    std::string e;
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    char out[8] = "xxxxxxx";
    // Before a plan is in force there is no value.
    EXPECT_EQ(psx_mod_option_value("p", "f", "o", out, 8), 0);
    ASSERT_TRUE(mod_runtime_commit(d.disc, &e)) << e;
    // The value "123" needs four bytes with its terminator. With 3 the call fails and leaves an
    // empty string, not a cut number that could be taken for the real value; with 0 it must not
    // touch the buffer.
    const std::pair<uint32_t, int> sizes[] = {{0, 0}, {3, 0}, {4, 1}};
    for (const auto& [size, result] : sizes) {
        std::memcpy(out, "xxxxxxx", 8);
        EXPECT_EQ(psx_mod_option_value("p", "f", "o", out, size), result) << size;
        EXPECT_EQ(std::string(out), size == 0 ? "xxxxxxx" : result ? "123" : "");
    }
    EXPECT_EQ(psx_mod_option_value("p", "f", "missing", out, 8), 0);
    EXPECT_EQ(psx_mod_current_resource_path("artwork", out, 8), 0);  // outside a callback
    mod_runtime_activate_plugins();
    // A plugin with just a vblank callback has nothing to run at activation; its calls start with
    // the first vblank.
    EXPECT_TRUE(g_setter_calls.empty());
    mod_runtime_on_vblank();
    mod_runtime_on_vblank();
    EXPECT_EQ(g_setter_calls.size(), 2u);
    // The current plugin is set while a callback runs and is null again afterwards, which fits the
    // refused resource lookup outside a callback above.
    EXPECT_EQ(mod_runtime_state().current_plugin, nullptr);
}

// Records which callback ran and for which address. The letter stands for the function, not for
// the id it was registered under.
std::vector<std::pair<std::string, uint32_t>> g_entries;
void entry_a(CPUState*, uint32_t address) { g_entries.emplace_back("a", address); }
void entry_b(CPUState*, uint32_t address) { g_entries.emplace_back("b", address); }

TEST_F(ModRuntime, FunctionEntryRegistry) {
    CPUState cpu{};
    g_entries.clear();
    psx_mod_function_entry(&cpu, 0x80010000u);  // nothing registered
    // A registration is keyed by id and address together. The same id is refused at the same
    // address even with another callback, but accepted at a second address, and another id may
    // share the first one.
    EXPECT_EQ(psx_mod_register_function_entry_plugin("a", 0x80010000u, entry_a), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("a", 0x80010000u, entry_b), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("a", 0x80020000u, entry_a), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("b", 0x80010000u, entry_b), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x80010000u, entry_b), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("c", 0, entry_b), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("c", 1, nullptr), 0);
    psx_mod_function_entry(&cpu, 0x80010000u);
    psx_mod_function_entry(&cpu, 0x80020000u);
    // Without a CPU state no callback runs: 0x80020000 is dispatched twice, but the list has it
    // once.
    psx_mod_function_entry(nullptr, 0x80020000u);
    // At a shared address the callbacks run in the order of registration, a before b. If the
    // refused second registration had replaced or joined the first, there would be an additional
    // "b" or a missing "a".
    EXPECT_EQ(g_entries, (std::vector<std::pair<std::string, uint32_t>>{
                             {"a", 0x80010000u}, {"b", 0x80010000u}, {"a", 0x80020000u}}));
}

// A package of a built-in plugin with the options it reads.
struct BuiltinCase {
    const char* name;
    const char* package;
    const char* feature;
    const char* plugin;
    std::string options;  // [[option]] tables
    SetterCall want;
};

// The one permitted choice is also the default, so the plugin reads this value without a user
// setting in the state file.
std::string choice(const char* feature, const char* id, const char* value) {
    return std::string("[[option]]\nfeature = \"") + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = "
           "\"choice\"\ndefault = \"" + value + "\"\nchoice = [{ value = \"" + value + "\", label = \"V\" }]\n\n";
}
std::string flag(const char* feature, const char* id, bool on) {
    return std::string("[[option]]\nfeature = \"") + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = "
           "\"boolean\"\ndefault = \"" + (on ? "true" : "false") + "\"\n\n";
}

// Each row goes the whole way from manifest text through the commit to the recorded host call, so
// it covers the parsing of the option as well as the mapping to the setter's numbers.
TEST_F(ModRuntime, BuiltinPluginsReadTheirOptions) {
    const char* fl = "psx.enhancement.fast-loading";
    const char* cd = "psx.enhancement.cd-speed";
    // The values 4x, 0 and -3 all end at 4, so a bad multiplier does not reach the setter.
    // Uncapped is passed as 0 and beats the multiplier of 8. Instant disc speed is passed as 0
    // with a budget of 32, while multiplier 2 gives 2 and a budget of 0.
    const BuiltinCase rows[] = {
        {"multiplier 8", fl, "fast-loading", "psx.fast-loading", choice("fast-loading", "multiplier", "8"), {"load", 8, 0, ""}},
        {"multiplier 4x", fl, "fast-loading", "psx.fast-loading", choice("fast-loading", "multiplier", "4x"), {"load", 4, 0, ""}},
        {"multiplier 0", fl, "fast-loading", "psx.fast-loading", choice("fast-loading", "multiplier", "0"), {"load", 4, 0, ""}},
        {"multiplier -3", fl, "fast-loading", "psx.fast-loading", choice("fast-loading", "multiplier", "-3"), {"load", 4, 0, ""}},
        {"uncapped wins", fl, "fast-loading", "psx.fast-loading",
         flag("fast-loading", "uncapped", true) + choice("fast-loading", "multiplier", "8"), {"load", 0, 0, ""}},
        {"instant without a budget", cd, "cd-speed", "psx.cd-speed", flag("cd-speed", "instant", true), {"disc", 0, 32, ""}},
        {"no instant, multiplier 2", cd, "cd-speed", "psx.cd-speed",
         flag("cd-speed", "instant", false) + choice("cd-speed", "multiplier", "2"), {"disc", 2, 0, ""}},
        {"crt Trinitron in another case", "psx.presentation.crt", "crt", "psx.crt", choice("crt", "preset", "Trinitron"),
         {"crt", 0, 0, ""}},
        {"crt jvc", "psx.presentation.crt", "crt", "psx.crt", choice("crt", "preset", "jvc"), {"crt", 1, 0, ""}},
    };
    for (const BuiltinCase& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder per row keeps the package of the previous row out of the plan; otherwise
        // more than one setter call could appear.
        DiscFolder d;
        d.pkg(row.package, feature(row.feature, true) + row.options + "[[plugin]]\nfeature = \"" + row.feature +
                               "\"\nid = \"" + row.plugin + "\"\n",
              d.disc_sha);
        std::string e;
        ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
        ASSERT_TRUE(mod_runtime_commit(d.disc, &e)) << e;
        g_setter_calls.clear();
        mod_runtime_activate_plugins();
        ASSERT_EQ(g_setter_calls.size(), 1u);
        EXPECT_EQ(g_setter_calls[0], row.want);
    }
}

TEST_F(ModRuntime, BezelWithoutArtworkPrintsItsLine) {
    DiscFolder d;
    d.pkg("b", feature("f", true) +
                   "[[resource]]\nfeature = \"f\"\nid = \"artwork\"\nlabel = \"A\"\n\n"
                   "[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n",
          d.disc_sha);
    std::string e;
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    ASSERT_TRUE(mod_runtime_commit(d.disc, &e)) << e;
    g_setter_calls.clear();
    testing::internal::CaptureStdout();
    mod_runtime_activate_plugins();
    // The plugin reports the missing image and leaves the setter alone, so it does not pass on an
    // empty path.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "brevian: bezel artwork enabled with no image selected\n");
    EXPECT_TRUE(g_setter_calls.empty());
    // With an image chosen the plugin passes its path on.
    const fs::path art = d.s.write("art.png", "png");
    const RecompLauncherCModProvider& p = *mod_runtime_launcher_provider();
    // Chooses the image as the launcher would, through the provider. The commit after it puts the
    // changed selection into force before the plugins run again.
    ASSERT_EQ(p.feature_resource_set_path(p.ctx, "b", "f", "artwork", art.c_str()), 1) << p.last_error(p.ctx);
    ASSERT_EQ(p.commit(p.ctx, d.disc.c_str()), 1) << p.last_error(p.ctx);
    mod_runtime_activate_plugins();
    ASSERT_EQ(g_setter_calls.size(), 1u);
    EXPECT_EQ(g_setter_calls[0], (SetterCall{"bezel", 0, 0, art.string()}));
}

TEST_F(ModRuntime, TitlePluginsKeepTheSettingWhenRefused) {
    DiscFolder d;
    d.pkg("t", feature("f", true) + "[[plugin]]\nfeature = \"f\"\nid = \"hwt.widescreen\"\n\n"
                                    "[[plugin]]\nfeature = \"f\"\nid = \"hwt.audio-cleanup\"\n",
          d.disc_sha);
    std::string e;
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    ASSERT_TRUE(mod_runtime_commit(d.disc, &e)) << e;
    // The same plan is activated twice without a new commit in between, so activation can be
    // repeated. In the second pass both setters refuse.
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        g_refuse = refuse;
        g_setter_calls.clear();
        testing::internal::CaptureStderr();
        mod_runtime_activate_plugins();
        const std::string err = testing::internal::GetCapturedStderr();
        // Both calls appear in manifest order even when the first is refused, so one refusal does
        // not stop the plugins after it.
        EXPECT_EQ(g_setter_calls, (std::vector<SetterCall>{{"aspect", 16, 9, ""}, {"fade", 120, 0, ""}}));
        EXPECT_EQ(err, refuse ? "brevian: hwt.widescreen: the 16:9 display aspect was refused; keeping the current one\n"
                                "brevian: hwt.audio-cleanup: the 120 ms reverb tail fade was refused; keeping the "
                                "current one\n"
                              : "");
    }
    // The flag is global to the file, so it is put back for the tests that follow.
    g_refuse = false;
}

// ---- the launcher's provider ----

TEST_F(ModRuntime, ProviderListsAndCuts) {
    ModsTree t;
    // Longer than the 127 characters plus terminator that the launcher's name field takes, so the
    // name has to be cut.
    const std::string long_name(200, 'n');
    t.pkg("a", "1.0.0", feature("f", true) + feature("g"), "description = \"d\"\n");
    // The tree helper uses the id as the name, so the name is exchanged in the text. The 10 is the
    // length of name = "a". The manifest is read twice because replace changes one temporary
    // string while find needs the unchanged text of another.
    t.scratch.write("installed/a/1.0.0/manifest.toml",
                    read_text(t.scratch / "installed/a/1.0.0/manifest.toml").replace(
                        read_text(t.scratch / "installed/a/1.0.0/manifest.toml").find("name = \"a\""), 10,
                        "name = \"" + long_name + "\""));
    t.pkg("b", "1.10.0", feature("h"));
    t.pkg("b", "1.9.0", feature("h"));
    // Selects a version of b that is not installed. The package then still counts, but there is no
    // manifest from which to describe it or list its features.
    t.scratch.write("state.toml", "format_version = 2\n\n[[package]]\nid = \"b\"\nversion = \"3.0.0\"\n");
    std::string e;
    ASSERT_TRUE(mod_runtime_initialize(t.scratch.dir(), "G", kEntry, "", &e)) << e;
    const RecompLauncherCModProvider& p = *mod_runtime_launcher_provider();
    // The struct is shared with the launcher as a C interface. The 240 bytes pin its layout with
    // 64-bit pointers, so a member added or removed on one side is noticed here.
    EXPECT_EQ(sizeof p, 240u);
    // Entries that this provider does not offer are null, so a caller has to test them before
    // calling.
    EXPECT_EQ(p.archive_extension, nullptr);
    EXPECT_EQ(p.catalog_diagnostic_count, nullptr);
    EXPECT_EQ(p.package_count(p.ctx), 2);
    RecompLauncherCModPackage pkg;
    // Filled with a pattern so that the check below can tell an untouched struct from one that was
    // zeroed before the failure.
    std::memset(&pkg, 0x7F, sizeof pkg);
    EXPECT_EQ(p.package_get(p.ctx, 1, &pkg), 0);
    EXPECT_EQ(pkg.id[0], 0x7F);  // untouched
    ASSERT_EQ(p.package_get(p.ctx, 0, &pkg), 1);
    EXPECT_EQ(std::string(pkg.name), long_name.substr(0, 127));
    EXPECT_EQ(pkg.enabled, 1);
    EXPECT_EQ(pkg.removable, 0);
    EXPECT_EQ(p.feature_count(p.ctx), 2);  // only a's
    EXPECT_EQ(p.package_get(p.ctx, -1, &pkg), 0);
    EXPECT_EQ(p.package_get(p.ctx, 0, nullptr), 0);
    // Versions in byte order, not version order.
    RecompLauncherCModVersion v;
    // As bytes "1.10.0" comes before "1.9.0", because '1' is less than '9' at the third character.
    // Neither is marked as selected, since the state names 3.0.0.
    ASSERT_EQ(p.version_count(p.ctx, "b"), 2);
    ASSERT_EQ(p.version_get(p.ctx, "b", 0, &v), 1);
    EXPECT_EQ(std::string(v.version), "1.10.0");
    EXPECT_EQ(v.selected, 0);
    EXPECT_EQ(p.version_count(p.ctx, "zz"), 0);
    // A failed edit keeps its text; the pointer is never null.
    EXPECT_STREQ(p.last_error(p.ctx), "");
    EXPECT_EQ(p.feature_enable(p.ctx, "a", "nope", 1), 0);
    EXPECT_STRNE(p.last_error(p.ctx), "");
    const std::string kept = p.last_error(p.ctx);
    // A null argument is refused without a new text, so a caller may see the message of an earlier
    // failure. The next successful commit clears it.
    EXPECT_EQ(p.feature_enable(p.ctx, nullptr, "f", 1), 0);
    EXPECT_EQ(std::string(p.last_error(p.ctx)), kept);
    EXPECT_EQ(p.commit_netplay(p.ctx, nullptr), 1);
    EXPECT_STREQ(p.last_error(p.ctx), "");
}

TEST_F(ModRuntime, ProviderEditsRevalidateOnlyAfterACommit) {
    DiscFolder d;
    // Both packages change the same byte from 00, one to 01 and the other to 02. They exclude each
    // other, and a collision arises as soon as both features are on.
    const auto writer = [](const char* feature_id, bool on, const char* value) {
        return feature(feature_id, on) + "[[patch]]\nfeature = \"" + feature_id +
               "\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"" + value + "\"\n";
    };
    d.pkg("p", writer("f", true, "01"), d.disc_sha);
    d.pkg("q", writer("g", false, "02"), d.disc_sha);
    std::string e;
    ASSERT_TRUE(mod_runtime_initialize(d.mods(), "G", kEntry, "", &e)) << e;
    const RecompLauncherCModProvider& p = *mod_runtime_launcher_provider();
    // Reads the first feature in the list and checks that it is p's, so a changed listing order
    // fails here and does not quietly test the wrong package.
    const auto p_has_error = [&] {
        RecompLauncherCModFeature f;
        EXPECT_EQ(p.feature_get(p.ctx, 0, &f), 1);
        EXPECT_STREQ(f.package_id, "p");
        return f.has_error;
    };
    // Before a disc is committed nothing is validated.
    ASSERT_EQ(p.feature_enable(p.ctx, "q", "g", 1), 1);
    // The collision already exists, but with no disc there is nothing to resolve against, so the
    // edit succeeds without marking p.
    EXPECT_EQ(p_has_error(), 0);
    EXPECT_EQ(p.commit(p.ctx, d.disc.c_str()), 0);
    // The end of the range is exclusive: a single byte at 0x80010000 is shown as ending at
    // 0x80010001.
    EXPECT_EQ(std::string(p.last_error(p.ctx)), "q/g collides at main_exe:0x80010000-0x80010001 with p/f");
    EXPECT_EQ(p_has_error(), 1);
    // The error text is written from q's side, but p gets a diagnostic too, with q/g as the
    // related feature. The launcher can thus show the conflict at either end.
    ASSERT_EQ(p.diagnostic_count(p.ctx, "p", "f"), 1);
    RecompLauncherCModDiagnostic diag;
    ASSERT_EQ(p.diagnostic_get(p.ctx, "p", "f", 0, &diag), 1);
    EXPECT_STREQ(diag.related_package_id, "q");
    EXPECT_STREQ(diag.related_feature_id, "g");
    // The next edit resolves again against the committed disc.
    ASSERT_EQ(p.feature_enable(p.ctx, "q", "g", 0), 1);
    EXPECT_EQ(p_has_error(), 0);
    EXPECT_STREQ(p.last_error(p.ctx), "");
    EXPECT_EQ(p.commit(p.ctx, d.disc.c_str()), 1) << p.last_error(p.ctx);
}

}  // namespace
