#!/bin/bash
# The first run of a fresh user through the launcher alone, under a private
# Xvfb server (run_xvfb.sh) with a 1280 x 800 screen, an empty home folder and
# an empty configuration folder, from a copy of the program's folder:
#   guided_rebuild.sh BIN_DIR MKDISC GUEST_DIR DISC_DIR RUN_XVFB
# The driver presses the controls by their labels: the wizard's Browse Disc,
# the built-in browser's "Use selected file" on the test disc (host_demo as
# SLUS_000.01), "Generate & rebuild...", "Create project", then Generate &
# rebuild itself; the window stays open through the build (its progress is
# checked in a layout dump and a shot while it runs) until "Build complete"
# offers to run the product, which is pressed. The product must start and
# read the project's game.toml.
# Exit 0 passed, 1 failed, 77 skipped.
set -u
BIN_DIR=$1 MKDISC=$2 GUEST=$3 DISCS=$4 XVFB=$5
HERE=$(cd "$(dirname "$0")" && pwd)
scaled() { python3 "$HERE/../support/brvtime.py" "$1"; }
T=$(mktemp -d /tmp/brevian-guided-XXXXXX)
keep=0
trap '[ $keep = 0 ] && rm -rf "$T"' EXIT
fail() {
    keep=1
    echo "FAIL: $*"
    echo "--- output"; tail -40 "$T/out.txt"
    echo "(kept in $T)"
    exit 1
}
[ -f "$BIN_DIR/bios/openbios.bin" ] || { echo "SKIP: no shipped BIOS image"; exit 77; }
command -v cmake >/dev/null || { echo "SKIP: no cmake"; exit 77; }
mkdir -p "$T/app" "$T/home" "$T/config" "$T/disc"
cp -r "$BIN_DIR/." "$T/app/"
(cd "$T/app" && rm -rf settings.toml settings.toml.bad* bios.cfg disc.cfg rom.cfg keybinds.ini input.ini config.ini \
    ./*.mcd mods)
python3 "$MKDISC" "$T/disc/GAME" --exe "$GUEST/host_demo.exe=SLUS_000.01" --file "$DISCS/host_demo.tex.tim=TEX.TIM" \
    --volume-id HOST_DEMO >/dev/null || fail "mkdisc"
unset PSX_HEADLESS PSX_NO_LAUNCHER LNG_SMOKE_FRAMES LNG_FORCE_USABLE_BOUNDS LNG_FORCE_SCALE HWT_PROJECT_ROOT HWT_BUILD_DIR \
    HWT_FORCE_SETUP BREVIAN_PROJECT_ROOT BREVIAN_FORCE_SETUP RECOMP_APPIMAGE_PATH
export HOME=$T/home XDG_CONFIG_HOME=$T/config RECOMP_DISC_HINT=$T/disc/GAME.cue
# The product's title code at the quick level: this checks the path, not
# the speed of what is built.
export BREVIAN_PRODUCT_TITLE_OPT=-Og
BUILD_FRAMES=$(( $(scaled 600) * 60 ))
S="waitfor:200:Browse Disc##setup;press:Browse Disc##setup;waitfor:200:Use selected file;press:Use selected file"
S="$S;waitfor:200:Generate & rebuild…##project;press:Generate & rebuild…##project"
S="$S;waitfor:200:Create project;press:Create project;waitfor:600:Generate & rebuild…;press:Generate & rebuild…"
S="$S;wait:10;layout:$T/progress.txt;wait:1;shot:$T/progress.png"
S="$S;waitfor:$BUILD_FRAMES:Run Unknown Game;layout:$T/done.txt;wait:1;shot:$T/done.png;press:Run Unknown Game;wait:60"
(cd "$T/app" && XVFB_SCREEN=1280x800x24 LNG_SCRIPT="$S" timeout "$(scaled 900)" "$XVFB" ./brevian --launcher \
    >"$T/out.txt" 2>&1)
RC=$?
P=$T/home/brevian-projects/GAME
[ -f "$P/.brevian-project" ] && [ -f "$P/game.toml" ] && [ -f "$P/slus_00001.seeds" ] || fail "no project files in $P"
grep -qxF 'id = "SLUS-00001"' "$P/game.toml" || fail "game.toml: $(cat "$P/game.toml")"
! grep -F "cannot write" "$T/out.txt" || fail "a choice could not be kept"
grep -q "^item .*\"Setup progress\"" "$T/progress.txt" 2>/dev/null || grep -q '"Setup progress' "$T/progress.txt" ||
    fail "no progress window while building"
grep -q '"Build complete' "$T/done.txt" || fail "no Build complete window"
python3 "$HERE/check_layout.py" "$T/done.txt" "$(head -1 "$T/done.txt" | cut -d' ' -f2,3 | tr ' ' x)" >"$T/check" ||
    fail "layout: $(cat "$T/check")"
# The product is named from the project's [game] name.
EXE=$(ls "$P"/build-release/bin/*_Recompiled 2>/dev/null | head -1)
[ -n "$EXE" ] && [ -x "$EXE" ] || fail "no product in $P/build-release/bin"
grep -qF "Compiling" "$P/build-release/brevian_rebuild.log" 2>/dev/null || grep -q "^\[[0-9]*/[0-9]*\] " \
    "$P/build-release/brevian_rebuild.log" || fail "no build log"
grep -qF "brevian-codegen: relaunching $EXE" "$T/out.txt" || fail "the product was not started (rc $RC)"
# The product itself came up (its window then ends with the X server, which
# goes when the program the test started exits).
awk -v exe="$EXE" 'index($0, "brevian-codegen: relaunching " exe) { on = 1; next } on && /main\(\) entered/ { found = 1 }
    END { exit !found }' "$T/out.txt" || fail "the product did not start"
grep -qF "loaded game config $P/game.toml" "$T/out.txt" || fail "the product did not read the project's game.toml"
echo "PASS: guided Generate & rebuild"
exit 0
