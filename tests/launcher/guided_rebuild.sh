#!/bin/bash
# The first run of a fresh user through the launcher alone, under a private
# Xvfb server (run_xvfb.sh) with a 1280 x 800 screen, an empty home folder and
# an empty configuration folder, from a copy of the program's folder:
#   guided_rebuild.sh BIN_DIR MKDISC GUEST_DIR DISC_DIR RUN_XVFB
# The driver presses the controls by their labels: the wizard's Browse Disc,
# the built-in browser's "Use selected file" on the test disc (host_demo as
# SLUS_000.01), "Generate & rebuild...", "Create project", then Generate &
# rebuild itself; the window stays open through the build (its progress is
# checked in a layout dump and a shot while it runs: the compiles of the
# units after the first are held (hold_units.sh) until the shot shows the
# per-unit line "Compiling n of N: UNIT") until "Build complete"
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
# The product build's units after the first wait until the progress shot is
# taken.
mkdir -p "$T/hold" && touch "$T/hold/hold"
export CMAKE_C_COMPILER_LAUNCHER=$HERE/hold_units.sh BREVIAN_HOLD_DIR=$T/hold BREVIAN_HOLD_S=$(scaled 600)
(
    end=$((SECONDS + $(scaled 900)))
    while [ ! -s "$T/progress.png" ] && [ $SECONDS -lt $end ]; do sleep 0.2; done
    sleep 1
    rm -f "$T/hold/hold"
) &
RELEASE=$!
S="waitfor:200:Browse Disc##setup;press:Browse Disc##setup;waitfor:200:Use selected file;press:Use selected file"
S="$S;waitfor:200:Generate & rebuild…##project;press:Generate & rebuild…##project"
S="$S;waitfor:200:Create project;press:Create project;waitfor:600:Generate & rebuild…;press:Generate & rebuild…"
S="$S;waitfor:$BUILD_FRAMES:Compiling ;layout:$T/progress.txt;wait:1;shot:$T/progress.png"
S="$S;waitfor:$BUILD_FRAMES:Run Unknown Game;layout:$T/done.txt;wait:1;shot:$T/done.png;press:Run Unknown Game;wait:60"
(cd "$T/app" && XVFB_SCREEN=1280x800x24 LNG_SCRIPT="$S" timeout "$(scaled 900)" "$XVFB" ./brevian --launcher \
    >"$T/out.txt" 2>&1)
RC=$?
rm -f "$T/hold/hold"
wait $RELEASE
P=$T/home/brevian-projects/GAME
[ -f "$P/.brevian-project" ] && [ -f "$P/game.toml" ] && [ -f "$P/slus_00001.seeds" ] || fail "no project files in $P"
grep -qxF 'id = "SLUS-00001"' "$P/game.toml" || fail "game.toml: $(cat "$P/game.toml")"
! grep -F "cannot write" "$T/out.txt" || fail "a choice could not be kept"
grep -q "^item .*\"Setup progress\"" "$T/progress.txt" 2>/dev/null || grep -q '"Setup progress' "$T/progress.txt" ||
    fail "no progress window while building"
# The per-unit line while units are held: drawn in the progress window with
# the counts (n of N, the build not done), and seen in the shot as text
# pixels in its box.
LINE=$(grep '^text "Setup progress' "$T/progress.txt" | grep -m1 '"Compiling ') || fail "no unit line in the progress window"
python3 - "$T/progress.png" "$LINE" "$HERE" >"$T/check" <<'PY' || fail "progress shot: $(cat "$T/check")"
import re, shlex, sys
sys.path.insert(0, sys.argv[3])
from check_png_points import rows
t = shlex.split(sys.argv[2])
x, y, w, h = (round(float(v)) for v in t[2:6])
m = re.match(r'Compiling (\d+) of (\d+): \S', t[6])
if not m or not 1 <= int(m.group(1)) < int(m.group(2)):
    sys.exit('the line %r is not a unit of a build under way' % t[6])
_, _, px = rows(sys.argv[1])
box = [px[j][3 * i:3 * i + 3] for j in range(y, y + h) for i in range(x, x + w)]
back = max(set(map(bytes, box)), key=lambda c: sum(1 for b in box if bytes(b) == c))
ink = sum(1 for b in box if max(abs(b[k] - back[k]) for k in range(3)) > 40)
if w < 60 or ink < 4 * w // 10:
    sys.exit('%d text pixels in the line\'s box %dx%d at %d,%d' % (ink, w, h, x, y))
print('ok')
PY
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
