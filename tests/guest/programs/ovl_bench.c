/* The live overlay compiler's benchmark program: 100 integer functions
 * (shifts, adds, a 64-word table, data-dependent branches, every other one
 * ending in a call) linked at 0x80100000, where a game's overlays are
 * loaded, called in turn through a table of pointers, ROUNDS times. ROUNDS
 * is a0 at the entry point when above 1 (the benchmark picks it), else
 * 1,000; the default run checks its final state, any other stores it as
 * result words (x, y, the table's sum, ROUNDS) for the host to compare. */
#include "brv_test.h"

/* Must match the number of entries in funcs: a larger value would leave null pointers at the end
   of the table, and the loop in main would call them. */
#define FUNCS 100u
/* The expected values in main hold for this round count alone, so a new count needs new constants. */
#define DEFAULT_ROUNDS 1000u

/* Shared by all the functions and never reset between calls, so each result depends on every call
   before it and the call order is part of the expected state. The size is a power of two because
   indexes are masked with 63. */
static uint32_t work[64];

/* Kept out of line so that the odd-numbered functions really make a call. */
__attribute__((noinline)) static uint32_t mix(uint32_t x, uint32_t y) { return (x ^ (y >> 5)) + (y << 3); }

/* One function body, varied by its arguments. n is pasted into the name, so it must be a plain
   number; its low three bits also set a shift, and an odd n ends in mix. s1 and s2 must lie in 1
   to 31: a shift by 0 would turn x ^= x << s1 into zero, and 32 is undefined. bit, 0 to 31, picks
   the bit of x ^ t that decides the branch. The pass count is taken before the loop because y
   changes inside it: y = 6 gives (6 & 3) + 2 = 4 passes, and the range is 2 to 5. */
#define F(n, a, b, s1, s2, bit)                                                   \
    __attribute__((noinline)) static uint32_t f##n(uint32_t x, uint32_t y) {      \
        const uint32_t passes = (y & 3u) + 2u;                                    \
        for (uint32_t i = 0; i < passes; ++i) {                                   \
            x ^= x << s1;                                                         \
            x ^= x >> s2;                                                         \
            x += a;                                                               \
            const uint32_t t = work[(x >> 4) & 63u];                              \
            if ((x ^ t) & (1u << bit)) {                                          \
                y += t ^ b;                                                       \
                work[(y >> 2) & 63u] = x;                                         \
            } else {                                                              \
                y = ((y << 1) | (y >> 31)) - x;                                   \
            }                                                                     \
            if ((int32_t)y < 0) y ^= a >> 3;                                      \
        }                                                                         \
        y += work[(x ^ y) & 63u] >> ((n) & 7);                                    \
        x ^= y * 9u;                                                              \
        x = (x & 0xFFFFu) * 5u + (x >> 16);                                       \
        y ^= (x >> 7) | (x << 25);                                                \
        if (y & 0x10u)                                                            \
            x += y >> 5;                                                          \
        else                                                                      \
            x -= y << 3;                                                          \
        return ((n) & 1) ? mix(x, y ^ b) : x + (y ^ b);                           \
    }

/* Here bit 15 tests the mask 0x8000, and the even n returns x + (y ^ b) without calling mix.
   Changing an argument in any of these rows changes the final state, and with it the three
   expected values in main. */
