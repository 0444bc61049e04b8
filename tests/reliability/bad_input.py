#!/usr/bin/env python3
"""Generated bad input against the real commands, each case with its verdict.

    bad_input.py FAMILY PSXTOOL [ARGS...]

    manifests PSXTOOL          mod manifests: wrong types for each key, huge
                               and negative numbers, cut TOML, control bytes
                               in names, patches past the disc end
    xlate PSXTOOL              translation files: wrong types, addresses past
                               32 bits, oversize records, cut files
    overlay PSXTOOL RECOMP     overlay manifests, cut libraries, capture
                               objects of the wrong schema and guard_bytes
    debug PSXTOOL EXE          debug commands with extreme numbers
    traps PSXTOOL              the places a command writes: a link, a FIFO, a
                               read-only folder, a full disk
    setup RECOMP               deferred rebuild plans naming no parent, a
                               plan named with control bytes
    kills PSXTOOL              kill -9 at random points of writes; the state
                               before stays usable (slow)

Every case is generated from a fixed seed and states its verdict: the exit
status (a refusal exits non-zero; input that is valid but partly ignored
exits 0), a line that names the file and the reason, no raw control byte on
stdout or stderr, no crash signal, an end within its time limit, and nothing
partial left behind (no temporary files, the output before unchanged).
Exit 0 passed, 1 failed, 77 skipped."""
import base64
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402

SEED = 20261218
FAILURES = []
SCRATCH = brvscratch.folder('brevian_relgen_', lambda: bool(FAILURES))
LIMIT = 20  # seconds each command may take on an idle machine
CONTROL = set(range(0x20)) - {0x0A} | {0x7F}


def fail(case, why, r=None):
    text = '%s: %s' % (case, why)
    if r is not None:
        text += '\n  argv: %s\n  rc: %s\n  stdout: %r\n  stderr: %r' % (r['argv'], r['rc'], r['out'][:600],
                                                                     r['err'][:600])
    FAILURES.append(text)
    return text


def run(argv, cwd=None, limit=LIMIT, preexec=None, env=None):
    """Runs argv; rc is None after a timeout (the child killed)."""
    p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         preexec_fn=preexec, env=env)
    try:
        out, err = p.communicate(timeout=brvtime.seconds(limit))
        rc = p.returncode
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        rc = None
    return {'argv': argv, 'rc': rc, 'out': out, 'err': err}


def listing(root):
    """Every path under root with its kind, size and bytes' digest."""
    got = {}
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            st = os.lstat(p)
            if stat.S_ISREG(st.st_mode):
                with open(p, 'rb') as f:
                    got[os.path.relpath(p, root)] = ('f', f.read())
            elif stat.S_ISLNK(st.st_mode):
                got[os.path.relpath(p, root)] = ('l', os.readlink(p))
            else:
                got[os.path.relpath(p, root)] = ('d' if stat.S_ISDIR(st.st_mode) else 'o', b'')
    return got


def verdict(case, r, refuse, names=None, reason=None, where='any', tree=None, before=None):
    """The common verdict. refuse: True (non-zero exit), False (exit 0) or
    None (either). names: a path that a line naming the problem must hold,
    with reason (text, or a list of alternatives) on that same line. tree,
    before: a folder and its listing() before the command, which must be
    unchanged (nothing partial, nothing left)."""
    rc = r['rc']
    if os.environ.get('RELGEN_VERBOSE'):
        print('ran %s: rc %s: %s' % (case, rc, (r['out'] + r['err']).decode('utf-8', 'replace').strip()[:300]))
    if rc is None:
        return fail(case, 'did not end within %.0f s' % brvtime.seconds(LIMIT), r)
    if rc < 0 or rc >= 128:
        return fail(case, 'ended by a signal (rc %d)' % rc, r)
    if refuse is True and rc == 0:
        return fail(case, 'accepted, a refusal expected', r)
    if refuse is False and rc != 0:
        return fail(case, 'refused (rc %d), exit 0 expected' % rc, r)
    for stream in ('out', 'err'):
        bad = sorted({b for b in r[stream] if b in CONTROL})
        if bad:
            return fail(case, 'raw control bytes %s on std%s' % (bad, stream), r)
    if names is not None:
        lines = (r['out'] + b'\n' + r['err']).decode('utf-8', 'replace').splitlines()
        hit = [l for l in lines if names in l]
        reasons = [reason] if isinstance(reason, str) else (reason or [])
        if not hit:
            return fail(case, 'no line names %s' % names, r)
        if reasons and not any(any(x in l for x in reasons) for l in hit):
            return fail(case, 'the line naming %s gives no reason among %s' % (names, reasons), r)
        if not reasons and not any(len(l.split(names, 1)[1].strip(' :')) >= 4 for l in hit):
            return fail(case, 'the line naming %s gives no reason' % names, r)
    if tree is not None:
        after = listing(tree)
        if after != before:
            changed = sorted(set(after) ^ set(before)) + sorted(k for k in after if k in before and after[k] != before[k])
            return fail(case, 'left %s changed or behind' % changed, r)
    return None


# ---------------------------------------------------------------- manifests

BASE_TOP = {'format_version': 4, 'id': 'pk', 'version': '1.0.0', 'name': 'Pack'}
TABLES = {
    'target': {'game_id': '*'},
    'feature': {'id': 'f', 'name': 'F', 'default_enabled': True},
    'option': {'feature': 'f', 'id': 'v', 'label': 'V', 'type': 'integer', 'min': 0, 'max': 255, 'default': 9},
    'patch': {'feature': 'f', 'target': 'main_exe', 'address': 0x80010000, 'expected': '0102',
              'fields': [{'offset': 1, 'option': 'v', 'encoding': 'u8'}]},
    'overlay': {'feature': 'f', 'target': 'disc_raw', 'offset': 4704, 'file': 'a.bin', 'sha256': 'b' * 64},
}


def toml_value(v):
    if isinstance(v, bool):
        return 'true' if v else 'false'
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v)  # a TOML basic string: escapes only
    if isinstance(v, list):
        return '[' + ', '.join(toml_value(x) for x in v) + ']'
    if isinstance(v, dict):
        return '{ ' + ', '.join('%s = %s' % (k, toml_value(x)) for k, x in v.items()) + ' }'
    raise TypeError(v)


def manifest_text(top, tables):
    text = ''.join('%s = %s\n' % (k, toml_value(v)) for k, v in top.items())
    for name, t in tables.items():
        text += '\n[[%s]]\n' % name + ''.join('%s = %s\n' % (k, toml_value(v)) for k, v in t.items())
    return text


