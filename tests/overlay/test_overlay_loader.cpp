// Loading fixture libraries: trust, the ABI and export checks, pairs, the
// candidate table's limits, publication; then dispatch against guest RAM.
#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>

#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_xprobe_note.h"
#include "overlay_fixture.h"
#include "time_scale.h"

namespace ovltest {
namespace {

using Loader = OverlayTest;

// Start-up checks each library in the tier folder and indexes only those with the runtime's ABI
// number. The stamp's name carries that number, 0x16, and is written only if nothing was rejected,
// so one stale file withholds it for the whole folder.
TEST_F(Loader, PreflightDropsAStaleLibraryAndWritesNoStamp) {
    const std::string dir = tier_dir("gcc");
    install(OVL_FIX_GOOD, dir, "00100000_00000001.so", one_fn());
    install(OVL_FIX_ABI21, dir, "00100000_00000002.so", one_fn());
    init();
    EXPECT_EQ(msg(), "abi preflight: rejected 1 stale DLL(s), kept 1 in " + dir);
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    EXPECT_NE(::access((dir + "/.abi_00000016.ok").c_str(), F_OK), 0);
    EXPECT_EQ(::access((dir + "/00100000_00000002.so").c_str(), F_OK), 0) << "the stale file stays on disk";
    // With only good libraries the stamp is written.
    ::unlink((dir + "/00100000_00000002.so").c_str());
    // Forgets the loader's state while the files stay, so the second init judges the same folder
    // afresh.
    overlay_loader_reset_for_tests();
    init();
    EXPECT_EQ(::access((dir + "/.abi_00000016.ok").c_str(), F_OK), 0);
}

// A library with a resident marker beside it is loaded during init and not at its first call. The
// second half gives init a cache where the only library sits under another build tag, and expects
// an empty index and a message naming both tags.
TEST_F(Loader, ResidentShardsLoadAtStartAndAnotherTagIsReported) {
    const std::string dir = tier_dir("gcc");
    const std::string lib = install(OVL_FIX_GOOD, dir, "00100000_00000001.so", one_fn());
    std::ofstream(dir + "/00100000_00000001.resident") << "brevian bios resident shard v1\n";
    init();
    EXPECT_EQ(msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
    // Nothing under this build's tag, a library under another one.
    overlay_loader_reset_for_tests();
    ScratchDir other;
    // A folder tagged cg9, while this build reads cg10: the library inside is a good one and only
    // its location keeps it out of the index.
    const std::string base = other.path + "/G/tcc/" + overlay_loader_arch_abi();
    install(OVL_FIX_GOOD, base + "/cg9_00000000_gc00000000_f0", "00100000_00000001.so", one_fn());
    overlay_loader_init(other.path.c_str(), "G", 0);
    EXPECT_EQ(overlay_loader_cache_index_count(), 0);
    // The message buffer keeps 255 characters.
    const std::string full = std::string("*** OVERLAY CACHE HASH MISMATCH: this build reads tcc/cg10_f2c33ef6_gc00000000_f0 but shards "
                     "exist under tcc/cg9_00000000_gc00000000_f0. The autocompile is writing to a DIFFERENT "
                     "codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED (slow). Fix "
                     "overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.");
    EXPECT_EQ(msg(), full.substr(0, 255));
}

// Each row breaks one agreement between library and manifest and expects the exact message. A pair
// id must be present on both sides and equal: a P line on one side only is refused just like two
// different ids. Export names are looked up with upper-case hex digits, as in func_8001A954.
TEST_F(Loader, RefusalMessages) {
    init();
    const std::string dir = root.path + "/pub";
    struct Case {
        const char* fixture;
        std::vector<Fn> fns;
        std::string extra;
        // "%" stands for the library's path, which is known only once the file has been installed.
        std::string want;  // after the path
    } cases[] = {
        {OVL_FIX_ABI21, one_fn(), "", "ABI/flavor mismatch in %: dll=0x15 runtime=0x16 — rejecting without pathname deletion"},
        {OVL_FIX_NOABI, one_fn(), "", "ABI/flavor mismatch in %: dll=0x0 runtime=0x16 — rejecting without pathname deletion"},
        {OVL_FIX_NOFLUSH, one_fn(), "", "no ABI-v11 cycle flush export in %"},
        {OVL_FIX_LOWER, {Fn{0x8001A954u, {{0x8001A954u, 4}}, 1}}, "",
         "manifest/export mismatch in %: missing func_8001A954 -- rejecting whole DLL"},
        {OVL_FIX_PAIR, one_fn(), "", "DLL/manifest pair mismatch in % -- rejecting without deleting (publication may be in progress)"},
        {OVL_FIX_GOOD, one_fn(), "P 1234\n", "DLL/manifest pair mismatch in % -- rejecting without deleting (publication may be in progress)"},
        {OVL_FIX_PAIR, one_fn(), "P 1235\n", "DLL/manifest pair mismatch in % -- rejecting without deleting (publication may be in progress)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        char name[32];
        // A new name for each row keeps the result of one refusal from touching the next library.
        std::snprintf(name, sizeof name, "00100000_%08x.so", ++n);
        const std::string lib = install(c.fixture, dir, name, c.fns, c.extra);
        EXPECT_EQ(overlay_loader_load_library(lib.c_str()), 0) << c.want;
        std::string want = c.want;
        want.replace(want.find('%'), 1, lib);
        EXPECT_EQ(msg(), want);
        EXPECT_EQ(::access(lib.c_str(), F_OK), 0) << "refusals never delete";
    }
    // A refusal must leave nothing behind in the candidate table, not even the functions checked
    // before the fault was found.
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    const std::string lib = install(OVL_FIX_GOOD, dir, "00100000_000000ff.so", one_fn());
    ::unlink((lib.substr(0, lib.size() - 3) + ".ranges").c_str());
    EXPECT_EQ(overlay_loader_load_library(lib.c_str()), 0);
    // rfind with position 0 tests for a prefix; the rest of the message after the colon is left
    // open.
    EXPECT_EQ(msg().rfind("no/empty manifest " + lib.substr(0, lib.size() - 3) + ".ranges — DLL left to interpreter: ", 0), 0u)
        << msg();
}

// Each file is good except for one property, and the message must name that property. The set
// covers a link, a group-writable file, a changed byte, a missing digest, a segment longer than
// the file and a folder open to others. The last line loads the unmodified library from the same
// folder, which shows that the setup as such is acceptable.
TEST_F(Loader, UntrustedFilesAreNeverMapped) {
    init();
    const std::string dir = root.path + "/pub";
    const std::string good = install(OVL_FIX_GOOD, dir, "00100000_00000001.so", one_fn());
    // A link to a good library.
    ASSERT_EQ(::symlink(good.c_str(), (dir + "/00100000_00000002.so").c_str()), 0);
    // The link gets its own manifest with the digest of its target, so that being a link is all
    // that is wrong with it.
    std::ofstream(dir + "/00100000_00000002.ranges") << manifest_text(one_fn()) << digest_line(good);
    // A group-writable copy.
    const std::string gw = install(OVL_FIX_GOOD, dir, "00100000_00000003.so", one_fn());
    ::chmod(gw.c_str(), 0720);
    // One byte changed after the digest was taken.
    const std::string changed = install(OVL_FIX_GOOD, dir, "00100000_00000004.so", one_fn());
    {
        // Opening for both input and output keeps the existing content. One byte at the end is
        // replaced, so the size stays the same and only the digest can reveal the change.
        std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-1, std::ios::end);
        f.put('\x5A');
    }
    // No digest line at all.
    const std::string nodigest = install(OVL_FIX_GOOD, dir, "00100000_00000005.so", one_fn(), "", false);
    struct Case {
        std::string lib;
        const char* why;
    } cases[] = {
        {dir + "/00100000_00000002.so", "symbolic link"},
        {gw, "writable by group or others"},
        {changed, "digest does not match this build"},
        {nodigest, "no product digest in its manifest"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_loader_load_library(c.lib.c_str()), 0) << c.lib;
        // The message gives both the path and the first reason found, so a row passes only if the
        // intended check is the one that refused.
        EXPECT_EQ(msg(), "untrusted overlay library " + c.lib + ": " + c.why);
    }
    // Cut short with a digest of what is left, its tables still readable: a
    // loaded segment claims more file bytes than there are, which the loader
    // would map past the end of the file (a fault at the first touch).
    const std::string cut = install(OVL_FIX_GOOD, dir, "00100000_00000007.so", one_fn(), "", false);
    {
        std::vector<char> b;
        {
            std::ifstream f(cut, std::ios::binary);
            b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        ASSERT_GT(b.size(), sizeof(Elf64_Ehdr));
        Elf64_Ehdr eh;
        std::memcpy(&eh, b.data(), sizeof eh);
        // The program header table is searched for the last loadable segment, which is the one to
        // be enlarged.
        int last_load = -1;
        for (int i = 0; i < eh.e_phnum; i++) {
            Elf64_Phdr ph;
            std::memcpy(&ph, b.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
            if (ph.p_type == PT_LOAD) last_load = i;
        }
        ASSERT_GE(last_load, 0);
        Elf64_Phdr ph;
        char* at = b.data() + eh.e_phoff + last_load * sizeof ph;
        std::memcpy(&ph, at, sizeof ph);
        // Claims 1 MiB more file data than before. The memory size grows by the same amount
        // because ELF requires it to be no smaller than the file size; otherwise the header would
        // be wrong in a second way.
        ph.p_filesz += 1u << 20;
        ph.p_memsz += 1u << 20;
        std::memcpy(at, &ph, sizeof ph);
        std::ofstream(cut, std::ios::binary | std::ios::trunc).write(b.data(), (std::streamsize)b.size());
        // The digest is taken again after the edit, so the digest check passes and the segment
        // check is the one that has to refuse the file.
        std::ofstream(cut.substr(0, cut.size() - 3) + ".ranges") << manifest_text(one_fn()) << digest_line(cut);
    }
    EXPECT_EQ(overlay_loader_load_library(cut.c_str()), 0);
    EXPECT_EQ(msg().rfind("untrusted overlay library " + cut + ": truncated: segment ", 0), 0u) << msg();
    // A folder below the root that others may write to.
    const std::string open_dir = root.path + "/open";
    const std::string in_open = install(OVL_FIX_GOOD, open_dir, "00100000_00000006.so", one_fn());
    ::chmod(open_dir.c_str(), 0777);
    EXPECT_EQ(overlay_loader_load_library(in_open.c_str()), 0);
    // The file itself is in order; the refusal comes from its parent folder, where others could
    // replace it.
    EXPECT_EQ(msg(), "untrusted overlay library " + in_open + ": folder " + open_dir + " writable by group or others");
    ::chmod(open_dir.c_str(), 0700);
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    EXPECT_GT(overlay_loader_load_library(good.c_str()), 0) << msg();
}

// The fixture has the right ABI but its manifest lacks a digest. The preflight rejects it all the
// same and counts it in the "stale" figure, so that number covers more than old ABI versions.
TEST_F(Loader, UntrustedLibraryInTheCacheIsNotAskedForItsAbi) {
    const std::string dir = tier_dir("gcc");
    install(OVL_FIX_GOOD, dir, "00100000_00000001.so", one_fn(), "", false);
    init();
    EXPECT_EQ(overlay_loader_cache_index_count(), 0);
    EXPECT_EQ(msg(), "abi preflight: rejected 1 stale DLL(s), kept 0 in " + dir);
}

// Two files with the same content and the same pair id count as one. The second load returns -1,
// which is neither a count of functions nor the 0 of a refusal, so callers testing for success
// must tell the three apart.
TEST_F(Loader, SameCodeUnderTwoNamesRegistersOnce) {
    init();
    const std::string dir = root.path + "/pub";
    const std::string a = install(OVL_FIX_PAIR, dir, "00100000_00000001.so", one_fn(), "P 1234\n");
    const std::string b = install(OVL_FIX_PAIR, dir, "00100000_00000002.so", one_fn(), "P 1234\n");
    EXPECT_EQ(overlay_loader_load_library(a.c_str()), 1);
    EXPECT_EQ(overlay_loader_load_library(b.c_str()), -1);
    EXPECT_EQ(msg(), "validated duplicate overlay pair in " + b + " -- reusing canonical candidate bundle");
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
    // The alias does not count as a load of its own.
    EXPECT_EQ(counters().loads, 1u);
}

// Loads two different libraries and asks each for the callback table it was given. Both must hold
// the address the loader itself reports, so there is one shared table and not a copy for each
// library.
TEST_F(Loader, TwoLibrariesGetOneTableAddress) {
    init();
    const std::string dir = root.path + "/pub";
    const std::string a = install(OVL_FIX_GOOD, dir, "00100000_00000001.so", one_fn());
    const std::string b = install(OVL_FIX_GCC, dir, "00100000_00000002.so", one_fn());
    ASSERT_GT(overlay_loader_load_library(a.c_str()), 0) << msg();
    ASSERT_GT(overlay_loader_load_library(b.c_str()), 0) << msg();
    for (const std::string& lib : {a, b}) {
        // RTLD_NOLOAD returns a handle only if the library is already mapped, so this checks the
        // loader's work without doing it again. It still takes a reference, which the dlclose
        // below gives back.
        void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr) << lib << " is mapped";
        auto table = (const OverlayCallbacks* (*)(void))::dlsym(h, "fixture_table");
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table(), overlay_loader_callbacks()) << lib;
        ::dlclose(h);
    }
    EXPECT_EQ(overlay_loader_candidate_count(), 2) << "two mapped libraries, not one library twice";
}

// A library gets all its slots or none. With 8 slots left, nine functions do not fit, and the
// count stays at 32,760 after both attempts. The table limit is reached with real loads, so the
// order of the steps matters: the indexed library must exist before init and the bulk loads must
// come before the two refusals.
TEST_F(Loader, CandidateTableShortfall) {
    // 8 libraries of 4095 functions fill 32,760 of the 32,768 slots.
    std::vector<Fn> bulk;
    // One function for each instruction word, 4 bytes long and 4 bytes apart, which gives 4095
    // entries without overlap.
    for (uint32_t i = 0; i < 4095; i++) bulk.push_back(Fn{0x80100000u + 4 * i, {{0x80100000u + 4 * i, 4}}, 1});
    std::vector<Fn> nine(bulk.begin(), bulk.begin() + 9);
    install(OVL_FIX_BULK9, tier_dir("gcc"), "00100000_00000009.so", nine);
    init();
    const std::string dir = root.path + "/pub";
    for (int k = 0; k < 8; k++) {
        char name[32];
        // Numbers from 0x100 to 0x107 keep the bulk files apart from the two nine-function
        // libraries, numbered 9 and 200.
        std::snprintf(name, sizeof name, "00100000_%08x.so", 0x100 + k);
        const std::string lib = install(OVL_FIX_BULK4095, dir, name, bulk);
        ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 4095) << msg();
    }
    EXPECT_EQ(overlay_loader_candidate_count(), 32760);
    // Not in the cache index: refused whole at load.
    const std::string loose = install(OVL_FIX_BULK9, dir, "00100000_00000200.so", nine);
    EXPECT_EQ(overlay_loader_load_library(loose.c_str()), 0);
    EXPECT_EQ(msg(), "*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete " + loose +
                         " pair (9 manifest candidates); native coverage is falling back to the interpreter");
    // In the index: suppressed for the rest of the run.
    const std::string indexed = tier_dir("gcc") + "/00100000_00000009.so";
    // Same nine functions, but the message differs, because an indexed library can be marked so
    // that later calls do not try it again.
    EXPECT_EQ(overlay_loader_load_library(indexed.c_str()), 0);
    EXPECT_EQ(msg(), "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + indexed +
                         " (9 manifest candidates, 8 slots remain); native coverage is falling back to the interpreter");
    EXPECT_EQ(overlay_loader_candidate_count(), 32760);
    // Counts functions and not libraries: 9 from the loose file and 9 from the indexed one.
    EXPECT_EQ(overlay_loader_candidate_overflow(), 18u);
}

// Publication has two steps: prepare checks a file and returns an image, commit registers it or
// drops it. Prepare refuses a path outside the cache root and a malformed name. Commit checks once
// more, since the freeze flag, the file's place or the loaded set may have changed in between.
TEST_F(Loader, PublicationGates) {
    init();
    // The path goes through "..", yet it still ends up below the root and must be accepted.
    const std::string inside = install(OVL_FIX_GOOD, tier_dir("gcc") + "/../pub", "00100000_00000001.so", one_fn());
    ScratchDir elsewhere;
    const std::string outside = install(OVL_FIX_GOOD, elsewhere.path, "00100000_00000002.so", one_fn());
    // Has the accepted length of 20, but with 7 and 9 digits around the underscore.
    const std::string badname = install(OVL_FIX_GOOD, root.path + "/pub", "0010000_000000003.so", one_fn());
    EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
    EXPECT_EQ(overlay_loader_prepare_published(badname.c_str()), nullptr);
    // Frozen: the commit discards.
    OverlayPreparedImage* img = overlay_loader_prepare_published(inside.c_str());
    ASSERT_NE(img, nullptr) << msg();
    overlay_loader_set_load_freeze(1);
    // The image is used up even when the commit returns 0. Each attempt below therefore prepares a
    // new one and does not reuse this pointer.
    EXPECT_EQ(overlay_loader_commit_published(img), 0);
    overlay_loader_set_load_freeze(0);
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    // Moved out of the root between prepare and commit.
    img = overlay_loader_prepare_published(inside.c_str());
    ASSERT_NE(img, nullptr);
    const std::string moved = elsewhere / "00100000_00000001.so";
    // The library was under the root when it was prepared, so the refusal has to come from a check
    // made at commit time.
    ASSERT_EQ(std::rename(inside.c_str(), moved.c_str()), 0);
    EXPECT_EQ(overlay_loader_commit_published(img), 0);
    ASSERT_EQ(std::rename(moved.c_str(), inside.c_str()), 0);
    img = overlay_loader_prepare_published(inside.c_str());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(img), 1) << msg();
    img = overlay_loader_prepare_published(inside.c_str());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(img), 0) << "already loaded";
    // The third way to end a prepared image: a caller that does not commit it hands it back here.
    overlay_loader_discard_prepared(overlay_loader_prepare_published(inside.c_str()));
}

