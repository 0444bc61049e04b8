// The starvation ring (every controller-port event with host time) and its
// watchdog, which ends the program with a dump when the host frame stops
// making progress while the guest keeps running.
#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "brevian/platform/psx_large_block.h"
#include "brevian/common/psx_text_append.h"
#include "brevian/core/cpu_state.h"
#include "brevian/sio/memcard.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/sio/sio.h"
#include "sio_internal.h"
#include "brevian/core/psx_devices.h"

// Port events and PC samples are stamped with guest cycle, host time and interrupt state and
// stored in a ring where one counter, s_seq, both numbers an entry and picks its slot. The
// watchdog check compares the last heartbeat with the host clock and does nothing before the first
// heartbeat or without a configured timeout. When the limit passes, it writes the ring out as JSON
// lines, flushes the memory cards and exits with status 2. A dump is made once, and having made it
// also stops later checks.
static_assert(sizeof(StarvationEntry) == 80, "starvation record layout");

namespace {

StarvationEntry s_ring[STARVATION_RING_CAP];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] const int s_ring_committed = psx_register_committed(s_ring, sizeof s_ring);
// Total entries recorded since the last reset; the next one goes to s_seq % STARVATION_RING_CAP.
uint64_t s_seq;
// Written by the emulation thread and by the debug server's I/O thread (a
// heartbeat per reply chunk sent), read by the watchdog check.
std::atomic<uint64_t> s_last_heartbeat_us{0};
// Host time of the previous check, 0 before the first; it exposes gaps in the checking itself.
uint64_t s_last_check_us;
int s_dump_done;
// Negative means the environment has not been read, 0 means off.
int64_t s_timeout_us = -1;  // read once

// Indexed by the entry's kind, so the order must match the kind numbers.
const char* const kKindNames[16] = {"?",           "TX_WRITE",    "RX_READ",    "STAT_READ",
                                    "CTRL_WRITE",  "MODE_WRITE",  "BAUD_WRITE", "SHIFT_START",
                                    "BUFFER_LOAD", "TX_DROPPED",  "SHIFT_DONE", "ACK_FIRE",
                                    "SELECT_ASSERT", "SELECT_DEASSERT", "RESET", "PC_SAMPLE"};

uint64_t host_us() { return psx_time_ns() / 1000u; }

uint64_t timeout_us() {
    if (s_timeout_us < 0) {
        // Off unless armed: a loaded machine that starves the host frame for a
        // few seconds is no hung run, so only a developer who asks for the
        // watchdog gets it.
        s_timeout_us = 0;
        const char* v = psx_env_text("PSX_STARVATION_TIMEOUT_US");
        if (v && *v) {
            char* end = nullptr;
            const unsigned long long n = strtoull(v, &end, 10);
            // The whole text must be digits to its end: 5000000 gives five seconds, 5000000us is
            // refused. The minus test is needed because strtoull accepts a sign and would turn -1
            // into a huge limit.
            if (end && !*end && *v != '-') s_timeout_us = (int64_t)n;
            else fprintf(stderr, PSX_LOG_HOST "PSX_STARVATION_TIMEOUT_US=%s is not a number; the watchdog stays off\n", v);
        }
    }
    return (uint64_t)s_timeout_us;
}

// Stamps the entry with s_seq but doesn't advance it; callers do that once the entry is filled.
void fill_common(StarvationEntry& e, uint8_t kind) {
    e.seq = s_seq;
    e.psx_cycle_count = psx_get_cycle_count();
    e.host_us = host_us();
    e.current_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.kind = kind;
    e.in_exception = (uint8_t)(psx_get_in_exception() ? 1 : 0);
    e.i_stat = g_i_stat;
    e.i_mask = g_i_mask;
}

}  // namespace

extern "C" const char* starvation_kind_name(unsigned kind) { return kind < 16 ? kKindNames[kind] : "?"; }

extern "C" void starvation_watchdog_heartbeat(void) {
    const uint64_t now = host_us();
    // Zero is reserved for "no heartbeat yet", so a clock reading of 0 is stored as 1. Relaxed
    // order is enough because no other data is published through this value.
    s_last_heartbeat_us.store(now ? now : 1, std::memory_order_relaxed);
}

