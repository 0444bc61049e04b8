/* The TCP debug server: a loopback line protocol served by the I/O thread
 * "psx-dbg-io", whose requests run on the emulation thread at its service
 * points (debug_server_poll), and the request readers and reply writers
 * every debug command uses. */
#ifndef PSX_DEBUG_SERVER_H
#define PSX_DEBUG_SERVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DEBUG_DEFAULT_PORT 4370
/* Longest request line (without its line feed). */
#define PSX_DEBUG_LINE_MAX 8191
/* Connections served at once and requests waiting for the emulation thread. */
#define PSX_DEBUG_MAX_CONNECTIONS 16
#define PSX_DEBUG_QUEUE_MAX 16
/* Reply buffer: starts at 64 KiB, doubles up to 64 MiB. */
#define PSX_DEBUG_REPLY_INITIAL 65536u
#define PSX_DEBUG_REPLY_MAX 67108864u

/* Start-up: environment options, PC probes, the listener on 127.0.0.1
 * (port 4370 unless port > 0), the phase sampler, the I/O thread and the
 * trace rings. A socket or bind failure prints its line and starts nothing. */
void debug_server_init(int port);
/* The emulation thread's service point: runs at most one waiting request.
 * Cheap when idle. */
void debug_server_poll(void);
/* Stops the I/O thread and closes the listener and every connection. */
void debug_server_shutdown(void);

/* listening: 1 while the listener is open; port: the configured port (the
 * bound one when port 0 was asked of the test hook); error: the socket error
 * of a failed start. Null pointers are skipped. */
void debug_server_get_status(int* listening, int* port, int* error);
int debug_server_listening(void);
int debug_server_port(void);
int debug_server_quit_requested(void);
/* Milliseconds the I/O thread spent sending replies. */
uint64_t debug_server_get_tcp_stall_ms(void);
/* Connections refused or answered with a transport error (too long,
 * malformed, timed out, too many connections, server busy). */
uint32_t debug_server_get_tcp_drops(void);

/* ---- handler side (emulation thread, inside a command) ---- */

typedef void (*CmdHandler)(int id, const char* json);
typedef struct CmdEntry {
    const char* name;
    CmdHandler handler;
} CmdEntry;
/* The command table: 299 rows and a terminating null row. */
extern const CmdEntry s_commands[];
/* The row of name (exact, case-sensitive), or null. */
const CmdEntry* debug_command_find(const char* name);
/* The number of rows before the terminating one. */
int debug_command_count(void);

/* Appends text and one line feed to the reply; ignored outside a command.
 * A line that would take the reply past 64 MiB is dropped whole. */
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* {"id":%d,"ok":true} and {"id":%d,"ok":false,"error":"%s"}. */
void send_ok(int id);
void send_err(int id, const char* message);

/* Request readers. For a request that is a JSON object only its top-level
 * members match; a bare line has no fields.
 * json_get_str: string values are unescaped; a bare value is copied up to a
 * blank, comma or "}", and a bare all-digit value becomes "0x%llX" so that
 * base-0 readers treat it as decimal. Returns out, or null without the key. */
const char* json_get_str(const char* json, const char* key, char* out, int out_sz);
/* json_get_str, and in *full the length of the whole value: larger than
 * strlen(out) when the value was cut to fit or holds a NUL. */
const char* json_get_str_full(const char* json, const char* key, char* out, int out_sz, size_t* full);
/* The member read as a number with base 0 (one opening quote skipped),
 * saturated to int; def when absent or not a number. */
int json_get_int(const char* json, const char* key, int def);
/* The request id: the "id" member read as a number with base 0, saturated
 * to 32 bits; 0 when absent or not a number. */
int debug_request_id(const char* json);
/* Hexadecimal with or without "0x". */
uint32_t hex_to_u32(const char* text);
/* Escapes src for a JSON string (quote, backslash, control bytes, and every
 * byte that is not part of valid UTF-8 as \u00XX); stops before what would
 * not fit and always terminates. */
void json_escape_string(char* dst, size_t dst_size, const char* src);
/* The path rule for files and folders a request names: relative, under 512
 * bytes, no backslash and no ".." component, so that it stays inside the
 * working directory. 1 when path passes. */
