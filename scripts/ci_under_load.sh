#!/usr/bin/env bash
# Runs scripts/test.sh beside a CPU load of one busy process per core (the
# machine shared with other builds), to show that no test depends on the
# host's speed. Prints the time the run took.
#
#   scripts/ci_under_load.sh [HOGS]    (HOGS: busy processes, default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
hogs=${1:-$(nproc)}
pids=()
stop() { ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null || true; }
trap stop EXIT INT TERM
for ((i = 0; i < hogs; i++)); do
  # A shell loop that never sleeps: one core's worth of load each.
  bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "ci_under_load: $hogs busy processes beside scripts/test.sh"
start=$SECONDS
status=0
scripts/test.sh || status=$?
echo "ci_under_load: scripts/test.sh exited $status after $((SECONDS - start)) s"
exit $status
