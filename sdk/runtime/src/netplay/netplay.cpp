// The netplay configuration record, pad normalisation, the session
// interface with no session layer, and the offline Start-button
// diagnostics.
#include "brevian/netplay/psx_netplay.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/sio/sio.h"

extern "C" {
// Builds a netplay configuration in two steps, defaults first and then environment overrides, and
// answers session queries with constants. The defaults must come first because they clear the
// whole record, while an override that is unset or refused leaves its field alone. The
// Start-button diagnostics are separate: each switch is read from the environment on first use and
// cached, and the log functions consult their switch before they count or print. Their counters
// and per-slot history are file-wide state that lasts until the test reset.
char g_np_diag_arch[24] = "off";
int g_np_diag_max_players;
int g_np_diag_player_count;
int g_np_diag_configured;
int g_np_slot_count = 2;
uint32_t g_start_consumer_offline_frame;
}

namespace {

// Copies text into a buffer of cap bytes, cut to cap - 1 characters and
// terminated; nothing when the buffer is null or cap is 0.
void copy_text(char* out, size_t cap, const char* text) {
    // The zero test also protects the subtraction below: cap is unsigned, so 0 - 1 would wrap to a
    // huge limit. The null test is what lets callers pass on optional output buffers unchecked.
    if (!out || !cap) return;
    size_t n = std::strlen(text);
    // With cap 3, "off" is cut to n = 2 and stored as "of" plus the terminator; with cap 1 only
    // the terminator is written.
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
}

// A variable counts only when set and non-empty.
const char* env_value(const char* name) {
    // Folding empty into null means a caller that gets a pointer may look at v[0] without a length
    // check.
    const char* v = psx_env_text(name);
    return v && *v ? v : nullptr;
}

// Only reports; the field keeps its value because callers skip the assignment when they come here.
void refuse(const char* name, const char* value, const char* why) {
    std::fprintf(stderr, "%s%s=\"%s\" refused (%s); the setting is unchanged\n", PSX_LOG_HOST, name, value, why);
    std::fflush(stderr);
}

// A wholly decimal number within lo..hi (a leading '-' only when lo < 0).
bool parse_decimal(const char* text, long long lo, long long hi, long long& out) {
    const char* p = text;
    bool neg = false;
    // For a range that starts at 0 the '-' is not consumed, so "-1" reaches the digit loop and
    // fails there. A '+' or a space fails the same way for every range.
    if (*p == '-' && lo < 0) {
        neg = true;
        p++;
    }
    // Refuses a lone "-" as well as empty text, which would otherwise both come out as 0.
    if (!*p) return false;
    unsigned long long v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (unsigned)(*p - '0');
        // Testing after each digit also prevents overflow: v is at most 2^40 before the next step,
        // and ten times that plus 9 fits easily in 64 bits. A long run of digits therefore cannot
        // wrap round into the accepted range.
        if (v > (1ull << 40)) return false;  // far past every field's range
    }
    const long long s = neg ? -(long long)v : (long long)v;
    if (s < lo || s > hi) return false;
    // Written only on success, so a caller's variable is still unset after a false result.
    out = s;
    return true;
}

// The range text is only the wording of the refusal and has to be kept in step with lo and hi by
// hand. Callers must pass limits that fit an int, since the accepted number is narrowed to one.
void env_int(const char* name, int& field, long long lo, long long hi, const char* range) {
    const char* v = env_value(name);
    if (!v) return;
    long long n;
    if (!parse_decimal(v, lo, hi, n)) {
        refuse(name, v, range);
        return;
    }
    field = (int)n;
}

// Taking the array by reference keeps its size in the type, so sizeof field is 64 here and not the
// size of a pointer. An address that is too long is refused rather than cut, because a shortened
// one could name another host or port.
void env_address(const char* name, char (&field)[64]) {
    const char* v = env_value(name);
    if (!v) return;
    const size_t n = std::strlen(v);
    if (n > sizeof field - 1) {
        std::fprintf(stderr, "%s%s refused (%zu characters, at most %zu); the setting is unchanged\n", PSX_LOG_HOST,
                     name, n, sizeof field - 1);
        std::fflush(stderr);
        return;
    }
    // The extra byte is the terminator; n is at most 63 here, so at most 64 bytes are copied.
    std::memcpy(field, v, n + 1);
}

