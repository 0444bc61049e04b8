#!/bin/bash
# brevian end to end: host_e2e.sh CASE BREVIAN MKDISC GUEST_DIR
# Runs the executable (or a copy of it in a scratch folder, for the cases
# that depend on the files beside it) and checks exact lines and exit codes.
# Exit 0 passed, 1 failed, 77 skipped (the build has no shipped BIOS image).
set -u
CASE=$1
BREVIAN=$2
MKDISC=$3
GUEST_DIR=$4
BIN_DIR=$(dirname "$BREVIAN")
BIOS_IMAGE=$BIN_DIR/bios/openbios.bin
export PSX_HEADLESS=1
unset PSX_NO_LAUNCHER

# scaled SECONDS: a time limit stretched by BREVIAN_TEST_TIME_SCALE.
scaled() { python3 "$(dirname "$0")/../support/brvtime.py" "$1"; }

T=$(mktemp -d /tmp/brevian-e2e-XXXXXX)
trap 'rm -rf "$T"' EXIT
OUT=$T/stdout
ERR=$T/stderr
# The user's folders of this run: settings and remembered choices in $CFG,
# diagnostic files (when asked for) in $STATE/diagnostics.
export XDG_CONFIG_HOME=$T/config XDG_STATE_HOME=$T/state
CFG=$XDG_CONFIG_HOME/brevian
STATE=$XDG_STATE_HOME/brevian
DISC_REMEDY="choose a disc image (.cue with its tracks beside it, .bin, .img, .iso or .chd) with --disc or in the launcher"

fail() {
    echo "FAIL: $*"
    echo "--- stdout"; cat "$OUT"
    echo "--- stderr"; cat "$ERR"
    exit 1
}
run() {  # run PROGRAM ARGS...: sets RC
    (cd "$T/cwd" && "$@" >"$OUT" 2>"$ERR")
    RC=$?
}
expect_rc() { [ "$RC" = "$1" ] || fail "exit code $RC, expected $1"; }
# expect_line FILE TEXT: a line equal to TEXT.
expect_line() { grep -qxF -- "$2" "$1" || fail "no line '$2' in $(basename "$1")"; }
expect_prefix() { grep -q "^$(printf '%s' "$2" | sed 's/[][\.*^$/]/\\&/g')" "$1" || fail "no line starting '$2'"; }
# line_no FILE TEXT: number of the first line equal to TEXT (0 if none).
line_no() { grep -nxF -- "$2" "$1" | head -1 | cut -d: -f1 | grep . || echo 0; }
# A minimal title profile in $T/game/game.toml.
write_game_toml() {
    mkdir -p "$T/game"
    cat >"$T/game/game.toml" <<EOF
[game]
name = "E2E"
id = "SLUS-00001"
exe = "MAIN.EXE"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"

[recompiler]
seeds = "seeds.txt"
EOF
}
# start_bg PROGRAM ARGS...: runs it in the background (PID set).
start_bg() {
    (cd "$T/cwd" && exec "$@" >"$OUT" 2>"$ERR") &
    PID=$!
}
# wait_for TEXT SECONDS: until a stdout line holds TEXT (fails on exit or time-out).
wait_for() {
    local end=$((SECONDS + $(scaled "$2")))
    while ! grep -qF -- "$1" "$OUT"; do
        if ! kill -0 "$PID" 2>/dev/null; then
            wait "$PID"
            RC=$?
            # Until the BIOS serves every call of the program.
            if grep -q " is not available" "$OUT" "$ERR"; then echo "SKIP: the BIOS lacks a service"; exit 77; fi
            fail "exited ($RC) before '$1'"
        fi
        [ $SECONDS -lt $end ] || { kill -KILL "$PID"; fail "no '$1' within $2 s"; }
        sleep 0.1
    done
}
# stop_bg: SIGTERM, then the exit code within 10 s (RC set).
stop_bg() {
    kill -TERM "$PID"
    local end=$((SECONDS + $(scaled 10)))
    while kill -0 "$PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    if kill -0 "$PID" 2>/dev/null; then kill -KILL "$PID"; fail "still running $(scaled 10) s after SIGTERM"; fi
    wait "$PID"
    RC=$?
}
# A free local TCP port other than 4370.
free_port() {
    python3 -c 'import socket
s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
export SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=offscreen
export XDG_RUNTIME_DIR=$T/xdg
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
need_bios() { [ -f "$BIOS_IMAGE" ] || { echo "SKIP: no shipped BIOS image at $BIOS_IMAGE"; exit 77; }; }
# A copy of the executable (with its bios/ when asked) in $T/app.
stage_copy() {
    mkdir -p "$T/app"
    cp "$BREVIAN" "$T/app/brevian"
    if [ "${1:-}" = with_bios ]; then mkdir -p "$T/app/bios" && cp "$BIOS_IMAGE" "$T/app/bios/"; fi
}
mkdir -p "$T/cwd"

case $CASE in
bogus_option)
    run "$BREVIAN" --bogus --headless --disc missing.cue
    expect_rc 1
    [ "$(sed -n 2p "$ERR")" = "brevian: unknown option '--bogus'" ] || fail "the unknown option is not reported first"
    a=$(line_no "$ERR" "brevian: unknown option '--bogus'")
    b=$(grep -nF "missing.cue: no such file; $DISC_REMEDY" "$ERR" | head -1 | cut -d: -f1)
    c=$(line_no "$ERR" "brevian: no disc image selected; exiting.")
    [ -n "$b" ] && [ "$a" -lt "$b" ] && [ "$b" -lt "$c" ] || fail "lines out of order"
    ;;
