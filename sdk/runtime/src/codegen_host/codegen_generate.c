/* Generate & rebuild: the setup choices, the generator's run with its JSON
 * progress, the generation stamp and loop-breaker note, the retail BIOS
 * search and the deferred rebuild plan. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/common/psx_hash.h"
#include "brevian/platform/psx_platform.h"
#include "codegen_internal.h"

/* SCPH-1001, the retail image the compiled-in retail backend is made from. */
static uint32_t s_retail_crc = 0x37157331u;

uint32_t codegen_host_retail_bios_crc(void) { return s_retail_crc; }
/* Changes which image retail_image_ok accepts, and so what the retail search can find. */
void codegen_host_set_retail_bios_crc(uint32_t crc) { s_retail_crc = crc; }

/* Where the product reads it (the user's configuration folder). */
static void write_choice(const char* name, const char* value) {
    write_product_sidecar(codegen_host_state()->exe_path, name, value);
}

/* A null path means no choice was made and changes nothing. An empty path is a choice in itself:
   it is stored as empty and written to bios.cfg, as is a path that does not resolve to an existing
   file. */
static void persist_bios(const char* bios_path) {
    CodegenHostState* g = codegen_host_state();
    if (!bios_path) return;
    /* From here on the automatic retail search is off, even if the choice turns out empty. */
    g->wizard_bios_explicit = 1;
    char full[1100];
    if (bios_path[0] && absolutize_existing_file(full, sizeof full, bios_path))
        copy_text(g->wizard_bios, sizeof g->wizard_bios, full);
    else
        g->wizard_bios[0] = 0;
    write_choice("bios.cfg", g->wizard_bios);
}

/* The BIOS is recorded before the disc is looked at, so a call with no disc path still keeps the
   BIOS choice. The result is 0 in either case. */
int host_persist_setup(void* ctx, const char* rom_path, const char* bios_path) {
    (void)ctx;
    persist_bios(bios_path);
    if (!rom_path || !rom_path[0]) return 0;
    write_choice("disc.cfg", rom_path);
    return 0;
}

/* Records up to eight discs in the host state and writes them to disc.cfg, one per line. Positions
   are kept: "a.cue", "", "c.cue" becomes three lines with a blank second one. */
int host_persist_setup_discs(void* ctx, const char* const* disc_paths, int disc_count, const char* bios_path) {
    (void)ctx;
    CodegenHostState* g = codegen_host_state();
    persist_bios(bios_path);
    if (!disc_paths || disc_count <= 0) return 0;
    const int n = disc_count < 8 ? disc_count : 8;
    g->wizard_disc_count = 0;
    for (int i = 0; i < 8; i++) g->wizard_discs[i][0] = 0;
    for (int i = 0; i < n; i++) {
        copy_text(g->wizard_discs[i], sizeof g->wizard_discs[i], disc_paths[i] ? disc_paths[i] : "");
        /* The count is the last filled position plus one, not the number of filled ones. With
           discs 1 and 3 chosen it is 3, and the gap later makes host_prepare_generate skip the
           disc set. */
        if (g->wizard_discs[i][0]) g->wizard_disc_count = i + 1;
    }
    char text[8240] = "";
    size_t len = 0;
    int any = 0;
    for (int i = 0; i < n; i++) {
        const char* p = disc_paths[i] ? disc_paths[i] : "";
        const size_t pl = strlen(p);
        /* The limit keeps the text and its terminator inside the buffer. A list that is too long
           leaves disc.cfg as it was, though the host state already holds the new choice. */
        if (len + pl + (i ? 1 : 0) > 8238) return 0;
        if (i) text[len++] = '\n';
        memcpy(text + len, p, pl);
        len += pl;
        text[len] = 0;
        if (pl) any = 1;
    }
    /* A list of nothing but empty paths does not overwrite the disc choice already on file. */
    if (!any) return 0;
    write_choice("disc.cfg", text);
    return 0;
}

