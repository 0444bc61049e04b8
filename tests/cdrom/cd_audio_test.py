"""cd_audio through psxtool interp --wav on a disc made here: an XA stream
(630 Hz, 37,800 Hz stereo, file 1 channel 0) and CD-DA track 2 (1,000 Hz).
Both tones come out at their frequencies within 0.5 %, in that order, each
without a gap longer than 10 ms; the disc's CHD copy gives the same WAV."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100
XA_HZ, DA_HZ = 630, 1000
MAX_GAP = RATE // 100

psxtool, mkdisc, exe = sys.argv[1], sys.argv[2], sys.argv[3]


def run(disc, wav):
    r = subprocess.run([psxtool, "interp", "--exe", exe, "--disc", disc, "--wav", wav], capture_output=True, text=True)
    assert re.search(r"^mailbox=DONE exit=0 checks=\d+ failures=0$", r.stdout, re.M), disc + r.stdout[-2000:] + r.stderr
    with open(wav, "rb") as f:
        return f.read()


def tone_span(left, ups, hz):
    """Frequency and longest gap over the stretch where rising zero crossings
    come at this tone's period."""
    period = RATE / hz
    mine = [(a, b) for a, b in zip(ups, ups[1:]) if abs((b - a) - period) <= 0.1 * period]
    assert len(mine) > 100, (hz, len(mine))
    first, last = mine[0][0], mine[-1][1]
    regular = [b - a for a, b in mine]
    freq = RATE * len(regular) / sum(regular)
    inside = [u for u in ups if first <= u <= last]
    gap = max(b - a for a, b in zip(inside, inside[1:]))
    return freq, gap, first, last


with tempfile.TemporaryDirectory() as d:
    base = os.path.join(d, "disc")
    mk = subprocess.run([sys.executable, mkdisc, base, "--xa", "tone:0.6:%d:37800:stereo:1:0=MUSIC.XA@1000" % XA_HZ,
                         "--audio", "tone:0.6:%d" % DA_HZ, "--chd", "cdlz"], capture_output=True, text=True)
    assert mk.returncode == 0, mk.stdout + mk.stderr
    cue = run(base + ".cue", os.path.join(d, "cue.wav"))
    chd = run(base + ".cdlz.chd", os.path.join(d, "chd.wav"))
    assert cue == chd, "the CHD copy gives another WAV"
    with wave.open(os.path.join(d, "cue.wav")) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, RATE)
        n = w.getnframes()
        samples = struct.unpack("<%dh" % (2 * n), w.readframes(n))

for name, left in (("left", samples[0::2]), ("right", samples[1::2])):
    ups = [i + left[i] / (left[i] - left[i + 1]) for i in range(len(left) - 1) if left[i] < 0 <= left[i + 1]]
    xa = tone_span(left, ups, XA_HZ)
    da = tone_span(left, ups, DA_HZ)
    for hz, (freq, gap, first, last) in ((XA_HZ, xa), (DA_HZ, da)):
        assert abs(freq - hz) <= hz * 0.005, (name, hz, freq)
        assert gap <= MAX_GAP, (name, hz, "gap of %.1f ms at %.3f s" % (gap * 1000 / RATE, first / RATE))
        assert last - first >= RATE * 3 // 10, (name, hz, (last - first) / RATE)
    assert xa[3] <= da[2], (name, "the XA tone comes first")
print("ok xa=%.2f Hz %.3f s, cdda=%.2f Hz %.3f s" % (xa[0], (xa[3] - xa[2]) / RATE, da[0], (da[3] - da[2]) / RATE))
