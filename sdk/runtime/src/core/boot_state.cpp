// The machine snapshot ("BXSP", version 7): a 36-byte header and eighteen
// sections, each a 16-byte header {tag, flags, length} and its payload
// (flags 1: a uint32 raw length and a zlib stream of the body, deflated at
// level 1 and read with libdeflate, which inflates faster). Each section is
// a stream of its own. A body longer than one piece (64 KiB) is deflated
// piece by piece: each piece a deflate run of its own, ended with a full
// flush (the last with the stream's end), between one zlib header and one
// Adler-32 trailer; zlib deflates a piece, unless it looks like noise, which
// libdeflate deflates faster (its whole stream made into a run the next one
// follows), or, where deflate could not shorten it, is stored in the blocks
// libdeflate would store it in. That is still one zlib stream, which every
// inflater reads as before, and no piece refers to another's bytes: a
// compressed save compresses the pieces on several threads, deflates a
// stretch that repeats in the save once, and writes again the kept bytes of
// every piece whose stretch of the body has not changed since the last
// save. A body of one piece is the stream compress2 writes. Also the
// bounds-checked little-endian writer and reader every device uses for its
// section body. The core writes its own sections; the machine registers the
// order of all sections and the bodies of the devices' ones.
//
// A load changes nothing unless it succeeds: every section is framed,
// inflated and size-checked first; only then is the machine written, and
// when a device still refuses its body the machine is put back from a raw
// snapshot taken just before.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dma.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/core/psx_icache.h"
#include "icache_tags.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_timers.h"

extern "C" void pst_w_init(PstW* w, uint8_t* buffer, size_t capacity) {
    w->p = buffer;
    w->end = buffer ? buffer + capacity : nullptr;
    w->written = 0;
}

extern "C" int pst_w_bytes(PstW* w, const void* src, size_t n) {
    if (w->p) {
        if ((size_t)(w->end - w->p) < n) return 0;
        if (n) std::memcpy(w->p, src, n);
        w->p += n;
    }
    w->written += n;
    return 1;
}

template <typename T>
static int put_le(PstW* w, T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); i++) b[i] = (uint8_t)((uint64_t)v >> (8 * i));
    return pst_w_bytes(w, b, sizeof b);
}

extern "C" int pst_w_u8(PstW* w, uint8_t v) { return put_le(w, v); }
extern "C" int pst_w_u16(PstW* w, uint16_t v) { return put_le(w, v); }
extern "C" int pst_w_u32(PstW* w, uint32_t v) { return put_le(w, v); }
extern "C" int pst_w_u64(PstW* w, uint64_t v) { return put_le(w, v); }
extern "C" int pst_w_i32(PstW* w, int32_t v) { return put_le(w, (uint32_t)v); }

extern "C" void pst_r_init(PstR* r, const uint8_t* buffer, size_t length) {
    r->p = buffer;
    r->end = buffer ? buffer + length : nullptr;
}

extern "C" int pst_r_bytes(PstR* r, void* dst, size_t n) {
    if (!r->p || (size_t)(r->end - r->p) < n) return 0;
    if (n) std::memcpy(dst, r->p, n);
    r->p += n;
    return 1;
}

template <typename T>
static int get_le(PstR* r, T* v) {
    uint8_t b[sizeof(T)];
    if (!pst_r_bytes(r, b, sizeof b)) return 0;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); i++) x |= (uint64_t)b[i] << (8 * i);
    *v = (T)x;
    return 1;
}

extern "C" int pst_r_u8(PstR* r, uint8_t* v) { return get_le(r, v); }
extern "C" int pst_r_u16(PstR* r, uint16_t* v) { return get_le(r, v); }
extern "C" int pst_r_u32(PstR* r, uint32_t* v) { return get_le(r, v); }
extern "C" int pst_r_u64(PstR* r, uint64_t* v) { return get_le(r, v); }
extern "C" int pst_r_i32(PstR* r, int32_t* v) {
    uint32_t u;
    if (!get_le(r, &u)) return 0;
    *v = (int32_t)u;
    return 1;
}

// ---- writing ----

namespace {

constexpr uint32_t kCpuBytes = 524;
constexpr uint32_t kIcacheWords = 1024;
constexpr size_t kMaxSection = BOOT_STATE_MAX_BYTES;

char s_capture_path[512];
uint32_t s_capture_checksum, s_capture_entry_pc;

// The run state of the last successful load, until each resync took its half.
struct RunState {
    uint64_t muldiv_ts_done, gte_ts_done;
    uint8_t read_absorb[33];
    uint8_t read_absorb_which, read_fudge, ld_which_t;
    uint32_t ld_absorb;
    uint64_t synced, next_service;
    uint64_t cooldown;
    DirtyRamRunState interp;
};
RunState s_run;
bool s_run_cycles_pending, s_run_irq_pending;

void write_run(PstW* w, const CPUState* cpu) {
    pst_w_u64(w, cpu->muldiv_ts_done);
    pst_w_u64(w, cpu->gte_ts_done);
    pst_w_bytes(w, cpu->read_absorb, sizeof cpu->read_absorb);
    pst_w_u8(w, cpu->read_absorb_which);
    pst_w_u8(w, cpu->read_fudge);
    pst_w_u8(w, cpu->ld_which_t);
    pst_w_u32(w, cpu->ld_absorb);
    uint64_t synced = 0, next = 0;
    psx_devices_get_service_state(&synced, &next);
    pst_w_u64(w, synced);
    pst_w_u64(w, next);
    pst_w_u64(w, psx_irq_cooldown_until());
    DirtyRamRunState d{};
    dirty_ram_get_run_state(&d);
    pst_w_u8(w, d.ld_armed);
    pst_w_u8(w, d.ld_age);
    pst_w_u16(w, 0);
    pst_w_u32(w, d.ld_rt);
    pst_w_u32(w, d.ld_val);
    pst_w_u64(w, d.insns_since_pump);
    pst_w_u32(w, d.entry_poll);
}

void read_run(const uint8_t* b, size_t len, RunState& r) {
    PstR in;
    pst_r_init(&in, b, len);
    uint16_t reserved = 0;
    pst_r_u64(&in, &r.muldiv_ts_done);
    pst_r_u64(&in, &r.gte_ts_done);
    pst_r_bytes(&in, r.read_absorb, sizeof r.read_absorb);
    pst_r_u8(&in, &r.read_absorb_which);
    pst_r_u8(&in, &r.read_fudge);
    pst_r_u8(&in, &r.ld_which_t);
    pst_r_u32(&in, &r.ld_absorb);
    pst_r_u64(&in, &r.synced);
    pst_r_u64(&in, &r.next_service);
    pst_r_u64(&in, &r.cooldown);
    pst_r_u8(&in, &r.interp.ld_armed);
    pst_r_u8(&in, &r.interp.ld_age);
    pst_r_u16(&in, &reserved);
    pst_r_u32(&in, &r.interp.ld_rt);
    pst_r_u32(&in, &r.interp.ld_val);
    pst_r_u64(&in, &r.interp.insns_since_pump);
    pst_r_u32(&in, &r.interp.entry_poll);
    // Register indices out of range (32 = none) would index past the record.
    if (r.read_absorb_which > 32) r.read_absorb_which = 0;
    if (r.read_fudge > 32) r.read_fudge = 32;
    if (r.ld_which_t > 32) r.ld_which_t = 32;
}

}  // namespace

