// The capture's front: the table of CD-ROM loads seen after game start, the
// preservation of executed code before a transfer overwrites it (a snapshot
// handed to the low-priority preserve writer), and the autocapture, which
// once per host frame decides whether enough new interpreted code ran to be
// worth a snapshot and then asks the code provider to compile it.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "brevian/cdrom/cdrom.h"
#include "brevian/common/psx_hash.h"
#include "brevian/overlay/overlay_autocompile.h"
#include "brevian/overlay/overlay_cache.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/overlay/overlay_capture.h"
#include "overlay_capture_internal.h"

namespace {

// The console's main RAM size, 2 MiB. Every snapshot copies all of it, and masked addresses run
// from 0 to 0x1FFFFF.
constexpr uint32_t kRamBytes = 0x200000u;
constexpr uint32_t kMapWords = PSX_EXEC_MAP_WORDS;
constexpr int kMaxEntries = 4096;
// Each queued snapshot carries its own full RAM copy, so sixteen of them already hold more than 32
// MiB.
constexpr int kPreserveQueueCap = 16;

// ---- the load table ----

enum OvState { OV_QUEUED = 0, OV_COMPILING = 1, OV_COMPILED = 2 };

// One recorded load, keyed by the exact load_addr it came with; no address bits are masked off.
// The entry owns bytes, a malloc'd copy that is freed when other content arrives at the same
// address.
struct OvEntry {
    uint32_t load_addr;
    uint32_t size;
    uint8_t* bytes;
    OvState state;
};

int s_enabled;
// Latched by the first load that arrives while recording is enabled and the game has started.
// Preservation and sampling stay off until then.
int s_active;
// The table has no lock of its own, so recording and the checksum over it have to run on one
// thread.
OvEntry s_entries[kMaxEntries];
int s_count;

// Called through pointers so that tests can substitute their own start check and thread launcher.
int (*s_game_started)(void) = fntrace_is_game_started;
PsxThread* (*s_thread_start)(const char*, PsxThreadFn, void*) = psx_thread_start;

// On Linux a nice value belongs to a thread, so passing the thread id lowers the calling writer
// alone and leaves the emulation threads as they are.
void lower_priority() { ::setpriority(PRIO_PROCESS, (id_t)::syscall(SYS_gettid), 10); }

// ---- the preserve writer ----

struct PreserveWriteJob {
    // Held by value: the four buffers belong to this node, while the struct they arrived in has
    // already been freed.
    AutocapWriteJob snapshot;
    PreserveWriteJob* next;
    unsigned attempts;
};

// Never destroyed: the preserve writer may still wait on them while the
// process exits (a run that ends before the capture is shut down).
std::mutex& s_pmu = *new std::mutex;
std::condition_variable& s_pcv = *new std::condition_variable;
// Non-null from a successful start until the join has finished. Like the queue and the stop flag,
// it is guarded by s_pmu.
PsxThread* s_pthread;
PreserveWriteJob* s_qhead;
PreserveWriteJob* s_qtail;
int s_qlen;
bool s_pstop;

// The queue's ends, with s_pmu held.
void queue_push(PreserveWriteJob* e) {
    if (s_qtail)
        s_qtail->next = e;
    else
        s_qhead = e;
    s_qtail = e;
    s_qlen++;
}
// The queue must not be empty, as the head is dereferenced unchecked. Clearing next lets a failed
// job be pushed again at the tail without dragging its old successors along.
PreserveWriteJob* queue_pop() {
    PreserveWriteJob* e = s_qhead;
    s_qhead = e->next;
    if (!s_qhead) s_qtail = nullptr;
    s_qlen--;
    e->next = nullptr;
    return e;
}

// Frees the buffers but not the struct, because a job may be embedded in a queue node or calloc'd
// on its own. Nulling the pointers makes a second call harmless.
void free_buffers(AutocapWriteJob& j) {
    std::free(j.ram);
    std::free(j.dispatch_pc_bitmap);
    std::free(j.exec_pc_bitmap);
    std::free(j.bitmap);
    j.ram = nullptr;
    j.dispatch_pc_bitmap = j.exec_pc_bitmap = j.bitmap = nullptr;
}

// Writes queued snapshots one at a time. The lock is released around the disk write and the retry
// sleep, so the thread that queues a snapshot does not wait for either. A failed job goes back to
// the tail, giving the others their turn.
void preserve_main(void*) {
    lower_priority();
    std::unique_lock<std::mutex> lock(s_pmu);
    for (;;) {
        // A stop request alone does not end the loop: the queue is emptied first, and the thread
        // leaves only when woken with no head.
        s_pcv.wait(lock, [] { return s_qhead || s_pstop; });
        if (!s_qhead) break;  // stopping with nothing left
        PreserveWriteJob* e = queue_pop();
        lock.unlock();
        const AutocapWriteJob& j = e->snapshot;
        const uint64_t sig = write_and_commit_snapshot(j.bitmap_words, j.bitmap, j.dispatch_pc_bitmap,
                                                       j.exec_pc_bitmap, j.ram, "preserve-outgoing", j.sequence);
        lock.lock();
        // A zero signature means the write failed, so the buffers must be kept for another try.
        if (sig) {
            free_buffers(e->snapshot);
            delete e;
            continue;
        }
        e->attempts++;
        // After a stop request a job is given up at its fifth failure, or at its next one if it
        // had already failed more often. Without this limit a disk that stays full would block the
        // join forever.
        if (s_pstop && e->attempts > 4) {
            std::fprintf(stderr,
                         "brevian: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            free_buffers(e->snapshot);
            delete e;
            continue;
        }
        queue_push(e);
        // Waits 100, 200 and 300 ms after the first three failures, then one second after each
        // later one. The sleep does not listen to s_pcv, so a stop request has to sit it out.
        const unsigned ms = e->attempts < 4 ? e->attempts * 100 : 1000;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        lock.lock();
    }
}

// Blocks until the writer has drained its queue, retries included. The join happens outside s_pmu
// because the writer needs that lock to finish; holding it here would deadlock.
void preserve_writer_stop() {
    PsxThread* t;
    {
        std::lock_guard<std::mutex> lock(s_pmu);
        t = s_pthread;
        if (!t) return;
        s_pstop = true;
    }
    s_pcv.notify_all();
    psx_thread_join(t);
    std::lock_guard<std::mutex> lock(s_pmu);
    s_pthread = nullptr;
}

// ---- the autocapture ----

enum AutocapGate {
    AUTOCAP_GATE_NONE = 0,
    AUTOCAP_GATE_WRITE_JOIN,
    AUTOCAP_GATE_WRITE_RETRY,
    AUTOCAP_GATE_PROVIDER,
    AUTOCAP_GATE_DISABLED,
    AUTOCAP_GATE_WRITE_BUSY,
    AUTOCAP_GATE_INTERVAL,
};

uint64_t real_now_ms() { return psx_time_ns() / 1000000u; }
uint64_t real_frame() { return debug_server_frame_count(); }

uint64_t (*s_now_ms)(void) = real_now_ms;
uint64_t (*s_frame)(void) = real_frame;
const CodeProvider* (*s_provider)(void) = code_provider_active;

// State of the periodic capture. The writer thread touches only its job's result and write_state;
// the remaining fields belong to the thread that calls the tick.
struct Autocap {
    int enabled;
    // The writer stores 2 with release after setting manifest_sig, and the tick loads with
    // acquire, so a tick that sees 2 also sees the finished signature.
    std::atomic<int> write_state{0};  // 0 idle, 1 running, 2 done
    // Owned here from the sample until the write succeeds. A job that is present while write_state
    // is 0 is a failed write waiting for its retry.
    AutocapWriteJob* job;
    PsxThread* thread;
    uint64_t last_check, last_check_ms, last_sample_ms;
    uint64_t last_disp, last_insns, last_delta, last_insns_delta;
    // The earliest next snapshot, on two clocks. Reaching either one is enough, so a slow frame
    // rate cannot stretch the pause beyond the time limit.
    uint64_t next_ok, next_ok_ms;
    // The signature of a written snapshot the provider has not yet accepted; 0 means there is
    // none. While it is set, no new sample is taken.
    uint64_t sig_pending, provider_retry_frame;
    unsigned provider_attempts;
    // The signature and the count of registered overlays at the last accepted request. If both are
    // unchanged, another request would repeat the same work.
    uint64_t sig_at_req;
    int reg_at_req = -1;
    uint32_t backoff = 1, futile, triggers;
    AutocapGate gate;
};
Autocap s_ac;

// Delay in frames after the nth failure: 6, 12, 18 and so on, reaching the ceiling of 60 at the
// tenth.
uint64_t retry_delay(unsigned n) { return n * 6u < 60u ? n * 6u : 60u; }

void autocap_write_main(void* arg) {
    lower_priority();
    AutocapWriteJob* j = (AutocapWriteJob*)arg;
    j->manifest_sig = write_and_commit_snapshot(j->bitmap_words, j->bitmap, j->dispatch_pc_bitmap, j->exec_pc_bitmap,
                                                j->ram, "autocap", j->sequence);
    s_ac.write_state.store(2, std::memory_order_release);
}

// Offers the pending signature to the provider, with three outcomes. A repeat of the last accepted
// request is dropped and lengthens the backoff, an accepted one resets the backoff, and a refused
// one stays pending for a later frame.
void provider_request_try(const CodeProvider* cp, uint64_t frame) {
    if (!s_ac.sig_pending || frame < s_ac.provider_retry_frame) return;
    // A busy provider is not counted as a refusal: neither the attempt count nor the retry frame
    // moves, so the next tick asks again.
    if (cp && cp->busy && cp->busy()) return;
    const int reg = overlay_loader_registered_count();
    if (s_ac.sig_pending == s_ac.sig_at_req && reg == s_ac.reg_at_req) {
        // The compiler saw exactly this state and made nothing new of it.
        s_ac.futile++;
        // The first futile round doubles 1 to 2, which gives 600 frames or 10 seconds. The ceiling
        // of 128 gives 38400 frames or 640 seconds.
        if (s_ac.backoff < 128) s_ac.backoff *= 2;
        s_ac.next_ok = frame + (uint64_t)s_ac.backoff * 300;
        s_ac.next_ok_ms = s_now_ms() + (uint64_t)s_ac.backoff * 5000;
        s_ac.sig_pending = 0;
        s_ac.provider_retry_frame = 0;
        s_ac.provider_attempts = 0;
        return;
    }
    if (cp && cp->request && cp->request()) {
        s_ac.backoff = 1;
        s_ac.sig_at_req = s_ac.sig_pending;
        s_ac.triggers++;
        s_ac.reg_at_req = reg;
        s_ac.sig_pending = 0;
        s_ac.provider_retry_frame = 0;
        s_ac.provider_attempts = 0;
        return;
    }
    // Also reached when there is no provider at all. The count is raised first, so the first
    // refusal waits 6 frames.
    s_ac.provider_attempts++;
    s_ac.provider_retry_frame = frame + retry_delay(s_ac.provider_attempts);
}

// The state must become 1 before the thread exists. A quick writer could otherwise store 2 first
// and have it overwritten, and its result would never be collected. On failure the state returns
// to idle and the caller still owns the job.
bool start_writer(AutocapWriteJob* j) {
    j->manifest_sig = 0;
    s_ac.write_state.store(1, std::memory_order_release);
    s_ac.thread = s_thread_start("overlay-capture-write", autocap_write_main, j);
    if (s_ac.thread) return true;
    s_ac.write_state.store(0, std::memory_order_release);
    return false;
}

// Blocks until the writer is done and returns the state to idle. It leaves s_ac.job in place, and
// the caller decides what becomes of it.
void join_writer() {
    if (s_ac.thread) psx_thread_join(s_ac.thread);
    s_ac.thread = nullptr;
    s_ac.write_state.store(0, std::memory_order_release);
}

}  // namespace

// ---- recording ----

extern "C" void overlay_capture_set_enabled(int enabled) { s_enabled = enabled ? 1 : 0; }
extern "C" int overlay_capture_is_active(void) { return s_active; }
extern "C" int overlay_capture_count(void) { return s_count; }

// Records a load by copying its bytes. Identical content at a known address changes nothing, while
// different content replaces the old copy in the same slot and queues it again. When the table is
// full, new addresses are ignored but known ones can still be updated.
extern "C" void overlay_capture_on_dma(uint32_t load_addr, uint32_t size, const uint8_t* bytes) {
    if (size == 0 || !s_enabled || !bytes) return;
    if (!s_active) {
        if (!s_game_started()) return;
        s_active = 1;
    }
    for (int i = 0; i < s_count; i++) {
        OvEntry& e = s_entries[i];
        if (e.load_addr != load_addr) continue;
        if (e.size == size && e.bytes && std::memcmp(e.bytes, bytes, size) == 0) return;
        // The new copy is allocated before the old one is freed, so running out of memory leaves a
        // complete entry behind.
        uint8_t* copy = (uint8_t*)std::malloc(size);
        if (!copy) return;  // the old copy stays
        std::memcpy(copy, bytes, size);
        std::free(e.bytes);
        e.bytes = copy;
        e.size = size;
        e.state = OV_QUEUED;
        return;
    }
    if (s_count >= kMaxEntries) return;
    uint8_t* copy = (uint8_t*)std::malloc(size);
    if (!copy) return;
    std::memcpy(copy, bytes, size);
    s_entries[s_count++] = OvEntry{load_addr, size, copy, OV_QUEUED};
}

// Lays the recorded loads over a zeroed image of the region and checksums that, so gaps count as
// zero bytes. Overlapping entries are applied in table order, which is the order in which their
// addresses were first seen. Returns 0 if the image cannot be allocated.
extern "C" uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size) {
    uint8_t* img = (uint8_t*)std::calloc(size ? size : 1, 1);
    if (!img) return 0;
    for (int i = 0; i < s_count; i++) {
        const OvEntry& e = s_entries[i];
        // An entry that begins below start is skipped whole, even if its tail reaches into the
        // region.
        if (!e.bytes || e.load_addr < start || e.load_addr - start >= size) continue;
        const uint32_t off = e.load_addr - start;
        // Clips the tail: with a region of 0x800 bytes at 0x1000, an entry of 0x400 bytes at
        // 0x1600 has offset 0x600 and contributes 0x200 bytes.
        const uint32_t n = e.size < size - off ? e.size : size - off;
        std::memcpy(img + off, e.bytes, n);
    }
    const uint32_t crc = crc32_compute(img, size);
    std::free(img);
    return crc;
}

