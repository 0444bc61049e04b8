// The mod runtime: initialisation, the commit against the picked disc, the
// netplay clear, and the plan applied in guest RAM and in every sector read.
#include "brevian/mods/mod_runtime.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "brevian/common/psx_common.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_dirty_ram.h"
#include "mod_disc_image.h"
#include "mod_runtime_state.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

// Executable writes touch guest RAM only (its 8 MiB mirror window).
constexpr uint32_t kGuestRamWindow = 0x800000u;

// Returns false in every case so that a failing function can store its message and return in one
// statement; a null error pointer is accepted.
bool copy_error(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// The indexes hold positions in the plan's vectors, so they must be rebuilt whenever the plan is
// replaced. They let the sector hook find its work by sector number without walking the whole
// plan.
void build_disc_index(RuntimeMods& m) {
    m.raw_disc_index.clear();
    m.user_disc_index.clear();
    m.raw_overlay_index.clear();
    m.user_overlay_index.clear();
    for (uint64_t i = 0; i < m.plan.writes.size(); i++) {
        const ModResolution::Write& w = m.plan.writes[i];
        // A write is filed once, under the sector of its first byte: raw location 4710 gives
        // sector 2, since 2 times 2352 is 4704.
        if (w.target == ModPatchTarget::DiscRaw) m.raw_disc_index[(uint32_t)(w.location / 2352)].push_back(i);
        else if (w.target == ModPatchTarget::DiscUser) m.user_disc_index[(uint32_t)(w.location / 2048)].push_back(i);
    }
    for (uint64_t i = 0; i < m.plan.overlays.size(); i++) {
        const ModResolution::Overlay& o = m.plan.overlays[i];
        const bool raw = o.target == ModPatchTarget::DiscRaw;
        const uint64_t s = raw ? 2352 : 2048;
        // An overlay is filed under every sector it touches. A user overlay at 2000 with 100 bytes
        // ends at byte 2099, so it is listed under sectors 0 and 1.
        const uint64_t first = o.location / s, last = (o.location + o.payload.size() - 1) / s;
        ModSectorIndex& index = raw ? m.raw_overlay_index : m.user_overlay_index;
        for (uint64_t sector = first; sector <= last; sector++) index[(uint32_t)sector].push_back(i);
    }
}

// The first byte of a write that lies outside guest RAM, or false.
bool write_outside_ram(const ModResolution::Write& w, uint32_t& at) {
    // The mask removes the segment bits, so 0x80010000 is tested as 0x00010000 and accepted, while
    // 0x1F801000 in the hardware register area is refused. Each byte is tested because a range can
    // start inside the window and run out of it.
    const auto check = [&](uint64_t offset, size_t n) {
        for (size_t i = 0; i < n; i++) {
            const uint32_t a = (uint32_t)(w.location + offset + i);
            if ((a & 0x1FFFFFFFu) >= kGuestRamWindow) {
                at = a;
                return true;
            }
        }
        return false;
    };
    // The guard range is tested as well as the bytes to be written, since the guards are read from
    // guest memory too.
    if (check(0, w.expected.size()) || check(0, w.replacement.size())) return true;
    for (const auto& f : w.fields)
        if (check(f.offset, f.replacement.size())) return true;
    return false;
}

// Writes the bytes through the guest memory interface, then marks the same range as changed code,
// by its address without segment bits. For a sparse write only the fields are stored and marked,
// so the guard bytes between them stay as they are.
void apply_main_write(const ModResolution::Write& w) {
    const uint32_t base = (uint32_t)w.location;
    if (w.fields.empty()) {
        for (size_t i = 0; i < w.replacement.size(); i++) psx_write_byte(base + (uint32_t)i, w.replacement[i]);
        dirty_ram_mark_executable_range(base & 0x1FFFFFFFu, (uint32_t)w.replacement.size());
        return;
    }
    for (const auto& f : w.fields) {
        const uint32_t at = base + (uint32_t)f.offset;
        for (size_t j = 0; j < f.replacement.size(); j++) psx_write_byte(at + (uint32_t)j, f.replacement[j]);
        dirty_ram_mark_executable_range(at & 0x1FFFFFFFu, (uint32_t)f.replacement.size());
    }
}

// Every main-executable guard byte: the address of the first that differs.
bool main_guards_hold(const RuntimeMods& m, uint32_t& bad) {
    // Only reads, so it can be run over the whole plan before the first byte is changed.
    for (const auto& w : m.plan.writes) {
        if (w.target != ModPatchTarget::MainExe) continue;
        for (size_t i = 0; i < w.expected.size(); i++) {
            const uint32_t a = (uint32_t)w.location + (uint32_t)i;
            if (psx_read_byte(a) != w.expected[i]) {
                bad = a;
                return false;
            }
        }
    }
    return true;
}

// After a state load before the entry step: each guard byte holds either
// its expected byte or the one the plan puts there.
bool restored_main_matches_plan(const RuntimeMods& m, uint32_t& bad) {
    // Built in plan order, the order in which the writes are applied, so where two writes cover
    // one address the later byte wins here as it does in memory.
    std::map<uint32_t, uint8_t> planned;
    for (const auto& w : m.plan.writes) {
        if (w.target != ModPatchTarget::MainExe) continue;
        const uint32_t base = (uint32_t)w.location;
        if (w.fields.empty()) {
            for (size_t i = 0; i < w.replacement.size(); i++) planned[base + (uint32_t)i] = w.replacement[i];
        } else {
            for (const auto& f : w.fields)
                for (size_t j = 0; j < f.replacement.size(); j++)
                    planned[base + (uint32_t)f.offset + (uint32_t)j] = f.replacement[j];
        }
    }
    for (const auto& w : m.plan.writes) {
        if (w.target != ModPatchTarget::MainExe) continue;
        for (size_t i = 0; i < w.expected.size(); i++) {
            const uint32_t a = (uint32_t)w.location + (uint32_t)i;
            const uint8_t got = psx_read_byte(a);
            // A state may have been saved before or after the patch went in. With an expected byte
            // of 10 and a planned byte of 20, both 10 and 20 are accepted and 30 is refused.
            if (got == w.expected[i]) continue;
            const auto it = planned.find(a);
            if (it != planned.end() && it->second == got) continue;
            bad = a;
            return false;
        }
    }
    return true;
}

// Drops the resolved plan, its validation and the file indexes built from it.
void clear_plan(RuntimeMods& m) {
    m.plan = ModResolution{};
    m.validation = ModResolution{};
    m.raw_disc_index.clear();
    m.user_disc_index.clear();
    m.raw_overlay_index.clear();
    m.user_overlay_index.clear();
}

// Returns the shared state to its starting point, so a repeated initialisation inherits no plan,
// hash or flag from the previous one.
void reset(RuntimeMods& m) {
    m.manager.set_root({});
    clear_plan(m);
    m.game_id.clear();
    m.error.clear();
    m.init_error.clear();
    m.exe_sha256.clear();
    m.disc_sha256.clear();
    m.disc_path.clear();
    m.effective_disc_path.clear();
    m.entry_phys = 0;
    m.initialized = m.main_applied = m.main_rejected = m.disc_enabled = m.disc_guard_failed = false;
    m.current_plugin = nullptr;
}

// One pass of the sector hook over a buffer of its kind; false when a guard
// failed (nothing of the pass was copied).
bool patch_pass(RuntimeMods& m, uint32_t lba, bool raw, uint8_t* bytes, uint32_t size) {
    const ModSectorIndex& writes = raw ? m.raw_disc_index : m.user_disc_index;
    const ModSectorIndex& overlays = raw ? m.raw_overlay_index : m.user_overlay_index;
    const auto wit = writes.find(lba);
    const auto oit = overlays.find(lba);
    // Having nothing to do counts as success, so the caller still goes on to its second pass.
    if (wit == writes.end() && oit == overlays.end()) return true;
    // The size must be the sector size of this kind, 2352 or 2048, or the byte range would not
    // agree with the sector numbers in the index.
    const uint64_t base = (uint64_t)lba * size, end = base + size;
    const ModPatchTarget kind = raw ? ModPatchTarget::DiscRaw : ModPatchTarget::DiscUser;
    if (wit != writes.end()) {
        // Guards are compared only within the buffer at hand, so a write takes part only if its
        // whole guard lies in this sector.
        const auto takes_part = [&](const ModResolution::Write& w) {
            return w.target == kind && w.location >= base && w.location + w.expected.size() <= end;
        };
        // All guards of the sector are compared before anything is copied; otherwise one write
        // could alter bytes that another write's guard still has to see.
        for (const uint64_t i : wit->second) {
            const ModResolution::Write& w = m.plan.writes[i];
            if (!takes_part(w)) continue;
            const uint64_t at = w.location - base;
            for (size_t k = 0; k < w.expected.size(); k++) {
                if (bytes[at + k] == w.expected[k]) continue;
                std::fprintf(stderr,
                             "%sdisc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                             "disabled)\n",
                             PSX_LOG_HOST, m.plan.fingerprint.c_str(), lba, (size_t)at);
                std::fflush(stderr);
                // The flag stays set and makes the sector hook return at once for later reads, so
                // patching stops for the whole disc and not just for this sector.
                m.disc_guard_failed = true;
                return false;
            }
        }
        for (const uint64_t i : wit->second) {
            const ModResolution::Write& w = m.plan.writes[i];
            if (!takes_part(w)) continue;
            const uint64_t at = w.location - base;
            if (w.fields.empty()) {
                std::copy(w.replacement.begin(), w.replacement.end(), bytes + at);
            } else {
                for (const auto& f : w.fields) std::copy(f.replacement.begin(), f.replacement.end(), bytes + at + f.offset);
            }
        }
    }
    if (oit != overlays.end()) {
        // Overlays come after the writes and win where both cover a byte. Each is cut to the
        // sector: for a user overlay at 2000 with 100 bytes, sector 0 receives payload bytes 0 to
        // 47 at offset 2000, and sector 1 receives bytes 48 to 99 at offset 0.
        for (const uint64_t i : oit->second) {
            const ModResolution::Overlay& o = m.plan.overlays[i];
            const uint64_t begin = std::max(o.location, base);
            const uint64_t stop = std::min<uint64_t>(o.location + o.payload.size(), end);
            if (begin < stop)
                std::copy(o.payload.begin() + (ptrdiff_t)(begin - o.location),
                          o.payload.begin() + (ptrdiff_t)(stop - o.location), bytes + (begin - base));
        }
    }
    return true;
}

}  // namespace

