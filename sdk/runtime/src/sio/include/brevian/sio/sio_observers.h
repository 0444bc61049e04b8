/* What the controller port tells the title's memory-card fix: a card
 * transaction closed, a moment between transfers where the fix may step, and
 * the title's words the hand-off trace records. The port owns the table; the
 * title code fills it before main. An empty slot means nothing to do (no
 * step, words recorded as 0). Main thread only. C-compatible. */
#ifndef SIO_OBSERVERS_H
#define SIO_OBSERVERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SioCardObservers {
    /* A card transaction's record was closed (the port is between
     * transactions again); torn_read is 1 for a read cut after its third
     * byte. */
    void (*txn_closed)(int torn_read);
    /* The select line was released, or I_MASK bit 7 was cleared while the
     * hand-off is traced; and at every port tick while step_wanted. */
    void (*step)(void);
    /* Set and cleared by the observer: non-zero while it wants `step` at
     * every port tick. A flag rather than a call, since the port ticks on
     * every register access. */
    int step_wanted;
    /* The three title words a hand-off record holds. */
    void (*handoff_words)(uint32_t out[3]);
} SioCardObservers;

extern SioCardObservers g_sio_card_observers;

#ifdef __cplusplus
}
#endif

#endif
