/* Filling the launcher's setup members, and the two facts the host reads
 * from the title profile with line scanners of its own. */
#include <stdio.h>
#include <string.h>

#include "brevian/codegen_host/codegen_host.h"
#include "codegen_internal.h"

/* Fills the launcher's setup members from the host's configuration and the title profile. The two
   scanners read quoted strings from the profile's [game] table, and the apply function combines
   them with the paths it discovers. It works in a fixed order: reset the shared host state, find
   the project root, the CLI and the profile, then install the callbacks. A missing piece ends it
   early with ready still 0, which makes the generate and rebuild callbacks refuse to run. Those
   callbacks later read their paths from the same shared state, not from the launcher's structure. */
static const char* skip_blanks(const char* s) {
    while (*s == ' ' || *s == '\t') s++;
    return s;
}

/* Returns how many strings were stored, 0 when the file cannot be opened. The array may lie on one
   line or spread over several: discs = ["a.cue", "b.cue"] gives 2 either way. Backslashes are
   copied as they stand, since no escapes are decoded. */
int read_profile_discs(const char* toml_path, char out[8][1024]) {
    FILE* f = toml_path ? fopen(toml_path, "r") : NULL;
    if (!f) return 0;
    char line[1600];
    int in_game = 0, in_array = 0, n = 0;
    while (fgets(line, sizeof line, f)) {
        const char* s = skip_blanks(line);
        /* Key and table tests apply only outside the array, so a continuation line inside it is
           scanned for strings alone. */
        if (!in_array) {
            if (!*s || *s == '\n' || *s == '\r' || *s == '#') continue;
            if (*s == '[') {
                in_game = strncmp(s, "[game]", 6) == 0;
                continue;
            }
            if (!in_game || strncmp(s, "discs", 5) != 0) continue;
            const char* e = skip_blanks(s + 5);
            /* The test above matches a mere prefix; this one rejects longer keys such as
               discs_old, where the next character is not an equals sign. */
            if (*e != '=') continue;
            /* Scanning goes on behind the equals sign of the same line, so a one-line array needs
               no path of its own. The opening bracket is passed over like any other character that
               is not a quote. */
            s = e + 1;
            in_array = 1;
        }
        for (; *s; s++) {
            /* Only a # between strings starts a comment; one inside quotes is never tested,
               because s jumps from quote to quote. */
            if (*s == '#') break;
            if (*s == ']') {
                fclose(f);
                return n;
            }
            if (*s != '"') continue;
            const char* end = strchr(s + 1, '"');
            if (!end) break; /* not closed on its line: dropped */
            const size_t len = (size_t)(end - s - 1);
            /* A ninth entry or one of 1024 characters or more is passed over without ending the
               scan; the limit leaves room for the terminator. */
            if (n < 8 && len < 1024) {
                memcpy(out[n], s + 1, len);
                out[n][len] = 0;
                n++;
            }
            s = end;
        }
    }
    fclose(f);
    return n;
}

int read_profile_id(const char* toml_path, char* out, size_t cap) { return read_profile_string(toml_path, "id", out, cap); }

/* The first usable value in [game] wins. On a 0 return, out is left untouched, so callers cannot
   count on it being emptied. */
int read_profile_string(const char* toml_path, const char* key, char* out, size_t cap) {
    FILE* f = toml_path ? fopen(toml_path, "r") : NULL;
    if (!f) return 0;
    char line[1600];
    int in_game = 0, ok = 0;
    while (!ok && fgets(line, sizeof line, f)) {
        const char* s = skip_blanks(line);
        if (*s == '[') {
            in_game = strncmp(s, "[game]", 6) == 0;
            continue;
        }
        const size_t kl = strlen(key);
        if (!in_game || strncmp(s, key, kl) != 0) continue;
        const char* e = skip_blanks(s + kl);
        if (*e != '=') continue;
        e = skip_blanks(e + 1);
        if (*e != '"') continue;
        const char* end = strchr(e + 1, '"');
        /* An empty value, or one that would not fit with its terminator, is treated as absent, and
           a later line with the same key may still supply it. */
        if (!end || end == e + 1 || (size_t)(end - e - 1) >= cap) continue;
        memcpy(out, e + 1, (size_t)(end - e - 1));
        out[end - e - 1] = 0;
        ok = 1;
    }
    fclose(f);
    return ok;
}

static const char kDefaultNote[] =
    "Uses your disc with the local brevian SDK to regenerate generated/ in your project folder, then quits and "
    "rebuilds via a helper so the running program is not locked.";
static const char kDefaultNoteNoBuild[] =
    "Regenerates generated/ in your project folder with the local brevian SDK. Build dir could not be resolved — "
    "rebuild manually, then relaunch.";

