/* The three root counters: 16-bit counters on the system clock or an
 * alternative source, with targets and interrupt lines 4, 5 and 6. */
#ifndef PSX_TIMERS_H
#define PSX_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void timers_advance(uint32_t n);
void timer_advance_divided(int t, uint32_t n, uint32_t divisor);
uint32_t timers_cycles_to_irq(uint32_t mask);
void timer_fire_irq(int t);
void timers_init(void);
void timers_get_snapshot(uint16_t counter[3], uint32_t mode[3], uint16_t target[3], int irq_line[3], uint32_t frac[3]);
void timers_set_snapshot(const uint16_t counter[3], const uint32_t mode[3], const uint16_t target[3],
                         const int irq_line[3], const uint32_t frac[3]);
/* The counters' snapshot body (TIMERS_SNAPSHOT_BYTES): the bytes written;
 * a read of any other length, or a short body, changes nothing and gives 0. */
#define TIMERS_SNAPSHOT_BYTES 48u
uint32_t timers_snapshot_write(uint8_t* buffer);
int timers_snapshot_read(const uint8_t* buffer, uint32_t length);
void timers_get_debug(int t, uint16_t* counter, uint16_t* target, uint32_t* mode, uint64_t* irq_fired);
void timers_tick(int cycles);

#ifdef __cplusplus
}
#endif

#endif
