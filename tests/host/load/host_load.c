/* host_load: the 3D load disc's program. Every frame it moves a 29 x 29
 * vertex wave mesh through the GTE (RTPS and NCDS per vertex, NCLIP and
 * AVSZ3 per triangle), sorts its 1,568 triangles (half Gouraud, half
 * Gouraud-shaded and textured) into a 1,024-entry ordering table cleared by
 * DMA channel 6, and sends the table to the GPU as a DMA linked list, double
 * buffered. Four SPU voices loop a sample, one keyed on again every 30
 * frames, and the CD-ROM reads LOAD.DAT (at a fixed sector) one sector at a
 * time by DMA channel 3, over and over, while the frames run.
 *
 * It polls the CD-ROM, the GPU and the DMA channels; the vertical blank it
 * waits for through a BIOS event (the kernel's interrupt handler) when
 * booted by the BIOS, and by polling the interrupt status when loaded bare
 * (no kernel). Either way it runs the same frames: what it draws in a frame
 * depends on the frame's number alone. With a kernel present it prints
 * "host_load: frame N polys P" every 60 frames and "host_load: cd pass K
 * sectors S sum 0xXXXXXXXX" after each whole read of the file (sum: FNV-1a
 * over its bytes, tools-side checkable). */
#include <stdint.h>

int bios_printf(const char* fmt, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
void exit_critical_section(void);

#define REG32(a) (*(volatile uint32_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG8(a) (*(volatile uint8_t*)(a))
#define GP0 REG32(0x1F801810u)
#define GP1 REG32(0x1F801814u)
#define GPUSTAT REG32(0x1F801814u)
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)
#define DPCR REG32(0x1F8010F0u)
#define D2_MADR REG32(0x1F8010A0u)
#define D2_BCR REG32(0x1F8010A4u)
#define D2_CHCR REG32(0x1F8010A8u)
#define D3_MADR REG32(0x1F8010B0u)
#define D3_BCR REG32(0x1F8010B4u)
#define D3_CHCR REG32(0x1F8010B8u)
#define D6_MADR REG32(0x1F8010E0u)
#define D6_BCR REG32(0x1F8010E4u)
#define D6_CHCR REG32(0x1F8010E8u)
#define SPU16(off) REG16(0x1F801C00u + (off))
#define CD_INDEX REG8(0x1F801800u)
#define CD_REG1 REG8(0x1F801801u)
#define CD_REG2 REG8(0x1F801802u)
#define CD_REG3 REG8(0x1F801803u)

/* LOAD.DAT's place and size on the disc (tools/disc/mkdisc.py --file ...@LBA). */
#define LOAD_LBA 200u
#define LOAD_SECTORS 48u

#define GRID 29
#define VERTS (GRID * GRID)
#define TRIS ((GRID - 1) * (GRID - 1) * 2)
#define OT_LEN 1024

#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" #reg : : "r"((uint32_t)(v)))
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" #reg : : "r"((uint32_t)(v)))
#define MFC2(reg, out) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define COP2(word) __asm__ volatile("nop\n\tnop\n\t.word " #word)

static int have_kernel(void) { return REG32(0x800000A0u) != 0; }

/* ---- the GPU ---- */

static void gp0(uint32_t w) {
    while (!(GPUSTAT & (1u << 26))) {
    }
    GP0 = w;
}

static void setup_display(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x03000001u; /* display off */
    GP1 = 0x05000000u;
    GP1 = 0x06C60260u; /* horizontal range */
    GP1 = 0x07040010u; /* vertical range: 240 lines */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit */
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    gp0(0xE1000400u | 10u | (2u << 7)); /* draw to display; texture page 640, 15-bit */
}

/* The texture: a 64x64 15-bit block at (640, 0), a pattern of the position. */
static void load_texture(void) {
    gp0(0xA0000000u);
    gp0(0x00000280u);
    gp0(0x00400040u);
    for (uint32_t i = 0; i < 64u * 64u / 2u; i++) {
        const uint32_t x = (i * 2) & 63, y = (i * 2) >> 6;
        const uint32_t a = ((x ^ y) & 31) | ((y & 31) << 5) | ((x & 31) << 10);
        const uint32_t b = (((x + 1) ^ y) & 31) | ((y & 31) << 5) | (((x + 1) & 31) << 10);
        gp0(a | b << 16);
    }
}

/* ---- the SPU: four voices looping a 16-block ADPCM sample at 0x1000 ---- */

