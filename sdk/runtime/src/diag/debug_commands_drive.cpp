// Debug commands that drive the game: injected pad input and scripted
// routes, save-state requests, turbo pacing, the interpreter's one-shot
// block break, and the per-frame history with its memory snapshots.
#include <cstdio>
#include <cstring>
#include <string>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_text_append.h"
#include "debug_commands.h"
#include "debug_commands_drive.h"
#include "debug_reply_buf.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/savestate/psx_savestate.h"
#include "brevian/sio/sio.h"

namespace {

// The four stick values of set_input and press: absent or negative -> 128,
// else at most 255. The override is on when any of them was given.
void apply_sticks(const char* json) {
    static const char* const kKeys[4] = {"lx", "ly", "rx", "ry"};
    uint8_t st[4];
    bool given = false;
    // Sticks that were left out are still set, to the centre. {"lx":300} gives 255,128,128,128
    // with the override on.
    for (int i = 0; i < 4; i++) {
        const int v = json_get_int(json, kKeys[i], -1);
        if (v >= 0) given = true;
        st[i] = v < 0 ? 128 : v > 255 ? 255 : (uint8_t)v;
    }
    // When no stick was given the call still goes out with 0, so a set_input or press without
    // sticks ends an earlier stick override.
    debug_server_set_axis_override(given ? 1 : 0, st);
}

// Leaves the steps and the index in place, so the status still shows where the route stood and a
// later start can play it again. That start begins at step 0; it does not resume.
void route_stop() {
    s_input_route_active = 0;
    s_input_route_remaining = 0;
}

}  // namespace

// ---- input ----

void handle_set_input(int id, const char* json) {
    uint32_t buttons;
    // req_hex_arg is given the error text and answers for itself, so the handler just returns on
    // failure. A second reply here would reuse the same id.
    if (!diag::req_hex_arg(id, json, "buttons", "missing buttons", &buttons)) return;
    // Only the low 16 bits form the pad word. The frame count passed is 0, where press passes the
    // number of frames it was asked for.
    debug_server_set_input_override((int)(buttons & 0xFFFFu), 0);
    apply_sticks(json);
    send_ok(id);
}

void handle_press(int id, const char* json) {
    // Read as an integer, unlike the hex argument of set_input. 0 is a valid pad word, so only a
    // negative or absent value counts as missing.
    const int buttons = json_get_int(json, "buttons", -1);
    if (buttons < 0) {
        send_err(id, "missing buttons");
        return;
    }
    // A value wider than the pad word is cut to 16 bits, so 65537 becomes 1, and frames defaults
    // to 2.
    debug_server_set_input_override(buttons & 0xFFFF, json_get_int(json, "frames", 2));
    apply_sticks(json);
    send_ok(id);
}

void handle_pad_status(int id, const char*) {
    // The line is put together from short pieces formatted in buf, so no single buffer has to hold
    // the whole reply. "pad" repeats the buttons of slot 0.
    std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true";
    char buf[256];
    std::snprintf(buf, sizeof buf, ",\"pad\":\"0x%04X\"", sio_get_pad_buttons_slot(0));
    line += buf;
    for (int s = 0; s < 2; s++) {
        // Preset to the centre, so the reply shows a resting stick if the call leaves the array
        // alone.
        uint8_t st[4] = {128, 128, 128, 128};
        sio_get_pad_sticks(s, st);
        std::snprintf(buf, sizeof buf,
                      ",\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}", s,
                      sio_get_pad_buttons_slot(s), sio_get_pad_connected(s) ? "true" : "false",
                      sio_get_pad_analog(s) ? "true" : "false", st[0], st[1], st[2], st[3]);
        line += buf;
    }
    // Shows the override as stored, next to the pad state above that the SIO code reports. The
    // axes are printed even when they are not in force; override_axes_valid says which it is.
    std::snprintf(buf, sizeof buf,
                  ",\"override\":%d,\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}",
                  s_input_override, s_input_frames, s_axis_st[0], s_axis_st[1], s_axis_st[2], s_axis_st[3],
                  s_axis_override ? "true" : "false");
    line += buf;
    debug_server_send_line(line.c_str());
}

