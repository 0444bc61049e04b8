/* Game options: values the game keeps at fixed guest RAM addresses that the
 * runtime carries from one run to the next. At exit each value is read from
 * RAM into a per-game state file; on the next run the game's initial store of
 * the value is replaced by the saved one. C-compatible; main thread only. */
#ifndef GAME_OPTIONS_H
#define GAME_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many options take part; names are cut to 31 characters. */
#define GAME_OPTIONS_MAX 32

/* Arms the options (parallel arrays of count entries) and reads the state
 * file. vmins or vmaxs may be null (no bound); a null name becomes "f". A
 * null path, count <= 0 or a path of more than 1023 characters (with a note
 * on stderr) leaves the module disarmed. Re-arms from scratch when called
 * again. */
void game_options_configure(const char* state_path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* vmins, const int32_t* vmaxs, int count);

/* The store hook of generated game code: the value to store at addr instead
 * of val (the saved value of the option at the same physical address, once a
 * state file supplied one), else val. No allocation, no I/O. */
int psx_game_option_store(uint32_t addr, int val);

/* Writes the state file from guest RAM (through a temporary file). Does
 * nothing when disarmed, or when every value is 0 and no file supplied one.
 * A failed write is reported once through the warning routine and returns
 * 0; otherwise 1 (written, or nothing to write). */
int game_options_save_now(void);

/* The module's state as one JSON object in out (at most cap bytes, NUL
 * included). Returns the length written plus what did not fit, as snprintf
 * counts it; fields stop being added once the buffer is full, so a result of
 * cap or more means the text was cut. */
int game_options_debug_json(char* out, int cap);

/* The state file for a game: dir (may be null or empty), "/", the game id
 * reduced to [A-Za-z0-9._-] (any other byte becomes '_'; an empty id, "." or
 * ".." becomes "game"), then ".options". Returns the length of the whole
 * path; out holds it when that is below cap. */
size_t game_options_state_path(const char* dir, const char* game_id, char* out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
