/* Bus access hooks and the per-frame record: running fingerprints of guest
 * stores and I/O traffic, the single-frame access record, the I/O traces,
 * the per-frame machine history and fingerprint ring, and the debug
 * server's input overrides. Emulation thread only. */
#ifndef PSX_BUS_HOOKS_H
#define PSX_BUS_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Running fingerprints (FNV-1a-64 over 32-bit words from the program's
 * basis; never reset) and counts. */
extern uint64_t g_fp_wr_hash, g_fp_pc_hash, g_fp_mmio_hash, g_fp_sp_hash;
extern uint64_t g_fp_write_count, g_fp_mmio_count, g_fp_sp_count;

typedef struct RecEntry {
    uint8_t kind; /* 0 RAM store, 1 scratchpad store, 2 I/O write, 3 I/O read, 4 watched RAM read */
    uint32_t addr, val, pc, ra;
    uint64_t cyc;
} RecEntry;
#define PSX_REC_CAPACITY 400000u
extern int64_t s_rec_frame;
extern uint32_t s_rec_count, s_rec_overflow;
const RecEntry* debug_server_rec_buf(void);
extern uint32_t s_rwatch_lo, s_rwatch_hi;

typedef struct MmioTraceEntry {
    uint64_t seq;
    uint32_t addr, val, func_addr, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t width;
    uint8_t pad[3];
} MmioTraceEntry;
#define PSX_MMIO_TRACE_SIZE 262144u
#define PSX_GP1_TRACE_SIZE 524288u
#define PSX_MMIO_RTRACE_SIZE 262144u
extern MmioTraceEntry* s_mmio_trace;
extern MmioTraceEntry* s_gp1_trace;
extern MmioTraceEntry* s_mmio_rtrace;
extern uint64_t s_mmio_trace_seq, s_gp1_trace_seq, s_mmio_rtrace_seq;
/* Read-trace ranges, physical [lo, hi) (up to 8), and the freeze frame (0 =
 * off; otherwise the traces stop from that frame on). */
extern uint32_t s_mmio_rtrace_ranges[8][2];
extern uint32_t s_mmio_rtrace_range_count;
extern uint32_t g_capture_freeze_frame;
/* Empty the register write trace and the register read trace: count, head
 * and records (an absent trace keeps only its count reset). */
void debug_server_mmio_trace_clear(void);
void debug_server_rtrace_clear(void);

typedef struct FrameDiffEntry {
    uint16_t addr;
    uint8_t mine, theirs;
} FrameDiffEntry;
typedef struct PSXFrameRecord {
    uint32_t frame_number;
    int verify_pass, diff_count;
    uint32_t gpr[32], hi, lo, cop0_sr, cop0_cause, cop0_epc, i_stat, i_mask;
    uint16_t display_area_x, display_area_y, display_w, display_h;
    uint8_t display_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    uint8_t game_data[32];
    char last_func[32];
    uint32_t snapshot_addr[4];
    uint8_t snapshot_data[4][128];
    FrameDiffEntry diffs[32];
} PSXFrameRecord;
#define PSX_FRAME_HISTORY_SIZE 36000u
extern PSXFrameRecord* s_frame_history;
extern uint64_t s_frame_history_count;
extern uint32_t s_snapshot_addrs[4];
extern int s_snapshot_active[4];

typedef struct FpEntry {
    uint32_t frame;
    uint64_t wr_hash, pc_hash, wcount, mmio_hash, mmio_count, sp_hash, sp_count, cyc;
} FpEntry;
#define PSX_FP_RING_SIZE 32768u
extern FpEntry s_fp_ring[PSX_FP_RING_SIZE];
extern uint32_t s_fp_head;
extern uint64_t s_fp_total;

/* Displayed pixels of the last 64 presented frames (slot = frame & 63).
 * Pixel buffers come on first use; valid is 0 for a frame shown with the
 * display off. */
typedef struct DispRingEntry {
    uint32_t frame;
    uint16_t w, h;
    uint8_t depth24, valid;
    uint16_t* px;   /* w x h 16-bit pixels, rows packed (room for 640 x 576) */
    uint16_t* vram; /* the whole 1024 x 512 VRAM */
} DispRingEntry;
#define PSX_DISP_RING_SIZE 64u
#define PSX_DISP_MAX_W 640u
#define PSX_DISP_MAX_H 576u
extern DispRingEntry s_disp_ring[PSX_DISP_RING_SIZE];

/* Allocates the bus traces and the frame history (zeroed) as the debug
 * server's start-up does; a second call changes nothing. 1 when all are
 * allocated. */
int debug_server_bus_rings_start(void);

/* Bus hooks (widths in bytes: 1, 2, 4). */
int debug_server_read_watch_active(void);
/* The debug server's store hook for the run (what
 * debug_server_trace_write_check does for each store): 1 when done, 0 with
 * nothing done when some part of the hook records single stores (the
 * single-frame record, the store rings, the card variables' range). */
int debug_server_trace_write_words(uint32_t off, const uint8_t* src, uint32_t n);
/* The same for the stores of psx_ram_store_words_down. */
int debug_server_trace_write_words_down(uint32_t off, const uint8_t* src, uint32_t n, const uint32_t* pcs);

void debug_server_trace_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
/* To be called after any store-trace range or range count changes (the
 * ranged trace's table, the boot and transition ranges) and after their
 * rings are allocated: the store hook leaves its common path only on the
 * RAM pages these ranges touch. */
void debug_server_wtrace_ranges_changed(void);
/* Brings the write tracer's bit of the store watch word in step with it
 * (the all-stores ring started, a frame record armed). */
void debug_server_store_watch_sync(void);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t val, uint8_t width);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t val, uint8_t width);
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t val);

/* Once per presented frame. */
void debug_server_record_frame(void);
void debug_server_check_watchpoints(void);
int debug_server_is_connected(void);

/* Input injected by the debug server. */
typedef struct InputRouteStep {
    uint32_t frames;
    uint16_t buttons;
} InputRouteStep;
#define PSX_INPUT_ROUTE_MAX 4096u
/* frames 0: until replaced. */
void debug_server_set_input_override(int buttons, int frames);
/* Starts a route of count steps (at most 4096 are kept). */
void debug_server_set_input_route(const InputRouteStep* steps, uint32_t count);
int debug_server_get_input_override(void);
/* The override and route state the debug commands drive: the override word
 * (-1 none) and its frames left (0 held), the route's steps, count, current
 * step, frames left in it and whether it runs, the stick override and its
 * values (lx, ly, rx, ry). */
extern int s_input_override, s_input_frames;
extern InputRouteStep s_input_route[PSX_INPUT_ROUTE_MAX];
extern uint32_t s_input_route_count, s_input_route_index, s_input_route_remaining;
extern int s_input_route_active;
extern int s_axis_override;
extern uint8_t s_axis_st[4];
void debug_server_set_axis_override(int on, const uint8_t st[4]);
int debug_server_get_axis_override(uint8_t* st);
extern volatile int s_turbo_enabled;
int debug_server_turbo_enabled(void);

/* Tests: every trace, record, override and counter back to its start (the
 * fingerprints too). */
void bus_hooks_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