namespace {

// The stretch of a body one piece of its stream covers.
constexpr size_t kPiece = BOOT_STATE_PIECE_BYTES;

// One piece's deflate run and the Adler-32 of its stretch of the body.
struct ZPiece {
    std::vector<uint8_t> z;
    size_t zlen = 0;
    uint32_t adler = 1;
    bool valid = false;  // z holds the run of the piece's stretch of body
    bool compress = false;
};

// A compressed section of the last compressed save: the body it was made
// from and the deflate runs of its pieces. A later save writes again the
// kept run of every piece whose stretch of the body is the same, byte for
// byte, and deflates only the others (a piece's run depends on its stretch
// alone and on whether it ends the body, so the bytes are those of a save
// that compressed everything).
struct ZSection {
    std::vector<uint8_t> body;
    std::vector<ZPiece> pieces;
    size_t len = 0;
    bool valid = false;  // body[0, len) is the body the valid pieces were made from
    bool taken = false;  // claimed by a section of the save being written
    bool ok = false;     // every piece holds its run
};

// One section of a compressed save, written out once every stream is made.
struct PendingSection {
    uint32_t tag = 0;
    ZSection* z = nullptr;             // flags 1 unless compressing failed
    std::unique_ptr<ZSection> own;     // a tag without a kept slot
    std::vector<uint8_t> plain;        // flags 0
};

}  // namespace

// Growing memory sink (malloc'd: the caller of the buffer saves frees it).
// A compressed save collects its sections first and writes them once they
// are compressed, several at once.
struct BootStateOut {
    uint8_t* data = nullptr;
    size_t len = 0, cap = 0;
    bool no_zlib = false;
    bool failed = false;
    std::vector<PendingSection> pending;
};

