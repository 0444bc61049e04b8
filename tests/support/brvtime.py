"""Time limits in test drivers.

Every wall-clock limit a test sets guards against a hang; it is not a claim
about speed. Each is multiplied by BREVIAN_TEST_TIME_SCALE (a positive
decimal, default 1) so a slow or shared machine can stretch them all at once.

As a command, `brvtime.py SECONDS` prints SECONDS scaled, for shell tests.
"""
import math
import os
import sys
import time

_scale = None


def scale():
    """The factor from BREVIAN_TEST_TIME_SCALE; a bad value ends the test."""
    global _scale
    if _scale is None:
        v = os.environ.get("BREVIAN_TEST_TIME_SCALE", "")
        if not v:
            _scale = 1.0
        else:
            try:
                d = float(v)
            except ValueError:
                d = float("nan")
            if not (math.isfinite(d) and d > 0):
                sys.exit('BREVIAN_TEST_TIME_SCALE="%s": not a positive decimal' % v)
            _scale = d
    return _scale


def seconds(s):
    """A limit of `s` seconds on an idle machine, stretched by the factor."""
    return s * scale()


def seconds_arg(s):
    """`seconds(s)` rounded up, as a command-line argument (timeout(1))."""
    return "%d" % math.ceil(seconds(s))


def deadline(s):
    """The monotonic time `seconds(s)` from now."""
    return time.monotonic() + seconds(s)


def wait_until(cond, s, what, poll=0.02):
    """Polls `cond` until it returns a true value, which is returned; fails
    with `what` once the scaled limit passes."""
    end = deadline(s)
    while True:
        got = cond()
        if got:
            return got
        if time.monotonic() >= end:
            raise AssertionError("timed out after %.0f s waiting for %s" % (seconds(s), what))
        time.sleep(poll)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: brvtime.py SECONDS")
    print(seconds_arg(float(sys.argv[1])))
