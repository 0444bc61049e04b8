#!/usr/bin/env bash
# Runs a command under a private virtual X server, with a private runtime
# directory and no audio device, as the Vulkan renderer's tests need.
# XVFB_SCREEN sets the screen (default 1280x720x24).
#
# Xvfb picks a free display itself (-displayfd) and writes its number once it
# accepts connections: tests that start their servers at the same moment
# never share one (xvfb-run -a looks for a free number before it starts the
# server, so two runs can pick the same). -noreset: a server resets when its
# last client leaves and refuses connections meanwhile, so a test case that
# opens its window just after the last one closed could find no display.
set -euo pipefail
rt=$(mktemp -d)
xpid=
cleanup() {
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
  fi
  rm -rf "$rt"
}
# The command's status, 77 for a skip among them, stays the script's.
trap cleanup EXIT
Xvfb -displayfd 3 -noreset -screen 0 "${XVFB_SCREEN:-1280x720x24}" -nolisten tcp 3>"$rt/display" 2>"$rt/xvfb.log" &
xpid=$!
limit=$(python3 "$(dirname "$0")/../support/brvtime.py" 30)
for _ in $(seq 1 $((limit * 20))); do
  [ -s "$rt/display" ] && break
  if ! kill -0 "$xpid" 2>/dev/null; then
    cat "$rt/xvfb.log" >&2
    echo "run_xvfb: Xvfb ended before it gave a display" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$rt/display" ]; then
  echo "run_xvfb: Xvfb gave no display within ${limit} s" >&2
  exit 1
fi
export XDG_RUNTIME_DIR="$rt/runtime" SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=x11 DISPLAY=":$(cat "$rt/display")"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$@"
