// Parity trace and device-event trace. Both rings are static arrays indexed
// by a running sequence number; the hooks on hot paths (every store, every
// dispatch, every interrupt request) return after one flag test when off.

#include "brevian/diag/psx_parity_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_store_watch.h"

namespace {

// A running number masked this way names a slot only if the ring size is a power of two;
// copy_newest relies on the same property.
constexpr uint32_t kParityMask = PARITY_RING_SIZE - 1;
constexpr uint32_t kDevMask = DEVTRACE_RING_SIZE - 1;
constexpr uint32_t kPcbPointer = 0x108;  // the kernel's process-control-block pointer

// The parity hooks record only while s_armed is set and s_frozen is clear. Arming does not lift a
// freeze; parity_trace_reset does.
uint32_t s_armed, s_frozen;
// Each counter is both the total recorded and the number of the next record, so it is never
// wrapped to the ring size.
uint64_t s_seq, s_rseq;
ParityEntry s_ring[PARITY_RING_SIZE];
ParityEntry s_rring[PARITY_RING_SIZE];
// Zero switches either one off: without a watched thread all threads are recorded, and without a
// trigger the ring never freezes.
uint32_t s_watched_tcb, s_trigger;
uint32_t s_epc_off = 0x88, s_state_off = 0;
uint32_t s_watch[PARITY_WATCH_MAX];
int s_watch_count;
// The four writer arrays run parallel to s_watch: index i holds the last store that touched
// s_watch[i], all zero until one is seen.
uint32_t s_wpc[PARITY_WATCH_MAX];
uint64_t s_wcycle[PARITY_WATCH_MAX];
uint32_t s_wframe[PARITY_WATCH_MAX];
uint32_t s_wtcb[PARITY_WATCH_MAX];
// Thread seen by the latest parity_trace_record call. The write hook gets no way to read guest
// memory, so it takes the thread from here.
uint32_t s_last_current_tcb;

uint32_t s_dev_armed;
uint64_t s_dev_seq;
DevEvent s_dev_ring[DEVTRACE_RING_SIZE];

void clear_writers() {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

void copy_writers(ParityEntry& e) {
    for (int i = 0; i < PARITY_WATCH_MAX; i++) {
        e.watch_wpc[i] = s_wpc[i];
        e.watch_wcycle[i] = s_wcycle[i];
        e.watch_wframe[i] = s_wframe[i];
        e.watch_wtcb[i] = s_wtcb[i];
    }
}

// Does [a, a + alen) overlap [b, b + 4), both physical?
bool overlaps_word(uint32_t a, uint32_t alen, uint32_t b) {
    // Dropping the top three bits makes the segment aliases equal, so 0x8006D9AC and 0xA006D9AC
    // both compare as 0x0006D9AC. The 64-bit sums cannot wrap. A byte store at b + 3 overlaps, one
    // at b + 4 does not.
    const uint64_t pa = a & 0x1FFFFFFFu, pb = b & 0x1FFFFFFFu;
    return pa < pb + 4 && pb < pa + alen;
}

// The newest min(max_rows, count, capacity) records, oldest first.
template <typename T>
uint32_t copy_newest(const T* ring, uint64_t count, uint64_t capacity, T* out, uint32_t max_rows) {
    if (!out || !max_rows) return 0;
    uint64_t n = max_rows;
    if (n > count) n = count;
    if (n > capacity) n = capacity;
    // With count = capacity + 5 and max_rows = 3, first is capacity + 2 and the loop reads slots
    // 2, 3 and 4: the three newest, oldest of them first.
    const uint64_t first = count - n;
    for (uint64_t i = 0; i < n; i++) out[i] = ring[(first + i) & (capacity - 1)];
    return (uint32_t)n;
}

}  // namespace

// Writer notes and read records refer to watch slots by index, so a new watch list drops both. The
// main ring, its count and a freeze stay as they were.
extern "C" void parity_trace_config(uint32_t watched_tcb, uint32_t trigger_target, uint32_t tcb_epc_off,
                                    uint32_t tcb_state_off, const uint32_t* watch_addrs, int watch_count) {
    s_watched_tcb = watched_tcb;
    s_trigger = trigger_target;
    s_epc_off = tcb_epc_off;
    s_state_off = tcb_state_off;
    if (watch_count < 0) watch_count = 0;
    if (watch_count > PARITY_WATCH_MAX) watch_count = PARITY_WATCH_MAX;
    s_watch_count = watch_count;
    // A zero address marks an unused slot, which the hooks skip. A null list therefore leaves
    // nothing watched, whatever the count says.
    for (int i = 0; i < PARITY_WATCH_MAX; i++) s_watch[i] = (watch_addrs && i < watch_count) ? watch_addrs[i] : 0;
    clear_writers();
    s_rseq = 0;
}

// The store fast paths skip the writers' note while the trace has nothing to do.
static void parity_store_watch_sync() { psx_store_watch_set(PSX_STORE_WATCH_PARITY, s_armed && !s_frozen); }

extern "C" void parity_trace_arm(int on) {
    s_armed = on != 0;
    // Has to follow each change of s_armed or s_frozen, or the store paths would go on acting on
    // the old state.
    parity_store_watch_sync();
}

// Keeps the arming and the configuration, so a trace that was armed and frozen starts recording
// again from sequence number 0.
extern "C" void parity_trace_reset(void) {
    s_seq = 0;
    s_frozen = 0;
    parity_store_watch_sync();
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_rring, 0, sizeof s_rring);
    s_rseq = 0;
    clear_writers();
    s_last_current_tcb = 0;
}

