"""Seeded robustness run of the debug server: thousands of random and
malformed request lines from 32 clients at once against psxtool interp with
the server up. Every non-empty reply must parse as JSON, no connection may
hang past its limits, 64 simultaneous connections are answered or refused,
and frame and ping still answer afterwards."""
import json
import os
import random
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "..", "sdk", "runtime", "src", "diag", "debug_commands.cpp")
TCP_ESTABLISHED = 1  # the first byte of struct tcp_info
# Commands that end the run, write guest memory or crash on purpose.
EXCLUDED = {"quit", "write_ram", "synth_recurse"}
KEYS = ["id", "addr", "len", "count", "enable", "window", "top", "set", "frame", "offset", "kind", "slot", "x", "y",
        "w", "h", "num", "den", "on", "targets", "tap", "start", "frame_lo", "frame_hi"]



def names():
    text = open(TABLE, encoding="utf-8").read()
    return [n for n in re.findall(r'\{"([a-z0-9_]+)", handle_', text) if n not in EXCLUDED]


def value(rng):
    r = rng.random()
    if r < 0.3:
        return rng.choice([0, 1, -1, 5, 128, 4096, 2 ** 31, -2 ** 31, 2 ** 63, 10 ** 30, 3000000])
    if r < 0.6:
        return rng.choice(["0x80000000", "80010000", "010", "abc", "", "0x1F801070", "1A2", "\u00e9", "-5"])
    if r < 0.7:
        return rng.choice([True, False, None, [1, 2], {"id": 3}])
    return rng.randint(-100000, 100000)


def line(rng, cmds):
    r = rng.random()
    if r < 0.55:
        req = {"cmd": rng.choice(cmds)}
        for _ in range(rng.randint(0, 4)):
            req[rng.choice(KEYS)] = value(rng)
        text = json.dumps(req)
        if rng.random() < 0.1:
            text = text[: rng.randint(0, len(text))]  # cut JSON
        return text.encode("utf-8", "surrogatepass") + b"\n", True
    if r < 0.65:
        return rng.choice(cmds).encode() + rng.choice([b"\n", b"\r\n", b"  \r\n"]), True
    if r < 0.8:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 200))) + b"\n", True
    if r < 0.85:
        return b"x" * 9000, True  # too long, no newline
    if r < 0.86:
        return ('{"cmd":"read_ram","addr":"80000000","len":%d}\n' % rng.randint(1, 3000000)).encode(), True
    # Cut by close: part of a line, then the sending side shut.
    return rng.choice(cmds).encode()[: rng.randint(0, 5)], False


def exchange(port, data, full_line, failures, timeout=40.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=brvtime.seconds(timeout)) as s:
            s.sendall(data)
            if not full_line:
                s.shutdown(socket.SHUT_WR)
            chunks = []
            while True:
                c = s.recv(1 << 20)
                if not c:
                    break
                chunks.append(c)
    except socket.timeout:
        failures.append("connection outlived its limits: %r" % data[:80])
        return
    except OSError:
        return  # reset by the server after a refusal
    reply = b"".join(chunks)
    if not reply:
        return
    try:
        json.loads("".join(reply.decode("utf-8").splitlines()))
    except (UnicodeDecodeError, ValueError) as e:
        failures.append("bad reply to %r: %r (%s)" % (data[:80], reply[:200], e))


def main(psxtool, exe, seed=12345, total=5200, clients=32):
    rng = random.Random(seed)
    cmds = names()
    assert len(cmds) == 297, len(cmds)
    work = [line(rng, cmds) for _ in range(total)]
    port = brvdbg.free_port()
    p = subprocess.Popen([psxtool, "interp", "--exe", exe, "--debug-port", str(port)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    failures = []
    try:
        first = p.stdout.readline()
        assert "LISTENING" in first, first
        lock = threading.Lock()

        def client():
            while True:
                with lock:
                    if not work:
                        return
                    data, full = work.pop()
                exchange(port, data, full, failures)

        threads = [threading.Thread(target=client) for _ in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        # 64 connections at once: each is answered or refused, none hangs.
        burst = [threading.Thread(target=exchange, args=(port, b'{"cmd":"frame"}\n', True, failures))
                 for _ in range(64)]
        for t in burst:
            t.start()
        for t in burst:
            t.join()

        # A reader that stalls past the server's patience on a reply larger
        # than the socket buffers loses it with a reset, never with an end of
        # file after part of it (which would pass for the whole reply).
        with socket.create_connection(("127.0.0.1", port), timeout=brvtime.seconds(10)) as s:
            s.sendall(b'{"cmd":"rtrace_stats","id":3}\n')
            stats = json.loads(s.makefile().read())
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(brvtime.seconds(10))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b'{"cmd":"rtrace_dump","id":4,"start":0}\n')
            got, reset = 0, False
            try:
                # The reply has begun (building it may take a while on a
                # loaded machine); then nothing is read until the server,
                # past its 2 s stall limit, has ended the connection (its
                # state leaves ESTABLISHED), or for far longer than that.
                got = len(s.recv(4096))
                end = brvtime.deadline(30)
                while time.monotonic() < end and s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] == TCP_ESTABLISHED:
                    time.sleep(0.05)
                while True:
                    c = s.recv(1 << 16)
                    if not c:
                        break
                    got += len(c)
            except ConnectionResetError:
                reset = True
        finally:
            s.close()
        if not reset:
            failures.append("stalled reader got %d bytes and an end of file (%r)" % (got, stats))

        for req in (b'{"cmd":"frame","id":1}\n', b'{"cmd":"ping","id":2}\n'):
            got = []
            exchange(port, req, True, failures)
            with socket.create_connection(("127.0.0.1", port), timeout=brvtime.seconds(10)) as s:
                s.sendall(req)
                got = json.loads(s.makefile().read())
            assert got.get("ok") is True, got
        assert p.poll() is None, "psxtool ended during the run"
    finally:
        p.kill()
        p.wait()
    if failures:
        for f in failures[:20]:
            print(f)
        print("%d failures" % len(failures))
        return 1
    print("ok: %d lines" % total)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