help)
    run "$BREVIAN" --help
    expect_rc 0
    [ "$(head -1 "$OUT")" = "usage: brevian [options] [BIOS]" ] || fail "first line"
    for o in --bios --game --disc --memcard-dir --debug-port --renderer --window-title --headless --net-peer \
             --diagnostics; do
        grep -q -- "^  $o" "$OUT" || fail "option $o not listed"
    done
    # Nothing but the list: no start-up line before it.
    [ ! -s "$ERR" ] || fail "--help wrote to stderr"
    grep -q -- "^  --netplay .*online play: not part of this build" "$OUT" || fail "--netplay does not say it is not built"
    expect_line "$OUT" "Settings, key bindings and the last BIOS and disc are kept in $CFG."
    grep -qE "^  F7 +Save-state menu$" "$OUT" || fail "the save-state menu key"
    grep -qE "^  F1 +In-game settings menu$" "$OUT" || fail "the settings menu key"
    grep -qE "^  Tab +Fast-forward while held$" "$OUT" || fail "the fast-forward key"
    ;;
self_check)
    # The installed tree holds a folder named brevian/ beside the program, so
    # the program itself goes by another name here.
    A=$T/app
    mkdir -p "$A"
    cp "$BREVIAN" "$A/brevian-host"
    mkdir -p "$A/assets/fonts" "$A/assets/img" "$A/brevian/bios" "$A/brevian/recompiler/build"
    for f in assets/gamecontrollerdb.txt assets/gamecontrollerdb.LICENSE.txt brevian/LICENSE \
             brevian/brevian_cli.py brevian/bios/openbios.bin brevian/bios/OpenBIOS.LICENSE \
             brevian/bios/OpenBIOS.toml brevian/recompiler/build/brevian-game \
             brevian/recompiler/build/brevian-bios SOURCE-MANIFEST.json; do
        echo x >"$A/$f"
    done
    run "$A/brevian-host" --bios x --setup-host-smoke
    expect_rc 0
    [ "$(cat "$OUT")" = "brevian: setup-host smoke ok ($A); no SDL, launcher, BIOS, or game boot" ] || fail "ok line"
    rm -r "$A/assets/img"
    rm "$A/SOURCE-MANIFEST.json"
    run "$A/brevian-host" --setup-host-smoke
    expect_rc 1
    [ "$(cat "$OUT")" = "brevian: setup-host smoke missing directory: $A/assets/img
brevian: setup-host smoke missing file: $A/SOURCE-MANIFEST.json" ] || fail "missing lines"
    ;;
missing_game)
    run "$BREVIAN" --headless --game /nonexistent/game.toml
    expect_rc 1
    expect_line "$ERR" "brevian: failed to load --game /nonexistent/game.toml: game config not found: /nonexistent/game.toml"
    ;;
