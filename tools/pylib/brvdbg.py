"""Client of the runtime's TCP debug server: one request line to 127.0.0.1,
the reply read to the end and parsed as JSON.

    python3 tools/pylib/brvdbg.py --port P 'LINE'

prints the reply and exits 0 when it says ok, 1 when it says ok false, and
2 on a transport or parse failure."""
import json
import socket
import sys

DEFAULT_PORT = 4370


def free_port():
    """A free loopback port for a server a test starts, never the default."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port != DEFAULT_PORT:
            return port


class DebugError(Exception):
    """The server could not be reached or its reply was not JSON."""


def request_raw(line, port=DEFAULT_PORT, timeout=30.0):
    """Sends one line (a line feed is added) and returns the reply bytes."""
    data = line.encode("utf-8") if isinstance(line, str) else bytes(line)
    if not data.endswith(b"\n"):
        data += b"\n"
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(data)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
    except OSError as e:
        raise DebugError("debug server on port %d: %s" % (port, e)) from e
    return b"".join(chunks)


def request(cmd_or_line, port=DEFAULT_PORT, timeout=30.0, **fields):
    """Sends a command (a name plus fields, or a whole line) and returns the
    parsed reply; a reply of several lines is parsed as their join."""
    if fields:
        line = json.dumps(dict({"cmd": cmd_or_line}, **fields), separators=(",", ":"))
    else:
        line = cmd_or_line
    raw = request_raw(line, port, timeout)
    text = raw.decode("utf-8", errors="strict") if raw else ""
    joined = "".join(text.splitlines())
    if not joined:
        raise DebugError("empty reply")
    try:
        return json.loads(joined)
    except ValueError as e:
        raise DebugError("reply is not JSON: %s" % e) from e


def main(argv):
    port = DEFAULT_PORT
    args = list(argv)
    if len(args) >= 2 and args[0] == "--port":
        try:
            port = int(args[1])
        except ValueError:
            sys.stderr.write("brvdbg: bad port %r\n" % args[1])
            return 2
        args = args[2:]
    if len(args) != 1:
        sys.stderr.write("usage: brvdbg.py [--port P] 'LINE'\n")
        return 2
    try:
        reply = request(args[0], port)
    except (DebugError, UnicodeDecodeError) as e:
        sys.stderr.write("brvdbg: %s\n" % e)
        return 2
    sys.stdout.write(json.dumps(reply, separators=(",", ":")) + "\n")
    return 0 if isinstance(reply, dict) and reply.get("ok") is True else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
