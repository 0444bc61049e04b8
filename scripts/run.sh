#!/usr/bin/env bash
# Builds the project and runs the main road: brevian boots the default test
# disc (build/discs/host_demo.cue) on the bundled OpenBIOS. With a display
# (X11 or Wayland) it opens a window; without one it runs headless, and the
# program's TTY lines ("host_demo: frame N" every 60 frames) show it running.
# Ctrl-C ends it. Arguments go to brevian (e.g. --renderer software).
#
#   scripts/run.sh [BREVIAN-OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
disc=build/discs/host_demo.cue
[ -f "$disc" ] || { echo "run: $disc was not built" >&2; exit 1; }
mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode=(--headless)
  echo "run: no display; running headless (Ctrl-C ends it)"
else
  echo "run: opening the window (close it or press Ctrl-C to end)"
fi
exec build/bin/brevian "${mode[@]}" --disc "$disc" "$@"
