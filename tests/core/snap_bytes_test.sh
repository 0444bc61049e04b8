#!/usr/bin/env bash
# Snapshot bytes stay what they were: the committed snapshots (saved by
# earlier builds) are made again byte for byte — each bare-metal program's
# snapshot after its run, and the machine after 600 frames of the host_demo
# disc on the bundled BIOS — and each committed bare-metal snapshot still
# loads, and saves again as the same bytes. The files in one_stream/ are the
# same machines as an earlier writer saved them, each large body one zlib
# stream without pieces: each still loads to the machine its current file
# holds.
#
# Made with (from the build directory):
#   tools/psxtool/psxtool snap save S/NAME.bxsp --exe guest/NAME.exe
#   tools/psxtool/psxtool boot discs/host_demo.cue --bios-shell --frames 600 --snap S/host_demo_600.bxsp
# A change of the bundled BIOS image or of a test program changes the
# snapshots with reason: the test says so and the files are made again.
set -euo pipefail
psxtool=$1
snapdir=$2
guestdir=$3
disc=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

for exe in dma_ot gte sio_pad_card spu_tone mdec_decode; do
  "$psxtool" snap save "$dir/$exe.bxsp" --exe "$guestdir/$exe.exe" >/dev/null
  if ! cmp -s "$snapdir/$exe.bxsp" "$dir/$exe.bxsp"; then
    echo "FAIL: $exe: the snapshot after the run differs from $snapdir/$exe.bxsp"
    cmp "$snapdir/$exe.bxsp" "$dir/$exe.bxsp" || true
    fail=1
  fi
  # The committed file loads into a fresh machine.
  if ! "$psxtool" snap load "$snapdir/$exe.bxsp" >"$dir/$exe.load" 2>&1; then
    echo "FAIL: $exe: $snapdir/$exe.bxsp does not load:"; cat "$dir/$exe.load"
    fail=1
  fi
  # So does the earlier writer's, to the same RAM, VRAM and registers (the
  # digests load prints).
  if ! "$psxtool" snap load "$snapdir/one_stream/$exe.bxsp" >"$dir/$exe.dig1" 2>"$dir/$exe.err1"; then
    echo "FAIL: $exe: $snapdir/one_stream/$exe.bxsp does not load:"; cat "$dir/$exe.err1"
    fail=1
  elif ! "$psxtool" snap load "$snapdir/$exe.bxsp" 2>/dev/null | cmp -s - "$dir/$exe.dig1"; then
    echo "FAIL: $exe: one_stream/$exe.bxsp loads to another machine than $exe.bxsp"
    fail=1
  fi
done

"$psxtool" boot "$disc" --bios-shell --frames 600 --snap "$dir/host_demo_600.bxsp" >"$dir/boot.out"
grep -q '^end=frames frames=600 ' "$dir/boot.out"
if ! cmp -s "$snapdir/host_demo_600.bxsp" "$dir/host_demo_600.bxsp"; then
  want=$("$psxtool" snap info "$snapdir/host_demo_600.bxsp" | sed -n 's/.* bios=\([0-9A-F]*\) .*/\1/p')
  got=$("$psxtool" snap info "$dir/host_demo_600.bxsp" | sed -n 's/.* bios=\([0-9A-F]*\) .*/\1/p')
  if [ "$want" != "$got" ]; then
    echo "FAIL: host_demo: the bundled BIOS changed (snapshot checksum $want, build $got): make the file again"
  else
    echo "FAIL: host_demo: the snapshot after 600 frames differs from $snapdir/host_demo_600.bxsp"
    cmp "$snapdir/host_demo_600.bxsp" "$dir/host_demo_600.bxsp" || true
  fi
  fail=1
fi
test "$fail" = 0
echo "snapshot bytes: all identical"
