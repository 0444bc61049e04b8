#!/usr/bin/env bash
# psxtool gpu-replay: VRAM file, its CRC-32 and the PNG for a small script;
# a clear message naming the file and line for a bad script.
set -euo pipefail
psxtool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat > "$dir/fill.gpu" <<'SCRIPT'
# fill 32 x 2 at (16, 1) with red, then upload two pixels at (1023, 511), wrapping in x
GP1 03000000
GP0 0x020000FF
GP0 00010010
GP0 00020020

GP0 A0000000
GP0 01FF03FF
GP0 00010002
GP0 7C00001F
SCRIPT
out=$("$psxtool" gpu-replay "$dir/fill.gpu" --vram "$dir/v.bin" --png "$dir/d.png")
echo "$out"
python3 - "$dir/v.bin" "$dir/d.png" "$out" <<'PY'
import struct, sys, zlib
vram = open(sys.argv[1], "rb").read()
assert len(vram) == 1048576, len(vram)
px = lambda x, y: struct.unpack_from("<H", vram, 2 * (y * 1024 + x))[0]
assert px(16, 1) == 0x001F and px(47, 2) == 0x001F, (hex(px(16, 1)), hex(px(47, 2)))
assert px(15, 1) == 0 and px(48, 1) == 0 and px(16, 3) == 0
assert px(1023, 511) == 0x001F and px(0, 511) == 0x7C00  # the second pixel wrapped to x 0
crc = "vram_crc32=0x%08X" % zlib.crc32(vram)
assert crc in sys.argv[3].splitlines(), (crc, sys.argv[3])
assert open(sys.argv[2], "rb").read(8) == b"\x89PNG\r\n\x1a\n"
assert "display=256x240 at 0,0" in sys.argv[3].splitlines()
PY

# A bad line names the file and the line, and nothing is written.
printf 'GP0 E3000000\nGP2 00000000\n' > "$dir/bad.gpu"
if err=$("$psxtool" gpu-replay "$dir/bad.gpu" 2>&1); then echo "bad script accepted"; exit 1; fi
echo "$err" | grep -F "$dir/bad.gpu:2: expected \"GP0 xxxxxxxx\" or \"GP1 xxxxxxxx\", got \"GP2 00000000\""
test ! -e "$dir/bad.gpu.vram"
printf 'GP0 123456789\n' > "$dir/long.gpu"
if err=$("$psxtool" gpu-replay "$dir/long.gpu" 2>&1); then echo "9-digit value accepted"; exit 1; fi
echo "$err" | grep -F "long.gpu:1: the value must be 1 to 8 hexadecimal digits"
if err=$("$psxtool" gpu-replay "$dir/missing.gpu" 2>&1); then echo "missing script accepted"; exit 1; fi
echo "$err" | grep -F "missing.gpu: No such file or directory"

# An unknown command stops through the fatal halt.
printf 'GP0 F0000000\n' > "$dir/unknown.gpu"
if err=$("$psxtool" gpu-replay "$dir/unknown.gpu" 2>&1); then echo "unknown command accepted"; exit 1; fi
echo "$err" | grep -F "FATAL: GPU GP0 unknown command 0xF0 (word 0xF0000000)"
echo "gpu-replay: all checks passed"
