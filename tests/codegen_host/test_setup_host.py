#!/usr/bin/env python3
"""psxtool setup-host against a stub code generator command line, and the
deferred rebuild helper on the plan it writes.

    test_setup_host.py PSXTOOL BREVIAN_RECOMP GUEST_DIR

and brevian_recomp's learned seeds on the learn_demo guest.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvtime  # noqa: E402

PSXTOOL, RECOMP, GUEST = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


STUB = r'''#!/usr/bin/env python3
import os, sys
mode = sys.argv[1]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'calls.txt'), 'a') as f:
    f.write(repr(sys.argv[1:]) + '\n')
if mode == 'generate':
    print('{"event":"phase","phase":"lift","pct":0.5}', flush=True)
    code = int(os.environ.get('STUB_EXIT', '0'))
    if code == 1:
        print('step failed: bad thing')
        print('cleaning up')
    sys.exit(code)
sys.exit(1)
'''


def project(tmp):
    root = os.path.join(tmp, 'T')
    os.makedirs(os.path.join(root, 'brevian'))
    with open(os.path.join(root, 'game.toml'), 'w') as f:
        f.write('[game]\nid = "SLUS-00001"\n')
    open(os.path.join(root, '.brevian-project'), 'w').close()
    cli = os.path.join(root, 'brevian', 'brevian_cli.py')
    with open(cli, 'w') as f:
        f.write(STUB)
    os.chmod(cli, 0o755)
    return root


def run(args, env, **kw):
    return subprocess.run([PSXTOOL, 'setup-host'] + args, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(120), **kw)


def base_env(root):
    env = dict(os.environ)
    env['HWT_PROJECT_ROOT'] = root
    for k in ('HWT_BUILD_DIR', 'HWT_FORCE_SETUP', 'BREVIAN_NO_FORWARD', 'CMAKE', 'CC', 'CXX'):
        env.pop(k, None)
    return env


def test_generate():
    cases = [
        (3, 'error: Disc verification failed (wrong dump).', 1),
        (1, 'error: brevian generate failed (exit 1): step failed: bad thing', 1),
        (0, None, 0),
    ]
    for code, last, rc in cases:
        with tempfile.TemporaryDirectory() as tmp:
            root = project(tmp)
            env = base_env(root)
            env['STUB_EXIT'] = str(code)
            disc = os.path.join(root, 'd.cue')
            r = run(['generate', disc], env, cwd=tmp)
            lines = r.stdout.splitlines()
            check('progress 0.50 lift' in lines, f'exit {code}: progress line in {lines}')
            check(r.returncode == rc, f'exit {code}: psxtool exit {r.returncode}')
            stamp = os.path.join(root, '.brevian_last_generate')
            if code == 0:
                check(lines[-1] == 'ok ' + disc, f'ok line: {lines[-1:]}')
                text = open(stamp).read() if os.path.exists(stamp) else ''
                check(text.endswith('\n') and text[:-1].isdigit() and '\n' not in text[:-1],
                      f'stamp is one decimal line: {text!r}')
                calls = open(os.path.join(root, 'brevian', 'calls.txt')).read()
                want = repr(['generate', '--project-root', root, '--config', root + '/game.toml', '--disc', disc,
                             '--gen-marker', 'SLUS_00001_dispatch.c', '--json-progress'])
                check(want in calls, f'generate argument vector: {calls}')
            else:
                check(lines[-1] == last, f'exit {code}: last line {lines[-1:]}')
                check(not os.path.exists(stamp), f'exit {code}: no stamp')


def test_check_tools():
    with tempfile.TemporaryDirectory() as tmp:
        root = project(tmp)
        env = base_env(root)
        fake = os.path.join(tmp, 'bin')
        os.makedirs(fake)
        for t in ('gcc', 'g++', 'ninja', 'make', 'as', 'ld'):
            p = shutil.which(t)
            if p:
                os.symlink(p, os.path.join(fake, t))
        env['PATH'] = fake
        r = run(['check-tools'], env)
        check(r.returncode == 1, f'check-tools without cmake: exit {r.returncode}')
        check(r.stdout.strip() == 'error: Missing build tools: cmake. Install them with: sudo apt-get install cmake',
              f'check-tools line: {r.stdout!r}')


def test_rebuild_plan_and_helper():
    with tempfile.TemporaryDirectory() as tmp:
        root = project(tmp)
        env = base_env(root)
        for f in ('generated/SLUS_00001_dispatch.c', 'generated/SLUS_00001_units.txt',
                  'brevian/generated/OpenBIOS_dispatch.c', 'brevian/generated/OpenBIOS_units.txt', 'd%1.cue'):
            os.makedirs(os.path.dirname(os.path.join(root, f)), exist_ok=True)
            open(os.path.join(root, f), 'w').close()
        # Without --relaunch the rebuild runs at once (the stub's helper
        # mode fails it); the setup host's arguments go into the plan.
        r = run(['rebuild', 'd%1.cue', '--pgo', '--', '--renderer', 'opengl', '--no-launcher'], env, cwd=root)
        plan_path = os.path.join(root, 'build-release', 'recomp_deferred_rebuild.plan')
        lines = r.stdout.splitlines()
        check(r.returncode == 1 and 'ok ' + plan_path in lines and lines[-1] == 'error: the rebuild failed',
              f'rebuild --pgo: {r.stdout!r} {r.stderr!r}')
        calls = open(os.path.join(root, 'brevian', 'calls.txt')).read().splitlines()
        check(calls and calls[-1] == repr(['deferred-rebuild', plan_path, '--now']), f'the rebuild ran now: {calls[-1:]}')
        plan = open(plan_path).read().splitlines()
        check('DISC=d%1.cue' in plan, f'raw DISC line in {plan}')
        check([l.split('=')[0] for l in plan] ==
              ['PARENT_PID', 'CLI', 'ROOT', 'CONFIG', 'BUILD_DIR', 'TARGET', 'EXE_BASE', 'EXE', 'DISPLAY',
               'GEN_MARKER', 'DISC', 'ARG', 'ARG', 'ARG'], f'plan names in order: {plan}')
        check(plan[-3:] == ['ARG=--renderer', 'ARG=opengl', 'ARG=--no-launcher'], f'the arguments in order: {plan}')

        # The helper waits for the parent before any step: a parent that
        # lives until this test ends it.
        parent = subprocess.Popen(['sleep', 'infinity'])
        text = '\n'.join('PARENT_PID=%d' % parent.pid if l.startswith('PARENT_PID=') else l for l in plan) + '\n'
        with open(plan_path, 'w') as f:
            f.write(text)
        os.chmod(plan_path, 0o600)
        log = os.path.join(tmp, 'helper.log')
        with open(log, 'w') as out:
            helper = subprocess.Popen([RECOMP, 'deferred-rebuild', plan_path], stdout=out, stderr=subprocess.STDOUT,
                                      env=env)
        # Its first line, then nothing more while the parent lives.
        waiting = 'Waiting for Marrow Lute to exit...\n'
        try:
            brvtime.wait_until(lambda: open(log).read().endswith('\n') or helper.poll() is not None, 60,
                               'the helper\'s first line')
        except AssertionError as e:
            check(False, str(e))
        time.sleep(2)
        early = open(log).read()
        check(early == waiting, f'helper before the parent ends: {early!r}')
        check(helper.poll() is None, 'helper still waiting')
        parent.kill()
        parent.wait()
        rc = helper.wait(timeout=brvtime.seconds(120))
        late = open(log).read()
        check(rc == 1, f'helper exit with a failing rebuild: {rc}')
        order = ['Waiting for Marrow Lute to exit...', 'Ensuring toolchain...',
                 'PGO optimize (instrument + train + rebuild)...', 'Build failed. Fix the errors above, then rebuild manually.']
        at = [late.find(s) for s in order]
        check(all(a >= 0 for a in at) and at == sorted(at), f'helper steps in order: {late!r}')
        calls = open(os.path.join(root, 'brevian', 'calls.txt')).read().splitlines()
        check(calls and calls[-1] == repr(['rebuild', '--project-root', root, '--config', root + '/game.toml',
                                           '--build-dir', root + '/build-release', '--target', 'psx-runtime',
                                           '--exe-basename', 'MarrowLute_Recompiled', '--disc', 'd%1.cue',
                                           '--force-pgo', '--pgo-video', '--json-progress']),
              f'rebuild call: {calls[-1:]}')

        # Plans the helper refuses before waiting for anything.
        good = open(plan_path).read()
        for name, body, mode in [('unknown name', good + 'EVIL=1\n', 0o600),
                                 ('missing name', '\n'.join(l for l in good.splitlines() if not l.startswith('CLI=')) + '\n', 0o600),
                                 ('writable by others', good, 0o666)] + [
                ('PARENT_PID=' + pid, '\n'.join('PARENT_PID=' + pid if l.startswith('PARENT_PID=') else l
                                                for l in good.splitlines()) + '\n', 0o600)
                for pid in ('1', '0', '-7', 'abc', '12x', '', '99999999999')]:
            with open(plan_path, 'w') as f:
                f.write(body)
            os.chmod(plan_path, mode)
            r = subprocess.run([RECOMP, 'deferred-rebuild', plan_path], stdout=subprocess.PIPE, text=True,
                               timeout=brvtime.seconds(30))
            check(r.returncode == 1 and 'refused' in r.stdout and 'Waiting' not in r.stdout, f'{name}: {r.stdout!r}')


def test_update_disc_set():
    with tempfile.TemporaryDirectory() as tmp:
        toml = os.path.join(tmp, 'game.toml')
        good = ('[game]\nname = "Demo"\nid = "SLUS-00001"\nexe = "boot.exe"\nload_address = "0x80010000"\n'
                'entry_pc = "0x80010000"\ntext_size = "0x1000"\nstack_base = "0x801FFF00"\n'
                'discs = [\n  "old1.cue", # first\n  "old2.cue",\n]\n\n[recompiler]\nseeds = "s.seeds"\n')
        with open(toml, 'w') as f:
            f.write(good)
        r = subprocess.run([RECOMP, 'update-disc-set', '--game-toml', toml, 'a.cue', 'b c.cue'],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(30))
        text = open(toml).read()
        check(r.returncode == 0, f'update-disc-set: {r.stderr!r}')
        check('discs = ["a.cue", "b c.cue"]\n\n[recompiler]' in text and 'old1' not in text, f'disc set: {text!r}')
        broken = good.replace('[recompiler]', '[recompiler')
        with open(toml, 'w') as f:
            f.write(broken)
        r = subprocess.run([RECOMP, 'update-disc-set', '--game-toml', toml, 'a.cue'],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(30))
        check(r.returncode == 1 and open(toml).read() == broken, f'a profile that does not parse stays: {r.stderr!r}')


def write_learned(path, addrs, corrupt=False):
    body = '# brevian learned seeds 1\ncount %d\n' % len(addrs) + ''.join('%08X\n' % a for a in addrs)
    crc = zlib.crc32(body.encode()) ^ (1 if corrupt else 0)
    with open(path, 'w') as f:
        f.write(body + 'crc32 %08X\n' % crc)


def test_learned_seeds():
    """A learned seed that decodes as code becomes a seed; data, zero runs,
    addresses outside the text and return points do not; a damaged file is
    named in one line and the code is generated without it."""
    exe = os.path.join(GUEST, 'learn_demo.exe')
    with open(exe, 'rb') as f:
        image = f.read()
    text = 0x80010000 - 0x800
    rodata = text + image.find(b'learn_demo: start')
    seeds = {}
    with open(os.path.join(GUEST, 'learn_demo.seeds')) as f:
        for line in f:
            if '#' in line and line.split('#')[0].strip():
                seeds[line.split('#')[1].strip()] = int(line.split()[0], 16)
    mix_b = seeds['mix_b']
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, 'empty.seeds')
        open(empty, 'w').close()
        learned = os.path.join(tmp, 'learned.txt')
        cases = [
            ('good', [mix_b], None, ['1 learned seeds used, 0 dropped, 0 return points']),
            ('bad ones', [mix_b, rodata, 0x80010030, 0x80400000, 0x8001002C], None,
             ['learned seed 0x%08X dropped: ' % rodata, 'learned seed 0x80010030 dropped: a run of zero words',
              'learned seed 0x80400000 dropped: outside the code', '1 learned seeds used, 3 dropped, 1 return points']),
            ('corrupted', [mix_b], True, [learned + ': corrupted (checksum mismatch); the learned seeds are ignored']),
        ]
        for name, addrs, corrupt, want in cases:
            write_learned(learned, addrs, corrupt)
            out = os.path.join(tmp, name.replace(' ', '_'))
            r = subprocess.run([RECOMP, 'exe', exe, '--seeds', empty, '--out', out, '--prefix', 'L',
                                '--learned-seeds', learned], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, timeout=brvtime.seconds(120))
            check(r.returncode == 0, f'{name}: exit {r.returncode}: {r.stdout[-2000:]!r}')
            for w in want:
                check(sum(w in l for l in r.stdout.splitlines()) == 1, f'{name}: one line with {w!r} in {r.stdout!r}')
            full = generated_text(out, 'L') if r.returncode == 0 else ''
            body = 'func_%08X' % (mix_b & 0x1FFFFF)
            check((body in full) == (not corrupt), f'{name}: a body for mix_b only from a good record')


def generated_text(out, prefix):
    """The generated C of one prefix: every unit its list names."""
    text = ''
    with open(os.path.join(out, prefix + '_units.txt')) as lf:
        for unit in lf.read().split():
            with open(os.path.join(out, unit)) as f:
                text += f.read()
    return text


test_generate()
test_learned_seeds()
test_check_tools()
test_update_disc_set()
test_rebuild_plan_and_helper()
if failures:
    print(f'{len(failures)} failure(s)')
    sys.exit(1)
print('setup-host: all cases pass')
