/* Small services every part of the runtime uses: environment switches, log
 * prefixes, the user-warning routine and the fatal halt. C-compatible. */
#ifndef PSX_COMMON_H
#define PSX_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Log prefixes. Every log line is one line on stdout or stderr. */
#define PSX_LOG_HOST "brevian: "
#define PSX_LOG_BOOT "brevian runtime: "
#define PSX_LOG_CODEGEN "brevian-codegen: "

/* The console's clock: guest cycles per second. */
#define PSX_CPU_HZ 33868800u

/* An environment switch is on when the variable is set, non-empty and not
 * "0". Each name is read once per process and the answer cached. */
int psx_env_flag(const char* name);
/* The host start-up's switch rule: set, non-empty and the first character
 * is not '0' (so "00" is off, unlike psx_env_flag). Cached like the rest. */
int psx_env_on(const char* name);
/* A number variable: the default when unset or empty, else strtoul with
 * automatic base (0x hexadecimal, leading 0 octal), unchecked. */
uint32_t psx_env_number(const char* name, uint32_t default_value);
/* The variable's text as read the first time it was asked for (cached);
 * null when unset. */
const char* psx_env_text(const char* name);
/* Forget every cached answer (tests only). */
void psx_env_reset_cache_for_tests(void);

/* Headless runs show no message boxes. */
void psx_set_headless(int headless);
int psx_is_headless(void);

/* The one routine for problems the user must see: the text goes to stderr and,
 * unless headless, to the installed message-box presenter (if any). */
typedef void (*PsxMessageBoxFn)(const char* title, const char* text);
void psx_set_message_box(PsxMessageBoxFn fn);
void psx_user_warning(const char* title, const char* text);

/* The one-line text of a refused user's file (BIOS, disc, settings, a
 * binding file ...), shared by the host's messages and the launcher's:
 * "PATH: PROBLEM; REMEDY" ("PATH: PROBLEM" without a remedy). Line breaks and
 * tabs inside the parts become blanks, so the text is always one line. It is
 * cut to fit cap (at least 1). Returns out. */
const char* psx_file_refusal_text(const char* path, const char* problem, const char* remedy, char* out, size_t cap);

/* Stops on an impossible guest or host state: runs the registered halt
 * when there is one (the diagnostics' crash trace, which writes the last-run
 * report), else prints "FATAL: <reason>" on stderr; ends the process with
 * exit code 1 either way. Never returns. */
typedef void (*psx_fatal_halt_fn)(const char* reason);
void psx_fatal_halt_register(psx_fatal_halt_fn halt);
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void psx_fatal_halt(const char* reason);

/* psx_fatal_halt with a printf-style reason. */
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void psx_fatal_haltf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
