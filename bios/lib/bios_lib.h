/* The BIOS's C library: memory, string, conversion, heap and printf
 * functions of the A table.
 *
 * Freestanding C (only stdint/stddef/stdarg), built with the mipsel cross
 * compiler for the BIOS and natively for host unit tests. Every function has
 * the C calling convention of its table slot (arguments in a0..a3, then the
 * stack; result in v0), so the kernel points the slot at the function itself.
 *
 * The functions keep the documented interface of the console's kernel and
 * leave out its known faults: nothing reads or writes outside the buffers
 * it is given, a NULL pointer argument returns 0 (or NULL) and changes
 * nothing, and a length above 0x7FFFFFFF is refused the same way.
 *
 * The kernel provides k_putchar(): printf sends every character through it.
 * k_setjmp/k_longjmp are MIPS assembly and exist in the BIOS build only.
 */
#ifndef BIOS_LIB_H
#define BIOS_LIB_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library runs from ROM, as the console's A-table functions do; the
 * kernel in RAM reaches it by long calls. */
#if defined(__mips__) && defined(OPENBIOS_IMAGE)
#define K_LIB __attribute__((long_call))
#else
#define K_LIB
#endif

/* ---- Provided by the kernel ------------------------------------------ */

/* A(3Ch) putchar: one character to the TTY (the kernel expands TAB and
 * turns LF into CR LF). The only function of the kernel the library calls. */
void k_putchar(int c);

/* ---- Conversion --------------------------------------------------------- */

/* A(0Ah) todigit: 0..9 for '0'-'9', 10..35 for letters, 9999999 otherwise. */
K_LIB int k_todigit(int c);
/* A(0Ch) strtoul: as strtol without a sign. */
K_LIB unsigned long k_strtoul(const char* src, char** endptr, int base);
/* A(0Dh) strtol: skips 09h-0Dh and blanks, optional '-', prefixes 0x/0b/0o
 * select the base when the letter is no digit of the given base; base
 * outside 2..36 means 10; wraps modulo 2^32; src NULL returns 0 and leaves
 * *endptr alone. */
K_LIB long k_strtol(const char* src, char** endptr, int base);
/* A(0Eh) abs, A(0Fh) labs. */
K_LIB int k_abs(int v);
K_LIB long k_labs(long v);
/* A(10h) atoi, A(11h) atol: base 10, 0x/0b prefixes, a leading 0 means octal. */
K_LIB int k_atoi(const char* src);
K_LIB long k_atol(const char* src);
/* A(12h) atob: strtol(src, &end, 10); stores the value at *num_dst and
 * returns end (NULL and nothing stored when src or num_dst is NULL). */
K_LIB char* k_atob(const char* src, int* num_dst);

/* A(13h) setjmp / A(14h) longjmp: 30h-byte buffer, ra, sp, fp, s0-s7, gp.
 * longjmp returns at the saved ra with v0 = val (0 stays 0). BIOS only. */
typedef struct k_jmp_buf {
    uint32_t ra, sp, fp, s[8], gp;
} k_jmp_buf;
K_LIB int k_setjmp(k_jmp_buf* buf);
K_LIB void k_longjmp(k_jmp_buf* buf, int val);

/* ---- Strings ------------------------------------------------------------ */

K_LIB char* k_strcat(char* dst, const char* src);                 /* A(15h) */
/* A(16h): appends at most maxlen bytes including the terminator (when src
 * is longer, its last copied byte becomes 00h); no padding. */
K_LIB char* k_strncat(char* dst, const char* src, size_t maxlen);
/* A(17h): 0 or s1[n]-s2[n] of signed bytes; both NULL 0, s1 NULL -1,
 * s2 NULL +1. A(18h) stops after maxlen bytes. */
K_LIB int k_strcmp(const char* s1, const char* s2);
K_LIB int k_strncmp(const char* s1, const char* s2, size_t maxlen);
K_LIB char* k_strcpy(char* dst, const char* src);                 /* A(19h) */
/* A(1Ah): copies at most maxlen bytes, pads with 00h up to maxlen; no
 * terminator when src has maxlen bytes or more. */
K_LIB char* k_strncpy(char* dst, const char* src, size_t maxlen);
K_LIB size_t k_strlen(const char* s);                             /* A(1Bh), 0 for NULL */
K_LIB char* k_index(const char* s, int c);                        /* A(1Ch), c 0 finds the end */
K_LIB char* k_rindex(const char* s, int c);                       /* A(1Dh) */
K_LIB char* k_strchr(const char* s, int c);                       /* A(1Eh), same as index */
K_LIB char* k_strrchr(const char* s, int c);                      /* A(1Fh), same as rindex */
K_LIB char* k_strpbrk(const char* s, const char* list);           /* A(20h), NULL if none */
/* A(21h) strspn: index of the first byte of s that IS in list, else
 * strlen(s); A(22h) strcspn: index of the first byte NOT in list, else
 * strlen(s). (The console's meaning, swapped against standard C.) */
