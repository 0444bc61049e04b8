#!/usr/bin/env python3
"""Text translation end to end: xlate_e2e.py BREVIAN MKDISC XLATE_DEMO_EXE TABLE

A disc with xlate_demo, a project folder (game.toml and translations/ with
TABLE), and the program run headless twice. With the table, the record
printed through the BIOS's puts comes out translated (the host prints the
TTY line with bytes that are not UTF-8 escaped as \\xNN), the message at a
fixed address is rewritten in place before it is printed, and the VRAM
upload is patched, as the debug command "xlate" reports. With PSX_LANG=jp
and capture on, everything comes out as it stands and the record is listed
with its call site. Exit 0 passed, 1 failed, 77 skipped (no BIOS)."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvtime  # noqa: E402

BREVIAN, MKDISC, EXE, TABLE = (os.path.abspath(a) for a in sys.argv[1:5])
BIN_DIR = os.path.dirname(BREVIAN)
if not os.path.isfile(os.path.join(BIN_DIR, 'bios', 'openbios.bin')):
    print('SKIP: no shipped BIOS image')
    sys.exit(77)

TRANSLATED = [b'xlate_demo: text=\\x82n\\x82j',            # 82 6E 82 6A
              b'xlate_demo: message=g\\x82\\x89\\x82']      # 67 82 89 82, halfwords low byte first
STOCK = [b'xlate_demo: text=\\x83e\\x83X\\x83g',             # 83 65 83 58 83 67
         b'xlate_demo: message=\\x82\\xa0\\x82\\xa2']       # 82 A0 82 A2


def fail(msg, out=b'', err=b''):
    print('FAIL:', msg)
    print('--- stdout'); sys.stdout.write(out.decode('utf-8', 'replace'))
    print('--- stderr'); sys.stdout.write(err.decode('utf-8', 'replace'))
    sys.exit(1)


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    p = s.getsockname()[1]
    s.close()
    return p


def ask(port, req):
    with socket.create_connection(('127.0.0.1', port), timeout=brvtime.seconds(30)) as s:
        s.sendall((json.dumps(req) + '\n').encode())
        data = b''
        while not data.endswith(b'\n'):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


def run(tmp, env_extra, queries=()):
    """One headless run until the demo's line; returns stdout, stderr and the
    answers to the debug queries asked once the line is out."""
    env = dict(os.environ, PSX_HEADLESS='1', SDL_AUDIO_DRIVER='dummy', SDL_VIDEO_DRIVER='offscreen',
               XDG_RUNTIME_DIR=os.path.join(tmp, 'xdg'))
    env.pop('PSX_LANG', None)
    env.pop('PSX_XLATE_CAPTURE', None)
    env.update(env_extra)
    port = free_port()
    out_path, err_path = os.path.join(tmp, 'out'), os.path.join(tmp, 'err')
    with open(out_path, 'wb') as o, open(err_path, 'wb') as e:
        p = subprocess.Popen([BREVIAN, '--headless', '--game', os.path.join(tmp, 'proj', 'game.toml'),
                              '--disc', os.path.join(tmp, 'disc.cue'), '--debug-port', str(port),
                              '--memcard-dir', os.path.join(tmp, 'cards')],
                             cwd=tmp, stdout=o, stderr=e, env=env)
        end = brvtime.deadline(60)
        answers = []
        try:
            while True:
                out = open(out_path, 'rb').read()
                if b'\nxlate_demo: uploaded\n' in b'\n' + out:
                    break
                if p.poll() is not None:
                    fail('exited (%d) before the demo line' % p.returncode, out, open(err_path, 'rb').read())
                if time.monotonic() > end:
                    fail('no demo line within 60 s', out, open(err_path, 'rb').read())
                time.sleep(0.1)
            for q in queries:
                answers.append(ask(port, q))
        finally:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=brvtime.seconds(10))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    return open(out_path, 'rb').read(), open(err_path, 'rb').read(), answers


def main():
    tmp = tempfile.mkdtemp(prefix='brevian-xlate-')
    try:
        os.makedirs(os.path.join(tmp, 'xdg'), mode=0o700)
        os.makedirs(os.path.join(tmp, 'proj', 'translations'))
        shutil.copy(TABLE, os.path.join(tmp, 'proj', 'translations', 'xlate_demo.toml'))
        r = subprocess.run([sys.executable, MKDISC, os.path.join(tmp, 'disc'), '--exe', EXE + '=SLUS_000.01',
                            '--boot', 'SLUS_000.01'], capture_output=True)
        if r.returncode != 0:
            fail('mkdisc', r.stdout, r.stderr)
        # The profile's text lies above the program, which this build has no
        # generated code for: the interpreter runs it, as it runs any code
        # outside the title's compiled text.
        with open(os.path.join(tmp, 'proj', 'game.toml'), 'w') as f:
            f.write('[game]\nname = "XLATE"\nid = "SLUS-00001"\nexe = "SLUS_000.01"\n'
                    'load_address = "0x80180000"\nentry_pc = "0x80180000"\ntext_size = "0x1000"\n'
                    'stack_base = "0x801FFFF0"\n\n[recompiler]\nseeds = "seeds.txt"\n')
        summary = ('[xlate] loaded 2 entries + 0 glyph-labels + %%d vram-patches + 1 msg-inplace from 1 file(s) in %s '
                   '(lang=%%s apply=%%s)' % os.path.join(tmp, 'proj', 'translations')).encode()

        out, err, ans = run(tmp, {}, [{'cmd': 'xlate', 'id': 1}])
        lines = out.split(b'\n')
        for want in TRANSLATED:
            if want not in lines:
                fail('no line %r' % want, out, err)
        if summary % (1, b'en', b'on') not in err.split(b'\n'):
            fail('summary line (lang=en apply=on)', out, err)
        st = ans[0]['xlate']
        if (st['lang'] != 'en' or not st['apply'] or st['hits'] != 1 or st['table_entries'] != 2 or
                st['msg_inplace_patched'] != 1 or st['vram_applied'] != 1):
            fail('stats: %r' % st, out, err)

        out, err, ans = run(tmp, {'PSX_LANG': 'jp', 'PSX_XLATE_CAPTURE': '1'},
                            [{'cmd': 'xlate', 'id': 2, 'sub': 'all'}, {'cmd': 'xlate', 'id': 3}])
        for want in STOCK:
            if want not in out.split(b'\n'):
                fail('PSX_LANG=jp changed the text: no line %r' % want, out, err)
        if summary % (0, b'jp', b'off') not in err.split(b'\n'):
            fail('summary line (lang=jp apply=off)', out, err)
        recs = [c for c in ans[0]['xlate'] if c['hex'] == '836583588367']
        if len(recs) != 1 or not recs[0]['xl'] or recs[0]['term'] != 'nul' or recs[0]['len'] != 6:
            fail('capture list: %r' % ans[0], out, err)
        if ans[1]['xlate']['hits'] != 0 or ans[1]['xlate']['apply'] or ans[1]['xlate']['vram_applied'] != 0:
            fail('stats under jp: %r' % ans[1], out, err)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('PASS: xlate end to end')


main()