/* ---- progress protocol ---- */

/* The value of "key":"..." in a JSON line: backslash takes the next
 * character literally. 0 when the key is absent. */
static int json_text(const char* line, const char* key, char* out, size_t cap) {
    char pat[80];
    /* The pattern has no blank after the colon, so only compact JSON such as "event":"log" is
       matched. */
    snprintf(pat, sizeof pat, "\"%s\":\"", key);
    const char* p = strstr(line, pat);
    /* Emptied even when the key is absent; handle_progress_line ignores the return value and tests
       the first character instead. */
    if (out && cap) out[0] = 0;
    if (!p) return 0;
    p += strlen(pat);
    size_t n = 0;
    while (*p && *p != '"') {
        /* Only the backslash is dropped: an escaped quote becomes a quote and does not end the
           value, while \n becomes the letter n. */
        if (*p == '\\' && p[1]) p++;
        /* A value longer than the buffer is cut, keeping one byte for the terminator, and still
           counts as found. */
        if (n + 1 < cap) out[n++] = *p;
        p++;
    }
    if (cap) out[n] = 0;
    return 1;
}

/* The number after "key": (blanks skipped); -1 when absent or not a number. */
static double json_number(const char* line, const char* key) {
    char pat[80];
    snprintf(pat, sizeof pat, "\"%s\":", key);
    const char* p = strstr(line, pat);
    if (!p) return -1;
    p += strlen(pat);
    while (*p == ' ' || *p == '\t') p++;
    char* end = NULL;
    const double v = strtod(p, &end);
    /* When strtod consumes nothing it leaves end at the start, which tells a missing number from a
       real 0. */
    return end == p ? -1 : v;
}

/* A result of -1 is passed on as the progress value, the same value that log messages use when
   they carry no position. */
static double json_pct(const char* line) {
    const char* p = strstr(line, "\"pct\":");
    if (!p) return -1;
    p += 6;
    while (*p == ' ' || *p == '\t') p++;
    char* end = NULL;
    const double v = strtod(p, &end);
    return end == p ? -1 : v;
}

/* Turns one line of the generator's output into a launcher report. Lines that do not start with a
   brace are ignored here; cli_tail_note still keeps them for the failure message. */
void handle_progress_line(const char* line, RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx) {
    if (!line || line[0] != '{') return;
    char event[64], message[240], phase[64];
    json_text(line, "event", event, sizeof event);
    json_text(line, "message", message, sizeof message);
    if (strcmp(event, "phase") == 0) {
        json_text(line, "phase", phase, sizeof phase);
        /* The message is preferred, then the bare phase name; a phase event with neither still
           reports its progress, with a null text. */
        const char* text = message[0] ? message : phase[0] ? phase : NULL;
        /* A rebuild's compile phase names each unit it compiled and how far
         * it is: kept in the host's record for a view that shows it. */
        CodegenHostState* g = codegen_host_state();
        if (strcmp(phase, "compile") == 0 && json_text(line, "unit", g->build_unit, sizeof g->build_unit)) {
            /* A count the line does not carry is stored as -1. When the unit itself is absent,
               json_text has emptied the unit name and both counts keep their old values. */
            g->build_units_done = (int)json_number(line, "done");
            g->build_units_total = (int)json_number(line, "total");
        }
        report(on_progress, progress_ctx, (float)json_pct(line), text);
    } else if (strcmp(event, "log") == 0 || strcmp(event, "error") == 0) {
        if (message[0]) report(on_progress, progress_ctx, -1.0f, message);
    }
}

/* Remembers the last line of output and the last one that looks like an error, so a failed run can
   be explained after the process is gone. A JSON line without a message changes neither. */