extern "C" int parity_trace_is_armed(void) { return (int)s_armed; }
extern "C" int parity_trace_is_frozen(void) { return (int)s_frozen; }
extern "C" uint64_t parity_trace_total(void) { return s_seq; }
extern "C" uint64_t parity_trace_reads_total(void) { return s_rseq; }

extern "C" const char* parity_kind_str(uint32_t kind) {
    // Indexed by the numeric kind, so the order must follow the values of parity_kind_t. Anything
    // past the last name gives "?".
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

extern "C" void parity_trace_record(parity_kind_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                                    parity_read_word_fn read_word, void* ctx) {
    if (!read_word || !s_armed || s_frozen) return;
    // Two steps lead to the running thread: the word at kPcbPointer is the address of the control
    // block, and that block's first word is the current TCB. A null block counts as thread 0.
    const uint32_t pcb = read_word(ctx, kPcbPointer);
    const uint32_t current = pcb ? read_word(ctx, pcb) : 0;
    // Updated before the thread filter, so that stores made by threads that are not recorded are
    // still credited to the right one.
    s_last_current_tcb = current;
    // Whole words are compared, with no segment masking: the configured TCB must be written with
    // the same upper bits the kernel uses.
    if (s_watched_tcb && current != s_watched_tcb) return;
    ParityEntry& e = s_ring[s_seq & kParityMask];
    e.seq = s_seq;
    e.frame = parity_host_frame();
    e.kind = (uint32_t)kind;
    e.cycle = parity_host_cycle();
    e.current_tcb = current;
    e.pc = pc;
    e.ra = ra;
    e.sp = sp;
    e.target = target;
    // These two come from the watched thread's saved context, not from the arguments; with no
    // watched thread there is nothing to read and they stay 0.
    e.epc = s_watched_tcb ? read_word(ctx, s_watched_tcb + s_epc_off) : 0;
    e.tcb_state = s_watched_tcb ? read_word(ctx, s_watched_tcb + s_state_off) : 0;
    for (int i = 0; i < PARITY_WATCH_MAX; i++)
        e.watch[i] = (i < s_watch_count && s_watch[i]) ? read_word(ctx, s_watch[i]) : 0;
    copy_writers(e);
    s_seq++;
    // Tested after the record is stored and after the thread filter. The trigger is thus the
    // newest record in the frozen ring, and another thread reaching the same target does not stop
    // the trace.
    if (s_trigger && target == s_trigger) {
        e.kind = PARITY_KIND_TRIGGER;
        s_frozen = 1;
        parity_store_watch_sync();
    }
}

extern "C" void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t writer_pc) {
    if (!s_armed || s_frozen) return;
    // A zero width still counts as one byte, since an empty range starting at a watched word would
    // overlap nothing.
    const uint32_t len = width ? width : 1;
    // Runs through all slots instead of stopping at the first match, because one store can touch
    // several watched words when entries overlap or repeat.
    for (int i = 0; i < s_watch_count; i++) {
        if (!s_watch[i] || !overlaps_word(addr, len, s_watch[i])) continue;
        s_wpc[i] = writer_pc;
        s_wcycle[i] = parity_host_cycle();
        s_wframe[i] = parity_host_frame();
        s_wtcb[i] = s_last_current_tcb;
    }
}

