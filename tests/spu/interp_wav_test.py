"""psxtool interp --wav: the WAV holds one SPU frame per 768 guest cycles of
the run, as 44,100 Hz stereo 16-bit; a name without .wav is refused."""
import os
import re
import subprocess
import sys
import tempfile
import wave

psxtool, exe = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as d:
    out = os.path.join(d, "run.wav")
    r = subprocess.run([psxtool, "interp", "--exe", exe, "--wav", out], capture_output=True, text=True)
    m = re.search(r"^end=\S+ pc=\S+ cycles=(\d+)", r.stdout, re.M)
    assert m, r.stdout + r.stderr
    cycles = int(m.group(1))
    with wave.open(out) as w:
        got = (w.getnframes(), w.getnchannels(), w.getsampwidth(), w.getframerate())
    assert got == (cycles // 768, 2, 2, 44100), (got, cycles)
    bad = subprocess.run([psxtool, "interp", "--exe", exe, "--wav", os.path.join(d, "run.pcm")],
                         capture_output=True, text=True)
    assert bad.returncode == 2 and not os.path.exists(os.path.join(d, "run.pcm")), bad.stderr
print("ok", cycles // 768)
