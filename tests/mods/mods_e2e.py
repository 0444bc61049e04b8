#!/usr/bin/env python3
"""Mods end to end: mods_e2e.py BREVIAN PSXTOOL MKDISC MOD_DEMO_EXE MOD_DEMO_ELF TABLE

A private folder T holds a copy of the runtime with its BIOS (so T/mods is
this test's), a disc made by mkdisc with mod_demo, MESSAGE.TXT and NOTE.TXT,
and a project folder with game.toml and mod_demo's translation table.
Packages made here with zipfile are installed, switched and committed with
`psxtool mods`, and the runtime is booted headless after each step:

  * stock: the value, the two files and the translated text (the stock text
    with PSX_LANG=jp);
  * mod-demo (an executable write at the value's LUI/ORI pair, a disc write
    HELLO -> HOWDY and an overlay over NOTE.TXT): the four modded lines;
    after it is disabled and removed, the stock lines and only state.toml;
  * a disc guard that does not match: the rejection line, the stock text;
  * a legacy package with a VCDIFF delta of the whole disc: the derived disc
    built once, reused, rebuilt after one byte of it changed, and refused
    without the decoder.

Exit 0 passed, 1 failed, 77 skipped (no BIOS or no xdelta3)."""

import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvtime  # noqa: E402

BREVIAN, PSXTOOL, MKDISC, EXE, ELF, TABLE = (os.path.abspath(a) for a in sys.argv[1:7])
BIN_DIR = os.path.dirname(BREVIAN)
XDELTA3 = shutil.which('xdelta3') or '/usr/bin/xdelta3'
if not os.path.isfile(os.path.join(BIN_DIR, 'bios', 'openbios.bin')):
    print('SKIP: no shipped BIOS image')
    sys.exit(77)
if not os.path.isfile(XDELTA3):
    print('SKIP: no xdelta3')
    sys.exit(77)

TEXT_TRANSLATED = b'mod_demo: text=\\x82n\\x82j'   # 82 6E 82 6A
TEXT_STOCK = b'mod_demo: text=\\x83e\\x83X\\x83g'  # 83 65 83 58 83 67
STOCK = [b'mod_demo: value=0x12345678', b'mod_demo: message=HELLO', b'mod_demo: note=stock note']
MODDED = [b'mod_demo: value=0x00000007', b'mod_demo: message=HOWDY', b'mod_demo: note=mods work!']


def fail(msg, out=b'', err=b''):
    print('FAIL:', msg)
    print('--- stdout')
    sys.stdout.write(out.decode('utf-8', 'replace'))
    print('--- stderr')
    sys.stdout.write(err.decode('utf-8', 'replace'))
    sys.exit(1)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def elf_symbol(path, name):
    """The address of a symbol of a 32-bit little-endian ELF file."""
    data = open(path, 'rb').read()
    shoff, = struct.unpack_from('<I', data, 0x20)
    shentsize, shnum = struct.unpack_from('<HH', data, 0x2E)
    sections = [struct.unpack_from('<IIIIIIIIII', data, shoff + i * shentsize) for i in range(shnum)]
    for s in sections:
        if s[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[s[6]]
        for off in range(s[4], s[4] + s[5], 16):
            st_name, st_value = struct.unpack_from('<II', data, off)
            start = strtab[4] + st_name
            if data[start:data.index(b'\0', start)] == name:
                return st_value
    fail('no symbol %r in %s' % (name, path))


def elf_entry(path):
    return struct.unpack_from('<I', open(path, 'rb').read(), 0x18)[0]


def exe_bytes(addr, n):
    """Bytes of the PS-X EXE at a guest address (2048-byte header, then text)."""
    data = open(EXE, 'rb').read()
    t_addr, = struct.unpack_from('<I', data, 0x18)
    at = 2048 + addr - t_addr
    return data[at:at + n]


def make_zip(path, files):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)


