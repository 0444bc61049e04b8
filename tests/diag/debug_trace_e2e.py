"""The store and register traces, the capture freeze and the cycle watch end
to end: psxtool interp runs diag_loop (which stores a pattern at
0x80097420-0x8009742F and calls one function every vertical blank) with the
debug server up, and the client reads what the traces recorded."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402



def symbols(nm, elf):
    """Text symbols of the guest program, sorted by address."""
    out = subprocess.run([nm, "-n", elf], capture_output=True, text=True, check=True).stdout
    syms = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT":
            syms.append((int(parts[0], 16) & 0xFFFFFFFF, parts[2]))
    return syms


def span_of(syms, name):
    for i, (addr, n) in enumerate(syms):
        if n == name:
            return addr, syms[i + 1][0] if i + 1 < len(syms) else addr + 0x1000
    raise AssertionError("no symbol %s" % name)


def main(psxtool, exe, nm):
    syms = symbols(nm, os.path.splitext(exe)[0] + ".elf")
    main_lo, main_hi = span_of(syms, "main")
    per_frame = span_of(syms, "per_frame")[0]
    port = brvdbg.free_port()
    p = subprocess.Popen([psxtool, "interp", "--exe", exe, "--debug-port", str(port), "--realtime"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def ask(cmd, **fields):
        return brvdbg.request(cmd, port, **fields)

    def wait_frames(n):
        f0 = ask("frame")["frame"]
        brvtime.wait_until(lambda: ask("frame")["frame"] >= f0 + n, 30, "%d frames after frame %d" % (n, f0))

    try:
        line = p.stdout.readline()
        assert "LISTENING" in line, line
        ranges = ask("wtrace_ranges")
        assert ranges["count"] == 22 and len(ranges["ranges"]) == 22, ranges
        assert ranges["ranges"][15] == {"slot": 15, "lo": "0x00097420", "hi": "0x00097430"}, ranges["ranges"][15]
        r = ask("rtrace_ranges")
        assert [x["lo"] for x in r["ranges"]] == ["0x1F801800", "0x1F801070"], r

        # The pattern stores, each with the pc of diag_loop's store.
        wait_frames(3)
        d = ask("wtrace_dump", count=64, newest=1, addr_lo="80097420", addr_hi="80097430")
        assert d["emitted"] == len(d["entries"]) > 0, d
        addrs = {e["addr"] for e in d["entries"]}
        assert addrs == {"0x00097420", "0x00097424", "0x00097428", "0x0009742C"}, addrs
        for e in d["entries"]:
            assert e["new"].startswith("0xD1A6"), e
            assert e["w"] == 4 and e["dma_ch"] == -1, e
            assert main_lo <= int(e["pc"], 16) < main_hi, (e["pc"], hex(main_lo), hex(main_hi))
        # The register read trace sees the interrupt status polls.
        rd = ask("rtrace_dump", addr="1F801070", count=4)
        assert rd["emitted"] > 0 and all(e["addr"] == "0x1F801070" for e in rd["entries"]), rd

        # Frozen from frame 1: the ranged trace stops; thawed it grows again.
        f = ask("capture_freeze", frame=1)
        assert f["freeze_frame"] == 1 and f["frozen"] == 1, f
        total = ask("wtrace_stats")["total"]
        mmio = ask("mmio_dump", count=1)["total"]
        wait_frames(10)
        assert ask("wtrace_stats")["total"] == total
        assert ask("mmio_dump", count=1)["total"] == mmio
        assert ask("capture_freeze", frame=0)["frozen"] == 0
        wait_frames(2)
        assert ask("wtrace_stats")["total"] > total

        # 22 + 42 ranges fill the table; the next add is refused.
        for i in range(42):
            a = ask("wtrace_add", lo="%X" % (0x100000 + i * 16), hi="%X" % (0x100010 + i * 16))
            assert a["ok"] and a["slot"] == 22 + i, a
        refused = ask("wtrace_add", lo="200000", hi="200010")
        assert refused == {"id": 0, "ok": False, "error": "max ranges reached (8)"}, refused
        assert ask("wtrace_ranges")["count"] == 64

        # One hit on the function called every frame, then the watch disarms.
        c = ask("cyc_watch", pc="%08X" % per_frame, n=1)
        assert c["ok"] and c["max_hits"] == 1 and c["region"] == 0, c
        wait_frames(3)
        w = ask("cyc_watch_dump")
        assert w["hits"] == 1 and w["armed"] == 0 and len(w["entries"]) == 1, w
        assert w["entries"][0]["pc"] == "0x%08X" % per_frame and w["entries"][0]["cycles"] > 0, w

        assert ask("quit")["ok"]
        rc = p.wait(timeout=brvtime.seconds(30))
        assert rc == 0, "psxtool exit %d" % rc
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
