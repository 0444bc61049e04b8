/* overlay_demo: a program that loads its code from disc at run time. The
 * main program, booted from the disc, reads OVL1.BIN to 0x80100000 through
 * the BIOS file functions and calls into it every frame; at frame 300 it
 * reads OVL2.BIN over it and calls that instead. Every 60 frames it prints
 * "overlay_demo: frame N sum 0x%08X" with the sum of what the overlay
 * returned so far. */
#include <stdint.h>

int bios_printf(const char* fmt, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
int bios_open(const char* name, int mode);
int bios_read(int fd, void* buf, int len);
int bios_close(int fd);
void bios_flush_cache(void);
void exit_critical_section(void);

#define GP1 (*(volatile uint32_t*)0x1F801814u)
#define I_MASK (*(volatile uint32_t*)0x1F801074u)
#define OVERLAY_ADDR 0x80100000u
#define OVERLAY_MAX 2048

typedef uint32_t (*OverlayFn)(uint32_t frame);

static int load_overlay(const char* name) {
    const int fd = bios_open(name, 1);
    if (fd < 0) {
        bios_printf("overlay_demo: cannot open %s\n", name);
        return 0;
    }
    const int got = bios_read(fd, (void*)OVERLAY_ADDR, OVERLAY_MAX);
    bios_close(fd);
    bios_flush_cache();
    if (got <= 0) {
        bios_printf("overlay_demo: cannot read %s\n", name);
        return 0;
    }
    bios_printf("overlay_demo: loaded %s (%d bytes)\n", name, got);
    return 1;
}

int main(void) {
    bios_printf("overlay_demo: start\n");
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320x240, NTSC */
    GP1 = 0x03000000u; /* display on */
    if (!load_overlay("cdrom:\\OVL1.BIN;1")) return 1;
    const uint32_t ev = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(ev);
    I_MASK = I_MASK | 1u;
    exit_critical_section();
    const OverlayFn ovl = (OverlayFn)OVERLAY_ADDR;
    uint32_t sum = 0;
    for (uint32_t frame = 1;; frame++) {
        while (!bios_test_event(ev)) {
        }
        if (frame == 300 && !load_overlay("cdrom:\\OVL2.BIN;1")) return 1;
        sum += ovl(frame);
        if (frame % 60u == 0) bios_printf("overlay_demo: frame %d sum 0x%08X\n", (int)frame, sum);
    }
    return 0;
}
