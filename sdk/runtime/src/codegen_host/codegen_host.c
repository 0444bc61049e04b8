/* The Generate & rebuild host's state, paths, project discovery, start-up
 * forwarding and the relaunch after a rebuild was scheduled. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/platform/psx_platform.h"
#include "codegen_internal.h"

/* Finds the project folder and its build, then either starts the built product in place of this
   process or, after a rebuild was scheduled, starts what comes next. The functions share one
   static state: the config goes in first, because discovery reads its relative paths; the project
   root follows, and the build folder and product path are derived from that root. At start-up
   brevian_codegen_host_forward_if_built runs this chain and returns whenever a step fails, so that
   the caller can go on as the setup host. On relaunch the disc and BIOS choices are written to
   sidecar files before the new process starts. The small text, path and file helpers above these
   steps report failure by returning 0. */
static CodegenHostState s_state;

CodegenHostState* codegen_host_state(void) { return &s_state; }

/* Clearing the project root makes the next brevian_codegen_host_sources_missing call discover it
   again. The cfg and launch_argv pointers are borrowed, so nothing is freed for them. */
void codegen_host_reset(void) { memset(&s_state, 0, sizeof s_state); }

/* Only the first character is looked at: unset, "" and anything starting with 0, such as "01",
   count as off, while "no" counts as on. */
int env_on(const char* name) {
    const char* v = name ? getenv(name) : NULL;
    return v && v[0] && v[0] != '0';
}

const char* env_text(const char* name) {
    const char* v = name ? getenv(name) : NULL;
    return v && v[0] ? v : NULL;
}

const char* cfg_or(const char* v, const char* def) { return v && v[0] ? v : def; }

/* A text that does not fit is cut, still terminated, and reported with 0: with cap 4, "abcd"
   leaves "abc". Callers that must not use a shortened path have to check the result. NULL is
   copied as an empty text and succeeds. The copy is a memcpy, so out and s must not overlap. */
int copy_text(char* out, size_t cap, const char* s) {
    if (!out || !cap) return 0;
    if (!s) s = "";
    const size_t n = strlen(s);
    if (n >= cap) {
        memcpy(out, s, cap - 1);
        out[cap - 1] = 0;
        return 0;
    }
    memcpy(out, s, n + 1);
    return 1;
}

void set_err(char* err, size_t cap, const char* fmt, ...) {
    if (!err || !cap) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, cap, fmt, ap);
    va_end(ap);
}

void report(RecompLauncherCPrepareProgressFn fn, void* ctx, float f, const char* msg) {
    if (fn) fn(ctx, f, msg);
}

void trim_right(char* s) {
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
}

/* Unlike copy_text, a result that does not fit leaves out empty instead of cut, so a wrong path is
   never passed on. The slash is added only when a is not empty and does not end in one: "/p" and
   "/p/" with "x" both give "/p/x", and "" with "x" gives "x". out is cleared before a and b are
   read, so it must not be the buffer of either. */