void handle_clear_input(int id, const char*) {
    // The route is stopped along with the buttons and sticks, so no injected source stays switched
    // on. The steps themselves are kept: input_route_start can play them again after a
    // clear_input.
    route_stop();
    s_input_route_index = 0;
    debug_server_set_input_override(-1, 0);
    static const uint8_t kCentre[4] = {128, 128, 128, 128};
    debug_server_set_axis_override(0, kCentre);
    send_ok(id);
}

void handle_input_route_clear(int id, const char*) {
    route_stop();
    // Setting the count to 0 is enough to forget the steps, since append writes from the count
    // upwards and start refuses an empty route. Button and stick overrides are not touched.
    s_input_route_count = 0;
    s_input_route_index = 0;
    send_ok(id);
}

void handle_input_route_append(int id, const char* json) {
    const int frames = json_get_int(json, "frames", -1);
    const int buttons = json_get_int(json, "buttons", -1);
    // A running route cannot be extended, so the list stays fixed while it is played. This is
    // tested first, ahead of any fault in the arguments.
    if (s_input_route_active) return send_err(id, "input route is active");
    if (frames <= 0) return send_err(id, "frames must be positive");
    // Out-of-range buttons are refused here, not masked as in press, so the cast to 16 bits below
    // loses nothing. An absent value arrives as -1 and gets the same message.
    if (buttons < 0 || buttons > 0xFFFF) return send_err(id, "buttons must be a 16-bit pad word");
    // Has to come before the write, which uses the count as its index and then raises it. The
    // reply's steps is the count after adding.
    if (s_input_route_count >= PSX_INPUT_ROUTE_MAX) return send_err(id, "input route is full");
    s_input_route[s_input_route_count++] = InputRouteStep{(uint32_t)frames, (uint16_t)buttons};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}", id, s_input_route_count);
}

void handle_input_route_start(int id, const char*) {
    // The first step is read below, so there has to be one. Starting a route that is already
    // running is allowed and takes it back to step 0.
    if (s_input_route_count == 0) return send_err(id, "input route is empty");
    // Manual overrides are dropped first so that the route alone decides the input. For the sticks
    // only the flag is cleared; their last values remain stored.
    debug_server_set_input_override(-1, 0);
    s_axis_override = 0;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    // Set after the index and the remaining frames, so the route becomes active with its position
    // complete. append admits only positive frame counts, so the first step has at least one frame
    // left.
    s_input_route_active = 1;
    // start_frame lets the client place the steps on the frame counter: with steps of 10 and 5
    // frames, the second begins 10 frames after the first.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}", id, s_input_route_count,
                          (unsigned long long)s_frame_count);
}

void handle_input_route_stop(int id, const char*) { reply_ok_after(id, route_stop); }

void handle_input_route_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}", id,
                          s_input_route_active ? "true" : "false", s_input_route_count, s_input_route_index,
                          s_input_route_remaining);
}

void handle_turbo(int id, const char* json) {
    int v = json_get_int(json, "enabled", -1);
    // "on" is a second spelling, consulted only if "enabled" is absent or negative. Any positive
    // number switches turbo on and 0 switches it off.
    if (v < 0) v = json_get_int(json, "on", -1);
    if (v < 0) return send_err(id, "missing enabled");
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, (int)s_turbo_enabled);
}

void handle_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, (int)s_turbo_enabled);
}

// ---- save states ----