// ---- dispatch ----

using Dispatch = OverlayTest;

// Init only indexes the library; the first dispatch to its function maps it, checks the guest code
// and runs it. An input of 5 gives 12, and one load is counted. A second address without native
// code returns 0 both times, and both misses are counted as interpreted.
TEST_F(Dispatch, LazyLoadRunsNativeAndCachesTheMiss) {
    install(OVL_FIX_GOOD, tier_dir("gcc"), "00100000_00000001.so", one_fn());
    init();
    // Answers yes before any load has happened, from the index alone, and takes the physical form
    // of the address.
    EXPECT_EQ(overlay_loader_is_candidate(0x100000), 1);
    CPUState c = cpu_with(5);
    ASSERT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1) << msg();
    EXPECT_EQ(c.gpr[2], 12u);
    EXPECT_EQ(counters().native, 1u);
    EXPECT_EQ(counters().loads, 1u);
    // An address nothing serves misses, then answers from the miss cache.
    CPUState m = cpu_with(0);
    EXPECT_EQ(overlay_loader_dispatch(&m, 0x80100020u), 0);
    EXPECT_EQ(overlay_loader_dispatch(&m, 0x80100020u), 0);
    EXPECT_EQ(counters().interp, 2u);
}

// Both tiers offer the same entry, but the gcc manifest covers 0x14 bytes of it and the tcc one
// fewer. A write at offset 0x10 therefore spoils only the gcc match and the next dispatch moves on
// to tcc. Each fixture leaves its own number in gpr[8], which shows whose code ran.
TEST_F(Dispatch, GccBeforeTccAndTccOnceGccStopsMatching) {
    install(OVL_FIX_GCC, tier_dir("gcc"), "00100000_00000001.so", {Fn{0x80100000u, {{0x80100000u, 0x14}}}});
    install(OVL_FIX_TCC, tier_dir("tcc"), "00100000_00000002.so", one_fn());
    init();
    CPUState c = cpu_with(1);
    ASSERT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1) << msg();
    EXPECT_EQ(c.gpr[8], 1u) << "gcc ran";
    psx_write_word(0x80100010u, 0x12345678u);  // only gcc's range covers it
    c = cpu_with(1);
    ASSERT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1) << msg();
    EXPECT_EQ(c.gpr[8], 2u) << "tcc ran";
    EXPECT_EQ(counters().loads, 2u);
    // Only the gcc candidate has been invalidated so far; tcc was loaded after the write and
    // matched the code as it stood.
    EXPECT_EQ(counters().invalidations, 1u);
    psx_write_word(0x80100000u, 0);  // now neither matches
    c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 0);
    // With both libraries already loaded and neither matching, the dispatch falls back without
    // trying another load.
    EXPECT_EQ(counters().loads, 2u);
}

