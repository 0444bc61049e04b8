/* Text translation: the title's Shift-JIS strings in guest RAM shown from
 * the translators' TOML tables in the project's translations folder, without
 * touching the game's code. Call arguments that point at a known record are
 * redirected to a translated copy below the stack pointer, fixed labels and
 * messages are rewritten in RAM once their source bytes appear, glyph pixels
 * are swapped after CPU-to-VRAM uploads, and untranslated strings can be
 * captured with their call sites for the debug command "xlate".
 *
 * The core's dispatch table (brevian/core/core_observers.h) and the GPU's
 * upload slot (brevian/gpu/gpu_observers.h) are filled before main in every
 * program that links brevian_xlate. Everything runs on the main thread; one
 * mutex guards the tables and the captured strings. C-compatible. */
#ifndef BREVIAN_TEXT_XLATE_H
#define BREVIAN_TEXT_XLATE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up: the language (PSX_LANG when set and not empty, else language
 * when not null or empty, else unchanged), the folder project_root/translations
 * (when project_root is not empty), capture from PSX_XLATE_CAPTURE's first
 * character ('0' off, '1' on); then loads the tables and registers the debug
 * writer. */
void text_xlate_init(const char* project_root, const char* language);
/* Once the language is settled: PSX_LANG when set and not empty, else
 * language ("" for null); the tables are reloaded only when it changed. */
void text_xlate_set_language(const char* language);
/* Every dispatch of guest code: the CPU record and the target. */
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);
/* After a CPU-to-VRAM transfer of the rectangle (x, y, w, h). */
void text_xlate_vram_upload(int x, int y, int w, int h);
/* The debug command's answer for subcmd (null = "stats"): "stats",
 * "reload", "vpatch", "glyph", "todo" or the capture list. Writes at most cap
 * bytes, always terminated; returns the characters written (0 when out is
 * null or cap < 1). */
int text_xlate_debug_json(const char* subcmd, char* out, int cap);
/* Fills the core's and the GPU's slots (run before main). */
void brevian_xlate_register(void);
/* Everything back to the start state (tables, captures, counters, the
 * cached switches), for tests. */
void text_xlate_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
