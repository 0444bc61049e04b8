/* One luma block through the movie decoder at each output depth: 4 and 8
 * bits (unsigned and signed) as a monochrome block, 15 and 24 bits as the
 * four luma blocks of a macroblock with flat chroma. Each decode's output
 * is read from the data register until the status word says it is empty
 * and compared word by word with the console's layout (see
 * gen_depths_data.py). Per case, three checks: the number of words, the
 * index of the first wrong word (0xFFFFFFFF when none) and that word. */
#include "brv_test.h"

struct depth_case {
    const char* name;
    const uint32_t* cmd;
    uint32_t cmd_words;
    const uint32_t* want;
    uint32_t want_words;
};
#include "mdec_depths_data.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define MDEC_DATA REG(0xBF801820u)
#define MDEC_CTRL REG(0xBF801824u)
#define OUTPUT_EMPTY (1u << 31)
#define MAX_WORDS 256u

static uint32_t got[MAX_WORDS];

static void send(const uint32_t* w, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) MDEC_DATA = w[i];
}

int main(void) {
    MDEC_CTRL = 0x80000000u; /* reset, no DMA requests */
    send(quant_cmd, sizeof quant_cmd / 4);
    send(scale_cmd, sizeof scale_cmd / 4);
    uint32_t id = 1;
    for (uint32_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        const struct depth_case* k = &cases[c];
        send(k->cmd, k->cmd_words);
        uint32_t n = 0;
        while (!(MDEC_CTRL & OUTPUT_EMPTY) && n < MAX_WORDS) got[n++] = MDEC_DATA;
        uint32_t bad = 0xFFFFFFFFu, bad_got = 0, bad_want = 0;
        for (uint32_t i = 0; i < k->want_words; i++) {
            const uint32_t g = i < n ? got[i] : 0;
            if (g != k->want[i]) {
                bad = i;
                bad_got = g;
                bad_want = k->want[i];
                break;
            }
        }
        if (n != k->want_words || bad != 0xFFFFFFFFu) {
            brv_tty_puts(k->name);
            brv_tty_puts(": words ");
            brv_tty_dec(n);
            brv_tty_puts(" first bad ");
            brv_tty_dec(bad);
            brv_tty_puts("\n");
        }
        brv_check(id++, n, k->want_words);
        brv_check(id++, bad, 0xFFFFFFFFu);
        brv_check(id++, bad_got, bad_want);
    }
    return 0;
}