static void setup_spu(void) {
    SPU16(0x1AA) = 0xC000;
    SPU16(0x180) = 0x3FFF;
    SPU16(0x182) = 0x3FFF;
    SPU16(0x1AC) = 0x0004;
    SPU16(0x1A6) = 0x1000 / 8;
    SPU16(0x1AA) = 0xC010; /* manual write */
    for (uint32_t b = 0; b < 16; b++) {
        SPU16(0x1A8) = (uint16_t)(b == 15 ? 0x0300u : (b == 0 ? 0x0400u : 0));
        for (uint32_t k = 0; k < 7; k++) SPU16(0x1A8) = (uint16_t)(0x2345u * (b + 2 * k + 1));
    }
    SPU16(0x1AA) = 0xC000;
    for (uint32_t v = 0; v < 4; v++) {
        const uint32_t base = v * 16;
        SPU16(base + 0x0) = 0x1800;
        SPU16(base + 0x2) = 0x1800;
        SPU16(base + 0x4) = (uint16_t)(0x0600 + v * 0x180);
        SPU16(base + 0x6) = 0x1000 / 8;
        SPU16(base + 0x8) = 0x80FF;
        SPU16(base + 0xA) = 0x1FC0;
    }
    SPU16(0x188) = 0x000F;
}

/* ---- the CD-ROM: one sector at a time (Setloc, ReadN, the sector, Pause) ---- */

enum { CD_IDLE, CD_SETLOC, CD_READ, CD_DATA, CD_PAUSE, CD_PAUSED };
static uint32_t s_cd_state, s_cd_sector, s_cd_sum = 2166136261u, s_cd_passes, s_cd_errors;
static uint8_t s_sector[2048] __attribute__((aligned(4)));

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

static void cd_command(uint8_t cmd, const uint8_t* params, uint32_t n) {
    CD_INDEX = 0;
    while (CD_INDEX & 0x80) { /* busy */
    }
    for (uint32_t i = 0; i < n; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
}

static void cd_start(void) {
    const uint32_t at = LOAD_LBA + s_cd_sector + 150;
    const uint8_t msf[3] = {bcd(at / 4500), bcd(at / 75 % 60), bcd(at % 75)};
    cd_command(0x02, msf, 3); /* Setloc */
    s_cd_state = CD_SETLOC;
}

/* The interrupt the controller raised (0 if none), its responses drained
 * and the flag acknowledged. */
static uint32_t cd_take_irq(void) {
    CD_INDEX = 1;
    const uint32_t irq = CD_REG3 & 7u;
    if (!irq) return 0;
    while (CD_INDEX & 0x20) (void)CD_REG1; /* the response bytes */
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    return irq;
}

static void cd_take_sector(void) {
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    while (!(CD_INDEX & 0x40)) {
    }
    /* The sector's 2,048 bytes by DMA channel 3, as 512 words. */
    D3_MADR = (uint32_t)s_sector;
    D3_BCR = 512;
    D3_CHCR = 0x11000000u;
    while (D3_CHCR & (1u << 24)) {
    }
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    uint32_t h = s_cd_sum;
    for (uint32_t i = 0; i < 2048; i++) h = (h ^ s_sector[i]) * 16777619u;
    s_cd_sum = h;
}

/* One step of the reader: what the controller said since the last call. */
static void cd_poll(void) {
    if (s_cd_state == CD_IDLE) {
        cd_start();
        return;
    }
    const uint32_t irq = cd_take_irq();
    if (!irq) return;
    if (irq == 5) { /* error: the sector again from its Setloc */
        s_cd_errors++;
        cd_start();
        return;
    }
    switch (s_cd_state) {
        case CD_SETLOC:
            if (irq == 3) {
                cd_command(0x06, 0, 0); /* ReadN */
                s_cd_state = CD_READ;
            }
            break;
        case CD_READ:
            if (irq == 3) s_cd_state = CD_DATA;
            break;
        case CD_DATA:
            if (irq == 1) {
                cd_take_sector();
                cd_command(0x09, 0, 0); /* Pause */
                s_cd_state = CD_PAUSE;
            }
            break;
        case CD_PAUSE:
            if (irq == 3) s_cd_state = CD_PAUSED;
            break;
        case CD_PAUSED:
            if (irq == 2) {
                if (++s_cd_sector == LOAD_SECTORS) {
                    s_cd_passes++;
                    if (have_kernel())
                        bios_printf("host_load: cd pass %d sectors %d sum 0x%08x\n", (int)s_cd_passes,
                                    (int)LOAD_SECTORS, (unsigned)s_cd_sum);
                    s_cd_sector = 0;
                    s_cd_sum = 2166136261u;
                }
                cd_start();
            }
            break;
    }
}

/* ---- the mesh through the GTE ---- */

static int16_t s_sin[256]; /* 4.12 */
static uint32_t s_sxy[VERTS], s_rgb[VERTS];
static uint16_t s_sz[VERTS];
static uint32_t s_ot[2][OT_LEN];
/* Per buffer and triangle pair: a Gouraud triangle (7 words with its tag)
 * and a shaded textured one (10 words). */
static uint32_t s_prims[2][(GRID - 1) * (GRID - 1) * 17];
static uint32_t s_backfaces, s_polys;

static void make_sine(void) {
    /* Minsky's circle: a fixed-point rotation by 2 pi / 256 a step. */
    int32_t c = 4096 << 8, s = 0;
    for (int i = 0; i < 256; i++) {
        s_sin[i] = (int16_t)(s >> 8);
        c -= (s * 101) >> 12;
        s += (c * 101) >> 12;
    }
}
static int32_t isin(uint32_t a) { return s_sin[a & 255]; }
static int32_t icos(uint32_t a) { return s_sin[(a + 64) & 255]; }

static uint32_t pack(int32_t lo, int32_t hi) { return (uint32_t)(lo & 0xFFFF) | (uint32_t)hi << 16; }

static void gte_setup(uint32_t frame) {
    /* Rotation: Rz(frame) * Rx(tilt), 4.12. */
    const int32_t cz = icos(frame), sz = isin(frame);
    const int32_t cx = icos(36), sx = isin(36);
    const int32_t m11 = cz, m12 = (-sz * cx) >> 12, m13 = (sz * sx) >> 12;
    const int32_t m21 = sz, m22 = (cz * cx) >> 12, m23 = (-cz * sx) >> 12;
    const int32_t m31 = 0, m32 = sx, m33 = cx;
    CTC2(0, pack(m11, m12));
    CTC2(1, pack(m13, m21));
    CTC2(2, pack(m22, m23));
    CTC2(3, pack(m31, m32));
    CTC2(4, m33);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 1400);
    CTC2(24, 160u << 16);
    CTC2(25, 120u << 16);
    CTC2(26, 340);
    CTC2(27, (uint32_t)-60);   /* depth cue: far vertices toward the far colour */
    CTC2(28, 0x00400000u);
    CTC2(29, 4096 / 3);         /* ZSF3 */
    CTC2(30, 4096 / 4);
    /* One light from the upper left, white, and a dim blue background. */
    CTC2(8, pack(-0x900, -0x900));
    CTC2(9, pack(-0x900, 0));
    CTC2(10, 0);
    CTC2(11, 0);
    CTC2(12, 0);
    CTC2(16, pack(0x1000, 0));
    CTC2(17, pack(0, 0x1000));
    CTC2(18, pack(0, 0));
    CTC2(19, pack(0x1000, 0));
    CTC2(20, 0);
    CTC2(13, 0x200);
    CTC2(14, 0x200);
    CTC2(15, 0x600);
    CTC2(21, 0x20 << 4);
    CTC2(22, 0x10 << 4);
    CTC2(23, 0x40 << 4);
}

