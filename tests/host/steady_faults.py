"""A running game's steady state takes no page fault: brevian runs a disc
headless and unpaced with its debug port open, and the emulation thread's
own fault counters (the `page_faults` command runs on that thread) move by
no more than a few faults the kernel and the C library take on their own
(at most SLACK) from the 300th vertical blank to the 600th, and by no major
fault. A recorder ring that is filled for the first time while the game
runs, guest memory first touched late, or a buffer allocated and released
each frame costs hundreds over those 300 frames and shows up here.

    python3 tests/host/steady_faults.py BREVIAN DISC

Exit 0 when that holds, 1 when not, 77 without the bundled BIOS."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
import brvdemo  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

FIRST, LAST = 300, 600
SLACK = 8


def main(brevian, disc):
    brevian, disc = os.path.abspath(brevian), os.path.abspath(disc)
    bios = os.path.join(os.path.dirname(os.path.abspath(brevian)), "bios", "openbios.bin")
    if not os.path.isfile(bios):
        print("SKIP: no bundled BIOS image at %s" % bios)
        return brvdemo.SKIP
    with tempfile.TemporaryDirectory() as cwd:
        port = brvdbg.free_port()
        cmd = [brevian, "--headless", "--disc", disc, "--debug-port", str(port), "--memcard-dir",
               os.path.join(cwd, "cards"), "--renderer", "software"]
        log_path = os.path.join(cwd, "brevian.log")
        env = dict(os.environ, SDL_AUDIO_DRIVER="dummy")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    env=env)
        deadline = brvtime.deadline(90)

        def faults():
            while True:
                if proc.poll() is not None:
                    raise AssertionError("brevian exited (%d)" % proc.returncode)
                try:
                    return brvdbg.request("page_faults", port, timeout=brvtime.seconds(10.0))
                except brvdbg.DebugError:
                    if time.monotonic() > deadline:
                        raise AssertionError("no answer to 'page_faults'")
                    time.sleep(0.1)

        def at_blank(n):
            while True:
                r = faults()
                assert r["ok"], r
                if r["vblanks"] >= n:
                    return r
                if time.monotonic() > deadline:
                    raise AssertionError("vertical blank %d not reached (%d)" % (n, r["vblanks"]))
                time.sleep(0.02)

        try:
            a = at_blank(FIRST)
            b = at_blank(LAST)
            frames = b["vblanks"] - a["vblanks"]
            assert a["process_minflt"] >= a["thread_minflt"] > 0, a  # the counters are real: start-up faulted
            moved = {k: b[k] - a[k] for k in ("thread_minflt", "thread_majflt")}
            assert moved["thread_minflt"] <= SLACK and moved["thread_majflt"] == 0, \
                "%d faults on the emulation thread over %d frames: %s -> %s" % (
                    moved["thread_minflt"] + moved["thread_majflt"], frames, a, b)
            assert brvdbg.request("quit", port)["ok"]
            assert proc.wait(timeout=brvtime.seconds(15)) == 0, "exit %d after quit" % proc.returncode
        except AssertionError as e:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            sys.stderr.write("steady_faults: %s\n--- %s\n%s" % (e, log_path, brvdemo.log_tail(log_path)))
            return 1
    print("steady_faults: %s: no page fault on the emulation thread over %d frames after frame %d; "
          "process %d -> %d" % (os.path.basename(disc), frames, FIRST, a["process_minflt"], b["process_minflt"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
