/* Memory block functions. Lengths above 0x7FFFFFFF and NULL pointers are
 * refused: nothing is touched and the result is 0. */
#include "bios_lib.h"

#define LEN_LIMIT 0x7FFFFFFFu

/* The may_alias attribute lets the word loops read and write memory that holds objects of other
   types; through a plain uint32_t the compiler could assume no overlap and reorder accesses. */
typedef uint32_t __attribute__((may_alias)) word_t;

/* Upward copy, word-wise when both ends are aligned and no word would read
 * bytes that this copy has already written. */
static void copy_up(unsigned char* d, const unsigned char* s, size_t len)
{
    /* When d lies inside the source, bytes must go one by one, because each may be read again
       after it was written: copying 3 bytes of "abcd" from p to p + 1 gives "aaaa". */
    if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0 && (d <= s || d >= s + len)) {
        while (len >= 4) {
            *(word_t*)(void*)d = *(const word_t*)(const void*)s;
            d += 4;
            s += 4;
            len -= 4;
        }
    }
    /* The 0 to 3 bytes left after the words, or the whole block when the word loop was skipped. */
    while (len--)
        *d++ = *s++;
}

void* k_memcpy(void* dst, const void* src, size_t len)
{
    if (!dst || !src || len > LEN_LIMIT)
        return 0;
    copy_up((unsigned char*)dst, (const unsigned char*)src, len);
    return dst;
}

/* Takes the source first and returns src, the reverse of k_memcpy. */
void* k_bcopy(const void* src, void* dst, size_t len)
{
    if (!dst || !src || len > LEN_LIMIT)
        return 0;
    copy_up((unsigned char*)dst, (const unsigned char*)src, len);
    return (void*)src;
}

void* k_memmove(void* dst, const void* src, size_t len)
{
    unsigned char* d = (unsigned char*)dst;
    const unsigned char* s = (const unsigned char*)src;
    if (!dst || !src || len > LEN_LIMIT)
        return 0;
    if (d <= s || d >= s + len) {
        copy_up(d, s, len);
    } else {
        /* dst starts inside the source, so copying runs from the end down and each source byte is
           read before it is overwritten. */
        d += len;
        s += len;
        while (len--)
            *--d = *--s;
    }
    return dst;
}

/* A zero length returns 0, not dst, and k_bzero inherits that. */
void* k_memset(void* dst, int byte, size_t len)
{
    unsigned char* d = (unsigned char*)dst;
    unsigned char b = (unsigned char)byte;
    if (!dst || len == 0 || len > LEN_LIMIT)
        return 0;
    while (len && ((uintptr_t)d & 3)) {
        *d++ = b;
        len--;
    }
    if (len >= 4) {
        /* Repeats the byte in all four lanes: 0xAB becomes 0xABABABAB. */
        uint32_t w = b * 0x01010101u;
        while (len >= 4) {
            *(word_t*)(void*)d = w;
            d += 4;
            len -= 4;
        }
    }
    while (len--)
        *d++ = b;
    return dst;
}

void* k_bzero(void* dst, size_t len)
{
    return k_memset(dst, 0, len);
}

/* Bytes compare as unsigned, so 0x80 ranks above 0x7F. Refused arguments give 0, the same result
   as equal blocks. */
int k_memcmp(const void* s1, const void* s2, size_t len)
{
    const unsigned char* a = (const unsigned char*)s1;
    const unsigned char* b = (const unsigned char*)s2;
    if (!s1 || !s2 || len > LEN_LIMIT)
        return 0;
    for (; len; len--, a++, b++)
        if (*a != *b)
            return *a - *b;
    return 0;
}

int k_bcmp(const void* p1, const void* p2, size_t len)
{
    return k_memcmp(p1, p2, len);
}

void* k_memchr(const void* s, int byte, size_t len)
{
    const unsigned char* p = (const unsigned char*)s;
    unsigned char b = (unsigned char)byte;
    if (!s || len > LEN_LIMIT)
        return 0;
    for (; len; len--, p++)
        if (*p == b)
            return (void*)p;
    return 0;
}
