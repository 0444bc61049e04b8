/* What a program that reports the console's BIOS reads: the version line
 * near the end of the ROM (0xBFC7FF32, the form "System ROM Version x.y
 * mm/dd/yy ..."), printed as "BIOS found: [...]", and the kernel's date
 * and maker text after the ROM header (0xBFC00100, 0xBFC00108), the date
 * also through GetSystemInfo(0). Reads of ROM addresses past the 512 KiB
 * image, of every width and through each segment, give 0, leave the
 * program's memory as it was and the machine running. */
#include "sdk_guest.h"

#define ROM8(a) (*(volatile const uint8_t*)(a))

static uint32_t rom_text(uint32_t addr, char* out, uint32_t cap) {
    uint32_t n = 0;
    while (n + 1 < cap && ROM8(addr + n) >= 0x20 && ROM8(addr + n) < 0x7F) {
        out[n] = (char)ROM8(addr + n);
        n++;
    }
    out[n] = 0;
    return n;
}

static int starts_with(const char* s, const char* p) {
    while (*p)
        if (*s++ != *p++) return 0;
    return 1;
}

static int contains(const char* s, const char* p) {
    for (; *s; s++)
        if (starts_with(s, p)) return 1;
    return 0;
}

static int bcd_date(uint32_t d) {
    for (int i = 0; i < 8; i++)
        if (((d >> (4 * i)) & 15u) > 9u) return 0;
    const uint32_t year = d >> 16, month = (d >> 8) & 0xFFu, day = d & 0xFFu;
    return (year >> 8) >= 0x19u && (year >> 8) <= 0x20u && month >= 1u && month <= 0x12u && day >= 1u && day <= 0x31u;
}

static uint32_t canary[64];

static uint32_t canary_sum(void) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < 64; i++) s = s * 31u + canary[i];
    return s;
}

int main(void) {
    char version[80], maker[40];
    const uint32_t len = rom_text(0xBFC7FF32u, version, sizeof version);
    s_printf("BIOS found: [%s]\n", version);
    brv_check(1, len >= 24u && len < sizeof version - 1u, 1);
    brv_check(2, (uint32_t)starts_with(version, "System ROM Version "), 1);
    brv_check(3, (uint32_t)contains(version, "OPENBIOS"), 1);
    /* "x.y mm/dd/yy" after the prefix */
    const char* v = version + 19;
    brv_check(4, v[0] >= '0' && v[0] <= '9' && v[1] == '.' && v[3] == ' ' && v[6] == '/' && v[9] == '/', 1);

    const uint32_t date = *(volatile const uint32_t*)0xBFC00100u;
    brv_check(5, (uint32_t)bcd_date(date), 1);
    brv_check(6, s_get_system_info(0), date);
    brv_check(7, rom_text(0xBFC00108u, maker, sizeof maker) > 0u, 1);
    s_printf("kernel %x %s\n", (int)date, maker);

    for (uint32_t i = 0; i < 64; i++) canary[i] = 0x9E3779B9u * (i + 1u);
    const uint32_t before = canary_sum();
    static const uint32_t past[] = {0xBFC80000u, 0xBFC80004u, 0xBFCFFFFCu, 0xBFD00000u, 0xBFFFFFFCu,
                                    0x9FC80000u, 0x1FC80000u, 0x9FFFFFF0u};
    uint32_t nonzero = 0;
    for (uint32_t i = 0; i < sizeof past / sizeof past[0]; i++) {
        const uint32_t a = past[i];
        nonzero |= *(volatile const uint32_t*)a;
        nonzero |= *(volatile const uint16_t*)(a + 2);
        nonzero |= *(volatile const uint8_t*)(a + 1);
    }
    brv_check(8, nonzero, 0);
    brv_check(9, canary_sum(), before);
    /* The last words of the image are still the image's. */
    brv_check(10, *(volatile const uint32_t*)0xBFC7FF30u == *(volatile const uint32_t*)0x9FC7FF30u, 1);
    return 0;
}