void cli_tail_note(CliTail* t, const char* line) {
    if (!t || !line || !line[0]) return;
    char msg[480];
    const char* text = line;
    if (line[0] == '{') {
        if (!json_text(line, "message", msg, sizeof msg) || !msg[0]) return;
        copy_text(t->last, sizeof t->last, msg);
        /* An error event is taken at its word and needs no search for marks; messages of other
           events go through the list below like plain text. */
        if (strstr(line, "\"event\":\"error\"")) {
            copy_text(t->last_err, sizeof t->last_err, msg);
            return;
        }
        text = msg;
    } else {
        copy_text(t->last, sizeof t->last, line);
    }
    /* Leading letters are left off so that one mark covers both spellings: "rror" finds "Error"
       and "error", "ailed" finds "Failed" and "failed". */
    static const char* const kMarks[] = {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"};
    for (size_t i = 0; i < sizeof kMarks / sizeof kMarks[0]; i++)
        if (strstr(text, kMarks[i])) {
            /* Later matches replace earlier ones, so the last error-like text is what the user
               sees. */
            copy_text(t->last_err, sizeof t->last_err, text);
            break;
        }
}

/* ---- generation stamp ---- */

static const char kStamp[] = ".brevian_last_generate";
/* Zero means the system clock is used; any other value stands in for the current time when stamps
   are written and judged. */
static long long s_fixed_now;

void codegen_host_set_now(long long now) { s_fixed_now = now; }

static long long now_seconds(void) { return s_fixed_now ? s_fixed_now : (long long)time(NULL); }

/* Needs project_root to be set already, since the stamp lies directly in that folder. */
void host_clear_generate_stamp(void) {
    char p[1400];
    if (join_path(p, sizeof p, codegen_host_state()->project_root, kStamp)) unlink(p);
}

/* Stores the time as decimal seconds, the form host_loop_breaker_note parses back. A path that
   does not fit means no stamp, and so no note later. */
static void write_generate_stamp(void) {
    char p[1400], line[32];
    if (!join_path(p, sizeof p, codegen_host_state()->project_root, kStamp)) return;
    snprintf(line, sizeof line, "%lld", now_seconds());
    write_line_file(p, line);
}

/* Detects a generation that succeeded recently yet left the launcher without its sources. The text
   lives in the host state, so the next call that builds a note overwrites it; null means there is
   nothing to warn about. */
const char* host_loop_breaker_note(void) {
    CodegenHostState* g = codegen_host_state();
    char p[1400], line[64];
    if (!join_path(p, sizeof p, g->project_root, kStamp) || !read_first_line(p, line, sizeof line) || !line[0])
        return NULL;
    char* end = NULL;
    const long long t = strtoll(line, &end, 10);
    const long long now = now_seconds();
    /* Unreadable times parse as 0 and are rejected, as are times in the future. A stamp counts up
       to and including 21600 seconds, six hours; one second more and it is too old. */
    if (t <= 0 || t > now || now - t > 21600) return NULL;
    const char* marker = codegen_host_marker_relpath();
    char m[1400];
    /* A marker path too long to form counts as missing, just like an absent file. */
    const int marker_missing = !join_path(m, sizeof m, g->project_root, marker) || !file_exists(m);
    const int bios_missing = bios_backends_missing();
    if (!marker_missing && !bios_missing) return NULL;
    char list[512] = "";
    char gen[1400];
    DIR* d = join_path(gen, sizeof gen, g->project_root, "generated") ? opendir(gen) : NULL;
    if (d) {
        struct dirent* e;
        while ((e = readdir(d))) {
            const size_t n = strlen(e->d_name);
            /* The suffix has 11 characters; shorter names are refused first, or the pointer would
               land before the start of the name. */
            if (n < 11 || strcmp(e->d_name + n - 11, "_dispatch.c") != 0) continue;
            const size_t have = strlen(list);
            /* Each name is appended behind what is there. When the list is full, snprintf cuts the
               text and keeps it terminated, so a crowded folder only shortens the note. */
            snprintf(list + have, sizeof list - have, "%s%s", have ? ", " : "", e->d_name);
        }
        closedir(d);
    }
    if (!list[0]) copy_text(list, sizeof list, "no *_dispatch.c at all");
    snprintf(g->loop_breaker_note, sizeof g->loop_breaker_note,
             "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: %s. "
             "Running Generate again will very likely loop — please report this to the port maintainer: the "
             "project's boot-EXE names disagree.",
             marker_missing ? marker : "", marker_missing && bios_missing ? " and " : "",
             bios_missing ? "the BIOS backends under brevian/generated/" : "", list);
    fprintf(stderr, "brevian-codegen: %s\n", g->loop_breaker_note);
    return g->loop_breaker_note;
}

/* ---- BIOS for the generate run ---- */

static int retail_image_ok(const char* path) {
    /* The file type and the exact size of 524288 bytes, 512 KiB, are checked before anything is
       read, so the search rejects most wrong files without computing a checksum. */
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 524288) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    /* Static to keep half a megabyte off the stack, which means two calls must not run at the same
       time. */
    static unsigned char buf[524288];
    const size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    /* A short read fails before the checksum is taken, so leftovers of an earlier candidate in the
       buffer cannot count. */
    return n == sizeof buf && crc32_compute(buf, n) == s_retail_crc;
}