// A store into covered code forces one rehash even if the value is unchanged. Of the three
// dispatches the first rehashes and finds the code intact, and the other two take the fast path,
// hence differences of 1 and 2.
TEST_F(Dispatch, SameValueWriteRehashesOnceAndStaysValid) {
    const std::string lib = install(OVL_FIX_GOOD, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
    OverlayLoaderDiag d0;
    // Taken after the load, so that any work done while loading drops out of the differences.
    overlay_loader_get_diag(&d0);
    psx_write_word(0x80100004u, kRoutine[1]);
    for (int i = 0; i < 3; i++) {
        CPUState c = cpu_with(1);
        EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1);
    }
    OverlayLoaderDiag d1;
    overlay_loader_get_diag(&d1);
    EXPECT_EQ(d1.reval_attempts - d0.reval_attempts, 1u);
    EXPECT_EQ(d1.gen_fastpath - d0.gen_fastpath, 2u);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    // After a state restore every candidate rehashes once.
    overlay_loader_resync_validation_after_restore();
    CPUState c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1);
    OverlayLoaderDiag d2;
    overlay_loader_get_diag(&d2);
    EXPECT_EQ(d2.reval_attempts - d1.reval_attempts, 1u);
}

// Tracking is finer than a page: stores at 0x80100800 share the page with the code at 0x80100000
// but cause no rehash, so all three dispatches stay on the fast path. The second half changes the
// code itself by a route that bypasses the store functions.
TEST_F(Dispatch, DataBesideTheCodeNeedsNoRecheckAndADmaOverItIsCaught) {
    const std::string lib = install(OVL_FIX_GOOD, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
    OverlayLoaderDiag d0, d1;
    overlay_loader_get_diag(&d0);
    CPUState c = cpu_with(1);  // the bus keeps its status register: one record for the test
    for (int i = 0; i < 3; i++) {
        psx_write_word(0x80100800u + 4 * i, 0x1234u);  // same page, not code
        c = cpu_with(1);
        EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1);
    }
    overlay_loader_get_diag(&d1);
    EXPECT_EQ(d1.reval_attempts - d0.reval_attempts, 0u);
    EXPECT_EQ(d1.gen_fastpath - d0.gen_fastpath, 3u);
    // A DMA puts other code there: the bytes change without a bus store.
    const uint32_t other = 0x24820009u;  // addiu v0, a0, 9
    // Copies straight into guest RAM, which the store tracking does not see. The following call
    // reports the range, as code that fills memory by DMA must, and so makes the next dispatch
    // compare the bytes again.
    std::memcpy(ram() + 0x100000, &other, 4);
    dirty_ram_mark_executable_range(0x100000, 4);
    c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 0) << "the old native code must not run";
    EXPECT_EQ(counters().invalidations, 1u);
}