class Env:
    def __init__(self, tmp):
        self.tmp = tmp
        self.game = os.path.join(tmp, 'proj', 'game.toml')
        self.disc = os.path.join(tmp, 'disc', 'disc.cue')
        self.mods = os.path.join(tmp, 'mods')
        self.brevian = os.path.join(tmp, 'brevian')

    def env(self, extra=None):
        e = dict(os.environ, PSX_HEADLESS='1', SDL_AUDIO_DRIVER='dummy', SDL_VIDEO_DRIVER='offscreen',
                 XDG_RUNTIME_DIR=os.path.join(self.tmp, 'xdg'))
        for k in ('PSX_LANG', 'BREVIAN_XDELTA3'):
            e.pop(k, None)
        e.update(extra or {})
        return e

    def tool(self, *steps, env=None, ok=True):
        r = subprocess.run([PSXTOOL, 'mods', '--mods', self.mods, '--game', self.game, '--disc', self.disc] +
                           list(steps), capture_output=True, env=self.env(env), timeout=brvtime.seconds(120))
        if ok and r.returncode != 0:
            fail('psxtool mods %s: exit %d' % (' '.join(steps), r.returncode), r.stdout, r.stderr)
        return r

    def run(self, extra=None):
        """One headless run until mod_demo is done; stdout and stderr."""
        out_path, err_path = os.path.join(self.tmp, 'out'), os.path.join(self.tmp, 'err')
        with open(out_path, 'wb') as o, open(err_path, 'wb') as e:
            p = subprocess.Popen([self.brevian, '--headless', '--game', self.game, '--disc', self.disc,
                                  '--memcard-dir', os.path.join(self.tmp, 'cards')],
                                 cwd=self.tmp, stdout=o, stderr=e, env=self.env(extra))
            end = brvtime.deadline(60)
            try:
                while True:
                    out = open(out_path, 'rb').read()
                    if b'\nmod_demo: done\n' in b'\n' + out:
                        break
                    if p.poll() is not None:
                        fail('exited (%d) before mod_demo was done' % p.returncode, out,
                             open(err_path, 'rb').read())
                    if time.monotonic() > end:
                        fail('mod_demo not done within 60 s', out, open(err_path, 'rb').read())
                    time.sleep(0.1)
            finally:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=brvtime.seconds(10))
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        out, err = open(out_path, 'rb').read(), open(err_path, 'rb').read()
        if b'mods unavailable' in err:
            fail('the mods folder did not open', out, err)
        return out, err

    def expect_lines(self, what, out, err, lines):
        got = out.split(b'\n')
        for want in lines:
            if want not in got:
                fail('%s: no line %r' % (what, want), out, err)


def committed(r):
    """The fingerprint of psxtool's "committed FP" line."""
    for line in r.stdout.decode().split('\n'):
        if line.startswith('committed '):
            fp = line[len('committed '):]
            if len(fp) == 64:
                return fp
    fail('no committed line', r.stdout, r.stderr)