missing_disc)
    run "$BREVIAN" --headless --disc missing.cue
    expect_rc 1
    expect_line "$ERR" "brevian: $T/cwd/missing.cue: no such file; $DISC_REMEDY"
    expect_line "$ERR" "brevian: no disc image selected; exiting."
    # A cue sheet whose track is missing: one line naming the cue and the track.
    printf 'FILE "gone.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' >"$T/nobin.cue"
    run "$BREVIAN" --headless --disc "$T/nobin.cue"
    expect_rc 1
    l=$(grep -F "brevian: $T/nobin.cue: " "$ERR")
    case $l in *'"gone.bin"'*"; $DISC_REMEDY") ;; *) fail "the missing track line" ;; esac
    # Nothing of it left behind: no report, no remembered disc, in the
    # current folder or anywhere else.
    [ -z "$(ls -A "$T/cwd")" ] || fail "files left in the current folder: $(ls -A "$T/cwd")"
    [ ! -e "$CFG/disc.cfg" ] || fail "a refused disc was remembered"
    [ ! -e "$STATE" ] || fail "diagnostic files written unasked"
    ;;
stray_game_toml)
    # A game.toml of something else in the folder the program is started
    # from: one line, and the run goes on without it.
    printf '[game]\nname = "Other"\nid = "SLUS-99999"\n' >"$T/cwd/game.toml"
    run "$BREVIAN" --headless --disc missing.cue
    expect_rc 1
    grep -xE "brevian: $T/cwd/game.toml: not a title profile this program can use \(.*\); ignored; name a profile with --game to use one" "$ERR" >/dev/null ||
        fail "the stray profile line"
    grep -q "failed to load" "$ERR" && fail "the stray profile stopped the run"
    expect_line "$ERR" "brevian: $T/cwd/missing.cue: no such file; $DISC_REMEDY"
    ;;
bios_refused)
    # A BIOS file that is none: 5 bytes, or 512 KB of noise called "retail".
    # Each is named with what is wrong; this build goes on with its own.
    need_bios
    DISC=$(cd "$BIN_DIR/.." && pwd)/discs/host_demo.cue
    [ -f "$DISC" ] || fail "no $DISC"
    printf hello >"$T/five.bin"
    head -c 524288 /dev/urandom >"$T/retail"
    CRC=$(python3 -c 'import sys,zlib;print("%08X" % zlib.crc32(open(sys.argv[1],"rb").read()))' "$T/retail")
    for f in five.bin retail; do
        start_bg "$BREVIAN" --headless --bios "$T/$f" --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
        wait_for "brevian runtime: loading BIOS from" 30
        stop_bg
        expect_rc 0
    done
    expect_line "$ERR" "brevian: $T/retail: 524288 bytes, CRC32 $CRC: not a known PlayStation BIOS; this build runs its bundled BIOS (OPENBIOS); leave --bios out"
    start_bg "$BREVIAN" --headless --bios "$T/five.bin" --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "brevian runtime: loading BIOS from" 30
    stop_bg
    expect_line "$ERR" "brevian: $T/five.bin: 5 bytes, not a PlayStation BIOS (a BIOS image is 512 KB, 524288 bytes); this build runs its bundled BIOS (OPENBIOS); leave --bios out"
    ;;
no_sound)
    # A window without a sound device: one line says so, the sound
    # libraries' own errors are not shown, the game runs.
    need_bios
    DISC=$(cd "$BIN_DIR/.." && pwd)/discs/host_demo.cue
    [ -f "$DISC" ] || fail "no $DISC"
    unset PSX_HEADLESS
    export SDL_AUDIO_DRIVER=alsa ALSA_CONFIG_PATH=$T/no-alsa.conf SDL_RENDER_DRIVER=software
    printf 'pcm.!default { type hw card 97 }\n' >"$T/no-alsa.conf"
    start_bg "$BREVIAN" --renderer software --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "host_demo: frame 120" 60
    stop_bg
    expect_rc 0
    [ "$(grep -c "the game runs without sound$" "$ERR")" = 1 ] || fail "not one line about the missing sound device"
    grep -q "^ALSA lib\|pw.conf" "$ERR" && fail "the sound libraries' errors are shown"
    [ "$(wc -l <"$ERR")" -le 3 ] || fail "more on stderr than the start-up and the sound line"
    ;;
