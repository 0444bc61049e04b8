#!/usr/bin/env bash
# Builds the project and runs the furthest part of the main road that exists,
# headless. Today that is the BIOS gate of start-up: the BIOS backends this
# build compiles in, and whether a given image (argument 1) would be accepted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ $# -ge 1 ]; then
  exec build/tools/psxtool/psxtool bios "$1"
fi
echo "run: no BIOS backend is compiled into this build yet, so no BIOS image is accepted;"
echo "run: pass a BIOS image path to see how it is checked: scripts/run.sh FILE"