K_LIB size_t k_strspn(const char* s, const char* list);
K_LIB size_t k_strcspn(const char* s, const char* list);
/* A(23h) strtok: the first call copies s into a 256-byte buffer of its own
 * (at most 255 bytes, longer strings are cut) and returns tokens inside it;
 * s NULL continues. Runs of any delimiters are skipped. */
K_LIB char* k_strtok(char* s, const char* delims);
K_LIB char* k_strstr(const char* s, const char* sub);             /* A(24h) */
K_LIB int k_toupper(int c);                                       /* A(25h), c & FFh, ASCII */
K_LIB int k_tolower(int c);                                       /* A(26h) */

/* ---- Memory ------------------------------------------------------------- */

/* Lengths above 0x7FFFFFFF and NULL pointers are refused (nothing done,
 * result 0 unless said otherwise). Copies run upward in byte order, so an
 * overlapping memcpy/bcopy with dst above src repeats the source pattern
 * as on the console. */
K_LIB void* k_bcopy(const void* src, void* dst, size_t len);      /* A(27h), returns src */
K_LIB void* k_bzero(void* dst, size_t len);                       /* A(28h), 0 when len is 0 */
K_LIB int k_bcmp(const void* p1, const void* p2, size_t len);     /* A(29h), as memcmp */
K_LIB void* k_memcpy(void* dst, const void* src, size_t len);     /* A(2Ah) */
K_LIB void* k_memset(void* dst, int byte, size_t len);            /* A(2Bh), 0 when len is 0 */
K_LIB void* k_memmove(void* dst, const void* src, size_t len);    /* A(2Ch) */
/* A(2Dh): difference of the first unequal bytes (unsigned), 0 if equal or
 * an argument is NULL. */
K_LIB int k_memcmp(const void* s1, const void* s2, size_t len);
K_LIB void* k_memchr(const void* s, int byte, size_t len);        /* A(2Eh) */

/* ---- Random numbers, sorting, searching ----------------------------------- */

/* A(2Fh) rand: x = x*41C64E6Dh + 3039h, returns (x >> 16) & 7FFFh.
 * A(30h) srand sets x (0 after the kernel clears its variables). */
K_LIB int k_rand(void);
K_LIB void k_srand(uint32_t seed);
typedef int (*k_cmp_fn)(const void* a, const void* b);
/* A(31h) qsort: in place, needs no heap. */
K_LIB void k_qsort(void* base, size_t nel, size_t width, k_cmp_fn cmp);
/* A(35h) lsearch / A(36h) bsearch: cmp(key, element) == 0 finds it;
 * bsearch needs base sorted by cmp. NULL when not found. */
K_LIB void* k_lsearch(const void* key, const void* base, size_t nel, size_t width, k_cmp_fn cmp);
K_LIB void* k_bsearch(const void* key, const void* base, size_t nel, size_t width, k_cmp_fn cmp);

/* ---- Heap ----------------------------------------------------------------- */

/* A heap inside one block of memory the caller owns. Blocks carry an 8-byte
 * header and 4-aligned payloads; free and realloc check a pointer against
 * the heap's own block list and refuse anything else. Nothing is ever
 * written outside [base, base+size). The kernel can run its own heap
 * (B(00h)/B(01h)) on one of these too. */
typedef struct k_heap {
    uintptr_t base; /* first header, 4-aligned; 0 = no heap */
    uintptr_t end;  /* one past the last usable byte */
} k_heap;
K_LIB void k_heap_init(k_heap* h, void* addr, size_t size);
K_LIB void* k_heap_alloc(k_heap* h, size_t size);
/* Returns 1 when ptr was a block in use of this heap and is now free, else 0. */
K_LIB int k_heap_free(k_heap* h, void* ptr);
K_LIB void* k_heap_realloc(k_heap* h, void* old, size_t size);

/* The program heap the A functions use (none until InitHeap). */
K_LIB void* k_malloc(size_t size);                                /* A(33h) */
K_LIB void k_free(void* ptr);                                     /* A(34h) */
K_LIB void* k_calloc(size_t n, size_t size);                      /* A(37h) */
/* A(38h): old NULL mallocs; size 0 frees and returns NULL; a pointer that
 * is no block of the heap returns NULL and changes nothing; copies the
 * smaller of the two sizes; on failure the old block stays. */
K_LIB void* k_realloc(void* old, size_t size);
K_LIB void k_InitHeap(void* addr, size_t size);                   /* A(39h), drops all blocks */

/* ---- Formatted output ------------------------------------------------------- */

/* A(3Fh) printf: c s d i D u U o O x X p n %; flags - + space # 0; width and
 * precision, * and .* (a negative * width left-justifies); h (16-bit), l
 * and L (32-bit). %s of NULL prints "<NULL>". Width and precision are
 * capped at K_PRINTF_MAX_WIDTH. Returns the number of characters sent. */
#define K_PRINTF_MAX_WIDTH 4096
K_LIB int k_printf(const char* fmt, ...);
K_LIB int k_vprintf(const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
