/* mod_demo: what a mod may change, each printed once. A value built by a
 * LUI/ORI pair in a function of its own (an executable write replaces the
 * pair), two files read from the disc through the BIOS (a disc write changes
 * MESSAGE.TXT, a disc overlay replaces NOTE.TXT) and a Shift-JIS record
 * printed through the BIOS's puts (the katakana "tesuto", 83 65 83 58 83 67,
 * which a translation table redirects). Then it idles. */
#include <stdint.h>

int bios_puts(const char* s);
int bios_open(const char* name, int mode);
int bios_read(int fd, void* buf, int len);
int bios_close(int fd);
uint32_t mod_demo_value(void);

static const char k_record[] = "\x83\x65\x83\x58\x83\x67";
static char s_sector[2048 + 1];

static void put_hex(uint32_t v) {
    char text[11] = "0x";
    for (int i = 0; i < 8; i++) text[2 + i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 15];
    text[10] = 0;
    bios_puts(text);
}

/* The file's first sector up to its first NUL or line end. */
static void put_file(const char* label, const char* name) {
    for (int i = 0; i <= 2048; i++) s_sector[i] = 0;
    bios_puts(label);
    const int fd = bios_open(name, 1);
    if (fd >= 0) {
        bios_read(fd, s_sector, 2048);
        bios_close(fd);
        for (int i = 0; i < 2048; i++)
            if (s_sector[i] == '\n' || s_sector[i] == '\r') s_sector[i] = 0;
        bios_puts(s_sector);
    } else {
        bios_puts("(missing)");
    }
    bios_puts("\n");
}

int main(void) {
    bios_puts("mod_demo: value=");
    put_hex(mod_demo_value());
    bios_puts("\n");
    put_file("mod_demo: message=", "cdrom:\\MESSAGE.TXT;1");
    put_file("mod_demo: note=", "cdrom:\\NOTE.TXT;1");
    bios_puts("mod_demo: text=");
    bios_puts(k_record);
    bios_puts("\n");
    bios_puts("mod_demo: done\n");
    return 0;
}
