"""The changed-page dump and quit end to end: psxtool interp runs the looping
guest program with the debug server on a free port, in a scratch working
directory. With its default start no page above 0x98000 has changed; from
0x10000 the program's loaded pages form one region whose file is named by
the CRC-32 of the bytes read_ram returns there. quit ends psxtool with exit
code 0 and the last-run report names the TCP quit."""
import json
import os
import socket
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402



def main(psxtool, exe):
    port = brvdbg.free_port()
    passed = []
    work = brvscratch.folder("brv_rings_e2e_", lambda: not passed)
    p = subprocess.Popen([os.path.abspath(psxtool), "interp", "--exe", os.path.abspath(exe), "--debug-port", str(port),
                          "--realtime"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = p.stdout.readline()
        assert "LISTENING" in line, line
        r = brvdbg.request("overlay_dump", port)
        assert r["ok"] and r["regions"] == [], r
        # The program counts its frames in a word of that page: a frame that
        # passes between the dump and the read changes it, and the pair is
        # taken again (a few times at most; each file is named by its bytes).
        for attempt in range(20):
            r = brvdbg.request("overlay_dump", port, lo="0x10000", dir="t/a/b")
            assert r["ok"] and len(r["regions"]) == 1, r
            reg = r["regions"][0]
            assert reg["addr"] == "0x00010000" and reg["written"] is True, reg
            ram = bytes.fromhex(brvdbg.request("read_ram", port, addr="80010000", len=reg["size"])["hex"])
            assert reg["file"] == reg["crc32"][2:] + ".bin", reg
            with open(os.path.join(work, "t", "a", "b", reg["file"]), "rb") as f:
                dumped = f.read()
            assert len(dumped) == reg["size"] and reg["crc32"] == "0x%08X" % zlib.crc32(dumped), (reg, len(dumped))
            if dumped == ram:
                break
        else:
            raise AssertionError("the dumped page never equalled read_ram's bytes: %s" % reg)
        # A folder outside the working directory is refused.
        r = brvdbg.request("overlay_dump", port, dir="../escape")
        assert not r["ok"] and not os.path.exists(os.path.join(work, "..", "escape")), r
        r = brvdbg.request("quit", port, id=9)
        assert r == {"id": 9, "ok": True}, r
        rc = p.wait(timeout=brvtime.seconds(30))
        assert rc == 0, "psxtool exit %d" % rc
        with open(os.path.join(work, "psx_last_run_report.json")) as f:
            report = json.load(f)
        assert report.get("exit_origin") == "tcp_quit", report.get("exit_origin")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    passed.append(True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