// Old entries stay in the array, but starvation_ring_get refuses them because their numbers are no
// longer below s_seq.
extern "C" void starvation_ring_reset(void) { s_seq = 0; }

extern "C" void starvation_ring_record(uint8_t kind, uint8_t tx, uint8_t rx, uint16_t ctrl, uint16_t stat,
                                       int shift_active, int shift_remaining, int tx_buffered, int pending_ack,
                                       int ack_remaining, uint8_t bus_owner, uint32_t bus_byte_index,
                                       uint8_t active_device, uint8_t mc_state, uint8_t pad_state,
                                       uint8_t selected_slot, int timing_active) {
    StarvationEntry& e = s_ring[s_seq % STARVATION_RING_CAP];
    fill_common(e, kind);
    e.sio_ctrl = ctrl;
    e.sio_stat = stat;
    e.tx_data = tx;
    e.rx_data = rx;
    e.shift_active = (uint8_t)shift_active;
    e.tx_buffered = (uint8_t)tx_buffered;
    e.pending_ack = (uint8_t)pending_ack;
    e.bus_owner = bus_owner;
    e.active_device = active_device;
    e.mc_state = mc_state;
    e.pad_state = pad_state;
    e.selected_slot = selected_slot;
    e.g_sio_timing_active = (uint8_t)timing_active;
    // Bits 0 and 2 of the status are unpacked for the dump: 0x0005 gives 1 and 1, 0x0001 gives 1
    // and 0.
    e.tx_rdy_visible = stat & 1;
    e.tx_em_visible = (stat >> 2) & 1;
    e.shift_remaining = shift_remaining;
    e.ack_remaining = ack_remaining;
    e.bus_byte_index = bus_byte_index;
    s_seq++;
}

extern "C" void starvation_ring_pc_sample(void) {
    StarvationEntry& e = s_ring[s_seq % STARVATION_RING_CAP];
    // The slot may still hold a port event from an earlier lap, and fill_common sets only the
    // shared fields, so the rest is cleared first.
    memset(&e, 0, sizeof e);
    fill_common(e, SR_PC_SAMPLE);
    s_seq++;
}

extern "C" uint64_t starvation_ring_total(void) { return s_seq; }

extern "C" int starvation_ring_get(uint64_t seq, StarvationEntry* out) {
    // Only the last STARVATION_RING_CAP numbers are still held. With ten more than that recorded,
    // number 10 is the oldest available and 9 is refused.
    if (!out || seq >= s_seq || s_seq - seq > STARVATION_RING_CAP) return 0;
    *out = s_ring[seq % STARVATION_RING_CAP];
    // The stamp in the copy confirms that the slot really holds this number. On a mismatch the
    // result is 0, although *out has already been written.
    return out->seq == seq ? 1 : 0;
}

