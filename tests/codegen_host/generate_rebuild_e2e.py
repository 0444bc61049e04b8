#!/usr/bin/env python3
"""Generate & rebuild end to end on a project made from the host_demo guest.

    generate_rebuild_e2e.py BREVIAN PSXTOOL MKDISC GUEST_DIR DISC_DIR

Project T: .brevian-project, a game.toml with id SLUS-00001 and the disc's
SHA-1, and T/host_demo.cue made from host_demo.exe as SLUS_000.01 with its
TEX.TIM. Runs, in order:
  1. the setup host does not forward before anything is generated; apply
     reports setup needed;
  2. generate writes the title's and the BIOS's sources and the marker; a
     disc with another serial, and one with the title's serial but other
     bytes, fail with the wrong-dump message and write no marker;
  3. rebuild --relaunch schedules the deferred rebuild, which waits for
     psxtool, builds the product T/build-release/bin/MarrowLute_Recompiled
     and starts it (ended here by its logged pid);
  4. the product and the setup host (BREVIAN_NO_FORWARD=1) each run the disc
     headless to frame 600 under the debug server: the same TTY lines, the
     same I/O writes in frame 600 (the draw of the picture), and the product
     interprets under 1% of the instructions the setup host does;
  5. the setup host forwards to the product, which runs the same arguments
     (headless: no launcher) and answers on the debug port;
  6. project T2, learn_demo on a disc whose boot file LEARN.EXE carries no
     serial and a profile without id: generate names the title SHA1- and
     the first 8 digits of the disc's SHA-1 and records the id; rebuild
     (without --relaunch) builds LearnDemo_Recompiled at the profile's
     opt_level; a run of it records the entries it interpreted
     (learned_seeds.txt), the next rebuild is seeded with them and the
     product then interprets a fraction of what it did, printing the same
     lines; a truncated record is named in one line and ignored; a rebuild
     killed half-way leaves the previous product running.
Step 3 also passes the setup host's arguments (after --) and checks that the
product runs with them and ends on SIGTERM.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import hashlib
import json
import socket
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'pylib'))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvtime  # noqa: E402

BREVIAN, PSXTOOL, MKDISC, GUEST, DISCS = sys.argv[1:6]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def mkdisc(out, boot_name, volume='HOST_DEMO'):
    subprocess.run([sys.executable, MKDISC, out, '--exe', os.path.join(GUEST, 'host_demo.exe') + '=' + boot_name,
                    '--file', os.path.join(DISCS, 'host_demo.tex.tim') + '=TEX.TIM', '--volume-id', volume],
                   check=True, stdout=subprocess.DEVNULL)


def sha1_of(path):
    h = hashlib.sha1()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def free_port():
    while True:
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            port = s.getsockname()[1]
        if port != brvdbg.DEFAULT_PORT:
            return port


def ask(port, proc, cmd, limit, **fields):
    """The reply to cmd, retried while the server is not up yet."""
    deadline = time.monotonic() + brvtime.seconds(limit)
    while True:
        if proc.poll() is not None:
            raise RuntimeError('exited (%d) before answering %s' % (proc.returncode, cmd))
        try:
            return brvdbg.request(cmd, port, timeout=brvtime.seconds(10), **fields)
        except (brvdbg.DebugError, OSError):
            if time.monotonic() > deadline:
                raise RuntimeError('no answer to %s on port %d' % (cmd, port))
            time.sleep(0.05)


def run_to_frame_600(cmd, env, cwd, log_path):
    """Runs cmd (a headless run with the frame-600 record armed) under the
    debug server: its TTY lines up to frame 600, the I/O writes of frame 600,
    the interpreter's instruction count and a screenshot; then quit."""
    port = free_port()
    env = dict(env, PSX_RECORD_FRAME='600')
    with open(log_path, 'w') as log:
        p = subprocess.Popen(cmd + ['--debug-port', str(port)], cwd=cwd, env=env, stdout=log,
                             stderr=subprocess.STDOUT, start_new_session=True)
    try:
        # Frame 600 of the machine is recorded; the demo counts its own
        # frames from its start, a little later.
        deadline = time.monotonic() + brvtime.seconds(120)
        while True:
            frame = ask(port, p, 'frame', 60)['frame']
            with open(log_path, errors='replace') as f:
                shown = 'host_demo: frame 600' in f.read()
            if frame >= 602 and shown:
                break
            if time.monotonic() > deadline:
                raise RuntimeError('frame 602 and the demo\'s frame 600 not reached')
            time.sleep(0.05)
        writes, offset = [], 0
        while True:
            r = ask(port, p, 'record_frame_dump', 30, kind=2, offset=offset, count=4000)
            writes += [(e['addr'], e['val']) for e in r['entries']]
            held = min(r['total'], 400000)
            if not r['entries'] or offset + len(r['entries']) >= held:
                break
            offset = r['entries'][-1]['i'] + 1
        stats = ask(port, p, 'dirty_ram_stats', 30)
        shot = ask(port, p, 'screenshot_file', 30, path=os.path.basename(log_path) + '.png')
        bye = ask(port, p, 'quit', 30)
        p.wait(timeout=brvtime.seconds(30))
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    with open(log_path, errors='replace') as f:
        text = f.read()
    tty = [l for l in text.splitlines() if l.startswith('host_demo:')]
    if 'host_demo: frame 600' in tty:
        tty = tty[:tty.index('host_demo: frame 600') + 1]
    return {'tty': tty, 'writes': writes, 'overflow': r.get('overflow', 0), 'insns': stats['insns_run'],
            'shot': shot, 'quit': bye, 'rc': p.returncode, 'log': text}


