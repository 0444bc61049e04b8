#!/usr/bin/env python3
"""The overlay loader end to end: the guest program overlay_calls run by
psxtool interp without a cache, with a cache holding a native library for its
routine, and with that cache but native execution switched off.

    overlay_calls_e2e.py PSXTOOL EXE FIXTURE IDENTITY_FILE
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvtime  # noqa: E402

ROUTINE = bytes.fromhex('07008224' '0800e003' '00000000')  # addiu v0,a0,7; jr ra; nop (little-endian)


def run(psxtool, exe, extra, env=None):
    e = dict(os.environ)
    e.pop('PSX_OVERLAY_NATIVE_OFF', None)
    if env:
        e.update(env)
    r = subprocess.run([psxtool, 'interp', '--exe', exe] + extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, env=e, timeout=brvtime.seconds(300))
    if r.returncode != 0:
        sys.exit(f'psxtool interp {" ".join(extra)} exited {r.returncode}:\n{r.stdout}\n{r.stderr}')
    return r.stdout


def mailbox(out):
    lines = [l for l in out.splitlines() if l.startswith('mailbox')]
    if not lines:
        sys.exit('no mailbox line:\n' + out)
    return lines[-1]


def overlay_line(out):
    m = re.search(r'^overlay: registered=(\d+) native=(\d+) interp=(\d+) invalidations=(\d+) blacklisted=(\d+)$', out,
                  re.M)
    if not m:
        sys.exit('no overlay line:\n' + out)
    return [int(x) for x in m.groups()]


def main():
    psxtool, exe, fixture, identity_file = sys.argv[1:5]
    identity = bytes.fromhex(open(identity_file).read().strip())
    root = tempfile.mkdtemp(prefix='brevian_ovl_')
    try:
        os.chmod(root, 0o700)
        tag = os.path.join(root, 'TEST', 'gcc', 'linux-x64', 'cg10_f2c33ef6_gc00000000_f0')
        os.makedirs(tag, mode=0o700)
        for d in (os.path.join(root, 'TEST'), os.path.join(root, 'TEST', 'gcc'), os.path.dirname(tag), tag):
            os.chmod(d, 0o700)
        crc = zlib.crc32(ROUTINE) & 0xFFFFFFFF
        lib = os.path.join(tag, '00100000_%08x.so' % crc)
        shutil.copyfile(fixture, lib)
        os.chmod(lib, 0o700)
        digest = hashlib.sha256(identity + open(lib, 'rb').read()).hexdigest()
        with open(lib[:-3] + '.ranges', 'w') as f:
            f.write('F 80100000 %08x\nR 80100000 c\n# brevian overlay digest %s\n' % (crc, digest))

        # The cache as psxtool overlay sees it.
        def tool(*args):
            r = subprocess.run([psxtool, 'overlay'] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=brvtime.seconds(60))
            return r.returncode, r.stdout
        failures = []
        name = os.path.basename(lib)
        rc, out = tool('scan', root, 'TEST', '0')
        want = ['overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]',
                '  [0] %s (region=0x00100000, functions=1)' % name]
        if rc != 0 or out.splitlines()[:2] != want or not out.splitlines()[-1].startswith('last_msg: '):
            failures.append('overlay scan:\n' + out)
        rc, out = tool('manifest', lib[:-3] + '.ranges')
        if rc != 0 or out.splitlines() != ['functions=1 provenance=0 digest=yes',
                                           'F 0x80100000 crc=0x%08X R 0x80100000+0xC' % crc]:
            failures.append('overlay manifest:\n' + out)
        rc, out = tool('load', lib)
        if rc != 0 or out.splitlines()[0] != 'result: 1' or ('last_msg: loaded %s -> 1 candidates' % lib) not in out:
            failures.append('overlay load:\n' + out)

        plain = run(psxtool, exe, [])
        cached = run(psxtool, exe, ['--overlay-cache', root, '--game-id', 'TEST'])
        off = run(psxtool, exe, ['--overlay-cache', root, '--game-id', 'TEST'], {'PSX_OVERLAY_NATIVE_OFF': '1'})
        if not mailbox(plain).startswith('mailbox=DONE') or 'failures=0' not in mailbox(plain):
            failures.append('the plain run did not pass its checks:\n' + plain)
        for name, out in (('cached', cached), ('native off', off)):
            if mailbox(out) != mailbox(plain):
                failures.append(f'{name}: mailbox {mailbox(out)!r} != {mailbox(plain)!r}')
        registered, native, interp, invalidations, blacklisted = overlay_line(cached)
        if native < 1000:
            failures.append(f'native={native}, want at least 1000')
        if invalidations != 1:
            failures.append(f'invalidations={invalidations}, want 1')
        if blacklisted != 0:
            failures.append(f'blacklisted={blacklisted}, want 0')
        if overlay_line(off)[1] != 0:
            failures.append('PSX_OVERLAY_NATIVE_OFF=1: native=%d, want 0' % overlay_line(off)[1])
        for f in failures:
            print('FAIL:', f)
        print(overlay_line(cached), mailbox(cached))
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