F(0, 0x90D2D731u, 0x09D21BEEu, 3, 19, 15)
F(1, 0x545DA8FFu, 0x3007AA0Au, 13, 1, 1)
F(2, 0x5B3E0C93u, 0x402291DBu, 3, 3, 14)
F(3, 0xE71F5963u, 0x428E6DA6u, 11, 19, 12)
F(4, 0x59A54971u, 0x09FB4960u, 13, 1, 19)
F(5, 0x0E2BA2B1u, 0x0F8C757Fu, 3, 1, 8)
F(6, 0x0E2AB58Fu, 0x6E37D31Fu, 9, 1, 10)
F(7, 0xED251F79u, 0x69FF5946u, 11, 5, 30)
F(8, 0xAE59847Bu, 0x84CFD4EFu, 3, 3, 25)
F(9, 0x9668FB8Bu, 0x782BCF64u, 9, 3, 2)
F(10, 0xB94D55E7u, 0xC8035A14u, 9, 3, 7)
F(11, 0x0ABE5AA3u, 0xD82D9161u, 9, 7, 3)
F(12, 0x771149A5u, 0x5484CAA4u, 3, 7, 17)
F(13, 0x0F084E67u, 0x2B8E9BC7u, 13, 7, 15)
F(14, 0x74F584B5u, 0x5357202Fu, 7, 1, 10)
F(15, 0xD8F1F611u, 0x699F8128u, 13, 5, 10)
F(16, 0xFEC0DA13u, 0x383C79CCu, 5, 17, 13)
F(17, 0x1B5542E1u, 0x70929380u, 7, 5, 21)
F(18, 0x689C7FB9u, 0xE1F714F7u, 11, 7, 5)
F(19, 0x195675CFu, 0xD74A8434u, 9, 3, 4)
F(20, 0x0DB4F3D7u, 0xDED250D9u, 3, 1, 20)
F(21, 0x34402F27u, 0x652C731Au, 3, 19, 3)
F(22, 0xE118DA0Du, 0x0B5B49BFu, 13, 3, 16)
F(23, 0xFC210487u, 0xA3AB7BB1u, 11, 1, 29)
F(24, 0x53F3B96Fu, 0x231B5761u, 9, 5, 21)
F(25, 0xA85A626Fu, 0xAE40E81Au, 9, 17, 21)
F(26, 0x27AFE963u, 0x050AC001u, 7, 7, 2)
F(27, 0xE5499569u, 0x15FB94EAu, 13, 5, 12)
F(28, 0xBB1A009Fu, 0x13C4B342u, 13, 19, 8)
F(29, 0xC9B40729u, 0x0CA3DB24u, 3, 19, 1)
F(30, 0x512D8675u, 0x7B344976u, 7, 17, 11)
F(31, 0x26808245u, 0xD5DE5D77u, 7, 1, 18)
F(32, 0x5A2CF8FBu, 0xE620779Fu, 7, 19, 16)
F(33, 0xAFB3142Du, 0x25C08D70u, 3, 3, 9)
F(34, 0xB6A8CC5Fu, 0x662492D1u, 13, 17, 10)
F(35, 0xE2719AA9u, 0x559175DDu, 9, 19, 15)
F(36, 0x2797CCC3u, 0x88363A06u, 13, 17, 12)
F(37, 0x1A2854A1u, 0x70738D8Du, 3, 7, 8)
F(38, 0xE813714Bu, 0x535F6DCAu, 11, 17, 12)
F(39, 0xA0A676A5u, 0x1B0DFD24u, 7, 5, 25)
F(40, 0x52EC721Du, 0xA58D9F1Bu, 11, 7, 3)
F(41, 0x466CD0B5u, 0xC7F95AF4u, 5, 3, 6)
F(42, 0xE334D523u, 0x79D9BF39u, 11, 5, 10)
F(43, 0xF6E1F93Du, 0x9342751Fu, 13, 3, 4)
F(44, 0x13B485AFu, 0x3A3BF58Fu, 9, 1, 1)
F(45, 0x0363BF8Fu, 0x2DEF767Au, 13, 1, 22)
F(46, 0x4A62CECBu, 0x4ACF6515u, 3, 7, 22)
F(47, 0x38BB8739u, 0x4B6143F1u, 5, 3, 10)
F(48, 0xDEEC92E9u, 0xBDE342E2u, 7, 1, 17)
F(49, 0x61D52E3Bu, 0x236D8795u, 9, 19, 24)
F(50, 0x6D16D339u, 0x3F337141u, 13, 7, 21)
F(51, 0xA1393E5Bu, 0x9FB5CC96u, 11, 1, 21)
F(52, 0xC898D257u, 0xE66DDFA6u, 13, 1, 5)
F(53, 0xC083A473u, 0xE93D2E59u, 9, 19, 25)
F(54, 0x12E21F1Fu, 0xBA195EB2u, 9, 3, 25)
F(55, 0xCA68D9CBu, 0x33AAD3C1u, 7, 5, 14)
F(56, 0x3C548EADu, 0xC64BF4C0u, 9, 19, 7)
F(57, 0x8EBAD5ADu, 0x531657A0u, 11, 7, 24)
F(58, 0xF6278DCFu, 0x53CCA41Au, 7, 19, 10)
F(59, 0x54A628AFu, 0xF0683E2Fu, 13, 1, 7)
F(60, 0xE776BAA9u, 0xE7097BA0u, 13, 7, 17)
F(61, 0x17386F17u, 0x5A6662D3u, 9, 17, 31)
F(62, 0x64ED0A89u, 0x705BC4D2u, 9, 5, 4)
F(63, 0x2DA1BA87u, 0x3803311Cu, 11, 7, 19)
F(64, 0x981ECEEDu, 0xE6518AD9u, 3, 19, 14)
F(65, 0xB1BFE4C5u, 0x1B708CABu, 3, 3, 24)
F(66, 0x3BB9A8D3u, 0xFCEB8AA1u, 5, 19, 19)
F(67, 0xFD517D97u, 0x3DFB4976u, 7, 3, 2)
F(68, 0x26A6CFFDu, 0x54F6FDA0u, 3, 5, 7)
F(69, 0x56435971u, 0x81918903u, 9, 17, 17)
F(70, 0xD1D4F8C7u, 0x11AF2347u, 7, 1, 11)
F(71, 0x25F4D03Fu, 0x7BB74D4Du, 13, 3, 15)
F(72, 0x716921D1u, 0xE8797374u, 5, 3, 23)
F(73, 0xDEB779F1u, 0x742D2C24u, 5, 7, 31)
F(74, 0x0346B9FDu, 0x0949646Fu, 7, 5, 26)
F(75, 0x3573EEA1u, 0x513887ABu, 11, 7, 16)
F(76, 0xE81F4C11u, 0xDA38D542u, 5, 3, 17)
F(77, 0x3F6D2063u, 0xE0388F36u, 9, 3, 17)
F(78, 0x66AA52B3u, 0x7DACC1B8u, 3, 5, 31)
F(79, 0x0A5B0E85u, 0xA52294ABu, 7, 17, 19)
F(80, 0x59D2F06Du, 0x18FAF24Du, 3, 3, 21)
F(81, 0xF1C66EF3u, 0x27BD3146u, 9, 3, 17)
F(82, 0x71DE3EC3u, 0x340200E2u, 3, 5, 31)
F(83, 0x7680EEF3u, 0xE7FB09F4u, 13, 7, 5)
F(84, 0x780503ABu, 0x44ECA1DBu, 5, 3, 22)
F(85, 0x0983D297u, 0x54D7F49Au, 7, 19, 5)
F(86, 0x34E891F7u, 0xCD7B4B83u, 11, 5, 15)
F(87, 0x828A39D3u, 0x627CDFFFu, 9, 1, 8)
F(88, 0xEB60E01Bu, 0x3EC251E9u, 3, 5, 26)
F(89, 0xE20AF5CDu, 0x8F36CBB5u, 7, 3, 17)
F(90, 0xD18231BFu, 0x08B4BA57u, 9, 1, 28)
F(91, 0x690EA7F7u, 0x93A637ADu, 9, 17, 21)
F(92, 0x76609D19u, 0x5CDC2275u, 11, 17, 6)
F(93, 0x647E9233u, 0x6605051Bu, 13, 5, 6)
F(94, 0xA03C0F23u, 0x5700F3C1u, 7, 7, 6)
F(95, 0xBE41F899u, 0xC3E28F0Bu, 3, 3, 0)
F(96, 0xA9CB0251u, 0x3FBE4522u, 5, 19, 2)
F(97, 0x8D0364EBu, 0x253B287Eu, 7, 17, 14)
F(98, 0x190EC6FFu, 0x7211C106u, 3, 1, 6)
F(99, 0x070C9659u, 0x71C1D523u, 3, 5, 17)