def wrong_values(v):
    """Values of every type but v's own."""
    pool = [7, -1, 'text', True, 1.5, [1, 2], {'a': 1}]
    return [x for x in pool if type(x) is not type(v)]


def manifests(psxtool):
    rng = random.Random(SEED)
    work = os.path.join(SCRATCH, 'manifests')
    cases = []  # (name, text bytes, refuse, reason or None)
    good = manifest_text(BASE_TOP, TABLES).encode()
    # Each key of each table with each wrong type (one drawn by the seed
    # for each key, so the family stays small).
    for k, v in BASE_TOP.items():
        for w in rng.sample(wrong_values(v), 2):
            cases.append(('top %s=%r' % (k, w), manifest_text(dict(BASE_TOP, **{k: w}), TABLES).encode(), True, None))
    for t, body in TABLES.items():
        for k, v in body.items():
            w = rng.choice(wrong_values(v))
            tables = dict(TABLES)
            tables[t] = dict(body, **{k: w})
            cases.append(('%s.%s=%r' % (t, k, w), manifest_text(BASE_TOP, tables).encode(), True, None))
    # Optional keys with a default, each with every wrong type: refused
    # naming the key, never read as the default.
    for k in ('default_enabled', 'hidden'):
        for w in wrong_values(True):
            tables = dict(TABLES)
            tables['feature'] = dict(TABLES['feature'], **{k: w})
            cases.append(('optional feature.%s=%r' % (k, w), manifest_text(BASE_TOP, tables).encode(), True, k))
    # Huge and negative numbers where numbers belong.
    extreme = [-1, -2 ** 31, 2 ** 31 - 1, 2 ** 32, 2 ** 63 - 1, -2 ** 63]
    for where, key in (('top', 'format_version'), ('option', 'min'), ('option', 'max'), ('option', 'default'),
                       ('patch', 'address'), ('overlay', 'offset')):
        for n in rng.sample(extreme, 3):
            top, tables = dict(BASE_TOP), dict(TABLES)
            if where == 'top':
                top[key] = n
            else:
                tables[where] = dict(TABLES[where], **{key: n})
            refuse = True
            if (where, key) == ('overlay', 'offset') and n in (2 ** 31 - 1, 2 ** 32):
                refuse = None  # a far offset is for the disc to refuse
            cases.append(('%s.%s=%d' % (where, key, n), manifest_text(top, tables).encode(), refuse, None))
    # The number TOML cannot hold.
    cases.append(('format_version past 64 bits', good.replace(b'format_version = 4', b'format_version = 99999999999999999999'),
                  True, None))
    # Cut TOML at seeded points (a cut at a line's end may leave a valid
    # manifest, which is then accepted).
    for at in sorted(rng.sample(range(1, len(good) - 1), 10)):
        cut = good[:at]
        cases.append(('cut at %d' % at, cut, None, None))
    # Control bytes in names: raw (TOML refuses them) and escaped (the
    # name's own rules refuse them or the text is shown escaped).
    for key in ('id', 'name', 'version'):
        for b in rng.sample([0x01, 0x07, 0x08, 0x0D, 0x1B, 0x7F], 2):
            raw = manifest_text(BASE_TOP, TABLES).replace('%s = "%s"' % (key, BASE_TOP[key]),
                                                          '%s = "a%sb"' % (key, chr(b)))
            cases.append(('raw 0x%02X in %s' % (b, key), raw.encode(), True, None))
            esc = manifest_text(dict(BASE_TOP, **{key: 'a\u0001\u001b[31mb'}), TABLES).encode()
            cases.append(('escaped control bytes in %s' % key, esc, key != 'name' or None, None))
    # Patches past the guest's address space.
    for addr in (0x1FFFFFFFF, 0xFFFFFFFF):
        tables = dict(TABLES)
        tables['patch'] = dict(TABLES['patch'], address=addr)
        cases.append(('patch at 0x%X' % addr, manifest_text(BASE_TOP, tables).encode(), True,
                      ['exceeds', 'address', 'outside', 'range']))
    for i, (name, text, refuse, reason) in enumerate(cases):
        d = os.path.join(work, 'c%03d' % i)
        os.makedirs(d)
        path = os.path.join(d, 'manifest.toml')
        with open(path, 'wb') as f:
            f.write(text)
        before = listing(d)
        r = run([psxtool, 'mods', 'manifest', path])
        if refuse is None and r['rc'] == 0:
            verdict('manifest ' + name, r, False, tree=d, before=before)
        else:
            verdict('manifest ' + name, r, True if refuse is None else refuse,
                    names=path if (refuse or r['rc']) else None, reason=reason, tree=d, before=before)
    # Overlays past the end of the disc: refused at commit, naming the
    # package, the disc left as it was and no state written.
    past = os.path.join(work, 'past')
    disc = os.path.join(past, 'disc.bin')
    os.makedirs(past)
    with open(disc, 'wb') as f:
        f.write(bytes(2352 * 20))
    payload = b'overlay bytes'
    disc_sha = hashlib.sha256(open(disc, 'rb').read()).hexdigest()
    for offset in (2352 * 20 - len(payload) + 1, 2352 * 20, 2 ** 40, 2 ** 63 - 1):
        mods = os.path.join(past, 'mods_%d' % offset)
        pkg = os.path.join(mods, 'installed', 'pk', '1.0.0')
        os.makedirs(os.path.join(pkg, 'assets'))
        with open(os.path.join(pkg, 'assets', 'a.bin'), 'wb') as f:
            f.write(payload)
        tables = {'target': {'game_id': '*', 'disc_sha256': disc_sha},
                  'feature': {'id': 'f', 'name': 'F', 'default_enabled': True},
                  'overlay': {'feature': 'f', 'target': 'disc_raw', 'offset': offset, 'file': 'assets/a.bin',
                              'sha256': hashlib.sha256(payload).hexdigest()}}
        with open(os.path.join(pkg, 'manifest.toml'), 'w') as f:
            f.write(manifest_text(BASE_TOP, tables))
        before = listing(past)
        r = run([psxtool, 'mods', '--mods', mods, '--disc', disc, 'commit'])
        verdict('overlay at disc offset %d' % offset, r, True, names='pk/f', reason='past the end of the disc',
                tree=past, before=before)
    return len(cases) + 4


