"""psxtool interp with the crash handlers and the heartbeat, as the host runs:
a BREAK ends in a fatal report and dump; a wedged emulation yields a
hard_freeze dump with the main thread's stack; the heartbeat file always
parses while it is rewritten."""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402

PSXTOOL, GUEST_DIR, NM = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


# BREAK: exit 1, the reason with the program's BREAK address, a fatal dump.
brk = None
for line in subprocess.run([NM, os.path.join(GUEST_DIR, "break.elf")], capture_output=True, text=True).stdout.splitlines():
    if line.endswith(" brk_site"):
        brk = int(line.split()[0], 16) & 0xFFFFFFFF
d = brvscratch.folder("brevian_freeze_", lambda: bool(failures))
p = subprocess.run([PSXTOOL, "interp", "--exe", os.path.join(GUEST_DIR, "break.exe")], cwd=d, capture_output=True,
                   timeout=brvtime.seconds(60))
check(p.returncode == 1, "break: exit %d" % p.returncode)
with open(os.path.join(d, "psx_last_run_report.json")) as f:
    report = json.load(f)
check(brk is not None and report["reason"] == "BREAK @ PC=0x%08X, code=0x12345" % brk,
      "break: reason %r, BREAK at %r" % (report["reason"], brk))
dumps = [n for n in os.listdir(d) if n.startswith("psx_freeze_dump_psx-runtime_") and n.endswith(".json")]
check(len(dumps) == 1, "break: dumps %r" % dumps)
for n in dumps:
    with open(os.path.join(d, n)) as f:
        dump = json.load(f)
    check(dump["wedge_kind_name"] == "fatal" and dump["cpu"]["pc"] != "", "break: dump kind %r" % dump["wedge_kind_name"])
check(b"FATAL: BREAK @ PC=" in p.stderr, "break: stderr %r" % p.stderr[-200:])

# PSX_FATAL_LINGER_S with a listening debug server: the em-dash line, the
# server answers during the linger, then exit 1.
import socket
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
d = brvscratch.folder("brevian_freeze_", lambda: bool(failures))
# The linger outlasts the client's first tries many times over.
env = dict(os.environ, PSX_FATAL_LINGER_S=str(int(brvtime.seconds(5)) + 1))
proc = subprocess.Popen([PSXTOOL, "interp", "--exe", os.path.join(GUEST_DIR, "break.exe"), "--debug-port", str(port)],
                        cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
reply = b""
time.sleep(1.0)  # the BREAK comes at once: the request lands in the linger
deadline = brvtime.deadline(30)
while time.monotonic() < deadline and not reply:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=brvtime.seconds(10)) as c:
            c.sendall(b'{"cmd":"frame","id":7}\n')
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                reply += chunk
    except OSError:
        time.sleep(0.05)
out, err = proc.communicate(timeout=brvtime.seconds(60))
check(proc.returncode == 1, "linger: exit %d" % proc.returncode)
check(b'"id":7' in reply and b'"ok":true' in reply, "linger: reply %r" % reply[:200])
check(("emulation halted; TCP debug server stays live on port %d" % port).encode() in (out + err)
      and "\u2014".encode() in (out + err), "linger: no linger line in %r" % (out + err)[-300:])

# A wedge after 30 frames: a hard_freeze dump once the heartbeat's window
# (20 samples) has seen the frame counter stop, with the stack.
def wedge_run():
    d = brvscratch.folder("brevian_freeze_", lambda: bool(failures))
    proc = subprocess.Popen([PSXTOOL, "interp", "--exe", os.path.join(GUEST_DIR, "bench_loop.exe"),
                             "--test-wedge-after-frames", "30"], cwd=d,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    hb_path = os.path.join(d, "psx_freeze_heartbeat.json")
    reads = bad = 0
    hard = None
    seen = set()
    deadline = brvtime.deadline(120)
    try:
        while time.monotonic() < deadline and (reads < 1000 or hard is None):
            if os.path.exists(hb_path):
                with open(hb_path, "rb") as f:
                    text = f.read()
                reads += 1
                try:
                    json.loads(text)
                except ValueError:
                    bad += 1
            if hard is None:
                for n in os.listdir(d):
                    if n.startswith("psx_freeze_dump_") and n.endswith(".json") and n not in seen:
                        seen.add(n)
                        # A loaded machine also writes slow-frame dumps, each tens
                        # of megabytes with the all-stores ring: parse only the
                        # hard-freeze one, or the heartbeat reads starve.
                        with open(os.path.join(d, n), "rb") as f:
                            raw = f.read()
                        if b'"wedge_kind_name":"hard_freeze"' in raw:
                            hard = (time.monotonic(), json.loads(raw))
            time.sleep(0.002)
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    return reads, bad, hard


# A host that starves the emulation for the window's length before frame 30
# (a loaded machine) shows a true stop there and takes the run's one
# hard-freeze dump: such a run proves nothing about the wedge, so it is
# tried again, a few times at most.
for _ in range(3):
    reads, bad, hard = wedge_run()
    if not hard or hard[1]["frame_count"] >= 30:
        break
    print("wedge: the emulation stopped at frame %d before the wedge; trying again" % hard[1]["frame_count"])
check(reads >= 1000 and bad == 0, "heartbeat: %d reads, %d did not parse" % (reads, bad))
check(hard is not None, "wedge: no hard_freeze dump")
if hard:
    dump = hard[1]
    # The wedge began with the first sample at frame 30; the dump came with
    # the sample that filled the window, however long the samples took.
    stopped = sum(1 for e in dump["heartbeat_ring"] if e["frame"] == 30)
    check(dump["frame_count"] == 30, "wedge: frame_count %r (ring frames %r)"
          % (dump["frame_count"], [e["frame"] for e in dump["heartbeat_ring"]]))
    check(20 <= stopped <= 21, "wedge: the dump came after %d samples at frame 30" % stopped)
    print("wedge: dump after %d samples at frame 30" % stopped)
    check(len(dump["main_stack"]) > 0 and dump["main_stack_samples"] == [], "wedge: main_stack %r" % dump["main_stack"][:3])
    check(any("psx_sleep_ns" == fr.get("symbol") for fr in dump["main_stack"]), "wedge: the wedge's sleep not on the stack")
    check(len(dump["heartbeat_ring"]) > 19, "wedge: ring %d" % len(dump["heartbeat_ring"]))
    # Each trace the dump carries, with the most records it may hold.
    caps = {"wtrace_all": 262144, "wtrace": 65536, "frames": 3600, "sio_pc": 65536, "thread": 65536,
            "restore": 65536, "fn_entry": 65536, "dirty_block": 262144}
    check(dump.get("caps") == caps, "wedge: caps %r" % dump.get("caps"))
    sections = ["wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace", "restore_trace", "fn_entry",
                "dirty_block"]
    check([k for k in sections if k not in dump] == [], "wedge: sections missing %r" % [k for k in sections if k not in dump])

if failures:
    sys.exit(1)
print("freeze run: all cases passed")