// Looks for a four-byte read touching a watched word and logs it under the first matching slot
// only. The value is paired with that slot's last writer, which shows who produced what was read.
extern "C" void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t reader_pc) {
    if (!s_armed || s_frozen) return;
    for (int i = 0; i < s_watch_count; i++) {
        if (!s_watch[i] || !overlaps_word(addr, 4, s_watch[i])) continue;
        ParityEntry& e = s_rring[s_rseq & kParityMask];
        // Clears what an older record left in the slot, as only some of the fields are filled
        // below.
        std::memset(&e, 0, sizeof e);
        e.seq = s_rseq;
        e.frame = parity_host_frame();
        e.kind = PARITY_KIND_DISPATCH;
        e.cycle = parity_host_cycle();
        e.pc = reader_pc;
        // Read records reuse the ParityEntry layout: epc carries the address read and target the
        // value, while the kind is a fixed placeholder.
        e.epc = addr;
        e.target = value;
        e.watch[i] = value;
        e.watch_wpc[i] = s_wpc[i];
        e.watch_wcycle[i] = s_wcycle[i];
        e.watch_wframe[i] = s_wframe[i];
        e.watch_wtcb[i] = s_wtcb[i];
        s_rseq++;
        return;
    }
}

extern "C" uint32_t parity_trace_get(ParityEntry* out, uint32_t max_rows) {
    return copy_newest(s_ring, s_seq, PARITY_RING_SIZE, out, max_rows);
}

extern "C" uint32_t parity_trace_reads_get(ParityEntry* out, uint32_t max_rows) {
    return copy_newest(s_rring, s_rseq, PARITY_RING_SIZE, out, max_rows);
}

extern "C" void device_trace_arm(int on) { s_dev_armed = on != 0; }

// Leaves the arming alone, so an armed trace carries on from sequence number 0.
extern "C" void device_trace_reset(void) {
    s_dev_seq = 0;
    std::memset(s_dev_ring, 0, sizeof s_dev_ring);
}

extern "C" int device_trace_is_armed(void) { return (int)s_dev_armed; }
extern "C" uint64_t device_trace_total(void) { return s_dev_seq; }

extern "C" const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu", "pio"};
    return source < sizeof kNames / sizeof kNames[0] ? kNames[source] : "?";
}

extern "C" void device_trace_note(uint32_t source, uint32_t detail) {
    if (!s_dev_armed) return;
    // There is no freeze here: once the ring is full, each new event replaces the oldest.
    s_dev_ring[s_dev_seq & kDevMask] = DevEvent{s_dev_seq, parity_host_cycle(), parity_host_frame(), source, detail};
    s_dev_seq++;
}

extern "C" uint32_t device_trace_get(DevEvent* out, uint32_t max_rows) {
    return copy_newest(s_dev_ring, s_dev_seq, DEVTRACE_RING_SIZE, out, max_rows);
}

// ---- start-up arming ---------------------------------------------------------