void handle_savestate(int id, const char* json) {
    const int slot = json_get_int(json, "slot", -1);
    // Only a negative slot is refused here. An upper limit is left to the request functions, whose
    // refusal is handled below.
    if (slot < 0) return send_err(id, "missing slot");
    char op[16];
    if (!json_get_str(json, "op", op, sizeof op)) return send_err(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    // With save already decided, anything that is not exactly "load" is refused, so the false case
    // further down can only mean a load.
    if (!save && std::strcmp(op, "load") != 0) return send_err(id, "op must be save|load");
    int staged;
    // In a netplay session the request goes through the netplay layer and only the host may make
    // it; a guest that loaded a state alone would no longer match its peer. Outside a session the
    // save-state code is asked directly.
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return send_err(id, "savestate refused (netplay guest; host-only)");
        staged = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        staged = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!staged) {
        // Slot paths exist only once save states are configured, which a
        // run without a title profile (no game entry PC) never is.
        char probe[1024];
        // The path is built only to see whether one exists and is then dropped. Slot 0 is probed,
        // not the slot asked for, so a bad slot number does not get the message about missing
        // configuration. The probe runs after a refusal, so it costs accepted requests nothing.
        if (!psx_netplay_active() && !savestate_slot_path(0, probe, sizeof probe))
            return send_err(id, "savestate request refused (save states are not configured in this run; they need a "
                                "title profile with a game entry PC)");
        return send_err(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                            "netplay host)");
    }
    // ok means the request was taken. savestate_status is the command that reports on save states
    // afterwards.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void handle_savestate_status(int id, const char*) {
    char members[256];
    // savestate_status_json supplies bare members without braces. Starting from an empty string,
    // the comma is added only if something was written, so the reply stays valid JSON in both
    // cases.
    members[0] = 0;
    savestate_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

// The removed commands still answer, with an error that names the replacement, so an old client
// learns what to call. None of them changes the run.
void handle_pause(int id, const char*) {
    send_err(id,
             "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
             "synthesizing a snapshot");
}
void handle_continue(int id, const char*) { send_err(id, "continue is removed (pause is removed; nothing to resume)"); }
void handle_step(int id, const char*) {
    send_err(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                 "synchronously");
}
void handle_run_to_frame(int id, const char*) {
    send_err(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// ---- the dirty break ----

extern "C" int debug_dirty_break_latch_step(uint32_t target, const CPUState* cpu) {
    // The range is half open: with lo 0x80010000 and hi 0x80010004, a target of 0x80010004 does
    // not hit. Nothing is recorded while the break is not armed.
    if (!s_dirty_break_active || target < s_dirty_break_lo || target >= s_dirty_break_hi) return 0;
    // Disarmed on the first hit, so later blocks in the range cannot overwrite the latched
    // registers. Another hit needs a new dirty_break_range.
    s_dirty_break_active = 0;
    s_dirty_break_hits++;
    s_dirty_break_target = target;
    // By the MIPS convention register 31 is ra, 4 to 7 are a0 to a3 and 29 is sp. Without a CPU
    // state they are stored as 0, so zeros do not prove that the registers were zero.
    s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
    s_dirty_break_a0 = cpu ? cpu->gpr[4] : 0;
    s_dirty_break_a1 = cpu ? cpu->gpr[5] : 0;
    s_dirty_break_a2 = cpu ? cpu->gpr[6] : 0;
    s_dirty_break_a3 = cpu ? cpu->gpr[7] : 0;
    s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
    s_dirty_break_frame = (uint32_t)s_frame_count;
    return 1;
}

void handle_dirty_break_range(int id, const char* json) {
    uint32_t lo, hi;
    // Both bounds are parsed into locals and checked before any shared state changes, so a bad
    // request leaves an armed break as it was.
    if (!diag::req_hex(json, "lo", &lo)) return send_err(id, "missing lo");
    if (!diag::req_hex(json, "hi", &hi)) return send_err(id, "missing hi");
    // hi is exclusive, so equal bounds would match nothing and are refused. A single address takes
    // hi = lo + 1.
    if (lo >= hi) return send_err(id, "invalid range");
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    // Clears the previous hit so that old registers are not taken for a new one.
    // s_dirty_break_hits is not reset; it counts on over successive armings.
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_sp = s_dirty_break_frame = 0;
    s_dirty_break_a0 = s_dirty_break_a1 = s_dirty_break_a2 = s_dirty_break_a3 = 0;
    // Armed last, once the bounds are stored and the old hit is cleared.
    s_dirty_break_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*) {
    // Only disarms. The bounds, the hit count and the last latched registers can still be read
    // with dirty_break_state.
    s_dirty_break_active = 0;
    send_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
    // A hit shows as active turning false and hits rising by one; active alone also turns false on
    // a clear. paused is a constant in the format, not a state that is tracked.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
                          (unsigned long long)s_dirty_break_hits, s_dirty_break_target, s_dirty_break_ra,
                          s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp,
                          s_dirty_break_frame);
}

// ---- frame history ----

namespace {

uint64_t history_oldest() {
    // The count is one past the newest frame, and frames are numbered from 0. If the ring had 100
    // slots and the count were 250, frames 150 to 249 would be the ones held.
    const uint64_t n = s_frame_history_count;
    return n > PSX_FRAME_HISTORY_SIZE ? n - PSX_FRAME_HISTORY_SIZE : 0;
}
bool history_holds(uint64_t frame) {
    // Without a ring no frame is held, so callers that go through here need no null check of their
    // own.
    return s_frame_history && frame >= history_oldest() && frame < s_frame_history_count;
}
// The record of a held frame whose slot still names it, else null.
const PSXFrameRecord* history_record(uint64_t frame) {
    if (!history_holds(frame)) return nullptr;
    const PSXFrameRecord& r = s_frame_history[frame % PSX_FRAME_HISTORY_SIZE];
    // The record keeps 32 bits of the frame number, so the wanted frame is cut to the same width
    // before comparing. The pointer leads into the ring itself and its contents change when the
    // slot is reused.
    return r.frame_number == (uint32_t)frame ? &r : nullptr;
}

// start and end of frame_range / frame_timeseries; false after the error.
bool frame_window(int id, const char* json, int* start, int* end) {
    *start = json_get_int(json, "start", -1);
    *end = json_get_int(json, "end", -1);
    if (*start < 0 || *end < 0) {
        send_err(id, "missing start/end");
        return false;
    }
    // The test counts both ends: 0 to 199 is 200 frames and passes, 0 to 200 is refused. An end
    // before start passes too and yields an empty list.
    if ((int64_t)*end - *start >= 200) {
        send_err(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

void handle_history(int id, const char*) {
    const uint64_t n = s_frame_history_count;
    // Before the first frame oldest and newest are both 0, the same as when only frame 0 is held.
    // count tells the two apart.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)n, (unsigned long long)history_oldest(),
                          (unsigned long long)(n ? n - 1 : 0));
}

void handle_get_frame(int id, const char* json) {
    const int frame = json_get_int(json, "frame", -1);
    if (frame < 0) return send_err(id, "missing frame");
    // Checked before history_holds, which is also false without a ring and would report the frame
    // as merely out of range.
    if (!s_frame_history) return send_err(id, "alloc failed");
    if (!history_holds((uint64_t)frame)) return send_err(id, "frame not in buffer");
    const PSXFrameRecord* r = history_record((uint64_t)frame);
    // The frame lies within the held range but its slot names another one, which is why this error
    // differs from the one above.
    if (!r) return send_err(id, "frame record mismatch");
    char name[sizeof r->last_func + 1];
    // last_func is copied at its full width and ended by hand, so it need not contain a terminator
    // of its own.
    std::memcpy(name, r->last_func, sizeof r->last_func);
    name[sizeof r->last_func] = 0;
    char esc[sizeof name * 6 + 1];
    json_escape_string(esc, sizeof esc, name);
    char line[2048];
    int n = std::snprintf(
        line, sizeof line,
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":[",
        id, r->frame_number, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat,
        r->i_mask, r->display_area_x, r->display_area_y, r->display_w, r->display_h, r->display_disabled,
        r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count, (unsigned long long)r->total_dispatches, esc);
    // The registers are added one by one behind the fixed part, with n as the running write
    // position. The 32 quoted values and their commas take 415 characters.
    for (int i = 0; i < 32; i++)
        n += std::snprintf(line + n, sizeof line - (size_t)n, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    std::snprintf(line + n, sizeof line - (size_t)n, "]}");
    debug_server_send_line(line);
}

namespace {

// The frames of the request's window, each as row(out, separator, frame,
// record) writes it (record null when the history no longer holds it), in
// the reply's list key.
template <class Row>
void send_frame_window(int id, const char* json, const char* key, Row row) {
    int start, end;
    // frame_window has already sent the error when it returns false, so nothing more may be sent
    // for this id.
    if (!frame_window(id, json, &start, &end)) return;
    std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"" + key + "\":[";
    // Row is called for held and lost frames alike, so entry i of the list is frame start + i. For
    // 100 to 102 there are three rows, and the separator is empty for the first.
    for (int f = start; f <= end; f++) row(line, f > start ? "," : "", f, history_record((uint64_t)f));
    line += "]}";
    debug_server_send_line(line.c_str());
}

}  // namespace

void handle_frame_range(int id, const char* json) {
    // A frame no longer held is still listed, marked as not available, so the client can tell a
    // lost frame from one it did not ask for.
    send_frame_window(id, json, "frames", [](std::string& out, const char* sep, int f, const PSXFrameRecord* r) {
        if (r)
            psx::append_format(out,
                               "%s{\"frame\":%d,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                               "\"pad\":\"0x%04X\"}",
                               sep, f, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
        else
            psx::append_format(out, "%s{\"frame\":%d,\"available\":false}", sep, f);
    });
}

void handle_frame_timeseries(int id, const char* json) {
    // The compact variant, with short keys plus i_mask and the dispatch count. A lost frame is a
    // bare null without its number, so the client has to derive that from the position: entry i is
    // frame start + i.
    send_frame_window(id, json, "ts", [](std::string& out, const char* sep, int f, const PSXFrameRecord* r) {
        if (r)
            psx::append_format(out,
                               "%s{\"f\":%d,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                               "\"pad\":\"0x%04X\",\"dc\":%u}",
                               sep, f, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons,
                               r->dispatch_count);
        else
            psx::append_format(out, "%snull", sep);
    });
}

void handle_first_failure(int id, const char*) {
    // Walks upwards from the oldest held frame, so the result is the earliest failure still in the
    // ring; one that has been overwritten is not found.
    for (uint64_t f = history_oldest(); s_frame_history && f < s_frame_history_count; f++) {
        const PSXFrameRecord* r = history_record(f);
        // Exactly 0 counts as a failure; other values and slots without a matching record are
        // passed over.
        if (r && r->verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"diff_count\":%d}", id,
                                  (unsigned long long)f, r->diff_count);
            return;
        }
    }
    // Finding no failure is a successful answer: ok stays true and frame is -1, which cannot be a
    // real frame number.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char* json) {
    const int frame = json_get_int(json, "frame", -1);
    if (frame < 0) return send_err(id, "missing frame");
    if (!s_frame_history) return send_err(id, "ring buffer not allocated");
    uint32_t addr;
    if (!diag::req_hex(json, "addr", &addr)) return send_err(id, "missing addr");
    int len = json_get_int(json, "len", 1);
    len = len < 1 ? 1 : len > 128 ? 128 : len;
    // A frame out of range and a slot that names another frame both come back as null here and
    // share one error.
    const PSXFrameRecord* r = history_record((uint64_t)frame);
    if (!r) return send_err(id, "frame not in buffer");
    for (int i = 0; i < 4; i++) {
        const uint32_t start = r->snapshot_addr[i];
        // The whole span has to lie in one 128-byte region; two adjacent regions are not joined.
        // With a region at 0x80010000, address 0x80010070 and len 16 just fit, while len 17 does
        // not. The sums use 64 bits so that an address near the top cannot wrap round. A start of
        // 0 marks an unused slot.
        if (!start || addr < start || (uint64_t)addr + (uint64_t)len > (uint64_t)start + 128) continue;
        char hex[2 * 128 + 1];
        // Each call writes two digits and a terminator, which the next one overwrites. At 128
        // bytes this fills the 257 characters of hex.
        for (int b = 0; b < len; b++) std::snprintf(hex + 2 * b, 3, "%02x", r->snapshot_data[i][addr - start + b]);
        hex[2 * len] = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                              frame, addr, len, hex);
        return;
    }
    send_err(id, "address not in any snapshot region for this frame");
}

void handle_set_snapshot(int id, const char* json) {
    const int slot = json_get_int(json, "slot", -1);
    if (slot < 0 || slot > 3) return send_err(id, "invalid slot (0-3)");
    uint32_t addr;
    if (!diag::req_hex(json, "addr", &addr)) return send_err(id, "missing addr");
    // Changes the current setting only. Each record carries its own snapshot_addr, which
    // read_frame_ram goes by, so frames already recorded keep the address they were taken with.
    s_snapshot_addrs[slot] = addr;
    // Address 0 switches the slot off, in line with read_frame_ram, which skips a region that
    // starts at 0.
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char*) {
    std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"snapshots\":[";
    char buf[96];
    // Lists all four slots, switched off or not, as they are set now and not as they were for any
    // recorded frame.
    for (int i = 0; i < 4; i++) {
        std::snprintf(buf, sizeof buf, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", i ? "," : "", i,
                      s_snapshot_addrs[i], s_snapshot_active[i] ? 1 : 0);
        line += buf;
    }
    line += "]}";
    debug_server_send_line(line.c_str());
}
