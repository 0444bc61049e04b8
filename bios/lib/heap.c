/* Heaps inside a caller's block of memory.
 *
 * The blocks tile the heap from base to end: each starts with an 8-byte
 * header (payload size with bit 0 set while in use, then a check word tied
 * to the header's own address) followed by its 4-aligned payload. Every
 * operation walks the list from base and validates each header before it
 * trusts it, so a pointer that is not the payload of a block in use, or a
 * heap whose headers a program has overwritten, is refused with nothing
 * written. Free neighbours are joined when an allocation walks over them. */
#include "bios_lib.h"

#define HDR 8u
#define MIN_PAYLOAD 4u
#define USED 1u
#define LEN_LIMIT 0x7FFFFFFFu
#define MAX_PAYLOAD 0xFFFFFFFCu

typedef uint32_t __attribute__((may_alias)) word_t;

static uint32_t check_of(uintptr_t hdr, uint32_t w0)
{
    return w0 ^ (uint32_t)hdr ^ 0x4B484541u;
}

static void put_header(uintptr_t hdr, uint32_t size, uint32_t used)
{
    uint32_t w0 = size | used;
    ((word_t*)hdr)[0] = w0;
    ((word_t*)hdr)[1] = check_of(hdr, w0);
}

/* Reads the header at hdr; 0 when it is not a valid block of h. */
static int get_header(const k_heap* h, uintptr_t hdr, uint32_t* size, uint32_t* used)
{
    uint32_t w0, s;
    if (hdr < h->base || h->end - hdr < HDR)
        return 0;
    w0 = ((const word_t*)hdr)[0];
    if (((const word_t*)hdr)[1] != check_of(hdr, w0) || (w0 & 2u))
        return 0;
    s = w0 & ~3u;
    if (s > h->end - hdr - HDR)
        return 0;
    *size = s;
    *used = w0 & USED;
    return 1;
}

void k_heap_init(k_heap* h, void* addr, size_t size)
{
    uintptr_t a = (uintptr_t)addr, end;
    if (!h)
        return;
    h->base = h->end = 0;
    if (!addr)
        return;
    end = size > UINTPTR_MAX - a ? UINTPTR_MAX : a + size;
    a = (a + 3u) & ~(uintptr_t)3u;
    if (end < a)
        return;
    end = a + ((end - a) & ~(uintptr_t)3u);
    if (end - a < HDR + MIN_PAYLOAD)
        return;
    if (end - a - HDR > MAX_PAYLOAD)
        end = a + HDR + MAX_PAYLOAD;
    h->base = a;
    h->end = end;
    put_header(a, (uint32_t)(end - a - HDR), 0);
}

/* Joins the free blocks that follow the free block at hdr into it; returns
 * its new size. */
static uint32_t join_free(const k_heap* h, uintptr_t hdr, uint32_t size)
{
    for (;;) {
        uintptr_t next = hdr + HDR + size;
        uint32_t ns, nu;
        if (next >= h->end || !get_header(h, next, &ns, &nu) || nu)
            break;
        size += HDR + ns;
        put_header(hdr, size, 0);
    }
    return size;
}

/* Makes the block at hdr hold exactly need bytes when the rest can form a
 * block of its own, and marks it used. */
static void take(uintptr_t hdr, uint32_t size, uint32_t need)
{
    if (size - need >= HDR + MIN_PAYLOAD) {
        put_header(hdr + HDR + need, size - need - HDR, 0);
        size = need;
    }
    put_header(hdr, size, USED);
}

static int payload_size(size_t size, uint32_t* need)
{
    if (size > LEN_LIMIT)
        return 0;
    *need = size < MIN_PAYLOAD ? MIN_PAYLOAD : ((uint32_t)size + 3u) & ~3u;
    return 1;
}

void* k_heap_alloc(k_heap* h, size_t size)
{
    uintptr_t hdr;
    uint32_t need;
    if (!h || !h->base || !payload_size(size, &need))
        return 0;
    for (hdr = h->base; hdr < h->end;) {
        uint32_t s, used;
        if (!get_header(h, hdr, &s, &used))
            return 0;
        if (!used) {
            s = join_free(h, hdr, s);
            if (s >= need) {
                take(hdr, s, need);
                return (void*)(hdr + HDR);
            }
        }
        hdr += HDR + s;
    }
    return 0;
}

/* Finds the block in use whose payload is ptr; its header address or 0. */
static uintptr_t find_used(const k_heap* h, const void* ptr, uint32_t* size)
{
    uintptr_t want = (uintptr_t)ptr, hdr;
    if (!h || !h->base || want < h->base + HDR || want >= h->end || (want & 3u))
        return 0;
    for (hdr = h->base; hdr < h->end;) {
        uint32_t s, used;
        if (!get_header(h, hdr, &s, &used) || hdr + HDR > want)
            return 0;
        if (hdr + HDR == want)
            return used ? (*size = s, hdr) : 0;
        hdr += HDR + s;
    }
    return 0;
}

int k_heap_free(k_heap* h, void* ptr)
{
    uint32_t s;
    uintptr_t hdr = find_used(h, ptr, &s);
    if (!hdr)
        return 0;
    put_header(hdr, s, 0);
    return 1;
}

void* k_heap_realloc(k_heap* h, void* old, size_t size)
{
    uint32_t s, need, grown;
    uintptr_t hdr;
    void* p;
    if (!old)
        return k_heap_alloc(h, size);
    hdr = find_used(h, old, &s);
    if (!hdr)
        return 0;
    if (size == 0) {
        put_header(hdr, s, 0);
        return 0;
    }
    if (!payload_size(size, &need))
        return 0;
    if (need <= s) {
        take(hdr, s, need);
        return old;
    }
    /* Grow in place over free neighbours; join_free treats the block as
     * free only while it measures, the used bit is set again by take. */
    put_header(hdr, s, 0);
    grown = join_free(h, hdr, s);
    if (grown >= need) {
        take(hdr, grown, need);
        return old;
    }
    take(hdr, grown, s);
    p = k_heap_alloc(h, size);
    if (!p)
        return 0;
    k_memcpy(p, old, s);
    k_heap_free(h, old);
    return p;
}

static k_heap user_heap;

void k_InitHeap(void* addr, size_t size)
{
    k_heap_init(&user_heap, addr, size);
}

void* k_malloc(size_t size)
{
    return k_heap_alloc(&user_heap, size);
}

void k_free(void* ptr)
{
    k_heap_free(&user_heap, ptr);
}

void* k_calloc(size_t n, size_t size)
{
    void* p;
    if (size && n > LEN_LIMIT / size)
        return 0;
    p = k_heap_alloc(&user_heap, n * size);
    if (p)
        k_memset(p, 0, n * size);
    return p;
}

void* k_realloc(void* old, size_t size)
{
    return k_heap_realloc(&user_heap, old, size);
}
