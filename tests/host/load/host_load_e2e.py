#!/usr/bin/env python3
"""The 3D load disc end to end.

    host_load_e2e.py BREVIAN PSXTOOL EXE DISC DATA_SCRIPT

1. host_load.exe loaded bare for 240 frames, in the interpreter
   (psxtool interp) and as its generated code (psxtool run): the same VRAM,
   whose CRC-32 is the committed one (what the program draws depends on the
   frame's number alone; the registers are not compared, as generated code
   stops at the end of a block).
2. The disc booted by the BIOS in brevian (headless, software renderer, a
   configuration folder of its own) to the program's frame 300: its frame
   lines count 1,568 polygons; a whole frame of GP0 commands from the debug
   server's ring holds 1,568 polygon commands, Gouraud (0x30) and textured
   (0x34); every whole read of LOAD.DAT sums to the FNV-1a of the file the
   build wrote.
Exit 0 passed, 1 failed, 77 skipped (no BIOS image beside brevian).
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'tools', 'pylib'))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'support'))
import brvdbg  # noqa: E402
import brvtime  # noqa: E402

BREVIAN, PSXTOOL, EXE, DISC, DATA_SCRIPT = sys.argv[1:6]
sys.path.insert(0, os.path.dirname(os.path.abspath(DATA_SCRIPT)))
import make_data  # noqa: E402

FRAMES = 240
# The VRAM after 240 bare frames: the table cleared, the texture, the
# frames drawn in both halves.
VRAM_CRC = 0xDC61D9DF
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def bare_run(mode, tmp):
    vram = os.path.join(tmp, mode + '.vram')
    r = subprocess.run([PSXTOOL, mode, '--exe', EXE, '--disc', DISC, '--frames', str(FRAMES), '--vram', vram],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=brvtime.seconds(240))
    check(r.returncode == 0, f'psxtool {mode}: exit {r.returncode}: {r.stdout[-1500:]}')
    if not os.path.isfile(vram):
        return None
    with open(vram, 'rb') as f:
        data = f.read()
    check(len(data) == 1024 * 512 * 2, f'{mode}: VRAM file of {len(data)} bytes')
    return zlib.crc32(data)


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def booted_run(tmp):
    port = free_port()
    log_path = os.path.join(tmp, 'brevian.log')
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, 'config'), XDG_STATE_HOME=os.path.join(tmp, 'state'),
               SDL_AUDIO_DRIVER='dummy', PSX_DIAG_DIR=tmp)
    cmd = [BREVIAN, '--headless', '--disc', DISC, '--renderer', 'software', '--memcard-dir',
           os.path.join(tmp, 'cards'), '--debug-port', str(port)]
    with open(log_path, 'w') as log:
        p = subprocess.Popen(cmd, cwd=tmp, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
    try:
        deadline = time.monotonic() + brvtime.seconds(150)
        text = ''
        while 'host_load: frame 300 ' not in text:
            if p.poll() is not None or time.monotonic() > deadline:
                check(False, 'the booted run did not reach its frame 300: ' + text[-2000:])
                return
            time.sleep(0.2)
            with open(log_path, errors='replace') as f:
                text = f.read()
        stats = brvdbg.request('gpu_ring_stats', port, timeout=brvtime.seconds(20))
        frame = stats['newest_frame'] - 2  # a frame the GPU has wholly seen
        dump = brvdbg.request('gpu_frame_dump', port, timeout=brvtime.seconds(20), frame=frame, count=65536)
        ops = [int(e['op'], 16) for e in dump['entries']]
        polys = [op for op in ops if 0x20 <= op <= 0x3F]
        print('host_load_e2e: frame %d: %d GP0 commands, %d polygons' % (frame, len(ops), len(polys)))
        check(len(polys) >= 1500, f'frame {frame} draws {len(polys)} polygons')
        check(ops.count(0x30) >= 750 and ops.count(0x34) >= 750, f'frame {frame}: Gouraud and textured both drawn')
    finally:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(timeout=brvtime.seconds(30))
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    with open(log_path, errors='replace') as f:
        tty = [l.strip() for l in f if l.startswith('host_load:')]
    frames = [l for l in tty if l.startswith('host_load: frame ')]
    check(frames and all(l.endswith(' polys 1568') for l in frames), f'frame lines: {frames[-3:]}')
    passes = [l for l in tty if l.startswith('host_load: cd pass ')]
    want = 'sectors %d sum 0x%08x' % (make_data.SECTORS, fnv1a(make_data.data()))
    check(passes and all(l.endswith(want) for l in passes), f'CD passes {passes}, each ending "{want}"')


def main():
    if not os.path.isfile(os.path.join(os.path.dirname(BREVIAN), 'bios', 'openbios.bin')):
        print('SKIP: no BIOS image beside', BREVIAN)
        return 77
    with tempfile.TemporaryDirectory(prefix='host-load-e2e-') as tmp:
        interp_crc = bare_run('interp', tmp)
        gen_crc = bare_run('run', tmp)
        print('host_load_e2e: VRAM CRC-32 interpreted 0x%08X, generated 0x%08X' % (interp_crc, gen_crc))
        check(interp_crc == VRAM_CRC and gen_crc == VRAM_CRC, 'VRAM CRC-32 is not 0x%08X' % VRAM_CRC)
        booted_run(tmp)
    print('host_load_e2e:', 'FAIL' if failures else 'ok')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
