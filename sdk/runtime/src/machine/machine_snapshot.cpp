// The snapshot's sections on this machine: their order, and the device
// bodies (GPU, VRAM, SPU, SPU RAM, CD-ROM, SIO, MDEC and the audio pair)
// that the core frames. Also the VRAM mirror that lets raw saves copy only
// the rows the GPU marked dirty.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "brevian/cdrom/cdrom.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/machine/machine.h"
#include "brevian/mdec/mdec.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"
#include "machine_internal.h"

namespace {

// Copy of VRAM as of the last sync, kept between saves so that a mirrored save has to fetch only
// the rows changed since. It can serve as the base of an incremental copy only while
// s_vram_mirror_valid is nonzero.
uint16_t s_vram_mirror[GPU_VRAM_PIXELS];
uint16_t s_vram_scratch[GPU_VRAM_PIXELS];  // VRAM read back for a save, or a body being loaded
int s_vram_mirror_valid;
// Describes the last mirrored save; 512 rows with incremental 0 stands for a full copy.
uint32_t s_last_vram_dirty_rows = 512;
int s_last_vram_incremental;

// Little-endian, from any alignment. p[3] is widened before its shift because 0x80 or more shifted
// left by 24 does not fit a signed int.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// A device body through its size and writer.
int put_device(BootStateOut* o, uint32_t tag, uint32_t (*bytes)(void), void (*write)(uint8_t*)) {
    // The buffer is sized from this one call, so write must fill no more than n bytes. An empty
    // body still gets a one-byte buffer for a usable pointer, but its section is put with length
    // 0.
    const uint32_t n = bytes();
    std::vector<uint8_t> buf(n ? n : 1);
    write(buf.data());
    boot_state_put_section(o, tag, buf.data(), n);
    return 1;
}

// Raw saves with dirty tracking: the mirror follows the GPU's dirty rows.
void sync_vram_mirror() {
    const uint16_t* live = gpu_get_vram();
    if (live) {
        const uint32_t n = gpu_vram_dirty_row_count();
        const bool was_valid = s_vram_mirror_valid;
        // An invalid mirror has no rows to build on, and 512 dirty rows are the whole image.
        // was_valid is read beforehand because this branch sets the flag, and the statistic below
        // must tell a first fill from an increment.
        if (!s_vram_mirror_valid || n >= 512) {
            std::memcpy(s_vram_mirror, live, sizeof s_vram_mirror);
            s_vram_mirror_valid = 1;
        } else {
            // One bit per row, 64 rows to a mask word: row 70 is bit 6 of mask[1].
            const uint64_t* mask = gpu_vram_dirty_mask();
            for (uint32_t y = 0; y < 512; y++)
                if ((mask[y >> 6] >> (y & 63)) & 1u)
                    std::memcpy(s_vram_mirror + y * GPU_VRAM_WIDTH, live + y * GPU_VRAM_WIDTH, GPU_VRAM_WIDTH * 2);
        }
        s_last_vram_dirty_rows = n;
        s_last_vram_incremental = n < 512 && was_valid;
        // Verification compares the whole mirror with a read-back from the renderer. On a mismatch
        // the read-back replaces the mirror, so the section about to be put holds what the
        // renderer returned.
        if (gpu_vram_dirty_verify_enabled()) {
            std::vector<uint16_t> back(GPU_VRAM_PIXELS);
            gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, back.data());
            if (std::memcmp(back.data(), s_vram_mirror, sizeof s_vram_mirror) != 0) {
                std::fprintf(stderr, "brevian: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                             s_last_vram_dirty_rows, s_last_vram_incremental);
                std::memcpy(s_vram_mirror, back.data(), sizeof s_vram_mirror);
                s_last_vram_dirty_rows = 512;
                s_last_vram_incremental = 0;
            }
        }
    } else {
        gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, s_vram_mirror);
        s_vram_mirror_valid = 1;
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
    }
    // The marks may go only after the mirror has taken their rows; cleared earlier, those rows
    // would stay old in later incremental saves.
    gpu_vram_dirty_clear();
}

// ---- GPU (7) and VRAM (8) ----

