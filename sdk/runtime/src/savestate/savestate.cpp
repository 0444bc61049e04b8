// Save-state slots and files: where the twelve slots of a title, BIOS and
// disc live, the one-time move of older unscoped files into per-BIOS
// folders, thumbnails, and the save and load requests that savestate_poll
// carries out at an interrupt check of the machine core.
//
// Nothing here destroys a good slot: snapshots and thumbnails are written
// through a temporary file renamed over the slot only once complete. A load
// checks the whole snapshot, its resume pc included, before anything is
// applied, so a failed load leaves the running game untouched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/cdrom/cdrom.h"
#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/netplay/psx_netplay_rb.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/savestate/psx_savestate.h"
#include "brevian/core/psx_scheduler.h"

// Turns save and load requests into slot file work at interrupt checks. Request calls validate
// their input and leave a slot number in s_save_pending or s_load_pending; savestate_poll passes
// these to poll_save and poll_load. Outcomes go to the s_status_ fields, the flags read by the
// take functions, and the hooks in g_savestate_frontend. The disc scope belongs before
// savestate_configure, which uses the disc token to check path lengths; slot_file then builds each
// slot path. The state is file-level and unlocked, so the calls must share one thread.
SavestateFrontend g_savestate_frontend = {};

namespace {

// Includes the terminating zero, so a path holds at most 511 bytes.
constexpr size_t kPathCap = 512;
// Milliseconds a save may wait for a usable resume pc before poll_save reports failure.
constexpr double kDeferMs = 2000.0;
constexpr size_t kBlobMax = 64u << 20;
// Once this file exists in the root folder, migrate returns without looking at the snapshots
// again.
constexpr const char* kMarkerName = ".pst_bios_isolated";

// The parent of the per-BIOS folders. It stays empty when no BIOS token is configured; s_dir is
// then the caller's folder itself.
char s_root[kPathCap];
char s_bios_token[32];
// Where slot files go. When this is empty but configured, slot_file adds no separator and the
// files land in the working directory.
char s_dir[kPathCap];
// Empty, or for instance "_disc2". Sixteen bytes fit "_disc", the ten digits of the largest int
// and the terminator.
char s_disc_token[16];
uint32_t s_bios_checksum, s_entry_pc, s_openbios_wordsum;
bool s_configured;

// -1 means nothing is queued; slot 0 is a real slot, so tests compare with >= 0 and < 0.
int s_save_pending = -1, s_load_pending = -1;
// The slot whose waiting time started at s_save_defer_t0, or -1 while no save is being deferred.
int s_save_defer_slot = -1;
double s_save_defer_t0;
// A malloc copy owned by this module and released by drop_blob. While it is held, poll_load uses
// it instead of a slot file.
uint8_t* s_load_blob;
size_t s_load_blob_len;
bool s_load_completed, s_load_failed, s_save_failed;
uint32_t s_last_save_pc;
// Goes up by one per finished request, so an observer can tell two equal results in a row apart.
uint32_t s_status_generation;
int s_status_pending, s_status_last_ok, s_status_last_load, s_status_last_slot = -1;

double savestate_mono_ms() { return (double)psx_time_ns() / 1e6; }
double (*s_now)(void) = savestate_mono_ms;
void (*s_resume)(uint32_t) = psx_scheduler_resume_at;
void (*s_display_info)(GpuDisplayInfo*) = gpu_get_display_info;

bool slot_ok(int slot) { return slot >= 0 && slot < SAVESTATE_SLOTS; }
bool is_sep(char c) { return c == '/' || c == '\\'; }

// The file of a slot with the given extension; false when it does not fit.
bool slot_file(int slot, const char* ext, char* out, size_t cap) {
    if (!s_configured || !slot_ok(slot) || !out || cap == 0) return false;
    // With s_dir "saves", entry pc 0x80010000, disc 2 and slot 3 this gives
    // "saves/state_80010000_disc2_slot03.pst". The entry pc and disc token in the name keep titles
    // and discs apart within one BIOS folder.
    const int n = std::snprintf(out, cap, "%s%sstate_%08X%s_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                                s_disc_token, slot, ext);
    if (n < 0 || (size_t)n >= cap) {
        // A cut-off path could name some other file, so the buffer is emptied before failing.
        out[0] = 0;
        return false;
    }
    return true;
}

// Creates every prefix of path that ends before a separator, then the path.
void ensure_dir(const char* path) {
    if (!path || !*path) return;
    char p[kPathCap];
    // Works on a copy, because separators are overwritten with zeros to cut out each prefix.
    // "a/b/c" makes "a", then "a/b", then the whole path.
    std::snprintf(p, sizeof p, "%s", path);
    size_t n = std::strlen(p);
    while (n > 1 && is_sep(p[n - 1])) p[--n] = 0;
    // Starts at 1 so that the leading separator of an absolute path does not yield an empty name.
    for (size_t i = 1; i < n; i++) {
        if (!is_sep(p[i])) continue;
        // A drive prefix such as "C:/" is stepped over, as "C:" is not a folder to create.
        if (i == 2 && p[1] == ':') {
            p[i] = '/';
            continue;
        }
        p[i] = 0;
        // The result is ignored because most prefixes normally exist already; a folder that really
        // could not be made shows up when a file is written into it.
        mkdir(p, 0777);
        p[i] = '/';
    }
    mkdir(p, 0777);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst", nothing else.
bool legacy_name(const char* name) {
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char* p = name + 6;
    // The run of hex digits is counted to its end, so a ninth digit makes the name fail, not
    // merely go unread.
    int hex = 0;
    while (is_hex(p[hex])) hex++;
    if (hex < 1 || hex > 8) return false;
    p += hex;
    // "state_80010000_slot03.pst" passes. "state_80010000_disc1_slot03.pst" fails here, which
    // keeps disc-scoped snapshots out of the migration and the unlisted count.
    if (std::strncmp(p, "_slot", 5) != 0) return false;
    p += 5;
    // The first test stops at the end of a short name, so p[1] is not read past the terminator.
    if (!is_digit(p[0]) || !is_digit(p[1])) return false;
    return std::strcmp(p + 2, ".pst") == 0;
}

bool file_exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Legacy-named regular entries of a folder.
std::vector<std::string> legacy_entries(const char* dir) {
    // Names are gathered before anything is renamed, so the caller does not move entries out of a
    // folder still being read. A folder that cannot be opened gives an empty list.
    std::vector<std::string> out;
    DIR* d = opendir(dir[0] ? dir : ".");
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        if (!legacy_name(e->d_name)) continue;
        const std::string full = std::string(dir) + "/" + e->d_name;
        struct stat st;
        // lstat looks at the entry itself: directories are left out, while a symbolic link is kept
        // and would be moved as a link.
        if (lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        out.push_back(e->d_name);
    }
    closedir(d);
    return out;
}

// The BIOS folder a legacy snapshot belongs in, from its 12-byte header.
const char* legacy_token(const std::string& path) {
    std::string err;
    uint64_t size = 0;
    const int fd = psx::open_regular_file(path, BOOT_STATE_MAX_BYTES, &size, err);
    // A file that cannot be opened, or is shorter than the 12 bytes read below, goes to the
    // default folder.
    if (fd < 0) return "scph1001";
    uint8_t h[12];
    size_t got = 0;
    // read may deliver fewer bytes than asked for, so the loop goes on until the header is full,
    // the file ends or an error occurs.
    while (got < sizeof h) {
        const ssize_t r = ::read(fd, h + got, sizeof h - got);
        if (r <= 0) break;
        got += (size_t)r;
    }
    ::close(fd);
    if (got < sizeof h) return "scph1001";
    auto rd = [&](int o) { return (uint32_t)h[o] | (uint32_t)h[o + 1] << 8 | (uint32_t)h[o + 2] << 16 | (uint32_t)h[o + 3] << 24; };
    // All parts must hold: the magic, a second word of 7, and a third word equal to the configured
    // word sum. A word sum of 0 means none was given, so a header that happens to hold 0 there
    // does not match.
    if (rd(0) == BOOT_STATE_MAGIC && rd(4) == 7 && s_openbios_wordsum != 0 && rd(8) == s_openbios_wordsum)
        return "openbios";
    return "scph1001";
}

// Sorts unscoped snapshots of the root folder into per-BIOS folders, once per root.
// s_openbios_wordsum must be set beforehand, because legacy_token compares against it.
void migrate(const char* root) {
    char marker[kPathCap];
    if (std::snprintf(marker, sizeof marker, "%s/%s", root, kMarkerName) >= (int)sizeof marker) return;
    if (file_exists(marker)) return;
    ensure_dir(root);
    int moved = 0, skipped = 0;
    for (const std::string& name : legacy_entries(root)) {
        const std::string src = std::string(root) + "/" + name;
        const char* token = legacy_token(src);
        const std::string folder = std::string(root) + "/" + token;
        ensure_dir(folder.c_str());
        // RENAME_NOREPLACE makes the existence check and the move one step, leaving no gap in
        // which a target could appear and be overwritten.
        const std::string dst = folder + "/" + name;
        // Never over an existing file: a target already there is skipped.
        if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) moved++;
        else skipped++;
    }
    char text[128];
    const int n = std::snprintf(text, sizeof text, "brevian-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written after the moves and even when some were skipped, so skipped files stay in the root
    // and are not tried again. If the marker cannot be written, the next configure repeats the
    // scan.
    if (!psx_atomic_write_file(marker, text, (size_t)n))
        std::fprintf(stderr, "savestate: cannot write %s: %s\n", marker, std::strerror(errno));
    if (moved || skipped) {
        std::printf("brevian: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                    root);
        std::fflush(stdout);
    }
}

// Refuses a folder whose longest slot file would not fit a path buffer.
bool dir_fits(const char* dir) {
    // The probe is as long as a slot name gets: the pc always prints as eight digits, a slot as
    // two, and "thumb" is the longer extension. A folder that passes therefore has room for the
    // snapshots as well, provided the disc token stays the same.
    char probe[kPathCap];
    const int n = std::snprintf(probe, sizeof probe, "%s/state_%08X%s_slot%02d.thumb", dir, 0u, s_disc_token, 0);
    if (n >= 0 && (size_t)n < sizeof probe) return true;
    std::fprintf(stderr, "savestate: state folder too long for its %zu-character paths, save states are off: %s\n",
                 kPathCap - 1, dir);
    return false;
}

void notify(int is_load, int slot, int ok) {
    if (g_savestate_frontend.on_notify) g_savestate_frontend.on_notify(is_load, slot, ok);
}

// Ends the pending state for the status report; poll_save and poll_load come through here for
// success and failure alike.
void finish_status(int ok) {
    s_status_pending = 0;
    s_status_last_ok = ok;
    s_status_generation++;
}

// Returns true when the request must be refused. Host and guest are both turned away, as a state
// changed on one side would part the two machines; the _protocol calls skip this check for the
// synchronised path.
bool netplay_refuses() {
    if (!psx_netplay_active()) return false;
    if (psx_netplay_is_host()) std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    else std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

// Records the request and returns 1; 1 means queued, not saved. A second request before the poll
// replaces the first, as there is one pending slot.
int queue_save(int slot) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 0;
    }
    if (!slot_ok(slot)) return 0;
    s_save_failed = false;
    s_last_save_pc = 0;
    // Restarts the waiting time, so a repeated request for the same slot gets its full two
    // seconds.
    s_save_defer_slot = -1;
    s_save_pending = slot;
    s_status_pending = 1;
    s_status_last_load = 0;
    s_status_last_slot = slot;
    return 1;
}

int queue_load(int slot) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 0;
    }
    if (!slot_ok(slot)) return 0;
    // A loaded game continues through the scheduler's resume, so without the HLE scheduler the
    // load is refused here and not after the machine has changed.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr,
                     "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                     "states.\n");
        return 0;
    }
    // Old results are cleared so that the take functions report this request and not the one
    // before.
    s_load_failed = false;
    s_load_completed = false;
    s_load_pending = slot;
    s_status_pending = 1;
    s_status_last_load = 1;
    s_status_last_slot = slot;
    return 1;
}

