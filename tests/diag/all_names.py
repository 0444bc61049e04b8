"""Every command of the debug table, sent with no parameters to psxtool
interp running a looping guest: none is unknown, none answers "not
implemented" except the rows listed below, and every reply (joined over its
lines) parses as JSON. synth_recurse runs in a run of its own, quit ends the
main run."""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

# Rows still waiting for their sources; a row that starts answering must be
# taken off this list.
STILL_STUBBED = set()



def table_names(source):
    with open(source) as f:
        text = f.read()
    body = text[text.index("s_commands[] = {"):]
    return re.findall(r'^\s*\{"([^"]+)", \w+\},', body, re.M)


def start(psxtool, exe, cwd):
    port = brvdbg.free_port()
    p = subprocess.Popen([psxtool, "interp", "--exe", exe, "--debug-port", str(port), "--realtime"], cwd=cwd,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = p.stdout.readline()
    assert line.startswith("brevian: debug server LISTENING"), line
    return p, port


def ask(port, name, rid):
    text = brvdbg.request_raw('{"cmd":"%s","id":%d}' % (name, rid), port).decode()
    joined = "".join(text.split("\n"))
    try:
        reply = json.loads(joined)
    except ValueError as e:
        raise AssertionError("%s: reply is not JSON (%s): %r" % (name, e, text[:300]))
    error = str(reply.get("error", reply.get("err", "")))
    assert error != "unknown command", name
    if name in STILL_STUBBED:
        assert error == "not implemented", "%s answers now: take it off the list (%r)" % (name, text[:200])
    else:
        assert error != "not implemented", name
    return reply


def main(psxtool, exe, source):
    names = table_names(source)
    assert len(names) == 300 and len(set(names)) == 300, len(names)
    with tempfile.TemporaryDirectory() as cwd:
        p, port = start(psxtool, exe, cwd)
        try:
            for rid, name in enumerate(names):
                if name not in ("quit", "synth_recurse"):
                    ask(port, name, rid)
            assert ask(port, "quit", 999)["ok"] is True
            assert p.wait(timeout=brvtime.seconds(30)) == 0
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        p, port = start(psxtool, exe, cwd)
        try:
            ask(port, "synth_recurse", 1)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
    print("ok: %d names" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
