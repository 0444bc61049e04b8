/* String functions. Lengths above 0x7FFFFFFF count as bad input, like a
 * NULL pointer: nothing is read or written and the result is 0. */
#include "bios_lib.h"

#define LEN_LIMIT 0x7FFFFFFFu

/* dst must have room for both strings and the terminator, which the second loop copies as its last
   character. */
char* k_strcat(char* dst, const char* src)
{
    char* d = dst;
    if (!dst || !src)
        return 0;
    while (*d)
        d++;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

/* Here maxlen counts the terminator: with 4, at most 3 characters of src are appended before the
   closing 0. With 0, dst is left as it is. */
char* k_strncat(char* dst, const char* src, size_t maxlen)
{
    char* d = dst;
    if (!dst || !src || maxlen > LEN_LIMIT)
        return 0;
    if (maxlen == 0)
        return dst;
    while (*d)
        d++;
    while (maxlen > 1 && *src) {
        *d++ = *src++;
        maxlen--;
    }
    *d = 0;
    return dst;
}

int k_strcmp(const char* s1, const char* s2)
{
    /* A null string ranks below any other, and two nulls are equal. */
    if (!s1 || !s2)
        return s1 == s2 ? 0 : (s1 ? 1 : -1);
    while (*s1 && *s1 == *s2) {
        s1++;
        s2++;
    }
    /* Characters compare as signed, unlike in k_memcmp: 0x80 counts as -128 and sorts before every
       ASCII character. */
    return (signed char)*s1 - (signed char)*s2;
}

int k_strncmp(const char* s1, const char* s2, size_t maxlen)
{
    /* Tested before the length, so a single null pointer gives 1 or -1 even when maxlen is 0. */
    if (!s1 || !s2)
        return s1 == s2 ? 0 : (s1 ? 1 : -1);
    if (maxlen > LEN_LIMIT)
        return 0;
    for (; maxlen; maxlen--, s1++, s2++) {
        if (*s1 != *s2)
            return (signed char)*s1 - (signed char)*s2;
        if (!*s1)
            break;
    }
    return 0;
}

char* k_strcpy(char* dst, const char* src)
{
    char* d = dst;
    if (!dst || !src)
        return 0;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

/* Fills the rest of maxlen with zeros, but writes no terminator when src has maxlen or more
   characters. */
char* k_strncpy(char* dst, const char* src, size_t maxlen)
{
    size_t i = 0;
    if (!dst || !src || maxlen > LEN_LIMIT)
        return 0;
    for (; i < maxlen && src[i]; i++)
        dst[i] = src[i];
    for (; i < maxlen; i++)
        dst[i] = 0;
    return dst;
}

size_t k_strlen(const char* s)
{
    size_t n = 0;
    if (!s)
        return 0;
    while (s[n])
        n++;
    return n;
}

char* k_index(const char* s, int c)
{
    char ch = (char)c;
    if (!s)
        return 0;
    for (;; s++) {
        /* Matching before the end test lets a search for 0 return the address of the terminator;
           k_rindex keeps the same order. */
        if (*s == ch)
            return (char*)s;
        if (!*s)
            return 0;
    }
}

char* k_rindex(const char* s, int c)
{
    char ch = (char)c;
    const char* found = 0;
    if (!s)
        return 0;
    for (;; s++) {
        if (*s == ch)
            found = s;
        if (!*s)
            return (char*)found;
    }
}

char* k_strchr(const char* s, int c)
{
    return k_index(s, c);
}

char* k_strrchr(const char* s, int c)
{
    return k_rindex(s, c);
}

/* The list's terminator is not compared, so c == 0 is never found; scanning loops must test for
   the end of their string themselves. */
static int in_list(char c, const char* list)
{
    for (; *list; list++)
        if (*list == c)
            return 1;
    return 0;
}

char* k_strpbrk(const char* s, const char* list)
{
    if (!s || !list)
        return 0;
    for (; *s; s++)
        if (in_list(*s, list))
            return (char*)s;
    return 0;
}

size_t k_strspn(const char* s, const char* list)
{
    size_t n = 0;
    if (!s || !list)
        return 0;
    while (s[n] && !in_list(s[n], list))
        n++;
    return n;
}

size_t k_strcspn(const char* s, const char* list)
{
    size_t n = 0;
    if (!s || !list)
        return 0;
    while (s[n] && in_list(s[n], list))
        n++;
    return n;
}

/* strtok works on a copy of its string, so the caller's text stays as it
 * was and the tokens point into this buffer. */
#define STRTOK_SIZE 256
static char strtok_buf[STRTOK_SIZE];
/* Where the next call resumes, or 0 when no text is left. */
static char* strtok_next;

/* One static buffer and position serve all callers, so a new string ends the previous scan and
   overwrites its tokens. With "a,,b" and ",", the calls return "a", "b" and then 0. */
char* k_strtok(char* s, const char* delims)
{
    char* p;
    char* tok;
    if (s) {
        size_t i = 0;
        /* Text past the first 255 characters is dropped, which leaves room for the terminator. */
        for (; i < STRTOK_SIZE - 1 && s[i]; i++)
            strtok_buf[i] = s[i];
        strtok_buf[i] = 0;
        strtok_next = strtok_buf;
    }
    if (!delims || !strtok_next)
        return 0;
    p = strtok_next;
    /* Runs of delimiters are skipped as one, so no empty token is returned. */
    while (*p && in_list(*p, delims))
        p++;
    if (!*p) {
        strtok_next = 0;
        return 0;
    }
    tok = p;
    while (*p && !in_list(*p, delims))
        p++;
    if (*p) {
        *p = 0;
        /* Resumes after the delimiter just replaced by 0; at the end of the text the position is
           cleared instead, so the next call returns 0. */
        strtok_next = p + 1;
    } else {
        strtok_next = 0;
    }
    return tok;
}

char* k_strstr(const char* s, const char* sub)
{
    if (!s || !sub)
        return 0;
    for (;; s++) {
        size_t i = 0;
        /* Stops at the end of s as well, since a nonzero sub[i] cannot equal its terminator. An
           empty sub matches at once and returns s. */
        while (sub[i] && s[i] == sub[i])
            i++;
        if (!sub[i])
            return (char*)s;
        if (!*s)
            return 0;
    }
}

int k_toupper(int c)
{
    /* Only the low byte counts, so -1 comes back as 0xFF. */
    c &= 0xFF;
    return c >= 'a' && c <= 'z' ? c - 0x20 : c;
}

int k_tolower(int c)
{
    c &= 0xFF;
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}
