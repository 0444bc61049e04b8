"""A machine snapshot taken with the audio pump running and CD audio queued
(cd_audio's XA stream, then its CD-DA track) and loaded again gives the very
samples of the uninterrupted run: psxtool interp saves a slot at frame K of
a K + M frame run with --wav, a second run loads that slot and goes on for M
frames; past what it rendered before the load took hold (silence from the
fresh machine, under one video frame), its WAV is the first run's tail,
sample for sample and as long. A slot with the audio section taken out (an
older file) still loads."""
import glob
import os
import struct
import subprocess
import sys
import tempfile
import wave

psxtool, mkdisc, exe = sys.argv[1], sys.argv[2], sys.argv[3]
FRAME = 735  # SPU frames in a video frame


def run(d, disc, wav, frames, *extra):
    r = subprocess.run([psxtool, "interp", "--exe", exe, "--disc", disc, "--wav", wav, "--frames", str(frames),
                        "--states", os.path.join(d, "st")] + list(extra), capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    return r.stdout


def pcm(path):
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 44100)
        return w.readframes(w.getnframes())


def loaded_start(full, part):
    """Frames of `part` before it becomes the tail of `full`, or None."""
    for p in range(0, FRAME):
        rest = part[4 * p:]
        if len(rest) <= len(full) and full[len(full) - len(rest):] == rest:
            return p
    return None


def without_audio_section(path):
    b = bytearray(open(path, "rb").read())
    at, kept, count = 36, bytearray(b[:36]), 0
    while at < len(b):
        tag, _, n = struct.unpack_from("<IIQ", b, at)
        if tag != 18:
            kept += b[at:at + 16 + n]
            count += 1
        at += 16 + n
    assert count == struct.unpack_from("<I", b, 28)[0] - 1, "no audio section in the slot"
    struct.pack_into("<I", kept, 28, count)
    open(path, "wb").write(bytes(kept))


with tempfile.TemporaryDirectory() as d:
    disc = os.path.join(d, "disc")
    mk = subprocess.run([sys.executable, mkdisc, disc, "--xa", "tone:0.6:630:37800:stereo:1:0=MUSIC.XA@1000",
                         "--audio", "tone:0.6:1000"], capture_output=True, text=True)
    assert mk.returncode == 0, mk.stdout + mk.stderr
    disc += ".cue"
    # Saved during the XA stream, then during CD-DA play.
    for k, m in ((15, 10), (40, 10)):
        full_wav, part_wav = os.path.join(d, "full.wav"), os.path.join(d, "part.wav")
        out = run(d, disc, full_wav, k + m, "--save-slot", "1", "--save-at", str(k))
        assert "savestate: SAVED slot 1 " in out, out[-2000:]
        out = run(d, disc, part_wav, m, "--load-slot", "1")
        assert "savestate: LOADED slot 1 " in out, out[-2000:]
        full, part = pcm(full_wav), pcm(part_wav)
        p = loaded_start(full, part)
        assert p is not None, (k, "the reloaded run's samples differ from the uninterrupted run's")
        tail = part[4 * p:]
        assert len(tail) // 4 >= (m - 1) * FRAME, (k, p, len(tail) // 4)
        assert any(part[4 * p:4 * p + 4 * FRAME]), (k, "no CD audio just after the load")
        assert not any(part[:4 * p]), (k, "the frames before the load are not the fresh machine's silence")

    slot = glob.glob(os.path.join(d, "st", "*", "*_slot01.pst"))
    assert len(slot) == 1, slot
    without_audio_section(slot[0])
    out = run(d, disc, os.path.join(d, "old.wav"), 5, "--load-slot", "1")
    assert "savestate: LOADED slot 1 " in out, out[-2000:]
print("ok audio reload")
