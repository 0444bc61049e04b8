/* The BIOS library compiled for the R3000A: what the host build cannot
 * show (printf's arguments as the MIPS calling convention passes them, the
 * assembly setjmp/longjmp, pointers and lengths of 32 bits). */
#include "bios_lib.h"
#include "brv_test.h"

static char captured[128];
static unsigned captured_len;

void k_putchar(int c)
{
    if (captured_len < sizeof captured - 1)
        captured[captured_len++] = (char)c;
    brv_tty_putc((char)c);
}

static uint32_t text_equal(const char* want)
{
    unsigned i = 0;
    for (; want[i]; i++)
        if (i >= captured_len || captured[i] != want[i])
            return 0;
    return i == captured_len;
}

static int cmp_u16(const void* a, const void* b)
{
    return (int)*(const uint16_t*)a - (int)*(const uint16_t*)b;
}

static k_jmp_buf jb;
static volatile int jumps;

static uint32_t heap_area[256];

int main(void)
{
    int n;
    volatile int got;

    /* Seven arguments: a1-a3, then four on the caller's stack. */
    n = k_printf("printf: [%05d|%#06x|%s|%4s|%%] %c%c%hd %lu\n", -42, 0xFF, (const char*)0, "ab",
                 'o', 'k', 0x18000, 4000000000ul);
    brv_check(1, text_equal("printf: [-0042|0x00ff|<NULL>|  ab|%] ok-32768 4000000000\n"), 1);
    brv_check(2, (uint32_t)n, 57);
    captured_len = 0;
    k_printf("%*.*x|%-*d|", 6, 3, 0xAu, -4, 7);
    brv_check(3, text_equal("   00a|7   |"), 1);

    /* setjmp returns 0, then each longjmp value, 0 included. */
    got = k_setjmp(&jb);
    if (jumps == 0) {
        brv_check(4, (uint32_t)got, 0);
        jumps = 1;
        k_longjmp(&jb, 0x1234);
    } else if (jumps == 1) {
        brv_check(5, (uint32_t)got, 0x1234);
        jumps = 2;
        k_longjmp(&jb, 0);
    }
    brv_check(6, (uint32_t)got, 0);
    brv_check(7, (uint32_t)jumps, 2);

    /* Heap on a program array, conversions and sorting with a callback. */
    k_InitHeap(heap_area, sizeof heap_area);
    {
        char* a = (char*)k_malloc(10);
        char* b;
        uint16_t v[5] = {9, 2, 7, 2, 0};
        brv_check(8, a != 0 && ((uintptr_t)a & 3) == 0, 1);
        k_strcpy(a, "0x7fff");
        b = (char*)k_realloc(a, 200);
        brv_check(9, (uint32_t)k_strtol(b, 0, 10), 0x7FFF);
        k_free(b);
        brv_check(10, k_malloc(sizeof heap_area) == 0, 1);
        brv_check(11, k_malloc(sizeof heap_area - 64) != 0, 1);
        k_qsort(v, 5, 2, cmp_u16);
        brv_check(12, v[0] | v[1] << 4 | v[2] << 8 | v[3] << 12 | (uint32_t)v[4] << 16, 0x97220);
        brv_check(13, (uint32_t)k_memcpy(v, v + 1, 0x80000000u), 0);
    }
    return 0;
}