// ---- snapshots and preservation ----

extern "C" AutocapWriteJob* capture_snapshot_create(uint32_t lo, uint32_t hi) {
    // The struct comes from calloc, so its buffer pointers start null and capture_job_free can
    // clean up after any allocation that fails. RAM and the two pc maps are copied whole; lo and
    // hi limit only the scope bitmap. The caller owns the result.
    const uint32_t bw = dirty_ram_get_bitmap_word_count();
    AutocapWriteJob* j = (AutocapWriteJob*)std::calloc(1, sizeof(AutocapWriteJob));
    if (!j) return nullptr;
    j->ram = (uint8_t*)std::malloc(kRamBytes);
    j->dispatch_pc_bitmap = (uint32_t*)std::malloc(kMapWords * sizeof(uint32_t));
    j->exec_pc_bitmap = (uint32_t*)std::malloc(kMapWords * sizeof(uint32_t));
    j->bitmap = (uint32_t*)std::calloc(bw ? bw : 1, sizeof(uint32_t));
    if (!j->ram || !j->dispatch_pc_bitmap || !j->exec_pc_bitmap || !j->bitmap) {
        capture_job_free(j);
        return nullptr;
    }
    std::memcpy(j->ram, memory_get_ram_ptr(), kRamBytes);
    std::memcpy(j->dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap, kMapWords * sizeof(uint32_t));
    std::memcpy(j->exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap, kMapWords * sizeof(uint32_t));
    j->bitmap_words = bw;
    overlay_capture_mark_scope(j->bitmap, bw, j->exec_pc_bitmap, lo, hi, 1);
    j->sequence = overlay_capture_next_sequence();
    return j;
}

