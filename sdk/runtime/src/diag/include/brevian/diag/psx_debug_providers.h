/* Report writers that parts outside the diagnostics' link set hand to the
 * debug commands: the game options module and text translation register their JSON writers here when they are part of the
 * program, so the diagnostics need not link them. Each setter takes null to
 * unregister. */
#ifndef PSX_DEBUG_PROVIDERS_H
#define PSX_DEBUG_PROVIDERS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one JSON object into out (at most cap bytes); returns the length
 * the whole text needs, as snprintf counts it. */
typedef int (*DebugJsonWriter)(char* out, int cap);
/* A named sub-report into out (at most cap bytes, always terminated);
 * returns the characters written. */
typedef int (*DebugJsonSubWriter)(const char* sub, char* out, int cap);

void debug_providers_set_game_options(DebugJsonWriter writer);
void debug_providers_set_text_xlate(DebugJsonSubWriter writer);

#ifdef __cplusplus
}
#endif

#endif