static uint32_t (*const funcs[FUNCS])(uint32_t, uint32_t) = {
    f0, f1, f2, f3, f4, f5, f6, f7, f8, f9,
    f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
    f20, f21, f22, f23, f24, f25, f26, f27, f28, f29,
    f30, f31, f32, f33, f34, f35, f36, f37, f38, f39,
    f40, f41, f42, f43, f44, f45, f46, f47, f48, f49,
    f50, f51, f52, f53, f54, f55, f56, f57, f58, f59,
    f60, f61, f62, f63, f64, f65, f66, f67, f68, f69,
    f70, f71, f72, f73, f74, f75, f76, f77, f78, f79,
    f80, f81, f82, f83, f84, f85, f86, f87, f88, f89,
    f90, f91, f92, f93, f94, f95, f96, f97, f98, f99
};

int main(void) {
    /* main takes no parameters, so the register value is read back from the mailbox, where
       brv_start stored it before calling main. */
    const uint32_t a0 = *(volatile uint32_t*)(BRV_MAILBOX_ADDR + BRV_MB_ENTRY_A0);
    /* Both 0 and 1 select the default; 2 is the smallest count a caller can ask for. */
    const uint32_t rounds = a0 > 1 ? a0 : DEFAULT_ROUNDS;
    /* The products wrap modulo 2^32: work[1] is 0x9E3779B9 and work[2] is 0x3C6EF372. Filling the
       table here gives every run the same starting state. */
    for (uint32_t i = 0; i < 64; ++i) work[i] = i * 0x9E3779B9u;
    /* The opaque seed keeps the compiler from working out the calls ahead of time. */
    uint32_t x = brv_opaque(0x2545F491u), y = 0;
    /* The default run makes 1,000 * 100 = 100,000 calls. Adding r to y gives the rounds different
       inputs and so can change a function's pass count. */
    for (uint32_t r = 0; r < rounds; ++r)
        for (uint32_t k = 0; k < FUNCS; ++k) {
            /* y is passed by value, so what a function does to it comes back only through the
               returned x and the table. */
            x = funcs[k](x, y + r);
            /* Uses the x just returned, so this line must follow the call. After the very first
               call y is still 0 and simply becomes x. */
            y += x ^ (y >> 1);
        }
    /* Folds the 64 table words into a single result, wrapping modulo 2^32. */
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 64; ++i) sum += work[i];
    /* Tests the count and not a0, so passing 1,000 explicitly is checked too. brv_check also
       stores the value it got, so x, y and sum are results 0 to 2 in either branch. */
    if (rounds == DEFAULT_ROUNDS) {
        brv_check(1, x, 0x17B6889Fu);
        brv_check(2, y, 0xEB284A28u);
        brv_check(3, sum, 0x4AF103CFu);
    } else {
        /* brv_result counts no check, so a run with another round count ends with checks=0 and
           exit code 0, and judging the values is left to the host. */
        brv_result(x);
        brv_result(y);
        brv_result(sum);
    }
    /* Lands in results[3] on both paths, which lets the host tell how many rounds the other three
       words belong to. */
    brv_result(rounds);
    return 0;
}
