/* Helpers the host's sources share. */
#ifndef BREVIAN_CODEGEN_INTERNAL_H
#define BREVIAN_CODEGEN_INTERNAL_H

#include <stddef.h>

#include "brevian/codegen_host/codegen_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A variable set with a first character other than NUL and '0'. */
int env_on(const char* name);
/* The value of a set, non-empty variable, else null. */
const char* env_text(const char* name);
const char* cfg_or(const char* v, const char* def);
/* Copies s, cut to cap - 1; 1 when it fitted whole. */
int copy_text(char* out, size_t cap, const char* s);
void set_err(char* err, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void report(RecompLauncherCPrepareProgressFn fn, void* ctx, float f, const char* msg);
void trim_right(char* s);
int executable_file(const char* path);
int write_text_file(const char* path, const char* text);
/* One sidecar file (bios.cfg, disc.cfg) where the product at product_exe
 * reads it (the launcher's rule, lm_sidecar_dir: the user's configuration
 * folder, beside the product only without one); an empty value deletes it.
 * A failure is reported on stderr. */
void write_product_sidecar(const char* product_exe, const char* name, const char* value);
/* That file's path (the folder is not made); 0 when there is none. */
int product_sidecar_path(const char* product_exe, const char* name, char* out, size_t cap);
void record_config(const BrevianCodegenHostConfig* cfg);
/* An executable regular file named by path (holding '/') or found on PATH. */
int find_program(const char* name, char* out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
