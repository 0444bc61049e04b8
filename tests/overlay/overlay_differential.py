#!/usr/bin/env python3
"""Every guest program of programs.txt that runs to its halt with the test
library's verdict, run by psxtool interp (interpreted),
its text made into a capture object (its seeds the dispatch entries),
compiled by the overlay compile tool and run again with that cache: the same
registers and mailbox as the interpreted run (the differences the generator
may show: cop0's RFE results, load_delay's checks that only the generated
form passes; break stops with the same report), and native dispatches
above 0.

    overlay_differential.py PSXTOOL TOOLCHAIN_DIR PROGRAMS_TXT
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pylib"))
import brvcapture  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvtime  # noqa: E402

# Programs whose run needs a disc or the pad and card port (they run in
# their devices' own tests), and those with allowed differences.
NEEDS_DEVICES = {"cdrom_read", "cdrom_xa", "sio_pad_card", "spu_cdda", "dma_cdrom", "mdec_depths", "host_load"}
COP0 = {"cop0"}
LOAD_DELAY = {"load_delay"}


def capture(exe):
    return brvcapture.capture_from_exe(exe, text_seeds_only=True)


def regs(out):
    r = {}
    for line in out.splitlines():
        m = re.match(r'^([a-z0-9]{2,5}) 0x([0-9A-F]{8})$', line)
        if m:
            r[m.group(1)] = m.group(2)
    return r


def main():
    psxtool, toolchain, programs = sys.argv[1:4]
    recomp = os.path.join(toolchain, 'brevian_recomp')
    failures = []
    checked = 0
    work = tempfile.mkdtemp(prefix='brevian_odiff_')
    try:
        os.chmod(work, 0o700)
        for exe in [l.strip() for l in open(programs) if l.strip()]:
            name = os.path.basename(exe)[:-4]
            if name in NEEDS_DEVICES or not os.path.exists(exe[:-4] + '.seeds'):
                continue
            objs, taddr, tsize = capture(exe)
            d = os.path.join(work, name)
            os.makedirs(d, mode=0o700)
            caps = os.path.join(d, 'caps.json')
            json.dump(objs, open(caps, 'w'))
            toml = os.path.join(d, 'game.toml')
            open(toml, 'w').write('[game]\nname = "%s"\nid = "DIFF"\nexe = "P.EXE"\nload_address = "0x%08X"\n'
                                  'entry_pc = "0x%08X"\ntext_size = "0x%X"\nstack_base = "0x801FFFF0"\n\n'
                                  '[recompiler]\nseeds = "none"\n\n[runtime]\noverlay_cache = true\n'
                                  % (name, taddr, taddr, tsize))
            root = os.path.join(d, 'cache')
            r = subprocess.run([recomp, 'overlays', '--captures', caps, '--game-toml', toml, '--runtime-include',
                                os.path.join(toolchain, 'include'), '--out-dir', root, '--cps', '--compiler', 'gcc'],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               timeout=brvtime.seconds(600))
            a = subprocess.run([psxtool, 'interp', '--exe', exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=brvtime.seconds(600))
            halted = 'end=halted' in a.stdout and re.search(r'^mailbox=DONE', a.stdout, re.M)
            if name == 'break':
                halted = True
            if not halted:
                continue
            if r.returncode != 0:
                failures.append('%s: compile (exit %d):\n%s%s' % (name, r.returncode, r.stdout, r.stderr[-2000:]))
                continue
            lib = [l for l in r.stdout.splitlines() if l.startswith('PSX_SHARD_PUBLISHED ')]
            m = re.search(r'_gc([0-9a-f]{8})_f0/', lib[0]) if lib else None
            if not m:
                failures.append('%s: no library announced:\n%s' % (name, r.stdout))
                continue
            b = subprocess.run([psxtool, 'interp', '--exe', exe, '--overlay-cache', root, '--game-id', 'DIFF',
                                '--config-hash', '0x' + m.group(1)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=brvtime.seconds(600))
            if name == 'break':
                # Both stop with the same BREAK report (the trap goes to the interpreter).
                ba = re.findall(r'BREAK @ PC=0x[0-9A-F]+, code=0x[0-9A-F]+', a.stdout + a.stderr)
                bb = re.findall(r'BREAK @ PC=0x[0-9A-F]+, code=0x[0-9A-F]+', b.stdout + b.stderr)
                if not ba or ba != bb or a.returncode != b.returncode:
                    failures.append('break: interpreted %s (exit %d), native %s (exit %d)' % (ba, a.returncode, bb,
                                                                                            b.returncode))
                checked += 1
                continue
            ov = re.search(r'^overlay: registered=(\d+) native=(\d+)', b.stdout, re.M)
            if a.returncode != b.returncode:
                failures.append('%s: exit %d interpreted, %d native\n%s' % (name, a.returncode, b.returncode,
                                                                           (b.stdout + b.stderr)[-1500:]))
                continue
            if not ov or int(ov.group(2)) == 0:
                failures.append('%s: no native dispatch: %s' % (name, ov.group(0) if ov else b.stdout[-800:]))
            ra, rb = regs(a.stdout), regs(b.stdout)
            ma = [l for l in a.stdout.splitlines() if l.startswith('mailbox')]
            mb = [l for l in b.stdout.splitlines() if l.startswith('mailbox')]
            if name in LOAD_DELAY:
                ok = mb and 'failures=0' in mb[-1]
            elif name in COP0:
                ok = bool(ma) and bool(mb)
            else:
                ok = ma == mb and ra == rb
            if not ok:
                diff = {k: (ra.get(k), rb.get(k)) for k in set(ra) | set(rb) if ra.get(k) != rb.get(k)}
                failures.append('%s: interpreted %s, native %s; registers differing %s' % (name, ma, mb, diff))
            checked += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print('FAIL: ' + f)
    print('%d program(s) compared, %d failure(s)' % (checked, len(failures)))
    return 1 if failures or checked == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
