#!/usr/bin/env python3
"""The memory cap of generated-unit compiles (cmake/brevian_unit_launcher.sh).

    test_unit_launcher.py LAUNCHER CC

Runs the launcher on: a command that prints the address-space limit it got;
the real compiler on a good and on a bad unit under the default cap (the
compiler's own result and messages, no cap line); a command that allocates
more than a small cap, and the real compiler under a cap too small for it
(both fail with the line that names the unit, the cap and the setting)."""
import os
import subprocess
import sys
import tempfile

LAUNCHER, CC = sys.argv[1:3]
SETTING = 'BREVIAN_UNIT_MEMORY_MB'
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def cap_line(unit, why, cap):
    return ('brevian: compiling %s %s under the cap of %d MiB per compiler job; raise it with -D%s=<MiB> on the '
            'product build (or %s=<MiB> in the environment of its first configure)' % (unit, why, cap, SETTING,
                                                                                       SETTING))


with tempfile.TemporaryDirectory() as tmp:
    good = os.path.join(tmp, 'SLUS_00001_full_0_1.c')
    bad = os.path.join(tmp, 'SLUS_00001_full_0_2.c')
    with open(good, 'w') as f:
        f.write('int f(int x) { return x * 3; }\n')
    with open(bad, 'w') as f:
        f.write('int f(void) { return undeclared; }\n')
    obj = os.path.join(tmp, 'u.o')
    py = sys.executable
    oom = 'ran out of memory'
    crash = 'crashed (a compiler that reaches its address-space cap can end so)'
    # (name, cap, command, exit code is 0, the cap line or None, text the output holds)
    cases = [
        ('the limit reaches the command', 300,
         [py, '-c', 'import resource; print("as", resource.getrlimit(resource.RLIMIT_AS)[0])'], True, None,
         'as %d' % (300 << 20)),
        ('a unit that compiles', 2048, [CC, '-O2', '-o', obj, '-c', good], True, None, ''),
        ('a unit with an error', 2048, [CC, '-O2', '-o', obj, '-c', bad], False, None, 'undeclared'),
        ('an allocation over the cap', 64, [py, '-c', 'bytearray(512 << 20)', '-o', obj, '-c', good], False,
         cap_line(good, oom, 64), 'MemoryError'),
        ('a compiler under a cap too small for it', 16, [CC, '-O2', '-o', obj, '-c', good], False,
         cap_line(good, crash, 16), ''),
    ]
    for name, cap, cmd, ok, line, text in cases:
        if os.path.exists(obj):
            os.unlink(obj)
        r = subprocess.run(['sh', LAUNCHER, str(cap), SETTING] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=120)
        out = r.stdout + r.stderr
        lines = r.stderr.splitlines()
        check((r.returncode == 0) == ok, '%s: exit %d: %s' % (name, r.returncode, out[-2000:]))
        check(text in out, '%s: the command\'s output passes through (%r): %s' % (name, text, out[-2000:]))
        if line:
            check(lines and lines[-1] == line, '%s: the last line names the unit and the cap: %r' % (name, lines[-1:]))
        else:
            check(not any(l.startswith('brevian: compiling') for l in lines), '%s: no cap line: %s' % (name, out))
        if ok and cmd[0] == CC:
            check(os.path.isfile(obj), '%s: the object is written' % name)
    r = subprocess.run(['sh', LAUNCHER, 'lots', SETTING, 'true'], stderr=subprocess.PIPE, text=True)
    check(r.returncode == 2 and 'lots' in r.stderr, 'a cap that is not a number is refused: %r' % r.stderr)

if failures:
    print('%d failure(s)' % len(failures))
    sys.exit(1)
print('test_unit_launcher: ok')
