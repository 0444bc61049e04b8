#!/bin/bash
# SIGTERM while the product waits in its launcher window (as a product that
# Generate & rebuild starts with --launcher does): the window closes as its
# close button would and the program ends with exit 0, within 20 s.
#   launcher_sigterm.sh BIN_DIR
# From a copy of BIN_DIR under the offscreen driver, with empty
# configuration folders; the driver keeps the window open (a long wait).
# Exit 0 passed, 1 failed, 77 skipped.
set -u
BIN_DIR=$1
HERE=$(cd "$(dirname "$0")" && pwd)
scaled() { python3 "$HERE/../support/brvtime.py" "$1"; }
[ -f "$BIN_DIR/bios/openbios.bin" ] || { echo "SKIP: no shipped BIOS image"; exit 77; }
T=$(mktemp -d /tmp/brevian-sigterm-XXXXXX)
trap 'rm -rf "$T"' EXIT
fail() {
    echo "FAIL: $*"
    echo "--- stdout"; tail -20 "$T/out"
    echo "--- stderr"; tail -20 "$T/err"
    exit 1
}
mkdir -p "$T/app" "$T/rt" && chmod 700 "$T/rt"
cp -r "$BIN_DIR/." "$T/app/"
unset PSX_HEADLESS PSX_NO_LAUNCHER LNG_SMOKE_FRAMES HWT_PROJECT_ROOT HWT_BUILD_DIR HWT_FORCE_SETUP BREVIAN_PROJECT_ROOT \
    BREVIAN_FORCE_SETUP RECOMP_APPIMAGE_PATH
export HOME=$T XDG_CONFIG_HOME=$T/config XDG_STATE_HOME=$T/state XDG_RUNTIME_DIR=$T/rt SDL_VIDEO_DRIVER=offscreen \
    SDL_AUDIO_DRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1080 LNG_SCRIPT="wait:$(( $(scaled 300) * 60 ))"
PORT=$(python3 -c 'import socket
s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$T/app" && exec ./brevian --launcher --debug-port "$PORT" >"$T/out" 2>"$T/err") &
PID=$!
# The window is open once its driver has read the script.
end=$((SECONDS + $(scaled 60)))
while ! grep -q '^\[dbg\] script: ' "$T/err"; do
    kill -0 "$PID" 2>/dev/null || { wait "$PID"; fail "exited ($?) before the launcher window opened"; }
    [ $SECONDS -lt $end ] || { kill -KILL "$PID"; fail "no launcher window within $(scaled 60) s"; }
    sleep 0.1
done
sleep 1
kill -TERM "$PID"
end=$((SECONDS + $(scaled 20)))
while kill -0 "$PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
if kill -0 "$PID" 2>/dev/null; then
    kill -KILL "$PID"
    wait "$PID"
    fail "still in the launcher window $(scaled 20) s after SIGTERM"
fi
wait "$PID"
RC=$?
[ $RC = 0 ] || fail "exit code $RC after SIGTERM"
grep -qF "launcher closed; exiting." "$T/out" || fail "the program did not end from its launcher window"
echo "PASS: SIGTERM closes the launcher window"