int debug_relative_path_ok(const char* path);
/* The same for a file: a name must follow the last separator. */
int debug_output_path_ok(const char* path);
#define DEBUG_PATH_REFUSED "path must be a relative name inside the working directory"

/* What a path a request names is checked for and where its file goes. */
enum DebugPathKind {
    DEBUG_PATH_FILE,   /* a file below the working directory */
    DEBUG_PATH_DIR,    /* a folder below the working directory */
    DEBUG_PATH_DIAG    /* a bare name in the diagnostics folder (psx_diag_write_file) */
};
/* Reads the request's member key (def when it is absent, or empty and
 * empty_is_default) into out and checks it as text: a NUL, a control byte,
 * more than 511 bytes (255 for one name) or a name that leaves the folder is
 * refused as it is, never cut or changed. Returns null when the path may be
 * used, else the refusal for the reply. */
const char* debug_request_path(const char* json, const char* key, const char* def, int empty_is_default,
                               enum DebugPathKind kind, char* out, size_t out_sz);
/* Writes the file path (a DEBUG_PATH_FILE) below the working directory
 * through psx_atomic_write_below: no link on the way or as the file, the
 * missing folders made when make_dirs. Null on success, else the error for
 * the reply ("path names a link" or fail_text). */
const char* debug_write_output(const char* path, const void* data, size_t len, int make_dirs, const char* fail_text);
/* The reply text for a failed write of errno e: a link refused, else fail_text. */
const char* debug_write_error(int e, const char* fail_text);
/* A heavy command's work on a snapshot the command took: returns the reply
 * line (malloc'd, no line feed; null for out of memory) and frees arg. */
typedef char* (*DebugJobFn)(void* arg);
/* Runs fn(arg) off the emulation thread when the command came from a
 * connection: the command returns at once and the job's reply goes to that
 * connection when it ends. A request run in place runs it here. 0 (nothing
 * run, arg still the caller's) while another job runs. */
int debug_server_start_job(DebugJobFn fn, void* arg);
/* 1 while a job runs. */
int debug_server_job_running(void);
/* Queued requests dropped because their connection closed first. */
uint32_t debug_server_get_gone_drops(void);
/* Tests: the most records a log dump copies and the most bytes its file
 * takes (0: the defaults, 262144 records and 64 MiB). */
void debug_dump_set_caps_for_tests(uint64_t records, size_t bytes);
/* Tests: a job started while on waits until it is turned off. */
void debug_server_hold_jobs_for_tests(int on);
/* Milliseconds on the monotonic clock. */
uint64_t monotonic_ms(void);

/* 1 when line is a request the server accepts: valid UTF-8 without NUL
 * and, when it starts with "{", one well-formed JSON object. */
int debug_request_well_formed(const char* line, size_t len);

/* Adds guest PCs (split at commas and blanks, each base 0, low 29 bits) to
 * the PC-probe slots. */
void pc_probe_parse_list(const char* list);
/* Adds this title's preset probe list: 2, 3, 4 or 5 choose theirs, any
 * other value the default list. */
void pc_probe_add_preset(int which);

/* Runs one request line on the calling thread as the service does (tests
 * and the command table's checks). */
void debug_server_run_request(const char* line);
/* The reply of the last command run (its text and length). */
const char* debug_server_last_reply(size_t* len);

/* For a fatal halt that stays alive to serve requests: when the halt
 * happened inside a command, ends that command and hands what it had
 * replied so far to its connection, so that the next request can run.
 * Does nothing outside a command. */
void debug_server_hand_back_reply(void);

/* ---- tests ---- */
/* Seconds a posted request may wait before the busy reply (default 30). */
void debug_server_set_busy_timeout_ms_for_tests(int ms);
/* Makes the emulation thread's service ignore requests (as a frozen
 * machine would) while on. */
void debug_server_block_poll_for_tests(int on);
/* Runs handler as a command of its own (reply collected as for a request). */
void debug_server_run_handler_for_tests(CmdHandler handler, int id, const char* json);
/* Requests posted and not yet taken by the emulation thread. */
int debug_server_pending_requests(void);
/* A command name the table lacks, answered by handler (null removes it). */
void debug_server_set_extra_command_for_tests(const char* name, CmdHandler handler);
/* Sets the quit flag as the quit command does. */
void debug_server_request_quit(void);

#ifdef __cplusplus
}
#endif

#endif
