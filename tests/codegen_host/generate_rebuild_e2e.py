#!/usr/bin/env python3
"""Generate & rebuild end to end on a project made from the host_demo guest.

    generate_rebuild_e2e.py BREVIAN PSXTOOL MKDISC GUEST_DIR DISC_DIR

Project T: .brevian-project, a game.toml with id SLUS-00001 and
T/host_demo.cue made from host_demo.exe as SLUS_000.01 with its TEX.TIM.
Runs: the setup host does not forward before anything is generated; apply
reports setup needed; generate writes the title's and the BIOS's dispatch
sources and the marker; a disc with another serial fails with the wrong-dump
message and writes no marker.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BREVIAN, PSXTOOL, MKDISC, GUEST, DISCS = sys.argv[1:6]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def mkdisc(out, boot_name):
    subprocess.run([sys.executable, MKDISC, out, '--exe', os.path.join(GUEST, 'host_demo.exe') + '=' + boot_name,
                    '--file', os.path.join(DISCS, 'host_demo.tex.tim') + '=TEX.TIM', '--volume-id', 'HOST_DEMO'],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    tmp = tempfile.mkdtemp(prefix='brevian-gen-e2e-')
    try:
        T = os.path.join(tmp, 'T')
        os.makedirs(T)
        open(os.path.join(T, '.brevian-project'), 'w').close()
        open(os.path.join(T, 'host_demo.seeds'), 'w').close()
        with open(os.path.join(T, 'game.toml'), 'w') as f:
            f.write('[game]\nname = "Marrow Lute"\nid = "SLUS-00001"\nexe = "boot/SLUS_000.01"\n\n'
                    '[recompiler]\nseeds = "host_demo.seeds"\nout_dir = "generated"\n')
        mkdisc(os.path.join(T, 'host_demo'), 'SLUS_000.01')
        mkdisc(os.path.join(tmp, 'other'), 'SLES_000.02')
        env = dict(os.environ)
        env['HWT_PROJECT_ROOT'] = T
        for k in ('HWT_BUILD_DIR', 'HWT_FORCE_SETUP', 'BREVIAN_NO_FORWARD'):
            env.pop(k, None)
        work = os.path.join(tmp, 'work')
        os.makedirs(work)
        disc = os.path.join(T, 'host_demo.cue')

        # 1. Nothing generated: the setup host runs itself.
        p = subprocess.Popen([BREVIAN, '--headless', '--disc', disc], cwd=work, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = p.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
        check('main() entered' in err, 'the setup host started')
        check('forwarding' not in err, 'no forwarding before generate')
        r = subprocess.run([PSXTOOL, 'setup-host', '--host-exe', BREVIAN, 'apply'], env=env, cwd=work,
                           stdout=subprocess.PIPE, text=True, timeout=60)
        check('needs_setup 1' in r.stdout.splitlines(), f'apply: {r.stdout!r}')

        # 2. Generate.
        r = subprocess.run([PSXTOOL, 'setup-host', '--host-exe', BREVIAN, 'generate', disc], env=env, cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
        lines = r.stdout.splitlines()
        check(r.returncode == 0 and lines and lines[-1] == 'ok ' + disc, f'generate: {r.stdout!r} {r.stderr[-2000:]!r}')
        for f in ('generated/SLUS_00001_dispatch.c', 'generated/SLUS_00001_full.c',
                  'brevian/generated/OpenBIOS_dispatch.c', 'brevian/generated/OpenBIOS_full.c', 'boot/SLUS_000.01'):
            check(os.path.isfile(os.path.join(T, f)), f'{f} written')
        check(not [n for n in os.listdir(os.path.join(T, 'generated')) if n.startswith('.tmp')], 'no temporary left')
        check(any(l.startswith('progress 0.20 ') for l in lines), 'the lift phase is reported')
        r = subprocess.run([PSXTOOL, 'setup-host', '--host-exe', BREVIAN, 'apply'], env=env, cwd=work,
                           stdout=subprocess.PIPE, text=True, timeout=60)
        check('needs_setup 0' in r.stdout.splitlines(), f'apply after generate: {r.stdout!r}')

        # 5. Another serial: the wrong-dump message, no marker.
        os.remove(os.path.join(T, 'generated/SLUS_00001_dispatch.c'))
        r = subprocess.run([PSXTOOL, 'setup-host', '--host-exe', BREVIAN, 'generate', os.path.join(tmp, 'other.cue')],
                           env=env, cwd=work, stdout=subprocess.PIPE, text=True, timeout=600)
        check(r.returncode == 1 and r.stdout.splitlines()[-1] == 'error: Disc verification failed (wrong dump).',
              f'other serial: {r.stdout!r}')
        check(not os.path.exists(os.path.join(T, 'generated/SLUS_00001_dispatch.c')), 'no marker for another serial')
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f'{len(failures)} failure(s)')
        return 1
    print('generate_rebuild_e2e: steps 1, 2 and the wrong-serial run pass')
    return 0


sys.exit(main())