// The one shared state behind the functions below; it is created on the first call.
RuntimeMods& mod_runtime_state() {
    static RuntimeMods state;
    return state;
}

// Must succeed before the other calls have any effect: while initialized is false, commit and the
// netplay clear report success without doing anything, and the hooks return at once. The entry
// address is stored without segment bits, so that the dispatch hook matches it through any mirror.
bool mod_runtime_initialize(const fs::path& root, const std::string& game_id, uint32_t game_entry_pc,
                            const fs::path& exe_path, std::string* error) {
    RuntimeMods& m = mod_runtime_state();
    reset(m);
    m.manager.set_root(root);
    m.game_id = game_id;
    m.entry_phys = game_entry_pc & 0x1FFFFFFFu;
    std::string why;
    if (!m.manager.scan(&why) || !m.manager.load_state(&why)) {
        m.init_error = why.empty() ? "the mod catalog cannot be read" : why;
        return copy_error(error, m.init_error);
    }
    for (const std::string& text : m.manager.scan_errors())
        std::fprintf(stderr, "%smod manifest ignored: %s\n", PSX_LOG_HOST, text.c_str());
    std::fflush(stderr);
    // A failed hash does not stop initialisation. The hash is left empty, so packages that name a
    // particular executable will not match, while those that name none still can.
    if (!sha256_file(exe_path, m.exe_sha256, nullptr)) m.exe_sha256.clear();
    m.error.clear();
    m.initialized = true;
    return true;
}