/* Tries the start folder and up to five parents. Each level has 6 subfolders with 6 names, 36
   candidates, so at most 216 paths are tested; the nearest level wins, then the order of the
   tables. */
static int search_retail_bios(const char* start, char* out, size_t cap) {
    static const char* const kSub[] = {"bios", "", "system", "firmware", "brevian/bios", "brevian-v4/bios"};
    static const char* const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                         "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};
    char cur[1100], up[1100];
    if (!start || !start[0] || !copy_text(cur, sizeof cur, start)) return 0;
    for (int level = 0; level < 6; level++) {
        for (int s = 0; s < 6; s++) {
            char dir[1200];
            /* The empty subfolder entry stands for the current folder itself. A path that does not
               fit skips that subfolder only. */
            if (kSub[s][0] ? !join_path(dir, sizeof dir, cur, kSub[s]) : !copy_text(dir, sizeof dir, cur)) continue;
            for (int k = 0; k < 6; k++) {
                char p[1400];
                if (join_path(p, sizeof p, dir, kNames[k]) && retail_image_ok(p)) {
                    char* full = realpath(p, NULL);
                    /* The resolved absolute path is preferred and the joined one is the fallback.
                       A match too long for the caller's buffer ends the search with 0 instead of
                       trying further names. */
                    const int ok = copy_text(out, cap, full ? full : p);
                    free(full);
                    return ok;
                }
            }
        }
        parent_dir(up, sizeof up, cur);
        /* A folder that is its own parent is the top, and going on would only test the same names
           again. */
        if (strcmp(up, cur) == 0) break;
        copy_text(cur, sizeof cur, up);
    }
    return 0;
}

/* Looks in order at the choice made in this session, the bios.cfg beside the product's settings,
   and the retail search. It returns 0 with an empty out when none gives a file, and the generator
   then runs without a BIOS argument. */