extern "C" void capture_job_free(AutocapWriteJob* j) {
    if (!j) return;
    free_buffers(*j);
    std::free(j);
}

// Does nothing and returns 1 if the writer already runs. The lock is held across the launch, so
// the new thread cannot pass its first lock until s_pthread is stored.
extern "C" int preserve_writer_start(void) {
    std::lock_guard<std::mutex> lock(s_pmu);
    if (s_pthread) return 1;
    s_pstop = false;
    s_pthread = s_thread_start("overlay-preserve-write", preserve_main, nullptr);
    return s_pthread ? 1 : 0;
}

// On 1 the job has been taken over and j is no longer valid; on 0 the caller still owns it and
// must free it.
extern "C" int preserve_snapshot_enqueue_owned(AutocapWriteJob* j) {
    if (!j || !preserve_writer_start()) return 0;
    PreserveWriteJob* e = new (std::nothrow) PreserveWriteJob{};
    if (!e) return 0;
    // The buffers move with this plain copy, so only the outer struct is freed, not what it points
    // to.
    e->snapshot = *j;
    std::free(j);
    PreserveWriteJob* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_pmu);
        // A full disk must not hold every outgoing snapshot in memory.
        if (s_qlen >= kPreserveQueueCap && s_qhead) dropped = queue_pop();
        queue_push(e);
    }
    s_pcv.notify_one();
    // The oldest snapshot makes way for the newest. It was unlinked under the lock, so reporting
    // and freeing it can happen outside.
    if (dropped) {
        std::fprintf(stderr, "brevian: ERROR: overlay preserve queue full; dropping snapshot %llu\n",
                     (unsigned long long)dropped->snapshot.sequence);
        free_buffers(dropped->snapshot);
        delete dropped;
    }
    return 1;
}