long gpu_size(size_t) { return gpu_snapshot_bytes(); }
// A GPU body that comes out short fails the save.
int gpu_save(BootStateOut* o, int) {
    const uint32_t n = gpu_snapshot_bytes();
    std::vector<uint8_t> gb(n ? n : 1);
    // A size of 0 fails too. The section is put in either case, so the return value alone carries
    // the failure.
    const bool ok = n != 0 && gpu_snapshot_write_checked(gb.data(), n) == n;
    boot_state_put_section(o, BS_SEC_GPU, gb.data(), n);
    return ok ? 1 : 0;
}
int gpu_apply(const uint8_t* b, size_t len) { return gpu_snapshot_read(b, (uint32_t)len); }

long vram_size(size_t) { return GPU_VRAM_BYTES; }
int vram_save(BootStateOut* o, int use_mirror) {
    if (use_mirror && gpu_vram_dirty_tracking()) {
        sync_vram_mirror();
        boot_state_put_section(o, BS_SEC_VRAM, reinterpret_cast<const uint8_t*>(s_vram_mirror), GPU_VRAM_BYTES);
    } else {
        // This path leaves the mirror, its valid flag and the dirty marks alone, so a later
        // mirrored save continues from where they stood.
        gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, s_vram_scratch);
        boot_state_put_section(o, BS_SEC_VRAM, reinterpret_cast<const uint8_t*>(s_vram_scratch), GPU_VRAM_BYTES);
        if (use_mirror) {
            s_last_vram_dirty_rows = 512;
            s_last_vram_incremental = 0;
        }
    }
    return 1;
}
int vram_apply(const uint8_t* b, size_t) {
    // The length argument is unused: b must hold GPU_VRAM_BYTES, the size vram_size states.
    std::memcpy(s_vram_scratch, b, GPU_VRAM_BYTES);
    gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, s_vram_scratch);
    // The mirror now equals the uploaded image, so marks from before or during the upload need no
    // second copy. Without tracking nothing would record later changes, so the mirror is given up.
    if (gpu_vram_dirty_tracking()) {
        std::memcpy(s_vram_mirror, s_vram_scratch, GPU_VRAM_BYTES);
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        s_vram_mirror_valid = 0;
    }
    return 1;
}

// ---- SPU (9), SPU RAM (10), CD-ROM (11), SIO (13), MDEC (15) ----

long spu_size(size_t) { return spu_snapshot_bytes(); }
int spu_save(BootStateOut* o, int) { return put_device(o, BS_SEC_SPU, spu_snapshot_bytes, spu_snapshot_write); }
int spu_apply(const uint8_t* b, size_t len) { return spu_snapshot_read(b, (uint32_t)len); }

// Without SPU RAM the section is empty: spuram_save puts length 0, and spuram_apply skips its copy
// for length 0.
long spuram_size(size_t) { return spu_get_ram_ptr() ? spu_get_ram_bytes() : 0; }
int spuram_save(BootStateOut* o, int) {
    boot_state_put_section(o, BS_SEC_SPURAM, spu_get_ram_ptr(), spu_get_ram_ptr() ? spu_get_ram_bytes() : 0);
    return 1;
}
int spuram_apply(const uint8_t* b, size_t len) {
    if (len) std::memcpy(spu_get_ram_ptr(), b, len);
    return 1;
}

long cdrom_size(size_t) { return cdrom_snapshot_bytes(); }
int cdrom_save(BootStateOut* o, int) {
    return put_device(o, BS_SEC_CDROM, cdrom_snapshot_bytes, cdrom_snapshot_write);
}
int cdrom_apply(const uint8_t* b, size_t len) { return cdrom_snapshot_read(b, (uint32_t)len); }

long sio_size(size_t) { return sio_snapshot_bytes(); }
int sio_save(BootStateOut* o, int) { return put_device(o, BS_SEC_SIO, sio_snapshot_bytes, sio_snapshot_write); }
int sio_apply(const uint8_t* b, size_t len) { return sio_snapshot_read(b, (uint32_t)len); }

long mdec_size(size_t) { return mdec_snapshot_bytes(); }
int mdec_save(BootStateOut* o, int) { return put_device(o, BS_SEC_MDEC, mdec_snapshot_bytes, mdec_snapshot_write); }
int mdec_apply(const uint8_t* b, size_t len) { return mdec_snapshot_read(b, (uint32_t)len); }