namespace {

// This title's watched thread, trigger and watched words.
constexpr uint32_t kDefaultTcb = 0xA000E35Cu;
constexpr uint32_t kDefaultTrigger = 0x800CD3F8u;
// Copied whole by parity_trace_arm_from_env, so it needs PARITY_WATCH_MAX entries. The third word
// is the default trigger address itself.
constexpr uint32_t kDefaultWatch[PARITY_WATCH_MAX] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                                      0x800CD3FCu, 0x800CD404u, 0x800200F4u};

// One unsigned 32-bit number, base by prefix, nothing else around it but
// blanks. False when the text is not such a number.
bool parse_u32(const char* begin, const char* end, uint32_t* out) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) begin++;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) end--;
    // At most 31 characters fit in buf with the terminator. Signs are refused here because
    // strtoull would accept "-1" and wrap it to a huge value.
    if (begin == end || end - begin >= 32 || *begin == '-' || *begin == '+') return false;
    char buf[32];
    std::memcpy(buf, begin, (size_t)(end - begin));
    buf[end - begin] = 0;
    char* stop = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    // Base 0 reads "0x10" as 16, "010" as 8 and "10" as 10.
    const unsigned long long n = std::strtoull(buf, &stop, 0);
    if (stop == buf || *stop || errno || n > 0xFFFFFFFFull) return false;
    *out = (uint32_t)n;
    return true;
}

// Unset or empty falls back silently, malformed text with a message. An explicit 0 is a valid
// answer and switches the thread filter or the trigger off.
uint32_t env_address(const char* name, uint32_t fallback) {
    const char* v = psx_env_text(name);
    if (!v || !*v) return fallback;
    uint32_t n = 0;
    if (parse_u32(v, v + std::strlen(v), &n)) return n;
    std::fprintf(stderr, "brevian: %s=\"%s\" is not a number; using 0x%08X\n", name, v, fallback);
    return fallback;
}

}  // namespace

extern "C" void parity_trace_arm_from_env(void) {
    const int parity = psx_env_on("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = env_address("PSX_PARITY_TCB", kDefaultTcb);
        const uint32_t trigger = env_address("PSX_PARITY_TRIGGER", kDefaultTrigger);
        uint32_t watch[PARITY_WATCH_MAX];
        int count = 0;
        const char* list = psx_env_text("PSX_PARITY_WATCH");
        if (list && *list) {
            const char* p = list;
            // Takes the list apart by pointer ranges, leaving the environment text unmodified.
            // Empty pieces are passed over silently, so "a,,b" holds two items, while a piece of
            // blanks alone is reported.
            for (;;) {
                const char* comma = std::strchr(p, ',');
                const char* end = comma ? comma : p + std::strlen(p);
                uint32_t n = 0;
                if (parse_u32(p, end, &n)) {
                    // Only pieces that parse use up a slot; a malformed one does not count towards
                    // the limit.
                    if (count < PARITY_WATCH_MAX) watch[count++] = n;
                    else {
                        std::fprintf(stderr, "brevian: PSX_PARITY_WATCH: more than %d addresses; the rest are ignored\n",
                                     PARITY_WATCH_MAX);
                        break;
                    }
                } else if (p != end) {
                    std::fprintf(stderr, "brevian: PSX_PARITY_WATCH: \"%.*s\" is not an address; skipped\n",
                                 (int)(end - p), p);
                }
                if (!comma) break;
                p = comma + 1;
            }
        } else {
            std::memcpy(watch, kDefaultWatch, sizeof watch);
            count = PARITY_WATCH_MAX;
        }
        // Configured before arming, so that no hook runs against a half-set watch list. The two
        // offsets equal the static defaults.
        parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
        parity_trace_arm(1);
        std::printf("brevian: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    // The parity trace brings the device trace with it; PSX_DEVTRACE arms the latter alone.
    if (parity || psx_env_on("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("brevian: device-event trace ARMED\n");
    }
    std::fflush(stdout);
}