// Switches of this module: on when the first character is not '0'.
bool env_first_not_zero(const char* name) {
    // Only the first character counts: "0" and "00" are off, while "1", "no" and "false" are all
    // on.
    const char* v = env_value(name);
    return v && v[0] != '0';
}

}  // namespace

// ---- configuration and pads ----

extern "C" void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    // Fields not named below start at 0, which gives lockstep instead of rollback, the default
    // transport, no port map and an empty peer address. A field added to the record needs a line
    // here only if 0 is the wrong default.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->input_prediction = 4;
    cfg->session_id = 1;
    copy_text(cfg->bind_hostport, sizeof cfg->bind_hostport, "0.0.0.0:7777");
}

extern "C" void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    // This can only switch netplay on: PSX_NETPLAY=0 does not clear an enabled that is already 1.
    // PSX_NET_FORCE_TURN works the same way.
    if (env_first_not_zero("PSX_NETPLAY")) cfg->enabled = 1;
    // Seats count from 0, so the highest is one below the table size: 8 is accepted and 9 refused,
    // while the seat count on the next line accepts 9.
    env_int("PSX_NET_SLOT", cfg->local_slot, 0, PSX_NETPLAY_MAX_SLOTS - 1, "a seat number 0..8");
    env_int("PSX_NET_SLOTS", cfg->slot_count, 1, PSX_NETPLAY_MAX_SLOTS, "a seat count 1..9");
    // The negative lower limit is what lets "-1", the default player, be given explicitly.
    env_int("PSX_NET_INPUT_PLAYER", cfg->input_player, INT_MIN, INT_MAX, "a decimal number");
    env_int("PSX_NET_DELAY", cfg->input_delay, INT_MIN, INT_MAX, "a decimal number");
    env_int("PSX_NET_PREDICTION", cfg->input_prediction, INT_MIN, INT_MAX, "a decimal number");
    // The upper limit does not fit an int, so env_int cannot serve here. 4294967295 is accepted
    // and 4294967296 refused.
    if (const char* v = env_value("PSX_NET_SESSION_ID")) {
        long long n;
        if (parse_decimal(v, 0, UINT32_MAX, n)) cfg->session_id = (uint32_t)n;
        else refuse("PSX_NET_SESSION_ID", v, "an unsigned 32-bit decimal number");
    }
    env_address("PSX_NET_BIND", cfg->bind_hostport);
    env_address("PSX_NET_PEER", cfg->peer_hostport);
    if (const char* v = env_value("PSX_NET_TRANSPORT")) {
        // Only the all-lower and all-upper spellings match; other text leaves the transport as it
        // was.
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
    }
    if (env_first_not_zero("PSX_NET_FORCE_TURN")) cfg->force_turn = 1;
    if (const char* v = env_value("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->rollback = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->rollback = 0;
    }
    // Assigns in both directions, so "0" clears a flag that was already set; the same holds for
    // the next variable.
    if (const char* v = env_value("PSX_NET_GUEST_MEMCARD")) cfg->guest_memcard = v[0] != '0';
    if (const char* v = env_value("PSX_NET_HOST_SPECTATES")) cfg->host_spectates = v[0] != '0';
}

extern "C" void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->connected = 1;
    uint8_t* axes[4] = {&pad->lx, &pad->ly, &pad->rx, &pad->ry};
    // The centre band is 128 plus or minus 23, ends included: 105 becomes 128 and 104 stays. Since
    // 128 maps to itself, normalising a sample twice changes nothing more.
    for (uint8_t* a : axes)
        if (!pad->analog || (*a >= 105 && *a <= 151)) *a = 128;
}

extern "C" void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(2); }

