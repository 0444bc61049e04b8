"""psxtool audio-out through SDL's disk driver: out.raw is what the device
played, 16-bit stereo at the printed host rate. Bridge mode: silence while
the bridge primes (about 180 ms), then the SPU's 1,575 Hz tone without gaps.
Diagnostic silence: all zeros while the bridge counters move. Legacy mode:
the tone at once, at 44,100 Hz whatever rate is configured."""
import array
import math
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

psxtool = sys.argv[1]
TONE = 44100 / 28  # one 28-sample ADPCM period per loop at pitch 0x1000

LINE = re.compile(r"^device=(\d) bridge=(\d) host_rate=(\d+) primed=(\d) pushed=(\d+) pulled=(\d+) "
                  r"underruns=(\d+) overflow_drops=(\d+) fill_ms=([\d.]+)$", re.M)


def run(d, args, extra_env=None):
    raw = os.path.join(d, "out.raw")
    if os.path.exists(raw):
        os.unlink(raw)
    runtime = os.path.join(d, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "BREVIAN_AUDIO_"))}
    env.update({"SDL_AUDIO_DRIVER": "disk", "SDL_AUDIO_DISK_OUTPUT_FILE": raw, "XDG_RUNTIME_DIR": runtime})
    env.update(extra_env or {})
    r = subprocess.run([psxtool, "audio-out"] + args, capture_output=True, text=True, env=env, timeout=brvtime.seconds(60))
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
    m = LINE.search(r.stdout)
    assert m, r.stdout
    g = m.groups()
    fig = dict(device=int(g[0]), bridge=int(g[1]), rate=int(g[2]), primed=int(g[3]), pushed=int(g[4]),
               pulled=int(g[5]), underruns=int(g[6]), drops=int(g[7]), fill=float(g[8]))
    with open(raw, "rb") as f:
        data = f.read()
    assert len(data) % 4 == 0, len(data)
    pcm = array.array("h")
    pcm.frombytes(data)
    if sys.byteorder != "little":
        pcm.byteswap()
    return fig, pcm[0::2], pcm[1::2], m.group(0)


def first_nonzero(left, right):
    for i, (a, b) in enumerate(zip(left, right)):
        if a or b:
            return i
    return None


def tone_hz(x, rate):
    """Frequency from the median spacing of upward zero crossings (robust to
    the odd glitch where a chunk was dropped or the queue ran dry)."""
    times = []
    for i in range(1, len(x)):
        if x[i - 1] < 0 <= x[i]:
            times.append((i - 1) + -x[i - 1] / (x[i] - x[i - 1]))
    assert len(times) > 100, len(times)
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    return rate / gaps[len(gaps) // 2]


def rms(x):
    return math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0


def check_tone(left, right, start, rate, what, gapless):
    body = left[start:]
    assert len(body) > rate, (what, len(body))
    hz = tone_hz(body, rate)
    assert abs(hz - TONE) < TONE * 0.01, (what, hz)
    assert rms(body) > 1000, (what, rms(body))
    if gapless:
        # Every 20 ms carries the tone.
        w = rate // 50
        quiet = [k for k in range(0, len(body) - w, w) if rms(body[k:k + w]) < 500]
        assert not quiet, (what, "quiet windows at", [start + k for k in quiet][:5])
    assert list(right[start:start + 1000]) == list(left[start:start + 1000]), what
    return hz


with tempfile.TemporaryDirectory() as d:
    # Bridge mode, resampled to 48 kHz.
    fig, left, right, line = run(d, ["--seconds", "3", "--host-rate", "48000"])
    assert (fig["device"], fig["bridge"], fig["rate"], fig["primed"]) == (1, 1, 48000, 1), line
    assert fig["pushed"] == 3 * 44100, line
    assert fig["underruns"] == 0, line
    # Whatever the device took is in the file, up to what SDL still buffers.
    assert abs(len(left) - fig["pulled"]) <= 3 * 1024, (len(left), line)
    assert fig["fill"] <= 281.0, line
    on = first_nonzero(left, right)
    assert on is not None, "no sound"
    on_ms = on * 1000 / 48000
    assert 120 <= on_ms <= 400, on_ms
    hz = check_tone(left, right, on + 48000 // 100, 48000, "bridge", True)
    print(f"bridge: {line} | silent {on_ms:.0f} ms, then {hz:.2f} Hz")

    # Diagnostic silence: the device plays zeros, the bridge runs.
    fig, left, right, line = run(d, ["--seconds", "2"], {"BREVIAN_AUDIO_DIAGNOSTIC_SILENT": "1"})
    assert (fig["device"], fig["bridge"], fig["primed"]) == (1, 1, 1), line
    assert fig["pushed"] == 2 * 44100 and fig["pulled"] > 44100, line
    assert len(left) > 44100 and first_nonzero(left, right) is None, "sound under diagnostic silence"
    print(f"silent: {line} | {len(left)} zero frames")

    # Legacy queue mode, with 48 kHz configured: SDL converts.
    fig, left, right, line = run(d, ["--seconds", "2", "--host-rate", "48000", "--legacy"])
    assert (fig["device"], fig["bridge"], fig["rate"]) == (1, 0, 44100), line
    on = first_nonzero(left, right)
    assert on is not None and on * 1000 / 44100 < 100, on
    # The queue starts empty and is not primed: it may run dry now and then.
    hz = check_tone(left, right, on + 441, 44100, "legacy", False)
    print(f"legacy: {line} | {hz:.2f} Hz")

print("ok")