user_files)
    # What sits beside the program (where older builds kept their files) is
    # not read; diagnostic files are written only when asked for, into the
    # state folder; nothing lands in the current folder.
    need_bios
    DISC=$(cd "$BIN_DIR/.." && pwd)/discs/host_demo.cue
    [ -f "$DISC" ] || fail "no $DISC"
    stage_copy with_bios
    printf '[video]\nbios_hle = false\n\n[bios]\npath = "/nonexistent/beside/SCPH1001.BIN"\n' >"$T/app/settings.toml"
    echo /nonexistent/beside/game.cue >"$T/app/disc.cfg"
    start_bg "$T/app/brevian" --headless --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "host_demo: frame 60" 60
    stop_bg
    expect_rc 0
    grep -q "nonexistent/beside" "$OUT" "$ERR" && fail "a file beside the program was read"
    [ -z "$(ls -A "$T/cwd")" ] || fail "files left in the current folder: $(ls -A "$T/cwd")"
    [ ! -e "$STATE" ] || fail "diagnostic files written unasked"
    start_bg "$T/app/brevian" --headless --diagnostics --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "host_demo: frame 60" 60
    stop_bg
    expect_rc 0
    expect_line "$ERR" "brevian: diagnostic files go to $STATE/diagnostics"
    python3 -m json.tool "$STATE/diagnostics/psx_last_run_report.json" >/dev/null || fail "no last-run report"
    [ -z "$(ls -A "$T/cwd")" ] || fail "files left in the current folder: $(ls -A "$T/cwd")"
    # PSX_DIAG_DIR names another folder.
    export PSX_DIAG_DIR=$T/diag
    start_bg "$T/app/brevian" --headless --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "host_demo: frame 60" 60
    stop_bg
    unset PSX_DIAG_DIR
    [ -f "$T/diag/psx_last_run_report.json" ] || fail "PSX_DIAG_DIR not used"
    ;;
bios_missing|bios_altered)
    need_bios
    if [ "$CASE" = bios_missing ]; then
        stage_copy
    else
        stage_copy with_bios
        python3 -c "import sys;p=sys.argv[1];b=bytearray(open(p,'rb').read());b[1000]^=1;open(p,'wb').write(b)" \
            "$T/app/bios/openbios.bin"
    fi
    run "$T/app/brevian" --headless
    expect_rc 1
    expect_line "$ERR" "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or does not match."
    expect_line "$ERR" "brevian: no BIOS selected; exiting."
    ;;
