"""The debug server end to end: psxtool interp runs a looping guest program
at the console's pace with the server on a free port; the client writes and
reads guest RAM, and quit ends psxtool with exit code 0."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402



def cli(port, line):
    r = subprocess.run([sys.executable, brvdbg.__file__, "--port", str(port), line], capture_output=True, text=True)
    return r.returncode, r.stdout.strip()


def main(psxtool, exe):
    port = brvdbg.free_port()
    p = subprocess.Popen([psxtool, "interp", "--exe", exe, "--debug-port", str(port), "--realtime"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = p.stdout.readline()
        want = "brevian: debug server LISTENING on 127.0.0.1:%d\n" % port
        assert line == want, "first line %r, want %r" % (line, want)
        checks = [
            ('{"cmd":"write_ram","id":2,"addr":"80000100","val":"AB"}', 0, '{"id":2,"ok":true}'),
            ('{"cmd":"read_ram","id":3,"addr":"80000100","len":1}', 0,
             '{"id":3,"ok":true,"addr":"0x80000100","len":1,"hex":"ab"}'),
            ('{"cmd":"nope","id":4}', 1, '{"id":4,"ok":false,"error":"unknown command"}'),
        ]
        for req, rc, out in checks:
            got = cli(port, req)
            assert got == (rc, out), "%s -> %r" % (req, got)
        # The guest runs: frames advance and its pattern is in RAM.
        f0 = brvdbg.request("frame", port)["frame"]
        brvtime.wait_until(lambda: brvdbg.request("frame", port)["frame"] > f0, 20, "frames to pass %d" % f0)
        pat = brvdbg.request("read_ram", port, addr="80097420", len=4)["hex"]
        assert pat[4:8] == "a6d1", pat
        assert cli(brvdbg.free_port(), "frame")[0] == 2  # nothing listens there
        assert cli(port, '{"cmd":"quit","id":9}') == (0, '{"id":9,"ok":true}')
        rc = p.wait(timeout=brvtime.seconds(30))
        assert rc == 0, "psxtool exit %d" % rc
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