namespace {

using BsOut = BootStateOut;

// The sections of a machine without devices, in the order the machine's
// layout puts them.
const uint32_t kCoreOrder[] = {BS_SEC_CPU,  BS_SEC_RAM, BS_SEC_SPAD,   BS_SEC_IRQ,   BS_SEC_TIMER,
                               BS_SEC_CLOCK, BS_SEC_DMA, BS_SEC_ICACHE, BS_SEC_DIRTY, BS_SEC_RUN};
const BootStateLayout kCoreLayout = {kCoreOrder, sizeof kCoreOrder / sizeof kCoreOrder[0], nullptr, 0, nullptr};
const BootStateLayout* s_layout = &kCoreLayout;

bool in_layout(uint32_t tag) {
    for (uint32_t i = 0; i < s_layout->count; i++)
        if (s_layout->order[i] == tag) return true;
    return false;
}

const BootStateSection* device_section(uint32_t tag) {
    for (uint32_t i = 0; i < s_layout->device_count; i++)
        if (s_layout->devices[i].tag == tag) return &s_layout->devices[i];
    return nullptr;
}

bool out_reserve(BsOut& o, size_t extra) {
    if (o.failed) return false;
    if (o.len + extra <= o.cap) return true;
    size_t cap = o.cap ? o.cap : 256 * 1024;
    while (cap < o.len + extra) cap *= 2;
    uint8_t* p = static_cast<uint8_t*>(std::realloc(o.data, cap));
    if (!p) {
        o.failed = true;
        return false;
    }
    o.data = p;
    o.cap = cap;
    return true;
}

// Room for exactly extra bytes more (a compressed save knows its size once
// every stream is made: one allocation of that size and no copy of a
// doubled buffer).
bool out_reserve_exact(BsOut& o, size_t extra) {
    if (o.failed) return false;
    if (o.len + extra <= o.cap) return true;
    uint8_t* p = static_cast<uint8_t*>(std::realloc(o.data, o.len + extra));
    if (!p) {
        o.failed = true;
        return false;
    }
    o.data = p;
    o.cap = o.len + extra;
    return true;
}

void out_bytes(BsOut& o, const void* src, size_t n) {
    if (!out_reserve(o, n)) return;
    if (n) std::memcpy(o.data + o.len, src, n);
    o.len += n;
}

void out_u32(BsOut& o, uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    out_bytes(o, b, 4);
}

void out_u64(BsOut& o, uint64_t v) {
    out_u32(o, (uint32_t)v);
    out_u32(o, (uint32_t)(v >> 32));
}

// One decompressor, made on first use and kept: making one costs more than
// a small section.
libdeflate_decompressor* decompressor() {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    return d;
}

// The kept streams, one slot per tag below kZSlots.
constexpr uint32_t kZSlots = 32;
ZSection s_zslots[kZSlots];
int s_save_workers = 3;
size_t s_last_deflated;

void out_stored(BsOut& o, uint32_t tag, const uint8_t* body, size_t len) {
    out_u32(o, tag);
    out_u32(o, 0);
    out_u64(o, len);
    out_bytes(o, body, len);
}

// A compressed save's section: queued, with its body kept for the next
// save's comparison; each piece compressed later unless the kept run is of
// the same stretch.
void queue_section(BsOut& o, uint32_t tag, const uint8_t* body, size_t len, bool compress) {
    if (o.failed) return;
    try {
        o.pending.emplace_back();
        PendingSection& p = o.pending.back();
        p.tag = tag;
        if (!compress) {
            p.plain.assign(body, body + len);
            return;
        }
        ZSection* z = tag < kZSlots && !s_zslots[tag].taken ? &s_zslots[tag] : nullptr;
        if (!z) {
            p.own = std::make_unique<ZSection>();
            z = p.own.get();
        }
        z->taken = true;
        p.z = z;
        const size_t count = (len + kPiece - 1) / kPiece;
        if (!z->valid || z->len != len || z->pieces.size() != count) {
            z->valid = false;
            if (z->body.size() < len) z->body.resize(len);
            z->pieces.resize(count);
            for (ZPiece& piece : z->pieces) piece.valid = false;
            z->len = len;
        }
        z->valid = true;
        for (size_t i = 0; i < count; i++) {
            ZPiece& piece = z->pieces[i];
            const size_t at = i * kPiece, n = std::min(kPiece, len - at);
            piece.compress = !piece.valid || std::memcmp(z->body.data() + at, body + at, n) != 0;
            if (!piece.compress) continue;
            piece.valid = false;
            std::memcpy(z->body.data() + at, body + at, n);
        }
    } catch (const std::bad_alloc&) {
        o.failed = true;
    }
}

// What one compressing thread keeps from save to save: making these costs
// more than compressing a small section.
struct Deflater {
    libdeflate_compressor* fast = nullptr;  // pieces that look like noise
    z_stream whole{};                       // every other piece
    z_stream scan{};                        // walks a run's blocks
    bool whole_ok = false, scan_ok = false;
    std::vector<uint8_t> scratch;           // what the walk inflates
    std::vector<uint16_t> recent;           // the last offset of each hashed 4 bytes of a stretch
};
constexpr size_t kMaxWorkers = 8;
Deflater s_deflaters[kMaxWorkers];

// zlib at level 1 with compress2's window and memory: a body of one piece
// with the stream's end (as every earlier file holds it, and compress2
// writes it), or a piece of a longer body as a run of its own, ended with a
// full flush (the last piece with the stream's end).
bool deflate_zlib(Deflater& d, const uint8_t* in, size_t n, bool end, ZPiece& piece) {
    if (!d.whole_ok) {
        if (deflateInit2(&d.whole, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        d.whole_ok = true;
    } else if (deflateReset(&d.whole) != Z_OK) {
        return false;
    }
    z_stream& s = d.whole;
    // The flush's empty stored block and bit padding are not in the bound.
    const size_t cap = deflateBound(&s, (uLong)n) + 16;
    if (piece.z.size() < cap) piece.z.resize(cap);
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = (uInt)n;
    s.next_out = piece.z.data();
    s.avail_out = (uInt)cap;
    const int rc = deflate(&s, end ? Z_FINISH : Z_FULL_FLUSH);
    if (end ? rc != Z_STREAM_END : rc != Z_OK || s.avail_in != 0 || s.avail_out == 0) return false;
    piece.zlen = cap - s.avail_out;
    return true;
}

// The count of each byte value in a stretch.
struct ByteCounts {
    uint32_t n[256];
};

void count_bytes(const uint8_t* in, size_t n, ByteCounts& out) {
    uint32_t count[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        count[0][in[i]]++;
        count[1][in[i + 1]]++;
        count[2][in[i + 2]]++;
        count[3][in[i + 3]]++;
    }
    for (; i < n; i++) count[0][in[i]]++;
    for (int v = 0; v < 256; v++) out.n[v] = count[0][v] + count[1][v] + count[2][v] + count[3][v];
}

// Whether a stretch looks like noise to deflate: its bytes' values nearly
// evenly spread (the chance that two bytes drawn from it are equal below
// 1.3 times that of 256 equally likely values), as in compressed data and
// busy pictures. libdeflate deflates such a stretch at twice zlib's speed
// or more (as a rule it stores it); zlib is the faster on runs and
// repeats, which libdeflate hashes byte by byte. A wrong guess costs time
// and a few bytes, never the stream, and the guess depends on the stretch
// alone.
bool looks_like_noise(const ByteCounts& c, size_t n) {
    uint64_t pairs = 0;
    for (int v = 0; v < 256; v++) pairs += (uint64_t)c.n[v] * c.n[v];
    return pairs * 256 * 10 < (uint64_t)n * n * 13;
}

// Whether a Huffman code of the stretch's byte values gives each value 8
// bits: so when the two rarest values together are more frequent than the
// most frequent one (each level of the tree then pairs every node of the
// level below, up to 256 leaves at depth 8). Literals alone then code no
// shorter than the bytes themselves.
bool literals_take_8_bits(const ByteCounts& c) {
    uint32_t least = UINT32_MAX, next = UINT32_MAX, most = 0;
    for (int v = 0; v < 256; v++) {
        const uint32_t k = c.n[v];
        most = std::max(most, k);
        if (k < least) {
            next = least;
            least = k;
        } else if (k < next) {
            next = k;
        }
    }
    return (uint64_t)least + next > most;
}

// The bytes of the stretch that repeat from within the last 32 KiB, counted
// up to enough: every position's 4 bytes are kept by their hash as the
// offset last seen, and those of every fourth position looked up first, so
// that a repeat of 7 bytes or more is missed only where bytes of the same
// hash took its slot since (a repeat found is followed to its end and
// counted once; shorter ones cost deflate more than they save). The table
// starts empty for every stretch, so the count depends on the stretch alone
// (never on what the thread compressed before) and every offset in it lies
// inside the stretch.
size_t repeated_bytes(Deflater& d, const uint8_t* in, size_t n, size_t enough) {
    if (n < 4 || n > 65536) return 0;
    d.recent.assign(65536, 0);
    uint16_t* recent = d.recent.data();
    auto slot = [recent](uint32_t v) -> uint16_t& { return recent[(v * 0x9E3779B1u) >> 16]; };
    size_t found = 0;
    for (size_t p = 0; p + 4 <= n;) {
        uint32_t v, w;
        std::memcpy(&v, in + p, 4);
        uint16_t& at = slot(v);
        const size_t c = at;
        at = (uint16_t)p;
        std::memcpy(&w, in + c, 4);
        if (__builtin_expect(w == v, 0) && c < p && p - c <= 32768) {
            size_t len = 4;
            while (p + len < n && in[c + len] == in[p + len]) len++;
            found += len;
            if (found >= enough) return found;
            p += len;
            continue;
        }
        if (p + 8 <= n) {
            uint64_t q;
            std::memcpy(&q, in + p, 8);
            slot((uint32_t)(q >> 8)) = (uint16_t)(p + 1);
            slot((uint32_t)(q >> 16)) = (uint16_t)(p + 2);
            slot((uint32_t)(q >> 24)) = (uint16_t)(p + 3);
        } else {
            for (size_t k = p + 1; k < p + 4 && k + 4 <= n; k++) {
                std::memcpy(&v, in + k, 4);
                slot(v) = (uint16_t)k;
            }
        }
        p += 4;
    }
    return found;
}

// Bytes that repeat, in a stretch whose literals take 8 bits each, below
// which deflating it could not beat storing it: the repeats' codes have to
// pay for a block's code tables and for the literals of 9 bits that the
// codes of lengths push out, which takes some 36 bytes of repeats or more
// at level 1 (noise repeats a few bytes by chance, far fewer than this).
constexpr size_t kRepeatsWorthCoding = 16;

// A stretch as stored blocks, of 65,535 bytes each and the rest, as
// libdeflate writes what it cannot shorten; the last block ends the stream
// when end is set, or else an empty stored block follows, as after a full
// flush.
bool store_piece(const uint8_t* in, size_t n, bool end, ZPiece& piece) {
    const size_t blocks = n ? (n + 65534) / 65535 : 1;
    const size_t cap = n + 5 * blocks + 5;
    if (piece.z.size() < cap) piece.z.resize(cap);
    uint8_t* z = piece.z.data();
    size_t at = 0;
    for (size_t b = 0, done = 0; b < blocks; b++) {
        const size_t len = std::min<size_t>(65535, n - done);
        z[at] = end && b + 1 == blocks ? 1 : 0;
        z[at + 1] = (uint8_t)len;
        z[at + 2] = (uint8_t)(len >> 8);
        z[at + 3] = (uint8_t)~len;
        z[at + 4] = (uint8_t)(~len >> 8);
        std::memcpy(z + at + 5, in + done, len);
        at += 5 + len;
        done += len;
    }
    if (!end) {
        const uint8_t empty[5] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(z + at, empty, 5);
        at += 5;
    }
    piece.zlen = at;
    return true;
}

// Turns a whole raw deflate stream of n bytes of body into a run that the
// next piece's run follows: the last block's BFINAL bit cleared and an empty
// stored block appended (three header bits 000, padding to the byte, then
// 00 00 FF FF), as zlib's full flush ends a run. zlib's inflater, stopping
// at each block's end, tells where the last block starts and where the run
// ends to the bit.
bool open_run(Deflater& d, ZPiece& piece, size_t n) {
    if (!d.scan_ok) {
        if (inflateInit2(&d.scan, -MAX_WBITS) != Z_OK) return false;
        d.scan_ok = true;
    } else if (inflateReset(&d.scan) != Z_OK) {
        return false;
    }
    // A byte of room more than n: a run that inflates to more is refused.
    if (d.scratch.size() < n + 1) d.scratch.resize(n + 1);
    z_stream& s = d.scan;
    s.next_in = piece.z.data();
    s.avail_in = (uInt)piece.zlen;
    s.next_out = d.scratch.data();
    s.avail_out = (uInt)(n + 1);
    uint64_t last_block = 0, end = 0;
    bool ended = false;
    for (;;) {
        const int rc = inflate(&s, Z_BLOCK);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK || !(s.data_type & 128) || ended) return false;
        // At a block's end: the bits of the last byte read not yet used.
        const uint64_t at = (uint64_t)(piece.zlen - s.avail_in) * 8 - (s.data_type & 7);
        if (s.data_type & 64) {
            end = at;
            ended = true;
        } else {
            last_block = at;
        }
    }
    if (!ended || s.total_out != n || (end + 7) / 8 != piece.zlen) return false;
    uint8_t* z = piece.z.data();
    const uint8_t final_bit = (uint8_t)(1u << (last_block & 7));
    if (!(z[last_block >> 3] & final_bit)) return false;
    z[last_block >> 3] &= (uint8_t)~final_bit;
    const unsigned used = (unsigned)(end & 7);  // bits of the last byte in the run (0: all 8)
    size_t at = piece.zlen;
    if (used) z[at - 1] &= (uint8_t)((1u << used) - 1);
    // The header fits in the last byte's padding when 3 bits are left there.
    if (used == 0 || used > 5) z[at++] = 0;
    const uint8_t stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(z + at, stored, 4);
    piece.zlen = at + 4;
    return true;
}

// Deflates one piece as a run of its own. A piece of a longer body that
// looks like noise is stored when deflate could not shorten it (each
// literal would take 8 bits and too little of it repeats to pay for codes
// of lengths), as libdeflate stores it, without the hashing that finds
// nothing; other noise goes through libdeflate at level 1, its whole stream
// made into a run that the next one follows (the last keeps its end); every
// other piece through zlib.
void compress_piece(Deflater& d, ZSection& z, size_t i) {
    ZPiece& piece = z.pieces[i];
    const size_t at = i * kPiece, n = std::min(kPiece, z.len - at);
    const uint8_t* in = z.body.data() + at;
    const bool last = at + n == z.len;
    bool ok = false;
    try {
        ByteCounts counts;
        if (z.pieces.size() > 1) count_bytes(in, n, counts);
        if (z.pieces.size() == 1 || !looks_like_noise(counts, n)) {
            ok = deflate_zlib(d, in, n, last, piece);
        } else if (literals_take_8_bits(counts) &&
                   repeated_bytes(d, in, n, kRepeatsWorthCoding) < kRepeatsWorthCoding) {
            ok = store_piece(in, n, last, piece);
        } else {
            if (!d.fast) d.fast = libdeflate_alloc_compressor(1);
            if (d.fast) {
                // Room for the empty stored block and a byte of padding.
                const size_t cap = libdeflate_deflate_compress_bound(d.fast, n) + 5;
                if (piece.z.size() < cap) piece.z.resize(cap);
                piece.zlen = libdeflate_deflate_compress(d.fast, in, n, piece.z.data(), cap - 5);
                ok = piece.zlen != 0 && (last || open_run(d, piece, n));
            }
        }
    } catch (const std::bad_alloc&) {
    }
    piece.valid = ok;
}

struct CompressJob {
    ZSection* z;
    size_t piece, len;
    size_t same_as;  // the job whose run this one copies (its own index: none)
};

struct CompressJobs {
    std::vector<CompressJob> list;
    std::vector<size_t> order;  // the jobs to compress, the largest first
    std::atomic<size_t> next{0};
};

struct CompressWorker {
    CompressJobs* jobs;
    Deflater* d;
};

void compress_worker(void* arg) {
    auto* w = static_cast<CompressWorker*>(arg);
    CompressJobs& jobs = *w->jobs;
    for (size_t i; (i = jobs.next.fetch_add(1)) < jobs.order.size();) {
        const CompressJob& j = jobs.list[jobs.order[i]];
        compress_piece(*w->d, *j.z, j.piece);
    }
}

// How a piece is deflated: alone, as a run another follows, or as the last
// run of its body. Pieces of the same kind and bytes get the same run.
int run_kind(const CompressJob& j) {
    if (j.z->pieces.size() == 1) return 0;
    return j.piece * kPiece + j.len == j.z->len ? 2 : 1;
}

// Finds the jobs whose stretch and kind are another's: they copy its run
// instead of deflating the same bytes again (an all-zero stretch of RAM,
// VRAM and SPU RAM, a repeated picture).
void find_repeats(CompressJobs& jobs) {
    std::vector<size_t> by_key(jobs.list.size());
    for (size_t i = 0; i < by_key.size(); i++) by_key[i] = i;
    auto key = [&](size_t i) {
        const CompressJob& j = jobs.list[i];
        return std::make_tuple(j.z->pieces[j.piece].adler, j.len, run_kind(j));
    };
    std::stable_sort(by_key.begin(), by_key.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    auto bytes = [&](size_t i) { return jobs.list[i].z->body.data() + jobs.list[i].piece * kPiece; };
    for (size_t g = 0; g < by_key.size();) {
        size_t e = g + 1;
        while (e < by_key.size() && key(by_key[e]) == key(by_key[g])) e++;
        // Within a run of equal keys, each job copies the first one before
        // it whose bytes are its own.
        for (size_t a = g; a < e; a++) {
            CompressJob& j = jobs.list[by_key[a]];
            for (size_t b = g; b < a; b++) {
                const size_t other = by_key[b];
                if (jobs.list[other].same_as == other && std::memcmp(bytes(other), bytes(by_key[a]), j.len) == 0) {
                    j.same_as = other;
                    break;
                }
            }
        }
        g = e;
    }
}

// The bytes of the zlib stream of a section whose every piece holds its run.
size_t zstream_bytes(const ZSection& z) {
    size_t zlen = 2 + 4;
    for (const ZPiece& piece : z.pieces) zlen += piece.zlen;
    return zlen;
}

// The bytes a pending section takes in the file, its header included.
size_t pending_bytes(const PendingSection& p) {
    if (!p.z) return 16 + p.plain.size();
    return 16 + (p.z->ok ? 4 + zstream_bytes(*p.z) : p.z->len);
}

// The zlib stream of a section whose every piece holds its run: a header
// (deflate, 32 KiB window, the level-1 flags compress2 writes), the runs,
// and the Adler-32 of the body, made from the pieces' own.
void out_zsection(BsOut& o, uint32_t tag, const ZSection& z) {
    const size_t zlen = zstream_bytes(z);
    uint32_t adler = 1;
    for (size_t i = 0; i < z.pieces.size(); i++) {
        const ZPiece& piece = z.pieces[i];
        const size_t n = std::min(kPiece, z.len - i * kPiece);
        adler = i == 0 ? piece.adler : (uint32_t)adler32_combine(adler, piece.adler, (z_off_t)n);
    }
    out_u32(o, tag);
    out_u32(o, 1);
    out_u64(o, (uint64_t)zlen + 4);
    out_u32(o, (uint32_t)z.len);
    const uint8_t header[2] = {0x78, 0x01};
    out_bytes(o, header, 2);
    for (const ZPiece& piece : z.pieces) out_bytes(o, piece.z.data(), piece.zlen);
    const uint8_t trailer[4] = {(uint8_t)(adler >> 24), (uint8_t)(adler >> 16), (uint8_t)(adler >> 8), (uint8_t)adler};
    out_bytes(o, trailer, 4);
}

// Compresses the queued pieces, the largest first, on up to s_save_workers
// threads (this one included), then writes every section in order. A piece
// whose stretch repeats one compressed in the same save copies its run.
void finish_compressed(BsOut& o) {
    CompressJobs jobs;
    if (!o.failed) {
        try {
            for (PendingSection& p : o.pending) {
                if (!p.z) continue;
                for (size_t i = 0; i < p.z->pieces.size(); i++) {
                    if (!p.z->pieces[i].compress) continue;
                    const size_t n = std::min(kPiece, p.z->len - i * kPiece);
                    p.z->pieces[i].adler = libdeflate_adler32(1, p.z->body.data() + i * kPiece, n);
                    jobs.list.push_back({p.z, i, n, jobs.list.size()});
                }
            }
            find_repeats(jobs);
            for (size_t i = 0; i < jobs.list.size(); i++)
                if (jobs.list[i].same_as == i) jobs.order.push_back(i);
        } catch (const std::bad_alloc&) {
            o.failed = true;
        }
    }
    s_last_deflated = 0;
    for (size_t i : jobs.order) s_last_deflated += jobs.list[i].len;
    if (!o.failed && !jobs.order.empty()) {
        std::stable_sort(jobs.order.begin(), jobs.order.end(),
                         [&](size_t a, size_t b) { return jobs.list[a].len > jobs.list[b].len; });
        // Helpers only for work worth a thread's start: the pieces after the
        // largest (which this thread takes) add up to 64 KiB or more.
        size_t rest = 0;
        for (size_t i = 1; i < jobs.order.size(); i++) rest += jobs.list[jobs.order[i]].len;
        // No more threads than processors this process may use.
        static const size_t cpus = (size_t)psx_cpu_count();
        const size_t workers = std::min({jobs.order.size(), (size_t)s_save_workers, cpus, kMaxWorkers});
        const size_t helpers = rest < (64u << 10) ? 0 : workers - 1;
        CompressWorker each[kMaxWorkers];
        PsxThread* threads[kMaxWorkers] = {};
        for (size_t i = 0; i <= helpers; i++) each[i] = {&jobs, &s_deflaters[i]};
        for (size_t i = 1; i <= helpers; i++) threads[i] = psx_thread_start("snapshot-zlib", compress_worker, &each[i]);
        compress_worker(&each[0]);  // a helper that did not start leaves its share to the others
        for (PsxThread* t : threads) psx_thread_join(t);
        for (CompressJob& j : jobs.list) {
            if (j.same_as == (size_t)(&j - jobs.list.data())) continue;
            const ZPiece& from = jobs.list[j.same_as].z->pieces[jobs.list[j.same_as].piece];
            ZPiece& to = j.z->pieces[j.piece];
            if (!from.valid) continue;
            try {
                to.z.assign(from.z.begin(), from.z.begin() + (std::ptrdiff_t)from.zlen);
                to.zlen = from.zlen;
                to.valid = true;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    size_t total = 0;
    for (PendingSection& p : o.pending) {
        if (p.z) {
            p.z->ok = true;
            for (const ZPiece& piece : p.z->pieces) p.z->ok &= piece.valid;
        }
        total += pending_bytes(p);
    }
    out_reserve_exact(o, total);
    for (PendingSection& p : o.pending) {
        if (!o.failed) {
            if (!p.z) out_stored(o, p.tag, p.plain.data(), p.plain.size());
            else if (p.z->ok) out_zsection(o, p.tag, *p.z);
            else out_stored(o, p.tag, p.z->body.data(), p.z->len);
        }
        if (p.z) {
            p.z->taken = false;
            // A piece left uncompressed by a save that failed before it stays
            // invalid: the next save compresses its stretch.
            for (ZPiece& piece : p.z->pieces) piece.compress = false;
        }
    }
    o.pending.clear();
}

void out_section(BsOut& o, uint32_t tag, const uint8_t* body, size_t len) {
    const bool never = tag == BS_SEC_IRQ || tag == BS_SEC_TIMER || tag == BS_SEC_CLOCK;
    const bool compress = !never && len >= 256 && len <= 0xFFFFFFFFull;
    if (!o.no_zlib) queue_section(o, tag, body, len, compress);
    else out_stored(o, tag, body, len);
}

void le_words(std::vector<uint8_t>& b, const uint32_t* w, size_t n) {
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 4; k++) b.push_back((uint8_t)(w[i] >> (8 * k)));
}

// One of the core's own sections.
void save_core_section(BsOut& o, uint32_t tag, CPUState* cpu) {
    std::vector<uint8_t> b;
    PstW w;
    switch (tag) {
    case BS_SEC_CPU: {
        b.reserve(kCpuBytes);
        le_words(b, cpu->gpr, 32);
        const uint32_t pc_hi_lo[3] = {cpu->pc, cpu->hi, cpu->lo};
        le_words(b, pc_hi_lo, 3);
        le_words(b, cpu->cop0, 32);
        le_words(b, cpu->gte_data, 32);
        le_words(b, cpu->gte_ctrl, 32);
        out_section(o, BS_SEC_CPU, b.data(), b.size());
        break;
    }
    case BS_SEC_RAM: out_section(o, BS_SEC_RAM, memory_get_ram_ptr(), PSX_RAM_SIZE); break;
    case BS_SEC_SPAD: out_section(o, BS_SEC_SPAD, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE); break;
    case BS_SEC_IRQ: {
        uint8_t ib[IRQ_SNAPSHOT_BYTES];
        interrupts_snapshot_write(ib);
        out_section(o, BS_SEC_IRQ, ib, sizeof ib);
        break;
    }
    case BS_SEC_TIMER: {
        uint8_t tb[TIMERS_SNAPSHOT_BYTES];
        timers_snapshot_write(tb);
        out_section(o, BS_SEC_TIMER, tb, sizeof tb);
        break;
    }
    case BS_SEC_CLOCK: {
        uint8_t cb[8];
        pst_w_init(&w, cb, sizeof cb);
        pst_w_u64(&w, psx_cycle_count);
        out_section(o, BS_SEC_CLOCK, cb, sizeof cb);
        break;
    }
    case BS_SEC_DMA: {
        std::vector<uint8_t> dma(DMA_SNAPSHOT_BYTES);
        dma_snapshot_write(dma.data());
        out_section(o, BS_SEC_DMA, dma.data(), dma.size());
        break;
    }
    case BS_SEC_ICACHE:
        le_words(b, g_psx_icache_tv, kIcacheWords);
        out_section(o, BS_SEC_ICACHE, b.data(), b.size());
        break;
    case BS_SEC_DIRTY: {
        const uint32_t nbits = dirty_ram_get_bitmap_word_count();
        for (uint32_t i = 0; i < nbits; i++) {
            const uint32_t v = dirty_ram_get_bitmap_word(i);
            le_words(b, &v, 1);
        }
        out_section(o, BS_SEC_DIRTY, b.data(), b.size());
        break;
    }
    case BS_SEC_RUN: {
        uint8_t rb[BOOT_STATE_RUN_BYTES];
        pst_w_init(&w, rb, sizeof rb);
        write_run(&w, cpu);
        if (w.written != sizeof rb) o.failed = true;
        out_section(o, BS_SEC_RUN, rb, sizeof rb);
        break;
    }
    default: break;
    }
}

// use_mirror: raw saves of the self-check; the load's own undo snapshot
// reads VRAM through the renderer and leaves the mirror alone.
bool save_to(BsOut& o, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, bool use_mirror) {
    if (!cpu) return false;
    psx_cyc_batch_flush();
    const uint32_t header[9] = {BOOT_STATE_MAGIC,         BOOT_STATE_VERSION, bios_checksum,
                                entry_pc,                 BOOT_STATE_CODEGEN_HASH, (uint32_t)BOOT_STATE_ABI_TAG,
                                BOOT_STATE_CODEGEN_VER,   s_layout->count, 0};
    for (uint32_t v : header) out_u32(o, v);

    for (uint32_t i = 0; i < s_layout->count; i++) {
        const uint32_t tag = s_layout->order[i];
        if (const BootStateSection* d = device_section(tag)) {
            if (!d->save(&o, use_mirror ? 1 : 0)) o.failed = true;
        } else {
            save_core_section(o, tag, cpu);
        }
    }
    if (!o.no_zlib) finish_compressed(o);
    return !o.failed && o.len <= BOOT_STATE_MAX_BYTES;
}

int save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data, size_t* out_len,
                bool raw, bool use_mirror) {
    if (!out_data || !out_len) return 0;
    BsOut o;
    o.no_zlib = raw;
    // A compressed save writes only the header before it knows its size.
    const bool room = raw ? out_reserve(o, 5u << 20) : out_reserve_exact(o, BOOT_STATE_HEADER_BYTES);
    if (!room || !save_to(o, cpu, bios_checksum, entry_pc, use_mirror)) {
        std::free(o.data);
        return 0;
    }
    *out_data = o.data;
    *out_len = o.len;
    return 1;
}

// The load's undo snapshot, written into one buffer kept from load to load:
// a fresh one each time costs more in page faults than writing it.
uint8_t* s_undo;
size_t s_undo_cap;

bool save_undo(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, size_t* len) {
    BsOut o;
    o.no_zlib = true;
    o.data = s_undo;
    o.cap = s_undo_cap;
    const bool ok = out_reserve(o, 5u << 20) && save_to(o, cpu, bios_checksum, entry_pc, false);
    s_undo = o.data;
    s_undo_cap = o.cap;
    *len = o.len;
    return ok;
}

// ---- loading ----

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t rd64(const uint8_t* p) { return rd32(p) | (uint64_t)rd32(p + 4) << 32; }

struct Section;
std::vector<uint8_t> s_inflate_pool[17];

struct Section {
    uint32_t index, tag;
    uint32_t flags = 0;
    uint64_t stored = 0;
    size_t offset = 0;
    const uint8_t* body;
    size_t len;
    std::vector<uint8_t> inflated;
};

void reject_section(const char* name, const Section& s, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void reject_section(const char* name, const Section& s, const char* fmt, ...) {
    char problem[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(problem, sizeof problem, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "boot_state: reject — %s: section %u (tag %u): %s\n", name, s.index, s.tag, problem);
}

// Inflates exactly raw bytes; a stream that yields more or fewer is refused.
bool inflate_exact(const uint8_t* z, size_t zlen, size_t raw, std::vector<uint8_t>& out, const char** why) {
    // One byte of room more than raw tells a longer stream from an exact one.
    try {
        if (out.size() < raw + 1) out.resize(raw + 1);
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        return false;
    }
    libdeflate_decompressor* d = decompressor();
    if (!d) {
        *why = "inflate failed";
        return false;
    }
    size_t got = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress(d, z, zlen, out.data(), raw + 1, &got);
    if (rc == LIBDEFLATE_SUCCESS && got == raw) return true;
    static thread_local char msg[96];
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE || (rc == LIBDEFLATE_SUCCESS && got > raw))
        std::snprintf(msg, sizeof msg, "inflates to more than %zu bytes", raw);
    else if (rc == LIBDEFLATE_SUCCESS) std::snprintf(msg, sizeof msg, "inflates to %zu bytes, expected %zu", got, raw);
    else std::snprintf(msg, sizeof msg, "damaged zlib stream");
    *why = msg;
    return false;
}

// The body size each tag must have (-1: any multiple of 4; -2: not ours;
// -3: any, the body checked when applied).
long expected_size(uint32_t tag, size_t len) {
    switch (tag) {
    case BS_SEC_CPU: return kCpuBytes;
    case BS_SEC_RAM: return PSX_RAM_SIZE;
    case BS_SEC_SPAD: return PSX_SCRATCHPAD_SIZE;
    case BS_SEC_IRQ: return len == 8 ? 8 : 12;
    case BS_SEC_TIMER: return 48;
    case BS_SEC_CLOCK: return 8;
    case BS_SEC_DMA: return DMA_SNAPSHOT_BYTES;
    case BS_SEC_DIRTY: return -1;
    case BS_SEC_ICACHE: return kIcacheWords * 4;
    case BS_SEC_RUN: return BOOT_STATE_RUN_BYTES;
    default: {
        const BootStateSection* d = device_section(tag);
        return d ? d->expected_size(len) : -2;
    }
    }
}

// Frames, inflates and size-checks every section. Prints the first problem.
bool parse_sections(const uint8_t* data, size_t len, const char* name, std::vector<Section>& out,
                    bool keep_unknown = false) {
    const uint32_t count = rd32(data + 28);
    if (count == 0) {
        std::fprintf(stderr, "boot_state: reject — %s: no sections\n", name);
        return false;
    }
    size_t at = BOOT_STATE_HEADER_BYTES;
    bool seen[19] = {};
    out.reserve(count < 64 ? count : 64);
    for (uint32_t i = 1; i <= count; i++) {
        Section s;
        s.index = i;
        s.tag = 0;
        if (len - at < 16) {
            std::fprintf(stderr, "boot_state: reject — %s: section %u: header cut short (%zu bytes left)\n", name, i,
                         len - at);
            return false;
        }
        s.tag = rd32(data + at);
        const uint32_t flags = rd32(data + at + 4);
        const uint64_t stored = rd64(data + at + 8);
        at += 16;
        if (stored > kMaxSection || stored > len - at) {
            reject_section(name, s, "length %llu exceeds the %zu bytes left", (unsigned long long)stored, len - at);
            return false;
        }
        const uint8_t* payload = data + at;
        s.flags = flags;
        s.stored = stored;
        s.offset = at;
        at += stored;
        if (flags == 0) {
            s.body = payload;
            s.len = stored;
        } else if (flags == 1) {
            if (stored < 4) {
                reject_section(name, s, "compressed length %llu below 4", (unsigned long long)stored);
                return false;
            }
            const uint32_t raw = rd32(payload);
            if (raw == 0 || raw > kMaxSection) {
                reject_section(name, s, "raw length %u outside 1..%zu", raw, kMaxSection);
                return false;
            }
            const long want = expected_size(s.tag, raw);
            if (want >= 0 && (size_t)want != raw) {
                reject_section(name, s, "raw length %u, expected %ld", raw, want);
                return false;
            }
            const char* why = nullptr;
            if (s.tag <= 16) s.inflated.swap(s_inflate_pool[s.tag]);
            if (!inflate_exact(payload + 4, stored - 4, raw, s.inflated, &why)) {
                reject_section(name, s, "%s", why);
                return false;
            }
            s.body = s.inflated.data();
            s.len = raw;
        } else {
            reject_section(name, s, "flags %u", flags);
            return false;
        }
        const long want = expected_size(s.tag, s.len);
        if (want == -1 ? (s.len % 4) != 0 : want >= 0 && (size_t)want != s.len) {
            if (want == -1) reject_section(name, s, "%zu bytes, not a multiple of 4", s.len);
            else reject_section(name, s, "%zu bytes, expected %ld", s.len, want);
            return false;
        }
        if (s.tag <= 18) seen[s.tag] = true;
        if (want != -2 || keep_unknown) out.push_back(std::move(s));
    }
    // Tags 1..15 are required wherever the layout has them (the machine's has
    // every one).
    for (uint32_t t = 1; t <= 15; t++) {
        if (!seen[t] && in_layout(t)) {
            std::fprintf(stderr, "boot_state: reject — %s: tag %u missing\n", name, t);
            return false;
        }
    }
    return true;
}

// Inflation buffers go back to the pool after a load (no page faults on
// the next one).
void recycle(std::vector<Section>& secs) {
    for (Section& s : secs)
        if (s.tag <= 16 && !s.inflated.empty() && s_inflate_pool[s.tag].empty()) s.inflated.swap(s_inflate_pool[s.tag]);
}

struct LoadTiming {
    double inflate = 0, ram = 0, vram = 0, spuram = 0, other = 0;
};

double ms_since(uint64_t t0) { return (double)(psx_time_ns() - t0) / 1e6; }

// Writes one checked section into the machine; false when a device refuses.
bool apply_section(const Section& s, CPUState* cpu, LoadTiming& t) {
    const uint64_t t0 = psx_time_ns();
    const uint8_t* b = s.body;
    switch (s.tag) {
    case BS_SEC_CPU: {
        uint32_t words[131];
        for (int i = 0; i < 131; i++) words[i] = rd32(b + 4 * i);
        std::memcpy(cpu->gpr, words, sizeof cpu->gpr);
        cpu->gpr[0] = 0;  // wired to 0: generated code reads it as a constant
        cpu->pc = words[32];
        cpu->hi = words[33];
        cpu->lo = words[34];
        std::memcpy(cpu->cop0, words + 35, sizeof cpu->cop0);
        std::memcpy(cpu->gte_data, words + 67, sizeof cpu->gte_data);
        std::memcpy(cpu->gte_ctrl, words + 99, sizeof cpu->gte_ctrl);
        if (g_core_cop2.canonicalize) g_core_cop2.canonicalize(cpu);
        break;
    }
    case BS_SEC_RAM:
        std::memcpy(memory_get_ram_ptr(), b, PSX_RAM_SIZE);
        psx_kernel_bless_note_range(0, PSX_RAM_SIZE);
        t.ram += ms_since(t0);
        return true;
    case BS_SEC_SPAD: std::memcpy(memory_get_scratchpad_ptr(), b, PSX_SCRATCHPAD_SIZE); break;
    case BS_SEC_IRQ:
        if (!interrupts_snapshot_read(b, (uint32_t)s.len)) return false;
        break;
    case BS_SEC_TIMER:
        if (!timers_snapshot_read(b, (uint32_t)s.len)) return false;
        break;
    case BS_SEC_CLOCK: psx_cycle_count = rd64(b); break;
    case BS_SEC_DMA:
        if (!dma_snapshot_read(b, (uint32_t)s.len)) return false;
        break;
    case BS_SEC_DIRTY: {
        std::vector<uint32_t> w(s.len / 4);
        for (size_t i = 0; i < w.size(); i++) w[i] = rd32(b + 4 * i);
        dirty_ram_set_bitmap_words(w.data(), (uint32_t)w.size());
        break;
    }
    case BS_SEC_ICACHE:
        for (uint32_t i = 0; i < kIcacheWords; i++) g_psx_icache_tv[i] = rd32(b + 4 * i);
        g_psx_icache_tag_writes++;
        break;
    case BS_SEC_RUN:
        // Handed to the resyncs that follow the load (they reset this state
        // for snapshots that do not carry it).
        read_run(b, s.len, s_run);
        s_run_cycles_pending = s_run_irq_pending = true;
        break;
    default: {
        const BootStateSection* d = device_section(s.tag);
        if (!d) break;
        if (!d->apply(b, s.len)) return false;
        double& slot = d->timing == BS_TIMING_VRAM ? t.vram : d->timing == BS_TIMING_SPURAM ? t.spuram : t.other;
        slot += ms_since(t0);
        return true;
    }
    }
    t.other += ms_since(t0);
    return true;
}

bool apply_all(const std::vector<Section>& secs, CPUState* cpu, LoadTiming& t, const Section** refused) {
    for (const Section& s : secs) {
        if (!apply_section(s, cpu, t)) {
            *refused = &s;
            return false;
        }
    }
    return true;
}

int load_named(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
               const char* name) {
    const uint64_t t0 = psx_time_ns();
    s_run_cycles_pending = s_run_irq_pending = false;
    char reason[256];
    if (!boot_state_check_buffer(data, len, bios_checksum, entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
        return 0;
    }
    if (!cpu) return 0;
    std::vector<Section> secs;
    if (!parse_sections(data, len, name, secs)) return 0;
    LoadTiming t;
    t.inflate = ms_since(t0);

    // The machine as it is, to put back should a device refuse its body.
    size_t undo_len = 0;
    if (!save_undo(cpu, bios_checksum, entry_pc, &undo_len)) {
        std::fprintf(stderr, "boot_state: reject — %s: no memory for the undo snapshot\n", name);
        return 0;
    }
    const Section* refused = nullptr;
    const bool ok = apply_all(secs, cpu, t, &refused);
    if (!ok) {
        reject_section(name, *refused, "the device refused its %zu-byte body", refused->len);
        std::vector<Section> back;
        LoadTiming ignored;
        const Section* again = nullptr;
        if (!parse_sections(s_undo, undo_len, "<undo>", back) || !apply_all(back, cpu, ignored, &again))
            std::fprintf(stderr, "boot_state: the machine could not be put back after a refused load\n");
        // The caller does not resync after a refused load: nothing to hand.
        s_run_cycles_pending = s_run_irq_pending = false;
        recycle(secs);
        return 0;
    }
    bool audio = false;
    for (const Section& s : secs) audio |= s.tag == BS_SEC_AUDIO;
    if (s_layout->after_load) s_layout->after_load(audio ? 1 : 0);
    recycle(secs);
    overlay_watch_invalidate_after_ram_restore();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 t.inflate, t.ram, t.vram, t.spuram, t.other, ms_since(t0), len);
    return 1;
}

}  // namespace

// Reads a whole snapshot file through the shared reader: a regular file,
// its size checked first (36 bytes to 64 MiB).
bool boot_state_read_file(const char* path, std::vector<uint8_t>& out, std::string& err) {
    if (!path) {
        err = "missing (null)";
        return false;
    }
    uint64_t size = 0;
    std::string e;
    errno = 0;
    if (!psx::stat_regular_file(path, &size, e)) {
        err = errno == ENOENT ? std::string("missing ") + path : e;
        return false;
    }
    if (size < BOOT_STATE_HEADER_BYTES || size > BOOT_STATE_MAX_BYTES) {
        err = "bad size " + std::to_string((long)size) + " for " + path;
        return false;
    }
    if (!psx::read_regular_file(path, BOOT_STATE_MAX_BYTES, out, e)) {
        err = e;
        return false;
    }
    if (out.size() < BOOT_STATE_HEADER_BYTES) {
        err = "bad size " + std::to_string((long)out.size()) + " for " + path;
        return false;
    }
    return true;
}

namespace {

void append_reason(char* reason, size_t cap, const char* part) {
    if (!reason || cap == 0) return;
    size_t n = std::strlen(reason);
    if (n && n + 1 < cap) {
        reason[n++] = ',';
        reason[n] = 0;
    }
    if (n + 1 >= cap) return;
    std::snprintf(reason + n, cap - n, "%s", part);
}

}  // namespace

// ---- interface ----

extern "C" int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                                      size_t* out_len) {
    return save_buffer(cpu, bios_checksum, entry_pc, out_data, out_len, false, false);
}

extern "C" void boot_state_set_save_workers(int n) { s_save_workers = n < 1 ? 1 : n > 8 ? 8 : n; }

extern "C" size_t boot_state_last_deflated_bytes(void) { return s_last_deflated; }

extern "C" void boot_state_drop_kept_sections(void) {
    // The buffers stay for the next save to fill.
    for (ZSection& z : s_zslots) z.valid = false;
}

extern "C" int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                                          uint8_t** out_data, size_t* out_len) {
    return save_buffer(cpu, bios_checksum, entry_pc, out_data, out_len, true, true);
}

extern "C" int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    if (!path || !*path) return 0;
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer(cpu, bios_checksum, entry_pc, &data, &len)) {
        std::fprintf(stderr, "boot_state: cannot save %s: the snapshot could not be built\n", path);
        return 0;
    }
    const int ok = psx_atomic_write_file(path, data, len);
    const int e = errno;
    std::free(data);
    if (!ok) std::fprintf(stderr, "boot_state: cannot write %s: %s\n", path, std::strerror(e));
    return ok;
}

