/* The shell: the start-up picture, drawn through the kernel's GPU helpers
 * with one linked-list DMA, shown for 30 vertical blanks. It runs from ROM
 * and keeps its packet list in RAM the programs get later. */
#include <stdint.h>

#include "poll.h"

int shell_gpu_sync(void);
void shell_gpu_gp1(uint32_t cmd);
int shell_gpu_cw(uint32_t cmd);
void shell_gpu_linked_list(uint32_t list);

#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define SHELL_LIST 0x80010000u
#define SHELL_FRAMES 30

/* Packets: word count, then the GP0 words. */
static const uint32_t kPicture[] = {
    3, 0x02602010u, 0x00000000u, 0x00F00140u,                     /* background 320x240 */
    6, 0x300000E0u, 0x00300050u, 0x0000E000u, 0x00C00030u,        /* shaded triangle */
       0x00E00000u, 0x00C00110u,
    3, 0x60F0F0F0u, 0x00D80040u, 0x000800C0u,                     /* white bar */
    3, 0x6000C0F0u, 0x00500100u, 0x00300020u,                     /* amber square */
    0,
};

void shell_main(void) {
    shell_gpu_gp1(0x00000000u);  /* reset */
    shell_gpu_gp1(0x03000001u);  /* display off */
    shell_gpu_gp1(0x05000000u);  /* display from VRAM (0, 0) */
    shell_gpu_gp1(0x06C60260u);  /* horizontal range */
    shell_gpu_gp1(0x07040010u);  /* vertical range: 240 lines */
    shell_gpu_gp1(0x08000001u);  /* 320x240, NTSC, 15-bit */
    shell_gpu_cw(0xE1000400u);   /* drawing into the displayed area */
    shell_gpu_cw(0xE3000000u);   /* drawing area (0, 0) - (319, 239) */
    shell_gpu_cw(0xE403BD3Fu);
    shell_gpu_cw(0xE5000000u);   /* no offset */

    /* The list: each packet's header holds its length and the next one. */
    volatile uint32_t* out = (volatile uint32_t*)SHELL_LIST;
    const uint32_t* p = kPicture;
    while (*p) {
        const uint32_t n = *p++;
        volatile uint32_t* next = out + 1 + n;
        out[0] = n << 24 | ((uint32_t)next & 0xFFFFFFu);
        for (uint32_t i = 0; i < n; i++) out[1 + i] = *p++;
        out = next;
    }
    out[0] = 0x00FFFFFFu;
    shell_gpu_linked_list(SHELL_LIST);
    shell_gpu_sync();
    shell_gpu_gp1(0x03000000u);  /* display on */

    I_STAT = ~1u;
    for (int frames = 0; frames < SHELL_FRAMES;) {
        if (I_STAT & 1u) {
            I_STAT = ~1u;
            frames++;
        } else {
            k_poll_pause();
        }
    }
}
