#!/usr/bin/env python3
"""A native library for overlay_rewrite's routine, from the compile tool,
used by psxtool interp: the program's stores into the table beside the
routine (same page) keep it native without a CRC recheck each; its rewrite
of the routine is caught (one invalidation, the calls interpreted, the
results the new code's) and the restored code runs natively again. The
mailbox equals the run without the cache.

    overlay_rewrite_e2e.py PSXTOOL TOOLCHAIN_DIR EXE
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvtime  # noqa: E402

ROUTINE = bytes.fromhex('07008224' '0800e003' '00000000')  # addiu v0,a0,7; jr ra; nop
CALLS_NATIVE = 1000 + 100  # the first and the last round of calls


def main():
    psxtool, toolchain, exe = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix='brevian_ovrw_')
    failures = []
    try:
        os.chmod(work, 0o700)
        data = ROUTINE + bytes(4096 + 4 - len(ROUTINE))
        caps = os.path.join(work, 'caps.json')
        with open(caps, 'w') as f:
            json.dump([{'schema': 'brevian overlay capture v2', 'load_addr': '0x80100000', 'size': len(data),
                        'guard_bytes': 4, 'bytes_b64': base64.b64encode(data).decode(),
                        'executed_pcs': ['0x80100000', '0x80100004', '0x80100008'],
                        'dispatch_entry_pcs': ['0x80100000'], 'function_entry_pcs': [],
                        'seeds': ['0x80100000']}], f)
        toml = os.path.join(work, 'game.toml')
        with open(toml, 'w') as f:
            f.write('[game]\nname = "overlay_rewrite"\nid = "TEST"\nexe = "OVRW.EXE"\nload_address = "0x80010000"\n'
                    'entry_pc = "0x80010000"\ntext_size = "0x2000"\nstack_base = "0x801FFFF0"\n\n'
                    '[recompiler]\nseeds = "none.seeds"\n\n[runtime]\noverlay_cache = true\n')
        root = os.path.join(work, 'cache')
        compiler = ['--compiler', 'tcc'] if shutil.which('tcc') else ['--compiler', 'gcc']
        r = subprocess.run([os.path.join(toolchain, 'brevian_recomp'), 'overlays', '--captures', caps, '--game-toml',
                            toml, '--runtime-include', os.path.join(toolchain, 'include'), '--out-dir', root, '--cps']
                           + compiler, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=brvtime.seconds(300))
        lib = [l for l in r.stdout.splitlines() if l.startswith('PSX_SHARD_PUBLISHED ')]
        m = re.search(r'_gc([0-9a-f]{8})_f0/', lib[0]) if lib else None
        if r.returncode != 0 or not m:
            print('FAIL: compile (exit %d):\n%s%s' % (r.returncode, r.stdout, r.stderr))
            return 1

        def interp(extra):
            p = subprocess.run([psxtool, 'interp', '--exe', exe] + extra, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(300))
            if p.returncode != 0:
                failures.append('psxtool interp %s exited %d:\n%s%s' % (extra, p.returncode, p.stdout, p.stderr))
            boxes = [l for l in p.stdout.splitlines() if l.startswith('mailbox')]
            return p.stdout, boxes[-1] if boxes else None

        _, plain = interp([])
        if not plain or 'failures=0' not in plain:
            failures.append('without the cache: %s' % plain)
        out, box = interp(['--overlay-cache', root, '--game-id', 'TEST', '--config-hash', '0x' + m.group(1)])
        if box != plain:
            failures.append('mailbox %s, without the cache %s' % (box, plain))
        ov = re.search(r'^overlay: registered=(\d+) native=(\d+) interp=(\d+) invalidations=(\d+) blacklisted=(\d+)',
                       out, re.M)
        va = re.search(r'^overlay_validation: fastpath=(\d+) rechecks=(\d+) crc_misses=(\d+)$', out, re.M)
        if not ov or not va:
            failures.append('no overlay lines:\n' + out)
        else:
            native, invalidations, blacklisted = int(ov.group(2)), int(ov.group(4)), int(ov.group(5))
            rechecks, misses = int(va.group(2)), int(va.group(3))
            # Native: the first and the last round. The rewrite: one
            # invalidation and one CRC miss; the restore one recheck that
            # matches. The table's 1,200 stores force none.
            if native < CALLS_NATIVE or native >= CALLS_NATIVE + 100:
                failures.append('native dispatches %d, want %d..%d' % (native, CALLS_NATIVE, CALLS_NATIVE + 99))
            if invalidations != 1 or blacklisted != 0 or misses != 1:
                failures.append('invalidations %d, blacklisted %d, CRC misses %d; want 1, 0, 1'
                                % (invalidations, blacklisted, misses))
            if rechecks > 4:
                failures.append('%d CRC rechecks for two code writes' % rechecks)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print('FAIL: ' + f)
    print('overlay_rewrite_e2e: %s' % ('ok' if not failures else '%d failure(s)' % len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
