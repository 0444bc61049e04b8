/* rand/srand, qsort, lsearch and bsearch. */
#include "bios_lib.h"

/* Starts at 0, so without k_srand the sequence is that of seed 0. */
static uint32_t rand_state;

int k_rand(void)
{
    rand_state = rand_state * 0x41C64E6Du + 0x3039u;
    /* Returns bits 16 to 30, a value from 0 to 32767, because the low bits of such a generator
       repeat with short periods. From state 0 the first step gives 0x3039, so the first result is
       0. */
    return (int)((rand_state >> 16) & 0x7FFFu);
}

void k_srand(uint32_t seed)
{
    rand_state = seed;
}

static void swap_bytes(unsigned char* a, unsigned char* b, size_t width)
{
    while (width--) {
        unsigned char t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* Moves element i down the max-heap of n elements rooted at 0. */
static void sift_down(unsigned char* base, size_t i, size_t n, size_t width, k_cmp_fn cmp)
{
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n)
            return;
        /* Picks the larger child, so that after a swap the new parent is not below either one. */
        if (child + 1 < n && cmp(base + child * width, base + (child + 1) * width) < 0)
            child++;
        if (cmp(base + i * width, base + child * width) >= 0)
            return;
        swap_bytes(base + i * width, base + child * width, width);
        i = child;
    }
}

/* Heap sort: no recursion, no temporary block, n log n compares. */
void k_qsort(void* base, size_t nel, size_t width, k_cmp_fn cmp)
{
    unsigned char* b = (unsigned char*)base;
    size_t i;
    /* The division keeps nel * width within 0x7FFFFFFF, so no element offset can overflow; width
       is tested for 0 before it divides. */
    if (!base || !cmp || nel < 2 || width == 0 || nel > 0x7FFFFFFFu / width)
        return;
    /* Elements from nel / 2 up have no children, so building starts at the last parent: with 5
       elements, at index 1 and then 0. */
    for (i = nel / 2; i-- > 0;)
        sift_down(b, i, nel, width, cmp);
    /* The root is the largest remaining element; it moves to slot i and the heap shrinks to i
       elements. Equal elements may change their relative order. */
    for (i = nel - 1; i > 0; i--) {
        swap_bytes(b, b + i * width, width);
        sift_down(b, 0, i, width, cmp);
    }
}

void* k_lsearch(const void* key, const void* base, size_t nel, size_t width, k_cmp_fn cmp)
{
    const unsigned char* p = (const unsigned char*)base;
    if (!base || !cmp || width == 0 || nel > 0x7FFFFFFFu / width)
        return 0;
    for (; nel; nel--, p += width)
        if (cmp(key, p) == 0)
            return (void*)p;
    return 0;
}

/* The array must be in ascending order under cmp, which gets the key as its first argument. With
   duplicates, whichever match is probed first is returned. */
void* k_bsearch(const void* key, const void* base, size_t nel, size_t width, k_cmp_fn cmp)
{
    const unsigned char* b = (const unsigned char*)base;
    size_t lo = 0, hi = nel;
    if (!base || !cmp || width == 0 || nel > 0x7FFFFFFFu / width)
        return 0;
    /* A match can only lie in lo up to, but not including, hi. With 5 elements and the match at
       index 3, the probes are 2, 4 and 3. */
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int r = cmp(key, b + mid * width);
        if (r == 0)
            return (void*)(b + mid * width);
        if (r < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}
