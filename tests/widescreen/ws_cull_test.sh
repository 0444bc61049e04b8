#!/usr/bin/env bash
# The ws_cull guest program: without a profile only the object at x 300
# passes the game's compare with 320 (box 0); with a 16:9 x-squash profile
# that lists the compare as a cull site, the margin of 53 keeps x 340 and
# 360 too (360 < 373) but not 380 (box 3).
set -euo pipefail
psxtool=$1
exe=$2
elf=$3
nm=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

site=$("$nm" "$elf" | awk '$3 == "ws_cull_site" { print $1 }')
[ -n "$site" ] || { echo "ws_cull_site not found in $elf"; exit 1; }
site=${site: -8}  # the 32-bit address (nm may print it sign-extended)

boxes() {  # the boxes drawn in a VRAM dump, as "0 1 2"
    python3 - "$1" <<'PY'
import struct, sys
vram = open(sys.argv[1], "rb").read()
px = lambda x, y: struct.unpack_from("<H", vram, 2 * (y * 1024 + x))[0]
found = []
for i in range(4):
    x0 = 20 + 40 * i
    inside = [px(x, y) for y in range(100, 116) for x in range(x0, x0 + 16)]
    if all(v == 0x7FFF for v in inside):
        found.append(str(i))
    else:
        assert all(v == 0 for v in inside), (i, set(inside))
    # Nothing beyond the box.
    assert px(x0 - 1, 108) == 0 and px(x0 + 16, 108) == 0 and px(x0, 99) == 0 and px(x0, 116) == 0, i
print(" ".join(found))
PY
}

"$psxtool" interp --exe "$exe" --frames 3 --vram "$dir/plain.vram" >"$dir/plain.txt"
got=$(boxes "$dir/plain.vram")
[ "$got" = "0" ] || { echo "without a profile: boxes '$got', want '0'"; exit 1; }

cat >"$dir/game.toml" <<TOML
[game]
name = "ws_cull"
exe = "MAIN.EXE"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"

[recompiler]
seeds = "seeds.txt"

[video]
aspect_ratio = "16:9"

[widescreen]
native_wide = false
full_2d = true

[widescreen.cull]
slti_sites = ["0x$site"]
TOML
"$psxtool" interp --exe "$exe" --profile "$dir/game.toml" --frames 3 --vram "$dir/wide.vram" >"$dir/wide.txt"
got=$(boxes "$dir/wide.vram")
[ "$got" = "0 1 2" ] || { echo "with the profile: boxes '$got', want '0 1 2'"; cat "$dir/wide.txt"; exit 1; }
grep -q "widescreen mode=1 aspect=16:9" "$dir/wide.txt" || { cat "$dir/wide.txt"; exit 1; }
echo "ws_cull: all checks passed"