void brevian_codegen_host_apply(struct RecompLauncherCGameInfo* gi, const BrevianCodegenHostConfig* cfg) {
    if (!gi || !cfg || !cfg->cmake_target || !cfg->exe_basename) return;
    CodegenHostState* g = codegen_host_state();
    /* Clears what an earlier call left, so that an early return below cannot leave old paths
       behind a ready flag. */
    g->ready = g->relaunch_is_helper = 0;
    g->project_root[0] = g->cli_path[0] = g->game_toml[0] = g->cmake[0] = g->build_dir[0] = 0;
    g->exe_path[0] = g->helper_path[0] = g->toolchain_bin[0] = 0;
    record_config(cfg);
    const int forced = env_on(cfg_or(cfg->force_setup_env, "BREVIAN_FORCE_SETUP"));
    gi->setup_wizard_supported = 1;
    gi->has_bios = 1;
    codegen_project_wire(gi, cfg);
    if (!discover_project_root(g->project_root, sizeof g->project_root)) {
        /* Without a project root, setup is demanded only when the environment forces it; otherwise
           the launcher goes on as usual. */
        if (forced) gi->needs_setup = gi->prepare_required_before_continue = 1;
        return;
    }
    if (!resolve_cli_path(g->project_root, g->cli_path, sizeof g->cli_path)) {
        if (brevian_codegen_host_sources_missing(cfg) || forced)
            gi->needs_setup = gi->prepare_required_before_continue = 1;
        return;
    }
    if (!join_path(g->game_toml, sizeof g->game_toml, g->project_root, cfg_or(cfg->game_toml_relpath, "game.toml")) ||
        !file_exists(g->game_toml)) {
        /* join_path has already filled the member when the existence test fails, so it is emptied
           to keep a path to an absent file from being used. */
        g->game_toml[0] = 0;
        return;
    }
    /* Root, CLI and profile are all known here. A build folder is not part of the condition, so
       sources can be generated even where no rebuild is possible. */
    g->ready = 1;
    activate_toolchain_path();
    gi->persist_setup = host_persist_setup;
    gi->persist_setup_ctx = NULL;

    char discs[8][1024];
    const int n = read_profile_discs(g->game_toml, discs);
    for (int i = 0; i < n; i++) {
        /* Relative entries are taken from the project root, not the working directory; if the
           joined path does not fit, the entry is used as written. */
        if (discs[i][0] != '/') {
            char j[1024];
            if (join_path(j, sizeof j, g->project_root, discs[i])) copy_text(g->disc_paths[i], sizeof g->disc_paths[i], j);
            else copy_text(g->disc_paths[i], sizeof g->disc_paths[i], discs[i]);
        } else {
            copy_text(g->disc_paths[i], sizeof g->disc_paths[i], discs[i]);
        }
    }
    /* A roster is offered from two discs up. Its paths point into the host state's disc_paths, so
       that storage must stay unchanged while the launcher uses the roster. */
    if (n >= 2) {
        g->num_discs = n;
        for (int i = 0; i < n; i++) {
            g->disc_roster[i].number = i + 1;
            g->disc_roster[i].label = NULL;
            g->disc_roster[i].path = g->disc_paths[i];
        }
        gi->discs = g->disc_roster;
        gi->num_discs = n;
        gi->persist_setup_discs = host_persist_setup_discs;
    } else {
        g->num_discs = 0;
    }

    gi->prepare_with_progress = host_prepare_generate;
    gi->prepare_use_selected_rom = 1;
    gi->prepare_section_title = "Generate BIOS + game C & rebuild";
    gi->prepare_busy_status = "Generating BIOS + game sources…";
    gi->prepare_success_status = "Sources ready — building…";
    /* With a resolved build folder the launcher chains generate, rebuild and relaunch; without
       one, only generation is offered and the texts tell the user to build by hand. */
    if (resolve_build_paths()) {
        gi->rebuild_with_progress = host_rebuild_game;
        gi->rebuild_after_prepare = 1;
        gi->relaunch_after_rebuild = 1;
        gi->rebuild_busy_status = "Scheduling rebuild…";
        gi->rebuild_success_status = "Exiting for the rebuild — a helper will finish the build…";
        gi->pgo_optimize_with_progress = host_pgo_optimize;
        gi->pgo_busy_status = "Scheduling FMV PGO optimize…";
        gi->pgo_success_status = "Exiting for PGO train + rebuild…";
        gi->setup_needs_toolchain = 1;
        gi->toolchain_is_ready = host_toolchain_is_ready;
        gi->ensure_toolchain_with_progress = host_ensure_toolchain_with_progress;
        gi->toolchain_update_available = host_toolchain_update_available;
        gi->toolchain_repair_note = host_toolchain_repair_note;
        gi->learned_seeds_new = codegen_host_learned_growth();
        gi->prepare_disc_label = "Generate & rebuild…";
        gi->prepare_disc_note = cfg->prepare_note_windows ? cfg->prepare_note_windows : kDefaultNote;
        codegen_project_wire_note(gi);
    } else {
        gi->prepare_success_status = "Sources generated. Rebuild manually, then relaunch.";
        gi->prepare_disc_label = "Generate sources…";
        gi->prepare_disc_note = cfg->prepare_note_no_cmake ? cfg->prepare_note_no_cmake : kDefaultNoteNoBuild;
    }
    gi->persist_setup = host_persist_setup;
    gi->persist_setup_ctx = NULL;
    /* Sources that are present prove the last generation worked, so its stamp is removed;
       otherwise a later loss of the sources could be taken for a generate loop. */
    if (!brevian_codegen_host_sources_missing(cfg) && !forced) {
        host_clear_generate_stamp();
        return;
    }
    gi->needs_setup = gi->prepare_required_before_continue = 1;
    /* A forced setup keeps the normal note. Otherwise the old-form note comes first, and the
       loop-breaker is asked only when there is none. */
    if (!forced) {
        const char* note = codegen_host_old_form_note();
        if (!note) note = host_loop_breaker_note();
        if (note) gi->prepare_disc_note = note;
    }
}
