// The user-warning routine and the fatal halt.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "brevian/common/psx_common.h"

// Reports problems to the user and ends the process on fatal ones. Warnings go to stderr first and
// then to the installed presenter unless the run is headless; fatal halts try the registered
// handler before the plain message. The settings and handlers are plain statics without a lock.
static int s_headless;
static PsxMessageBoxFn s_message_box;

extern "C" void psx_set_headless(int headless) { s_headless = headless ? 1 : 0; }
extern "C" int psx_is_headless(void) { return s_headless; }
extern "C" void psx_set_message_box(PsxMessageBoxFn fn) { s_message_box = fn; }

extern "C" void psx_user_warning(const char* title, const char* text) {
    std::fprintf(stderr, "%s%s: %s\n", PSX_LOG_HOST, title ? title : "warning", text ? text : "");
    std::fflush(stderr);
    if (!s_headless && s_message_box) s_message_box(title ? title : "", text ? text : "");
}

extern "C" const char* psx_file_refusal_text(const char* path, const char* problem, const char* remedy, char* out,
                                             size_t cap) {
    if (!out || cap == 0) return "";
    size_t at = 0;
    // Stops at cap - 1 characters to leave room for the terminator: a cap of 8 keeps seven. A null
    // part adds nothing.
    auto put = [&](const char* s) {
        for (; s && *s && at + 1 < cap; s++) out[at++] = (*s == '\n' || *s == '\r' || *s == '\t') ? ' ' : *s;
    };
    put(path && *path ? path : "(no file named)");
    put(": ");
    put(problem && *problem ? problem : "refused");
    if (remedy && *remedy) {
        put("; ");
        put(remedy);
    }
    out[at] = 0;
    return out;
}

// The diagnostics' halt, where they are linked; the plain form below for
// programs built without them (and should a registered halt return).
static psx_fatal_halt_fn s_fatal_halt;

extern "C" void psx_fatal_halt_register(psx_fatal_halt_fn halt) { s_fatal_halt = halt; }

extern "C" void psx_fatal_halt(const char* reason) {
    if (const psx_fatal_halt_fn halt = s_fatal_halt) halt(reason);
    // Flushed first so that buffered output comes out ahead of the FATAL line.
    std::fflush(stdout);
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(no reason)");
    std::fflush(stderr);
    std::exit(1);
}

extern "C" void psx_fatal_haltf(const char* fmt, ...) {
    // A longer reason is cut to 1023 characters; the stack buffer avoids allocating while halting.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    psx_fatal_halt(buf);
}