extern "C" int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                       char* reason, size_t reason_cap) {
    if (reason && reason_cap) reason[0] = 0;
    if (!data || len < BOOT_STATE_HEADER_BYTES) {
        append_reason(reason, reason_cap, "missing_or_truncated");
        return 0;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        append_reason(reason, reason_cap, "too_large");
        return 0;
    }
    char part[64];
    bool ok = true;
    auto mismatch = [&](bool bad, const char* text) {
        if (!bad) return;
        ok = false;
        append_reason(reason, reason_cap, text);
    };
    const uint32_t magic = rd32(data), version = rd32(data + 4), bios = rd32(data + 8), entry = rd32(data + 12),
                   hash = rd32(data + 16), ver = rd32(data + 24);
    const int32_t abi = (int32_t)rd32(data + 20);
    std::snprintf(part, sizeof part, "magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
    mismatch(magic != BOOT_STATE_MAGIC, part);
    std::snprintf(part, sizeof part, "version=%u(want %u..%u)", version, BOOT_STATE_VERSION, BOOT_STATE_VERSION);
    mismatch(version != BOOT_STATE_VERSION, part);
    std::snprintf(part, sizeof part, "bios=%08X(want %08X)", bios, bios_checksum);
    mismatch(bios != bios_checksum, part);
    std::snprintf(part, sizeof part, "entry=%08X(want %08X)", entry, entry_pc);
    mismatch(entry != entry_pc, part);
    std::snprintf(part, sizeof part, "codegen_hash=%08X(want %08X)", hash, BOOT_STATE_CODEGEN_HASH);
    mismatch(hash != BOOT_STATE_CODEGEN_HASH, part);
    std::snprintf(part, sizeof part, "abi_tag=%d(want %d)", abi, BOOT_STATE_ABI_TAG);
    mismatch(abi != BOOT_STATE_ABI_TAG, part);
    std::snprintf(part, sizeof part, "codegen_ver=%u(want %u)", ver, BOOT_STATE_CODEGEN_VER);
    mismatch(ver != BOOT_STATE_CODEGEN_VER, part);
    return ok ? 1 : 0;
}

extern "C" int boot_state_peek_pc(const uint8_t* data, size_t len, uint32_t* pc_out) {
    if (!data || len < BOOT_STATE_HEADER_BYTES || len > BOOT_STATE_MAX_BYTES || rd32(data) != BOOT_STATE_MAGIC) return 0;
    const uint32_t count = rd32(data + 28);
    size_t at = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < count && len - at >= 16; i++) {
        const uint32_t tag = rd32(data + at), flags = rd32(data + at + 4);
        const uint64_t stored = rd64(data + at + 8);
        at += 16;
        if (stored > len - at) return 0;
        if (tag == BS_SEC_CPU) {
            const uint8_t* body = data + at;
            std::vector<uint8_t> raw;
            if (flags == 1) {
                const char* why = nullptr;
                if (stored < 4 || rd32(body) != kCpuBytes || !inflate_exact(body + 4, stored - 4, kCpuBytes, raw, &why))
                    return 0;
                body = raw.data();
            } else if (flags != 0 || stored != kCpuBytes) {
                return 0;
            }
            if (pc_out) *pc_out = rd32(body + 4 * 32);
            return 1;
        }
        at += stored;
    }
    return 0;
}

