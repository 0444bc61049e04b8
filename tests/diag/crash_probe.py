"""The crash handlers and the last-run report, one child process per case."""
import glob
import json
import os
import signal
import socket
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402

PROBE = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(case, prepare=None):
    d = brvscratch.folder("brevian_crash_", lambda: bool(failures))
    if prepare:
        prepare(d)
    try:
        p = subprocess.run([PROBE, case], cwd=d, capture_output=True, timeout=brvtime.seconds(60))
    except subprocess.TimeoutExpired:
        check(False, "%s: did not end within %.0f s" % (case, brvtime.seconds(60)))
        return None, None, d, sorted(os.listdir(d))
    report = None
    path = os.path.join(d, "psx_last_run_report.json")
    if os.path.exists(path):
        with open(path, "rb") as f:
            text = f.read()
        try:
            report = json.loads(text)
        except ValueError as e:
            check(False, "%s: report does not parse: %s\n%s" % (case, e, text[:400]))
    left = sorted(os.listdir(d))
    return p, report, d, left


def native_stack_consistent(case, r):
    ns = r.get("native_stack")
    if ns is None:
        return
    check(ns["runs_emitted"] == len(ns["frames"]), "%s: runs_emitted %d, frames %d" % (case, ns["runs_emitted"], len(ns["frames"])))
    check(sum(f["n"] for f in ns["frames"]) <= ns["total_frames"], "%s: run counts exceed total" % case)


# Normal exit.
p, r, d, left = run("normal")
check(p.returncode == 0, "normal: exit %d" % p.returncode)
check(r and r["reason"] == "atexit" and r["exit_origin"] == "unknown", "normal: %r" % (r and r["reason"]))
check(r and "dirty_block_tail" in r and r["cpu"]["gpr"][31] == "0x80010008", "normal: second write incomplete")
check(r and r["ram_peeks"]["jal_target"]["addr"] == "0x80020000" and r["ram_peeks"]["jal_target"]["len"] == 64
      and r["ram_peeks"]["jal_target"]["hex"].startswith("efbeadde"), "normal: jal_target %r" % (r and r["ram_peeks"]["jal_target"]))
check(r and r["ram_peeks"]["ra"]["addr"] == "0x8000FFE8" and r["ram_peeks"]["ra"]["len"] == 64, "normal: ra peek")
check(r and r["ram_peeks"]["s0"]["addr"] == "0x00000008" and r["ram_peeks"]["s0"]["len"] == 48, "normal: s0 peek")
check(r and r["ram_peeks"]["scratchpad"]["len"] == 1024 and len(r["ram_peeks"]["scratchpad"]["hex"]) == 2048, "normal: scratchpad")
check(r and "seh" not in r, "normal: seh member present")
check(r and r["native_stack"]["total_frames"] > 0, "normal: no native frames found")
check(left == ["psx_last_run_report.json"], "normal: left %r" % left)
if r:
    native_stack_consistent("normal", r)

# A FIFO (nobody reading it) where the report's temporary goes: the run ends
# all the same, nothing is written through it and it is left in its place.
p, r, d, left = run("normal", lambda d: os.mkfifo(os.path.join(d, "psx_last_run_report.json.tmp")))
check(p is not None and p.returncode == 0, "report onto a FIFO: exit %r" % (p and p.returncode))
check(r is None and left == ["psx_last_run_report.json.tmp"], "report onto a FIFO: left %r" % left)
check(stat.S_ISFIFO(os.lstat(os.path.join(d, "psx_last_run_report.json.tmp")).st_mode),
      "report onto a FIFO: the FIFO was replaced")

# Two halts: the first reason, written once, exit 1.
p, r, d, left = run("fatal_twice")
check(p.returncode == 1, "fatal_twice: exit %d" % p.returncode)
check(r is None, "fatal_twice: the second halt wrote a report")
check(b"FATAL: (fatal)" in p.stderr, "fatal_twice: stderr %r" % p.stderr)
check(any(n.startswith("psx_freeze_dump_psx-runtime_") and n.endswith("_0.json") for n in left), "fatal_twice: no fatal dump: %r" % left)
for n in left:
    if n.startswith("psx_freeze_dump_"):
        with open(os.path.join(d, n)) as f:
            dump = json.load(f)
        check(dump["wedge_kind_name"] == "fatal" and dump["main_stack"] == [], "fatal_twice: dump kind %r" % dump["wedge_kind_name"])

# Escaping.
p, r, d, left = run("escape")
check(p.returncode == 1, "escape: exit %d" % p.returncode)
check(r and r["reason"] == 'say "hi" \\ backtabend', "escape: %r" % (r and r["reason"]))
p, r, d, left = run("control_only")
check(r and r["reason"] == "(unknown)", "control_only: %r" % (r and r["reason"]))