extern "C" void starvation_ring_dump(const char* path) {
    if (s_dump_done) return;
    // Set before the work starts, so a dump that fails to write is not tried again.
    s_dump_done = 1;
    if (!path) path = "starvation_dump.jsonl";
    char arch[64] = "";
    int max_players = 0, player_count = 0;
    core_netplay_diag_snapshot(arch, sizeof arch, &max_players, &player_count);
    // Caps the name at 23 characters.
    arch[23] = 0;
    std::string net;
    // Quotes, backslashes and bytes outside printable ASCII are dropped, so the name fits in a
    // JSON string without escaping.
    for (const char* c = arch; *c; c++)
        if (*c >= 0x20 && *c < 0x7F && *c != '"' && *c != '\\') net += *c;
    const uint64_t shown = s_seq < STARVATION_RING_CAP ? s_seq : STARVATION_RING_CAP;
    std::string out;
    // An estimate that avoids repeated growth while appending; the string can still grow past it.
    out.reserve(64 + (size_t)shown * 420);
    psx::append_format(out,
            "{\"meta\":{\"total\":%" PRIu64 ",\"shown\":%" PRIu64 ",\"last_heartbeat_us\":%" PRIu64
            ",\"now_us\":%" PRIu64 ",\"psx_cycle_count\":%" PRIu64
            ",\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"in_exception\":%d,"
            "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"net_arch\":\"%s\",\"max_players\":%d,"
            "\"player_count\":%d}}\n",
            s_seq, shown, s_last_heartbeat_us.load(std::memory_order_relaxed), host_us(), psx_get_cycle_count(),
            g_debug_current_func_addr, g_debug_last_store_pc, psx_get_in_exception() ? 1 : 0, g_i_stat, g_i_mask,
            net.c_str(), max_players, player_count);
    // Runs from the oldest held entry to the newest; with 10 recorded and room for more, that is 0
    // to 9.
    for (uint64_t s = s_seq - shown; s < s_seq; s++) {
        const StarvationEntry& e = s_ring[s % STARVATION_RING_CAP];
        psx::append_format(out,
                "{\"seq\":%" PRIu64 ",\"kind\":\"%s\",\"cyc\":%" PRIu64 ",\"us\":%" PRIu64
                ",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\","
                "\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"in_exc\":%u,\"shift_act\":%u,\"shift_rem\":%d,\"buf\":%u,"
                "\"ack_pend\":%u,\"ack_rem\":%d,\"owner\":%u,\"bbidx\":%u,\"dev\":%u,\"mc\":%u,\"pad\":%u,"
                "\"slot\":%u,\"gact\":%u,\"tx_rdy\":%u,\"tx_em\":%u,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\"}\n",
                e.seq, starvation_kind_name(e.kind), e.psx_cycle_count, e.host_us, e.current_func, e.last_store_pc,
                e.sio_ctrl, e.sio_stat, e.tx_data, e.rx_data, e.in_exception, e.shift_active, e.shift_remaining,
                e.tx_buffered, e.pending_ack, e.ack_remaining, e.bus_owner, e.bus_byte_index, e.active_device,
                e.mc_state, e.pad_state, e.selected_slot, e.g_sio_timing_active, e.tx_rdy_visible, e.tx_em_visible,
                e.i_stat, e.i_mask);
    }
    if (!psx_atomic_write_file(path, out.data(), out.size()))
        fprintf(stderr, PSX_LOG_HOST "cannot write %s: %s\n", path, strerror(errno));
}

extern "C" void starvation_watchdog_check(void) {
    // Without a first heartbeat there is nothing to measure from, so a slow start can't trip the
    // watchdog.
    if (s_dump_done || !s_last_heartbeat_us.load(std::memory_order_relaxed)) return;
    const uint64_t limit = timeout_us();
    if (!limit) return;
    const uint64_t now = host_us();
    // The checks themselves stopped for longer than the timeout (process
    // stopped, host suspended, debugger): that is no starvation of the host
    // frame, so the watchdog starts over.
    if (s_last_check_us && now > s_last_check_us && now - s_last_check_us > limit) {
        s_last_check_us = now;
        s_last_heartbeat_us.store(now, std::memory_order_relaxed);
        return;
    }
    s_last_check_us = now;
    const uint64_t beat = s_last_heartbeat_us.load(std::memory_order_relaxed);
    // Another thread can store a heartbeat after now was read. The first test catches that, since
    // the unsigned difference would otherwise wrap to a huge value and end a healthy run.
    if (now <= beat || now - beat <= limit) return;
    const uint64_t elapsed = now - beat;
    // The dump comes first, so the ring is written out before the card flush and the exit steps
    // run.
    starvation_ring_dump("starvation_dump.jsonl");
    fprintf(stderr,
            "starvation_watchdog: %" PRIu64
            " us without heartbeat \xE2\x80\x94 ring dumped to starvation_dump.jsonl, aborting\n",
            elapsed);
    fflush(stderr);
    // _exit runs no exit handlers and flushes no stdio buffers, so card data and open streams must
    // be flushed explicitly before it.
    memcard_flush_all();
    core_diag_set_exit_origin("starvation_watchdog");
    fflush(nullptr);
    _exit(2);
}

extern "C" void starvation_reset_for_tests(void) {
    s_dump_done = 0;
    s_last_heartbeat_us.store(0, std::memory_order_relaxed);
    s_last_check_us = 0;
    // Makes the next check read the environment again, so each test can set its own timeout.
    s_timeout_us = -1;
    s_seq = 0;
}
