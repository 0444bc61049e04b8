"""Scratch folders of a test driver.

`folder(prefix, failed)` makes a folder under the system's temporary folder.
When the driver ends, the folder is removed, unless `failed()` is then true:
a failed run keeps what it left, and names the folder on stderr.
"""
import atexit
import shutil
import sys
import tempfile

_made = []


def folder(prefix, failed):
    d = tempfile.mkdtemp(prefix=prefix)
    _made.append((d, failed))
    return d


def _end():
    for d, failed in _made:
        if failed():
            print("kept for a look: %s" % d, file=sys.stderr)
        else:
            shutil.rmtree(d, ignore_errors=True)


atexit.register(_end)
