#!/usr/bin/env python3
"""The product's link launcher (cmake/brevian_link_atomic.sh).

    test_link_launcher.py LAUNCHER CC

A product from a build before stands in bin/. Links through the launcher:
one that writes its output and succeeds (the output is replaced by a rename
of a file written in the same folder), one that fails after writing part of
its output, one killed half-way through writing it, one that exits 0 having
written nothing (each leaves the product before as it was, runnable), a
command without -o (runs as it is), and the real compiler linking a
program that then runs."""
import os
import signal
import subprocess
import sys
import tempfile
import time

LAUNCHER, CC = sys.argv[1:3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


# A linker that writes its -o file the way a linker writing in place does
# (the file truncated, then written in pieces), recording where it wrote.
FAKE = r'''
import os, sys, time
mode = sys.argv[1]
out = sys.argv[sys.argv.index('-o') + 1]
with open(os.environ['LINK_SEEN'], 'w') as f:
    f.write(out)
if mode == 'nothing':
    sys.exit(0)
with open(out, 'wb') as f:
    f.write(b'#!/bin/sh\n')
    f.flush()
    if mode == 'hang':
        open(os.environ['LINK_SEEN'] + '.half', 'w').close()
        time.sleep(60)
    if mode == 'fail':
        sys.exit(3)
    f.write(b'echo new\n')
os.chmod(out, 0o755)
'''

with tempfile.TemporaryDirectory() as tmp:
    fake = os.path.join(tmp, 'fake_ld.py')
    with open(fake, 'w') as f:
        f.write(FAKE)
    bindir = os.path.join(tmp, 'bin')
    os.mkdir(bindir)
    product = os.path.join(bindir, 'Demo_Recompiled')
    seen = os.path.join(tmp, 'seen.txt')
    env = dict(os.environ, LINK_SEEN=seen)

    def old_product():
        with open(product, 'w') as f:
            f.write('#!/bin/sh\necho old\n')
        os.chmod(product, 0o755)

    def runs():
        r = subprocess.run([product], stdout=subprocess.PIPE, text=True, timeout=30)
        return r.stdout.strip() if r.returncode == 0 else 'exit %d' % r.returncode

    def leftovers():
        return sorted(n for n in os.listdir(bindir) if n != 'Demo_Recompiled')

    def link(mode):
        return ['sh', LAUNCHER, sys.executable, fake, mode, 'obj.o', '-o', product, '-lm']

    # (name, mode, exit status, what the product then prints, files left beside it)
    for name, mode, rc, prints, left in [
        ('a link that succeeds', 'ok', 0, 'new', []),
        ('a link that fails half-way', 'fail', 3, 'old', []),
        ('a link that writes nothing', 'nothing', 1, 'old', []),
    ]:
        old_product()
        before = os.stat(product).st_ino
        r = subprocess.run(link(mode), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        check(r.returncode == rc, '%s: exit %d, not %d: %s' % (name, r.returncode, rc, r.stderr))
        check(runs() == prints, '%s: the product prints %r, not %r' % (name, runs(), prints))
        check(leftovers() == left, '%s: files beside the product: %s' % (name, leftovers()))
        with open(seen) as f:
            written = f.read()
        check(os.path.dirname(written) == bindir and written != product,
              '%s: the linker wrote %s, not a temporary file beside the product' % (name, written))
        if mode == 'ok':
            check(os.stat(product).st_ino != before, '%s: the product is replaced by a rename' % name)
        if mode == 'nothing':
            check('wrote no' in r.stderr, '%s: the launcher says the link wrote nothing: %r' % (name, r.stderr))

    # Killed with its linker half-way through the output: the product before
    # stays, and the next link writes over the one file left.
    old_product()
    p = subprocess.Popen(link('hang'), env=env, start_new_session=True)
    for _ in range(600):
        if os.path.exists(seen + '.half'):
            break
        time.sleep(0.05)
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    check(runs() == 'old', 'a link killed half-way: the product prints %r' % runs())
    check(len(leftovers()) <= 1, 'a link killed half-way leaves at most its temporary file: %s' % leftovers())
    r = subprocess.run(link('ok'), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    check(r.returncode == 0 and runs() == 'new' and leftovers() == [],
          'the link after a killed one: exit %d, prints %r, left %s' % (r.returncode, runs(), leftovers()))

    r = subprocess.run(['sh', LAUNCHER, 'sh', '-c', 'exit 7'], timeout=60)
    check(r.returncode == 7, 'a command without -o runs as it is: exit %d' % r.returncode)

    # The real compiler, as the product's link rule runs it.
    src = os.path.join(tmp, 'main.c')
    with open(src, 'w') as f:
        f.write('#include <stdio.h>\nint main(void) { puts("linked"); return 0; }\n')
    old_product()
    r = subprocess.run(['sh', LAUNCHER, CC, src, '-o', product], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=120)
    check(r.returncode == 0 and runs() == 'linked' and leftovers() == [],
          'the compiler links through the launcher: exit %d, prints %r, left %s: %s' % (r.returncode, runs(),
                                                                                      leftovers(), r.stderr))

if failures:
    print('%d failure(s)' % len(failures))
    sys.exit(1)
print('test_link_launcher: ok')
