/* Number conversion: todigit, strtol/strtoul, atoi/atol/atob, abs/labs. */
#include "bios_lib.h"

int k_todigit(int c)
{
    c &= 0xFF;
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 9999999;
}

static int is_space(int c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

static int is_digit_of(int c, int base)
{
    return k_todigit(c) < base;
}

/* The common parser. A 0x/0b/0o prefix switches the base when its letter
 * is no digit of the current base and a digit of the new base follows;
 * leading_octal makes any other leading 0 select base 8 (atoi). Returns the value
 * modulo 2^32 with the sign applied, and where parsing stopped (src itself
 * when no digit was found). */
static uint32_t parse(const char* src, const char** end, int base, int allow_minus,
                      int leading_octal)
{
    const char* p = src;
    int neg = 0;
    uint32_t v = 0;
    const char* digits;

    if (base < 2 || base > 36)
        base = 10;
    while (is_space((unsigned char)*p))
        p++;
    if (allow_minus && *p == '-') {
        neg = 1;
        p++;
    }
    if (p[0] == '0' && p[1] != 0) {
        int l = p[1] | 0x20, nb = 0;
        if (l == 'x')
            nb = 16;
        else if (l == 'b')
            nb = 2;
        else if (l == 'o')
            nb = 8;
        if (nb && !is_digit_of(p[1], base) && is_digit_of((unsigned char)p[2], nb)) {
            base = nb;
            p += 2;
        } else if (leading_octal) {
            base = 8;
        }
    }
    digits = p;
    while (is_digit_of((unsigned char)*p, base)) {
        v = v * (uint32_t)base + (uint32_t)k_todigit((unsigned char)*p);
        p++;
    }
    *end = p == digits ? src : p;
    return neg ? 0u - v : v;
}

long k_strtol(const char* src, char** endptr, int base)
{
    const char* end;
    uint32_t v;
    if (!src)
        return 0;
    v = parse(src, &end, base, 1, 0);
    if (endptr)
        *endptr = (char*)end;
    return (long)(int32_t)v;
}

unsigned long k_strtoul(const char* src, char** endptr, int base)
{
    const char* end;
    uint32_t v;
    if (!src)
        return 0;
    v = parse(src, &end, base, 0, 0);
    if (endptr)
        *endptr = (char*)end;
    return v;
}

int k_atoi(const char* src)
{
    const char* end;
    if (!src)
        return 0;
    return (int)(int32_t)parse(src, &end, 10, 1, 1);
}

long k_atol(const char* src)
{
    return k_atoi(src);
}

char* k_atob(const char* src, int* num_dst)
{
    char* end;
    long v;
    if (!src || !num_dst)
        return 0;
    v = k_strtol(src, &end, 10);
    *num_dst = (int)v;
    return end;
}

int k_abs(int v)
{
    return v < 0 ? (int)(0u - (unsigned)v) : v;
}

long k_labs(long v)
{
    return k_abs((int)v);
}
