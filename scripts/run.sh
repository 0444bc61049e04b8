#!/usr/bin/env bash
# Builds the project and runs the furthest part of the main road that exists,
# headless: the machine boots from reset on the bundled OpenBIOS (its kernel
# and shell recompiled into the runtime) to its 60th vertical blank, showing
# the kernel's TTY lines; the shell's picture is written as a PNG. With a
# PS-X EXE the kernel starts it through Exec where the disc step would.
#
#   scripts/run.sh [FILE.exe [FRAMES]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
frames=${2:-60}
mkdir -p build/run
png=build/run/frame.png
args=(boot --frames "$frames" --png "$png" --vram build/run/vram.bin)
if [ $# -ge 1 ] && [[ "$1" == *.cue || "$1" == *.iso || "$1" == *.chd ]]; then
  args+=("$1")
  echo "run: booting the bundled BIOS from the disc $1, for up to $frames vertical blanks"
elif [ $# -ge 1 ]; then
  args+=(--exe "$1")
  echo "run: booting the bundled BIOS, then $1, for up to $frames vertical blanks"
else
  echo "run: booting the bundled BIOS for $frames vertical blanks"
fi
rc=0
build/tools/psxtool/psxtool "${args[@]}" >build/run/boot.txt || rc=$?
grep -v '^reg ' build/run/boot.txt || true
if [ "$rc" -ne 0 ]; then
  echo "run: psxtool boot failed (exit $rc); its whole output is in build/run/boot.txt" >&2
  exit "$rc"
fi
echo "run: displayed frame written to $png"
if [ $# -eq 0 ]; then
  echo "run: it shows the shell's picture: a shaded triangle, an amber square and a white bar on dark blue"
fi