int join_path(char* out, size_t cap, const char* a, const char* b) {
    if (!out || !cap) return 0;
    out[0] = 0;
    if (!a) a = "";
    if (!b) b = "";
    const size_t la = strlen(a);
    const int sep = la && a[la - 1] != '/';
    const int n = snprintf(out, cap, "%s%s%s", a, sep ? "/" : "", b);
    if (n <= 0 || (size_t)n >= cap) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

/* Works on the text alone, without asking the file system. "/a/b//" gives "/a", "/a" gives "/",
   "a" gives ".", and "/" stays "/"; the upward searches stop when the parent equals the path
   itself. The path is copied before out is written, so both may be the same buffer. A path too
   long for tmp gives ".". */
void parent_dir(char* out, size_t cap, const char* path) {
    char tmp[1400];
    if (!copy_text(tmp, sizeof tmp, path)) {
        copy_text(out, cap, ".");
        return;
    }
    size_t n = strlen(tmp);
    while (n > 1 && tmp[n - 1] == '/') tmp[--n] = 0;
    char* slash = strrchr(tmp, '/');
    if (!slash) {
        copy_text(out, cap, ".");
        return;
    }
    while (slash > tmp && slash[-1] == '/') slash--;
    if (slash == tmp) {
        copy_text(out, cap, "/");
        return;
    }
    *slash = 0;
    copy_text(out, cap, tmp);
}

/* Anything but a directory counts, and symbolic links are followed, so a dangling link is reported
   as absent. */
int file_exists(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

int dir_exists(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* The regular-file test is needed because directories usually carry execute permission too and
   would pass access alone. */
int executable_file(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

/* Compares device and inode instead of text, so different spellings, symbolic links and hard links
   of one file are equal. A path that cannot be examined is equal to nothing, not even itself. */
int host_paths_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (!a || !a[0] || !b || !b[0]) return 0;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/* Cuts the path at each slash in turn: "/a/b/c" makes /a, then /a/b, then /a/b/c. The walk starts
   at the second character so that a leading slash is not cut to an empty path. */
int mkdir_p(const char* path) {
    if (!path || !path[0] || strlen(path) >= 1400) return 0;
    char tmp[1400];
    copy_text(tmp, sizeof tmp, path);
    for (char* p = tmp + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        /* The result is ignored because an existing parent fails here too; a real failure shows in
           the final directory check. */
        mkdir(tmp, 0755);
        *p = '/';
    }
    if (mkdir(tmp, 0755) == 0 || errno == EEXIST) return dir_exists(tmp);
    return dir_exists(tmp);
}

/* Returns 1 for an empty file as well, with out empty, so callers that need a value also test
   out[0]. Characters beyond cap are dropped without a failure. */
int read_first_line(const char* path, char* out, size_t cap) {
    if (!out || !cap) return 0;
    out[0] = 0;
    struct stat st;
    /* Checked before opening because opening a FIFO for reading would block until a writer
       appears. */
    if (!path || !path[0] || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    size_t n = 0;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
        if (n + 1 < cap) out[n++] = (char)c;
    }
    out[n] = 0;
    fclose(f);
    trim_right(out);
    return 1;
}

static int write_or_report(const char* path, const char* data, size_t len) {
    if (psx_atomic_write_file(path, data, len)) return 1;
    fprintf(stderr, "brevian: cannot write %s: %s\n", path, strerror(errno));
    return 0;
}

/* An empty or NULL line deletes the file and returns 1 even when there was none. The longest line
   accepted is 8398 characters, since the newline and the terminator must fit in buf too; a longer
   one is refused, not cut. */
int write_line_file(const char* path, const char* line) {
    if (!path || !path[0]) return 0;
    if (!line || !line[0]) {
        unlink(path);
        return 1;
    }
    char buf[8400];
    const int n = snprintf(buf, sizeof buf, "%s\n", line);
    if (n <= 0 || (size_t)n >= sizeof buf) return 0;
    return write_or_report(path, buf, (size_t)n);
}

int write_text_file(const char* path, const char* text) {
    return write_or_report(path, text, strlen(text));
}

/* The sidecar files are the launcher's, in the folder the product reads
 * them from (the user's configuration folder; beside the product only when
 * there is none), written through the launcher's writer (a temporary file
 * and a rename; an empty value deletes the file). */
void write_product_sidecar(const char* product_exe, const char* name, const char* value) {
    if (!name || !name[0]) return;
    char dir[1100];
    /* Cleared so that a failure which sets no errno is reported as EIO and not with the reason of
       some earlier call. */
    errno = 0;
    if (!lm_sidecar_dir(product_exe, 1, dir, sizeof dir)) {
        if (dir[0])
            fprintf(stderr, "brevian: cannot write %s/%s: %s\n", dir, name, strerror(errno ? errno : EIO));
        return;
    }
    errno = 0;
    if (lm_write_sidecar_in_dir(dir, name, value)) return;
    fprintf(stderr, "brevian: cannot write %s/%s: %s\n", dir, name, strerror(errno ? errno : EIO));
}

int product_sidecar_path(const char* product_exe, const char* name, char* out, size_t cap) {
    char dir[1100];
    if (out && cap) out[0] = 0;
    if (!lm_sidecar_dir(product_exe, 0, dir, sizeof dir)) return 0;
    return join_path(out, cap, dir, name);
}

/* A relative path is tried against the current folder, then the project root, then the folder of
   the product executable, and the first existing file wins. The result is resolved through
   realpath, or kept as tried if that fails. When nothing is found out is left untouched, and when
   the result is too long out holds a cut path, so callers must go by the return value. */
int absolutize_existing_file(char* out, size_t cap, const char* path) {
    if (!path || !path[0]) return 0;
    char cand[3][1400];
    int n = 0;
    copy_text(cand[n++], sizeof cand[0], path);
    if (path[0] != '/') {
        /* n moves on only after a successful join, so the loop below sees filled entries alone. */
        if (s_state.project_root[0] && join_path(cand[n], sizeof cand[0], s_state.project_root, path)) n++;
        if (s_state.exe_path[0]) {
            char dir[1100];
            parent_dir(dir, sizeof dir, s_state.exe_path);
            if (join_path(cand[n], sizeof cand[0], dir, path)) n++;
        }
    }
    for (int i = 0; i < n; i++) {
        if (!file_exists(cand[i])) continue;
        char* full = realpath(cand[i], NULL);
        int ok;
        if (full) {
            ok = copy_text(out, cap, full);
            free(full);
        } else {
            ok = copy_text(out, cap, cand[i]);
        }
        return ok;
    }
    return 0;
}

/* ---- discovery ---- */

const char* codegen_host_marker_relpath(void) {
    const BrevianCodegenHostConfig* c = s_state.cfg;
    return c && c->gen_marker_relpath && c->gen_marker_relpath[0] ? c->gen_marker_relpath
                                                                   : "generated/SLUS_00000_dispatch.c";
}

/* A host_exe set in the state takes precedence over the running executable. */
int resolve_host_exe_dir(char* out, size_t cap) {
    char exe[1100];
    if (s_state.host_exe[0]) {
        copy_text(exe, sizeof exe, s_state.host_exe);
    } else {
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        /* readlink does not terminate the text and cuts it silently, so a result that fills the
           buffer is taken as cut and refused. */
        if (n <= 0 || (size_t)n >= sizeof exe - 1) return 0;
        exe[n] = 0;
    }
    parent_dir(out, cap, exe);
    return out[0] != 0;
}

/* The project's own tool is preferred; brevian_recomp beside the host executable is the fallback.
   root may be NULL or empty, which leaves just the fallback. */
int resolve_cli_path(const char* root, char* out, size_t cap) {
    const BrevianCodegenHostConfig* c = s_state.cfg;
    char p[1400], dir[1024];
    if (root && root[0] && join_path(p, sizeof p, root, cfg_or(c ? c->brevian_cli_relpath : NULL, "brevian/brevian_cli.py")) &&
        executable_file(p))
        return copy_text(out, cap, p);
    if (resolve_host_exe_dir(dir, sizeof dir) && join_path(p, sizeof p, dir, "brevian_recomp") && executable_file(p))
        return copy_text(out, cap, p);
    return 0;
}

/* Needs three things: the seed config, the .brevian-project file and a usable command-line tool.
   The tool may be the one beside the host executable, so a folder without its own can still
   qualify. */
int looks_like_project_root(const char* root) {
    const BrevianCodegenHostConfig* c = s_state.cfg;
    char p[1400], cli[1100];
    if (!root || !root[0]) return 0;
    if (!join_path(p, sizeof p, root, cfg_or(c ? c->seed_cfg_relpath : NULL, "game.toml")) || !file_exists(p)) return 0;
    if (!join_path(p, sizeof p, root, ".brevian-project") || !file_exists(p)) return 0;
    return resolve_cli_path(root, cli, sizeof cli);
}

/* Tests start and up to nine folders above it. At "/" or "." the parent is the path itself, which
   ends the walk early. */
int walk_up_for_project_root(const char* start, char* out, size_t cap) {
    char cur[1400], up[1400];
    if (!copy_text(cur, sizeof cur, start) || !cur[0]) return 0;
    for (int i = 0; i < 10; i++) {
        if (looks_like_project_root(cur)) return copy_text(out, cap, cur);
        parent_dir(up, sizeof up, cur);
        if (strcmp(up, cur) == 0) break;
        copy_text(cur, sizeof cur, up);
    }
    return 0;
}

/* 1 when the last component of path is name, compared without case. */
static int last_component_is(const char* path, const char* name) {
    /* Trailing slashes are skipped: for "/x/Releases/" n becomes 11 and b 3, so the eight
       characters "Releases" are compared and match "releases". */
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    size_t b = n;
    while (b > 0 && path[b - 1] != '/') b--;
    return n - b == strlen(name) && strncasecmp(path + b, name, n - b) == 0;
}

/* The distribution layout: installed releases in a folder "releases", the
 * project's sources in "src/current" beside it. */
int try_lantric_src_current(const char* start, char* out, size_t cap) {
    char cur[1400], up[1400], upup[1400], cand[1400];
    if (!start || !copy_text(cur, sizeof cur, start) || !cur[0]) return 0;
    /* Starting in /d/releases/v1, up is /d/releases and the second test tries /d/src/current. The
       first test serves a start in the releases folder itself, where up is already /d. */
    for (int round = 0; round < 8; round++) {
        parent_dir(up, sizeof up, cur);
        if (last_component_is(cur, "releases") && join_path(cand, sizeof cand, up, "src/current") &&
            looks_like_project_root(cand))
            return copy_text(out, cap, cand);
        if (last_component_is(up, "releases")) {
            parent_dir(upup, sizeof upup, up);
            if (join_path(cand, sizeof cand, upup, "src/current") && looks_like_project_root(cand))
                return copy_text(out, cap, cand);
        }
        if (strcmp(up, cur) == 0) break;
        copy_text(cur, sizeof cur, up);
    }
    return 0;
}

/* The marker is named after the title id (the profile's id, else the id
 * derived from its disc_sha1), the display name and the product's name
 * after the profile's [game] name. */
static void adopt_profile_identity(const char* root) {
    const BrevianCodegenHostConfig* c = s_state.cfg;
    char toml[1400], id[64], name[128];
    if (!join_path(toml, sizeof toml, root, cfg_or(c ? c->game_toml_relpath : NULL, "game.toml"))) return;
    if (codegen_host_profile_title_id(toml, id, sizeof id)) psx_game_codegen_set_serial(id);
    /* The copies in the state are renewed only when the config in use is the one
       psx_game_codegen_config returns; a caller's own config keeps its names. */
    if (read_profile_string(toml, "name", name, sizeof name) && psx_game_codegen_set_title(name) && c &&
        c == psx_game_codegen_config())
        record_config(c);
}

/* The environment variable comes first, then the current folder and its parents, then the host
   executable's folder and its parents. A variable that names no project root is ignored and the
   search goes on. Success also applies the profile's title id and name, so names that depend on
   them should be read after this call. */
int discover_project_root(char* out, size_t cap) {
    const BrevianCodegenHostConfig* c = s_state.cfg;
    const char* env = env_text(cfg_or(c ? c->project_root_env : NULL, "BREVIAN_PROJECT_ROOT"));
    int found = 0;
    if (env && looks_like_project_root(env)) found = copy_text(out, cap, env);
    if (!found) {
        char cwd[1024];
        if (getcwd(cwd, sizeof cwd))
            found = walk_up_for_project_root(cwd, out, cap) || try_lantric_src_current(cwd, out, cap);
    }
    if (!found) {
        char dir[1024];
        if (resolve_host_exe_dir(dir, sizeof dir))
            found = walk_up_for_project_root(dir, out, cap) || try_lantric_src_current(dir, out, cap);
    }
    if (!found) {
        if (out && cap) out[0] = 0;
        return 0;
    }
    adopt_profile_identity(out);
    return 1;
}

/* Needs project_root and the names stored by record_config. With root /p, an existing /p/build and
   the base name game, exe_path becomes /p/build/bin/game. Success means the path could be formed,
   not that the file is there. Both fields are cleared first so that no path from an earlier call
   survives a failure. */
int resolve_build_paths(void) {
    const BrevianCodegenHostConfig* c = s_state.cfg;
    s_state.build_dir[0] = s_state.exe_path[0] = 0;
    const char* env = env_text(cfg_or(c ? c->build_dir_env : NULL, "BREVIAN_BUILD_DIR"));
    if (env) {
        /* A folder given by the environment is taken as it is, without testing that it exists or
           trying the other names. */
        if (!copy_text(s_state.build_dir, sizeof s_state.build_dir, env)) return 0;
    } else {
        /* The configured name goes first, and "build" is listed again for the case where that name
           is a different one. The first existing folder wins. */
        const char* names[] = {cfg_or(c ? c->build_dir_name : NULL, "build"), "build-release", "build", "build-ci"};
        for (int i = 0; i < 4 && !s_state.build_dir[0]; i++) {
            char p[1100];
            if (join_path(p, sizeof p, s_state.project_root, names[i]) && dir_exists(p))
                copy_text(s_state.build_dir, sizeof s_state.build_dir, p);
        }
        if (!s_state.build_dir[0] &&
            !join_path(s_state.build_dir, sizeof s_state.build_dir, s_state.project_root,
                       cfg_or(c ? c->build_dir_name : NULL, "build-release")))
            return 0;
    }
    char base[256];
    copy_text(base, sizeof base, s_state.exe_basename);
    if (s_state.cmake_target[0]) {
        char name[300], file[1400], line[1024];
        /* A name stored in the build folder for this target replaces the configured one. It must
           fit in base and hold no slash, so the product is still looked for directly in bin. */
        snprintf(name, sizeof name, "brevian_exe_name-%s.txt", s_state.cmake_target);
        if (join_path(file, sizeof file, s_state.build_dir, name) && read_first_line(file, line, sizeof line) && line[0] &&
            strlen(line) <= 255 && !strchr(line, '/'))
            copy_text(base, sizeof base, line);
    }
    char bin[1100];
    if (!join_path(bin, sizeof bin, s_state.build_dir, "bin")) return 0;
    return join_path(s_state.exe_path, sizeof s_state.exe_path, bin, base);
}

/* One of the two files is enough; the backends count as missing only when neither is there. */
int bios_backends_missing(void) {
    char a[1400], b[1400];
    if (!join_path(a, sizeof a, s_state.project_root, "brevian/generated/OpenBIOS_dispatch.c") ||
        !join_path(b, sizeof b, s_state.project_root, "brevian/generated/SCPH1001_dispatch.c"))
        return 1;
    return !file_exists(a) && !file_exists(b);
}

/* 1 when rel (a <prefix>_dispatch.c relative to the root) is there without
 * the <prefix>_units.txt beside it that names its units. */
static int marker_without_units(const char* root, const char* rel) {
    static const char kSuffix[] = "_dispatch.c";
    /* For "generated/X_dispatch.c" the last 11 characters are replaced, giving
       "generated/X_units.txt". The copied sizeof of the new ending includes its terminator. */
    const size_t sl = sizeof kSuffix - 1, n = strlen(rel);
    char m[1400], list[1400];
    if (n <= sl || strcmp(rel + n - sl, kSuffix) != 0 || !join_path(m, sizeof m, root, rel) || !file_exists(m)) return 0;
    const size_t k = strlen(m) - sl;
    if (k + sizeof "_units.txt" > sizeof list) return 0;
    memcpy(list, m, k);
    memcpy(list + k, "_units.txt", sizeof "_units.txt");
    return !file_exists(list);
}

/* The project's marker is tested first, then each _dispatch.c in brevian/generated until one lacks
   its list. rel_out gets that path relative to the root. Without a project root the answer is 0. */
int codegen_host_old_form(char* rel_out, size_t cap) {
    const char* root = s_state.project_root;
    if (!root[0]) return 0;
    const char* marker = codegen_host_marker_relpath();
    if (marker_without_units(root, marker)) {
        copy_text(rel_out, cap, marker);
        return 1;
    }
    char dir[1400];
    DIR* d = join_path(dir, sizeof dir, root, "brevian/generated") ? opendir(dir) : NULL;
    if (!d) return 0;
    int found = 0;
    const struct dirent* e;
    while (!found && (e = readdir(d))) {
        char rel[400];
        const size_t n = strlen(e->d_name);
        if (n <= 11 || strcmp(e->d_name + n - 11, "_dispatch.c") != 0 ||
            snprintf(rel, sizeof rel, "brevian/generated/%s", e->d_name) >= (int)sizeof rel)
            continue;
        if (marker_without_units(root, rel)) {
            copy_text(rel_out, cap, rel);
            found = 1;
        }
    }
    closedir(d);
    return found;
}

/* The text lives in the shared state, so the next call that finds the old form overwrites it and
   callers must not free it. NULL means the old form was not found. */
const char* codegen_host_old_form_note(void) {
    char rel[600], list[600];
    if (!codegen_host_old_form(rel, sizeof rel)) return NULL;
    /* The list's name: the marker's with _units.txt for _dispatch.c. */
    const char* slash = strrchr(rel, '/');
    copy_text(list, sizeof list, slash ? slash + 1 : rel);
    const size_t n = strlen(list);
    if (n > 11) snprintf(list + n - 11, sizeof list - (n - 11), "_units.txt");
    snprintf(s_state.old_form_note, sizeof s_state.old_form_note,
             "The generated C of the project %s is in the single-file form of an earlier version (%s, without %s), "
             "which this version cannot build: run Generate again for %s.",
             s_state.project_root, rel, list, s_state.project_root);
    fprintf(stderr, "brevian-codegen: %s\n", s_state.old_form_note);
    return s_state.old_form_note;
}

/* 0 also stands for an incomplete config or no project found, so it does not prove that sources
   are there; the forwarding code tests project_root separately for that reason. */
int brevian_codegen_host_sources_missing(const BrevianCodegenHostConfig* cfg) {
    if (!cfg || !cfg->cmake_target || !cfg->exe_basename) return 0;
    /* Set before discovery, which reads its relative paths and the environment variable name from
       this config. */
    s_state.cfg = cfg;
    if (!s_state.project_root[0] && !discover_project_root(s_state.project_root, sizeof s_state.project_root)) return 0;
    char m[1400], old[600];
    if (!join_path(m, sizeof m, s_state.project_root, codegen_host_marker_relpath()) || !file_exists(m)) return 1;
    /* Sources of the single-file form are sources the product cannot build. */
    if (codegen_host_old_form(old, sizeof old)) return 1;
    return bios_backends_missing();
}

/* The names are copied but the config pointer is kept, so cfg must not be NULL and must outlive
   its use in the state. */
void record_config(const BrevianCodegenHostConfig* cfg) {
    s_state.cfg = cfg;
    copy_text(s_state.display, sizeof s_state.display, cfg_or(cfg->display_name, "Game"));
    copy_text(s_state.cmake_target, sizeof s_state.cmake_target, cfg->cmake_target);
    copy_text(s_state.exe_basename, sizeof s_state.exe_basename, cfg->exe_basename);
}

static int own_exe_path(char* out, size_t cap) {
    if (s_state.host_exe[0]) return copy_text(out, cap, s_state.host_exe);
    const ssize_t n = readlink("/proc/self/exe", out, cap - 1);
    if (n <= 0 || (size_t)n >= cap - 1) return 0;
    out[n] = 0;
    return 1;
}

int codegen_host_wants_launcher_arg(int argc, const char* const* argv) {
    static const char* const kNames[] = {"--launcher", "--no-launcher", "--hidden-window"};
    for (int i = 0; i < argc; i++)
        for (size_t k = 0; argv && argv[i] && k < sizeof kNames / sizeof kNames[0]; k++)
            if (strcmp(argv[i], kNames[k]) == 0) return 0;
    return 1;
}

/* On success this does not return: the product is started and the process ends with 0. It returns
   when forwarding is switched off, sources or the product are missing, or the start fails. */
void brevian_codegen_host_forward_if_built(const BrevianCodegenHostConfig* cfg, int argc, char** argv) {
    if (argc > 1 && argv) {
        /* Kept before the checks below, so the arguments are known even when nothing is forwarded.
           The program name is left out and the strings stay the caller's. */
        s_state.launch_argc = argc - 1;
        s_state.launch_argv = (const char* const*)argv + 1;
    }
    if (!cfg || !cfg->cmake_target || !cfg->exe_basename) return;
    if (env_on("BREVIAN_NO_FORWARD")) return;
    record_config(cfg);
    if (env_on(cfg_or(cfg->force_setup_env, "BREVIAN_FORCE_SETUP"))) return;
    if (brevian_codegen_host_sources_missing(cfg)) return;
    if (!s_state.project_root[0]) return;
    if (!resolve_build_paths() || !s_state.exe_path[0] || !file_exists(s_state.exe_path)) return;
    char self[1100];
    /* If the built product is this very executable, starting it would repeat the same step without
       end. An own path that cannot be found stops the forwarding too. */
    if (!own_exe_path(self, sizeof self) || host_paths_same_file(self, s_state.exe_path)) return;
    fprintf(stderr, "brevian-codegen: setup host forwarding to product build:\n  %s\n", s_state.exe_path);
    fflush(stderr);
    /* The arguments pass as a vector, in order, each unchanged. */
    const char** args = calloc((size_t)(argc > 0 ? argc : 1) + 2, sizeof *args);
    if (!args) return;
    int n = 0;
    args[n++] = s_state.exe_path;
    for (int i = 1; i < argc; i++)
        if (argv[i]) args[n++] = argv[i];
    /* The launcher opens unless the arguments ask for none (or for another
     * kind of start). */
    if (codegen_host_wants_launcher_arg(argc - 1, (const char* const*)argv + 1)) args[n++] = "--launcher";
    args[n] = NULL;
    PsxSpawnOptions o = {0};
    o.cwd = s_state.project_root;
    o.output = PSX_PROCESS_OUTPUT_INHERIT;
    PsxProcess p;
    const int ok = psx_process_spawn(args, &o, &p);
    /* Saved at once because free and later output may change errno before it is reported. */
    const int e = errno;
    free(args);
    if (ok) {
        fflush(stdout);
        /* _exit skips the exit handlers and does not write out stdio buffers, hence the flush
           before it. */
        _exit(0);
    }
    fprintf(stderr, "brevian-codegen: failed to start product exe (%s)\n", strerror(e));
}

/* Never returns: it ends with 0 once the next process is started and with 1 otherwise. The sidecar
   files are written before the start so that the new process can find the choices already in
   place. */
void codegen_host_relaunch_path_or_exit(const char* relaunch_path, const char* disc_path) {
    if (!relaunch_path || !relaunch_path[0]) {
        fprintf(stderr, "brevian-codegen: relaunch requested but no path\n");
        exit(1);
    }
    /* The product reads the choices beside itself only without a
     * configuration folder: the relaunched one when no other is known. */
    const char* anchor = s_state.exe_path[0] ? s_state.exe_path : relaunch_path;
    if (disc_path && disc_path[0]) write_product_sidecar(anchor, "disc.cfg", disc_path);
    char choice[1100] = "";
    /* An existing file chosen in the wizard wins over the other cases. A chosen file that is gone
       falls through to them. */
    if (s_state.wizard_bios[0] && absolutize_existing_file(choice, sizeof choice, s_state.wizard_bios)) {
    } else if (s_state.wizard_bios_explicit) {
        /* The bundled OPENBIOS: no bios.cfg left where the product reads. */
        choice[0] = 0;
        write_product_sidecar(anchor, "bios.cfg", NULL);
    } else {
        /* An earlier choice where the product reads it, kept when its file
         * still exists. */
        char line[1100] = "", p[1400];
        /* A failed absolutize_existing_file may have left a cut path here, which would be written
           below as if it were a choice. */
        choice[0] = 0;
        if (!product_sidecar_path(anchor, "bios.cfg", p, sizeof p) || !read_first_line(p, line, sizeof line)) line[0] = 0;
        /* An earlier relative entry comes back as a full path and is written again below. If its
           file is gone, bios.cfg is neither rewritten nor deleted here. */
        if (line[0] && !absolutize_existing_file(choice, sizeof choice, line)) choice[0] = 0;
    }
    if (choice[0]) {
        copy_text(s_state.wizard_bios, sizeof s_state.wizard_bios, choice);
        write_product_sidecar(anchor, "bios.cfg", choice);
    }
    PsxSpawnOptions o = {0};
    o.cwd = s_state.project_root;
    PsxProcess p;
    int ok;
    int e;
    const char* started = relaunch_path;
    if (s_state.relaunch_is_helper) {
        fprintf(stderr, "brevian-codegen: starting deferred rebuild helper\n");
        /* The helper outlives this process: its own session, its output
         * appended to a log in the build folder. */
        char log[1400];
        parent_dir(log, sizeof log, relaunch_path);
        char logp[1400];
        join_path(logp, sizeof logp, log, "recomp_deferred_rebuild.log");
        /* Appending keeps the output of earlier rebuilds, and the close-on-exec flag keeps this
           descriptor number itself from leaking into the started program. Only the owner may read
           the log. If it cannot be opened, the helper still starts, with this process's output. */
        const int fd = open(logp, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        o.new_session = 1;
        if (fd >= 0) {
            o.output = PSX_PROCESS_OUTPUT_FD;
            o.output_fd = fd;
        } else {
            o.output = PSX_PROCESS_OUTPUT_INHERIT;
        }
        /* In this case relaunch_path is not run itself; it is handed to the command-line tool as
           an argument, so the tool is what a failure message names. */
        const char* argv[] = {s_state.cli_path, "deferred-rebuild", relaunch_path, NULL};
        started = s_state.cli_path;
        ok = psx_process_spawn(argv, &o, &p);
        /* Taken before close, which may change errno. */
        e = errno;
        if (fd >= 0) close(fd);
    } else {
        fprintf(stderr, "brevian-codegen: relaunching %s\n", relaunch_path);
        o.output = PSX_PROCESS_OUTPUT_INHERIT;
        const char* argv[] = {relaunch_path, "--launcher", NULL};
        ok = psx_process_spawn(argv, &o, &p);
        e = errno;
    }
    if (ok) {
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    fprintf(stderr, "brevian-codegen: cannot start %s: %s\n", started, strerror(e));
    exit(1);
}

void brevian_codegen_host_relaunch_or_exit(const char* disc_path) {
    char path[512] = "";
    /* A failed lookup becomes an empty path, which the call below reports before it exits with 1. */
    if (!recomp_launcher_relaunch_exe(path, sizeof path)) path[0] = 0;
    codegen_host_relaunch_path_or_exit(path, disc_path);
}

/* Control comes back to the caller only when no product was started. */
void psx_game_codegen_forward_if_built(int argc, char** argv) {
    brevian_codegen_host_forward_if_built(psx_game_codegen_config(), argc, argv);
}

void psx_game_codegen_setup_apply(struct RecompLauncherCGameInfo* info) {
    brevian_codegen_host_apply(info, psx_game_codegen_config());
}

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { brevian_codegen_host_relaunch_or_exit(disc_path); }
