/* The build tools a rebuild needs: cmake, the C and C++ compilers and the
 * build program, from the system's packages. Nothing is downloaded. */
#define _GNU_SOURCE
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/platform/psx_platform.h"
#include "codegen_internal.h"

/* The oldest cmake the product project accepts (its cmake_minimum_required). */
static const char kProductCmakeMin[] = "3.20";
/* For the message that refuses a toolchain pack, which has not looked at what is installed and so
   names the whole set. */
static const char kAllPackages[] = "cmake gcc g++ make ninja-build";

/* Compares number by number, so 3.9 is older than 3.20, which a text comparison would get wrong. A
   version that runs out first is older: 3.20 comes before 3.20.0. Null counts as empty and is
   older than any number. Comparison stops where neither side has a digit, so 3.25-rc1 equals 3.25. */
int version_cmp(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    if ((a[0] == 'v' || a[0] == 'V') && isdigit((unsigned char)a[1])) a++;
    if ((b[0] == 'v' || b[0] == 'V') && isdigit((unsigned char)b[1])) b++;
    for (;;) {
        const int ha = isdigit((unsigned char)*a), hb = isdigit((unsigned char)*b);
        if (!ha && !hb) return 0;
        if (!ha) return -1;
        if (!hb) return 1;
        unsigned long long x = 0, y = 0;
        while (isdigit((unsigned char)*a)) x = x * 10 + (unsigned)(*a++ - '0');
        while (isdigit((unsigned char)*b)) y = y * 10 + (unsigned)(*b++ - '0');
        if (x != y) return x < y ? -1 : 1;
        if (*a == '.') a++;
        if (*b == '.') b++;
    }
}

/* Gives 1 only when the whole path fits in out. A name with a slash is taken as a path and never
   searched for. */
int find_program(const char* name, char* out, size_t cap) {
    if (!name || !name[0]) return 0;
    if (strchr(name, '/')) return executable_file(name) && copy_text(out, cap, name);
    const char* path = getenv("PATH");
    if (!path) return 0;
    const char* s = path;
    while (*s) {
        const char* e = strchr(s, ':');
        const size_t n = e ? (size_t)(e - s) : strlen(s);
        char dir[1400], p[1600];
        /* Empty entries of PATH are passed over, not read as the current folder, and entries too
           long for the buffer are skipped as well. */
        if (n && n < sizeof dir) {
            memcpy(dir, s, n);
            dir[n] = 0;
            if (join_path(p, sizeof p, dir, name) && executable_file(p)) return copy_text(out, cap, p);
        }
        if (!e) break;
        s = e + 1;
    }
    return 0;
}

/* The first variable whose folder holds an executable bin/cmake wins and the rest are not looked
   at. Its bin goes to the front of PATH for this process, so find_program and the children that
   inherit the environment prefer its tools. */
void activate_toolchain_path(void) {
    CodegenHostState* g = codegen_host_state();
    static const char* const kVars[] = {"LANTRIC_TOOLCHAIN_DIR", "BREVIAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
                                        "KAV_TOOLCHAIN_DIR"};
    g->toolchain_bin[0] = 0;
    for (size_t i = 0; i < sizeof kVars / sizeof kVars[0]; i++) {
        const char* dir = env_text(kVars[i]);
        char bin[1400], cmake[1500];
        if (!dir || !join_path(bin, sizeof bin, dir, "bin") || !join_path(cmake, sizeof cmake, bin, "cmake") ||
            !executable_file(cmake))
            continue;
        copy_text(g->toolchain_bin, sizeof g->toolchain_bin, bin);
        const char* old = getenv("PATH");
        const size_t bl = strlen(bin);
        /* Already at the front, so repeated checks do not make PATH grow. The character after the
           match must end the entry, or /opt/tc/bin would be taken for /opt/tc/bin2. */
        if (old && strncmp(old, bin, bl) == 0 && (old[bl] == ':' || old[bl] == 0)) return;
        char path[8192];
        const int n = snprintf(path, sizeof path, "%s%s%s", bin, old && old[0] ? ":" : "", old ? old : "");
        /* A PATH that would be cut short is not set, since its last entries would be lost; the old
           one stays. */
        if (n > 0 && (size_t)n < sizeof path) setenv("PATH", path, 1);
        return;
    }
}

