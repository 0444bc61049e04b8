/* The GTE through guest code: one case per command from the console's
 * register vectors (gte_cases.S, generated), loaded with LWC2, MTC2 and CTC2
 * and read back with SWC2, MFC2 and CFC2; and a read of SXY2 by MFC2 right
 * after RTPT, which only holds when the read waits for the command. */
#include "brv_test.h"

struct GteCase {
    void (*run)(uint32_t* out);
    const uint32_t* in;
    const uint32_t* want;
    uint32_t skip_flag;
    uint32_t cmd;
};
extern const struct GteCase gte_case_table[];
extern const uint32_t gte_case_count;
uint32_t gte_rtpt_then_read(void);

static uint32_t s_out[64];

int main(void) {
    for (uint32_t k = 0; k < gte_case_count; k++) {
        const struct GteCase* c = &gte_case_table[k];
        gte_case_table[k].run(s_out);
        uint32_t r = 0;
        for (; r < 64; r++) {
            if (r == 63 && c->skip_flag) continue;
            if (s_out[r] != c->want[r]) break;
        }
        /* id: case << 8 | the first register that differs (0xFF: none) */
        if (r < 64) brv_check((k << 8) | r, s_out[r], c->want[r]);
        else brv_check((k << 8) | 0xFF, c->cmd, c->cmd);
    }
    brv_check(0x10000, gte_rtpt_then_read(), 0x006E00BE);
    return 0;
}
