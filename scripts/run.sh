#!/usr/bin/env bash
# Builds the project and runs the furthest part of the main road that exists,
# headless: a PS-X EXE (by default the bare-metal display-list program built
# with the tests) loaded as the BIOS would load it, run through the fallback
# interpreter with the GPU, interrupts and root counters attached, until its
# 8th vertical blank. The displayed frame is written as a PNG.
#
#   scripts/run.sh [FILE.exe [FRAMES]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exe=${1:-build/guest/gpu_frames.exe}
frames=${2:-8}
mkdir -p build/run
png=build/run/frame.png
echo "run: $exe through the interpreter for $frames vertical blanks (no BIOS is compiled in yet)"
build/tools/psxtool/psxtool interp --exe "$exe" --frames "$frames" --png "$png" --vram build/run/vram.bin |
  sed -n '1,2p'
echo "run: displayed frame written to $png"
if [ $# -eq 0 ]; then
  echo "run: it shows a red triangle on dark blue and one green square per vertical blank seen ($((frames - 1)))"
fi
