"""The Python tools' atomic writer: each kind of target is replaced, written
into or left alone, and no temporary is left behind."""
import errno
import os
import socket
import stat
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "pylib"))
from brvfiles import read_regular, write_atomic  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402


def kind(p):
    try:
        m = os.lstat(p).st_mode
    except FileNotFoundError:
        return "missing"
    for name, test in (("link", stat.S_ISLNK), ("fifo", stat.S_ISFIFO), ("dir", stat.S_ISDIR),
                       ("socket", stat.S_ISSOCK), ("file", stat.S_ISREG)):
        if test(m):
            return name
    return "other"


def make_socket(p):
    s = socket.socket(socket.AF_UNIX)
    s.bind(p)
    s.close()


class WriteAtomic(unittest.TestCase):
    def test_targets(self):
        rows = [
            # name, setup, error (None = success), kind afterwards, text afterwards, folder afterwards
            ("missing", lambda d: None, None, "file", b"new", ["out"]),
            ("regular", lambda d: open(os.path.join(d, "out"), "wb").write(b"old"), None, "file", b"new", ["out"]),
            ("link to file", lambda d: (open(os.path.join(d, "real"), "wb").write(b"old"),
                                        os.symlink("real", os.path.join(d, "out"))),
             None, "link", b"new", ["out", "real"]),
            ("dangling link", lambda d: os.symlink("nowhere", os.path.join(d, "out")), errno.ENOENT, "link", None,
             ["out"]),
            ("link to /dev/null", lambda d: os.symlink("/dev/null", os.path.join(d, "out")), None, "link", None,
             ["out"]),
            ("FIFO without a reader", lambda d: os.mkfifo(os.path.join(d, "out")), errno.ENXIO, "fifo", None,
             ["out"]),
            ("folder", lambda d: os.mkdir(os.path.join(d, "out")), errno.EISDIR, "dir", None, ["out"]),
            ("socket", lambda d: make_socket(os.path.join(d, "out")), errno.EOPNOTSUPP, "socket", None, ["out"]),
        ]
        for name, setup, err, after, text, names in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                setup(d)
                out = os.path.join(d, "out")
                if err is None:
                    write_atomic(out, b"new")
                else:
                    with self.assertRaises(OSError) as cm:
                        write_atomic(out, b"new")
                    self.assertEqual(cm.exception.errno, err)
                self.assertEqual(kind(out), after)
                if text is not None:
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), text)
                self.assertEqual(sorted(os.listdir(d)), names)

    def test_fifo_with_reader_gets_the_bytes(self):
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "pipe")
            os.mkfifo(p)
            rd = os.open(p, os.O_RDONLY | os.O_NONBLOCK)
            got = bytearray()
            data = b"q" * 200000

            def reader():
                import select
                while len(got) < len(data):
                    select.select([rd], [], [], 1.0)
                    try:
                        chunk = os.read(rd, 65536)
                    except BlockingIOError:
                        continue
                    if not chunk and len(got) >= len(data):
                        break
                    got.extend(chunk)

            t = threading.Thread(target=reader)
            t.start()
            write_atomic(p, data)
            t.join(brvtime.seconds(60))
            os.close(rd)
            self.assertEqual(bytes(got), data)
            self.assertEqual(kind(p), "fifo")

    def test_umask_and_interrupt(self):
        with tempfile.TemporaryDirectory() as d:
            old = os.umask(0o027)
            try:
                write_atomic(os.path.join(d, "out"), b"x")
            finally:
                os.umask(old)
            self.assertEqual(os.stat(os.path.join(d, "out")).st_mode & 0o777, 0o640)

            # An exception while writing (a KeyboardInterrupt from Ctrl-C is
            # one) removes the temporary and leaves the target as it was.
            import brvfiles
            real = brvfiles.os.fsync

            def failing(fd):
                raise KeyboardInterrupt

            brvfiles.os.fsync = failing
            try:
                with self.assertRaises(KeyboardInterrupt):
                    write_atomic(os.path.join(d, "out"), b"changed")
            finally:
                brvfiles.os.fsync = real
            with open(os.path.join(d, "out"), "rb") as f:
                self.assertEqual(f.read(), b"x")
            self.assertEqual(os.listdir(d), ["out"])


class ReadRegular(unittest.TestCase):
    def test_rows(self):
        with tempfile.TemporaryDirectory() as d:
            j = lambda n: os.path.join(d, n)  # noqa: E731
            with open(j("small"), "wb") as f:
                f.write(b"hello")
            os.mkfifo(j("fifo"))
            os.mkdir(j("dir"))
            os.symlink("loop", j("loop"))
            with open(j("sparse"), "wb") as f:
                f.truncate(3 << 30)
            rows = [
                (j("small"), 5, b"hello"),
                (j("small"), 4, "too large (5 bytes; the limit is 4 bytes)"),
                (j("sparse"), 1 << 20, "too large (3221225472 bytes; the limit is 1048576 bytes)"),
                (j("fifo"), 100, "not a regular file"),
                (j("dir"), 100, "not a regular file"),
                (j("loop"), 100, "Too many levels of symbolic links"),
                (j("missing"), 100, "No such file or directory"),
            ]
            for path, limit, want in rows:
                with self.subTest(path):
                    if isinstance(want, bytes):
                        self.assertEqual(read_regular(path, limit), want)
                    else:
                        with self.assertRaises(OSError) as cm:
                            read_regular(path, limit)
                        self.assertEqual(cm.exception.strerror, want)


if __name__ == "__main__":
    unittest.main()