// Must run before the transfer writes, since the snapshot copies live RAM. If code ran in the
// pages about to be hit, they are snapshotted and their execution maps cleared, so that old marks
// are not credited to the incoming code.
extern "C" void overlay_capture_before_dma(uint32_t load_addr, uint32_t size) {
    if (size == 0 || !s_enabled || !s_active) return;
    const uint32_t lo = load_addr & 0x1FFFFFu;
    // hi is the last byte touched, clipped to the end of RAM. For a load of 0x1800 bytes at
    // 0x80012340, lo is 0x12340 and hi is 0x13B3F.
    const uint32_t hi = (uint64_t)lo + size > 0xFFFFFFFFull ? 0x1FFFFFu : (lo + size < kRamBytes ? lo + size : kRamBytes) - 1;
    const uint32_t ev_lo = load_addr & 0x1FF000u;
    // Widened to whole 4 KiB pages with an exclusive end: the same load covers 0x12000 up to
    // 0x14000.
    const uint32_t ev_hi = (hi & ~0xFFFu) + 0x1000u;
    bool executed = false;
    // One 32-bit map word covers 128 bytes of RAM, hence the shift by 7. The example scans words
    // 0x240 to 0x27F.
    for (uint32_t w = ev_lo >> 7; w < ev_hi >> 7 && !executed; w++) executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!executed) return;
    bool queued = false;
    if (preserve_writer_start()) {
        AutocapWriteJob* j = capture_snapshot_create(ev_lo, ev_hi);
        if (j) {
            queued = preserve_snapshot_enqueue_owned(j) != 0;
            if (!queued) capture_job_free(j);
        }
    }
    // With no queue available the snapshot is written on the calling thread. The maps are cleared
    // below even if that fails too, because they describe code that is about to disappear.
    if (!queued && overlay_capture_write_current("preserve-sync-fallback", ev_lo, ev_hi, 1) == 0)
        std::fprintf(stderr, "brevian: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    // A new epoch for the range.
    std::memset(g_dirty_ram_exec_pc_bitmap + (ev_lo >> 7), 0, (ev_hi - ev_lo) >> 5);
    // The length is in bytes, 4 for each 128 bytes of RAM, hence the shift by 5: 0x2000 bytes of
    // RAM clear 256 bytes of map.
    std::memset(g_dirty_ram_dispatch_pc_bitmap + (ev_lo >> 7), 0, (ev_hi - ev_lo) >> 5);
    for (uint32_t p = lo >> 12; p <= hi >> 12; p++) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

// Finishes outstanding writes at the end of a run. A periodic snapshot whose write failed is
// passed to the preserve writer, which has to happen before that writer is stopped, as stopping is
// what drains its queue.
extern "C" void overlay_capture_wait_pending(void) {
    if (AutocapWriteJob* j = s_ac.job) {
        join_writer();
        s_ac.job = nullptr;
        if (j->manifest_sig) {
            capture_job_free(j);
        } else if (!preserve_snapshot_enqueue_owned(j)) {
            std::fprintf(stderr, "brevian: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_job_free(j);
        }
    }
    preserve_writer_stop();
}

// ---- the autocapture ----

extern "C" void overlay_autocapture_set_enabled(int on) { s_ac.enabled = on ? 1 : 0; }

// Runs one step per host frame. Unfinished work comes first, in the order finished write, failed
// write, pending signature, and each of these ends the tick. The enabled check follows them, so
// switching the capture off still lets a started snapshot reach the provider.
extern "C" void overlay_autocapture_tick(void) {
    const CodeProvider* cp = s_provider();
    const uint64_t frame = s_frame();
    // 1. A finished writer.
    if (s_ac.write_state.load(std::memory_order_acquire) == 2) {
        s_ac.gate = AUTOCAP_GATE_WRITE_JOIN;
        join_writer();
        AutocapWriteJob* j = s_ac.job;
        if (!j) return;
        if (j->manifest_sig) {
            s_ac.job = nullptr;
            s_ac.sig_pending = j->manifest_sig;
            // Makes the signature eligible in this very tick instead of one frame later.
            s_ac.provider_retry_frame = frame;
            s_ac.provider_attempts = 0;
            provider_request_try(cp, frame);
            capture_job_free(j);
        } else {
            // The job is kept because the execution maps were cleared when it started; its copies
            // are the only record of that epoch.
            j->attempts++;
            j->retry_frame = frame + retry_delay(j->attempts);
        }
        return;
    }
    // 2. A failed write waiting for its retry (a job in flight reads as
    // "write-busy" below).
    AutocapWriteJob* const held = s_ac.job;
    if (held && s_ac.write_state.load(std::memory_order_acquire) == 0) {
        AutocapWriteJob* const j = held;
        s_ac.gate = AUTOCAP_GATE_WRITE_RETRY;
        if (frame < j->retry_frame) return;
        if (!start_writer(j)) {
            j->attempts++;
            j->retry_frame = frame + retry_delay(j->attempts);
        }
        return;
    }
    // 3. A written snapshot not yet handed over.
    if (s_ac.sig_pending) {
        s_ac.gate = AUTOCAP_GATE_PROVIDER;
        provider_request_try(cp, frame);
        return;
    }
    if (!s_ac.enabled || !s_active) {
        s_ac.gate = AUTOCAP_GATE_DISABLED;
        return;
    }
    // Reached with a write still running. If the writer finishes between the first load and this
    // one, the next tick collects it.
    if (s_ac.write_state.load(std::memory_order_acquire) != 0) {
        s_ac.gate = AUTOCAP_GATE_WRITE_BUSY;
        return;
    }
    const uint64_t now = s_now_ms();
    // A sample is due as soon as either 120 frames or 2 seconds have passed since the last one.
    if (frame - s_ac.last_check < 120 && now - s_ac.last_check_ms < 2000) {
        s_ac.gate = AUTOCAP_GATE_INTERVAL;
        return;
    }
    // 7. Sample.
    s_ac.last_check = frame;
    s_ac.last_check_ms = now;
    s_ac.last_sample_ms = now;
    s_ac.gate = AUTOCAP_GATE_NONE;
    s_ac.last_delta = g_dirty_window_dispatches - s_ac.last_disp;
    s_ac.last_insns_delta = g_dirty_ram_insns_run - s_ac.last_insns;
    // The baselines move even when a test below declines, so each window is judged alone: two
    // windows of 100 dispatches each do not add up to the 128 needed. The execution maps do keep
    // their marks for a later snapshot.
    s_ac.last_disp = g_dirty_window_dispatches;
    s_ac.last_insns = g_dirty_ram_insns_run;
    // Either measure is enough: 128 dispatches or 100000 interpreted instructions.
    if (s_ac.last_delta < 128 && s_ac.last_insns_delta < 100000) return;
    if (cdrom_load_in_progress()) return;
    if (cp && cp->busy && cp->busy()) return;
    if (frame < s_ac.next_ok && now < s_ac.next_ok_ms) return;
    // Set before the snapshot is attempted, so running out of memory also waits 300 frames or 5
    // seconds before the next try.
    s_ac.next_ok = frame + 300;
    s_ac.next_ok_ms = now + 5000;
    AutocapWriteJob* j = capture_snapshot_create(0, kRamBytes);
    if (!j) {
        std::fprintf(stderr, "brevian: ERROR: out of memory for a periodic overlay snapshot; dropping it\n");
        return;
    }
    s_ac.job = j;
    // If the thread cannot start, the job is dropped and the maps stay uncleared, so a later
    // sample can still capture the same code.
    if (!start_writer(j)) {
        s_ac.job = nullptr;
        capture_job_free(j);
        return;
    }
    // The job holds copies: a new epoch for all of RAM loses nothing.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// Waits for a write that is running or done and discards the job without passing on its signature.
// With the state idle it returns at once, leaving a failed job held for its retry.
extern "C" void overlay_autocapture_shutdown(void) {
    if (s_ac.write_state.load(std::memory_order_acquire) == 0) return;
    join_writer();
    capture_job_free(s_ac.job);
    s_ac.job = nullptr;
}

// ---- getters ----

extern "C" void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta) {
    if (enabled) *enabled = s_ac.enabled;
    if (triggers) *triggers = s_ac.triggers;
    if (last_delta) *last_delta = s_ac.last_delta;
}

// last_pressure is the dispatch count of the last sampled window, the same value the status getter
// reports as last_delta.
extern "C" void overlay_autocapture_get_futility(uint32_t* futile_skips, uint32_t* backoff_mult,
                                                 uint64_t* last_pressure) {
    if (futile_skips) *futile_skips = s_ac.futile;
    if (backoff_mult) *backoff_mult = s_ac.backoff;
    if (last_pressure) *last_pressure = s_ac.last_delta;
}

extern "C" uint64_t overlay_autocapture_last_insns_delta(void) { return s_ac.last_insns_delta; }

extern "C" const char* overlay_autocapture_gate_name(void) {
    switch (s_ac.gate) {
        case AUTOCAP_GATE_WRITE_JOIN: return "write-join";
        case AUTOCAP_GATE_WRITE_RETRY: return "write-retry";
        case AUTOCAP_GATE_PROVIDER: return "provider-pending";
        case AUTOCAP_GATE_DISABLED: return "disabled";
        case AUTOCAP_GATE_WRITE_BUSY: return "write-busy";
        case AUTOCAP_GATE_INTERVAL: return "interval";
        default: return "none";
    }
}

// Returns 0 both before the first sample and when the clock has not advanced past it.
extern "C" uint64_t overlay_autocapture_ms_since_sample(void) {
    if (!s_ac.last_sample_ms) return 0;
    const uint64_t now = s_now_ms();
    return now > s_ac.last_sample_ms ? now - s_ac.last_sample_ms : 0;
}

extern "C" void overlay_autocapture_get_gates(OverlayAutocaptureGates* out) {
    if (!out) return;
    out->capture_active = s_active;
    out->write_state = s_ac.write_state.load(std::memory_order_acquire);
    out->write_job_pending = s_ac.job ? 1 : 0;
    // Counts failed tries only, so it reads 0 while the first write is still running.
    out->write_job_attempts = s_ac.job ? (int)s_ac.job->attempts : 0;
    out->provider_pending = s_ac.sig_pending ? 1 : 0;
    out->provider_attempts = (int)s_ac.provider_attempts;
}

// ---- tests ----

extern "C" void overlay_capture_reset_for_tests(void) {
    // Both writers are stopped before anything is freed or any hook is restored, since they use
    // the jobs and the lock.
    overlay_autocapture_shutdown();
    // Shutdown returns early when the state is idle, so a failed job still held for its retry is
    // freed here.
    capture_job_free(s_ac.job);
    s_ac.job = nullptr;
    preserve_writer_stop();
    {
        std::lock_guard<std::mutex> lock(s_pmu);
        while (PreserveWriteJob* e = s_qhead) {
            s_qhead = e->next;
            free_buffers(e->snapshot);
            delete e;
        }
        s_qtail = nullptr;
        s_qlen = 0;
        s_pstop = false;
    }
    for (int i = 0; i < s_count; i++) std::free(s_entries[i].bytes);
    std::memset(s_entries, 0, sizeof s_entries);
    s_count = 0;
    s_enabled = s_active = 0;
    s_ac.~Autocap();
    // Rebuilt in place because the atomic member rules out plain assignment. The parentheses
    // matter: they zero the fields that have no initializer of their own.
    new (&s_ac) Autocap();
    s_game_started = fntrace_is_game_started;
    s_thread_start = psx_thread_start;
    s_now_ms = real_now_ms;
    s_frame = real_frame;
    s_provider = code_provider_active;
    overlay_capture_store_reset_for_tests();
}

extern "C" void overlay_capture_set_thread_start_for_tests(PsxThread* (*start)(const char*, PsxThreadFn, void*)) {
    s_thread_start = start ? start : psx_thread_start;
}

// Each source is replaced on its own; passing null for one restores the real one.
extern "C" void overlay_autocapture_set_sources_for_tests(uint64_t (*now_ms)(void), uint64_t (*frame)(void),
                                                         const CodeProvider* (*provider)(void)) {
    s_now_ms = now_ms ? now_ms : real_now_ms;
    s_frame = frame ? frame : real_frame;
    s_provider = provider ? provider : code_provider_active;
}

extern "C" void overlay_capture_set_game_started_for_tests(int (*started)(void)) {
    s_game_started = started ? started : fntrace_is_game_started;
}

// The capture keeps ownership. The pointer goes stale once a tick, a shutdown or a reset frees the
// job.
extern "C" const AutocapWriteJob* overlay_autocapture_held_job_for_tests(void) { return s_ac.job; }