int resolve_bios_arg(char* out, size_t cap) {
    CodegenHostState* g = codegen_host_state();
    char full[1100];
    if (g->wizard_bios[0] && absolutize_existing_file(full, sizeof full, g->wizard_bios)) {
        copy_text(g->wizard_bios, sizeof g->wizard_bios, full);
        return copy_text(out, cap, full);
    }
    /* The earlier choice where the product reads it; a bios.cfg there, even
     * an empty one (the bundled OPENBIOS), stops the retail search. */
    char sidecar[1400];
    int any_sidecar = 0;
    char exe_dir[1100] = "";
    if (g->exe_path[0]) parent_dir(exe_dir, sizeof exe_dir, g->exe_path);
    if (product_sidecar_path(g->exe_path, "bios.cfg", sidecar, sizeof sidecar) && file_exists(sidecar)) {
        any_sidecar = 1;
        char line[1100];
        /* An empty line or a file that has since gone falls through with any_sidecar set, so the
           search below stays off. */
        if (read_first_line(sidecar, line, sizeof line) && line[0] && absolutize_existing_file(full, sizeof full, line))
            return copy_text(out, cap, full);
    }
    if (!g->wizard_bios_explicit && !any_sidecar) {
        /* The project folder is searched before the program's own. An unknown program path leaves
           exe_dir empty, which the search answers with 0 at once. */
        if (search_retail_bios(g->project_root, full, sizeof full) || search_retail_bios(exe_dir, full, sizeof full)) {
            copy_text(g->wizard_bios, sizeof g->wizard_bios, full);
            /* The find is written down, so the next run takes it from bios.cfg and does not search
               again. */
            write_product_sidecar(g->exe_path, "bios.cfg", full);
            fprintf(stderr, "brevian-codegen: setup adopted retail BIOS %s\n", full);
            return copy_text(out, cap, full);
        }
    }
    if (out && cap) out[0] = 0;
    return 0;
}

/* ---- generate ---- */

static int run_disc_set(void) {
    CodegenHostState* g = codegen_host_state();
    const char* argv[12];
    int n = 0;
    argv[n++] = g->cli_path;
    argv[n++] = "update-disc-set";
    argv[n++] = "--game-toml";
    argv[n++] = g->game_toml;
    for (int i = 0; i < g->wizard_disc_count; i++) {
        /* A gap gives -2 and a run that could not be carried out gives -1; otherwise the tool's
           exit code is returned. The caller treats everything but 0 alike. */
        if (!g->wizard_discs[i][0]) return -2;
        argv[n++] = g->wizard_discs[i];
    }
    argv[n] = NULL;
    PsxSpawnOptions o = {0};
    o.cwd = g->project_root;
    int code = -1;
    if (!psx_process_run(argv, &o, NULL, 0, NULL, &code)) return -1;
    return code;
}

/* Runs the generator on the chosen disc and waits for it, passing its progress on as it arrives.
   It returns 1 only for exit code 0; every other path returns 0 with a message in err_msg. The
   BIOS and disc choices are persisted before the run, so they survive a failed generation. */
