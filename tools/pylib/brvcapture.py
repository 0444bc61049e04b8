"""A capture store object made from a PS-X EXE's text and its .seeds file,
as the overlay compile tool reads it (one region: the whole text, padded to
whole pages plus the guard word)."""
import base64
import struct


def capture_from_exe(exe, text_seeds_only=True):
    """Returns ([object], text address, text size). With text_seeds_only,
    seeds outside the text are left out of the pc lists."""
    d = open(exe, 'rb').read()
    taddr, tsize = struct.unpack_from('<II', d, 0x18)
    body = d[0x800:0x800 + tsize]
    size = (len(body) + 0xFFF) // 0x1000 * 0x1000 + 4
    body += bytes(size - len(body))
    seeds = []
    for line in open(exe[:-4] + '.seeds'):
        line = line.split('#')[0].strip()
        if line:
            seeds.append(int(line.split()[0], 16))
    pcs = ['0x%08X' % s for s in seeds if not text_seeds_only or taddr <= s < taddr + tsize]
    return [{'schema': 'brevian overlay capture v2', 'load_addr': '0x%08X' % taddr, 'size': size, 'guard_bytes': 4,
             'bytes_b64': base64.b64encode(body).decode(), 'executed_pcs': pcs, 'dispatch_entry_pcs': pcs,
             'function_entry_pcs': [], 'seeds': pcs}], taddr, tsize