/* "cmake version 3.25.1" from the program's first output line. */
static int cmake_version(const char* cmake, char* out, size_t cap) {
    const char* argv[] = {cmake, "--version", NULL};
    char text[512];
    int code = -1;
    /* A program that cannot be started and one that exits with an error both count as having no
       version. */
    if (!psx_process_run(argv, NULL, text, sizeof text, NULL, &code) || code != 0) return 0;
    const char* v = strstr(text, "version ");
    if (!v) return 0;
    /* Skips the 8 characters of "version ". The copy ends at a space or newline and leaves room
       for the closing NUL. */
    v += 8;
    size_t n = 0;
    while (v[n] && v[n] != '\n' && v[n] != ' ' && n + 1 < cap) n++;
    memcpy(out, v, n);
    out[n] = 0;
    return n > 0;
}

/* The build program this build was configured with, from the paths file
 * beside the setup host. */
static int configured_make_program(char* out, size_t cap) {
    char dir[1024], file[1400];
    if (!resolve_host_exe_dir(dir, sizeof dir) || !join_path(file, sizeof file, dir, "brevian_build_paths.txt")) return 0;
    FILE* f = fopen(file, "r");
    if (!f) return 0;
    char line[1400];
    int ok = 0;
    /* Stops at the first MAKE_PROGRAM= line whose value is not empty and fits in out. The 13 is
       the length of that key with its equals sign. */
    while (!ok && fgets(line, sizeof line, f)) {
        trim_right(line);
        if (strncmp(line, "MAKE_PROGRAM=", 13) == 0 && line[13]) ok = copy_text(out, cap, line + 13);
    }
    fclose(f);
    return ok;
}

/* Compiles and links a real program, because a compiler can be on PATH and still fail, for example
   without a linker. The process id in the names keeps two hosts running at once from overwriting
   each other's files. */
static int probe_compile(const char* cc) {
    const char* tmp = env_text("TMPDIR");
    if (!tmp) tmp = "/tmp";
    char src[1100], exe[1100];
    snprintf(src, sizeof src, "%s/brevian-tc-probe-%ld.c", tmp, (long)getpid());
    snprintf(exe, sizeof exe, "%s/brevian-tc-probe-%ld", tmp, (long)getpid());
    int code = -1;
    if (psx_atomic_write_file(src, "int main(void){return 0;}\n", 26)) {
        const char* argv[] = {cc, src, "-o", exe, NULL};
        PsxSpawnOptions o = {0};
        o.cwd = tmp;
        if (!psx_process_run(argv, &o, NULL, 0, NULL, &code)) code = -1;
    }
    /* Removed on every path. After a failed step one of them may not exist, and unlink then fails
       without effect. */
    unlink(src);
    unlink(exe);
    return code == 0;
}

/* Collects all the missing tools before it reports, so the user gets one install command and not
   one failure after another. On success g->cmake holds the program found; on failure the message
   is in both tc_repair_note and err. */
int codegen_check_build_tools(char* err, size_t err_cap) {
    CodegenHostState* g = codegen_host_state();
    char missing[160] = "", packages[160] = "";
/* Appends to both lists, with a separator only from the second entry on. The do and while (0) make
   it a single statement, which the if and else below without braces depend on. */
#define MISSING(tool, pkg)                                                                      \
    do {                                                                                        \
        snprintf(missing + strlen(missing), sizeof missing - strlen(missing), "%s%s",           \
                 missing[0] ? ", " : "", tool);                                                 \
        snprintf(packages + strlen(packages), sizeof packages - strlen(packages), "%s%s",       \
                 packages[0] ? " " : "", pkg);                                                  \
    } while (0)
    /* Must come before the searches below, because it can change the PATH they use. */
    activate_toolchain_path();
    g->cmake[0] = 0;
    const char* cm = env_text("CMAKE");
    char ver[64];
    if (!(cm && executable_file(cm) && copy_text(g->cmake, sizeof g->cmake, cm)) &&
        !find_program("cmake", g->cmake, sizeof g->cmake))
        g->cmake[0] = 0;
    /* The order matters: ver is filled only when cmake_version succeeds, and the comparison is
       reached only then. A cmake that is too old is listed as missing, like one that is absent. */
    if (!g->cmake[0] || !cmake_version(g->cmake, ver, sizeof ver) || version_cmp(ver, kProductCmakeMin) < 0)
        MISSING("cmake", "cmake");
    char cc[1100] = "", cxx[1100] = "";
    const char* ecc = env_text("CC");
    const char* ecxx = env_text("CXX");
    /* CC comes first, then gcc, then cc. A CC that cannot be found is no error as long as one of
       the others exists. */
    if (!(ecc && find_program(ecc, cc, sizeof cc)) && !find_program("gcc", cc, sizeof cc) &&
        !find_program("cc", cc, sizeof cc))
        MISSING("gcc", "gcc");
    if (!(ecxx && find_program(ecxx, cxx, sizeof cxx)) && !find_program("g++", cxx, sizeof cxx) &&
        !find_program("c++", cxx, sizeof cxx))
        MISSING("g++", "g++");
    char make[1100], found[1100];
    /* An existing build folder is tied to the build program it was configured with, so that one is
       asked for first. When it has moved, a program of the same name on PATH will do. Without a
       recorded program either ninja or make is enough. */
    if (configured_make_program(make, sizeof make)) {
        const char* base = strrchr(make, '/');
        base = base ? base + 1 : make;
        if (!executable_file(make) && !find_program(base, found, sizeof found)) {
            if (strstr(base, "ninja"))
                MISSING("ninja", "ninja-build");
            else
                MISSING(base, "make");
        }
    } else if (!find_program("ninja", found, sizeof found) && !find_program("make", found, sizeof found)) {
        MISSING("make", "make");
    }
#undef MISSING
    /* With only make absent, for example, the note reads "Missing build tools: make" and the
       command installs make. The probe below is skipped, since it needs a compiler path in cc. */
    if (missing[0]) {
        snprintf(g->tc_repair_note, sizeof g->tc_repair_note,
                 "Missing build tools: %s. Install them with: sudo apt-get install %s", missing, packages);
        set_err(err, err_cap, "%s", g->tc_repair_note);
        return 0;
    }
    if (!probe_compile(cc)) {
        snprintf(g->tc_repair_note, sizeof g->tc_repair_note,
                 "The C compiler %.200s cannot build a test program. Reinstall it with: sudo apt-get install gcc", cc);
        set_err(err, err_cap, "%s", g->tc_repair_note);
        return 0;
    }
    return 1;
}

