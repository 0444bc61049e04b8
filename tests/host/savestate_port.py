"""The default test disc has no title profile, so its run has no save-state
slots: over the debug port, `savestate` save and load are refused with the
reason, nothing is staged or written, and the run goes on to `quit`.

    python3 tests/host/savestate_port.py BREVIAN DISC

Exit 0 when all of that holds, 1 when not, 77 without the bundled BIOS."""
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

REFUSED = ("savestate request refused (save states are not configured in this run; they need a title profile "
           "with a game entry PC)")


def main(brevian, disc):
    bios = os.path.join(os.path.dirname(os.path.abspath(brevian)), "bios", "openbios.bin")
    if not os.path.isfile(bios):
        print("SKIP: no bundled BIOS image at %s" % bios)
        return brvdemo.SKIP
    with tempfile.TemporaryDirectory() as cwd:
        port = brvdbg.free_port()
        cards = os.path.join(cwd, "cards")
        cmd = [brevian, "--headless", "--disc", disc, "--debug-port", str(port), "--memcard-dir", cards]
        log_path = os.path.join(cwd, "brevian.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = brvtime.deadline(60)

        def ask(name, **fields):
            while True:
                if proc.poll() is not None:
                    raise AssertionError("brevian exited (%d) before '%s'" % (proc.returncode, name))
                try:
                    return brvdbg.request(name, port, timeout=brvtime.seconds(10.0), **fields)
                except brvdbg.DebugError:
                    if time.monotonic() > deadline:
                        raise AssertionError("no answer to '%s'" % name)
                    time.sleep(0.1)

        try:
            while ask("frame", id=1)["frame"] < 30:
                time.sleep(0.05)
            before = ask("savestate_status", id=2)
            for i, op in enumerate(("save", "load")):
                got = ask("savestate", id=3 + i, slot=0, op=op)
                assert got == {"id": 3 + i, "ok": False, "error": REFUSED}, got
            after = ask("savestate_status", id=5)
            assert (after["generation"], after["pending"], after["last_slot"]) == (before["generation"], 0, -1), after
            at = ask("frame", id=6)["frame"]
            while ask("frame", id=7)["frame"] <= at:
                time.sleep(0.05)
            assert ask("quit", id=8)["ok"]
            assert proc.wait(timeout=brvtime.seconds(15)) == 0, "exit %d after quit" % proc.returncode
            states = [f for _, _, files in os.walk(cwd) for f in files if f.endswith((".pst", ".thumb"))]
            assert not states, states
        except AssertionError as e:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            sys.stderr.write("savestate_port: %s\n--- %s\n%s" % (e, log_path, brvdemo.log_tail(log_path)))
            return 1
    print("savestate_port: save and load refused with the reason; the run went on to quit")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
