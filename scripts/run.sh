#!/usr/bin/env bash
# Builds the project and runs the main road: brevian boots the default test
# disc (build/discs/host_demo.cue) on the bundled OpenBIOS. With a display
# (X11 or Wayland) it opens the launcher first (pick the BIOS and disc, set
# video, audio and controls, press PLAY; --no-launcher skips it), then the
# game window (Ctrl-C or closing it ends it; arguments go to brevian, e.g.
# --renderer software). Without one it runs
# headless and is driven over its debug port: at frame 600 a screenshot goes
# to build/run/frame.png, the run ends through the debug server's quit, and
# the script says where the picture is and what it shows (brevian runs in
# build/run: its output is in build/run/brevian.log, its report beside it).
#
#   scripts/run.sh [BREVIAN-OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
disc=build/discs/host_demo.cue
[ -f "$disc" ] || { echo "run: $disc was not built" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; running headless to frame 600 over the debug port"
  # The run's files (the picture, the log, the last-run report) go to build/run.
  mkdir -p build/run
  cd build/run
  exec python3 ../../tools/pylib/brvdemo.py --brevian ../bin/brevian --disc "../../$disc" --out frame.png \
    --frames 600 --table ../../tests/host/demo/scene.tsv -- "$@"
fi
echo "run: opening the launcher; PLAY starts the game (close the window or press Ctrl-C to end)"
exec build/bin/brevian --disc "$disc" "$@"
