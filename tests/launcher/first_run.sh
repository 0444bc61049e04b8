#!/bin/bash
# The first run through the setup wizard, driven by first_run.lngscript under
# SDL's offscreen video driver:
#   first_run.sh testhost PSXTOOL MKDISC GUEST_EXE
#     psxtool launcher --setup from a copy in a scratch folder, on a disc made
#     there with the guest program as SLUS_000.01;
#   first_run.sh host BIN_DIR PSXTOOL DISC
#     brevian --launcher from a copy of BIN_DIR without settings or sidecar
#     files, on DISC, on to the game's 60th frame.
# Either way RECOMP_DISC_HINT names the disc, so the built-in browser opens
# on it. Exit 0 passed, 1 failed, 77 skipped.
set -u
MODE=$1
HERE=$(cd "$(dirname "$0")" && pwd)
scaled() { python3 "$HERE/../support/brvtime.py" "$1"; }

T=$(mktemp -d /tmp/brevian-first-run-XXXXXX)
trap 'rm -rf "$T"' EXIT
OUT=$T/stdout
ERR=$T/stderr
# A first run: an empty configuration folder. The host keeps settings.toml,
# bios.cfg and disc.cfg there.
export XDG_CONFIG_HOME=$T/config XDG_STATE_HOME=$T/state
CFG=$XDG_CONFIG_HOME/brevian
: >"$OUT"
: >"$ERR"
fail() {
    echo "FAIL: $*"
    echo "--- stdout"; tail -40 "$OUT"
    echo "--- stderr"; tail -40 "$ERR"
    exit 1
}
expect_line() { grep -qxF -- "$2" "$1" || fail "no line '$2' in $(basename "$1")"; }
# expect_file FILE TEXT: FILE holds TEXT and one line break after it.
expect_file() {
    [ -f "$1" ] || fail "no $(basename "$1")"
    [ "$(od -An -c "$1")" = "$(printf '%s\n' "$2" | od -An -c)" ] || fail "$(basename "$1") holds '$(cat "$1")'"
}
# shot FILE CHECK ...: checks of a 1,100 x 880 shot (check_png_points.py).
shot() {
    local f=$1
    shift
    [ -f "$T/app/$f" ] || fail "no shot $f"
    python3 "$HERE/check_png_points.py" "$T/app/$f" 1100 880 "$@" >"$T/check" || fail "$f: $(cat "$T/check")"
}

mkdir -p "$T/app" "$T/rt"
chmod 700 "$T/rt"
# Nothing of the caller's environment steers the run: no headless or
# launcher switch, no project root or forced setup for the Generate & rebuild
# host.
unset PSX_HEADLESS PSX_NO_LAUNCHER LNG_SMOKE_FRAMES LNG_NAV_ALWAYS LNG_FORCE_SCALE HWT_PROJECT_ROOT HWT_BUILD_DIR \
    HWT_FORCE_SETUP BREVIAN_PROJECT_ROOT BREVIAN_FORCE_SETUP RECOMP_APPIMAGE_PATH
export XDG_RUNTIME_DIR=$T/rt SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1080
LNG_SCRIPT=$(sed -e 's/^#.*//' -e 's/[[:space:]]#.*//' -e 's/[[:space:]]*$//' "$HERE/first_run.lngscript" | grep . | paste -sd';')
export LNG_SCRIPT

# The shots, the same in both modes (colours of the PlayStation palette x
# 255, within 4; the modal's dimming takes a colour 0.7 of the way to the
# background): the wizard open over the dimmed frame (a panel 18, 24, 38
# becomes 12, 16, 25) with PLAY disabled (30, 90, 200, dimmed 16, 35, 74)
# and the wizard's own body in the panel colour, nothing in the good colour
# (70, 227, 155) on the verdict row yet; the built-in browser
# widens the wizard from 640 to 720 (x = 200 is inside it); after the pick,
# "Disc verified" and its mark in the good colour on the verdict row, and
# PLAY enabled under the dimming (36, 108, 235 becomes
# 18, 40, 84).
check_shots() {
    shot wizard.png 40,610,12,16,25 1060,818,16,35,74 600,700,18,24,38 200,600,12,16,25 \
        240,555,860,590,70,227,155,0,0
    shot browser.png 200,600,18,24,38 40,610,12,16,25
    shot verified.png 1060,818,18,40,84 200,600,12,16,25 240,555,860,590,70,227,155,20,100000
}

case $MODE in
testhost)
    PSXTOOL=$2 MKDISC=$3 GUEST_EXE=$4
    mkdir -p "$T/disc"
    python3 "$MKDISC" "$T/disc/GAME" --exe "$GUEST_EXE=SLUS_000.01" >/dev/null || fail "mkdisc"
    DISC=$T/disc/GAME.cue
    cp "$PSXTOOL" "$T/app/psxtool"
    export RECOMP_DISC_HINT=$DISC
    (cd "$T/app" && ./psxtool launcher --setup >"$OUT" 2>"$ERR")
    [ $? = 0 ] || fail "psxtool exit code"
    expect_line "$OUT" "persist_setup rom=$DISC bios="
    expect_line "$OUT" "result=0"
    expect_line "$OUT" "out=$DISC"
    expect_line "$OUT" "renderer=0"
    # Where the host reads them, not beside the program or in the folder it
    # was started from (here the same).
    expect_file "$CFG/rom.cfg" "$DISC"
    expect_file "$CFG/disc.cfg" "$DISC"
    for f in rom.cfg disc.cfg bios.cfg; do
        [ ! -e "$T/app/$f" ] || fail "$f written beside the program"
    done
    check_shots
    ;;
host)
    BIN_DIR=$2 PSXTOOL=$3 DISC=$(realpath -m "$4")
    [ -f "$BIN_DIR/bios/openbios.bin" ] || { echo "SKIP: no shipped BIOS image"; exit 77; }
    [ -f "$DISC" ] || { echo "SKIP: no test disc at $DISC"; exit 77; }
    # A first run: none of the files a run leaves beside the program.
    cp -r "$BIN_DIR/." "$T/app/"
    (cd "$T/app" && rm -rf settings.toml settings.toml.bad* bios.cfg disc.cfg rom.cfg keybinds.ini input.ini \
        config.ini ./*.mcd mods)
    export RECOMP_DISC_HINT=$DISC
    PORT=$(python3 -c 'import socket
s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    (cd "$T/app" && exec ./brevian --launcher --debug-port "$PORT" >"$OUT" 2>"$ERR") &
    PID=$!
    end=$((SECONDS + $(scaled 120)))
    while ! grep -qxF "host_demo: frame 60" "$OUT"; do
        kill -0 "$PID" 2>/dev/null || { wait "$PID"; fail "exited ($?) before the game's frame 60"; }
        [ $SECONDS -lt $end ] || { kill -KILL "$PID"; fail "no frame 60 within $(scaled 120) s"; }
        sleep 0.1
    done
    kill -TERM "$PID"
    end=$((SECONDS + $(scaled 20)))
    while kill -0 "$PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    kill -0 "$PID" 2>/dev/null && { kill -KILL "$PID"; fail "still running after SIGTERM"; }
    wait "$PID"
    RC=$?
    [ $RC = 0 ] || fail "exit code $RC after SIGTERM"
    grep -qF "launcher closed" "$OUT" && fail "the launcher quit instead of playing"
    expect_file "$CFG/disc.cfg" "$DISC"
    [ "$(od -An -tx1 "$CFG/bios.cfg" 2>/dev/null)" = " 0a" ] || fail "bios.cfg is not one empty line"
    [ ! -e "$T/app/settings.toml" ] || fail "settings.toml written beside the program"
    "$PSXTOOL" settings "$CFG/settings.toml" >"$T/settings" || fail "psxtool settings"
    expect_line "$T/settings" "renderer=0"
    check_shots
    ;;
*)
    echo "unknown mode $MODE"
    exit 1
    ;;
esac
echo "PASS: first run ($MODE)"
exit 0
