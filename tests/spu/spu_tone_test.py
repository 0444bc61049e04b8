"""spu_tone through psxtool interp --wav: the WAV holds one frame per 768
cycles of the run; the first (dry) pass is a 1,575 Hz tone whose envelope
(RMS per 10 ms window) peaks, settles to its sustain level and falls silent
when the envelope words say; the second pass, with reverb on, leaves a tail
after its release."""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

ADSR_LO, ADSR_HI = 0x00A7, 0x5FCA  # as the guest program writes them
RATE, WIN = 44100, 441
PUMP = 735  # frames one vertical blank renders: the lag of a register write
TOL = WIN + PUMP


def envelope(lo, hi, n_on, n_off):
    """Envelope level per sample: the console's ADSR steps from the words."""
    def step(level, rate, decreasing, exponential):
        shift, s = rate >> 2, rate & 3
        s = -8 + s if decreasing else 7 - s
        cycles = 1 << max(0, shift - 11)
        delta = s << max(0, 11 - shift)
        if exponential and not decreasing and level > 0x6000:
            cycles *= 4
        if exponential and decreasing:
            delta = delta * level >> 15
        return delta, cycles
    attack = ((lo >> 8) & 0x7F, False, bool(lo & 0x8000))
    decay = (((lo >> 4) & 0xF) << 2, True, True)
    sustain_level = ((lo & 0xF) + 1) * 0x800
    sustain = ((hi >> 6) & 0x7F, bool(hi & 0x4000), bool(hi & 0x8000))
    release = ((hi & 0x1F) << 2, True, bool(hi & 0x20))
    level, phase, wait, out = 0, 0, 0, []
    for n in range(n_on + n_off):
        if n == n_on:
            phase = 3
        rate, dec, exp = (attack, decay, sustain, release)[phase]
        delta, cycles = step(level, rate, dec, exp)
        wait += 1
        if wait >= cycles:
            wait = 0
            level = max(0, min(0x7FFF, level + delta))
        if phase == 0 and level >= 0x7FFF:
            phase = 1
        elif phase == 1 and level <= sustain_level:
            phase = 2
        out.append(level)
    return out


def rms(xs):
    return math.sqrt(sum(x * x for x in xs) / len(xs)) if xs else 0.0


psxtool, exe = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "tone.wav")
    r = subprocess.run([psxtool, "interp", "--exe", exe, "--wav", path], capture_output=True, text=True)
    assert re.search(r"^mailbox=DONE exit=0 checks=\d+ failures=0$", r.stdout, re.M), r.stdout[-2000:] + r.stderr
    cycles = int(re.search(r"^end=\S+ pc=\S+ cycles=(\d+)", r.stdout, re.M).group(1))
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, RATE)
        n = w.getnframes()
        left = list(struct.unpack("<%dh" % (2 * n), w.readframes(n))[0::2])
assert n == cycles // 768, (n, cycles)

windows = [rms(left[i:i + WIN]) for i in range(0, n - WIN + 1, WIN)]
onset = next(i for i, x in enumerate(left) if x)
on_w = onset // WIN
# The dry pass ends at the first run of silent windows.
end_w = next(w for w in range(on_w + 1, len(windows)) if windows[w] == 0)
plateau = sorted(windows[on_w + 1:end_w])[(end_w - on_w) // 2]
release_w = max(w for w in range(on_w, end_w) if windows[w] >= 0.98 * plateau) + 1

# Dominant frequency over the plateau: rising zero crossings, interpolated.
a, b = (on_w + 8) * WIN, (release_w - 2) * WIN
ups = [i + left[i] / (left[i] - left[i + 1]) for i in range(a, b) if left[i] < 0 <= left[i + 1]]
freq = (len(ups) - 1) * RATE / (ups[-1] - ups[0])
assert abs(freq - 1575) <= 1575 * 0.005, freq

# The envelope as the words give it, keyed off where the plateau ends.
env = envelope(ADSR_LO, ADSR_HI, release_w * WIN - onset, 4 * RATE // 10)
k = plateau / (((ADSR_LO & 0xF) + 1) * 0x800)  # window RMS per envelope unit
pred = [k * math.sqrt(sum(e * e for e in env[i:i + WIN]) / WIN) for i in range(0, len(env) - WIN, WIN)]
peak_pred = max(range(len(pred)), key=pred.__getitem__)
peak_meas = max(range(on_w, end_w), key=windows.__getitem__) - on_w
assert abs(peak_pred - peak_meas) * WIN <= TOL, (peak_pred, peak_meas)
assert abs(windows[on_w + peak_meas] / pred[peak_pred] - 1) < 0.15, (windows[on_w + peak_meas], pred[peak_pred])
sus_pred = next(w for w in range(len(pred)) if pred[w] <= 1.02 * plateau)
sus_meas = next(w for w in range(on_w, end_w) if windows[w] <= 1.02 * plateau) - on_w
assert abs(sus_pred - sus_meas) * WIN <= TOL, (sus_pred, sus_meas)
silent_pred = next(w for w in range(len(pred)) if w > sus_pred and pred[w] < 1)
assert abs(silent_pred - (end_w - on_w)) * WIN <= TOL, (silent_pred, end_w - on_w)

# Second pass: reverb keeps sounding well after its release has run out.
on2 = next(w for w in range(end_w, len(windows)) if windows[w] > 0)
rel2 = next(w for w in range(on2 + 10, len(windows)) if windows[w] < 0.6 * plateau)
tail = [w for w in range(rel2, len(windows)) if windows[w] > 0.02 * plateau]
dry_release = end_w - release_w
assert tail and tail[-1] - rel2 > dry_release + 10, (rel2, tail[-1:] , dry_release)
print("ok frames=%d freq=%.2f peak=%d sustain=%d silent=%d tail_ms=%d" % (
    n, freq, peak_meas, sus_meas, end_w - on_w, (tail[-1] - rel2) * 10))