# ---------------------------------------------------------------- xlate

GOOD_ENTRY = {'src_hex': '836583588367', 'en': 'OK'}
XLATE_RECORDS = {
    'entry': {'src_hex': '8140', 'en': 'A', 'term': 'nul', 'ram_addr': 0x80100000},
    'glyph_label': {'addr': 0x80106000, 'src_hex': '83658367', 'width': 7, 'en': 'a'},
    'vram_patch': {'x': 0, 'y': 0, 'w': 1, 'h': 1, 'src_hex': '0100', 'en_hex': '0200'},
    'msg_sep': {'addr': 0x80100010},
}
XLATE_COUNTS = {'entry': 'table_entries', 'glyph_label': 'glyph_labels', 'vram_patch': 'vram_patches',
                'msg_sep': None}


def xlate(psxtool):
    rng = random.Random(SEED + 1)
    work = os.path.join(SCRATCH, 'xlate')
    cases = []  # (name, bad.toml bytes, array refused or None for the whole file, or '' when either)
    for array, body in XLATE_RECORDS.items():
        for k, v in body.items():
            for w in rng.sample(wrong_values(v), 2):
                cases.append(('%s.%s=%r' % (array, k, w), {array: dict(body, **{k: w})}, array))
        for k, v in body.items():
            if isinstance(v, int):
                for n in rng.sample([-1, -2 ** 31, 2 ** 32, 2 ** 32 + 0x80100000, 2 ** 63 - 1, -2 ** 63], 2):
                    cases.append(('%s.%s=%d' % (array, k, n), {array: dict(body, **{k: n})}, array))
    # Oversize records: a line past the reader's line limit; a source of
    # 64 KiB in bytes, which is allowed (exit 0, one more entry).
    big = dict(XLATE_RECORDS['entry'], en='x' * (300 << 10))
    cases.append(('a 300 KiB line', {'entry': big}, None))
    cases.append(('a 64 KiB source', {'entry': dict(XLATE_RECORDS['entry'], src_hex='81' * (64 << 10))}, 'ok'))
    texts = []
    for name, records, refused in cases:
        text = ''.join('[[%s]]\n' % a + ''.join('%s = %s\n' % (k, toml_value(v)) for k, v in r.items()) + '\n'
                       for a, r in records.items())
        # The good entry beside the bad record: it is still loaded.
        texts.append((name, ('[[entry]]\nsrc_hex = "8342"\nen = "B"\n\n' + text).encode(), refused))
    whole = ''.join('[[%s]]\n' % a + ''.join('%s = %s\n' % (k, toml_value(v)) for k, v in r.items()) + '\n'
                    for a, r in XLATE_RECORDS.items()).encode()
    for at in sorted(rng.sample(range(1, len(whole) - 1), 8)):
        texts.append(('cut at %d' % at, whole[:at], ''))
    texts.append(('a file past 16 MiB', b'# ' + b'x' * (16 << 20) + b'\n', None))
    texts.append(('not UTF-8', b'[[entry]]\nsrc_hex = "8140"\nen = "\xff\xfe"\n', None))
    texts.append(('an entry that is no table', b'entry = [1, 2]\n', None))
    for i, (name, text, refused) in enumerate(texts):
        root = os.path.join(work, 'c%03d' % i)
        tr = os.path.join(root, 'translations')
        os.makedirs(tr)
        with open(os.path.join(tr, 'demo.toml'), 'w') as f:
            f.write('[[entry]]\nsrc_hex = "836583588367"\nen = "OK"\n')
        bad = os.path.join(tr, 'bad.toml')
        with open(bad, 'wb') as f:
            f.write(text)
        before = listing(root)
        r = run([psxtool, 'xlate', '--root', root])
        case = 'xlate ' + name
        if refused == '':
            verdict(case, r, False, tree=root, before=before)
            continue
        if refused == 'ok':
            if verdict(case, r, False, tree=root, before=before) is None and b'bad.toml' in r['err'] and \
                    b'skipped' in r['err']:
                fail(case, 'a valid record was skipped', r)
            continue
        # A skipped record is named with its array; a skipped file alone.
        if verdict(case, r, False, names=bad, reason=(refused + ' ') if refused else 'skipped', tree=root,
                   before=before) is not None:
            continue
        try:
            state = json.loads(r['out'])
        except ValueError:
            fail(case, 'the state is not JSON', r)
            continue
        want = 1 if refused is None else 2  # demo.toml's entry, and bad.toml's good one
        if state.get('table_entries') != want:
            fail(case, 'table_entries %s, %d expected' % (state.get('table_entries'), want), r)
    return len(texts)


# ---------------------------------------------------------------- overlay

def capture(**over):
    data = bytes.fromhex('07008224' '0800e003' '00000000') + bytes(4096 + 4 - 12)
    o = {'schema': 'brevian overlay capture v2', 'load_addr': '0x80100000', 'size': len(data), 'guard_bytes': 4,
         'bytes_b64': base64.b64encode(data).decode(), 'executed_pcs': ['0x80100000', '0x80100004'],
         'dispatch_entry_pcs': ['0x80100000'], 'function_entry_pcs': [], 'seeds': ['0x80100000']}
    o.update(over)
    return o


GAME_TOML = ('[game]\nname = "relgen"\nid = "TEST"\nexe = "X.EXE"\nload_address = "0x80010000"\n'
             'entry_pc = "0x80010000"\ntext_size = "0x2000"\nstack_base = "0x801FFFF0"\n\n'
             '[recompiler]\nseeds = "none.seeds"\n\n[runtime]\noverlay_cache = true\n')