// The answers are constants and do not come from the g_np_diag_ variables, so writing to those
// does not alter this snapshot.
extern "C" int psx_netplay_diag_snapshot(char* arch_out, size_t arch_cap, int* max_players_out,
                                         int* player_count_out) {
    copy_text(arch_out, arch_cap, "off");
    if (max_players_out) *max_players_out = 0;
    if (player_count_out) *player_count_out = 0;
    return 0;
}

// ---- session interface ----

extern "C" {
int psx_netplay_active(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_is_running(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
int psx_netplay_is_spectator(void) { return 0; }
int psx_netplay_host_spectates(void) { return 0; }
int psx_netplay_input_player(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
int psx_netplay_needs_local_sample(void) { return 0; }
int psx_netplay_input_desync(uint32_t*, uint32_t*, uint32_t*) { return 0; }
int psx_netplay_peer_disconnected(uint32_t) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
uint32_t psx_netplay_resolved_through(void) { return 0; }
int psx_netplay_hash_confirm_through(uint32_t) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }
// Not 0, because 0 is a real seat number.
int psx_netplay_local_slot(void) { return -1; }
int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
int psx_netplay_poll_admit(void) { return 1; }
// Equals the default in psx_netplay_config_defaults but is not read from a record: PSX_NET_DELAY=5
// changes input_delay there and leaves this at 2.
int psx_netplay_input_delay(void) { return 2; }
uint32_t psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
const char* psx_netplay_transport_name(void) { return "none"; }

int psx_netplay_live_pad_buttons(uint16_t* out) {
    // Buttons are active-low, so all bits set means nothing is held; a 0 here would read as every
    // button pressed.
    if (out) *out = 0xFFFF;
    return 0;
}

void psx_netplay_admit_wait_info(char* stall_out, size_t stall_cap, uint32_t* sim_tick_out, int* lead_out) {
    copy_text(stall_out, stall_cap, "off");
    if (sim_tick_out) *sim_tick_out = 0;
    if (lead_out) *lead_out = 0;
}

void psx_netplay_diag_tick(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_stage_local(const PsxNetPad*) {}
void psx_netplay_pad_trace_dev(int, int, int, uint16_t) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(uint32_t, uint32_t) {}
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}
void psx_netplay_wait_recv(uint32_t) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
}

// ---- Start-button diagnostics ----

namespace {

struct DiagSwitch {
    const char* name;
    const char* notice;  // null: none
    // Needs a value apart from 0, which stands for a switch that was read and found off.
    int state;           // -1 not read yet
};

// These values index s_switches, so the two orders must agree; kSwitchCount stays last because it
// sizes the table.
enum { kBisect, kNoGcUpdate, kNoTipHold, kNoCatchup, kNoReplayProduce, kSpin, kConsumer, kSwitchCount };

DiagSwitch s_switches[kSwitchCount] = {
    {"PSX_START_BISECT",
     "brevian: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start 1s "
     "offline + online; compare streams)\n",
     -1},
    {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "brevian: start-bisect NO GameControllerUpdate in admit spin\n", -1},
    {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "brevian: start-bisect NO TipHold capture refresh\n", -1},
    {"PSX_START_BISECT_NO_CATCHUP", "brevian: start-bisect NO catch-up budget\n", -1},
    {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "brevian: start-bisect NO Replay tip produce\n", -1},
    {"PSX_START_BISECT_SPIN", nullptr, -1},
    {"PSX_START_CONSUMER",
     "brevian: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
     "offline + online; compare game-visible timelines)\n",
     -1},
};

// The first query fixes the answer, so later changes to the environment are ignored until the test
// reset. The cached state is also what limits the notice to one print.
int diag_switch(int which) {
    DiagSwitch& s = s_switches[which];
    if (s.state < 0) {
        const char* v = psx_env_text(s.name);
        s.state = v && !std::strcmp(v, "1");
        if (s.state && s.notice) {
            std::fputs(s.notice, stderr);
            std::fflush(stderr);
        }
    }
    return s.state;
}

// Cut to 32 bits, the value wraps after about 49.7 days; compare two readings by unsigned
// subtraction.
uint32_t wall_ms() { return (uint32_t)(psx_time_ns() / 1000000u); }

uint32_t s_bisect_count;
uint32_t s_consumer_count;
// noted tells an unused slot from one that has recorded sim 0 with Start released, as the other
// fields are equal in both.
struct ConsumerSlot {
    bool noted;
    uint32_t sim;
    int start;
};
ConsumerSlot s_consumer_slots[3];

// The result may point into buf, so it lives only as long as the caller's buffer. Any positive
// sample prints as "1".
const char* sample_text(int v, char (&buf)[4]) {
    if (v < 0) return "na";
    std::snprintf(buf, sizeof buf, "%d", v != 0);
    return buf;
}

}  // namespace

extern "C" {
int psx_start_bisect_enabled(void) { return diag_switch(kBisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return diag_switch(kNoGcUpdate); }
int psx_start_bisect_no_tiphold_capture(void) { return diag_switch(kNoTipHold); }
int psx_start_bisect_no_catchup(void) { return diag_switch(kNoCatchup); }
int psx_start_bisect_no_replay_produce(void) { return diag_switch(kNoReplayProduce); }
int psx_start_bisect_spin_log(void) { return diag_switch(kSpin); }
int psx_start_consumer_enabled(void) { return diag_switch(kConsumer); }

void psx_start_bisect_log(const char* path, uint32_t sim, int sdl_start, int cap_start, int deb_start,
                          int sio_start, int latched, int tip_hold, int resim) {
    if (!psx_start_bisect_enabled()) return;
    // One buffer per sample, since all four results are read by the same fprintf; a shared buffer
    // would show one value in several places.
    char a[4], b[4], c[4], d[4];
    s_bisect_count++;
    std::fprintf(stderr,
                 "brevian: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 s_bisect_count, "offline", path ? path : "?", wall_ms(), sim, sample_text(sdl_start, a),
                 sample_text(cap_start, b), sample_text(deb_start, c), sample_text(sio_start, d), latched ? 1 : 0,
                 tip_hold ? 1 : 0, resim ? 1 : 0);
    std::fflush(stderr);
}

uint32_t psx_start_consumer_offline_frame(void) {
    if (!psx_start_consumer_enabled()) return 0;
    return ++g_start_consumer_offline_frame;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
    // The slot test matches the three entries of s_consumer_slots and keeps the index below within
    // them.
    if (!psx_start_consumer_enabled() || slot < 0 || slot > 2) return;
    ConsumerSlot& s = s_consumer_slots[slot];
    // Bit 3 clear means Start is held: 0xFFF7 gives 1 and 0xFFFF gives 0.
    const int start = (buttons & 0x0008u) == 0;
    // Both parts must match to skip, so a press or release within one sim still gets its own line.
    if (s.noted && s.sim == sim && s.start == start) return;
    const char* edge = "-";
    // The first note of a slot has nothing to compare with and keeps "-", as does a new sim with
    // an unchanged state. A press prints a down arrow and a release an up arrow.
    if (s.noted && start != s.start) edge = start ? "\xE2\x86\x93" : "\xE2\x86\x91";
    s_consumer_count++;
    std::fprintf(stderr,
                 "brevian: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 s_consumer_count, "offline", sim, slot, start, edge, (unsigned)buttons, wall_ms(), 0);
    std::fflush(stderr);
    // Stored after the edge has been worked out, which needs the previous state.
    s.noted = true;
    s.sim = sim;
    s.start = start;
}

void psx_start_diag_reset_for_tests(void) {
    // The next query of each switch reads the environment again and, if it is on, repeats its
    // notice.
    for (DiagSwitch& s : s_switches) s.state = -1;
    s_bisect_count = s_consumer_count = 0;
    g_start_consumer_offline_frame = 0;
    for (ConsumerSlot& s : s_consumer_slots) s = ConsumerSlot{};
}
}
