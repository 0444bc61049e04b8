#!/usr/bin/env bash
# Save states end to end through psxtool interp: a run saved at frame 3 and
# resumed from that slot ends like one uninterrupted run; a slot with one
# damaged byte is refused and the run goes on as if nothing was loaded; a
# save whose write fails part-way leaves the earlier slot as it was. Also
# the overlay images of psxtool osd-image and savestate-menu.
set -euo pipefail
psxtool=$1
exe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
regs() { grep -E '^(zero|at|v[01]|a[0-3]|t[0-9]|s[0-7]|k[01]|gp|sp|fp|ra|hi|lo|sr|cause|epc) 0x' "$1"; }

"$psxtool" interp --exe "$exe" --frames 6 --states "$dir/plain" --vram "$dir/six.vram" >"$dir/six.txt"
"$psxtool" interp --exe "$exe" --frames 3 --states "$dir/plain" --vram "$dir/three.vram" >"$dir/three.txt"
"$psxtool" interp --exe "$exe" --frames 4 --states "$dir/s" --save-slot 2 --save-at 3 >"$dir/save.txt"
grep -q "^savestate: SAVED slot 2 @ pc=0x" "$dir/save.txt" || fail "no save: $(cat "$dir/save.txt")"
pst=$(ls "$dir"/s/openbios/state_*_slot02.pst)
thumb=${pst%.pst}.thumb
[ "$(stat -c %s "$thumb")" = 49164 ] || fail "no 128 x 96 thumbnail"
"$psxtool" thumb "$thumb" --png "$dir/t.png" | grep -qx "128x96 $dir/t.png" || fail "thumb to PNG"

"$psxtool" interp --exe "$exe" --frames 3 --states "$dir/s" --load-slot 2 --vram "$dir/load.vram" >"$dir/load.txt"
grep -q "^savestate: LOADED slot 2 -> resuming pc=0x" "$dir/load.txt" || fail "no load: $(cat "$dir/load.txt")"
diff <(regs "$dir/six.txt") <(regs "$dir/load.txt") || fail "registers after save, load and 3 frames differ"
cmp "$dir/six.vram" "$dir/load.vram" || fail "VRAM after save, load and 3 frames differs"

# One byte of the slot's RAM body (its zlib header) changed.
cp "$pst" "$dir/good.pst"
python3 - "$pst" <<'PY'
import struct, sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
at = 36
while at < len(b):
    tag, flags, n = struct.unpack_from("<IIQ", b, at)
    if tag == 2:
        assert flags == 1
        b[at + 16 + 5] ^= 0x01
        break
    at += 16 + n
open(p, "wb").write(b)
PY
"$psxtool" interp --exe "$exe" --frames 3 --states "$dir/s" --load-slot 2 --vram "$dir/bad.vram" >"$dir/bad.txt" 2>/dev/null
grep -q "^savestate: LOAD FAILED slot 2 " "$dir/bad.txt" || fail "damaged slot not refused"
diff <(regs "$dir/three.txt") <(regs "$dir/bad.txt") || fail "a refused load changed the run"
cmp "$dir/three.vram" "$dir/bad.vram" || fail "a refused load changed VRAM"

# A save over the good slot that cannot be written whole.
cp "$dir/good.pst" "$pst"
cp "$thumb" "$dir/good.thumb"
(
    trap '' XFSZ
    ulimit -f 4
    "$psxtool" interp --exe "$exe" --frames 4 --states "$dir/s" --save-slot 2 --save-at 3 >"$dir/full.txt" 2>/dev/null
) || true
grep -q "^savestate: SAVE FAILED slot 2 " "$dir/full.txt" || fail "the cut save was not reported: $(cat "$dir/full.txt")"
cmp "$dir/good.pst" "$pst" || fail "a failed save changed the slot"
cmp "$dir/good.thumb" "$thumb" || fail "a failed save changed the thumbnail"
[ "$(ls -A "$dir/s/openbios" | wc -l)" = 2 ] || fail "left-overs: $(ls -A "$dir/s/openbios")"

# The overlay images.
"$psxtool" osd-image --text "$(printf 'x%.0s' $(seq 70))" --png "$dir/o.png" | grep -qx "1016x24 $dir/o.png" || fail "text image"
"$psxtool" osd-image --volume 50 --png "$dir/v.png" | grep -qx "32x240 $dir/v.png" || fail "volume image"
TZ=UTC "$psxtool" savestate-menu --states "$dir/m" --entry-pc 0x80010000 --slot 5 --png "$dir/m.png" \
    | grep -qx "640x480 $dir/m.png" || fail "menu image"
python3 - "$dir/v.png" "$dir/m.png" <<'PY'
import struct, sys, zlib
def pixels(path):
    data = open(path, "rb").read()
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IHDR":
            w, h = struct.unpack(">II", data[pos + 8:pos + 16])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw, rows, prev = zlib.decompress(idat), [], bytearray(w * 3)
    for y in range(h):
        f, line = raw[y * (w * 3 + 1)], bytearray(raw[y * (w * 3 + 1) + 1:(y + 1) * (w * 3 + 1)])
        for i in range(len(line)):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, rows
w, v = pixels(sys.argv[1])
fill = sum(1 for y in range(4, 236) if v[y][16 * 3:16 * 3 + 3] == b"\xff\xff\xff")
assert fill == 116, fill
w, m = pixels(sys.argv[2])
assert m[300][0:3] == b"\x0f\x11\x18", m[300][0:3]
PY
echo "save states end to end: all checks passed"
