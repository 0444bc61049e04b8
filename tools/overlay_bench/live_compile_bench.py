#!/usr/bin/env python3
"""The live overlay compiler's costs on one guest program's code.

    live_compile_bench.py TOOLCHAIN_DIR PSXTOOL PROGRAM.exe [ROUNDS]

Makes a capture object of the program's text (its seeds as the dispatch
entries), then, best of ROUNDS (default 3):
  * the compile tool's time per tier (gcc, and tcc when installed), and the
    generation alone (the same run with a compiler that fails at once);
  * the program run by psxtool interp interpreted and with the gcc library,
    each as guest cycles per second of run time (start-up, measured with a
    1,000-cycle run, taken off) and the multiple of the console's 33,868,800 Hz.
Pin it to one core (taskset -c N) for figures that compare.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
import brvcapture  # noqa: E402

CLOCK = 33868800


def capture(exe):
    return brvcapture.capture_from_exe(exe, text_seeds_only=False)


def timed(args, **kw):
    t0 = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    return time.perf_counter() - t0, r


def main():
    toolchain, psxtool, exe = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    recomp = os.path.join(toolchain, 'brevian_recomp')
    work = tempfile.mkdtemp(prefix='brevian_lcb_')
    try:
        objs, taddr, tsize = capture(exe)
        caps = os.path.join(work, 'caps.json')
        json.dump(objs, open(caps, 'w'))
        toml = os.path.join(work, 'game.toml')
        open(toml, 'w').write('[game]\nname = "bench"\nid = "BENCH"\nexe = "B.EXE"\nload_address = "0x%08X"\n'
                              'entry_pc = "0x%08X"\ntext_size = "0x%X"\nstack_base = "0x801FFFF0"\n\n'
                              '[recompiler]\nseeds = "none"\n\n[runtime]\noverlay_cache = true\n'
                              % (taddr, taddr, tsize))
        print('region: %d bytes at 0x%08X, %d entries' % (objs[0]['size'], taddr, len(objs[0]['dispatch_entry_pcs'])))

        def tool(root, compiler, extra=()):
            shutil.rmtree(root, ignore_errors=True)
            return timed([recomp, 'overlays', '--captures', caps, '--game-toml', toml, '--runtime-include',
                          os.path.join(toolchain, 'include'), '--out-dir', root, '--cps', '--compiler', compiler]
                         + list(extra))

        gen = min(tool(os.path.join(work, 'g'), 'gcc', ['--cc', 'false'])[0] for _ in range(rounds))
        print('generation (with a compiler that fails at once): %.3f s' % gen)
        root = os.path.join(work, 'cache')
        tiers = ['gcc'] + (['tcc'] if shutil.which('tcc') else [])
        for compiler in tiers:
            best = None
            for _ in range(rounds):
                t, r = tool(os.path.join(work, 'c_' + compiler), compiler)
                if r.returncode != 0:
                    sys.exit('%s compile failed:\n%s%s' % (compiler, r.stdout, r.stderr))
                best = t if best is None else min(best, t)
            print('%s: %.3f s from capture to library (generation %.3f s, compile and write %.3f s)'
                  % (compiler, best, gen, best - gen))
        shutil.copytree(os.path.join(work, 'c_gcc'), root)
        tag = [d for d in os.listdir(os.path.join(root, 'BENCH', 'gcc', os.listdir(os.path.join(root, 'BENCH', 'gcc'))[0]))][0]
        config_hash = '0x' + re.match(r'cg\d+_[0-9a-f]{8}_gc([0-9a-f]{8})_f0', tag).group(1)

        def run(extra):
            best = None
            out = ''
            for _ in range(rounds):
                t, r = timed([psxtool, 'interp', '--exe', exe] + extra)
                if r.returncode != 0:
                    sys.exit('psxtool interp %s failed:\n%s%s' % (extra, r.stdout, r.stderr))
                best = t if best is None else min(best, t)
                out = r.stdout
            return best, out

        startup, _ = run(['--cycles', '1000'])
        rows = []
        for name, extra in (('interpreted', []),
                            ('native', ['--overlay-cache', root, '--game-id', 'BENCH', '--config-hash', config_hash])):
            t, out = run(extra)
            m = re.search(r'cycles=(\d+)', out)
            cycles = int(m.group(1)) if m else 0
            secs = max(t - startup, 1e-6)
            rows.append(cycles / secs)
            ov = re.search(r'^overlay: .*$', out, re.M)
            print('%-12s %.3f s run (%.3f s start-up off), %d cycles: %.1f Mcycles/s = %.1fx the console%s'
                  % (name, t, startup, cycles, cycles / secs / 1e6, cycles / secs / CLOCK,
                     ('; ' + ov.group(0)) if ov else ''))
        print('native against interpreted: %.2fx' % (rows[1] / rows[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
