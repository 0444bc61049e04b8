#!/usr/bin/env bash
# psxtool gpu-replay --save-gpu / --load-gpu: a transfer cut in two and
# resumed from the saved GPU state ends with the VRAM of the whole script;
# files of the wrong size and refused bodies stop before anything is drawn.
# --stats prints the counts of the scene's packets and --cosim the state text.
set -euo pipefail
psxtool=$1
here=$(cd "$(dirname "$0")" && pwd)
scene=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

crc() { grep '^vram_crc32=' | cut -d= -f2; }
"$psxtool" gpu-replay "$here/transfer_a.txt" --save-gpu "$dir/s.bin" --vram "$dir/a.v" --png "$dir/a.png" >/dev/null
test "$(stat -c %s "$dir/s.bin")" = 1048864
b=$("$psxtool" gpu-replay "$here/transfer_b.txt" --load-gpu "$dir/s.bin" --vram "$dir/b.v" --png "$dir/b.png" | crc)
w=$("$psxtool" gpu-replay "$here/transfer_whole.txt" --vram "$dir/w.v" --png "$dir/w.png" | crc)
test -n "$w"
if [ "$b" != "$w" ]; then echo "resumed $b, whole $w"; exit 1; fi
# Without the saved state the second half draws something else.
n=$("$psxtool" gpu-replay "$here/transfer_b.txt" --vram "$dir/n.v" --png "$dir/n.png" | crc)
test "$n" != "$w"

# Wrong size, refused body: exit 1, nothing written.
head -c 1000 "$dir/s.bin" > "$dir/short.bin"
if err=$("$psxtool" gpu-replay "$here/transfer_b.txt" --load-gpu "$dir/short.bin" --vram "$dir/x.v" 2>&1); then
    echo "short state accepted"; exit 1
fi
echo "$err" | grep -Fx "psxtool gpu-replay: $dir/short.bin: not a GPU state (1000 bytes, expected 1048864)"
cat "$dir/s.bin" "$dir/s.bin" > "$dir/long.bin"
if err=$("$psxtool" gpu-replay "$here/transfer_b.txt" --load-gpu "$dir/long.bin" --vram "$dir/x.v" 2>&1); then
    echo "long state accepted"; exit 1
fi
echo "$err" | grep -Fx "psxtool gpu-replay: $dir/long.bin: not a GPU state (2097728 bytes, expected 1048864)"
cp "$dir/s.bin" "$dir/bad.bin"
printf '\x05' | dd of="$dir/bad.bin" bs=1 seek=140 conv=notrunc status=none  # gp0_state 5
if err=$("$psxtool" gpu-replay "$here/transfer_b.txt" --load-gpu "$dir/bad.bin" --vram "$dir/x.v" 2>&1); then
    echo "bad state accepted"; exit 1
fi
echo "$err" | grep -Fx "psxtool gpu-replay: $dir/bad.bin: GPU state refused (gp0_state)"
test ! -e "$dir/x.v"

# --stats: the counts the script's packets give.
out=$("$psxtool" gpu-replay "$scene" --vram "$dir/s.v" --png "$dir/s.png" --stats --cosim)
python3 - "$scene" "$out" <<'PY'
import sys
words = []
for line in open(sys.argv[1]):
    line = line.split("#")[0].strip()
    if line.startswith("GP0"):
        words.append(int(line.split()[1], 16))
def length(op):
    if op <= 0x1F: return 3 if op == 2 else 1
    if op <= 0x3F: return [4, 7, 5, 9, 6, 9, 8, 12][(op >> 2) & 7]
    if op <= 0x5F: return -1 if op & 8 else (3 if op <= 0x47 else 4)
    if op <= 0x7F: return 2 + ((op >> 2) & 1) + (((op >> 3) & 3) == 0)
    if op <= 0x9F: return 4
    return 3 if op <= 0xDF else 1
n = {"nop": 0, "fill": 0, "draw": 0, "copy": 0, "env": 0}
packets = 0
i = 0
while i < len(words):
    op = words[i] >> 24
    k = length(op)
    packets += 1
    if op <= 1: n["nop"] += 1
    elif op == 2: n["fill"] += 1
    elif 0x20 <= op <= 0x7F: n["draw"] += 1
    elif 0x80 <= op <= 0xDF: n["copy"] += 1
    elif 0xE1 <= op <= 0xE6: n["env"] += 1
    if k < 0:  # polyline: vertices (and colours) up to the terminator
        shaded = (op >> 4) & 1
        i += 1
        seen = 0
        while True:
            if seen >= 2 and (words[i] & 0xF000F000) == 0x50005000:
                i += 1
                break
            i += 2 if shaded else 1
            seen += 1
        continue
    if 0xA0 <= op <= 0xBF:
        w, h = words[i + 2] & 0x3FF or 1024, (words[i + 2] >> 16) & 0x1FF or 512
        i += 3 + (w * h + 1) // 2
        continue
    i += k
want = ["gp0_words=%d" % len(words)] + ["%s=%d" % (k, n[k]) for k in ("nop", "fill", "draw", "copy", "env")]
want.append("ring_total=%d" % packets)
lines = sys.argv[2].splitlines()
for w in want:
    assert w in lines, (w, lines)
assert n["draw"] > 0 and n["env"] > 0 and n["fill"] > 0 and n["copy"] > 0, n
cosim = [l for l in lines if l.startswith("cosim= texpage_x ")]
assert cosim and " draw_area_right 13f draw_area_bottom ef " in cosim[0], cosim
PY
echo "gpu state: all checks passed"