// ---- audio (18): a length-prefixed SPU part, then the CD-ROM's ----

long audio_size(size_t) { return -3; }  // its parts check themselves
int audio_save(BootStateOut* o, int) {
    // Kept between saves, as the self-check saves often.
    static std::vector<uint8_t> ab;
    const uint32_t n = spu_audio_state_bytes();
    // Zero-filling the reused buffer keeps bytes of an earlier save out of this one. The prefix is
    // little-endian: n = 0x1234 is stored as 34 12 00 00.
    ab.assign(4 + (size_t)n + CDROM_AUDIO_STATE_BYTES, 0);
    for (int i = 0; i < 4; i++) ab[i] = (uint8_t)(n >> (8 * i));
    spu_audio_state_write(ab.data() + 4);
    cdrom_audio_state_write(ab.data() + 4 + n);
    boot_state_put_section(o, BS_SEC_AUDIO, ab.data(), ab.size());
    return 1;
}
int audio_apply(const uint8_t* b, size_t len) {
    if (len < 4) return 0;
    const uint32_t n = rd32(b);
    // n is bounded first so that the second subtraction cannot wrap: with len 10 and n 7, 7 > 6
    // already refuses the body.
    if (n > len - 4 || len - 4 - n != CDROM_AUDIO_STATE_BYTES) return 0;
    // The CD-ROM part is read first; if it is refused, the SPU part is not read.
    return cdrom_audio_state_read(b + 4 + n, CDROM_AUDIO_STATE_BYTES) && spu_audio_state_read(b + 4, n);
}

// Looked up by tag; the sequence of sections comes from kOrder, which also lists tags without a
// row here, such as BS_SEC_CPU.
const BootStateSection kDeviceSections[] = {
    {BS_SEC_GPU, gpu_size, gpu_save, gpu_apply, BS_TIMING_OTHER},
    {BS_SEC_VRAM, vram_size, vram_save, vram_apply, BS_TIMING_VRAM},
    {BS_SEC_SPU, spu_size, spu_save, spu_apply, BS_TIMING_OTHER},
    {BS_SEC_SPURAM, spuram_size, spuram_save, spuram_apply, BS_TIMING_SPURAM},
    {BS_SEC_CDROM, cdrom_size, cdrom_save, cdrom_apply, BS_TIMING_OTHER},
    {BS_SEC_SIO, sio_size, sio_save, sio_apply, BS_TIMING_OTHER},
    {BS_SEC_MDEC, mdec_size, mdec_save, mdec_apply, BS_TIMING_OTHER},
    {BS_SEC_AUDIO, audio_size, audio_save, audio_apply, BS_TIMING_OTHER},
};

// The order every snapshot of this machine has had.
const uint32_t kOrder[] = {
    BS_SEC_CPU,  BS_SEC_RAM,    BS_SEC_SPAD,  BS_SEC_IRQ, BS_SEC_TIMER,  BS_SEC_CLOCK, BS_SEC_GPU,   BS_SEC_VRAM, BS_SEC_SPU,
    BS_SEC_SPURAM, BS_SEC_CDROM, BS_SEC_DMA, BS_SEC_SIO, BS_SEC_MDEC, BS_SEC_ICACHE, BS_SEC_DIRTY, BS_SEC_RUN, BS_SEC_AUDIO,
};
static_assert(sizeof kOrder / sizeof kOrder[0] == BOOT_STATE_SECTION_COUNT, "the header counts every section");

}  // namespace

// A const object at namespace scope has internal linkage by default; extern lets other files link
// to this one.
extern const BootStateLayout kMachineSnapshotLayout = {kOrder, sizeof kOrder / sizeof kOrder[0], kDeviceSections,
                                                       sizeof kDeviceSections / sizeof kDeviceSections[0],
                                                       spu_audio_state_after_load};

// Makes the next mirrored save copy everything. The GPU's dirty marks stay as they are.
extern "C" void boot_state_vram_mirror_reset(void) {
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

extern "C" uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
extern "C" int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }
