/* host_demo: the default test disc's program. Booted by the BIOS from the
 * disc, it loads a texture file through the BIOS's file functions, then waits
 * for every vertical blank through a BIOS event and draws a fixed scene: a
 * flat triangle, a Gouraud-shaded triangle, the texture on a quad scaled 2x,
 * and a bar whose width follows the frame count. Every 60 frames it prints
 * "host_demo: frame N". */
#include <stdint.h>

int bios_printf(const char* fmt, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_wait_event(uint32_t ev);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
int bios_open(const char* name, int mode);
int bios_read(int fd, void* buf, int len);
int bios_close(int fd);
void exit_critical_section(void);

#define GP0 (*(volatile uint32_t*)0x1F801810u)
#define GP1 (*(volatile uint32_t*)0x1F801814u)
#define GPUSTAT (*(volatile uint32_t*)0x1F801814u)
#define I_MASK (*(volatile uint32_t*)0x1F801074u)

#define TEX_X 640
#define TEX_W 32
#define TEX_H 32

static uint8_t tim[4096];

static void gp0(uint32_t w) {
    while (!(GPUSTAT & (1u << 26))) {
    }
    GP0 = w;
}

static void gp0_words(const uint32_t* w, int n) {
    for (int i = 0; i < n; i++) gp0(w[i]);
}

static uint32_t rd32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A 15-bit TIM without CLUT: its pixel block goes to VRAM as it stands. */
static int load_texture(void) {
    const int fd = bios_open("cdrom:\\TEX.TIM;1", 1);
    if (fd < 0) {
        bios_printf("host_demo: cannot open TEX.TIM\n");
        return 0;
    }
    const int got = bios_read(fd, tim, sizeof tim);
    bios_close(fd);
    if (got < 20 || rd32(tim) != 0x10u || rd32(tim + 4) != 2u) {
        bios_printf("host_demo: TEX.TIM is not a 15-bit TIM (%d bytes)\n", got);
        return 0;
    }
    const uint32_t xy = rd32(tim + 12), wh = rd32(tim + 16);
    const uint32_t words = (wh & 0xFFFFu) * (wh >> 16) / 2;
    if (20 + words * 4 > (uint32_t)got) {
        bios_printf("host_demo: TEX.TIM is cut short\n");
        return 0;
    }
    gp0(0xA0000000u);
    gp0(xy);
    gp0(wh);
    for (uint32_t i = 0; i < words; i++) gp0(rd32(tim + 20 + 4 * i));
    return 1;
}

static void setup_display(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x03000001u; /* display off */
    GP1 = 0x05000000u; /* display from VRAM (0, 0) */
    GP1 = 0x06C60260u; /* horizontal range */
    GP1 = 0x07040010u; /* vertical range: 240 lines */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit */
    gp0(0xE1000400u | 10u | (2u << 7)); /* draw to display; texture page (640, 0), 15-bit */
    gp0(0xE3000000u);                   /* drawing area (0, 0) - (319, 239) */
    gp0(0xE403BD3Fu);
    gp0(0xE5000000u); /* no offset */
}

static void draw_scene(uint32_t frame, int textured) {
    const uint32_t clear[3] = {0x02402010u, 0x00000000u, 0x00F00140u};
    const uint32_t flat[4] = {0x200000C0u, 0x00B40010u, 0x00280040u, 0x00B40070u};
    const uint32_t gouraud[6] = {0x300000F0u, 0x00B400D0u, 0x0000F000u, 0x00280100u, 0x00F00000u, 0x00B40130u};
    gp0_words(clear, 3);
    gp0_words(flat, 4);
    gp0_words(gouraud, 6);
    if (textured) {
        /* Raw-texture quad 64x64 at (128, 40), the 32x32 texel block scaled 2x. */
        const uint32_t page = 10u | (2u << 7);
        const uint32_t quad[9] = {0x2D808080u, 0x00280080u, 0x00000000u,       0x002800C0u, (page << 16) | 0x001Fu,
                                  0x00680080u, 0x00001F00u, 0x006800C0u, 0x00001F1Fu};
        gp0_words(quad, 9);
    }
    const uint32_t width = 1u + frame % 288u;
    const uint32_t bar[3] = {0x6000E0F0u, 0x00C80010u, 0x00100000u | width};
    gp0_words(bar, 3);
}

int main(void) {
    bios_printf("host_demo: start\n");
    setup_display();
    const int textured = load_texture();
    const uint32_t ev = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(ev);
    I_MASK = I_MASK | 1u;
    exit_critical_section();
    draw_scene(0, textured);
    GP1 = 0x03000000u; /* display on */
    for (uint32_t frame = 1;; frame++) {
        while (!bios_test_event(ev)) {
        }
        draw_scene(frame, textured);
        if (frame % 60u == 0) bios_printf("host_demo: frame %d\n", (int)frame);
    }
    return 0;
}