extern "C" int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                      CPUState* cpu) {
    return load_named(data, len, bios_checksum, entry_pc, cpu, "<buffer>");
}

extern "C" int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!boot_state_read_file(path, bytes, err)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", err.c_str());
        return 0;
    }
    return load_named(bytes.data(), bytes.size(), bios_checksum, entry_pc, cpu, path);
}

extern "C" int boot_state_take_run_cycles(CPUState* cpu) {
    if (!s_run_cycles_pending || !cpu) return 0;
    s_run_cycles_pending = false;
    cpu->muldiv_ts_done = s_run.muldiv_ts_done;
    cpu->gte_ts_done = s_run.gte_ts_done;
    std::memcpy(cpu->read_absorb, s_run.read_absorb, sizeof cpu->read_absorb);
    cpu->read_absorb_which = s_run.read_absorb_which;
    cpu->read_fudge = s_run.read_fudge;
    cpu->ld_which_t = s_run.ld_which_t;
    cpu->ld_absorb = s_run.ld_absorb;
    psx_devices_set_service_state(s_run.synced, s_run.next_service);
    dirty_ram_set_run_state(&s_run.interp);
    return 1;
}

extern "C" int boot_state_take_run_irq(void) {
    if (!s_run_irq_pending) return 0;
    s_run_irq_pending = false;
    psx_irq_set_cooldown_until(s_run.cooldown);
    return 1;
}