def run_learn(exe, disc, cwd, env, log_path):
    """Runs learn_demo headless to its frame 600 under the debug server: its
    lines, the instructions the interpreter ran, the exit code and the log."""
    port = free_port()
    with open(log_path, 'w') as log:
        p = subprocess.Popen([exe, '--headless', '--disc', disc, '--debug-port', str(port)], cwd=cwd, env=env,
                             stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.monotonic() + brvtime.seconds(180)
        while True:
            ask(port, p, 'frame', 60)
            with open(log_path, errors='replace') as f:
                if 'learn_demo: frame 600 ' in f.read():
                    break
            if time.monotonic() > deadline:
                raise RuntimeError('learn_demo did not reach its frame 600')
            time.sleep(0.05)
        stats = ask(port, p, 'dirty_ram_stats', 30)
        ask(port, p, 'quit', 30)
        p.wait(timeout=brvtime.seconds(30))
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    with open(log_path, errors='replace') as f:
        text = f.read()
    lines = [l for l in text.splitlines() if l.startswith('learn_demo: frame ')]
    return {'lines': lines[:10], 'insns': stats['insns_run'], 'rc': p.returncode, 'log': text}


def apply_fields(setup, env, cwd):
    r = subprocess.run(setup + ['apply'], env=env, cwd=cwd, stdout=subprocess.PIPE, text=True,
                       timeout=brvtime.seconds(60))
    return dict(l.split(' ', 1) for l in r.stdout.splitlines() if ' ' in l)


def learn_round_trip(tmp, setup, base_env):
    """Step 6 (see the head of this file)."""
    T2 = os.path.join(tmp, 'T2')
    os.makedirs(T2)
    open(os.path.join(T2, '.brevian-project'), 'w').close()
    open(os.path.join(T2, 'learn.seeds'), 'w').close()
    subprocess.run([sys.executable, MKDISC, os.path.join(T2, 'learn'), '--exe',
                    os.path.join(GUEST, 'learn_demo.exe') + '=LEARN.EXE', '--volume-id', 'LEARN'],
                   check=True, stdout=subprocess.DEVNULL)
    disc = os.path.join(T2, 'learn.cue')
    toml = os.path.join(T2, 'game.toml')
    with open(toml, 'w') as f:
        f.write('[game]\nname = "Learn Demo"\nexe = "boot/LEARN.EXE"\n\n'
                '[recompiler]\nseeds = "learn.seeds"\nopt_level = "Og"\n')
    env = dict(base_env, HWT_PROJECT_ROOT=T2)
    env.pop('BREVIAN_PRODUCT_TITLE_OPT', None)  # the profile's opt_level stands alone
    title = 'SHA1-' + sha1_of(os.path.join(T2, 'learn.bin'))[:8].upper()
    marker = 'generated/%s_dispatch.c' % title.replace('-', '_')

    r = subprocess.run(setup + ['generate', disc], env=env, cwd=T2, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=brvtime.seconds(600))
    check(r.returncode == 0 and r.stdout.splitlines()[-1:] == ['ok ' + disc],
          f'generate without a serial: {r.stdout[-2000:]!r} {r.stderr[-2000:]!r}')
    check('title id %s: derived from the disc\'s SHA-1 (the disc carries no boot serial)' % title in r.stdout,
          f'the report names the derived title id {title}: {r.stdout[-2000:]!r}')
    check(os.path.isfile(os.path.join(T2, marker)), f'{marker} written')
    with open(toml) as f:
        check('id = "%s"' % title in f.read(), 'generate records the title id in the profile')
    a = apply_fields(setup, env, T2)
    check(a.get('needs_setup') == '0' and a.get('marker') == marker, f'apply after generate: {a}')
    check(a.get('display') == 'Learn Demo' and a.get('exe_basename') == 'LearnDemo_Recompiled', f'names: {a}')

    build = os.path.join(T2, 'build-release')
    exe = os.path.join(build, 'bin', 'LearnDemo_Recompiled')
    t0 = time.monotonic()
    r = subprocess.run(setup + ['rebuild', disc], env=env, cwd=T2, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=brvtime.seconds(900))
    print('generate_rebuild_e2e: rebuild of T2 took %.1f s' % (time.monotonic() - t0))
    check(r.returncode == 0 and r.stdout.splitlines()[-1:] == ['built ' + exe], f'rebuild builds: {r.stdout[-3000:]!r}')
    with open(os.path.join(build, 'CMakeCache.txt')) as f:
        check('BREVIAN_TITLE_OPT:STRING=-Og' in f.read(), 'the profile\'s opt_level reaches the build')
    with open(os.path.join(build, 'CMakeFiles', 'rules.ninja')) as f:
        check('brevian_unit_launcher.sh 4096 BREVIAN_UNIT_MEMORY_MB' in f.read(),
              'the title\'s units compile under the default memory cap')
    if failures:
        return

    first = run_learn(exe, disc, T2, env, os.path.join(tmp, 'learn1.log'))
    learned = os.path.join(build, 'learned_seeds.txt')
    check(first['rc'] == 0 and len(first['lines']) == 10, f'first run: {first["rc"]} {first["log"][-2000:]}')
    with open(learned, errors='replace') as f:
        text = f.read()
    check(text.startswith('# brevian learned seeds 1\n') and '\ncrc32 ' in text, f'the record: {text!r}')
    a = apply_fields(setup, env, T2)
    check(int(a.get('learned_new', '0')) > 0, f'apply offers the rebuild once the record grew: {a}')
    # The product's own launcher finds the project through the code
    # generator the rebuild put beside it, and offers the same.
    lone = {k: v for k, v in env.items() if k != 'HWT_PROJECT_ROOT'}
    a = apply_fields([PSXTOOL, 'setup-host', '--host-exe', exe], lone, tmp)
    check(a.get('project_root') == T2 and a.get('needs_setup') == '0' and int(a.get('learned_new', '0')) > 0,
          f'apply as the product: {a}')

    r = subprocess.run(setup + ['rebuild', disc], env=env, cwd=T2, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=brvtime.seconds(900))
    check(r.returncode == 0 and 'learned seeds used' in r.stdout, f'the rebuild with learned seeds: {r.stdout[-3000:]!r}')
    a = apply_fields(setup, env, T2)
    check(a.get('learned_new') == '0', f'nothing new after the rebuild that used the record: {a}')
    second = run_learn(exe, disc, T2, env, os.path.join(tmp, 'learn2.log'))
    print('generate_rebuild_e2e: instructions interpreted to frame 600: %d before the learned seeds, %d after'
          % (first['insns'], second['insns']))
    check(second['rc'] == 0 and second['lines'] == first['lines'], f'the same lines: {first["lines"]} {second["lines"]}')
    check(first['insns'] > 0 and second['insns'] * 10 < first['insns'], 'the learned seeds take the interpreted share down')

    # A record cut short: one line names it, the build goes on.
    with open(learned) as f:
        text = f.read()
    with open(learned, 'w') as f:
        f.write(text[:text.find('crc32')] + '80010040\n')
    r = subprocess.run(setup + ['rebuild', disc], env=env, cwd=T2, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=brvtime.seconds(900))
    named = [l for l in r.stdout.splitlines() if learned in l]
    check(r.returncode == 0 and named == ['brevian_recomp: %s: truncated (no checksum line); the learned seeds are '
                                          'ignored' % learned], f'a truncated record: {named} {r.stdout[-2000:]!r}')

    # A rebuild killed half-way (after the sources were generated again, as
    # its build starts) leaves the previous product as it ran; the next one
    # does the work.
    with open(os.path.join(build, 'learned_seeds.used.txt')) as f:
        used = [int(l, 16) for l in f.read().splitlines()[2:-1]]
    grown = sorted(set(used) | {0x80010000 + 0x10})  # _start's loop: code, not yet a seed
    body = '# brevian learned seeds 1\ncount %d\n' % len(grown) + ''.join('%08X\n' % a for a in grown)
    with open(learned, 'w') as f:
        f.write(body + 'crc32 %08X\n' % zlib.crc32(body.encode()))
    wrapper = os.path.join(tmp, 'cmake-killed')
    with open(wrapper, 'w') as f:
        f.write('#!/bin/sh\ncase " $* " in *" --build "*) kill -KILL $PPID; exit 1;; esac\nexec %s "$@"\n'
                % shutil.which('cmake'))
    os.chmod(wrapper, 0o755)
    before = os.stat(exe).st_mtime_ns
    r = subprocess.run(setup + ['rebuild', disc], env=dict(env, CMAKE=wrapper), cwd=T2, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=brvtime.seconds(900))
    check(r.returncode == 1 and 'Generating again with' in r.stdout and os.stat(exe).st_mtime_ns == before,
          f'the killed rebuild: {r.returncode} {r.stdout[-2000:]!r}')
    third = run_learn(exe, disc, T2, env, os.path.join(tmp, 'learn3.log'))
    check(third['rc'] == 0 and third['lines'] == first['lines'], 'the previous product runs after a killed rebuild')
    check(int(apply_fields(setup, env, T2).get('learned_new', '0')) > 0, 'the killed rebuild used nothing')
    r = subprocess.run(setup + ['rebuild', disc], env=env, cwd=T2, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=brvtime.seconds(900))
    check(r.returncode == 0 and apply_fields(setup, env, T2).get('learned_new') == '0',
          f'the rebuild after it: {r.stdout[-2000:]!r}')

    # Generate writes sources without the record: the rebuild after it
    # generates them again with it.
    r = subprocess.run(setup + ['generate', disc], env=env, cwd=T2, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=brvtime.seconds(600))
    check(r.returncode == 0, f'generate again: {r.stdout[-2000:]!r}')
    r = subprocess.run(setup + ['rebuild', disc], env=env, cwd=T2, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=brvtime.seconds(900))
    check(r.returncode == 0 and 'Generating again with' in r.stdout, f'the rebuild after Generate: {r.stdout[-2000:]!r}')


def wait_for_lines(path, lines, limit):
    deadline = time.monotonic() + brvtime.seconds(limit)
    text = ''
    while time.monotonic() < deadline:
        try:
            with open(path, errors='replace') as f:
                text = f.read()
        except OSError:
            text = ''
        if lines[-1] in text or 'Build failed' in text or 'is missing' in text:
            break
        time.sleep(0.2)
    return text


def main():
    tmp = tempfile.mkdtemp(prefix='brevian-gen-e2e-')
    product = None
    try:
        T = os.path.join(tmp, 'T')
        os.makedirs(T)
        open(os.path.join(T, '.brevian-project'), 'w').close()
        open(os.path.join(T, 'host_demo.seeds'), 'w').close()
        mkdisc(os.path.join(T, 'host_demo'), 'SLUS_000.01')
        mkdisc(os.path.join(tmp, 'other'), 'SLES_000.02')
        mkdisc(os.path.join(tmp, 'redump'), 'SLUS_000.01', volume='HOST_DEMX')
        with open(os.path.join(T, 'game.toml'), 'w') as f:
            f.write('[game]\nname = "Marrow Lute"\nid = "SLUS-00001"\nexe = "boot/SLUS_000.01"\n'
                    'disc_sha1 = "%s"\n\n'
                    '[recompiler]\nseeds = "host_demo.seeds"\nout_dir = "generated"\n'
                    % sha1_of(os.path.join(T, 'host_demo.bin')))
        env = dict(os.environ)
        env['HWT_PROJECT_ROOT'] = T
        for k in ('HWT_BUILD_DIR', 'HWT_FORCE_SETUP', 'BREVIAN_NO_FORWARD', 'PSX_NO_LAUNCHER', 'BREVIAN_UNIT_MEMORY_MB'):
            env.pop(k, None)
        # The started product opens its launcher: no real display or sound.
        env.update(SDL_VIDEODRIVER='offscreen', SDL_AUDIODRIVER='dummy')
        # This test checks what the product runs, not how fast: the title's
        # code at the quick level (the BIOS backend is the Release tree's).
        env['BREVIAN_PRODUCT_TITLE_OPT'] = '-Og'
        work = os.path.join(tmp, 'work')
        os.makedirs(work)
        disc = os.path.join(T, 'host_demo.cue')
        setup = [PSXTOOL, 'setup-host', '--host-exe', BREVIAN]

        # 1. Nothing generated: the setup host runs itself.
        p = subprocess.Popen([BREVIAN, '--headless', '--disc', disc], cwd=work, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = p.communicate(timeout=brvtime.seconds(15))
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
        check('main() entered' in err, 'the setup host started')
        check('forwarding' not in err, 'no forwarding before generate')
        r = subprocess.run(setup + ['apply'], env=env, cwd=work, stdout=subprocess.PIPE, text=True,
                           timeout=brvtime.seconds(60))
        check('needs_setup 1' in r.stdout.splitlines(), f'apply: {r.stdout!r}')

        # 2. Generate.
        r = subprocess.run(setup + ['generate', disc], env=env, cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(600))
        lines = r.stdout.splitlines()
        check(r.returncode == 0 and lines and lines[-1] == 'ok ' + disc, f'generate: {r.stdout!r} {r.stderr[-2000:]!r}')
        for f in ('generated/SLUS_00001_dispatch.c', 'generated/SLUS_00001_units.txt',
                  'brevian/generated/OpenBIOS_dispatch.c', 'brevian/generated/OpenBIOS_units.txt', 'boot/SLUS_000.01'):
            check(os.path.isfile(os.path.join(T, f)), f'{f} written')
        for d, p in (('generated', 'SLUS_00001'), ('brevian/generated', 'OpenBIOS')):
            with open(os.path.join(T, d, p + '_units.txt')) as lf:
                units = lf.read().split()
            check(units and units[-1] == p + '_dispatch.c' and
                  all(os.path.isfile(os.path.join(T, d, u)) for u in units), f'{d}: every listed unit written')
        report = os.path.join(T, 'generated/SLUS_00001_report.txt')
        check(os.path.isfile(report) and open(report).read().startswith('Generation report for '),
              'the generation report written')
        check(not [n for n in os.listdir(os.path.join(T, 'generated')) if n.startswith('.tmp')], 'no temporary left')
        check(any(l.startswith('progress 0.20 ') for l in lines), 'the lift phase is reported')
        r = subprocess.run(setup + ['apply'], env=env, cwd=work, stdout=subprocess.PIPE, text=True,
                           timeout=brvtime.seconds(60))
        check('needs_setup 0' in r.stdout.splitlines(), f'apply after generate: {r.stdout!r}')

        # Another serial, and the title's serial on other bytes (the profile's
        # disc_sha1): the wrong-dump message, no marker.
        marker = os.path.join(T, 'generated/SLUS_00001_dispatch.c')
        os.rename(marker, marker + '.kept')
        boot_exe = os.path.join(T, 'boot', 'SLUS_000.01')
        boot_stamp = os.stat(boot_exe).st_mtime_ns
        for name in ('other', 'redump'):
            r = subprocess.run(setup + ['generate', os.path.join(tmp, name + '.cue')], env=env, cwd=work,
                               stdout=subprocess.PIPE, text=True, timeout=brvtime.seconds(600))
            check(r.returncode == 1 and r.stdout.splitlines()[-1] == 'error: Disc verification failed (wrong dump).',
                  f'{name}: {r.stdout!r}')
            check(not os.path.exists(marker), f'no marker for {name}')
        check(os.stat(boot_exe).st_mtime_ns == boot_stamp, 'a wrong dump extracts nothing')
        os.rename(marker + '.kept', marker)
        if failures:
            return 1

        # 3. The deferred rebuild: psxtool exits, the helper builds the
        # product and starts it.
        build = os.path.join(T, 'build-release')
        exe = os.path.join(build, 'bin', 'MarrowLute_Recompiled')
        t0 = time.monotonic()
        r = subprocess.run(setup + ['rebuild', disc, '--relaunch', '--', '--disc', disc], env=env, cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(60))
        check(r.returncode == 0, f'rebuild --relaunch: {r.returncode} {r.stdout!r} {r.stderr[-2000:]!r}')
        want = ['Waiting for Marrow Lute to exit...', 'Ensuring toolchain...', 'Building...', 'Starting Marrow Lute...']
        log = wait_for_lines(os.path.join(build, 'recomp_deferred_rebuild.log'), want, 600)
        print('generate_rebuild_e2e: deferred rebuild to the product start took %.1f s' % (time.monotonic() - t0))
        at = [log.find(w) for w in want]
        check(all(i >= 0 for i in at) and at == sorted(at), 'rebuild log in order: ' + log[-3000:])
        check(os.access(exe, os.X_OK), f'{exe} built')
        # Each generated unit compiled gives a progress line, counted up to
        # the units the build compiles.
        with open(os.path.join(T, 'generated', 'SLUS_00001_units.txt')) as lf:
            title_units = set(lf.read().split())
        compiled = [l.split()[-1] for l in log.splitlines() if l.startswith('progress ') and ' Compiled unit ' in l]
        counts = [l.split('Compiled unit ')[1].split(':')[0] for l in log.splitlines()
                  if l.startswith('progress ') and ' Compiled unit ' in l]
        check(title_units <= set(compiled), f'every title unit reported compiled: {sorted(title_units - set(compiled))}')
        check(counts and counts[-1] == '%d/%d' % (len(counts), len(counts)), f'unit counts run to the total: {counts[-3:]}')
        for l in log.splitlines():
            if l.startswith('brevian_recomp: product pid '):
                product = int(l.split()[-1])
        check(product is not None, 'the product pid is logged')
        if product is not None:
            # Started as the setup host was (its arguments, and the launcher,
            # in whose window it waits): SIGTERM ends it.
            try:
                with open('/proc/%d/cmdline' % product, 'rb') as f:
                    argv = f.read().decode(errors='replace').split('\0')[:-1]
            except OSError:
                argv = []
            check(argv == [exe, '--disc', disc, '--launcher'], f'the product\'s arguments: {argv}')
            time.sleep(brvtime.seconds(2))
            try:
                os.kill(product, signal.SIGTERM)
            except ProcessLookupError:
                pass

            def ended():
                try:
                    with open('/proc/%d/stat' % product) as f:
                        return f.read().rsplit(')', 1)[1].split()[0] in ('Z', 'X')
                except OSError:
                    return True
            deadline = time.monotonic() + brvtime.seconds(30)
            while not ended() and time.monotonic() < deadline:
                time.sleep(0.1)
            check(ended(), 'the product ends on SIGTERM')
            if not ended():
                try:
                    os.kill(product, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            product = None
        if failures:
            return 1

        # 4. The product and the setup host run the same frames.
        run = [BREVIAN, '--headless', '--disc', disc]
        # Both in the project root, so that both read its title profile (the
        # product finds it above its own folder as well).
        host = run_to_frame_600(run, dict(env, BREVIAN_NO_FORWARD='1'), T, os.path.join(tmp, 'setup.log'))
        prod = run_to_frame_600([exe] + run[1:], env, T, os.path.join(tmp, 'product.log'))
        check('loaded game config' in host['log'] and 'loaded game config' in prod['log'], 'both read the profile')
        for name, res in (('setup host', host), ('product', prod)):
            check(res['rc'] == 0 and res['quit'].get('ok'), f'{name} quits: {res["rc"]} {res["log"][-2000:]}')
            check(res['tty'] and res['tty'][-1] == 'host_demo: frame 600', f'{name} TTY: {res["tty"]}')
            check(res['shot'].get('ok'), f'{name} screenshot: {res["shot"]}')
            check(res['writes'] and not res['overflow'], f'{name}: frame 600 recorded ({len(res["writes"])} writes)')
        check('forwarding' not in host['log'], 'BREVIAN_NO_FORWARD=1 keeps the setup host')
        check(host['tty'] == prod['tty'], 'the same TTY lines')
        first = next((i for i, (a, b) in enumerate(zip(host['writes'], prod['writes'])) if a != b),
                     min(len(host['writes']), len(prod['writes'])))
        check(host['writes'] == prod['writes'],
              'the same I/O writes in frame 600: %d and %d writes, first difference at %d: %s / %s'
              % (len(host['writes']), len(prod['writes']), first, host['writes'][first:first + 3],
                 prod['writes'][first:first + 3]))
        check(prod['shot'].get('width') == host['shot'].get('width') and
              prod['shot'].get('height') == host['shot'].get('height'), 'the same picture size')
        print('generate_rebuild_e2e: instructions interpreted: setup host %d, product %d'
              % (host['insns'], prod['insns']))
        check(host['insns'] > 0 and prod['insns'] * 100 < host['insns'], 'the product runs the title natively')

        # 5. The setup host forwards to the product, which runs headless on
        # the same arguments.
        port = free_port()
        p = subprocess.Popen(run + ['--debug-port', str(port)], cwd=work, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            frame = ask(port, p, 'frame', 60)['frame'] if p.poll() is None else None
        except RuntimeError:
            frame = None
        if frame is None:
            # The setup host has ended (exit 0 after the hand-over); the
            # product answers on the port it was given.
            deadline = time.monotonic() + brvtime.seconds(60)
            while frame is None and time.monotonic() < deadline:
                try:
                    frame = brvdbg.request('frame', port, timeout=brvtime.seconds(10))['frame']
                except (brvdbg.DebugError, OSError):
                    time.sleep(0.05)
        check(frame is not None, 'the forwarded product answers on the debug port')
        deadline = time.monotonic() + brvtime.seconds(60)
        while frame is not None and frame < 300 and time.monotonic() < deadline:
            try:
                frame = brvdbg.request('frame', port, timeout=brvtime.seconds(10))['frame']
            except (brvdbg.DebugError, OSError):
                break
            time.sleep(0.05)
        if frame is not None:
            try:
                brvdbg.request('quit', port, timeout=brvtime.seconds(10))
            except (brvdbg.DebugError, OSError):
                pass
        try:
            out, err = p.communicate(timeout=brvtime.seconds(60))
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
        check('brevian-codegen: setup host forwarding to product build:\n  ' + exe in err, f'forwarding: {err[-2000:]!r}')
        check('host_demo: start' in out + err, 'the forwarded product ran the disc')
        if failures:
            return 1

        # 6. A disc without a serial, and learning from play.
        learn_round_trip(tmp, setup, env)
    finally:
        if product is not None:
            try:
                os.kill(product, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f'{len(failures)} failure(s)')
        return 1
    print('generate_rebuild_e2e: all six steps pass')
    return 0


sys.exit(main())