// Resolves the selections against the disc and puts the plan in force only after every check has
// passed. On failure the earlier plan and its indexes stay in place; the message and the
// validation result describe the refused attempt.
bool mod_runtime_commit(const fs::path& disc_path, std::string* error) {
    RuntimeMods& m = mod_runtime_state();
    if (!m.initialized) return true;
    // Hashing reads the whole disc file, so it is repeated only when the path changes.
    if (disc_path != m.disc_path) {
        std::string digest, dropped;
        if (!sha256_file(disc_path, digest, &dropped)) digest.clear();
        m.disc_path = disc_path;
        m.disc_sha256 = digest;
    }
    ModResolution resolution = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256);
    // Stored before the verdict is looked at, so the errors of a refused plan remain available.
    m.validation = resolution;
    const auto failed = [&](std::string text) {
        m.error = std::move(text);
        return copy_error(error, m.error);
    };
    if (!resolution.ok) {
        std::string text;
        for (size_t i = 0; i < resolution.errors.size(); i++) text += (i ? "\n" : "") + resolution.errors[i];
        return failed(text);
    }
    for (const auto& w : resolution.writes) {
        uint32_t at = 0;
        // Refusing here names the package and feature at fault, before the game has started to
        // run.
        if (w.target == ModPatchTarget::MainExe && write_outside_ram(w, at)) {
            char text[64];
            std::snprintf(text, sizeof text, ": main_exe patch outside guest RAM at 0x%08X", at);
            return failed(w.package_id + "/" + w.feature_id + text);
        }
    }
    // Disc patches and overlays end inside the disc: one that reaches past
    // its last sector would change nothing the game reads, and say so only
    // by the game misbehaving.
    uint64_t space[3] = {0, 0, 0};
    // The size of each disc space is looked up once, on the first range that needs it, and then
    // reused.
    bool sized[3] = {false, false, false};
    const auto past_end = [&](ModPatchTarget target, uint64_t location, uint64_t length, const std::string& who,
                              std::string& text) {
        const int t = (int)target;
        if (m.disc_path.empty() || length == 0) return false;
        if (!sized[t]) {
            std::string why;
            if (!disc_space_size(m.disc_path, target, space[t], &why)) {
                text = why;
                return true;
            }
            sized[t] = true;
        }
        // Comparing with the remaining space avoids an overflow in location plus length. In a
        // space of 4096 bytes, location 4000 leaves 96, so 100 bytes are refused.
        if (location <= space[t] && length <= space[t] - location) return false;
        text = who + ": " + (target == ModPatchTarget::DiscRaw ? "disc_raw" : "disc_user") + " range at " +
               std::to_string(location) + " (" + std::to_string(length) + " bytes) reaches past the end of the disc (" +
               std::to_string(space[t]) + " bytes)";
        return true;
    };
    for (const auto& w : resolution.writes) {
        if (w.target == ModPatchTarget::MainExe) continue;
        // The farthest byte may belong to the guard, the replacement or a field, so the longest of
        // them decides.
        uint64_t end = std::max(w.expected.size(), w.replacement.size());
        for (const auto& f : w.fields) end = std::max<uint64_t>(end, f.offset + f.replacement.size());
        std::string text;
        if (past_end(w.target, w.location, end, w.package_id + "/" + w.feature_id, text)) return failed(text);
    }
    for (const auto& o : resolution.overlays) {
        std::string text;
        if (past_end(o.target, o.location, o.payload.size(), o.package_id + "/" + o.feature_id, text))
            return failed(text);
    }
    // Overlays have no expected bytes to compare at read time, so the stock range is checked here,
    // once, if the manifest gives its hash.
    for (const auto& o : resolution.overlays) {
        if (o.expected_sha256.empty()) continue;
        std::string digest, why;
        if (!sha256_disc_range(m.disc_path, o.target, o.location, o.payload.size(), digest, &why)) return failed(why);
        if (digest != o.expected_sha256)
            return failed(o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed");
    }
    fs::path effective;
    std::string why;
    if (!materialize_derived_disc(resolution, m.manager.root(), m.disc_path, effective, &why)) return failed(why);
    // The selections are saved only after they have produced a usable plan, and a failed save
    // still leaves the old plan in force.
    if (!m.manager.save_state(&why)) return failed(why);
    m.plan = std::move(resolution);
    // Has to follow the move, because the index is built from m.plan.
    build_disc_index(m);
    m.effective_disc_path = effective;
    // Lets the next dispatch to the entry address apply the new plan.
    m.main_applied = m.main_rejected = false;
    m.error.clear();
    return true;
}

// Drops the plan and everything derived from it but keeps the catalog, the selections and the
// hashes, so a later commit can build the plan again. Disc patching is off until it is enabled
// anew.
bool mod_runtime_clear_for_netplay(std::string* error) {
    RuntimeMods& m = mod_runtime_state();
    if (error) error->clear();
    if (!m.initialized) return true;
    clear_plan(m);
    m.effective_disc_path.clear();
    m.error.clear();
    m.main_applied = m.main_rejected = m.disc_enabled = m.disc_guard_failed = false;
    std::printf("%smods cleared for netplay (vanilla session)\n", PSX_LOG_HOST);
    std::fflush(stdout);
    return true;
}

// Skips resolving and all commit checks; only the index is built and the main-executable flags are
// reset.
void mod_runtime_put_plan_for_tests(ModResolution plan) {
    RuntimeMods& m = mod_runtime_state();
    m.initialized = true;
    m.plan = std::move(plan);
    build_disc_index(m);
    m.main_applied = m.main_rejected = false;
}

// Refers into the shared state, so the text changes when a plan is committed or cleared; copy it
// to keep it.
const std::string& mod_runtime_fingerprint() { return mod_runtime_state().plan.fingerprint; }

const fs::path& mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

}  // namespace BrevianV4

using BrevianV4::mod_runtime_state;
using BrevianV4::ModPatchTarget;