// The native body stores into its own covered range. That first run still counts as native and
// returns 1; afterwards the entry is blacklisted and later dispatches go to the interpreter.
TEST_F(Dispatch, WriteIntoARunningBodyBlacklistsIt) {
    const std::string lib =
        install(OVL_FIX_SELFMOD, root.path + "/pub", "00100000_00000001.so", one_fn(0x14));
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1) << msg();
    CPUState c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1);
    EXPECT_EQ(msg(), "blacklist self-mod entry 0x00100000 (write 0x00100010)");
    EXPECT_EQ(overlay_loader_blacklisted_count(), 1u);
    c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 0) << "never again";
}

// The limit caps how many different functions may run native. Four functions called in two rounds
// give 6 native runs with a limit of 3, and none with 0, so 0 means no native code and not "no
// limit".
TEST_F(Dispatch, RankLimit) {
    std::vector<Fn> four;
    for (uint32_t i = 0; i < 4; i++) four.push_back(Fn{0x80100000u + 0x20 * i, {{0x80100000u + 0x20 * i, 12}}});
    const std::string lib = install(OVL_FIX_FOUR, root.path + "/pub", "00100000_00000001.so", four);
    for (uint32_t limit : {0u, 3u}) {
        overlay_loader_reset_for_tests();
        // Set before init and removed straight after it, so the value reaches this loader start
        // but no later test.
        setenv("PSX_NATIVE_RANK_LIMIT", limit ? "3" : "0", 1);
        init();
        unsetenv("PSX_NATIVE_RANK_LIMIT");
        ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 4) << msg();
        int ran = 0;
        for (int round = 0; round < 2; round++)
            for (uint32_t i = 0; i < 4; i++) {
                CPUState c = cpu_with(1);
                ran += overlay_loader_dispatch(&c, 0x80100000u + 0x20 * i);
            }
        EXPECT_EQ(ran, (int)(2 * limit)) << "limit " << limit;
    }
}