def main():
    tmp = tempfile.mkdtemp(prefix='brevian-mods-')
    try:
        e = Env(tmp)
        os.makedirs(os.path.join(tmp, 'xdg'), mode=0o700)
        os.makedirs(os.path.join(tmp, 'proj', 'translations'))
        os.makedirs(os.path.join(tmp, 'disc'))
        os.makedirs(os.path.join(tmp, 'src'))
        shutil.copy2(BREVIAN, e.brevian)
        shutil.copytree(os.path.join(BIN_DIR, 'bios'), os.path.join(tmp, 'bios'))
        shutil.copy(TABLE, os.path.join(tmp, 'proj', 'translations', 'mod_demo.toml'))

        def make_disc(out, message):
            msg = os.path.join(tmp, 'src', 'message-%s.txt' % message.decode())
            note = os.path.join(tmp, 'src', 'note.txt')
            open(msg, 'wb').write(message)
            open(note, 'wb').write(b'stock note')
            r = subprocess.run([sys.executable, MKDISC, out, '--exe', EXE + '=SLUS_000.01', '--boot', 'SLUS_000.01',
                                '--file', msg + '=MESSAGE.TXT', '--file', note + '=NOTE.TXT',
                                '--manifest', out + '.json'], capture_output=True)
            if r.returncode != 0:
                fail('mkdisc', r.stdout, r.stderr)
            layout = json.load(open(out + '.json'))
            return {f['path']: f['lba'] for f in layout['data']['files']}

        lbas = make_disc(os.path.join(tmp, 'disc', 'disc'), b'HELLO')
        stock_bin = os.path.join(tmp, 'disc', 'disc.bin')
        disc_sha = sha(open(stock_bin, 'rb').read())
        msg_lba, note_lba = lbas['/MESSAGE.TXT'], lbas['/NOTE.TXT']
        entry = elf_entry(ELF)
        value_at = elf_symbol(ELF, b'mod_demo_value')
        guard = exe_bytes(value_at, 8)
        # The interpreter runs the program: the profile's compiled text lies
        # above it, where this build has no generated code.
        with open(e.game, 'w') as f:
            f.write('[game]\nname = "MODDEMO"\nid = "SLUS-00001"\nexe = "SLUS_000.01"\n'
                    'load_address = "0x80180000"\nentry_pc = "0x%08X"\ntext_size = "0x1000"\n'
                    'stack_base = "0x801FFFF0"\n\n[recompiler]\nseeds = "seeds.txt"\n' % entry)

        # ---- stock ----
        out, err = e.run()
        e.expect_lines('stock run', out, err, STOCK + [TEXT_TRANSLATED])
        out, err = e.run({'PSX_LANG': 'jp'})
        e.expect_lines('stock run, PSX_LANG=jp', out, err, STOCK + [TEXT_STOCK])

        # ---- mod-demo ----
        target = '[[target]]\ngame_id = "SLUS-00001"\ndisc_sha256 = "%s"\n' % disc_sha
        manifest = ('format_version = 5\nid = "mod-demo"\nversion = "1.0.0"\nname = "Mod demo"\n\n' + target +
                    '\n[[feature]]\nid = "main"\nname = "Main"\n\n'
                    '[[option]]\nfeature = "main"\nid = "value"\nlabel = "Value"\ntype = "integer"\n'
                    'min = 0\nmax = 65535\ndefault = 1\n\n'
                    '[[patch]]\nfeature = "main"\ntarget = "main_exe"\naddress = 0x%08X\nexpected = "%s"\n'
                    'replace_from = { option = "value", encoding = "mips_lui_ori_u32" }\n\n'
                    '[[patch]]\nfeature = "main"\ntarget = "disc_user"\noffset = %d\nexpected = "%s"\n'
                    'replace = "%s"\n\n'
                    '[[overlay]]\nfeature = "main"\ntarget = "disc_user"\noffset = %d\nfile = "note.bin"\n'
                    'sha256 = "%s"\nexpected_sha256 = "%s"\n'
                    % (value_at, guard.hex(), msg_lba * 2048, b'HELLO'.hex(), b'HOWDY'.hex(), note_lba * 2048,
                       sha(b'mods work!'), sha(b'stock note')))
        pkg = os.path.join(tmp, 'src', 'pkg.zip')
        make_zip(pkg, {'manifest.toml': manifest, 'note.bin': b'mods work!'})
        r = e.tool('install', pkg, 'enable', 'mod-demo', 'main', 'set', 'mod-demo', 'main', 'value', '7', 'commit')
        fp = committed(r)
        if r.stdout.decode().split('\n')[:4] != ['installed mod-demo 1.0.0', 'ok enable', 'ok set', 'committed ' + fp]:
            fail('psxtool lines', r.stdout, r.stderr)
        out, err = e.run()
        e.expect_lines('modded run', out, err, [b'brevian: applied mod plan ' + fp.encode()] + MODDED +
                       [TEXT_TRANSLATED])

        e.tool('disable', 'mod-demo', 'main', 'commit', 'remove', 'mod-demo', '1.0.0')
        out, err = e.run()
        e.expect_lines('run after removal', out, err, STOCK + [TEXT_TRANSLATED])
        if b'applied mod plan' in out:
            fail('a plan was applied after removal', out, err)
        files = []
        for root, dirs, names in os.walk(e.mods):
            for n in names + dirs:
                rel = os.path.relpath(os.path.join(root, n), e.mods)
                if 'mod-demo' in rel:
                    fail('left under mods: ' + rel)
            files += [os.path.relpath(os.path.join(root, n), e.mods) for n in names]
        if files != ['state.toml']:
            fail('files under mods: %r' % files)
        if b'mod-demo' not in open(os.path.join(e.mods, 'state.toml'), 'rb').read():
            fail('state.toml lost the selection rows')

        # ---- a disc guard that does not match ----
        bad = ('format_version = 5\nid = "bad-guard"\nversion = "1.0.0"\nname = "Bad guard"\n\n' + target +
               '\n[[feature]]\nid = "main"\nname = "Main"\ndefault_enabled = true\n\n'
               '[[patch]]\nfeature = "main"\ntarget = "disc_user"\noffset = %d\nexpected = "%s"\nreplace = "%s"\n'
               % (msg_lba * 2048 + 1, b'XXXX'.hex(), b'OOPS'.hex()))
        bad_zip = os.path.join(tmp, 'src', 'bad.zip')
        make_zip(bad_zip, {'manifest.toml': bad})
        fp = committed(e.tool('install', bad_zip, 'commit'))
        out, err = e.run()
        want = ('brevian: disc mod plan %s rejected at LBA %d+1 (expected-byte guard failed; disc overlay disabled)'
                % (fp, msg_lba)).encode()
        if want not in err.split(b'\n'):
            fail('no line %r' % want, out, err)
        e.expect_lines('guard run', out, err, [b'mod_demo: message=HELLO'])
        e.tool('disable', 'bad-guard', 'main', 'commit', 'remove', 'bad-guard', '1.0.0', 'commit')

        # ---- a derived disc ----
        make_disc(os.path.join(tmp, 'src', 'modded'), b'DELTA')
        modded_bin = os.path.join(tmp, 'src', 'modded.bin')
        delta = os.path.join(tmp, 'src', 'd.vcdiff')
        r = subprocess.run([XDELTA3, '-e', '-s', stock_bin, modded_bin, delta], capture_output=True)
        if r.returncode != 0:
            fail('xdelta3 -e', r.stdout, r.stderr)
        modded = open(modded_bin, 'rb').read()
        legacy = ('format_version = 5\nid = "legacy-demo"\nversion = "1.0.0"\nname = "Legacy demo"\n\n' + target +
                  '\n[[derived_disc]]\npatch = "d.vcdiff"\npatch_sha256 = "%s"\noutput_size = %d\n'
                  'output_sha256 = "%s"\n' % (sha(open(delta, 'rb').read()), len(modded), sha(modded)))
        legacy_zip = os.path.join(tmp, 'src', 'legacy.zip')
        make_zip(legacy_zip, {'manifest.toml': legacy, 'd.vcdiff': open(delta, 'rb').read()})
        r = e.tool('install', legacy_zip, 'enable', 'legacy-demo', 'legacy', 'commit')
        fp = committed(r)
        cached = os.path.join(e.mods, 'cache', fp + '.bin')
        for want in ('brevian: building derived disc for legacy-demo...', 'brevian: cached derived disc ' + cached):
            if want not in r.stdout.decode().split('\n'):
                fail('commit: no line %r' % want, r.stdout, r.stderr)
        if open(cached, 'rb').read() != modded:
            fail('the cached disc is not the modded one')
        out, err = e.run()
        want = 'brevian: stock disc remains %s; mounting private mod cache %s' % (e.disc, cached)
        if want.encode() not in out.split(b'\n'):
            fail('no line %r' % want, out, err)
        e.expect_lines('derived run', out, err, [b'mod_demo: message=DELTA', b'mod_demo: note=stock note'])

        r = e.tool('commit')
        if b'building' in r.stdout:
            fail('the second commit built the disc again', r.stdout, r.stderr)
        st = os.stat(cached)
        with open(cached, 'r+b') as f:
            f.seek(msg_lba * 2352 + 24)
            f.write(b'Z')
        os.utime(cached, ns=(st.st_atime_ns, st.st_mtime_ns))
        r = e.tool('commit')
        if b'brevian: building derived disc for legacy-demo...' not in r.stdout:
            fail('a changed cache was not rebuilt', r.stdout, r.stderr)
        if open(cached, 'rb').read() != modded:
            fail('the rebuilt disc is not the modded one')

        shutil.rmtree(os.path.join(e.mods, 'cache'))
        r = e.tool('commit', env={'BREVIAN_XDELTA3': '/nonexistent'}, ok=False)
        want = b'error: this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent'
        if r.returncode != 1 or want not in r.stdout.split(b'\n'):
            fail('missing decoder', r.stdout, r.stderr)
        if os.path.isdir(os.path.join(e.mods, 'cache')) and os.listdir(os.path.join(e.mods, 'cache')):
            fail('files under cache: %r' % os.listdir(os.path.join(e.mods, 'cache')))

        for root, dirs, names in os.walk(tmp):
            for n in names:
                if '.tmp' in n:
                    fail('temporary file left: ' + os.path.join(root, n))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('PASS: mods end to end')


main()