static void transform_vertices(uint32_t frame) {
    MTC2(6, 0x34A0C0E0u); /* RGBC: the code byte of a shaded textured triangle */
    for (int j = 0; j < GRID; j++)
        for (int i = 0; i < GRID; i++) {
            const int32_t x = (i - GRID / 2) * 40, y = (j - GRID / 2) * 40;
            const uint32_t ph = frame * 3u;
            const int32_t z = (isin((uint32_t)(i * 9) + ph) * 3 + isin((uint32_t)(j * 7) + ph * 2) * 2) >> 9;
            const int32_t nx = icos((uint32_t)(i * 9) + ph) >> 2, ny = icos((uint32_t)(j * 7) + ph * 2) >> 2;
            MTC2(0, pack(x, y));
            MTC2(1, z);
            COP2(0x4A180001); /* RTPS */
            uint32_t sxy, szv;
            MFC2(14, sxy);
            MFC2(19, szv);
            MTC2(0, pack(nx, ny));
            MTC2(1, -3000);
            COP2(0x4AE80413); /* NCDS */
            uint32_t rgb;
            MFC2(22, rgb);
            const int k = j * GRID + i;
            s_sxy[k] = sxy;
            s_sz[k] = (uint16_t)szv;
            s_rgb[k] = rgb & 0xFFFFFFu;
        }
}

/* One triangle's NCLIP and AVSZ3: its ordering-table slot, or -1 if it is
 * seen from behind (counted, drawn all the same: the mesh is two-sided). */
static int tri_slot(int a, int b, int c) {
    MTC2(12, s_sxy[a]);
    MTC2(13, s_sxy[b]);
    MTC2(14, s_sxy[c]);
    COP2(0x4B400006); /* NCLIP */
    int32_t area;
    MFC2(24, area);
    if (area < 0) s_backfaces++;
    MTC2(17, s_sz[a]);
    MTC2(18, s_sz[b]);
    MTC2(19, s_sz[c]);
    COP2(0x4B58002D); /* AVSZ3 */
    uint32_t otz;
    MFC2(7, otz);
    otz >>= 2;
    return (int)(otz >= OT_LEN ? OT_LEN - 1 : otz);
}