void drop_blob() {
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// ---- the poll ----

// false: the save waits (deferred) and the poll must return at once.
bool poll_save(CPUState* cpu, uint32_t resume_pc) {
    const int slot = s_save_pending;
    // Seven is the most that is filled: the snapshot pc, present when site is non-zero, and the
    // six below.
    uint32_t cand[7];
    int n = 0;
    const uint32_t site = psx_irq_resume_context_snapshot_site();
    if (site) cand[n++] = psx_irq_resume_context_snapshot_pc();
    const uint32_t cpu_pc = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t compiled = psx_compiled_irq_resume_pc(), last = psx_last_irq_check_pc(),
                   sticky = psx_netplay_rb_sticky_bb_pc();
    // The order is the preference: the caller's own pc comes ahead of the recorded ones, and the
    // return address is the last resort.
    cand[n++] = resume_pc;
    cand[n++] = cpu_pc;
    cand[n++] = compiled;
    cand[n++] = last;
    cand[n++] = sticky;
    cand[n++] = ra;
    uint32_t save_pc = 0;
    // The first usable candidate wins and the search stops; whether it is also safe is asked for
    // that one alone, and if it is not, the save waits for a later poll.
    for (int i = 0; i < n && !save_pc; i++)
        if (savestate_pc_usable(cand[i])) save_pc = cand[i];
    const int safe = save_pc ? psx_irq_resume_context_snapshot_safe_at(save_pc) : 0;
    // The mask drops the top three address bits, so mirrors of one address compare equal:
    // 0x80010000 and 0xA0010000 both become 0x00010000.
    const bool matches = cpu && cpu->pc != 0 && (cpu->pc & 0x1FFFFFFFu) == (save_pc & 0x1FFFFFFFu);
    // Without a resume_pc from the caller, the chosen pc must agree with the CPU's own; otherwise
    // the registers would be stored with a pc from another point of the program.
    if (save_pc && safe && (resume_pc != 0 || matches)) {
        s_save_pending = -1;
        s_save_defer_slot = -1;
        if (resume_pc == 0)
            std::printf("savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, save_pc);
        char path[kPathCap] = "";
        int ok = 0;
        if (cpu && slot_file(slot, "pst", path, sizeof path)) {
            ensure_dir(s_dir);
            // The pc is changed in a copy, so the running guest keeps its own while the snapshot
            // holds the one to resume at.
            CPUState copy = *cpu;
            copy.pc = save_pc;
            ok = boot_state_save(&copy, s_bios_checksum, s_entry_pc, path) ? 1 : 0;
        }
        if (ok) {
            s_last_save_pc = save_pc;
            s_save_failed = false;
            // Taken after the snapshot is stored, and its result is ignored: a save without a
            // thumbnail still counts as saved.
            savestate_capture_thumb(slot);
        } else {
            s_last_save_pc = 0;
            s_save_failed = true;
        }
        finish_status(ok);
        std::printf("savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, save_pc, path);
        std::fflush(stdout);
        notify(0, slot, ok);
        return true;
    }
    const double now = s_now();
    // The first poll that cannot save starts the clock and prints the reason; later polls for this
    // slot stay silent until the wait ends.
    if (s_save_defer_slot != slot) {
        s_save_defer_slot = slot;
        s_save_defer_t0 = now;
        std::printf("savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                    "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                    slot, resume_pc, cpu_pc, compiled, last, sticky, ra, safe, (int)site);
        std::fflush(stdout);
    }
    // Still within the wait: the request stays queued and the next interrupt check tries again. At
    // exactly 2000 ms it fails.
    if (now - s_save_defer_t0 < kDeferMs) return false;
    s_save_pending = -1;
    s_save_defer_slot = -1;
    s_last_save_pc = 0;
    s_save_failed = true;
    finish_status(0);
    std::printf("savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                slot, resume_pc, cpu_pc, compiled, last, sticky, ra, safe, (int)site);
    std::fflush(stdout);
    notify(0, slot, 0);
    return true;
}

void load_failed(int slot) {
    s_load_failed = true;
    notify(1, slot, 0);
    finish_status(0);
}

void poll_load(CPUState* cpu) {
    const int slot = s_load_pending;
    // Cleared before any work, since a successful load does not return; a slot left here would be
    // loaded again at the next poll.
    s_load_pending = -1;
    const double t0 = s_now();
    const bool blob = s_load_blob && s_load_blob_len;
    std::vector<uint8_t> file;
    const uint8_t* data = nullptr;
    size_t len = 0;
    char path[kPathCap] = "";
    if (blob) {
        data = s_load_blob;
        len = s_load_blob_len;
    } else {
        std::string err;
        // A path that cannot be built leaves err empty, so the extra line is printed just for read
        // errors.
        if (!slot_file(slot, "pst", path, sizeof path) || !boot_state_read_file(path, file, err)) {
            if (!err.empty()) std::fprintf(stderr, "savestate: %s\n", err.c_str());
            std::printf("savestate: LOAD FAILED slot %d %s\n", slot, path);
            std::fflush(stdout);
            load_failed(slot);
            return;
        }
        data = file.data();
        len = file.size();
    }
    auto fail_apply = [&]() {
        if (blob) std::printf("savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", len, s_entry_pc);
        else std::printf("savestate: LOAD FAILED slot %d %s\n", slot, path);
        std::fflush(stdout);
    };
    // The resume pc first: a snapshot the guest could not resume from is
    // refused before the machine is touched.
    char reason[256];
    uint32_t pc = 0;
    // The buffer is checked against the configured BIOS checksum and entry pc first; a null cpu
    // fails without running the check.
    bool ok = cpu && boot_state_check_buffer(data, len, s_bios_checksum, s_entry_pc, reason, sizeof reason);
    if (!ok && cpu) std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
    if (ok && !boot_state_peek_pc(data, len, &pc)) {
        std::fprintf(stderr, "boot_state: reject — no readable CPU record\n");
        ok = false;
    }
    if (!ok) {
        fail_apply();
    } else if (!savestate_pc_usable(pc)) {
        std::printf("savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot, pc,
                    blob ? " [blob]" : "");
        std::fflush(stdout);
        ok = false;
    } else if (!boot_state_load_buffer(data, len, s_bios_checksum, s_entry_pc, cpu)) {
        fail_apply();
        ok = false;
    }
    // The blob can go now: its bytes have been applied or refused, and the code below uses nothing
    // but flags and len-free messages.
    if (blob) drop_blob();
    if (!ok) {
        load_failed(slot);
        return;
    }
    // Timing and interrupt bookkeeping kept outside the restored data must be brought in line
    // before the guest runs on.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    const double t1 = s_now();
    s_load_completed = true;
    // Status, hooks and messages all have to be finished before s_resume, because code after it is
    // not reached on a normal load.
    finish_status(1);
    if (g_savestate_frontend.on_loaded) g_savestate_frontend.on_loaded();
    const double t2 = s_now();
    std::printf("savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                slot, cpu->pc, t1 - t0, t2 - t1, t2 - t0, blob ? " [blob]" : "");
    std::fflush(stdout);
    notify(1, slot, 1);
    // The resume does not return here (it continues the guest at the
    // restored pc), so nothing on this frame is destroyed: free the file.
    std::vector<uint8_t>().swap(file);
    // The guest continues at the pc the snapshot put into cpu, the one checked above.
    s_resume(cpu->pc);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
// Writes the bytes one by one, low byte first, so thumbnails read the same on hosts of either byte
// order; le32 is its inverse.
void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

}  // namespace

// ---- configuration ----

extern "C" void savestate_set_disc_scope(int disc_number) {
    if (disc_number <= 0) s_disc_token[0] = 0;
    else std::snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", disc_number);
}

// Sets the module up for one title and BIOS. Everything is switched off first and s_configured is
// set on success alone, so an early return leaves save states off and requests are refused. The
// checksum and entry pc are stored even then, and savestate_get_integrity reports them.
extern "C" void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                                    uint32_t openbios_wordsum) {
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_configured = false;
    s_root[0] = s_dir[0] = s_bios_token[0] = 0;
    s_openbios_wordsum = 0;
    if (!dir || !*dir) {
        // No folder is still a valid setup: s_dir stays empty and slot files use the working
        // directory.
        s_configured = true;
        return;
    }
    if (std::strlen(dir) >= kPathCap) {
        std::fprintf(stderr, "savestate: state folder longer than %zu characters, save states are off: %s\n",
                     kPathCap - 1, dir);
        return;
    }
    if (!bios_token || !*bios_token) {
        // Without a BIOS token the caller's folder is used directly and no migration takes place.
        if (!dir_fits(dir)) return;
        std::snprintf(s_dir, sizeof s_dir, "%s", dir);
        ensure_dir(s_dir);
        s_configured = true;
        return;
    }
    std::snprintf(s_root, sizeof s_root, "%s", dir);
    // Trailing separators are trimmed, but a root of "/" keeps its one character; the is_sep test
    // below then avoids a doubled separator.
    size_t n = std::strlen(s_root);
    while (n > 1 && is_sep(s_root[n - 1])) s_root[--n] = 0;
    std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token);
    s_openbios_wordsum = openbios_wordsum;
    char scoped[kPathCap];
    const int m = std::snprintf(scoped, sizeof scoped, "%s%s%s", s_root, is_sep(s_root[n - 1]) ? "" : "/", s_bios_token);
    if (m < 0 || (size_t)m >= sizeof scoped) {
        std::fprintf(stderr, "savestate: state folder longer than %zu characters, save states are off: %s/%s\n",
                     kPathCap - 1, s_root, s_bios_token);
        return;
    }
    // Checked before migrate, so that files are not moved into a folder whose slot paths would be
    // refused.
    if (!dir_fits(scoped)) return;
    migrate(s_root);
    std::snprintf(s_dir, sizeof s_dir, "%s", scoped);
    ensure_dir(s_dir);
    s_configured = true;
    // With a disc token set, slot names contain it, so files without one are not found by
    // slot_file; they are counted to tell the user why.
    if (s_disc_token[0]) {
        const size_t legacy = legacy_entries(s_dir).size();
        if (legacy) {
            std::printf("brevian: %zu savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                        "says which disc they were taken on, so rename with the disc token to use one.\n",
                        legacy, s_dir);
            std::fflush(stdout);
        }
    }
}

extern "C" const char* savestate_dir(void) { return s_dir; }
extern "C" const char* savestate_root_dir(void) { return s_root; }
extern "C" const char* savestate_bios_token(void) { return s_bios_token; }
extern "C" uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

extern "C" void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

// ---- slot files ----

extern "C" int savestate_slot_path(int slot, char* out, size_t cap) { return slot_file(slot, "pst", out, cap) ? 1 : 0; }

extern "C" int savestate_thumb_path(int slot, char* out, size_t cap) {
    return slot_file(slot, "thumb", out, cap) ? 1 : 0;
}

// Also decides whether a slot exists: it must be a regular file with at least one byte, so an
// empty file counts as no save.
extern "C" int savestate_slot_mtime(int slot, int64_t* out_time) {
    if (out_time) *out_time = 0;
    char path[kPathCap];
    if (!slot_file(slot, "pst", path, sizeof path)) return 0;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    if (out_time) *out_time = (int64_t)st.st_mtime;
    return 1;
}

extern "C" int savestate_slot_exists(int slot) { return savestate_slot_mtime(slot, nullptr); }

extern "C" int savestate_capture_thumb(int slot) {
    char path[kPathCap];
    if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
    GpuDisplayInfo di{};
    s_display_info(&di);
    // A display that reports no size is sampled as 320 x 240.
    const uint32_t sw = di.width ? di.width : 320, sh = di.height ? di.height : 240;
    std::vector<uint8_t> out(SAVESTATE_THUMB_BYTES);
    std::memcpy(out.data(), "PSTH", 4);
    put32(&out[4], SAVESTATE_THUMB_W);
    put32(&out[8], SAVESTATE_THUMB_H);
    uint8_t* px = &out[12];
    for (uint32_t y = 0; y < SAVESTATE_THUMB_H; y++) {
        const uint32_t sy = sh * y / SAVESTATE_THUMB_H;
        for (uint32_t x = 0; x < SAVESTATE_THUMB_W; x++) {
            // Nearest-pixel sampling, where the shift by 7 divides by the width of 128. For a 320
            // x 240 display the last column reads x 317 (127 * 320 / 128) and the last row y 237
            // (95 * 240 / 96).
            const uint32_t sx = (x * sw) >> 7;
            // A disabled display gives black without asking for pixels. The alpha byte is forced
            // to 0xFF so that the thumbnail is opaque.
            const uint32_t argb = di.disabled ? 0xFF000000u : (gpu_display_pixel_argb(&di, sx, sy) | 0xFF000000u);
            put32(px, argb);
            px += 4;
        }
    }
    if (!psx_atomic_write_file(path, out.data(), out.size())) {
        std::fprintf(stderr, "savestate: thumbnail %s not written: %s\n", path, std::strerror(errno));
        return 0;
    }
    return 1;
}

extern "C" int savestate_read_thumb(int slot, uint32_t* out_argb, int out_w, int out_h) {
    // The caller's buffer must be exactly 128 x 96 pixels, as nothing is rescaled on reading.
    if (!out_argb || out_w != SAVESTATE_THUMB_W || out_h != SAVESTATE_THUMB_H) return 0;
    char path[kPathCap];
    if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
    std::vector<uint8_t> b;
    std::string err;
    if (!psx::read_regular_file(path, SAVESTATE_THUMB_BYTES, b, err)) return 0;
    // Size, magic and both dimensions must match before a pixel is copied, so a damaged file
    // leaves out_argb unwritten.
    if (b.size() != SAVESTATE_THUMB_BYTES || std::memcmp(b.data(), "PSTH", 4) != 0 ||
        le32(&b[4]) != SAVESTATE_THUMB_W || le32(&b[8]) != SAVESTATE_THUMB_H)
        return 0;
    for (size_t i = 0; i < (size_t)SAVESTATE_THUMB_W * SAVESTATE_THUMB_H; i++) out_argb[i] = le32(&b[12 + 4 * i]);
    return 1;
}

extern "C" int savestate_read_slot(int slot, uint8_t** data_out, size_t* size_out) {
    // The outputs are cleared first, so a caller that frees the pointer after a failure frees
    // null.
    if (data_out) *data_out = nullptr;
    if (size_out) *size_out = 0;
    char path[kPathCap];
    if (!data_out || !size_out || !slot_file(slot, "pst", path, sizeof path)) return 0;
    std::vector<uint8_t> b;
    std::string err;
    if (!psx::read_regular_file(path, SAVESTATE_SLOT_MAX_BYTES, b, err) || b.empty()) return 0;
    // malloc and not new, because the caller releases the buffer with free().
    uint8_t* p = (uint8_t*)std::malloc(b.size());
    if (!p) return 0;
    std::memcpy(p, b.data(), b.size());
    *data_out = p;
    *size_out = b.size();
    return 1;
}

// Stores the bytes as given, without checking that they form a snapshot; savestate_slot_compatible
// or the load itself does that.
extern "C" int savestate_write_slot(int slot, const uint8_t* data, size_t size) {
    char path[kPathCap];
    if (!data || size == 0 || !slot_file(slot, "pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     s_dir, s_configured ? 1 : 0);
        return 0;
    }
    ensure_dir(s_dir);
    if (!psx_atomic_write_file(path, data, size)) {
        std::fprintf(stderr, "savestate: write_slot('%s') %zu bytes failed: %s\n", path, size, std::strerror(errno));
        return 0;
    }
    return 1;
}

// Tells whether a slot could be loaded under the current BIOS and entry pc by reading its whole
// file. "missing" also stands for a slot out of range or a file that cannot be read; later reasons
// come from boot_state_check_buffer.
extern "C" int savestate_slot_compatible(int slot, char* reason, size_t reason_cap) {
    if (reason && reason_cap) reason[0] = 0;
    auto say = [&](const char* r) {
        if (reason && reason_cap) std::snprintf(reason, reason_cap, "%s", r);
        return 0;
    };
    if (!s_configured) return say("not_configured");
    char path[kPathCap];
    std::vector<uint8_t> b;
    std::string err;
    if (!slot_file(slot, "pst", path, sizeof path) || !boot_state_read_file(path, b, err)) return say("missing");
    return boot_state_check_buffer(b.data(), b.size(), s_bios_checksum, s_entry_pc, reason, reason_cap);
}

// ---- requests ----

extern "C" int savestate_request_save(int slot) { return netplay_refuses() ? 0 : queue_save(slot); }
extern "C" int savestate_request_load(int slot) { return netplay_refuses() ? 0 : queue_load(slot); }
extern "C" int savestate_request_save_protocol(int slot) { return queue_save(slot); }

extern "C" int savestate_request_load_protocol(int slot) {
    // poll_load prefers a held blob to the slot file, so one left from earlier would be loaded in
    // place of this slot.
    drop_blob();
    return queue_load(slot);
}

extern "C" int savestate_request_load_blob_protocol(const uint8_t* data, size_t size) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!data || size == 0 || size > kBlobMax) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    // Copied because the load happens at a later poll, when the caller's buffer may be gone. The
    // old blob is dropped after the allocation succeeds, so a failure leaves an earlier request
    // intact.
    uint8_t* copy = (uint8_t*)std::malloc(size);
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    std::memcpy(copy, data, size);
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = size;
    s_load_failed = false;
    s_load_completed = false;
    // A blob has no slot; 0 merely marks the load as pending, and messages and hooks report slot
    // 0.
    s_load_pending = 0;
    return 1;
}

extern "C" int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0; }

// Instructions are four bytes long, so the low two bits must be zero: 0x80010002 is refused. The
// cheap tests come first and the dispatch lookup last.
extern "C" int savestate_pc_usable(uint32_t pc) {
    return pc != 0 && (pc & 3) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}

extern "C" void savestate_poll(CPUState* cpu, uint32_t resume_pc) {
    if (s_save_pending < 0 && s_load_pending < 0) return;
    // A save goes before a load, so when both are queued the state is captured before it is
    // replaced. A deferred save holds the load back too.
    if (s_save_pending >= 0 && !poll_save(cpu, resume_pc)) return;
    if (s_load_pending >= 0) poll_load(cpu);
}

extern "C" void savestate_status_json(char* buf, size_t cap) {
    if (!buf || cap == 0) return;
    // Writes the members without surrounding braces, for the caller to place inside an object of
    // its own. A short buffer cuts the text but keeps it terminated.
    std::snprintf(buf, cap, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_status_generation, s_status_pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                  s_status_last_slot);
}

// Reading clears the flag, so each completed load is reported once; the two functions below work
// alike.
extern "C" int savestate_take_load_completed(void) {
    const int v = s_load_completed;
    s_load_completed = false;
    return v;
}

extern "C" int savestate_take_load_failed(void) {
    const int v = s_load_failed;
    s_load_failed = false;
    return v;
}

extern "C" int savestate_take_save_failed(void) {
    const int v = s_save_failed;
    s_save_failed = false;
    return v;
}

extern "C" uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

extern "C" void savestate_set_clock_for_tests(double (*now_ms)(void)) { s_now = now_ms ? now_ms : savestate_mono_ms; }

extern "C" void savestate_set_resume_for_tests(void (*resume)(uint32_t pc)) {
    s_resume = resume ? resume : psx_scheduler_resume_at;
}

extern "C" void savestate_set_display_for_tests(void (*info)(GpuDisplayInfo* out)) {
    s_display_info = info ? info : gpu_get_display_info;
}

// Returns slots, requests, flags and status to their starting values and frees a held blob. The
// clock, resume and display replacements and the front-end hooks stay as they are; passing null to
// the setters above restores the defaults.
extern "C" void savestate_reset_for_tests(void) {
    s_root[0] = s_bios_token[0] = s_dir[0] = s_disc_token[0] = 0;
    s_bios_checksum = s_entry_pc = s_openbios_wordsum = 0;
    s_configured = false;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_save_defer_t0 = 0;
    drop_blob();
    s_load_completed = s_load_failed = s_save_failed = false;
    s_last_save_pc = 0;
    s_status_generation = 0;
    s_status_pending = s_status_last_ok = s_status_last_load = 0;
    s_status_last_slot = -1;
}