# A fault on a second thread: its own report, death by SIGSEGV, no atexit report after.
p, r, d, left = run("thread_segv")
check(p.returncode == -signal.SIGSEGV, "thread_segv: exit %d" % p.returncode)
tid = int(p.stdout.decode().split("tid=")[1].split()[0]) if b"tid=" in p.stdout else -1
check(r and r["reason"] == "seh", "thread_segv: %r" % (r and r["reason"]))
if r and "seh" in r:
    s = r["seh"]
    check(s["thread_id"] == tid, "thread_segv: thread %r, wanted %d" % (s["thread_id"], tid))
    check(s["code"] == "0x0000000B" and s["access"] == "write" and s["fault_addr"] == "0x0", "thread_segv: %r" % s)
    check(s["module"].endswith("crash_probe") and len(s["stack_scan"]) > 0, "thread_segv: module %r" % s["module"])
    native_stack_consistent("thread_segv", r)
else:
    check(False, "thread_segv: no seh member")

# Stack overflow on the main thread: the report is still written.
p, r, d, left = run("recursion")
check(p.returncode == -signal.SIGSEGV, "recursion: exit %d" % p.returncode)
check(r and r["reason"] == "seh" and "seh" in r, "recursion: %r" % (r and r["reason"]))
if r:
    native_stack_consistent("recursion", r)
    check(r["native_stack"]["total_frames"] > 1000, "recursion: only %d frames" % r["native_stack"]["total_frames"])
    check(r["native_stack"]["runs_emitted"] <= 256, "recursion: runs over the limit")

# A fault in the host stack scan leaves the first write.
p, r, d, left = run("scan_fault")
check(p.returncode == -signal.SIGSEGV, "scan_fault: exit %d" % p.returncode)
check(r and r["reason"] == "scan fault" and r["native_stack"] is None and "dispatch_tail" not in r, "scan_fault: %r" % (r and r.get("native_stack")))
check("psx_last_run_report.json.tmp" not in left, "scan_fault: temporary left behind")

# ra below 8: the fixed empty jal_target entry.
p, r, d, left = run("ra4")
check(r and r["ram_peeks"]["jal_target"] == {"addr": "0x00000000", "len": 0, "hex": ""}, "ra4: %r" % (r and r["ram_peeks"]["jal_target"]))
check(r and r["ram_peeks"]["ra"]["addr"] == "0x00000004", "ra4: ra peek %r" % (r and r["ram_peeks"]["ra"]))

# Abort: "signal_6", a fatal dump, death by SIGABRT.
p, r, d, left = run("abort")
check(p.returncode == -signal.SIGABRT, "abort: exit %d" % p.returncode)
check(r and r["reason"] == "signal_6", "abort: %r" % (r and r["reason"]))
check(any(n.startswith("psx_freeze_dump_") for n in left), "abort: no fatal dump %r" % left)

# SIGTERM: stored, acted on at the next poll like quit.
p, r, d, left = run("sigterm")
check(p.returncode == 0 and b"still running" in p.stdout, "sigterm: exit %d %r" % (p.returncode, p.stdout))
check(r and r["reason"] == "atexit" and r["exit_origin"] == "signal_sigterm", "sigterm: %r" % ((r and (r["reason"], r["exit_origin"])),))

# A halt inside a debug command, lingering: that command's reply reaches its
# client, the next request is served, quit ends the run with exit 1.

def ask(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=brvtime.seconds(30)) as s:
        s.sendall(line.encode() + b"\n")
        data = b""
        while True:
            b = s.recv(65536)
            if not b:
                return data
            data += b


port = brvdbg.free_port()
d = brvscratch.folder("brevian_crash_", lambda: bool(failures))
env = dict(os.environ, PSX_FATAL_LINGER_S=str(int(brvtime.seconds(60))))
child = subprocess.Popen([PROBE, "halt_in_command", str(port)], cwd=d, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
try:
    line = child.stdout.readline()  # the server's own start-up line comes first
    while line and not line.startswith(b"listening="):
        line = child.stdout.readline()
    check(line.strip() == b"listening=1", "halt_in_command: not listening %r" % line)
    first = ask(port, '{"cmd":"halt_now","id":4}')
    check(first == b'{"id":4,"ok":true,"before_halt":true}\n', "halt_in_command: reply %r" % first)
    regs = ask(port, '{"cmd":"get_registers","id":5}')
    check(regs.startswith(b'{"id":5,"ok":true'), "halt_in_command: next request %r" % regs[:80])
    ask(port, '{"cmd":"quit","id":6}')
    out, err = child.communicate(timeout=brvtime.seconds(60))
except Exception as e:
    child.kill()
    out, err = child.communicate()
    check(False, "halt_in_command: %r" % e)
check(child.returncode == 1, "halt_in_command: exit %r" % child.returncode)
check("FATAL: halt inside a command \u2014 emulation halted" in err.decode("utf-8", "replace"),
      "halt_in_command: stderr %r" % err[:300])
with open(os.path.join(d, "psx_last_run_report.json")) as f:
    r = json.load(f)
check(r["reason"] == "halt inside a command", "halt_in_command: report reason %r" % r["reason"])

if failures:
    sys.exit(1)
print("crash probe: all cases passed")
