"""An independent model of the movie decoder, written from its formulas:
a stream builder (quant, scale and decode commands from chosen
coefficients) and an integer decoder for every output mode, plus a
double-precision IDCT of the same dequantised blocks."""
import math
import struct

ZIGZAG_TO_LINEAR = [
    0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63]

PAD = 0xFE00

# A typical luma table (JPEG's, in zigzag order) and a flatter chroma one.
LUMA_QUANT = [2, 16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
              19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
              22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
              26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83]
CHROMA_QUANT = [2] + [16 + (k // 4) for k in range(1, 64)]


def basis_q15():
    """Entry (u, x) = round(32768 * c(u) * cos((2x + 1) * u * pi / 16)),
    in the order the scale command takes them (u * 8 + x)."""
    out = []
    for u in range(8):
        c = 1 / math.sqrt(2) if u == 0 else 1.0
        for x in range(8):
            v = round(32768 * c * math.cos((2 * x + 1) * u * math.pi / 16))
            out.append(max(-32768, min(32767, v)))
    return out


def s16(v):
    return ((v + 0x8000) & 0xFFFF) - 0x8000


def words(halfwords):
    if len(halfwords) % 2:
        halfwords = halfwords + [PAD]
    return [halfwords[i] | halfwords[i + 1] << 16 for i in range(0, len(halfwords), 2)]


def cmd_quant(luma, chroma=None):
    hw = []
    data = list(luma) + (list(chroma) if chroma is not None else [])
    for i in range(0, len(data), 2):
        hw.append(data[i] | data[i + 1] << 8)
    return [0x40000000 | (1 if chroma is not None else 0)] + words(hw)


def cmd_scale(table):
    return [0x60000000] + words([v & 0xFFFF for v in table])


def cmd_decode(halfwords, depth, signed=False, bit15=False):
    w = words(halfwords)
    return [0x20000000 | depth << 27 | int(signed) << 26 | int(bit15) << 25 | len(w)] + w


def block(dc, acs=(), q_scale=1, pad=0, end=True):
    """Halfwords of one block: optional leading padding, the DC, then
    (run, value) pairs, then the end marker."""
    hw = [PAD] * pad + [(q_scale << 10) | (dc & 0x3FF)]
    for run, v in acs:
        hw.append((run << 10) | (v & 0x3FF))
    if end:
        hw.append(PAD)
    return hw


def stream_bytes(words_list):
    return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words_list)


class Decoder:
    def __init__(self):
        self.y_quant = [1] * 64
        self.uv_quant = [1] * 64
        self.scale = [0] * 64  # stored transposed, >> 3
        self.blocks_float = []  # dequantised blocks seen, for the float check
        self.blocks_int = []

    def run(self, stream_words):
        """Yields (macroblocks, stop_reason, output bytes) per decode."""
        i = 0
        results = []
        while i < len(stream_words):
            cmd = stream_words[i]
            i += 1
            op = cmd >> 29
            if op == 1:
                n = cmd & 0xFFFF
                hw = []
                for w in stream_words[i:i + n]:
                    hw += [w & 0xFFFF, w >> 16]
                i += n
                if n:
                    results.append(self.decode(cmd, hw))
            elif op == 2:
                n = 32 if cmd & 1 else 16
                b = b"".join(struct.pack("<I", w) for w in stream_words[i:i + n])
                i += n
                self.y_quant = list(b[:64])
                self.uv_quant = list(b[64:128]) if cmd & 1 else list(b[:64])
            elif op == 3:
                hw = []
                for w in stream_words[i:i + 32]:
                    hw += [w & 0xFFFF, w >> 16]
                i += 32
                for k in range(64):
                    self.scale[(k % 8) * 8 + k // 8] = s16(hw[k]) >> 3
        return results

    @staticmethod
    def sign10(w):
        v = w & 0x3FF
        return v - 0x400 if v & 0x200 else v

    @staticmethod
    def rounded(c, v):
        return c + (8 if v < 0 else -8 if v > 0 else 0)

    def coefficients(self, hw, pos, quant):
        blk = [0] * 64
        w = hw[pos]
        pos += 1
        while w == PAD and pos < len(hw):
            w = hw[pos]
            pos += 1
        q_scale, v = w >> 10, self.sign10(w)
        raw = q_scale == 0  # values as given, row by row, no table
        c = v * 32 if raw or quant[0] == 0 else self.rounded(quant[0] * v * 16, v)
        blk[0] = max(-16384, min(16383, c))
        k = 0
        while pos < len(hw):
            w = hw[pos]
            pos += 1
            if w == PAD:
                break
            k += (w >> 10) + 1
            if k > 63:
                break
            v = self.sign10(w)
            m = quant[k] * q_scale
            c = v * 32 if m == 0 else self.rounded(((m * v) & ~7) * 2, v)
            blk[(k % 8) * 8 + k // 8 if raw else ZIGZAG_TO_LINEAR[k]] = max(-16384, min(16383, c))
            if k == 63:
                break
        return blk, pos

    @staticmethod
    def clamp_s8(x):
        v = x & 0x1FF
        v = v - 0x200 if v & 0x100 else v
        return max(-128, min(127, v))

    def idct(self, blk):
        s = self.scale
        t = [0] * 64
        for r in range(8):
            for x in range(8):
                acc = sum(blk[r * 8 + i] * s[x * 8 + i] for i in range(8))
                t[x * 8 + r] = s16((acc + 0x4000) >> 15)
        out = [0] * 64
        for r in range(8):
            for x in range(8):
                acc = sum(t[r * 8 + i] * s[x * 8 + i] for i in range(8))
                out[r * 8 + x] = self.clamp_s8((acc + 0x4000) >> 15)
        return out

    def idct_float(self, blk):
        """The same two passes in doubles, from the real basis (not the
        stored table): entry (i, x) = c(i) cos((2x + 1) i pi / 16) / 8."""
        def b(i, x):
            c = 1 / math.sqrt(2) if i == 0 else 1.0
            return c * math.cos((2 * x + 1) * i * math.pi / 16) / 8
        t = [[sum(blk[r * 8 + i] * b(i, x) for i in range(8)) for r in range(8)] for x in range(8)]  # t[x][r]
        return [sum(t[r][i] * b(i, x) for i in range(8)) for r in range(8) for x in range(8)]

    def block(self, hw, pos, quant):
        if pos >= len(hw):
            return None, pos
        blk, pos = self.coefficients(hw, pos, quant)
        out = self.idct(blk)
        self.blocks_float.append(blk)
        self.blocks_int.append(out)
        return out, pos

    def pixel(self, y, cr, cb, depth, signed, bit15):
        cs = self.clamp_s8
        r = cs(y + ((359 * cr + 128) >> 8))
        g = cs(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8))
        b = cs(y + ((454 * cb + 128) >> 8))
        if depth == 2:
            return bytes(((c & 0xFF) ^ (0 if signed else 0x80)) for c in (r, g, b))

        def c5(c):
            return min(31, ((((c & 0xFF) ^ 0x80) & 0xFC) + 4) >> 3)
        h = c5(r) | c5(g) << 5 | c5(b) << 10
        if signed:
            h ^= 0x4210
        if bit15:
            h ^= 0x8000
        return struct.pack("<H", h)

    def decode(self, cmd, hw):
        depth, signed, bit15 = (cmd >> 27) & 3, (cmd >> 26) & 1, (cmd >> 25) & 1
        out = bytearray()
        pos, mbs = 0, 0
        if depth < 2:
            while pos < len(hw):
                blk, pos = self.block(hw, pos, self.y_quant)
                px = [(v ^ (0 if signed else 0x80)) & 0xFF for v in blk]
                if depth == 0:  # 4-bit: top nibbles, left pixel low
                    px = [(px[i] >> 4) | (px[i + 1] & 0xF0) for i in range(0, 64, 2)]
                out += bytes(px)
                mbs += 1
            return mbs, 1, bytes(out)
        reason = 1
        while pos < len(hw):
            blocks = []
            for b in range(6):
                blk, pos = self.block(hw, pos, self.uv_quant if b < 2 else self.y_quant)
                if blk is None:
                    reason = 2 + b
                    break
                blocks.append(blk)
            if len(blocks) < 6:
                break
            cr, cb = blocks[0], blocks[1]
            for y in range(16):
                for x in range(16):
                    yb = blocks[2 + (1 if x >= 8 else 0) + (2 if y >= 8 else 0)]
                    c = (y // 2) * 8 + x // 2
                    out += self.pixel(yb[(y % 8) * 8 + x % 8], cr[c], cb[c], depth, signed, bit15)
            mbs += 1
        return mbs, reason, bytes(out)