// Eight dispatches make eight interrupt checks. With a rate of 4 one check in four passes, so 2
// pass and 6 are suppressed; with 0 the limit is off and all 8 pass.
TEST_F(Dispatch, IrqRateLimitFromTheEnvironment) {
    const std::string lib = install(OVL_FIX_CI, root.path + "/pub", "00100000_00000001.so", one_fn());
    struct Case {
        const char* value;
        uint64_t suppressed, passed;
    } cases[] = {{"4", 6, 2}, {"0", 0, 8}};
    for (const Case& k : cases) {
        overlay_loader_reset_for_tests();
        setenv("PSX_OVERLAY_IRQ_RATELIMIT", k.value, 1);
        init();
        unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
        ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
        for (int i = 0; i < 8; i++) {
            CPUState c = cpu_with(1);
            ASSERT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1);
        }
        uint64_t unit, supp, none, sr, deliv, enter;
        overlay_loader_get_ci_skip_diag(&unit, &supp, &none, &sr, &deliv, &enter);
        EXPECT_EQ(supp, k.suppressed) << k.value;
        // A check that passes ends in one of these four outcomes, so their sum is the number that
        // got through.
        EXPECT_EQ(none + sr + deliv + enter, k.passed) << k.value;
    }
}

// The library loads normally, and the fault shows only when its function is entered. The dispatch
// then returns 0 and counts no native run, so the caller interprets the routine, and the bad entry
// is recorded under the function's address.
TEST_F(Dispatch, BadEntryRunsTheInterpreter) {
    const std::string lib = install(OVL_FIX_BADENTRY, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
    CPUState c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 0);
    EXPECT_EQ(counters().native, 0u);
    uint32_t owner, pc;
    uint64_t n;
    overlay_loader_bad_entry_stats(&owner, &pc, &n);
    EXPECT_EQ(owner, 0x80100000u);
    EXPECT_EQ(n, 1u);
}

