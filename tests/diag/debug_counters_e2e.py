"""The vertical-blank counters and the crossing probe end to end: psxtool
interp runs vblank_poll (three drawing offsets a frame, a long GPUSTAT poll
every eighth frame, one call a frame) with the status-poll workaround on;
vblank_rate reports the workaround's blanks and the last frame's offsets,
and the probe, once armed, the interpreter's calls with the watched call's
results. Armed from the environment with a stack trip and a warm-up, the
probe stops the run once the warm-up is over, and the last-run report
carries its state.

    debug_counters_e2e.py PSXTOOL GUEST_DIR NM"""
import json
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402



def symbol(nm, elf, name):
    out = subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16) & 0xFFFFFFFF  # a 64-bit nm prints sign-extended
    raise AssertionError("no symbol %s in %s" % (name, elf))


def main(psxtool, guest_dir, nm):
    psxtool, guest_dir = os.path.abspath(psxtool), os.path.abspath(guest_dir)
    exe = os.path.join(guest_dir, "vblank_poll.exe")
    per_frame = symbol(nm, os.path.join(guest_dir, "vblank_poll.elf"), "per_frame")
    port = brvdbg.free_port()
    env = dict(os.environ, PSX_POLLHACK_VBLANK="1")
    p = subprocess.Popen([psxtool, "interp", "--exe", exe, "--debug-port", str(port), "--realtime"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    try:
        line = p.stdout.readline()
        assert line == "brevian: debug server LISTENING on 127.0.0.1:%d\n" % port, line
        req = lambda cmd, **f: brvdbg.request(cmd, port, **f)  # noqa: E731

        def frames_pass(n):
            f0 = req("frame")["frame"]
            brvtime.wait_until(lambda: req("frame")["frame"] >= f0 + n, 30, "%d frames after %d" % (n, f0))

        frames_pass(20)
        r = req("vblank_rate")
        assert r["ok"] and r["cycle_paced_raise"] > 0, r
        assert r["pollhack_raise"] >= 2, r  # two long polls at least
        assert (r["doff_min"], r["doff_max"], r["doff_cnt"]) == (-8, 24, 3), r

        # Arming: a bad range is refused by name, then the probe counts.
        bad = req("xprobe_arm", frame_trip=-5)
        assert bad == {"id": 0, "ok": False, "error": "frame_trip out of range (0 or more)"}, bad
        before = req("xprobe")["xprobe"]
        assert before["summary"] == [] and before["detail"] == [], before
        w = req("xprobe_watch", targets="0x%08X" % per_frame)
        assert w["count"] == 1, w
        assert req("xprobe_arm", frame_trip=0, stk_kb=0, warmup=0)["ok"]
        frames_pass(10)
        x = req("xprobe")["xprobe"]
        assert x["tripped"] == 0, x
        assert len(x["summary"]) >= 5 and all(s["cr"] >= 2 for s in x["summary"][:-1]), x["summary"]
        assert any(d["op"] == "JAL" and int(d["tgt"], 16) == per_frame for d in x["detail"]), x["detail"]
        results = [d for d in x["watched"] if d["op"] == "RES"]
        assert results and all(d["site"] == 11 and int(d["tgt"], 16) == per_frame for d in results), x["watched"]
        assert brvdbg.request('{"cmd":"quit","id":9}', port)["ok"]
        rc = p.wait(timeout=brvtime.seconds(30))
        assert rc == 0, "psxtool exit %d" % rc
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()

    # The trip: any native stack is more than 1 KiB, so the first crossing
    # from frame 5 on stops the run.
    d = brvscratch.folder("brevian_xprobe_", lambda: False)
    env = dict(os.environ, PSX_XPROBE_STK_KB="1", PSX_XPROBE_WARMUP="5")
    t = subprocess.run([psxtool, "interp", "--exe", exe, "--frames", "600"], cwd=d, env=env, capture_output=True,
                       text=True, timeout=brvtime.seconds(60))
    assert t.returncode == 1, (t.returncode, t.stderr)
    assert ("FATAL: xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
            "threshold \u2014 see xprobe rings)") in t.stderr, t.stderr
    with open(os.path.join(d, "psx_last_run_report.json")) as f:
        x = json.load(f)["xprobe"]
    assert (x["tripped"], x["stk_kb_trip"], x["warmup"], x["frame_trip"]) == (1, 1, 5, 0), x
    tf = x["trip_frame"]
    assert tf >= 5 and x["summary"] and x["summary"][-1]["f"] == tf, x
    # The detail starts before the trip frame and ends with it at the latest.
    assert x["detail"] and x["detail"][0]["f"] < tf and all(d["f"] <= tf for d in x["detail"]), x["detail"]
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