def overlay(psxtool, recomp):
    rng = random.Random(SEED + 2)
    work = os.path.join(SCRATCH, 'overlay')
    os.makedirs(work)
    n = 0
    # Manifests (the .ranges beside each library): each line kind broken.
    good = 'F 80100000 12345678\nR 80100000 c\n'
    bad_manifests = [
        ('F with 9 digits', 'F 180100000 12345678\nR 80100000 c\n', 'an F line'),
        ('F with one field', 'F 80100000\n', 'an F line'),
        ('F not hex', 'F 8010zz00 12345678\n', 'an F line'),
        ('R with 9 digits', 'F 80100000 1\nR 80100000 100000000\n', 'an R line'),
        ('R empty', 'F 80100000 1\nR 80100000 0\n', 'an empty range'),
        ('17 ranges', 'F 80100000 1\n' + ''.join('R %08X 4\n' % (0x80100000 + 8 * i) for i in range(17)),
         'more than 16 ranges'),
        ('two P lines', 'P 1\nP 2\n' + good, 'a second P line'),
        ('P with 17 digits', 'P 10000000000000000\n' + good, 'a P line'),
        ('no function', '# nothing\n', 'no function'),
        ('entry outside RAM', 'F 80200000 1\nR 80200000 4\n', 'word-aligned RAM'),
        ('range past 32 bits', 'F 80100000 1\nR FFFFFFFC 8\n', 'word-aligned RAM'),
        ('misaligned entry', 'F 80100002 1\nR 80100000 c\n', 'word-aligned RAM'),
        ('control bytes', 'F 80100000 1\x1b[31m\nR 80100000 c\n', None),
        ('empty', '', 'no function'),
    ]
    for at in rng.sample(range(1, len(good)), 4):
        bad_manifests.append(('cut at %d' % at, good[:at], ''))
    for i, (name, text, reason) in enumerate(bad_manifests):
        path = os.path.join(work, 'm%02d.ranges' % i)
        with open(path, 'w') as f:
            f.write(text)
        r = run([psxtool, 'overlay', 'manifest', path])
        if reason == '':
            verdict('overlay manifest ' + name, r, None)
        else:
            verdict('overlay manifest ' + name, r, True, names=path, reason=reason)
        n += 1
    # Libraries: cut at seeded points, empty, a link, a FIFO and a folder in
    # place of the file; each is refused naming it, nothing loaded.
    cc = shutil.which('cc') or shutil.which('gcc')
    lib_src = os.path.join(work, 'lib.c')
    with open(lib_src, 'w') as f:
        f.write('int relgen_overlay(void) { return 1; }\n')
    whole = os.path.join(work, 'whole.so')
    if cc and subprocess.call([cc, '-shared', '-fPIC', '-o', whole, lib_src]) == 0:
        data = open(whole, 'rb').read()
        libs = [('empty', b'')] + [('cut at %d' % at, data[:at]) for at in sorted(rng.sample(range(1, len(data)), 6))]
        libdir = os.path.join(work, 'libs')
        os.makedirs(libdir, mode=0o700)
        for i, (name, body) in enumerate(libs):
            lib = os.path.join(libdir, 'l%02d.so' % i)
            with open(lib, 'wb') as f:
                f.write(body)
            with open(lib[:-3] + '.ranges', 'w') as f:
                f.write('# brevian overlay digest %s\n' % ('0' * 64) + good)
            r = run([psxtool, 'overlay', 'load', lib])
            verdict('overlay load %s library' % name, r, True, names=lib)
            n += 1
        for name, make in (('a link', lambda p: os.symlink(whole, p)), ('a FIFO', os.mkfifo),
                           ('a folder', os.mkdir)):
            lib = os.path.join(libdir, name.split()[1].lower() + '.so')
            make(lib)
            with open(lib[:-3] + '.ranges', 'w') as f:
                f.write('# brevian overlay digest %s\n' % ('0' * 64) + good)
            r = run([psxtool, 'overlay', 'load', lib])
            verdict('overlay load %s as the library' % name, r, True, names=lib)
            n += 1
    # Capture objects: each key of the wrong type, the wrong schema, guard
    # bytes out of range; each fails alone naming the store and the object.
    caps = os.path.join(work, 'caps.json')
    toml = os.path.join(work, 'game.toml')
    with open(toml, 'w') as f:
        f.write(GAME_TOML)
    objs = []
    base = capture()
    for k, v in base.items():
        for w in rng.sample(wrong_values(v), 2):
            objs.append(('%s=%r' % (k, w), capture(**{k: w})))
    for g in (-1, -4, 4097 * 4, 2 ** 31, 2 ** 32 + 4, 2 ** 63, 1 << 30):
        objs.append(('guard_bytes=%d' % g, capture(guard_bytes=g)))
    for sch in ('brevian overlay capture v1', 'brevian overlay capture v3', '', 'brevian overlay capture v2\x00'):
        objs.append(('schema %r' % sch, capture(schema=sch)))
    objs.append(('size 2^32', capture(size=2 ** 32)))
    objs.append(('load_addr past 32 bits', capture(load_addr='0x180100000')))
    for i, (name, obj) in enumerate(objs):
        with open(caps, 'w') as f:
            json.dump([obj], f)
        out = os.path.join(work, 'cache%02d' % i)
        r = run([recomp, 'overlays', '--captures', caps, '--game-toml', toml, '--runtime-include',
                 os.path.join(os.path.dirname(recomp), 'include'), '--out-dir', out, '--cps', '--compiler', 'gcc'])
        if verdict('capture ' + name, r, True, names=caps, reason='capture object 0: ') is None and \
                os.path.isdir(out) and any(f.endswith('.so') for _, _, fs in os.walk(out) for f in fs):
            fail('capture ' + name, 'a library was published from a refused object', r)
        n += 1
    # Cut stores.
    whole_caps = json.dumps([capture()])
    for at in sorted(rng.sample(range(1, len(whole_caps) - 1), 4)):
        with open(caps, 'w') as f:
            f.write(whole_caps[:at])
        r = run([recomp, 'overlays', '--captures', caps, '--game-toml', toml, '--runtime-include',
                 os.path.join(os.path.dirname(recomp), 'include'), '--out-dir', os.path.join(work, 'cache'),
                 '--cps', '--compiler', 'gcc'])
        verdict('capture store cut at %d' % at, r, True, names=caps)
        n += 1
    return n


# ---------------------------------------------------------------- traps

PKG_MANIFEST = ('format_version = 4\nid = "pk"\nversion = "1.0.0"\nname = "P"\n\n[[target]]\ngame_id = "*"\n\n'
                '[[feature]]\nid = "f"\nname = "F"\n')


def mods_tree(root):
    """A mods folder with one package, committed once (its state.toml)."""
    pkg = os.path.join(root, 'mods', 'installed', 'pk', '1.0.0')
    os.makedirs(pkg)
    with open(os.path.join(pkg, 'manifest.toml'), 'w') as f:
        f.write(PKG_MANIFEST)
    return os.path.join(root, 'mods')