int host_prepare_generate(const char* source_path, char* out_path, size_t out_cap, char* err_msg, size_t err_cap,
                          RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx) {
    CodegenHostState* g = codegen_host_state();
    if (!g->ready) {
        set_err(err_msg, err_cap, "Local codegen tools are not available.");
        return 0;
    }
    if (!source_path || !source_path[0]) {
        set_err(err_msg, err_cap, "No disc selected.");
        return 0;
    }
    char probe[1400];
    int fd = -1;
    /* Write access is tested by creating a real file. If the path cannot be formed, fd stays -1
       and the same message is given. */
    if (join_path(probe, sizeof probe, g->project_root, ".brevian_write_probe"))
        fd = open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_err(err_msg, err_cap,
                "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                "folder) or fix its permissions, then retry.",
                g->project_root);
        return 0;
    }
    close(fd);
    /* The probe has done its work once it could be opened, and must not stay in the user's folder. */
    unlink(probe);
    report(on_progress, progress_ctx, 0.02f, "Starting brevian generate…");
    if (g->wizard_disc_count > 1 && g->cli_path[0] && g->game_toml[0]) {
        int complete = 1;
        /* One empty position clears the flag for the whole set, and the run then goes on with the
           boot disc alone. */
        for (int i = 0; i < g->wizard_disc_count; i++) complete &= g->wizard_discs[i][0] != 0;
        if (complete) {
            report(on_progress, progress_ctx, 0.03f, "Recording the disc set…");
            /* Failing to record the set is reported but does not stop the generation, which needs
               only source_path. */
            if (run_disc_set() != 0)
                report(on_progress, progress_ctx, 0.03f, "Could not record every disc — continuing with the boot disc.");
        }
    }
    char full[1100];
    if (g->wizard_bios[0]) {
        if (!absolutize_existing_file(full, sizeof full, g->wizard_bios)) {
            /* A BIOS that was chosen but has gone is an error, not a reason to fall back quietly
               to another image. */
            set_err(err_msg, err_cap, "Staged BIOS not found: %s", g->wizard_bios);
            return 0;
        }
        copy_text(g->wizard_bios, sizeof g->wizard_bios, full);
    } else if (!g->wizard_bios_explicit) {
        if (resolve_bios_arg(full, sizeof full)) copy_text(g->wizard_bios, sizeof g->wizard_bios, full);
    }
    char bios_copy[1100];
    /* persist_bios rewrites wizard_bios from its argument, so it is given a copy and not the
       buffer it changes. */
    copy_text(bios_copy, sizeof bios_copy, g->wizard_bios);
    /* This also marks the BIOS as explicitly chosen, even if it is empty, so a second run in the
       same process does not repeat the automatic search. */
    host_persist_setup(NULL, source_path, bios_copy);
    char bios[1100] = "";
    if (g->wizard_bios[0] && !absolutize_existing_file(bios, sizeof bios, g->wizard_bios)) bios[0] = 0;
    fprintf(stderr, "brevian-codegen: generate disc=%s bios=%s\n", source_path, bios[0] ? bios : "(OpenBIOS)");
    /* A profile that names no title id takes the disc's: its boot serial,
     * else the id derived from its SHA-1 (a disc without a serial); the
     * generator records it in the profile. */
    char title_id[64];
    if (!codegen_host_profile_title_id(g->game_toml, title_id, sizeof title_id)) {
        char why[256] = "";
        report(on_progress, progress_ctx, 0.03f, "Identifying the disc…");
        if (!codegen_host_disc_title_id(source_path, title_id, sizeof title_id, why, sizeof why)) {
            set_err(err_msg, err_cap, "Cannot identify the disc %s: %s", source_path, why);
            return 0;
        }
        psx_game_codegen_set_serial(title_id);
        fprintf(stderr, "brevian-codegen: title id %s (from the disc)\n", title_id);
    }
    const char* marker = codegen_host_marker_relpath();
    const char* slash = strrchr(marker, '/');
    /* Only the file name is passed to the generator: a marker path of generated/x.c is handed over
       as x.c. */
    const char* marker_name = slash ? slash + 1 : marker;

    /* At most 13 arguments are filled, two of them only with a BIOS, plus the closing null. */
    const char* argv[20];
    int n = 0;
    argv[n++] = g->cli_path;
    argv[n++] = "generate";
    argv[n++] = "--project-root";
    argv[n++] = g->project_root;
    argv[n++] = "--config";
    argv[n++] = g->game_toml;
    argv[n++] = "--disc";
    argv[n++] = source_path;
    /* Leaving the option out selects the bundled OpenBIOS, as the log line above says. */
    if (bios[0]) {
        argv[n++] = "--bios";
        argv[n++] = bios;
    }
    argv[n++] = "--gen-marker";
    argv[n++] = marker_name;
    argv[n++] = "--json-progress";
    argv[n] = NULL;
    PsxSpawnOptions o = {0};
    o.cwd = g->project_root;
    PsxProcess p;
    if (!psx_process_spawn(argv, &o, &p)) {
        set_err(err_msg, err_cap, "Failed to spawn %s.", "brevian generate");
        return 0;
    }
    CliTail tail;
    memset(&tail, 0, sizeof tail);
    static char line[16384];
    size_t len = 0;
    char chunk[512];
    for (;;) {
        /* The output is read to its end before the process is waited for; waiting first could hang
           both sides once the pipe is full. */
        const ssize_t r = read(p.out_fd, chunk, sizeof chunk);
        /* A read broken off by a signal is repeated; any other failure is treated like the end of
           the output. */
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; i++) {
            const char c = chunk[i];
            /* Carriage returns are dropped wherever they stand, so CRLF output gives the same
               lines as LF. */
            if (c == '\r') continue;
            if (c == '\n') {
                line[len] = 0;
                handle_progress_line(line, on_progress, progress_ctx);
                cli_tail_note(&tail, line);
                len = 0;
            } else if (len < sizeof line - 1) {
                /* Lines are put together across chunks. What goes beyond 16383 characters is
                   dropped until the next newline, so a huge line is cut and not split into two. */
                line[len++] = c;
            }
        }
    }
    /* The last line may lack its newline, as when the tool dies while writing; it is often the one
       that explains the failure. */
    if (len) {
        line[len] = 0;
        handle_progress_line(line, on_progress, progress_ctx);
        cli_tail_note(&tail, line);
    }
    const int code = psx_process_wait(&p);
    if (code == 0) {
        /* Written only after success: the loop-breaker note relies on the stamp meaning that a
           generation completed. */
        write_generate_stamp();
        copy_text(out_path, out_cap, source_path);
        report(on_progress, progress_ctx, 1.0f, "Generate complete");
        return 1;
    }
    /* This exit code has a message of its own; the collected output is not shown with it. */
    if (code == 3) {
        set_err(err_msg, err_cap, "Disc verification failed (wrong dump).");
        return 0;
    }
    /* An error-like line explains more than whatever was printed last, which serves only when no
       such line was seen. */
    const char* t = tail.last_err[0] ? tail.last_err : tail.last;
    if (t[0])
        set_err(err_msg, err_cap, "%s failed (exit %d): %s", "brevian generate", code, t);
    else
        set_err(err_msg, err_cap, "%s failed (exit %d).", "brevian generate", code);
    return 0;
}