// Two ways to keep a function interpreted without unloading it: a global switch, which also stops
// direct native calls, and a list of addresses. Both can be undone, and the function runs native
// again after the list is cleared.
TEST_F(Dispatch, NativeOffAndBlockList) {
    const std::string lib = install(OVL_FIX_GOOD, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
    CPUState c = cpu_with(1);
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 0);
    EXPECT_EQ(overlay_loader_call_native(&c, 0x80100000u), 0);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_native_block_add(0x80100000u), 1);
    // The physical address names the same entry as 0x80100000, so it succeeds without taking a
    // second place.
    EXPECT_EQ(overlay_loader_native_block_add(0x00100000u), 1) << "already listed";
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    overlay_loader_native_block_clear();
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1);
    // Fills all 64 places of the list, which was emptied above. The next new address is refused
    // with -1 and does not push an old one out.
    for (uint32_t i = 1; i <= 64; i++) overlay_loader_native_block_add(i * 4);
    EXPECT_EQ(overlay_loader_native_block_add(0x1000), -1);
}

// Both libraries cover 0x80100000 to 0x80100013, and 0x8010000C lies inside. The first has its
// entry at 0x80100008, above the start of its range, so a call into the middle is left to the
// interpreter. The second is entered at the start of its range and may be resumed there.
TEST_F(Dispatch, BodyStartingBelowItsEntryIsNeverEnteredMidBody) {
    const std::string lib = install(OVL_FIX_MID, root.path + "/pub", "00100000_00000001.so",
                                    {Fn{0x80100008u, {{0x80100000u, 0x14}}}});
    const std::string four = install(OVL_FIX_GOOD, root.path + "/pub", "00100020_00000001.so",
                                     {Fn{0x80100000u, {{0x80100000u, 0x14}}}});
    init();
    // A global mode flag, set back to 0 at the end so that later tests run without it.
    g_psx_cps_mode = 1;
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1) << msg();
    CPUState c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x8010000Cu), 0) << "inside, but its code starts below its entry";
    ASSERT_EQ(overlay_loader_load_library(four.c_str()), 1) << msg();
    c = cpu_with(1);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x8010000Cu), 1) << "a body entered at its lowest range resumes inside";
    g_psx_cps_mode = 0;
}

