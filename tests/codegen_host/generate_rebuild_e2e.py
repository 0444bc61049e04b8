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
     (headless: no launcher) and answers on the debug port.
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
        for k in ('HWT_BUILD_DIR', 'HWT_FORCE_SETUP', 'BREVIAN_NO_FORWARD', 'PSX_NO_LAUNCHER'):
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
        for f in ('generated/SLUS_00001_dispatch.c', 'generated/SLUS_00001_full.c',
                  'brevian/generated/OpenBIOS_dispatch.c', 'brevian/generated/OpenBIOS_full.c', 'boot/SLUS_000.01'):
            check(os.path.isfile(os.path.join(T, f)), f'{f} written')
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
        r = subprocess.run(setup + ['rebuild', disc, '--relaunch'], env=env, cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=brvtime.seconds(60))
        check(r.returncode == 0, f'rebuild --relaunch: {r.returncode} {r.stdout!r} {r.stderr[-2000:]!r}')
        want = ['Waiting for Marrow Lute to exit...', 'Ensuring toolchain...', 'Building...', 'Starting Marrow Lute...']
        log = wait_for_lines(os.path.join(build, 'recomp_deferred_rebuild.log'), want, 600)
        print('generate_rebuild_e2e: deferred rebuild to the product start took %.1f s' % (time.monotonic() - t0))
        at = [log.find(w) for w in want]
        check(all(i >= 0 for i in at) and at == sorted(at), 'rebuild log in order: ' + log[-3000:])
        check(os.access(exe, os.X_OK), f'{exe} built')
        for l in log.splitlines():
            if l.startswith('brevian_recomp: product pid '):
                product = int(l.split()[-1])
        check(product is not None, 'the product pid is logged')
        if product is not None:
            # The product was started with --launcher alone: it waits in its
            # window, which this test ends.
            time.sleep(0.5)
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
    print('generate_rebuild_e2e: all five steps pass')
    return 0


sys.exit(main())