/* ---- the deferred rebuild plan ---- */

static int plan_line(char* buf, size_t cap, size_t* len, const char* name, const char* value) {
    /* The plan is read line by line, so a value with a line break would turn into an extra entry;
       it is refused, which makes the whole plan fail. */
    for (const char* c = value; *c; c++)
        if (*c == '\n' || *c == '\r') return 0;
    const int n = snprintf(buf + *len, cap - *len, "%s=%s\n", name, value);
    /* snprintf returns the length it wanted, so a result that reaches the remaining space means a
       cut entry. The length is then not advanced and the caller gives up the plan. */
    if (n < 0 || (size_t)n >= cap - *len) return 0;
    *len += (size_t)n;
    return 1;
}

/* Does not build anything itself: it writes a plan into the build folder and hands back the plan's
   path, and the work happens after this process has exited. With force_pgo set, the plan also
   carries the disc for the training run. */
int host_rebuild_game_ex(const char* disc_path, int force_pgo, char* out_exe_path, size_t out_cap, char* err_msg,
                         size_t err_cap, RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx) {
    CodegenHostState* g = codegen_host_state();
    /* Cleared first, so that a failure below does not leave the launcher relaunching through an
       older plan. */
    g->relaunch_is_helper = 0;
    if (!g->ready || !g->build_dir[0]) {
        set_err(err_msg, err_cap, "CMake build environment is not available.");
        return 0;
    }
    if (force_pgo) {
        /* Optimizing starts from sources already generated and trains on a disc, so both must
           exist before a plan is made. */
        if (brevian_codegen_host_sources_missing(g->cfg)) {
            set_err(err_msg, err_cap,
                    "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!disc_path || !disc_path[0] || !file_exists(disc_path)) {
            set_err(err_msg, err_cap, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!host_ensure_toolchain_with_progress(1, NULL, err_msg, err_cap, on_progress, progress_ctx)) return 0;
    /* Done again because the toolchain may have been installed only in the step before, after the
       first activation at startup. */
    activate_toolchain_path();
    report(on_progress, progress_ctx, 0.4f,
           force_pgo ? "Scheduling PGO optimize after exit…" : "Scheduling rebuild after exit…");
    if (!join_path(g->helper_path, sizeof g->helper_path, g->build_dir, "recomp_deferred_rebuild.plan")) {
        set_err(err_msg, err_cap, "Failed to form helper path.");
        return 0;
    }
    if (!mkdir_p(g->build_dir)) {
        set_err(err_msg, err_cap, "Failed to create build dir: %s", g->build_dir);
        return 0;
    }
    static char plan[16384];
    size_t len = 0;
    char pid[32], marker[1400];
    /* The plan names this process, since the rebuild has to come after its exit. */
    snprintf(pid, sizeof pid, "%ld", (long)getpid());
    int ok = plan_line(plan, sizeof plan, &len, "PARENT_PID", pid) &&
             plan_line(plan, sizeof plan, &len, "CLI", g->cli_path) &&
             plan_line(plan, sizeof plan, &len, "ROOT", g->project_root) &&
             plan_line(plan, sizeof plan, &len, "CONFIG", g->game_toml) &&
             plan_line(plan, sizeof plan, &len, "BUILD_DIR", g->build_dir) &&
             plan_line(plan, sizeof plan, &len, "TARGET", g->cmake_target) &&
             plan_line(plan, sizeof plan, &len, "EXE_BASE", g->exe_basename) &&
             plan_line(plan, sizeof plan, &len, "EXE", g->exe_path) &&
             plan_line(plan, sizeof plan, &len, "DISPLAY", g->display);
    /* The marker is optional: a path that does not fit or is longer than 1199 characters leaves
       the entry out and the plan stays valid. */
    if (ok && join_path(marker, sizeof marker, g->project_root, codegen_host_marker_relpath()) && strlen(marker) <= 1199)
        ok = plan_line(plan, sizeof plan, &len, "GEN_MARKER", marker);
    if (ok && force_pgo && disc_path && disc_path[0]) ok = plan_line(plan, sizeof plan, &len, "DISC", disc_path);
    if (ok && g->toolchain_bin[0]) ok = plan_line(plan, sizeof plan, &len, "TC_BIN", g->toolchain_bin);
    /* The product starts as the setup host was started. */
    for (int i = 0; ok && g->launch_argv && i < g->launch_argc; i++)
        if (g->launch_argv[i] && !strpbrk(g->launch_argv[i], "\r\n"))
            ok = plan_line(plan, sizeof plan, &len, "ARG", g->launch_argv[i]);
    /* The plan is built in memory and written in one step, so a failed entry never leaves a
       partial plan on disk. */
    if (!ok || !psx_atomic_write_file(g->helper_path, plan, len)) {
        set_err(err_msg, err_cap, "Failed to write rebuild helper: %s", g->helper_path);
        return 0;
    }
    /* Set only once the plan is in place; the path handed out next is that of the plan, not of a
       program. */
    g->relaunch_is_helper = 1;
    copy_text(out_exe_path, out_cap, g->helper_path);
    report(on_progress, progress_ctx, 1.0f,
           force_pgo ? "Exiting to run PGO train + rebuild…" : "Exiting so the rebuild can run safely…");
    return 1;
}

int host_rebuild_game(const char* disc_path, char* out_exe_path, size_t out_cap, char* err_msg, size_t err_cap,
                      RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx) {
    return host_rebuild_game_ex(disc_path, 0, out_exe_path, out_cap, err_msg, err_cap, on_progress, progress_ctx);
}

/* Takes the same route as a plain rebuild, with the stricter checks on the sources and the disc. */
int host_pgo_optimize(const char* disc_path, char* out_exe_path, size_t out_cap, char* err_msg, size_t err_cap,
                      RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx) {
    return host_rebuild_game_ex(disc_path, 1, out_exe_path, out_cap, err_msg, err_cap, on_progress, progress_ctx);
}