// Called with dispatch targets and acts on the first one that reaches the game's entry address,
// when the executable's bytes can be compared with the guards.
extern "C" void mod_runtime_on_dispatch(uint32_t target) {
    BrevianV4::RuntimeMods& m = mod_runtime_state();
    if (!m.initialized || m.main_applied || (target & 0x1FFFFFFFu) != m.entry_phys) return;
    // Set before the guards are checked, so a rejected plan is not tried again on a later pass
    // through the entry address.
    m.main_applied = true;
    if (m.plan.writes.empty()) return;
    uint32_t bad = 0;
    // One wrong byte rejects all executable writes, so the game runs either fully patched or
    // unpatched in memory.
    if (!BrevianV4::main_guards_hold(m, bad)) {
        std::fprintf(stderr, "%smod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     PSX_LOG_HOST, m.plan.fingerprint.c_str(), bad);
        std::fflush(stderr);
        m.main_rejected = true;
        return;
    }
    for (const auto& w : m.plan.writes)
        if (w.target == ModPatchTarget::MainExe) BrevianV4::apply_main_write(w);
    std::printf("%sapplied mod plan %s\n", PSX_LOG_HOST, m.plan.fingerprint.c_str());
    std::fflush(stdout);
}

// A restored state replaces guest memory and may hold unpatched code, so the executable writes are
// applied again. A plan rejected at the entry step stays rejected.
extern "C" void mod_runtime_on_savestate_loaded(void) {
    BrevianV4::RuntimeMods& m = mod_runtime_state();
    if (!m.initialized || !m.plan.ok || m.main_rejected) return;
    // If the entry step has not run, nothing has yet shown that this memory fits the plan, so it
    // is checked first.
    if (!m.main_applied) {
        uint32_t bad = 0;
        if (!BrevianV4::restored_main_matches_plan(m, bad)) {
            std::fprintf(stderr,
                         "%smod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                         PSX_LOG_HOST, m.plan.fingerprint.c_str(), bad);
            std::fflush(stderr);
            return;
        }
    }
    bool any = false;
    for (const auto& w : m.plan.writes)
        if (w.target == ModPatchTarget::MainExe) {
            BrevianV4::apply_main_write(w);
            any = true;
        }
    // Keeps a later entry dispatch from comparing the guards with memory that is already patched,
    // which would reject the plan.
    m.main_applied = true;
    if (any) {
        std::printf("%sreapplied mod plan %s after savestate restore\n", PSX_LOG_HOST, m.plan.fingerprint.c_str());
        std::fflush(stdout);
    }
}

extern "C" void mod_runtime_enable_disc_patches(void) { mod_runtime_state().disc_enabled = true; }

extern "C" void mod_runtime_patch_disc_sector(uint32_t lba, int raw_sector, uint8_t* bytes, uint32_t size) {
    BrevianV4::RuntimeMods& m = mod_runtime_state();
    if (!m.initialized || !m.disc_enabled || !size || !bytes || m.disc_guard_failed) return;
    // Byte 15 is the sector's mode and bit 0x20 of byte 18 marks Form 2, so this picks Mode 2 Form
    // 1, whose 2048 user bytes start at 24; 2072 is their sum. It is worked out before the raw
    // pass, which may change those header bytes.
    const bool form1 = raw_sector && size >= 2072 && bytes[15] == 2 && !(bytes[18] & 0x20);
    // The raw pass goes first, so guards of user-data writes see its result. If it fails, the user
    // pass is skipped.
    if (!BrevianV4::patch_pass(m, lba, raw_sector != 0, bytes, size)) return;
    if (form1) BrevianV4::patch_pass(m, lba, false, bytes + 24, 2048);
}