extern "C" int boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!path || !*path) {
        s_capture_path[0] = 0;
        return 1;
    }
    if (std::strlen(path) > sizeof s_capture_path - 1) {
        std::fprintf(stderr, "boot_state: capture path longer than %zu characters refused: %.60s...\n",
                     sizeof s_capture_path - 1, path);
        return 0;
    }
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path);
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
    return 1;
}

extern "C" void boot_state_trigger_capture(CPUState* cpu) {
    if (!s_capture_path[0]) return;
    char path[sizeof s_capture_path];
    std::memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = 0;
    if (boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path))
        std::fprintf(stderr, "boot_state: captured %s\n", path);
}

extern "C" void boot_state_put_section(BootStateOut* o, uint32_t tag, const uint8_t* body, size_t len) {
    out_section(*o, tag, body, len);
}

extern "C" void boot_state_set_layout(const BootStateLayout* layout) { s_layout = layout ? layout : &kCoreLayout; }

extern "C" int boot_state_describe(const uint8_t* data, size_t len, const char* name, BootStateSectionInfo* out,
                                   int max) {
    char reason[256];
    const uint32_t bios = data && len >= 16 ? rd32(data + 8) : 0, entry = data && len >= 16 ? rd32(data + 12) : 0;
    if (!boot_state_check_buffer(data, len, bios, entry, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
        return -1;
    }
    std::vector<Section> secs;
    if (!parse_sections(data, len, name ? name : "<buffer>", secs, true)) return -1;
    for (size_t i = 0; i < secs.size() && (int)i < max && out; i++)
        out[i] = {secs[i].tag, secs[i].flags, secs[i].stored, (uint32_t)secs[i].len, secs[i].offset};
    return (int)secs.size();
}
