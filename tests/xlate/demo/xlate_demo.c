/* xlate_demo: the three ways the game's text reaches the screen, once each.
 * It prints a Shift-JIS record through the BIOS's puts (the katakana
 * "tesuto", 83 65 83 58 83 67), the way the game hands its text to a print
 * routine; it copies a message (the hiragana "a i", 82 A0 82 A2) to a fixed
 * RAM address, makes a thousand more calls and prints it; and it uploads a
 * 4 x 2 rectangle of pixels 1..8 to VRAM at (100, 50). Then it idles. With
 * the project's table the first call is redirected, the message is rewritten
 * in place and the rectangle replaced. */
#include <stdint.h>

int bios_puts(const char* s);

#define GP0 (*(volatile uint32_t*)0x1F801810u)
#define GPUSTAT (*(volatile uint32_t*)0x1F801814u)
#define MESSAGE ((char*)0x80170000u)

static const char k_record[] = "\x83\x65\x83\x58\x83\x67";
static const char k_message[] = "\x82\xA0\x82\xA2";

static void gp0(uint32_t w) {
    while (!(GPUSTAT & (1u << 26))) {
    }
    GP0 = w;
}

int main(void) {
    bios_puts("xlate_demo: text=");
    bios_puts(k_record);
    bios_puts("\n");

    for (int i = 0; i < (int)sizeof k_message; i++) MESSAGE[i] = k_message[i];
    for (int i = 0; i < 1000; i++) bios_puts("");
    bios_puts("xlate_demo: message=");
    bios_puts(MESSAGE);
    bios_puts("\n");

    gp0(0xA0000000u);
    gp0(50u << 16 | 100u);
    gp0(2u << 16 | 4u);
    for (uint32_t i = 0; i < 4; i++) gp0((2 * i + 2) << 16 | (2 * i + 1));
    bios_puts("xlate_demo: uploaded\n");
    return 0;
}
