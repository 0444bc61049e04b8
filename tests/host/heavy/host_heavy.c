/* host_heavy: the heavier benchmark disc's program. Booted by the BIOS from
 * the disc like host_demo, it keeps the whole machine busy every frame as a
 * game does: integer work over a table (the CPU), 96 triangles projected by
 * the GTE (RTPT), drawn Gouraud-shaded, textured (4-bit CLUT, 15-bit) and
 * semi-transparent over the full screen (the GPU), and four SPU voices
 * looping a sample, one of them keyed on again every 15 frames (the SPU).
 * It waits for every vertical blank through a BIOS event and prints
 * "host_heavy: frame N" every 60 frames. */
#include <stdint.h>

int bios_printf(const char* fmt, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
void exit_critical_section(void);

#define GP0 (*(volatile uint32_t*)0x1F801810u)
#define GP1 (*(volatile uint32_t*)0x1F801814u)
#define GPUSTAT (*(volatile uint32_t*)0x1F801814u)
#define I_MASK (*(volatile uint32_t*)0x1F801074u)
#define SPU16(off) (*(volatile uint16_t*)(0x1F801C00u + (off)))

static void gp0(uint32_t w) {
    while (!(GPUSTAT & (1u << 26))) {
    }
    GP0 = w;
}

static void setup_display(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x03000001u; /* display off */
    GP1 = 0x05000000u; /* display from VRAM (0, 0) */
    GP1 = 0x06C60260u; /* horizontal range */
    GP1 = 0x07040010u; /* vertical range: 240 lines */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit */
    gp0(0xE1000400u);  /* draw to display */
    gp0(0xE3000000u);  /* drawing area (0, 0) - (319, 239) */
    gp0(0xE403BD3Fu);
    gp0(0xE5000000u); /* no offset */
}

/* Textures: a 64x64 4-bit page at (640, 0) with its CLUT at (0, 480), and a
 * 64x64 15-bit block at (768, 0), both patterns of the pixel position. */
static void load_textures(void) {
    gp0(0xA0000000u);
    gp0(0x00000280u);
    gp0(0x00400010u); /* 16 x 64 words of 4 texels */
    for (uint32_t i = 0; i < 16u * 64u / 2u; i++) gp0((i * 0x13579BDFu) ^ (i << 7));
    gp0(0xA0000000u);
    gp0(0x01E00000u);
    gp0(0x00010010u); /* the CLUT: 16 colours */
    for (uint32_t i = 0; i < 8; i++) gp0(((i * 2 + 1) * 0x0842u) << 16 | (i * 2) * 0x0C63u);
    gp0(0xA0000000u);
    gp0(0x00000300u);
    gp0(0x00400040u);
    for (uint32_t i = 0; i < 64u * 64u / 2u; i++) gp0(i * 0x00010421u + 0x7C1F03E0u * (i & 3));
}

/* Four voices looping a 16-block ADPCM sample written at SPU RAM 0x1000. */
static void setup_spu(void) {
    SPU16(0x1AA) = 0xC000; /* SPU on, unmuted */
    SPU16(0x180) = 0x3FFF; /* main volume */
    SPU16(0x182) = 0x3FFF;
    SPU16(0x1AC) = 0x0004; /* data transfer control: normal */
    SPU16(0x1A6) = 0x1000 / 8;
    SPU16(0x1AA) = 0xC010; /* manual write */
    for (uint32_t b = 0; b < 16; b++) {
        SPU16(0x1A8) = (uint16_t)(b == 15 ? 0x0300u : (b == 0 ? 0x0400u : 0)); /* loop start, end + repeat */
        for (uint32_t k = 0; k < 7; k++) SPU16(0x1A8) = (uint16_t)(0x1234u * (b + k + 1));
    }
    SPU16(0x1AA) = 0xC000;
    for (uint32_t v = 0; v < 4; v++) {
        const uint32_t base = v * 16;
        SPU16(base + 0x0) = 0x2000; /* volume left */
        SPU16(base + 0x2) = 0x2000; /* volume right */
        SPU16(base + 0x4) = (uint16_t)(0x0800 + v * 0x200); /* pitch */
        SPU16(base + 0x6) = 0x1000 / 8; /* start address */
        SPU16(base + 0x8) = 0x80FF;      /* ADSR: fast attack, full sustain */
        SPU16(base + 0xA) = 0x1FC0;
    }
    SPU16(0x188) = 0x000F; /* key on voices 0-3 */
}

/* The GTE: rotation by a small angle step (a fixed-point approximation that
 * changes every frame), translation into the screen, a projection plane. */
static void gte_setup(uint32_t frame) {
    const int32_t c = 4096 - (int32_t)(frame & 63), s = (int32_t)(frame & 255) * 8;
    const uint32_t r11r12 = (uint32_t)(c & 0xFFFF) | (uint32_t)(-s) << 16;
    const uint32_t r13r21 = (uint32_t)(s & 0xFFFF) << 16;
    const uint32_t r22r23 = (uint32_t)(c & 0xFFFF);
    const uint32_t r31r32 = (uint32_t)(s & 0xFFFF);
    const uint32_t r33 = (uint32_t)(c & 0xFFFF);
    __asm__ volatile(
        "ctc2 %0, $0\n\tctc2 %1, $1\n\tctc2 %2, $2\n\tctc2 %3, $3\n\tctc2 %4, $4\n\t"
        "ctc2 $zero, $5\n\tctc2 $zero, $6\n\tctc2 %5, $7\n\t"
        "ctc2 %6, $24\n\tctc2 %7, $25\n\tctc2 %8, $26\n\t"
        :
        : "r"(r11r12), "r"(r13r21), "r"(r22r23), "r"(r31r32), "r"(r33), "r"(1024u), "r"(160u << 16),
          "r"(120u << 16), "r"(512u));
}

/* Three vertices through RTPT; their screen positions into xy[0..2]. */
static void gte_rtpt(const int16_t* v, uint32_t* xy) {
    const uint32_t a = (uint32_t)(uint16_t)v[0] | (uint32_t)(uint16_t)v[1] << 16;
    const uint32_t b = (uint32_t)(uint16_t)v[3] | (uint32_t)(uint16_t)v[4] << 16;
    const uint32_t c = (uint32_t)(uint16_t)v[6] | (uint32_t)(uint16_t)v[7] << 16;
    uint32_t s0, s1, s2;
    __asm__ volatile(
        "mtc2 %3, $0\n\tmtc2 %4, $1\n\tmtc2 %5, $2\n\tmtc2 %6, $3\n\tmtc2 %7, $4\n\tmtc2 %8, $5\n\t"
        "nop\n\tnop\n\t.word 0x4A280030\n\t"
        "mfc2 %0, $12\n\tmfc2 %1, $13\n\tmfc2 %2, $14\n\tnop\n\t"
        : "=r"(s0), "=r"(s1), "=r"(s2)
        : "r"(a), "r"((uint32_t)(uint16_t)v[2]), "r"(b), "r"((uint32_t)(uint16_t)v[5]), "r"(c),
          "r"((uint32_t)(uint16_t)v[8]));
    xy[0] = s0;
    xy[1] = s1;
    xy[2] = s2;
}

#define TRIS 96
static int16_t s_verts[TRIS][9];
static uint32_t s_table[1024];

static uint32_t cpu_work(uint32_t x) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < 20000; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const uint32_t k = x & 1023u;
        acc += s_table[k] ^ (acc >> 3);
        s_table[k] = acc;
    }
    return x;
}