// The native body makes a nested call to 0x80100020, and the probe must be told twice, with phase
// 0 and then phase 1. Both notes carry the same target and return address.
TEST_F(Dispatch, NestedDispatchIsNotedToTheCrossingProbe) {
    struct Note {
        uint32_t target, ra;
        uint8_t phase;
        int exec_phase;
    };
    // Static so that the hook, a plain function pointer, can reach it; cleared first because it
    // would keep its content if the test were repeated.
    static std::vector<Note> notes;
    notes.clear();
    const XprobeCallNoteFn saved = g_xprobe_call_note;
    const int saved_on = g_xprobe_on;
    g_xprobe_on = 1;  // the notes go out while the probe is on
    g_xprobe_call_note = [](CPUState*, uint32_t t, uint32_t ra, uint8_t ph) {
        // The execution phase is read at the moment of the note, since it may have another value
        // once the dispatch has returned.
        notes.push_back(Note{t, ra, ph, g_exec_phase});
    };
    const std::string lib = install(OVL_FIX_NESTED, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1) << msg();
    CPUState c = cpu_with(5);
    // The result is kept and not asserted at once, so that a failed dispatch does not leave the
    // test with the hook still installed.
    const bool native = overlay_loader_dispatch(&c, 0x80100000u) == 1;
    g_xprobe_call_note = saved;
    g_xprobe_on = saved_on;
    ASSERT_TRUE(native) << msg();
    EXPECT_EQ(c.gpr[2], 12u);
    ASSERT_EQ(notes.size(), 2u);
    for (uint8_t ph = 0; ph < 2; ph++) {
        EXPECT_EQ(notes[ph].phase, ph);
        EXPECT_EQ(notes[ph].target, 0x80100020u);
        EXPECT_EQ(notes[ph].ra, 0x80001000u);
        EXPECT_EQ(notes[ph].exec_phase, 2) << "noted from native code, outside the nested run";
    }
}

