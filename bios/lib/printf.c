/* printf: formats into the TTY one character at a time through k_putchar.
 * No buffer is filled beyond the 11 digits of a 32-bit octal number;
 * padding and precision zeros are sent as they are counted out. */
#include "bios_lib.h"

typedef struct out_state {
    /* Characters sent so far, padding included; %n stores it and k_vprintf returns it. */
    int count;
} out_state;

static void out(out_state* o, int c)
{
    k_putchar(c & 0xFF);
    o->count++;
}

/* A zero or negative n sends nothing, so callers pass width minus length without checking its
   sign. */
static void out_repeat(out_state* o, int c, int n)
{
    while (n-- > 0)
        out(o, c);
}

enum {
    F_LEFT = 1,
    F_PLUS = 2,
    F_SPACE = 4,
    F_ALT = 8,
    F_ZERO = 16
};

typedef struct spec {
    int flags;
    int width;     /* >= 0 */
    int precision; /* -1 when none */
    int size;      /* 'h', 'l' or 0 */
} spec;

static int cap(int v)
{
    return v > K_PRINTF_MAX_WIDTH ? K_PRINTF_MAX_WIDTH : v;
}

/* Reads a decimal field, saturating at the cap. */
static int read_number(const char** pp)
{
    const char* p = *pp;
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        /* Capping after each digit, not once at the end, means v is never more than ten times the
           cap plus 9 before it is cut, however long the digit run. */
        v = cap(v * 10 + (*p - '0'));
        p++;
    }
    *pp = p;
    return v;
}

/* Takes an explicit length because the digits and prefix from out_number carry no terminator, and
   a %c character may itself be 0. */
static void out_raw(out_state* o, const char* s, int len)
{
    while (len-- > 0)
        out(o, (unsigned char)*s++);
}

static void out_padded(out_state* o, const spec* sp, const char* s, int len)
{
    int pad = sp->width - len;
    if (!(sp->flags & F_LEFT))
        out_repeat(o, ' ', pad);
    out_raw(o, s, len);
    if (sp->flags & F_LEFT)
        out_repeat(o, ' ', pad);
}

static void out_string(out_state* o, const spec* sp, const char* s)
{
    int len = 0;
    if (!s)
        s = "<NULL>";
    /* Bounded by the precision, so an unterminated buffer is never read
     * past it. */
    while ((sp->precision < 0 || len < sp->precision) && len < 0x7FFFFFFF && s[len])
        len++;
    out_padded(o, sp, s, len);
}

/* One integer conversion: v is the magnitude, neg its sign (signed
 * conversions only), base 8, 10 or 16. */
static void out_number(out_state* o, const spec* sp, uint32_t v, int neg, int base, int upper)
{
    static const char lower_digits[] = "0123456789abcdef";
    static const char upper_digits[] = "0123456789ABCDEF";
    const char* digits = upper ? upper_digits : lower_digits;
    char buf[12];
    char prefix[2];
    int nd = 0, np = 0, zeros, total, flags = sp->flags;

    /* Zero with an explicit precision of 0 produces no digits at all, leaving nd at 0. */
    if (!(v == 0 && sp->precision == 0)) {
        do {
            /* Digits come out lowest first, so they fill buf from its end: 42 puts '2' in buf[11]
               and '4' in buf[10], and the number starts at buf + sizeof buf - nd. */
            buf[sizeof buf - 1 - nd++] = digits[v % (uint32_t)base];
            v /= (uint32_t)base;
        } while (v);
    }
    zeros = sp->precision > nd ? sp->precision - nd : 0;
    /* The # flag guarantees a leading 0 in octal. None is added when precision zeros or the digit
       of a plain 0 already supply it, but an empty number still gets one. */
    if (base == 8 && (flags & F_ALT) && zeros == 0 && (nd == 0 || buf[sizeof buf - nd] != '0'))
        zeros = 1;
    if (neg)
        prefix[np++] = '-';
    else if (flags & F_PLUS)
        prefix[np++] = '+';
    else if (flags & F_SPACE)
        prefix[np++] = ' ';
    /* The 0x prefix is left off for the value 0 and for an empty number. */
    if (base == 16 && (flags & F_ALT) && nd && buf[sizeof buf - nd] != '0') {
        prefix[0] = '0';
        prefix[1] = upper ? 'X' : 'x';
        np = 2;
    }
    total = np + zeros + nd;
    /* Zero fill becomes extra precision zeros, placed after the sign or 0x: %05d of -42 has total
       3, gains 2 zeros and prints "-0042". The - flag or any precision turns it off. Raising total
       to the width keeps the space padding below from being added as well. */
    if ((flags & F_ZERO) && !(flags & F_LEFT) && sp->precision < 0 && sp->width > total) {
        zeros += sp->width - total;
        total = sp->width;
    }
    if (!(flags & F_LEFT))
        out_repeat(o, ' ', sp->width - total);
    out_raw(o, prefix, np);
    out_repeat(o, '0', zeros);
    out_raw(o, buf + sizeof buf - nd, nd);
    if (flags & F_LEFT)
        out_repeat(o, ' ', sp->width - total);
}