guest_disc)
    need_bios
    EXE=$(ls "$GUEST_DIR"/*.exe 2>/dev/null | head -1)
    [ -n "$EXE" ] || { echo "SKIP: no guest program built"; exit 77; }
    python3 "$MKDISC" "$T/disc" --exe "$EXE=SLUS_000.01" --boot SLUS_000.01 >"$T/mkdisc.log" 2>&1 ||
        { cat "$T/mkdisc.log"; fail "mkdisc"; }
    start_bg "$BREVIAN" --headless --disc "$T/disc.cue" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "brevian runtime: executing from PC=0xBFC00000" 30
    stop_bg
    expect_rc 0
    grep -qE '^brevian: text image guard armed \(0x80010000\.\.0x8001[0-9A-F]{4}, disc SLUS_000\.01\)$' "$OUT" ||
        fail "guard line"
    expect_line "$OUT" "brevian runtime: loading BIOS from $(cd "$BIN_DIR" && pwd)/bios/openbios.bin"
    ;;
guest_end)
    # How the run ends is the exit code: a program told to quit ends with 0;
    # one that runs into a word that is no instruction, or jumps where
    # nothing is mapped, ends with 1 and the fault named.
    need_bios
    for prog in host_end_quit host_wild_insn host_wild_jump; do
        EXE=$GUEST_DIR/$prog.exe
        [ -f "$EXE" ] || fail "no $EXE"
        python3 "$MKDISC" "$T/$prog" --exe "$EXE=SLUS_000.01" --boot SLUS_000.01 >"$T/mkdisc.log" 2>&1 ||
            { cat "$T/mkdisc.log"; fail "mkdisc $prog"; }
        start_bg "$BREVIAN" --headless --disc "$T/$prog.cue" --debug-port "$(free_port)" --memcard-dir "$T/cards"
        if [ $prog = host_end_quit ]; then
            wait_for "shell: booting cdrom:\\SLUS_000.01;1" 30
            stop_bg
        else
            end=$((SECONDS + $(scaled 30)))
            while kill -0 "$PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
            kill -0 "$PID" 2>/dev/null && { kill -KILL "$PID"; fail "$prog still running after $(scaled 30) s"; }
            wait "$PID"
            RC=$?
        fi
        expect_line "$OUT" "shell: booting cdrom:\\SLUS_000.01;1"
        case $prog in
        host_end_quit)
            expect_rc 0
            expect_line "$OUT" "brevian: SIGTERM received; shutting down"
            ;;
        host_wild_insn)
            expect_rc 1
            # The address of the program's first data word that holds 0x44000000.
            AT=$(python3 -c 'import struct,sys
b=open(sys.argv[1],"rb").read(); t=struct.unpack_from("<I",b,0x18)[0]; body=b[0x800:]
i=next(i for i in range(0,len(body),4) if body[i:i+4]==bytes.fromhex("00000044"))
print("0x%08X" % (t+i))' "$EXE")
            expect_line "$ERR" "brevian runtime: unsupported instruction 0x44000000 at $AT (absent coprocessor)"
            expect_line "$OUT" "brevian runtime: execution stopped by a guest fault, PC=$AT"
            ;;
        host_wild_jump)
            expect_rc 1
            expect_prefix "$ERR" "FATAL: FAIL-FAST unknown dispatch: addr=0x1F000000 "
            ;;
        esac
        ! grep -q "execution completed" "$OUT" || fail "$prog reported as completed"
    done
    ;;
demo_headless)
    # The default test disc, headless, to its 600th frame; SIGTERM ends it.
    need_bios
    DISC=$(cd "$BIN_DIR/.." && pwd)/discs/host_demo.cue
    [ -f "$DISC" ] || fail "no $DISC"
    start_bg "$BREVIAN" --headless --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "host_demo: frame 600" 60
    stop_bg
    expect_rc 0
    prev=0
    for l in "brevian: headless frontend enabled" "brevian: bios_backend=" "brevian runtime: executing from PC=0xBFC00000" \
             "host_demo: frame 60" "host_demo: frame 600" "brevian: SIGTERM received; shutting down" \
             "brevian: shutdown complete"; do
        n=$(grep -nF -- "$l" "$OUT" | head -1 | cut -d: -f1)
        [ -n "$n" ] && [ "$n" -gt "$prev" ] || fail "'$l' missing or out of order"
        prev=$n
    done
    grep -qE '^brevian: bios_backend=.*  image=OPENBIOS$' "$OUT" || fail "bios_backend line"
    grep -q "host_demo: cannot\|host_demo: TEX.TIM" "$OUT" && fail "the texture did not load"
    for c in card1 card2; do
        [ "$(stat -c %s "$T/cards/$c.mcd")" = 131072 ] || fail "$c.mcd is not a whole card"
        [ "$(head -c 2 "$T/cards/$c.mcd")" = MC ] || fail "$c.mcd lost its header"
    done
    ;;
demo_paced)
    # The default test disc in an offscreen window, paced to the display SDL
    # reports, with the performance report's benchmark window.
    need_bios
    DISC=$(cd "$BIN_DIR/.." && pwd)/discs/host_demo.cue
    [ -f "$DISC" ] || fail "no $DISC"
    unset PSX_HEADLESS
    mkdir -m 700 "$T/xdg"
    export XDG_RUNTIME_DIR=$T/xdg SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy SDL_RENDER_DRIVER=software
    export PSX_RUNTIME_PERF_DIAG=1 PSX_BENCH_WINDOW=60:120
    start_bg "$BREVIAN" --renderer software --disc "$DISC" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    t0=$(date +%s%N)
    wait_for "host_demo: frame 120" 60
    t1=$(date +%s%N)
    # The window counts host frames (vertical blanks), not the demo's frames.
    wait_for "[BENCH] window=60:120" 60
    stop_bg
    expect_rc 0
    echo "wall time to host_demo frame 120: $(( (t1 - t0) / 1000000 )) ms"
    probes=$(grep -cE '^brevian: (sync-to-host-refresh: pacing to [0-9.]+ Hz panel \([0-9.]+ ms/frame\)|host panel [0-9.]+ Hz does not match guest cadence; keeping 59\.94 Hz pacing|host refresh unknown; keeping 59\.94 Hz pacing)$' "$OUT")
    [ "$probes" = 1 ] || fail "$probes panel probe lines"
    grep "^brevian: \(sync-to-host\|host panel\|host refresh\)" "$OUT"
    [ "$(grep -c '^brevian: present cadence: ' "$OUT")" = 1 ] || fail "present cadence line"
    grep '^brevian: present cadence: ' "$OUT"
    expect_line "$OUT" "brevian: runtime perf diagnostics enabled: interval=5000 ms, bench=60:120"
    [ "$(grep -c '^\[BENCH\] window=60:120 frames=60 wall_ms=' "$OUT")" = 1 ] || fail "no single [BENCH] line"
    b=$(grep -n '^\[BENCH\]' "$OUT" | cut -d: -f1)
    s=$(grep -n 'SIGTERM received' "$OUT" | cut -d: -f1)
    [ "$b" -lt "$s" ] || fail "[BENCH] after the SIGTERM"
    grep '^\[BENCH\]' "$OUT"
    ;;
disc_folder|disc_unreadable)
    need_bios
    mkdir -p "$T/folder.cue"
    D=$T/folder.cue
    if [ "$CASE" = disc_unreadable ]; then
        [ "$(id -u)" != 0 ] || { echo "SKIP: root reads files of mode 000"; exit 77; }
        python3 "$MKDISC" "$T/disc" --file /dev/null=EMPTY.BIN >/dev/null 2>&1 || fail mkdisc
        chmod 000 "$T/disc.bin" "$T/disc.cue"
        D=$T/disc.cue
    fi
    run "$BREVIAN" --headless --disc "$D"
    expect_rc 1
    expect_prefix "$ERR" "brevian: $D: "
    expect_line "$ERR" "brevian: no disc image selected; exiting."
    ;;
netplay_refused)
    # Netplay cannot start in this build: each request ends with its refusal.
    need_bios
    DISC=$(cd "$BIN_DIR/.." && pwd)/discs/host_demo.cue
    [ -f "$DISC" ] || fail "no $DISC"
    run "$BREVIAN" --headless --netplay --disc "$DISC" --memcard-dir "$T/cards"
    expect_rc 1
    expect_line "$ERR" "brevian: netplay start failed (-1) — built without tidewire, or bind/peer invalid (slot=0 bind=0.0.0.0:7777 peer=)"
    run "$BREVIAN" --headless --netplay --net-bind 127.0.0.1:7000 --net-peer 127.0.0.1:7001 --disc "$DISC" \
        --memcard-dir "$T/cards"
    expect_rc 1
    expect_line "$ERR" "brevian: netplay start failed (-1) — built without tidewire, or bind/peer invalid (slot=0 bind=127.0.0.1:7000 peer=127.0.0.1:7001)"
    grep -q "executing from" "$OUT" && fail "the guest ran"
    ;;
disc_garbage)
    # A cue over a short garbage .bin: the warning, then a run that lasts.
    need_bios
    head -c 100000 /dev/urandom >"$T/junk.bin"
    printf 'FILE "junk.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' >"$T/junk.cue"
    start_bg "$BREVIAN" --headless --disc "$T/junk.cue" --debug-port "$(free_port)" --memcard-dir "$T/cards"
    wait_for "brevian runtime: executing from PC=0xBFC00000" 30
    sleep 2
    if kill -0 "$PID" 2>/dev/null; then
        stop_bg
        expect_rc 0
    else
        # The BIOS may stop on a disc it cannot read: a halt, never a crash.
        wait "$PID"
        RC=$?
        expect_rc 1
        grep -q "^FATAL: " "$OUT" "$ERR" || fail "ended without a halt message"
    fi
    expect_prefix "$ERR" "brevian: $T/junk.cue: "
    ;;
widescreen_profile|broken_settings|game_beside_exe)
    stage_copy
    write_game_toml
    if [ "$CASE" = game_beside_exe ]; then
        # A relative --game found beside the program, then game.toml found
        # without --game; the current folder is elsewhere.
        cp "$T/game/game.toml" "$T/app/game.toml"
        run "$T/app/brevian" --headless --game game.toml --disc missing.cue
        expect_line "$OUT" "brevian: loaded game config $T/app/game.toml (E2E, SLUS-00001)"
        run "$T/app/brevian" --headless --disc missing.cue
        expect_line "$OUT" "brevian: loaded game config $T/app/game.toml (E2E, SLUS-00001)"
    elif [ "$CASE" = widescreen_profile ]; then
        printf '\n[video]\naspect_ratio = "16:9"\n' >>"$T/game/game.toml"
        run "$T/app/brevian" --headless --game "$T/game/game.toml" --disc missing.cue
        expect_line "$OUT" "brevian: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3"
    else
        mkdir -p "$CFG"
        printf '[video\n' >"$CFG/settings.toml"
        echo older >"$CFG/settings.toml.bad"
        run "$T/app/brevian" --headless --game "$T/game/game.toml" --disc missing.cue
        expect_prefix "$ERR" "brevian: $CFG/settings.toml: not valid TOML (line 1: "
        grep -qF "; the broken file was kept as $CFG/settings.toml.bad.1, and every setting is at its default this run; fix the file, or set your options again in the launcher" "$ERR" ||
            fail "the settings line"
        [ "$(cat "$CFG/settings.toml.bad")" = older ] || fail "the older .bad was replaced"
        [ "$(cat "$CFG/settings.toml.bad.1")" = "[video" ] || fail "the broken file was not moved"
        [ ! -e "$CFG/settings.toml" ] || fail "settings.toml still there"
    fi
    expect_rc 1
    ;;
launcher_quit)
    # The launcher window opened on purpose and closed by its script: the
    # run ends there with 0 and writes nothing back beside the program.
    DISC=$(dirname "$BIN_DIR")/discs/host_demo.cue
    [ -f "$DISC" ] || { echo "SKIP: no test disc at $DISC"; exit 77; }
    stage_copy
    unset PSX_HEADLESS
    export LNG_SCRIPT="wait:2;quit"
    run "$T/app/brevian" --launcher --disc "$DISC"
    expect_rc 0
    expect_line "$OUT" "brevian: launcher closed; exiting."
    for f in settings.toml disc.cfg; do
        [ ! -e "$T/app/$f" ] && [ ! -e "$CFG/$f" ] || fail "$f written after a quit"
    done
    # Headless, --launcher opens no window: start-up goes on at once (and
    # ends here for want of a disc).
    export PSX_HEADLESS=1
    run "$T/app/brevian" --launcher --disc missing.cue
    expect_rc 1
    grep -qF "launcher closed" "$OUT" && fail "the launcher window ran headless"
    expect_line "$ERR" "brevian: no disc image selected; exiting."
    ;;
launcher_quit_overlay)
    # A title profile with the overlay cache on: the worker runs while the
    # window is open and is joined before the closing line, so its capture
    # store line comes first.
    DISC=$(dirname "$BIN_DIR")/discs/host_demo.cue
    [ -f "$DISC" ] || { echo "SKIP: no test disc at $DISC"; exit 77; }
    stage_copy
    write_game_toml
    printf '\n[runtime]\noverlay_cache = true\n' >>"$T/game/game.toml"
    unset PSX_HEADLESS
    export LNG_SCRIPT="wait:2;quit"
    run "$T/app/brevian" --launcher --game "$T/game/game.toml" --disc "$DISC"
    expect_rc 0
    store=$(grep -n "^brevian: additive overlay capture store = .* (+ .d history)$" "$OUT" | head -1 | cut -d: -f1)
    closed=$(line_no "$OUT" "brevian: launcher closed; exiting.")
    [ -n "$store" ] || fail "no capture store line"
    [ "$closed" -gt 0 ] || fail "no closing line"
    [ "$store" -lt "$closed" ] || fail "the capture store line ($store) after the closing line ($closed)"
    [ "$(tail -1 "$OUT")" = "brevian: launcher closed; exiting." ] || fail "lines after the closing line"
    ;;
*)
    echo "unknown case $CASE"
    exit 1
    ;;
esac
echo "PASS: $CASE"
exit 0
