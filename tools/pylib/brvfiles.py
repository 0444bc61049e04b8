"""File helpers shared by the project's Python tools."""
import errno
import os
import stat
import tempfile


def _write_into(path, data):
    """A FIFO or character device is written straight into, never created or
    replaced (a FIFO must already have a reader)."""
    fd = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC | os.O_NONBLOCK)
    try:
        st = os.fstat(fd)
        if not (stat.S_ISFIFO(st.st_mode) or stat.S_ISCHR(st.st_mode)):
            raise OSError(errno.EOPNOTSUPP, os.strerror(errno.EOPNOTSUPP), path)
        os.set_blocking(fd, True)
        view = memoryview(data)
        while view:
            n = os.write(fd, view)
            view = view[n:]
    finally:
        os.close(fd)


def _write_replacing(path, data):
    d, base = os.path.split(path)
    # ".NAME.XXXXXX.tmp": recognisable, and itself a valid file name.
    fd, tmp = tempfile.mkstemp(dir=d or ".", prefix="." + base[:200] + ".", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def write_atomic(path, data):
    """Write data so that no reader ever sees a half-written file: a regular
    (or missing) target is replaced through a temporary file beside it; a
    link to a regular file keeps pointing at the replaced file; a FIFO or
    character device is written into; a folder, block device or socket is
    refused (OSError) and left alone."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return _write_replacing(path, data)
    target = path
    if stat.S_ISLNK(st.st_mode):
        st = os.stat(path)  # a dangling link or a loop raises
        if stat.S_ISREG(st.st_mode):
            target = os.path.realpath(path)
    if stat.S_ISREG(st.st_mode):
        return _write_replacing(target, data)
    if stat.S_ISFIFO(st.st_mode) or stat.S_ISCHR(st.st_mode):
        return _write_into(path, data)
    code = errno.EISDIR if stat.S_ISDIR(st.st_mode) else errno.EOPNOTSUPP
    raise OSError(code, os.strerror(code), path)


class NotRegularFile(OSError):
    pass


def read_regular(path, limit):
    """Read a whole file handed in by a user: only a regular file (a FIFO,
    device or folder raises OSError "not a regular file" without blocking),
    opened without waiting, its size checked against limit before reading."""
    st = os.stat(path)
    if not stat.S_ISREG(st.st_mode):
        raise NotRegularFile(errno.EINVAL, "not a regular file", path)
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise NotRegularFile(errno.EINVAL, "not a regular file", path)
        if st.st_size > limit:
            raise OSError(errno.EFBIG, f"too large ({st.st_size} bytes; the limit is {limit} bytes)", path)
        chunks, total = [], 0
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            total += len(chunk)
            if total > limit:
                raise OSError(errno.EFBIG, f"too large (more than {limit} bytes)", path)
            chunks.append(chunk)
        return b"".join(chunks)
    finally:
        os.close(fd)