/* Sends plain characters at once; each % starts a fresh spec that is filled in the order flags,
   width, precision, size, then conversion letter. Arguments are fetched from ap in that same
   order, so a * width or precision is taken before the value it formats. A null fmt sends nothing
   and returns 0. */
int k_vprintf(const char* fmt, va_list ap)
{
    out_state o = {0};
    const char* p = fmt;
    if (!fmt)
        return 0;
    while (*p) {
        const char* start = p;
        spec sp = {0, 0, -1, 0};
        uint32_t v;
        int neg = 0, c;

        if (*p != '%') {
            out(&o, (unsigned char)*p++);
            continue;
        }
        p++;
        /* Flags may come in any order and repeat. A leading 0 is consumed here, so in %08x the
           width field is just 8. */
        for (;; p++) {
            if (*p == '-')
                sp.flags |= F_LEFT;
            else if (*p == '+')
                sp.flags |= F_PLUS;
            else if (*p == ' ')
                sp.flags |= F_SPACE;
            else if (*p == '#')
                sp.flags |= F_ALT;
            else if (*p == '0')
                sp.flags |= F_ZERO;
            else
                break;
        }
        if (*p == '*') {
            int w = va_arg(ap, int);
            p++;
            if (w < 0) {
                sp.flags |= F_LEFT;
                /* A negative * width means left-justify by its magnitude. The limit is tested
                   before negating, because the lowest int has no positive counterpart. */
                w = w < -K_PRINTF_MAX_WIDTH ? K_PRINTF_MAX_WIDTH : -w;
            }
            sp.width = cap(w);
        } else {
            sp.width = read_number(&p);
        }
        if (*p == '.') {
            /* A dot without digits reads as precision 0, which differs from the -1 for no
               precision: it blanks a zero value and an entire %s. */
            p++;
            if (*p == '*') {
                int pr = va_arg(ap, int);
                p++;
                sp.precision = pr < 0 ? -1 : cap(pr);
            } else {
                sp.precision = read_number(&p);
            }
        }
        /* The last h or l wins and L is skipped, so "hh" acts like a single h. */
        for (;; p++) {
            if (*p == 'h')
                sp.size = 'h';
            else if (*p == 'l')
                sp.size = 'l';
            else if (*p != 'L')
                break;
        }
        c = (unsigned char)*p;
        /* The terminator is not stepped over: a format ending in a lone % reaches the default
           case, prints the % and then ends the outer loop. */
        if (c)
            p++;
        switch (c) {
        case 'd':
        case 'i':
        case 'D': {
            int32_t s;
            if (sp.size == 'l' || c == 'D')
                s = (int32_t)va_arg(ap, long);
            else
                s = (int32_t)va_arg(ap, int);
            /* An h value wraps to 16 bits with its sign: 0x8000 prints as -32768. D ignores h. */
            if (sp.size == 'h' && c != 'D')
                s = (int16_t)s;
            neg = s < 0;
            /* Negating in unsigned arithmetic also holds for the lowest value, whose magnitude
               0x80000000 does not fit in int32_t. */
            v = neg ? 0u - (uint32_t)s : (uint32_t)s;
            sp.flags &= ~F_ALT;
            out_number(&o, &sp, v, neg, 10, 0);
            break;
        }
        case 'u':
        case 'U':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
        case 'p': {
            /* U and O always fetch a long and ignore h, whatever size was written. */
            int big = c == 'U' || c == 'O';
            int base = (c == 'o' || c == 'O') ? 8 : (c == 'u' || c == 'U') ? 10 : 16;
            if (c == 'p')
                v = (uint32_t)(uintptr_t)va_arg(ap, void*);
            else if (sp.size == 'l' || big)
                v = (uint32_t)va_arg(ap, unsigned long);
            else
                v = (uint32_t)va_arg(ap, unsigned int);
            if (sp.size == 'h' && !big && c != 'p')
                v = (uint16_t)v;
            /* Sign flags apply to signed conversions only; left set, %+u of 5 would print "+5". */
            sp.flags &= ~(F_PLUS | F_SPACE);
            if (base == 10)
                sp.flags &= ~F_ALT;
            out_number(&o, &sp, v, 0, base, c == 'X');
            break;
        }
        case 'c': {
            char ch = (char)va_arg(ap, int);
            /* The length is given as 1, so a 0 character is sent too, and the precision has no
               effect. */
            out_padded(&o, &sp, &ch, 1);
            break;
        }
        case 's':
            out_string(&o, &sp, va_arg(ap, const char*));
            break;
        case 'n': {
            void* dst = va_arg(ap, void*);
            if (dst) {
                if (sp.size == 'h')
                    *(int16_t*)dst = (int16_t)o.count;
                else
                    *(int*)dst = o.count;
            }
            break;
        }
        case '%':
            out(&o, '%');
            break;
        default:
            /* Not a conversion: the text goes out as it stands. */
            while (start < p)
                out(&o, (unsigned char)*start++);
            break;
        }
    }
    return o.count;
}

int k_printf(const char* fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = k_vprintf(fmt, ap);
    va_end(ap);
    return n;
}