static void build_frame(int buf) {
    uint32_t* ot = s_ot[buf];
    /* DMA channel 6 links the table backwards, entry 0 the end. */
    D6_MADR = (uint32_t)&ot[OT_LEN - 1];
    D6_BCR = OT_LEN;
    D6_CHCR = 0x11000002u;
    while (D6_CHCR & (1u << 24)) {
    }
    uint32_t* p = s_prims[buf];
    s_polys = 0;
    for (int j = 0; j < GRID - 1; j++)
        for (int i = 0; i < GRID - 1; i++) {
            const int v0 = j * GRID + i, v1 = v0 + 1, v2 = v0 + GRID, v3 = v2 + 1;
            /* Gouraud: v0 v1 v2. */
            int z = tri_slot(v0, v1, v2);
            p[1] = 0x30000000u | s_rgb[v0];
            p[2] = s_sxy[v0];
            p[3] = s_rgb[v1];
            p[4] = s_sxy[v1];
            p[5] = s_rgb[v2];
            p[6] = s_sxy[v2];
            p[0] = 6u << 24 | (ot[z] & 0xFFFFFFu);
            ot[z] = (uint32_t)p & 0xFFFFFFu;
            p += 7;
            /* Shaded textured: v1 v3 v2. */
            z = tri_slot(v1, v3, v2);
            const uint32_t u = (uint32_t)(i & 1) * 31, v = (uint32_t)(j & 1) * 31;
            p[1] = 0x34000000u | s_rgb[v1];
            p[2] = s_sxy[v1];
            p[3] = (v << 8) | (u + 32);
            p[4] = s_rgb[v3];
            p[5] = s_sxy[v3];
            p[6] = ((10u | (2u << 7)) << 16) | ((v + 32) << 8) | (u + 32);
            p[7] = s_rgb[v2];
            p[8] = s_sxy[v2];
            p[9] = ((v + 32) << 8) | u;
            p[0] = 9u << 24 | (ot[z] & 0xFFFFFFu);
            ot[z] = (uint32_t)p & 0xFFFFFFu;
            p += 10;
            s_polys += 2;
        }
}

static void draw_env(int buf, uint32_t frame) {
    const uint32_t y = (uint32_t)buf * 240u;
    gp0(0xE3000000u | y << 10);
    gp0(0xE4000000u | (y + 239u) << 10 | 319u);
    gp0(0xE5000000u | y << 11);
    gp0(0x02000000u | 0x200000u | (frame & 0x3Fu) << 1);
    gp0(y << 16);
    gp0(0x00F00140u);
}

static uint32_t s_vblank_event;

static void wait_vblank(void) {
    if (s_vblank_event) {
        while (!bios_test_event(s_vblank_event)) {
        }
        return;
    }
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u;
}

int main(void) {
    I_MASK = 0;
    if (have_kernel()) bios_printf("host_load: start\n");
    DPCR = DPCR | 0x08008800u; /* DMA channels 2, 3 and 6 on */
    setup_display();
    load_texture();
    setup_spu();
    make_sine();
    CD_INDEX = 1;
    CD_REG3 = 0x5F; /* what the kernel left: acknowledged, parameters cleared */
    I_STAT = ~1u;
    if (have_kernel()) {
        /* The vertical blank as the kernel delivers it; the CD-ROM's
         * interrupt stays masked (this program reads the controller). */
        s_vblank_event = bios_open_event(0xF2000003u, 2, 0x2000, 0);
        bios_enable_event(s_vblank_event);
        I_MASK = 1u;
        exit_critical_section();
    }
    GP1 = 0x03000000u; /* display on */
    for (uint32_t frame = 1;; frame++) {
        const int buf = (int)(frame & 1);
        wait_vblank();
        cd_poll();
        /* The last frame's list drawn: show it, draw this one in the other half. */
        while (D2_CHCR & (1u << 24)) {
        }
        while (!(GPUSTAT & (1u << 26))) {
        }
        GP1 = 0x05000000u | (uint32_t)(buf ^ 1) * 240u << 10;
        draw_env(buf, frame);
        gte_setup(frame);
        transform_vertices(frame);
        cd_poll();
        build_frame(buf);
        while (!(GPUSTAT & (1u << 28))) {
        }
        D2_MADR = (uint32_t)&s_ot[buf][OT_LEN - 1];
        D2_BCR = 0;
        D2_CHCR = 0x01000401u;
        cd_poll();
        if (frame % 30u == 0) SPU16(0x188) = (uint16_t)(1u << ((frame / 30u) & 3u));
        if (frame % 60u == 0 && have_kernel())
            bios_printf("host_load: frame %d polys %d\n", (int)frame, (int)s_polys);
    }
    return 0;
}