// The warm thread maps small boot-text libraries (region 0x10000, 1 to 8
// functions) ahead of their first call; nothing else is warmed.
TEST_F(Loader, WarmThreadMapsOnlySmallBootTextLibraries) {
    std::vector<Fn> nine;
    // One more than the eight functions a warmed library may have, so this row fails on the size
    // limit alone.
    for (uint32_t i = 0; i < 9; i++) nine.push_back(Fn{0x80100000u + 4 * i, {{0x80100000u + 4 * i, 4}}});
    struct Case {
        const char* what;
        const char* fixture;
        // The region is taken from the file name: the functions lie at 0x80100000 in each row, yet
        // only names starting with 00010000 can be warmed.
        const char* name;
        std::vector<Fn> fns;
        const char* env;
        long warmed;
    } cases[] = {
        {"boot text, one function", OVL_FIX_GOOD, "00010000_00000001.so", one_fn(), nullptr, 1},
        {"boot text, nine functions", OVL_FIX_BULK9, "00010000_00000001.so", nine, nullptr, 0},
        {"another region", OVL_FIX_GOOD, "00100000_00000001.so", one_fn(), nullptr, 0},
        {"switched off", OVL_FIX_GOOD, "00010000_00000001.so", one_fn(), "0", 0},
    };
    // Removes the waiting time before the thread starts work; the last line of the test sets it to
    // 5000 again for the tests that follow.
    overlay_loader_set_warm_delay_for_tests(0);
    for (const Case& c : cases) {
        overlay_loader_reset_for_tests();
        ScratchDir cache;
        const std::string dir = cache.path + "/G/gcc/" + overlay_loader_arch_abi() + "/cg10_f2c33ef6_gc00000000_f0";
        install(c.fixture, dir, c.name, c.fns);
        if (c.env) setenv("PSX_OVERLAY_IMAGE_WARM", c.env, 1);
        // The counter keeps running across loader resets, so each row compares the increase and
        // not the total.
        const long before = g_overlay_image_warm_loaded;
        overlay_loader_init(cache.path.c_str(), "G", 0);
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
        // The warm thread lowers this count from its own side, hence the atomic read. Only when it
        // has reached zero is the number of warmed libraries final and worth comparing.
        wait_for_condition([] { return __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_ACQUIRE) <= 0; }, 10,
                           5000);
        EXPECT_EQ(g_overlay_image_warm_pending, 0) << c.what;
        EXPECT_EQ(g_overlay_image_warm_loaded - before, c.warmed) << c.what;
        // Warmed or not, the first call loads it and runs native code.
        if (c.fns.size() != 1) continue;
        CPUState cpu = cpu_with(5);
        EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80100000u), 1) << c.what << ": " << msg();
        EXPECT_EQ(cpu.gpr[2], 12u) << c.what;
    }
    overlay_loader_set_warm_delay_for_tests(5000);
}

}  // namespace
}  // namespace ovltest
