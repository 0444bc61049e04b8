#!/usr/bin/env python3
"""The overlay compile tool end to end: a capture of overlay_calls' routine
compiled into the cache (gcc and tcc), skipped when already there, accepted
by psxtool overlay load, run natively by psxtool interp with the mailbox of a
run without the cache; damaged capture objects and an oversized store.

    overlay_compile_e2e.py PSXTOOL TOOLCHAIN_DIR EXE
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


def capture_object(**over):
    data = ROUTINE + bytes(4096 + 4 - len(ROUTINE))
    o = {
        'schema': 'brevian overlay capture v2',
        'load_addr': '0x80100000',
        'size': len(data),
        'guard_bytes': 4,
        'bytes_b64': base64.b64encode(data).decode(),
        'executed_pcs': ['0x80100000', '0x80100004', '0x80100008'],
        'dispatch_entry_pcs': ['0x80100000'],
        'function_entry_pcs': [],
        'seeds': ['0x80100000'],
    }
    o.update(over)
    return o


def main():
    psxtool, toolchain, exe = sys.argv[1:4]
    recomp = os.path.join(toolchain, 'brevian_recomp')
    include = os.path.join(toolchain, 'include')
    work = tempfile.mkdtemp(prefix='brevian_ovc_')
    failures = []
    try:
        os.chmod(work, 0o700)
        toml = os.path.join(work, 'game.toml')
        with open(toml, 'w') as f:
            f.write('[game]\nname = "overlay_calls"\nid = "TEST"\nexe = "OVCALLS.EXE"\nload_address = "0x80010000"\nentry_pc = "0x80010000"\ntext_size = "0x2000"\nstack_base = "0x801FFFF0"\n\n[recompiler]\nseeds = "none.seeds"\n\n[runtime]\noverlay_cache = true\n')
        caps = os.path.join(work, 'caps.json')

        def write_caps(objs):
            with open(caps, 'w') as f:
                json.dump(objs, f)

        def tool(root, compiler='gcc', extra=()):
            args = [recomp, 'overlays', '--captures', caps, '--game-toml', toml, '--runtime-include', include,
                    '--out-dir', root, '--cps', '--compiler', compiler] + list(extra)
            r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               timeout=brvtime.seconds(300))
            return r.returncode, r.stdout.splitlines(), r.stderr

        def interp(extra):
            r = subprocess.run([psxtool, 'interp', '--exe', exe] + extra, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(300))
            if r.returncode != 0:
                failures.append('psxtool interp %s exited %d:\n%s%s' % (extra, r.returncode, r.stdout, r.stderr))
            return r.stdout

        def mailbox(out):
            lines = [l for l in out.splitlines() if l.startswith('mailbox')]
            return lines[-1] if lines else None

        plain = mailbox(interp([]))
        if not plain:
            failures.append('no mailbox without the cache')

        compilers = ['gcc'] + (['tcc'] if shutil.which('tcc') else [])
        for compiler in compilers:
            root = os.path.join(work, 'cache_' + compiler)
            write_caps([capture_object()])
            rc, out, err = tool(root, compiler)
            published = [l for l in out if l.startswith('PSX_SHARD_PUBLISHED ')]
            if rc != 0 or len(published) != 1 or out[-1:] != ['PSX_SHARD_RESULT ok=1 failed=0 skipped=0']:
                failures.append('%s first run (exit %d):\n%s\n%s' % (compiler, rc, '\n'.join(out), err))
                continue
            lib = published[0][len('PSX_SHARD_PUBLISHED '):]
            if not os.path.isabs(lib) or not os.path.isfile(lib) or not os.path.isfile(lib[:-3] + '.ranges'):
                failures.append('%s: announced path %s' % (compiler, lib))
            m = re.search(r'/TEST/%s/linux-[a-z0-9]+/cg10_f2c33ef6_gc([0-9a-f]{8})_f0/00100000_[0-9a-f]{8}\.so$'
                          % compiler, lib)
            if not m:
                failures.append('%s: library name and folder %s' % (compiler, lib))
                continue
            config_hash = '0x' + m.group(1)
            rc, out, err = tool(root, compiler)
            if rc != 0 or out != ['PSX_SHARD_RESULT ok=0 failed=0 skipped=1']:
                failures.append('%s second run (exit %d):\n%s\n%s' % (compiler, rc, '\n'.join(out), err))
            r = subprocess.run([psxtool, 'overlay', 'load', lib], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=brvtime.seconds(60))
            if r.returncode != 0:
                failures.append('%s: psxtool overlay load (exit %d):\n%s%s' % (compiler, r.returncode, r.stdout,
                                                                              r.stderr))
            out = interp(['--overlay-cache', root, '--game-id', 'TEST', '--config-hash', config_hash])
            m = re.search(r'^overlay: registered=(\d+) native=(\d+) interp=(\d+) invalidations=(\d+) '
                          r'blacklisted=(\d+)$', out, re.M)
            if mailbox(out) != plain:
                failures.append('%s: mailbox %s, without the cache %s\n%s' % (compiler, mailbox(out), plain, out))
            if not m or int(m.group(2)) < 1000 or int(m.group(4)) != 1:
                failures.append('%s: native run: %s' % (compiler, m.group(0) if m else out))

        # Damaged objects: each one fails alone, naming the file and index.
        good = capture_object()
        bad_b64 = dict(good, bytes_b64=good['bytes_b64'][:-4] + '!!!!')
        damaged = [
            ('not base64', bad_b64),
            ('short size', capture_object(size=4096)),
            ('outside RAM', capture_object(load_addr='0x80200000')),
            ('misaligned', capture_object(load_addr='0x80100002')),
            ('pc outside', capture_object(executed_pcs=['0x80200000'])),
            ('pc misaligned', capture_object(dispatch_entry_pcs=['0x80100001'])),
            ('bad address text', capture_object(load_addr='80100000')),
            ('not an object', [1, 2]),
            ('other schema', capture_object(schema='brevian overlay capture v9')),
            ('no schema', {k: v for k, v in good.items() if k != 'schema'}),
            ('guard bytes', capture_object(guard_bytes=-4)),
            ('guard past the end', capture_object(guard_bytes=1 << 30)),
            ('seeds outside', capture_object(seeds=['0x80200000'])),
            ('function entries not a list', capture_object(function_entry_pcs=7)),
        ]
        for name, obj in damaged:
            write_caps([obj])
            rc, out, err = tool(os.path.join(work, 'cache_bad'))
            if rc != 1 or out[-1:] != ['PSX_SHARD_RESULT ok=0 failed=1 skipped=0'] or \
                    ('brevian_recomp: %s: capture object 0: ' % caps) not in err:
                failures.append('damaged (%s): exit %d\n%s\n%s' % (name, rc, '\n'.join(out), err))

        # A store over 64 MiB is refused unread.
        with open(caps, 'wb') as f:
            f.truncate(64 * 1024 * 1024 + 1)
        rc, out, err = tool(os.path.join(work, 'cache_big'))
        if rc != 1 or 'over 64 MiB' not in err or out[-1:] != ['PSX_SHARD_RESULT ok=0 failed=1 skipped=0']:
            failures.append('oversized store: exit %d\n%s\n%s' % (rc, '\n'.join(out), err))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit('\n\n'.join(failures))
    print('overlay compile: gcc%s, skip, load, native run, damaged objects and the store limit as expected'
          % (' and tcc' if shutil.which('tcc') else ''))


if __name__ == '__main__':
    main()
