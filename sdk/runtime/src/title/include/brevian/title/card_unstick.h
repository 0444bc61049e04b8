/* This title's memory-card hand-off fix. The title's card code waits for
 * IRQ7 with word A >= 0 and word C == 0; after a card transaction or a read
 * cut after three bytes it can miss the edge and wait forever. While the
 * wait lasts (and word B is nonzero) the fix pulses IRQ7, at most 128 times
 * 17,640 cycles apart, and refuses a limited number of guest clears of
 * I_MASK bit 7. It watches the title's RAM, so it stays off until the host
 * has confirmed that the mounted disc is this title (boot serial among the
 * profile's serials); PSX_KESTRIN_CARD_UNSTICK (first character '0') turns
 * it off regardless. The port, the GPU's vertical blank and the core's
 * interrupt check reach it through their tables. Main thread only.
 * C-compatible. */
#ifndef BREVIAN_TITLE_CARD_UNSTICK_H
#define BREVIAN_TITLE_CARD_UNSTICK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void title_card_unstick_set_title_match(int matched);
int title_card_unstick_enabled(void);
/* The pending pulses (the GPU's vertical blank, the core's interrupt
 * checks). */
void title_card_unstick_pump(void);
/* The port's observers: a transaction closed, a step between transfers, and
 * the words a hand-off record holds. */
void title_card_txn_closed(int torn_read);
void title_card_unstick_step(void);
void title_card_handoff_words(uint32_t out[3]);
/* The bus: 1 while a guest clear of I_MASK bit 7 is refused. */
int title_card_hold_imask_bit7(void);
/* Forget the cached PSX_KESTRIN_CARD_UNSTICK answer (tests only). */
void title_card_unstick_reset_switches_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