static void draw_frame(uint32_t frame) {
    const uint32_t clear[3] = {0x02000000u | (frame & 0x3Fu) << 2, 0x00000000u, 0x00F00140u};
    for (int i = 0; i < 3; i++) gp0(clear[i]);
    gte_setup(frame);
    for (uint32_t t = 0; t < TRIS; t++) {
        uint32_t xy[3];
        gte_rtpt(s_verts[t], xy);
        const uint32_t c0 = 0x0000FFu + t * 0x020304u, c1 = 0x00FF00u + frame * 0x010101u, c2 = 0xFF0000u ^ t;
        switch (t & 3) {
            case 0: /* Gouraud */
                gp0(0x30000000u | (c0 & 0xFFFFFFu));
                gp0(xy[0]);
                gp0(c1 & 0xFFFFFFu);
                gp0(xy[1]);
                gp0(c2 & 0xFFFFFFu);
                gp0(xy[2]);
                break;
            case 1: /* Gouraud, semi-transparent (additive) */
                gp0(0xE1000400u | (1u << 5));
                gp0(0x32000000u | (c0 & 0xFFFFFFu));
                gp0(xy[0]);
                gp0(c1 & 0xFFFFFFu);
                gp0(xy[1]);
                gp0(c2 & 0xFFFFFFu);
                gp0(xy[2]);
                break;
            case 2: /* textured 4-bit CLUT, modulated */
                gp0(0x24000000u | (c1 & 0xFFFFFFu));
                gp0(xy[0]);
                gp0(0x78000000u | 0x0000u); /* CLUT (0, 480), uv (0, 0) */
                gp0(xy[1]);
                gp0((10u << 16) | 0x003Fu); /* page 640, 4-bit; uv (63, 0) */
                gp0(xy[2]);
                gp0(0x00003F00u);
                break;
            default: /* shaded textured 15-bit, semi-transparent (average) */
                gp0(0x36000000u | (c0 & 0xFFFFFFu));
                gp0(xy[0]);
                gp0(0x00000000u);
                gp0(c2 & 0xFFFFFFu);
                gp0(xy[1]);
                gp0(((12u | (2u << 7)) << 16) | 0x003Fu);
                gp0(c1 & 0xFFFFFFu);
                gp0(xy[2]);
                gp0(0x00003F3Fu);
                break;
        }
    }
    gp0(0xE1000400u);
}

int main(void) {
    bios_printf("host_heavy: start\n");
    setup_display();
    load_textures();
    setup_spu();
    uint32_t x = 0x2545F491u;
    for (uint32_t t = 0; t < TRIS; t++)
        for (uint32_t k = 0; k < 9; k++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            /* x, y within +-700, z 300..1300: triangles of all sizes on screen */
            s_verts[t][k] = (int16_t)(k % 3 == 2 ? 300 + (int)(x % 1000u) : (int)(x % 1400u) - 700);
        }
    const uint32_t ev = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(ev);
    I_MASK = I_MASK | 1u;
    exit_critical_section();
    GP1 = 0x03000000u; /* display on */
    for (uint32_t frame = 1;; frame++) {
        while (!bios_test_event(ev)) {
        }
        x = cpu_work(x);
        draw_frame(frame);
        if (frame % 15u == 0) SPU16(0x188) = (uint16_t)(1u << ((frame / 15u) & 3u));
        if (frame % 60u == 0) bios_printf("host_heavy: frame %d\n", (int)frame);
    }
    return 0;
}