def namespaces_work():
    """Whether a private mount namespace can mount here (root in a
    container that allows it); else the traps fall back."""
    if shutil.which('unshare') is None or os.environ.get('RELGEN_NO_NAMESPACE'):
        return False
    probe = os.path.join(SCRATCH, 'probe')
    os.makedirs(probe, exist_ok=True)
    return subprocess.call(['unshare', '-m', 'sh', '-c', 'mount -t tmpfs -o size=64k tmpfs "$1"', 'sh', probe],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0


def no_temporaries(case, folder, r):
    left = [n for _, _, fs in os.walk(folder) for n in fs if n.endswith('.tmp') or '.tmp.' in n]
    if left:
        return fail(case, 'temporary files left: %s' % left, r)
    return None


def ignore_xfsz_and_limit(nbytes):
    def pre():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (nbytes, nbytes))
    return pre


def traps(psxtool):
    work = os.path.join(SCRATCH, 'traps')
    os.makedirs(work)
    ns = namespaces_work()
    n = 0

    def fresh(name):
        root = os.path.join(work, name)
        os.makedirs(root)
        mods = mods_tree(root)
        r = run([psxtool, 'mods', '--mods', mods, 'commit'])
        if r['rc'] != 0:
            fail('traps setup', 'the first commit failed', r)
        return root, mods

    commit = ['enable', 'pk', 'f', 'commit']
    # A link to a regular file: the link is kept, its target replaced whole.
    root, mods = fresh('link')
    state = os.path.join(mods, 'state.toml')
    target = os.path.join(root, 'elsewhere.toml')
    os.rename(state, target)
    os.symlink(target, state)
    r = run([psxtool, 'mods', '--mods', mods] + commit)
    if verdict('commit through a link', r, False) is None and no_temporaries('commit through a link', root, r) is None:
        if not os.path.islink(state) or b'enabled = true' not in open(target, 'rb').read():
            fail('commit through a link', 'the link was not kept or its target not replaced', r)
    n += 1
    # A dangling link, a FIFO, a folder in place of state.toml: refused
    # naming it, left as they were, no hang.
    for name, make in (('a dangling link', lambda p: os.symlink(os.path.join(work, 'nowhere'), p)),
                       ('a FIFO', os.mkfifo), ('a folder', os.mkdir)):
        root, mods = fresh(name.replace(' ', '_'))
        state = os.path.join(mods, 'state.toml')
        os.remove(state)
        make(state)
        before = listing(root)
        r = run([psxtool, 'mods', '--mods', mods] + commit)
        verdict('commit onto %s' % name, r, True, names=state, tree=root, before=before)
        n += 1
    # A read-only folder: refused naming the file, the state before kept.
    root, mods = fresh('readonly')
    before = listing(root)
    if os.geteuid() != 0:
        os.chmod(mods, 0o555)
        r = run([psxtool, 'mods', '--mods', mods] + commit)
        os.chmod(mods, 0o755)
        how = 'mode 0555'
    elif ns:
        r = run(['unshare', '-m', 'sh', '-c', 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift && '
                 'exec "$@"', 'sh', mods, psxtool, 'mods', '--mods', mods] + commit)
        how = 'a read-only bind mount'
    else:
        r, how = None, None
    if r is not None:
        verdict('commit into a read-only folder (%s)' % how, r, True, names=os.path.join(mods, 'state.toml'),
                tree=root, before=before)
        n += 1
    # A full disk: a small tmpfs filled up when a mount namespace works,
    # else a file-size limit on the child (EFBIG). Both the commit and an
    # install are refused, the state before kept, nothing staged left.
    archives = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'mods', 'make_mod_archives.py')
    subprocess.check_call([sys.executable, archives, work, 'good'])
    for what, steps in (('commit', commit), ('install', ['install', os.path.join(work, 'good.zip')])):
        root, mods = fresh('full_' + what)
        before = listing(root)
        if ns:
            out = os.path.join(root, 'after')
            os.makedirs(out)
            tm = os.path.join(root, 'tm')
            os.makedirs(tm)
            script = ('mount -t tmpfs -o size=256k tmpfs "$1" && cp -a "$2"/. "$1"/ && '
                      '{ dd if=/dev/zero of="$1/.fill" bs=1k 2>/dev/null; true; } && '
                      'src="$2" && tm="$1" && out="$3" && shift 3 && '
                      '"$@"; rc=$?; rm -f "$tm/.fill"; cp -a "$tm"/. "$out"/; exit $rc')
            r = run(['unshare', '-m', 'sh', '-c', script, 'sh', tm, mods, out, psxtool, 'mods', '--mods', tm] + steps)
            case = '%s on a full tmpfs' % what
            names = os.path.join(tm, 'state.toml') if what == 'commit' else 'cannot extract archive entry'
            if verdict(case, r, True, names=names, reason='No space left on device') is None:
                got = listing(out)
                want = {k[len('mods/'):]: v for k, v in before.items() if k.startswith('mods/')}
                got = {k: v for k, v in got.items() if not k.startswith('.staging')}
                if got != want:
                    fail(case, 'the folder changed: %s' % sorted(set(got) ^ set(want)), r)
                no_temporaries(case, out, r)
                staged = os.path.join(out, '.staging')
                if os.path.isdir(staged) and os.listdir(staged):
                    fail(case, 'staging left: %s' % os.listdir(staged), r)
            print('%s: a full disk made by a 256 KiB tmpfs' % what)
        else:
            r = run([psxtool, 'mods', '--mods', mods] + steps, preexec=ignore_xfsz_and_limit(8))
            case = '%s past a file-size limit' % what
            names = os.path.join(mods, 'state.toml') if what == 'commit' else 'cannot extract archive entry'
            if verdict(case, r, True, names=names, reason='File too large') is None:
                got = {k: v for k, v in listing(root).items() if not k.startswith('mods/.staging')}
                want = {k: v for k, v in before.items() if not k.startswith('mods/.staging')}
                if got != want:
                    fail(case, 'the folder changed: %s' % sorted(set(got) ^ set(want)), r)
                no_temporaries(case, root, r)
            print('%s: a full disk stood in for by RLIMIT_FSIZE (EFBIG)' % what)
        n += 1
    # A commit that builds a derived disc into a full mods folder: refused
    # before or while writing, no part of the disc left in the cache, the
    # state before kept.
    xdelta3 = os.environ.get('BREVIAN_XDELTA3') or shutil.which('xdelta3')
    if xdelta3:
        rng = random.Random(SEED + 5)
        root = os.path.join(work, 'full_derived')
        pkg = os.path.join(root, 'mods', 'installed', 'legacy', '1.0.0')
        os.makedirs(pkg)
        mods = os.path.join(root, 'mods')
        stock = rng.randbytes(2352 * 400)
        modded = bytearray(stock)
        modded[5000:5010] = b'DELTADELTA'
        disc = os.path.join(root, 'stock.bin')
        with open(disc, 'wb') as f:
            f.write(stock)
        with open(os.path.join(root, 'modded.bin'), 'wb') as f:
            f.write(modded)
        subprocess.check_call([xdelta3, '-e', '-s', disc, os.path.join(root, 'modded.bin'), os.path.join(pkg, 'd.vcdiff')])
        d = open(os.path.join(pkg, 'd.vcdiff'), 'rb').read()
        sha = lambda b: hashlib.sha256(b).hexdigest()
        with open(os.path.join(pkg, 'manifest.toml'), 'w') as f:
            f.write('format_version = 5\nid = "legacy"\nversion = "1.0.0"\nname = "L"\n\n[[target]]\ngame_id = "*"\n'
                    'disc_sha256 = "%s"\n\n[[derived_disc]]\npatch = "d.vcdiff"\npatch_sha256 = "%s"\n'
                    'output_size = %d\noutput_sha256 = "%s"\n' % (sha(stock), sha(d), len(modded), sha(bytes(modded))))
        r = run([psxtool, 'mods', '--mods', mods, '--disc', disc, 'commit'])
        if r['rc'] != 0:
            fail('traps setup', 'the derived package does not commit', r)
        before = listing(mods)
        steps = ['--disc', disc, 'enable', 'legacy', 'legacy', 'commit']
        runs = []
        if ns:
            # Full, and with room for the disc's own pages only (the build
            # passes its free-space check; its record and the state do not
            # fit): a disc left in the cache is then whole.
            page = 4096
            for label, fill, cache_ok in (('a full tmpfs', 'dd if=/dev/zero of="$1/.fill" bs=1k 2>/dev/null; true',
                                           False),
                                          ('a tmpfs with room for the disc alone',
                                           'free=$(stat -f -c "%%a*%%S" "$1") && '
                                           'fallocate -l $(($free - %d)) "$1/.fill"'
                                           % ((len(modded) + page - 1) // page * page), True)):
                out = os.path.join(root, 'after_%d' % len(runs))
                tm = os.path.join(root, 'tm_%d' % len(runs))
                os.makedirs(out)
                os.makedirs(tm)
                script = ('mount -t tmpfs -o size=4m tmpfs "$1" && cp -a "$2"/. "$1"/ && tm="$1" && out="$3" && '
                          '{ %s; } && shift 3 && '
                          '"$@"; rc=$?; rm -f "$tm/.fill"; cp -a "$tm"/. "$out"/; exit $rc' % fill)
                r = run(['unshare', '-m', 'sh', '-c', script, 'sh', tm, mods, out, psxtool, 'mods', '--mods', tm] +
                        steps)
                runs.append(('derived disc on ' + label, r, out, tm, ['not enough free space', 'No space left'],
                             cache_ok))
        else:
            r = run([psxtool, 'mods', '--mods', mods] + steps, preexec=ignore_xfsz_and_limit(64 << 10))
            runs.append(('derived disc past a file-size limit', r, mods, None, ['xdelta3', 'File too large'], False))
        for case, r, after, tm, reason, cache_ok in runs:
            names = 'd.vcdiff' if tm is None else tm
            if verdict(case, r, True, names=names, reason=reason) is None:
                got = {k: v for k, v in listing(after).items() if not k.startswith('cache')}
                want = {k: v for k, v in before.items() if not k.startswith('cache')}
                cache = os.path.join(after, 'cache')
                left = sorted(os.listdir(cache)) if os.path.isdir(cache) else []
                if got != want:
                    fail(case, 'the folder changed: %s' % sorted(set(got) ^ set(want)), r)
                elif left and not cache_ok:
                    fail(case, 'files left in the cache: %s' % left, r)
                elif any(not f.endswith('.bin') or sha(open(os.path.join(cache, f), 'rb').read()) != sha(bytes(modded))
                         for f in left if not f.endswith('.sha256')):
                    fail(case, 'a partial file left in the cache: %s' % left, r)
            n += 1
    return n


# ---------------------------------------------------------------- debug

DIAG = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'sdk', 'runtime', 'src', 'diag')
# Commands that end the run, write guest memory or crash on purpose.
DEBUG_EXCLUDED = {'quit', 'write_ram', 'synth_recurse'}
EXTREME = [2 ** 31 - 1, -2 ** 31, 2 ** 31, -2 ** 31 - 1, 2 ** 32, 2 ** 63, -2 ** 63, 10 ** 30, -1, 1e308]
DEBUG_SANE = {'addr': '0x80010000', 'address': '0x80010000', 'len': 16, 'count': 4, 'n': 4, 'path': 'relgen.bin',
              'num': 16, 'den': 9, 'x': 0, 'y': 0, 'w': 8, 'h': 1, 'value': 0, 'on': 1, 'enable': 1, 'frame': 1,
              'frame_lo': 0, 'frame_hi': 10, 'start': 0, 'slot': 0, 'offset': 0, 'window': 4, 'newest': 4,
              'tail': 4, 'kind': 0, 'mode': 0, 'src': 0, 'lba_lo': 0, 'lba_hi': 10, 'tag_rects': 0}
EXTREME_TEXT = ['0xFFFFFFFF', '0x100000000', '-1', '99999999999999999999', '0x', '80000000' * 8]


def debug_keys():
    """Each command of the table with the keys its handler reads: numbers
    (json_get_int) and texts (json_get_str)."""
    import re
    table = open(os.path.join(DIAG, 'debug_commands.cpp'), encoding='utf-8').read()
    names = [(c, h) for c, h in re.findall(r'\{"([a-z0-9_]+)", (handle_[a-z0-9_]+)\}', table) if c not in DEBUG_EXCLUDED]
    bodies = {}
    for f in sorted(os.listdir(DIAG)):
        if f.endswith('.cpp'):
            text = open(os.path.join(DIAG, f), encoding='utf-8').read()
            parts = re.split(r'\n(?:static )?void (handle_[a-z0-9_]+)\(int id, const char\*(?: json)?\) \{', text)
            for i in range(1, len(parts) - 1, 2):
                bodies[parts[i]] = parts[i + 1].split('\n}\n')[0]
    out = []
    for c, h in names:
        body = bodies.get(h, '')
        ints = sorted(set(re.findall(r'json_get_int\(json, "([a-z0-9_]+)"', body)))
        strs = sorted(set(re.findall(r'json_get_str(?:_full)?\(json, "([a-z0-9_]+)"', body)))
        out.append((c, ints, strs))
    return out


def debug_exchange(port, req):
    """One request on its own connection: (reply bytes, None) or (None, why)."""
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=brvtime.seconds(LIMIT)) as s:
            s.sendall(req)
            chunks = []
            while True:
                c = s.recv(1 << 20)
                if not c:
                    break
                chunks.append(c)
        return b''.join(chunks), None
    except socket.timeout:
        return None, 'no reply within %.0f s' % brvtime.seconds(LIMIT)
    except OSError as e:
        return None, str(e)


def debug(psxtool, exe):
    import threading
    rng = random.Random(SEED + 3)
    work = []
    for cmd, ints, strs in debug_keys():
        # The other keys the handler reads hold sane values, so that the
        # extreme one reaches past the checks of the rest.
        base = {k: DEBUG_SANE[k] for k in ints + strs if k in DEBUG_SANE}
        for k in ints:
            for v in [2 ** 31 - 1, -2 ** 31] + rng.sample(EXTREME[2:], 2):
                work.append((cmd, dict(base, **{k: v})))
        for k in strs:
            for v in rng.sample(EXTREME_TEXT, 2):
                work.append((cmd, dict(base, **{k: v})))
        if not ints and not strs:
            # The keys are read by helpers: the common ones all extreme.
            for v in (2 ** 31 - 1, -2 ** 31):
                work.append((cmd, {k: v for k in ('count', 'n', 'frame', 'len', 'slot', 'offset', 'start')}))
    # Aspects whose terms pass 32 bits once multiplied or reduced.
    work += [('ws_aspect', {'num': 1431655765, 'den': 536870912}), ('ws_dome', {'num': 16, 'den': 1073741824}),
             ('ws_aspect', {'num': 2147483647, 'den': 1}), ('ws_dome', {'num': 2147483647, 'den': 1})]
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        port = s.getsockname()[1]
    env = dict(os.environ, PSX_DIAG_DIR=os.path.join(SCRATCH, 'diag'))
    p = subprocess.Popen([psxtool, 'interp', '--exe', exe, '--debug-port', str(port)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    lock = threading.Lock()
    todo = list(work)
    try:
        first = p.stdout.readline()
        if b'LISTENING' not in first:
            fail('debug server', 'did not start: %r' % first)
            return len(work)

        def client():
            while True:
                with lock:
                    if not todo:
                        return
                    cmd, args = todo.pop()
                body = json.dumps(dict({'cmd': cmd, 'id': 7}, **args), separators=(',', ':'))
                reply, why = debug_exchange(port, body.encode() + b'\n')
                case = 'debug %s' % body
                if os.environ.get('RELGEN_VERBOSE'):
                    with lock:
                        print('ran ' + case, flush=True)
                if why:
                    fail(case, why)
                    continue
                bad = sorted({b for b in reply if b in CONTROL})
                if bad:
                    fail(case, 'raw control bytes %s in the reply %r' % (bad, reply[:200]))
                    continue
                try:
                    got = json.loads(reply.decode('utf-8'))
                except (UnicodeDecodeError, ValueError) as e:
                    fail(case, 'the reply is not JSON (%s): %r' % (e, reply[:200]))
                    continue
                if not isinstance(got, dict) or ('ok' not in got):
                    fail(case, 'no ok in the reply %r' % reply[:200])
                elif got['ok'] is False and not any(isinstance(got.get(k), str) and len(got[k]) >= 4 for k in ('err', 'error')):
                    fail(case, 'a refusal without its reason: %r' % reply[:200])

        threads = [threading.Thread(target=client) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        reply, why = debug_exchange(port, b'{"cmd":"ping","id":1}\n')
        if why or json.loads(reply.decode()).get('ok') is not True:
            fail('debug ping after the run', why or repr(reply))
        if p.poll() is not None:
            fail('debug server', 'psxtool ended during the run (rc %s)' % p.returncode)
    finally:
        p.kill()
        p.wait()
    return len(work)


# ---------------------------------------------------------------- setup

def setup(recomp):
    """The deferred rebuild's plan (written by the Generate & rebuild host
    for the helper that waits for it to end): a parent pid that names no
    setup host is refused at once, naming the plan and the line, instead of
    being waited for; a plan's name with control bytes reaches the terminal
    escaped."""
    work = os.path.join(SCRATCH, 'setup')
    os.makedirs(work)
    root = os.path.join(work, 'T')
    os.makedirs(root)

    def plan(name, pid):
        path = os.path.join(work, name)
        body = {'PARENT_PID': pid, 'CLI': os.path.join(root, 'cli.py'), 'ROOT': root,
                'CONFIG': os.path.join(root, 'game.toml'), 'BUILD_DIR': os.path.join(root, 'build-release'),
                'TARGET': 'psx-runtime', 'EXE_BASE': 'Game', 'EXE': os.path.join(root, 'Game'), 'DISPLAY': 'Game'}
        with open(path, 'w') as f:
            f.write(''.join('%s=%s\n' % kv for kv in body.items()))
        os.chmod(path, 0o600)
        return path

    n = 0
    # init's pid is waited for forever; 0 and negative numbers name process
    # groups; the rest are no pid at all.
    for pid in ('1', '0', '-7', 'abc', '12x', '', '99999999999', str(2 ** 64)):
        path = plan('p%d.plan' % n, pid)
        r = run([recomp, 'deferred-rebuild', path])
        verdict('deferred rebuild with PARENT_PID=%s' % pid, r, True, names=path, reason='PARENT_PID')
        n += 1
    path = plan('a\x1b[2Jb\x07c.plan', '1')
    r = run([recomp, 'deferred-rebuild', path])
    verdict('deferred rebuild of a plan named with ESC and BEL', r, True, names='b\\x07c.plan', reason='refused')
    return n + 1


# ---------------------------------------------------------------- kills

def kills(psxtool):
    """kill -9 at seeded points of a commit that builds a derived disc and
    of an install; after each, the folder is usable: list and scan read it
    without error, the state is the one before or the one after, and the
    next commit builds the right disc."""
    import zipfile
    xdelta3 = os.environ.get('BREVIAN_XDELTA3') or shutil.which('xdelta3')
    if not xdelta3:
        print('SKIP: no xdelta3')
        return None
    rng = random.Random(SEED + 4)
    work = os.path.join(SCRATCH, 'kills')
    os.makedirs(work)
    sha = lambda b: hashlib.sha256(b).hexdigest()
    stock = rng.randbytes(2352 * 8000)  # about 18 MiB: a build long enough to be cut
    modded = bytearray(stock)
    for _ in range(64):
        at = rng.randrange(len(stock) - 16)
        modded[at:at + 16] = rng.randbytes(16)
    modded = bytes(modded)
    disc = os.path.join(work, 'stock.bin')
    with open(disc, 'wb') as f:
        f.write(stock)
    with open(os.path.join(work, 'modded.bin'), 'wb') as f:
        f.write(modded)
    delta = os.path.join(work, 'd.vcdiff')
    subprocess.check_call([xdelta3, '-e', '-s', disc, os.path.join(work, 'modded.bin'), delta])
    d = open(delta, 'rb').read()

    def archive(version):
        man = ('format_version = 5\nid = "legacy"\nversion = "%s"\nname = "L"\n\n[[target]]\ngame_id = "*"\n'
               'disc_sha256 = "%s"\n\n[[derived_disc]]\npatch = "d.vcdiff"\npatch_sha256 = "%s"\noutput_size = %d\n'
               'output_sha256 = "%s"\n' % (version, sha(stock), sha(d), len(modded), sha(modded)))
        path = os.path.join(work, 'legacy-%s.zip' % version)
        with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
            z.writestr('manifest.toml', man)
            z.writestr('d.vcdiff', d)
            z.writestr('padding.bin', rng.randbytes(4 << 20))  # an install long enough to be cut
        return path

    mods = os.path.join(work, 'mods')
    tool = [psxtool, 'mods', '--mods', mods, '--disc', disc]
    r = run(tool + ['install', archive('1.0.0'), 'commit'], limit=120)
    if r['rc'] != 0:
        fail('kills setup', 'install', r)
        return 1

    def timed(args):
        t = time.monotonic()
        r = run(tool + args, limit=120)
        return time.monotonic() - t, r

    def state():
        p = os.path.join(mods, 'state.toml')
        return open(p, 'rb').read() if os.path.isfile(p) else None

    def usable(case):
        for args in (['list'], ):
            r = run(tool + args, limit=120)
            if verdict(case + ': then list', r, False):
                return False
        r = run([psxtool, 'mods', 'scan', '--mods', mods], limit=120)
        if verdict(case + ': then scan', r, False) or b'scan error' in r['out'] + r['err']:
            if r['rc'] == 0:
                fail(case + ': then scan', 'a package folder does not read', r)
            return False
        return True

    # What each operation writes when it runs whole.
    enable = ['enable', 'legacy', 'legacy', 'commit']
    disable = ['disable', 'legacy', 'legacy', 'commit']
    spent, r = timed(enable)
    if r['rc'] != 0 or b'building derived disc' not in r['out']:
        fail('kills setup', 'the derived disc was not built', r)
        return 1
    on_state = state()
    spent_build = spent
    timed(disable)
    off_state = state()
    shutil.rmtree(os.path.join(mods, 'cache'), ignore_errors=True)
    n = 0
    for i in range(8):
        # A commit that builds the disc, cut.
        before = state()
        cut = rng.uniform(0, spent_build * 1.2)
        p = subprocess.Popen(tool + enable, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(cut)
        p.send_signal(signal.SIGKILL)
        p.wait()
        case = 'commit killed after %.3f s' % cut
        n += 1
        if os.environ.get('RELGEN_VERBOSE'):
            print('ran %s of %.3f s: state %s, left %s' % (case, spent_build, 'after' if state() == on_state else 'before',
                                                   sorted(listing(mods).keys() - {'state.toml'})))
        if state() not in (before, on_state):
            fail(case, 'state.toml is neither the one before nor the one after: %r' % state())
            continue
        if not usable(case):
            continue
        # The next commit (from wherever the cut left it) ends with the
        # right disc, and no temporary file of the cut one survives it.
        r = run(tool + enable, limit=120)
        if verdict(case + ': then commit', r, False) is None:
            effective = [l for l in r['out'].decode().splitlines() if l.startswith('effective disc ')]
            if not effective or sha(open(effective[0][len('effective disc '):], 'rb').read()) != sha(modded):
                fail(case + ': then commit', 'the effective disc is not the derived one', r)
            no_temporaries(case + ': then commit', mods, r)
        run(tool + disable, limit=120)
        shutil.rmtree(os.path.join(mods, 'cache'), ignore_errors=True)
    for i in range(6):
        # An install, cut; then the same install whole.
        path = archive('2.0.%d' % i)
        spent, _ = timed(['install', archive('9.9.%d' % i)]) if i == 0 else (spent_install, None)
        spent_install = spent
        cut = rng.uniform(0, spent * 1.2)
        p = subprocess.Popen(tool + ['install', path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(cut)
        p.send_signal(signal.SIGKILL)
        p.wait()
        case = 'install killed after %.3f s' % cut
        n += 1
        if os.environ.get('RELGEN_VERBOSE'):
            print('ran %s of %.3f s: left %s' % (case, spent, sorted(k for k in listing(mods) if 'installed/legacy/1' not in k)))
        if not usable(case):
            continue
        have = os.path.isdir(os.path.join(mods, 'installed', 'legacy', '2.0.%d' % i))
        r = run(tool + ['install', path], limit=120)
        if have:
            verdict(case + ': then install', r, True, names=None)
        else:
            verdict(case + ': then install', r, False)
        no_temporaries(case + ': then install', mods, r)
        staged = os.path.join(mods, '.staging')
        if os.path.isdir(staged) and os.listdir(staged):
            fail(case + ': then install', 'staging left: %s' % os.listdir(staged), r)
    return n


FAMILIES = {'setup': setup, 'kills': kills, 'debug': debug, 'traps': traps, 'manifests': manifests, 'xlate': xlate, 'overlay': overlay}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in FAMILIES:
        sys.exit(__doc__)
    n = FAMILIES[sys.argv[1]](*sys.argv[2:])
    if n is None:
        return 77
    if FAILURES:
        print('\n\n'.join(FAILURES))
        print('%s: %d of %d cases failed' % (sys.argv[1], len(FAILURES), n))
        return 1
    print('%s: %d cases as expected' % (sys.argv[1], n))
    return 0


if __name__ == '__main__':
    sys.exit(main())