/* A yes or no answer for the launcher. The reason for a no stays in tc_repair_note, where
   host_toolchain_repair_note finds it. */
int host_toolchain_is_ready(void) {
    CodegenHostState* g = codegen_host_state();
    if (!g->project_root[0]) return 0;
    g->tc_repair_note[0] = 0;
    return codegen_check_build_tools(NULL, 0);
}

/* Null stands for no note. The text belongs to the host state and changes with the next check, so
   a caller that wants to keep it must copy it. */
const char* host_toolchain_repair_note(void) {
    const char* n = codegen_host_state()->tc_repair_note;
    return n[0] ? n : NULL;
}

static void refuse_zip(char* err, size_t cap) {
    set_err(err, cap, "Toolchain packs are not used on Linux. Install the build tools with: sudo apt-get install %s",
            kAllPackages);
}

/* Despite the download flag this only checks: nothing is fetched, and a given pack is refused
   before any tool is looked at. The old note is cleared first, so a successful check leaves none
   behind. */
int host_ensure_toolchain_with_progress(int download, const char* zip_path, char* err_msg, size_t err_cap,
                                        RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx) {
    (void)download;
    CodegenHostState* g = codegen_host_state();
    if (!g->project_root[0]) {
        set_err(err_msg, err_cap, "Project root is not available.");
        return 0;
    }
    if (zip_path && zip_path[0]) {
        refuse_zip(err_msg, err_cap);
        return 0;
    }
    report(on_progress, progress_ctx, 0.02f, "Checking build tools…");
    g->tc_repair_note[0] = 0;
    return codegen_check_build_tools(err_msg, err_cap);
}

/* The answer is always 0, as there is no remote version to compare with. The call is useful for
   the local cmake version, and local_ver stays empty when no cmake is found or its version cannot
   be read. */
int host_toolchain_update_available(char* local_ver, size_t local_cap, char* remote_ver, size_t remote_cap) {
    CodegenHostState* g = codegen_host_state();
    if (local_ver && local_cap) local_ver[0] = 0;
    if (remote_ver && remote_cap) remote_ver[0] = 0;
    if (local_ver && local_cap) {
        char cm[512];
        const char* e = env_text("CMAKE");
        if ((e && executable_file(e) && copy_text(cm, sizeof cm, e)) || find_program("cmake", cm, sizeof cm)) {
            copy_text(g->cmake, sizeof g->cmake, cm);
            cmake_version(cm, local_ver, local_cap);
        }
    }
    return 0;
}

int host_install_toolchain_from_zip(const char* zip_path, RecompLauncherCPrepareProgressFn on_progress,
                                    void* progress_ctx, char* err_msg, size_t err_cap) {
    (void)zip_path;
    (void)on_progress;
    (void)progress_ctx;
    refuse_zip(err_msg, err_cap);
    return 0;
}
